// What the organiser's window needs that needs no display: its fixed names, the frame's place
// from the stored geometry, the status line, the log lines of an opened tree document, the
// Internet button's address, the command-line join, and the gate that holds commands back while
// a download runs.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "docurra/catalogue.h"

namespace docurra {

constexpr const char* kInstancePrefix = "Varnel-Docurra-";  // + the login name
constexpr const char* kService = "Varnel.DDE.Docurra";
constexpr const char* kFrameName = "Docurra";
constexpr const char* kFrameTitle = "Varnel Docurra";
constexpr const char* kHelpTopic = ".VRL.Help";
// How long a later start keeps trying to hand its command over while the running instance holds
// the lock but does not answer yet (it is still starting).
constexpr int kHandOverWaitMs = 5000;

// The joined command line: the arguments, one blank between two, an argument that holds a blank
// wrapped in double quotes.
std::string Docurra_CommandLine(const std::vector<std::string>& arguments);

// The frame's place at start (device-independent pixels) from the stored "/MainWindow" values and
// the virtual screen's size: a width below 800 becomes 800, one above the screen's the screen's;
// the height likewise with 600; a negative x becomes 0, one that would put the frame past the
// screen's right edge is moved left until it fits; y likewise.
struct FrameGeometry {
  int x, y, w, h;
  bool operator==(const FrameGeometry&) const = default;
};
FrameGeometry Docurra_FrameGeometry(int x, int y, int w, int h, int screenW, int screenH);

// "There are %d documents including %d TeX commands and %d LaTeX environments."
std::string Status_Text(int documents, int commands, int environments);

// The two lines logged before a tree document opens:
//   "U|N" (Search set or not) "P|R" (a parent, Parent 0 or more, or none) " Label='..', File='..'"
//   "KeyFile='..', Language='..', fileName='..'"
// a missing (empty) text shown as "NO".
std::vector<std::string> Document_Lines(const Doc_Record& record);

// The address the Internet button opens: the server and "/about.php"; empty without a server.
std::string Internet_Address(const std::string& server);

// Commands from other programs that arrive while a download runs wait here and run, in order,
// once it has ended: a command inside the download's progress dialog would run nested in it and
// could start a second download.
class CommandGate {
 public:
  // True when the command may run now; otherwise it is kept.
  bool Admit(const std::string& text);
  void BeginDownload() { ++downloads_; }
  void EndDownload() {
    if (downloads_ > 0) --downloads_;
  }
  bool Busy() const { return downloads_ > 0; }
  // The next kept command when no download runs; false when there is none.
  bool Next(std::string& text);
  size_t Waiting() const { return waiting_.size(); }

 private:
  int downloads_ = 0;
  std::deque<std::string> waiting_;
};

}  // namespace docurra
