// vistrel: the DVI viewer.  Several viewers run side by side under instance ids ("-!ID"); a
// second start with a running id hands its command line to that viewer and ends; "-!!" runs the
// start-up prolog and the command line without showing a window.
//
// The instance id is checked, and the instance lock taken, before any display is opened: a
// forwarding start loads only the GUI library's base.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/init.h>

#include "Parvex.h"
#include "ParvexTools.h"
#include "platform/ipc.h"
#include "shell/app.h"
#include "shell/forward.h"
#include "shell/messageline.h"
#include "texview/pageview.h"
#include "vistrel/frame.h"
#include "vistrel/pageview.h"
#include "vistrel/vistrel.h"

namespace {

// Sorts the program's arguments into a help text, a refusal, a hand-over to a running viewer or a
// full start of the shell. main takes off the leading option words, derives the instance's names
// from the rest and joins that same rest into one command line before it tries the lock. A start
// that passes both the lock and the display check fills the shell's options and installs the page
// view. The names and the start arguments have to be set before Shell_Main, because Vistrel_Start
// reads both.
void Usage(FILE* out) {
  fputs(
      "Usage: vistrel [-!ID] [FILE[.dvi][#LABEL]] [-p N|A-B] [-r DPI] [-o OUT]\n"
      "Shows DVI files.  The words after the options are the start-up prolog's\n"
      "(vistrel/StartUp.ctr); the stock prolog takes:\n"
      "\n"
      "  FILE[.dvi][#LABEL]  the document, at the label or page specification LABEL\n"
      "  -p N | -p A-B       the page N (from 1); with -o the pages written (default every page)\n"
      "  -r DPI              screen pixels per inch of the page\n"
      "  -o OUT              console mode only: write the pages to OUT, a .pdf, .svg or .png file\n"
      "                      (.svg and .png: a file a page; %d in OUT is the page number from 1,\n"
      "                      else several pages are OUT-N.png); -r DPI for .png (default 100)\n"
      "\n"
      "  -!ID                the instance id (default 0): at most 64 letters, digits, \"_\", \"-\"\n"
      "                      and \".\".  A start whose id runs already hands its command line to\n"
      "                      that viewer (service Varnel.VISTREL.DDE.ID) and ends.\n"
      "  -!!                 console mode: no window is shown, no lock or service is made; the\n"
      "                      prolog and the command line run, then the program ends (an X\n"
      "                      display is still needed: Xvfb on a server).  Printed text goes to\n"
      "                      standard error.\n"
      "  --batch             (a leading word) boxes print \"caption: text\" on standard error and\n"
      "                      answer No, Cancel or OK by themselves\n"
      "  --dump-windows      (a leading word) print the windows, panes, status fields and menus\n"
      "                      at the end (and on SIGUSR1)\n"
      "  --pageview-png OUT.png  (a leading word) write the page view's client area as PNG at\n"
      "                      the end (and on SIGUSR1)\n"
      "  --dump-pageview     (a leading word) print the page view's state (page rectangles, stop\n"
      "                      points, cache, paints, caret, zoom) at the end (and on SIGUSR1)\n"
      "  -h, --help          this text\n"
      "\n"
      "Exit status: 0 when the window closed, after a hand-over, and after a console run whose\n"
      "\"CommandLine\" ended without an error; 1 after a failed start, a hand-over that did not\n"
      "reach the running viewer, or a console run whose \"CommandLine\" raised an error; 2 for a\n"
      "refused instance id or usage.\n",
      out);
}

// The sink for a console run's printed text. It adds the newline itself, so a line that brought
// its own would be followed by an empty one.
void ToStandardError(const char* line) {
  fprintf(stderr, "%s\n", line);
  fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  ShellRunOptions options;
  PageViewDumpOptions pageview;
  int i = 1;
  // Stops at the first word it does not know, and i stays on that word. With "--batch a.dvi
  // --dump-windows" i ends at 2, so the last word is not taken as an option here but goes on to
  // the prolog.
  for (; i < argc; i++) {
    if (!strcmp(argv[i], "--batch")) {
      options.batch = true;
    } else if (!strcmp(argv[i], "--dump-pageview")) {
      pageview.dump = true;
    } else if (!strcmp(argv[i], "--pageview-png")) {
      // The bound is tested before the word is read. Whatever word follows is taken as the file
      // name, even one that begins with "--"; an empty one is refused.
      if (++i >= argc || !argv[i][0]) {
        fputs("vistrel: --pageview-png needs OUT.png\n", stderr);
        return 2;
      }
      pageview.png = argv[i];
    } else if (!strcmp(argv[i], "--dump-windows")) {
      options.dumpWindows = true;
    } else {
      break;
    }
  }
  const std::vector<std::string> arguments(argv + i, argv + argc);
  // Tested before the id, the lock and the display, so help needs none of them. Further back, as
  // in "a.dvi -h", the word goes to the prolog.
  if (!arguments.empty() && (arguments[0] == "-h" || arguments[0] == "--help")) {
    Usage(stdout);
    return 0;
  }
  vistrel::InstanceNames names;
  std::string error;
  if (!vistrel::Instance_Names(arguments, &names, &error)) {
    fprintf(stderr, "vistrel: %s\n", error.c_str());
    TNSMessage("VISTREL: ", ("ERROR: Refused instance id: " + error).c_str(), 5);
    return 2;
  }
  vistrel::Set_CurrentNames(names);
  const std::string sender = names.frameName + ": ";
  const std::string line = Command_Line(arguments);
  // Vistrel_Start joins the same arguments again, so this limit covers a normal start as well as a
  // hand-over. A line of exactly kMaxCommandLine bytes passes.
  if (line.size() > kMaxCommandLine) {
    fprintf(stderr, "vistrel: the command line has %zu bytes, at most %zu are taken\n", line.size(), kMaxCommandLine);
    return 2;
  }

  // One viewer per id: the lock is held to the end of the process.
  platform::InstanceLock lock;
  if (!names.console) {
    const std::string key = TNSToolCacheKey();
    // Running leads to the hand-over, which returns from main in every case. Unknown only logs a
    // warning and the start goes on, so one viewer per id is then not assured.
    platform::InstanceLock::State state = lock.Take(key, names.instanceName, error);
    if (state == platform::InstanceLock::State::Running) {
      wxInitializer base;
      if (!base.IsOk()) return 1;
      ForwardTarget target;
      // The same key and lock name as in Take above, so that the line goes to the holder of this
      // lock.
      target.key = key;
      target.service = names.service;
      target.lockName = names.instanceName;
      Forward_SetSender(sender);
      Forward_SetTarget(target);
      bool sent = SendCommand(line);
      // The running viewer restores and raises itself when the line arrives (another process may
      // not take the focus).
      TNSMessage(sender.c_str(), FindFrame(names.frameName.c_str()) ? "INFO: Running viewer found" : "INFO: Running viewer's frame is not registered", 2);
      // The exit status follows sent alone; whether the frame was found changes just the logged
      // text.
      if (!sent) fprintf(stderr, "vistrel: the running viewer %s does not answer; the command line was not handed over\n", names.id.c_str());
      return sent ? 0 : 1;
    }
    if (state == platform::InstanceLock::State::Unknown)
      TNSMessage(sender.c_str(), ("WARNING: No single-instance check: " + error).c_str(), 4);
  }
  const char* display = getenv("DISPLAY");
  // An empty DISPLAY counts as unset. Coming after the hand-over, this test does not stop a
  // forwarding start that has no display.
  if (!display || !display[0]) {
    fputs("vistrel: no X display (DISPLAY is not set); console mode needs one too (Xvfb on a server)\n", stderr);
    return 1;
  }

  options.arguments = arguments;
  options.start = vistrel::Vistrel_Start;
  if (names.console) options.consoleSink = ToStandardError;
  vistrel::Set_StartArguments(arguments);
  PageView_Install();
  PageView_SetDump(pageview);
  // Has to follow PageView_Install and precede Shell_Main, since the operator sets are handed to
  // PS_init during the start.
  vistrel::Install_PageView();
  return Shell_Main(vistrel::Vistrel_Description(), options, argv[0]);
}
