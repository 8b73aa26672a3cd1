// The console view's line store and the classification of its lines.
#include "shell/consolelines.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kDefaultColours[ConsoleLines::kNamedColours] = {
    0xFFFFFF,  // background
    0x000000,  // common text
    0x0000FF,  // command
    0x804040,  // end of process
    0x00FF00,  // warning
    0xFF0000,  // error
};

}  // namespace

int Classify_Pattern(const std::string& text) {
  struct Pattern {
    const char* text;
    bool atStart;
    int cls;
  };
  static const Pattern kTable[] = {
      {"Overfull", true, kClassWarning}, {"Underfull", true, kClassWarning}, {"WARNING", false, kClassWarning},
      {"Warning", false, kClassWarning}, {"!", true, kClassError},           {"ERROR", false, kClassError},
      {"Error", false, kClassError},
  };
  for (const Pattern& p : kTable) {
    if (p.atStart ? text.compare(0, strlen(p.text), p.text) == 0 : text.find(p.text) != std::string::npos)
      return p.cls;
  }
  return kClassText;
}

ConsoleLines::ConsoleLines() {
  std::copy(std::begin(kDefaultColours), std::end(kDefaultColours), palette_);
  SetHistory(kDefaultHistory);
}

void ConsoleLines::SetColour(int slot, uint32_t rgb) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  palette_[slot & 255] = rgb & 0xFFFFFF;
  changes_.layout = true;
}

int ConsoleLines::ClassifyLocked(std::string& text) {
  size_t esc = text.find('\x1b');
  if (esc == std::string::npos) return Classify_Pattern(text);
  // ESC, decimal numbers separated by commas (absent ones 0, each saturating at 255), then a
  // letter: "C" makes the three numbers the line's colour.  The escape leaves the line.
  uint32_t rgb = palette_[kClassText];
  unsigned n[3] = {0, 0, 0};
  int k = 0;
  size_t j = esc + 1;
  for (; j < text.size(); j++) {
    char c = text[j];
    if (c == ',') {
      k++;
    } else if (c >= '0' && c <= '9') {
      if (k < 3) n[k] = std::min(255u, n[k] * 10 + static_cast<unsigned>(c - '0'));
    } else {
      break;
    }
  }
  bool colour = j < text.size() && text[j] == 'C';
  if (j < text.size()) j++;
  text.erase(esc, j - esc);
  if (colour) rgb = (n[0] << 16) | (n[1] << 8) | n[2];
  for (int s = 1; s < paletteCount_; s++)
    if (palette_[s] == rgb) return s;
  if (paletteCount_ >= 256) return kClassText;
  palette_[paletteCount_] = rgb;
  return paletteCount_++;
}

void ConsoleLines::AppendLocked(uint8_t c) {
  Line& zero = At(0);
  if (zero.text.size() < kLineChars && c != '\n') {
    zero.text += static_cast<char>(c);
    if (shown_ < 1) shown_ = 1;
    if (forced_) zero.cls = static_cast<uint8_t>(forced_);
    changes_.chars++;
    return;
  }
  // Line 0 is finished: classified, counted when an error; the oldest buffer becomes line 0.
  if (!zero.cls) zero.cls = static_cast<uint8_t>(ClassifyLocked(zero.text));
  if (zero.cls == kClassError) errors_++;
  head_ = (head_ + lines_.size() - 1) % lines_.size();
  // The new line takes a forced class only with a character of the forced text: the line that
  // follows "Run [...]\n" holds the child's output and is classified by what it says.
  Line& fresh = At(0);
  fresh.text.clear();
  fresh.cls = 0;
  if (shown_ < history_) shown_++;
  changes_.lines++;
  changes_.layout = true;
  if (c != '\n') AppendLocked(c);
}

void ConsoleLines::AppendChar(uint8_t c) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  AppendLocked(c);
}

void ConsoleLines::AppendText(const std::string& text, int cls) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  forced_ = cls;
  for (unsigned char c : text) AppendLocked(c);
  forced_ = 0;
}

void ConsoleLines::AppendOutput(const char* data, size_t length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (size_t i = 0; i < length; i++)
    if (data[i] != '\r') AppendLocked(static_cast<uint8_t>(data[i]));
}

int ConsoleLines::SetHistory(int lines) {
  lines = std::clamp(lines, kMinHistory, kMaxHistory);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (lines == history_) return history_;
  // Rebuilt in order, line 0 first: the newest lines are kept.
  std::vector<Line> fresh(static_cast<size_t>(lines) + 1);
  if (!lines_.empty()) {
    int keep = std::min(lines, history_);
    for (int i = 0; i <= keep; i++) fresh[i] = std::move(At(i));
  }
  lines_ = std::move(fresh);
  head_ = 0;
  history_ = lines;
  if (shown_ > history_) shown_ = history_;
  changes_.layout = true;
  changes_.lines++;
  return history_;
}

int ConsoleLines::History() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return history_;
}

int ConsoleLines::Shown() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return shown_;
}

std::string ConsoleLines::TextLocked(int index) const {
  if (index < 0 || index > history_) return {};
  return At(index).text;
}

int ConsoleLines::ClassLocked(int index) {
  if (index < 0 || index > history_) return kClassText;
  Line& l = At(index);
  if (!l.cls) l.cls = static_cast<uint8_t>(ClassifyLocked(l.text));
  return l.cls;
}

std::vector<std::string> ConsoleLines::AllLines() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<std::string> out;
  // The shown lines are 0 .. shown - 1; line 0 only when it holds text.
  for (int i = shown_ - 1; i >= 0; i--) {
    if (i == 0 && At(0).text.empty()) continue;
    ClassLocked(i);
    out.push_back(At(i).text);
  }
  return out;
}

int ConsoleLines::ErrorCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return errors_;
}

void ConsoleLines::ResetErrorCount() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  errors_ = 0;
}

ConsoleLines::Changes ConsoleLines::TakeChanges() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Changes c = changes_;
  changes_ = {};
  return c;
}
