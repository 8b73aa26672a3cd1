// calcivo-window: calcivo's input window.  The front (calcivo.cpp) executes it with its own
// arguments when there is a display and no --mathml file; it opens the window, converts and
// sends each insert, and ends with 0 when the window closes (1 when the display cannot be
// opened).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "calcivo/calcivo.h"
#include "calcivo/inputwindow.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/x11window.h"

namespace {

using namespace calcivo;

// The GUI library sees only the program's name.
bool StartGui(char* program) {
  static int argc = 1;
  static char* argv[] = {program, nullptr};
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  wxSetAssertHandler(nullptr);
  wxApp::SetInstance(new wxApp);
  return wxEntryStart(argc, argv) && wxTheApp && wxTheApp->CallOnInit();
}

// Centred on the caller's frame when it is on the display (else on the screen), and owned by it.
void PlaceOverCaller(InputWindow* window, uint64_t caller) {
  uint64_t callerWindow = caller ? platform::X11_WindowOfSuiteId(caller) : 0;
  platform::X11Rect c;
  if (!callerWindow || !platform::X11_WindowRect(callerWindow, c)) {
    if (caller) Calcivo_Log("WARNING: The calling window is not on the display: ", std::to_string(caller));
    window->Centre(wxBOTH);
    return;
  }
  window->Place(Centre_Over(Rect{c.x, c.y, c.width, c.height}, window->Placement()));
}

// Owned by the caller once the window is on the display.
void OwnBy(InputWindow* window, uint64_t caller) {
  uint64_t owner = platform::X11_WindowOfSuiteId(caller);
  if (!owner) return;
  for (int attempt = 0; attempt < 50; attempt++) {
    for (uint64_t w : platform::X11_TopLevelsOfProcess(getpid(), true)) {
      if (platform::X11_WindowTitle(w) != kCaption) continue;
      if (!platform::X11_SetTransientFor(w, owner))
        Calcivo_Log("WARNING: The window cannot be owned by ", std::to_string(caller));
      return;
    }
    wxTheApp->Yield(true);
    if (!window->IsShown()) return;
    usleep(10000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  Calcivo_Log("Command: ", platform::JoinCommandLine(std::vector<std::string>(argv, argv + argc)));
  Settings settings = Parse_Command_Line(words);
  for (const std::string& u : settings.unknown) Calcivo_Log("Unknown argument: ", u);
  for (const std::string& i : settings.ignored) Calcivo_Log("Ignored argument: ", i);

  const char* display = getenv("DISPLAY");
  if (!display || !display[0] || !StartGui(argv[0])) {
    Calcivo_Log("ERROR: No input window: ", display && display[0] ? "the display cannot be opened" : "no display");
    platform::MessageBox(kNoInputText, kErrorTitle, 0, 0, platform::IconError);
    return 1;
  }
  {
    MainWindow bridge(settings);
    auto* window = new InputWindow(bridge);
    PlaceOverCaller(window, settings.callerWindow);
    window->Show();
    window->Raise();
    if (settings.callerWindow) {
      const uint64_t caller = settings.callerWindow;
      wxTheApp->CallAfter([window, caller] { OwnBy(window, caller); });
    }
    wxTheApp->OnRun();
    bridge.Close();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return 0;
}
