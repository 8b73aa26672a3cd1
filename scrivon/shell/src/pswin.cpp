// The shell operator set PSWin: shell, shellexecute, DDEAcrobat and Frameforall.
#include <cerrno>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "pskernel/pskernel.h"
#include "shell/fileops.h"
#include "shell/shell.h"

namespace {

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
std::string Text(const PSObject* o) { return std::string(reinterpret_cast<const char*>(o->value.bytes), o->length); }

int PSWin_Shell(PSExecFrame*, const PSObject*);
int PSWin_ShellExecute(PSExecFrame*, const PSObject*);
int PSWin_DDEAcrobat(PSExecFrame*, const PSObject*);
int PSWin_FrameForAll(PSExecFrame*, const PSObject*);

constexpr PSOperatorRow kPSWinRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "shell/pswin_ops.def"
#undef PS_OP
};

}  // namespace

PS_OPERATOR_TABLE(PSWin, kPSWinRows);

PSOperatorSet PSWin_Set() { return PSOperatorSet{PSWin_Names, PSWin_Init, PSWin_Dispatch, nullptr, nullptr, "/PSWin"}; }

// GTK gives menus and dialogs their mnemonics itself: there is no key filter to install.
int PSWin_Init() { return 0; }

std::string Shell_ProgramToken(const std::string& command, bool* malformed) {
  size_t i = command.find_first_not_of(" \t");
  if (malformed) *malformed = false;
  if (i == std::string::npos) return {};
  if (command[i] == '"') {
    size_t end = command.find('"', i + 1);
    if (end == std::string::npos) {
      if (malformed) *malformed = true;
      return command.substr(i + 1);
    }
    return command.substr(i + 1, end - i - 1);
  }
  size_t end = command.find_first_of(" \t", i);
  return command.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

namespace {

// command flags -> result
int PSWin_Shell(PSExecFrame*, const PSObject*) {
  std::string command = Text(Top(1));
  int flags = Top(0)->value.i;
  PS_drop(2);
  platform::CommandLine line;
  std::string error;
  bool parsed = platform::ParseCommandLine(command, false, line, error) && !line.argv.empty();
  if (flags & kShellOldStarter) {
    // The old starter: started without waiting, its result above 31 for a success.
    int pid = parsed ? Execute_NoWait(command) : 0;
    if (pid > 0 && (flags & kShellWait)) PS_message("ERROR: ", "Can't found window for waiting task");
    PS_pushint(pid > 0 ? 33 : 2);
    return 0;
  }
  bool malformed = false;
  std::string token = Shell_ProgramToken(command, &malformed);
  if (malformed) PS_message("ERROR malformed command: ", command.c_str());
  PS_message("Running: ", token.c_str());
  PS_message("CmdLine: ", command.c_str());
  if (!parsed) {
    PS_pushint(EINVAL);
    return 0;
  }
  // A program path when the token begins with "/", else the program found in PATH (never in
  // an empty entry of it, the current folder).
  std::string program = token.empty() || token[0] == '/' ? token : platform::FindInPath(token);
  if (program.empty()) {
    PS_pushint(ENOENT);
    return 0;
  }
  line.argv[0] = program;
  platform::SpawnOptions options;
  platform::ChildProcess child;
  if (!platform::Spawn(line.argv, options, child, error)) {
    PS_pushint(errno ? errno : ENOENT);
    return 0;
  }
  int pid = child.pid;
  if (flags & kShellWait) {
    // Waits with only paint requests let through: no other event of the program runs meanwhile.
    platform::WaitItem item;
    item.process = &child;
    while (!platform::Process_HasEnded(child)) {
      if (platform::WaitForAny(&item, 1, platform::kWakePaint, -1) == platform::kWaitFailed) break;
    }
  }
  platform::Process_Close(child);
  PS_pushint(pid);
  return 0;
}

// operation file parameters folder show -> result
int PSWin_ShellExecute(PSExecFrame*, const PSObject*) {
  platform::ShellRequest request;
  request.operation = Text(Top(4));
  request.file = Text(Top(3));
  request.parameters = Text(Top(2));
  request.directory = Text(Top(1));
  request.show = Top(0)->value.i;
  request.allowPrograms = true;  // the start-up script is trusted; documents never get here
  PS_drop(5);
  platform::ShellOutcome outcome;
  int r = platform::ShellExecute(request, &outcome);
  if (!outcome.note.empty()) PS_message("shellexecute: ", outcome.note.c_str());
  PS_pushint(r);
  return 0;
}

// command launch -> result: no PDF viewer here takes commands by DDE.
int PSWin_DDEAcrobat(PSExecFrame*, const PSObject*) {
  std::string command = Text(Top(1));
  PS_drop(2);
  PS_message("acrobat DDE: ", command.c_str());
  PS_message("WARNING: ", "No connection, then no Acrobat opened (?)");
  PS_pushint(2);
  return 0;
}

// proc -> (what the procedure leaves): name handle parent for every registered frame.
int PSWin_FrameForAll(PSExecFrame* frame, const PSObject*) {
  PSObject proc = *Top(0);
  PS_drop(1);
  char names[1024];
  int used = FrameList(names, sizeof names);
  for (int at = 0; at < used && names[at];) {
    size_t n = strlen(names + at);
    if (PS_VStackCount + 3 >= PS_VSTACK_SIZE) return static_cast<int>(PS_Errors.stackoverflow);
    PSObject s;
    if (int e = PS_newstring(&s, names + at, n)) return e;
    PS_push(&s);
    PS_pushint(static_cast<int>(FindFrame(names + at)));
    PS_pushint(0);
    int r = PS_exec(proc.value.elements, proc.length, frame);
    if (r) return -r;
    at += static_cast<int>(n) + 1;
  }
  return 0;
}

}  // namespace
