// The console program: a window that is one console view (the shell's RUNView), running the
// command lines it is given one after another.  It runs once per user and installation: a later
// start hands its command line to the running console (platform::InstanceLock, SendCommand of
// shell/forward.h) and ends without opening a display.
//
// This header is the part without a display: the names, the command-line join and the frame's
// geometry.  The window is console/frame.h.
#pragma once

#include <string>
#include <vector>

namespace console {

constexpr const char* kInstancePrefix = "Varnel-Console-";  // + the login name
constexpr const char* kService = "Varnel.DDE.Console";
constexpr const char* kFrameName = "Console";
constexpr const char* kFrameTitle = "Lgsigq HbV Console";

// The joined command line: the arguments after the program name, from the first one that does not
// begin with "-" on (later "-" words included), one blank between two.  An argument with a blank
// (character 32; tabs do not count) is enclosed in double quotes.  So that the console's split
// (the C run-time's rules, platform/process.h) gives every argument back unchanged, double quotes
// inside an argument are escaped with a backslash (and the backslashes before them doubled); an
// argument holding one is quoted too.  The first word is the program, whose rule has no escapes.
std::string Console_CommandLine(const std::vector<std::string>& arguments);

// The frame's place on creation from the stored "/MainFrame" values (pixels) and the virtual
// screen's size: sizes below 800 x 600 become 800 x 600, larger ones at most the screen's; a
// negative position becomes 0, one that would put the frame past the screen's right or bottom
// edge is moved back.
struct FrameGeometry {
  int x, y, w, h;
  bool operator==(const FrameGeometry&) const = default;
};
FrameGeometry Console_FrameGeometry(int x, int y, int w, int h, int screenW, int screenH);

}  // namespace console
