// calcivo: MathML from its input window, files or standard input, turned into TeX and sent to
// the program that started it.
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

// Files larger than this are refused (the converter takes kMaxMathML; the rest is sent as it
// stands, which needs the whole text in memory).
constexpr size_t kMaxInputFile = 64u << 20;

void Usage(FILE* out) {
  fputs(
      "Usage: calcivo [-c] [-wID[/SERVICE]] [--mathml FILE]... [--print]\n"
      "Turns MathML into TeX with the stylesheet mmltex.xsl of the TeX tree and sends \"-m \" and\n"
      "the TeX to the calling program (one command line on its service, topic CommandLine).\n"
      "Text that is no MathML (or gives no TeX) is sent as it stands.  Without --mathml a window\n"
      "titled \"Handwritten Math Input\" takes the MathML: Insert (Ctrl+Return) sends it, Close\n"
      "(Escape) ends.\n"
      "\n"
      "  -c            end after the first insert\n"
      "  -wID          the calling program's window id (its process id): the window is\n"
      "                centred on it and owned by it\n"
      "  -wID/SERVICE  ... and its service, where the TeX is sent (without it nothing is sent)\n"
      "  --mathml FILE one insert of the file's text (- for standard input); repeatable, in\n"
      "                order, then the end; no window and no display are needed\n"
      "  --print       each text an insert sends also goes to standard output, one a line\n"
      "  -h, --help    this text\n"
      "\n"
      "Exit status: 0; 1 when there is no input (no display and no --mathml) or a file cannot be\n"
      "read; 2 on bad usage.\n",
      out);
}

bool ReadInput(const std::string& name, std::string& text, std::string& error) {
  FILE* f = name == "-" ? stdin : fopen(name.c_str(), "rb");
  if (!f) {
    error = strerror(errno);
    return false;
  }
  text.clear();
  char buffer[65536];
  size_t n;
  bool tooLarge = false;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) {
    if (text.size() + n > kMaxInputFile) {
      tooLarge = true;
      break;
    }
    text.append(buffer, n);
  }
  bool failed = ferror(f) != 0;
  const int readError = errno;
  if (f != stdin) fclose(f);
  if (tooLarge) error = "larger than " + std::to_string(kMaxInputFile) + " bytes";
  else if (failed) error = strerror(readError);
  return !tooLarge && !failed;
}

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
  if (settings.help) {
    Usage(stdout);
    return 0;
  }
  if (!settings.usageError.empty()) {
    fprintf(stderr, "calcivo: %s\n", settings.usageError.c_str());
    Usage(stderr);
    return 2;
  }
  for (const std::string& u : settings.unknown) Calcivo_Log("Unknown argument: ", u);
  for (const std::string& i : settings.ignored) Calcivo_Log("Ignored argument: ", i);

  if (!settings.files.empty()) {
    std::vector<std::string> texts(settings.files.size());
    for (size_t i = 0; i < settings.files.size(); i++) {
      std::string error;
      if (!ReadInput(settings.files[i], texts[i], error)) {
        Calcivo_Log("ERROR: Can't read MathML file " + settings.files[i] + ": ", error);
        fprintf(stderr, "calcivo: %s: %s\n", settings.files[i].c_str(), error.c_str());
        return 1;
      }
    }
    // The forwarding client needs the GUI library's base, not a display.
    wxInitializer base;
    MainWindow bridge(settings);
    for (const std::string& text : texts) {
      bridge.Insert(text);
      if (bridge.Done()) break;
    }
    bridge.Close();
    return 0;
  }

  const char* display = getenv("DISPLAY");
  if (!display || !display[0] || !StartGui(argv[0])) {
    if (wxTheApp) wxEntryCleanup();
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
