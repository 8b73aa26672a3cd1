// strandel: the console PostScript interpreter.  It starts the interpreter with its operator
// sets, runs its prolog "Strandel.PL" from the installation's tree and hands every command-line
// argument to the prolog's CommandLine; the prolog decides everything else.
#include <cstdio>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "platform/system.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "strandel/strandel.h"

namespace {

// The prolog: through the library's search in the format "VM", else where the kernel finds its
// own start-up files.
std::string FindProlog() {
  const char* found = TNSearch("VM", "Strandel.PL");
  if (found && found[0] != '[' && platform::FileExists(found)) return found;
  found = PS_FindStartupFile("Strandel.PL", "VM");
  return found ? std::string(found) : std::string();
}

int End(int status) {
  PS_flushconsole();
  fflush(stdout);
  fflush(stderr);
  VM_free(&PS_LocalVM);
  VM_free(&PS_GlobalVM);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  strandel::InstallSignalHandlers();
  PS_setmessagehook(strandel::ConsoleMessage);
  strandel::SetSilent(true);
  if (!PS_init("Strandel", strandel::OperatorSets(), 0)) {
    fputs("ERROR: Interpreter Initialization error.\n", stderr);
    return 1;
  }
  PS_SetQuitHook(strandel::QuitHook);

  std::string prolog = FindProlog();
  if (prolog.empty()) {
    fputs("ERROR: Can't locate prolog 'Strandel.pl'.\n", stderr);
    return End(1);
  }
  if (int r = PS_exec_File(prolog.c_str())) {
    strandel::EndIfInterrupted(r);
    // The report of the first run was not shown: let the user see what went wrong.
    strandel::SetSilent(false);
    PS_handleerror(r);
    PS_flushconsole();
    fflush(stdout);
    fprintf(stderr, "ERROR: Problems with prolog execution '%s'.\n", prolog.c_str());
    return End(1);
  }
  strandel::SetSilent(false);

  // A string's length has 16 bits: a longer argument would arrive cut, naming something else.
  for (int i = 1; i < argc; i++) {
    if (strlen(argv[i]) > 65535) {
      fprintf(stderr, "ERROR: Argument %d is longer than 65535 bytes.\n", i);
      return End(1);
    }
  }
  strandel::NoteArgumentFolders(argc, argv);
  PS_exec_String("clear [");
  for (int i = 1; i < argc; i++) {
    // Copies in VM, read-only: a file run before may not rewrite the arguments of what follows.
    if (PS_VStackCount >= PS_VSTACK_MARGIN - 8 || PS_pushstring(argv[i], 1)) {
      fputs("ERROR: Too many arguments.\n", stderr);
      return End(1);
    }
    PS_VStack[PS_VStackCount - 1] = PS_makereadonly(PS_VStack[PS_VStackCount - 1]);
  }
  int r = PS_exec_String("] CommandLine");
  strandel::EndIfInterrupted(r);
  if (r && strandel::ExitCode() == 0) {
    // An error that escaped the prolog's own handling is a failed run all the same.
    strandel::SetExitCode(1);
  }
  return End(strandel::ProcessStatus(strandel::ExitCode()));
}
