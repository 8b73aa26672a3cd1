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

// 1 console (console_ops.def: readcmdline, consolecodepage, system, RemoveFontResource,
// SendCommandToParent, DDE-Execute), 2 Windows shell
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

// ---- The console set (console.cpp) -----------------------------------------------------------

enum ConsoleOp {
#define PS_OP PS_OPERATOR_ENUM
#include "orvast/console_ops.def"
#undef PS_OP
  kConsoleOps
};
// Its record: names, an init that does nothing, the dispatcher; no hooks, no start-up VM.
PSOperatorSet OrvastConsole_Set();

// The parent window of the start-up (the suite window id of a valid "-W"), which
// SendCommandToParent and DDE-Execute need (without it: nowindow); 0 once the start-up is over.
void Set_ParentWindow(uint64_t window);
uint64_t Parent_Window();

// The text cut to at most `bytes` bytes at a character boundary (UTF-8).
std::string Cut_AtCharacter(const std::string& text, size_t bytes);
// DDE-Execute's log text: "( Server=%s,  Topic=%s,  Cmd=%s, Opt=%s );" with the topmost string,
// the second, the third and an empty text, in a buffer of kDDELogBytes (cut at a character).
constexpr size_t kDDELogBytes = 256;
std::string DDE_LogText(const std::string& server, const std::string& topic, const std::string& command);

// The file functions of deletefile and renamefile: on failure the question goes to the standard
// error stream, nobody answers, and the call is tried again, kFileAttempts times in all,
// kFileRetryMs apart.  Delete_File: 1 deleted.  Rename_File: 1 moved (an existing new path
// replaced; across file systems copied, then the original removed), 0 at once when the old path
// does not exist.
constexpr int kFileAttempts = 5;
constexpr int kFileRetryMs = 200;
int Delete_File(const std::string& path);
int Rename_File(const std::string& from, const std::string& to);
// The GUI set's rows: path -> ; old new -> ; undefinedfilename when the function answers 0.
int DeleteFileRow(PSExecFrame* frame, const PSObject* op);
int RenameFileRow(PSExecFrame* frame, const PSObject* op);

// .runfile: path untrusted -> ok.  A file on disk runs untrusted (reads below its folder, writes
// only into the temporary folder, no programs) unless untrusted is false; a name that is no
// file but is found in the format "VM" (the installation's own scripts) runs trusted.  false
// when the file is missing or raised an error (reported by handleerror).
int Run_File(const std::string& path, bool untrusted);

// The program's description for the shell (name "Orvast": the configuration "Orvast.conf").
const ShellDescription& Orvast_Description();

}  // namespace orvast
