// orvast: runs PostScript programs that talk to the user through dialogs.  It has no main
// window: its start-up prolog (Orvelan/StartUp.ctr) opens dialogs, and the program ends when no
// dialog of it is shown any more.  One copy runs per user and instance name; a second start
// hands its command line to the running copy and ends.
//
// The instance lock is taken before any display is opened: a forwarding start loads only the GUI
// library's base.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/utils.h>

#include "Parvex.h"
#include "ParvexTools.h"
#include "platform/ipc.h"
#include "shell/app.h"
#include "shell/forward.h"
#include "shell/messageline.h"
#include "orvast/app.h"
#include "orvast/orvast.h"

namespace {

// The text is one literal built from adjacent strings and written with fputs, so a percent sign in
// it would print as it stands. The exit statuses it lists have to match the returns in main.
void Usage(FILE* out) {
  fputs(
      "Usage: orvast [-1NAME | --] [ARG...]\n"
      "Runs PostScript programs that talk to the user through dialogs.  The arguments are the\n"
      "start-up prolog's (Orvelan/StartUp.ctr); the stock prolog takes:\n"
      "\n"
      "  FILE.ps        runs the file restricted: no programs, no changes of the configuration,\n"
      "                 reads below its folder and the TeX trees, writes only into the temporary\n"
      "                 folder\n"
      "  NAME           a script of the installation (found in the format VM) runs trusted\n"
      "  -u             the files named after it run unrestricted\n"
      "\n"
      "  -1NAME         (first argument) the instance name (default Orvast): a start whose\n"
      "                 name runs already hands its command line to the running copy (service\n"
      "                 Varnel.DDE.Orvast) and ends\n"
      "  --...          (first argument) no instance check and no service: copies run side by side\n"
      "  -WID           (anywhere, inside another word too) the suite window id of the calling\n"
      "                 program's window (a process id, as VARNELMASTERWINDOW holds it): the\n"
      "                 dialogs made during the start-up are owned by it\n"
      "  --batch        (anywhere) boxes print \"caption: text\" on standard error and answer No,\n"
      "                 Cancel or OK by themselves\n"
      "  --dump-windows (anywhere) print every dialog and its controls when a modal dialog starts,\n"
      "                 at the end and on SIGUSR1\n"
      "  -h, --help     this text\n"
      "\n"
      "Exit status: 0 when the last dialog closed and after a hand-over; 1 after a failed start\n"
      "(no interpreter, no prolog, a prolog error, no dialog left open) or a hand-over that did\n"
      "not reach the running copy; 2 for bad usage.\n",
      out);
}

}  // namespace

// The order of steps matters: the command line is settled first, then the instance lock, then the
// display check, and only then the GUI. A start that hands over its line therefore returns before
// DISPLAY is looked at.
int main(int argc, char** argv) {
  orvast::StartWords words = orvast::Start_Words(argc, argv);
  if (words.help) {
    Usage(stdout);
    return 0;
  }
  // The line is joined from the arguments left after the program's own words are taken out, so
  // "--batch" counts neither towards the limit nor in what is handed over. A line of exactly
  // kMaxCommandLine bytes still passes.
  const std::string line = Command_Line(words.arguments);
  if (line.size() > kMaxCommandLine) {
    fprintf(stderr, "orvast: the command line has %zu bytes, at most %zu are taken\n", line.size(), kMaxCommandLine);
    return 2;
  }
  const char* sender = "Orvast: ";
  orvast::Instance instance;
  // Declared outside the block below so that the lock object lives until main returns, through the
  // whole of Shell_Main.
  platform::InstanceLock lock;
  {
    // Starts the library's base for this block only; its destructor shuts it down again before
    // Shell_Main runs.
    wxInitializer base;
    if (!base.IsOk()) {
      fputs("orvast: the GUI library does not start\n", stderr);
      return 1;
    }
    instance = orvast::Instance_Of(words.arguments, wxGetUserId().utf8_string());
    if (instance.checked) {
      // The same key goes into the lock and into the forwarding target, so a second start
      // addresses the copy it collided with.
      const std::string key = TNSToolCacheKey();
      std::string error;
      TNSMessage(sender, ("INFO: Instance lock " + instance.lockName).c_str(), 2);
      platform::InstanceLock::State state = lock.Take(key, instance.lockName, error);
      if (state == platform::InstanceLock::State::Running) {
        // The registry lookup only decides whether a line is logged; the hand-over is tried either
        // way.
        if (FindFrame(orvast::kFrameName)) TNSMessage(sender, "INFO: Running instance found", 2);
        ForwardTarget target;
        target.key = key;
        // The service name is the same for every instance, so the lock name is what tells "-1abc"
        // from the default "Orvast" here.
        target.service = orvast::kServiceName;
        target.lockName = instance.lockName;
        Forward_SetSender(sender);
        Forward_SetTarget(target);
        // A failed hand-over ends with 1 and never falls through to starting a second copy under
        // the same name.
        if (SendCommand(line)) return 0;
        fprintf(stderr, "orvast: the running copy %s does not answer; the command line was not handed over\n",
                instance.name.c_str());
        return 1;
      }
      // Without a definite answer about the lock the start goes on after a warning.
      // instance.checked stays true, so Orvast_Start still starts the DDE server.
      if (state == platform::InstanceLock::State::Unknown)
        TNSMessage(sender, ("WARNING: No single-instance check: " + error).c_str(), 4);
    }
  }
  const char* display = getenv("DISPLAY");
  // An empty DISPLAY is treated like an unset one.
  if (!display || !display[0]) {
    fputs("orvast: no X display (DISPLAY is not set)\n", stderr);
    return 1;
  }
  orvast::StartState state;
  state.arguments = words.arguments;
  state.checked = instance.checked;
  // Must come before Shell_Main: Orvast_Start takes no parameters and reads the arguments and the
  // checked flag from this stored copy.
  orvast::Set_StartState(state);
  ShellRunOptions options;
  options.batch = words.batch;
  options.dumpWindows = words.dumpWindows;
  options.arguments = words.arguments;
  // Handed over as a callback: -1 from it runs the event loop, 1 reports a failed start.
  options.start = orvast::Orvast_Start;
  return Shell_Main(orvast::Orvast_Description(), options, argv[0]);
}
