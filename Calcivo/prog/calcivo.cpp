// calcivo: MathML from its input window, files or standard input, turned into TeX and sent to
// the program that started it.
//
// This front loads no GUI library: --mathml runs convert and send here (the forwarding client
// needs only the GUI library's base); the input window is the program calcivo-window beside it,
// executed with the same arguments.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/init.h>

#include "calcivo/calcivo.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/system.h"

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

// Reads the whole input in 64 KiB chunks into text, replacing what it held. On false, error holds
// the reason and text may hold a partial read, so the caller must not use it.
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
    // Tested before the append, so text never passes the limit: exactly 67108864 bytes are
    // accepted, one more is refused.
    if (text.size() + n > kMaxInputFile) {
      tooLarge = true;
      break;
    }
    text.append(buffer, n);
  }
  // fread returns 0 both at the end and on failure; ferror tells them apart. A directory, for one,
  // can open and then fail on the first read.
  bool failed = ferror(f) != 0;
  // Kept before fclose, which may change errno.
  const int readError = errno;
  if (f != stdin) fclose(f);
  if (tooLarge) error = "larger than " + std::to_string(kMaxInputFile) + " bytes";
  else if (failed) error = strerror(readError);
  return !tooLarge && !failed;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  Settings settings = Parse_Command_Line(words);
  // Help wins over a usage error: "-h -wx" prints the usage and ends with 0.
  if (settings.help) {
    Usage(stdout);
    return 0;
  }
  if (!settings.usageError.empty()) {
    fprintf(stderr, "calcivo: %s (calcivo -h tells more)\n", settings.usageError.c_str());
    return 2;
  }
  const char* display = getenv("DISPLAY");
  if (settings.files.empty() && display && display[0]) {
    std::string self = platform::ProgramPath();
    // Keeps the directory with its slash: "/usr/bin/calcivo" gives "/usr/bin/calcivo-window".
    // Without a slash, npos + 1 wraps to 0 and the bare name is left.
    std::string window = self.substr(0, self.rfind('/') + 1) + "calcivo-window";
    argv[0] = window.data();
    // Returns only on failure. On success calcivo-window replaces this process and logs the
    // command line itself, so logging it before this point would show it twice.
    execv(window.c_str(), argv);
    fprintf(stderr, "calcivo: %s: %s\n", window.c_str(), strerror(errno));
  }
  Calcivo_Log("Command: ", platform::JoinCommandLine(std::vector<std::string>(argv, argv + argc)));
  for (const std::string& u : settings.unknown) Calcivo_Log("Unknown argument: ", u);
  for (const std::string& i : settings.ignored) Calcivo_Log("Ignored argument: ", i);
  if (settings.files.empty()) {
    Calcivo_Log("ERROR: No input window: ", display && display[0] ? "calcivo-window cannot be started" : "no display");
    platform::MessageBox(kNoInputText, kErrorTitle, 0, 0, platform::IconError);
    return 1;
  }

  // Every input is read before the first is converted, so an unreadable file ends the run with 1
  // before anything is sent.
  std::vector<std::string> texts(settings.files.size());
  for (size_t i = 0; i < settings.files.size(); i++) {
    std::string error;
    if (!ReadInput(settings.files[i], texts[i], error)) {
      Calcivo_Log("ERROR: Can't read MathML file " + settings.files[i] + ": ", error);
      fprintf(stderr, "calcivo: %s: %s\n", settings.files[i].c_str(), error.c_str());
      return 1;
    }
  }
  // DDE_Execute sends only while a wxAppConsole instance exists, which this provides. Declared
  // before the bridge, it is destroyed after it.
  wxInitializer base;
  MainWindow bridge(settings);
  for (const std::string& text : texts) {
    bridge.Insert(text);
    // With -c the first insert closes the bridge, and the remaining texts, though already read,
    // are dropped.
    if (bridge.Done()) break;
  }
  // Does nothing when -c has already closed the bridge. The status is 0 even if a conversion or
  // send failed, as those outcomes are only logged.
  bridge.Close();
  return 0;
}
