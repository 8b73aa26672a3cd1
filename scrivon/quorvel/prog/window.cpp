// quorvel-window: the bibliography editor's window.  `quorvel` becomes this program (exec: the
// same process, its arguments unchanged) for anything but its console commands; it may also be
// started directly with the same words.
#include <cstdio>
#include <string>
#include <vector>

#include "program.h"
#include "quorvel/app.h"
#include "quorvel/bib.h"
#include "quorvel/command.h"

using namespace quorvel;

int main(int argc, char** argv) {
  Run_Parse_Child_If_Asked(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  bool dumpWindows = !args.empty() && args[0] == "--dump-windows";
  if (dumpWindows) args.erase(args.begin());
  if (args.size() == 1 && args[0] == "-h") {
    fputs("usage: quorvel-window [--dump-windows] [-dDIR] [-wWINDOW[:N][/SERVICE]] [-eCODEPAGE] [-i] FILE...\n"
          "  the bibliography editor's window, which quorvel starts for these words (quorvel -h)\n",
          stdout);
    return 0;
  }
  // The .ini is the editor's, quorvel.ini beside both programs.
  Set_Program_Ini(Ini_Path_For(Program_Folder() + "quorvel"));
  Init_Tables();
  Set_Parser_Program(Parser_Path());
  return Quorvel_Window(args, dumpWindows, argv[0]);
}
