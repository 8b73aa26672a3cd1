// The PostScript window program `orvast` without its windows: the start's options and instance
// names, the parent-window option, its list of operator sets (the order fixes every operator's
// code: set x 256 + index) and its build of the GUI set.  No GUI library: the core tests and the
// program's front use it alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pskernel/psopsets.h"
#include "pskernel/psoptable.h"

struct ShellDescription;

namespace orvast {

// The service every instance serves and every forwarding start calls, whatever its name.
constexpr const char kServiceName[] = "Varnel.DDE.Orvast";
// The name of the frame registry's entry of the first dialog shown.
constexpr const char kFrameName[] = "Orvast";
constexpr const char kPrologName[] = "Orvelan/StartUp.ctr";

// ---- The command line ----------------------------------------------------------------------------

// The program's own words, taken out wherever they stand before the first argument is looked at
// ("--dump-windows", "--batch"), then the arguments for the prolog in their order.
struct StartWords {
  bool dumpWindows = false;
  bool batch = false;
  bool help = false;  // the first argument is -h or --help
  std::vector<std::string> arguments;
};
StartWords Start_Words(int argc, const char* const* argv);

// The instance: "Orvast" by default, the whole first argument when it begins with "-1", none
// (no check, no server) when it begins with "--".
struct Instance {
  bool checked = true;
  std::string name;      // "Orvast", "-1abc", or empty
  std::string lockName;  // "Varnel-<name>-<user>", empty without a check
};
Instance Instance_Of(const std::vector<std::string>& arguments, const std::string& user);

// The parent-window option: the first "-W" anywhere in the joined command line (inside another
// word too).  found: there is one; text: what follows it; handle: its leading decimal number
// (blanks, a sign, digits, as atoi reads them; 0 without digits or past 2^63).
struct ParentOption {
  bool found = false;
  std::string text;
  int64_t handle = 0;
};
ParentOption Parent_Option(const std::string& commandLine);

// ---- Operator sets ---------------------------------------------------------------------------

// 1 console (six names; each answers unregistered until the console set lands), 2 Windows shell
// ("/PSWin"), 3 GUI (this program's build, 74 operators), 4 font tools, 5 this program's own
// (.runfile).
enum {
  ORVAST_SET_CONSOLE = 1,
  ORVAST_SET_PSWIN,
  ORVAST_SET_GUI,
  ORVAST_SET_FONTS,
  ORVAST_SET_RUN,
  ORVAST_SETS
};
// The array for PS_init (slot 0 the kernel's, ended by a null names pointer); made once.
PSOperatorSet* Orvast_Sets();

// The GUI set: the shared rows without PasteGra, smartshell, smartshell*, showalarmbutton,
// hidealarmbutton and alarmbuttoncount, in the shared order and renumbered; seteditingmode,
// currenteditingmode, resetperspective, showpanel, isshownpanel and selectvisiblesourcewindow
// keep their names and answer unregistered; the rows that differ are this program's (sets.cpp).
constexpr int kGuiOperators = 74;
const PSOperatorRow* OrvastGUI_Rows();
const PSOperatorRow* OrvastConsole_Rows();
const PSOperatorRow* OrvastRun_Rows();

// .runfile: path untrusted -> ok.  A file on disk runs untrusted (reads below its folder, writes
// only into the temporary folder, no programs) unless untrusted is false; a name that is no
// file but is found in the format "VM" (the installation's own scripts) runs trusted.  false
// when the file is missing or raised an error (reported by handleerror).
int Run_File(const std::string& path, bool untrusted);

// The program's description for the shell (name "Orvast": the configuration "Orvast.conf").
const ShellDescription& Orvast_Description();

}  // namespace orvast
