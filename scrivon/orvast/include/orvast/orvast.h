// The PostScript window program `orvast` without its windows: its command line (words.h), its list of operator sets (the order fixes every operator's
// code: set x 256 + index) and its build of the GUI set.  No GUI library: the core tests and the
// program's front use it alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvast/words.h"
#include "pskernel/psopsets.h"
#include "pskernel/psoptable.h"

struct ShellDescription;

namespace orvast {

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
