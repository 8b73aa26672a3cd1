/*
 * Holds the window's logic that needs no window: joining arguments, fitting the frame to the
 * screen, composing texts, and queueing commands. Apart from CommandGate, which keeps a queue, the
 * functions depend only on their arguments.
 */
#include "docurra/window.h"

#include <algorithm>

namespace docurra {

std::string Docurra_CommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& a : arguments) {
    if (!line.empty()) line += ' ';
    line += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
  }
  return line;
}

// Sizes are settled first because the position depends on them. With x=1000, w=900 and a 1280 wide
// screen the right edge would be 1900, so x becomes 380. Widths below 800 are raised to 800 even
// on a smaller screen, and x is then held at 0.
FrameGeometry Docurra_FrameGeometry(int x, int y, int w, int h, int screenW, int screenH) {
  FrameGeometry g;
  g.w = w < 800 ? 800 : std::min(w, screenW);
  g.h = h < 600 ? 600 : std::min(h, screenH);
  g.x = x < 0 ? 0 : (x + g.w > screenW ? std::max(0, screenW - g.w) : x);
  g.y = y < 0 ? 0 : (y + g.h > screenH ? std::max(0, screenH - g.h) : y);
  return g;
}

std::string Status_Text(int documents, int commands, int environments) {
  return "There are " + std::to_string(documents) + " documents including " + std::to_string(commands) +
         " TeX commands and " + std::to_string(environments) + " LaTeX environments.";
}

std::vector<std::string> Document_Lines(const Doc_Record& r) {
  auto shown = [](const std::string& text) { return text.empty() ? std::string("NO") : text; };
  std::string first;
  first += r.Search != 0 ? 'U' : 'N';
  first += r.Parent >= 0 ? 'P' : 'R';
  first += " Label='" + shown(r.Label) + "', File='" + shown(r.File) + "'";
  return {first, "KeyFile='" + shown(r.KeyFile) + "', Language='" + shown(r.Language) + "', fileName='" +
                     shown(r.fileName) + "'"};
}

std::string Internet_Address(const std::string& server) { return server.empty() ? "" : server + "/about.php"; }

// True means run it now. A command also waits when the gate is idle but older ones are queued, so
// it can't overtake them.
bool CommandGate::Admit(const std::string& text) {
  if (!Busy() && waiting_.empty()) return true;
  waiting_.push_back(text);
  return false;
}

// Hands out the oldest waiting command, one per call, and leaves text untouched when it returns
// false.
bool CommandGate::Next(std::string& text) {
  if (Busy() || waiting_.empty()) return false;
  text = std::move(waiting_.front());
  waiting_.pop_front();
  return true;
}

}  // namespace docurra
