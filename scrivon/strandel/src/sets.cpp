// The operator sets handed to the interpreter, strandel's run set, the message hook and quit.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "Parvex.h"
#include "fonts/fontmanagement.h"
#include "fonts/fontprograms.h"
#include "pkfont/pkfilter.h"
#include "platform/signals.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "operators.h"
#include "pskernel/psoptable.h"
#include "strandel/strandel.h"

namespace strandel {

namespace {

bool g_silent = false;
int g_executive = 0;  // while the standard input runs: an interrupt ends only its statement

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
int Err(uint32_t error) { return static_cast<int>(error); }
// An error raised once the operator has taken its operands: they stay taken.
int RaiseNow(uint32_t error, PSExecFrame* frame, const PSObject* op) {
  int r = PS_error(static_cast<int>(error), frame, op);
  return r ? -r : 0;
}

int NothingToInit() { return 0; }

// A string operand as a C text; false when it holds a NUL (the rest would be lost unseen).
bool TextOf(const PSObject* s, std::string& out) {
  out.assign(reinterpret_cast<const char*>(s->value.bytes), s->length);
  return out.find('\0') == std::string::npos;
}

// The folder a file lies in may be read, the current folder written, by the untrusted run.
void AllowFolders(const std::string& path) {
  std::error_code ec;
  std::filesystem::path file = std::filesystem::absolute(path, ec);
  if (!ec) PS_AllowReadFolder(file.parent_path().string().c_str());
  std::filesystem::path here = std::filesystem::current_path(ec);
  if (!ec) PS_AllowWriteFolder(here.string().c_str());
}

// path|text untrusted -> ok: runs a file or a text; its errors are reported by handleerror.
int Run(bool file, PSExecFrame* frame, const PSObject* op) {
  std::string text;
  if (!TextOf(Top(1), text)) return Err(file ? PS_Errors.undefinedfilename : PS_Errors.syntaxerror);
  bool untrusted = Top(0)->value.i != 0;
  PS_drop(2);
  // What runs untrusted cannot leave dictionaries on the stack for the trusted code after it.
  PSDictStack dicts = PS_DictStack;
  if (untrusted) {
    AllowFolders(file ? text : ".");
    Confine();
  }
  int r;
  if (file) {
    if (untrusted) AllowFolders(text);
    r = untrusted ? PS_exec_FileUntrusted(text.c_str()) : PS_exec_File(text.c_str());
  } else {
    if (untrusted) AllowFolders(".");
    r = untrusted ? PS_exec_StringUntrusted(text.c_str()) : PS_exec_String(text.c_str());
  }
  if (untrusted) PS_DictStack = dicts;
  PS_flushconsole();
  // In the standard input the interrupt ends the statement: its run has reported it already.
  if (r == static_cast<int>(PS_Errors.interrupt) && g_executive) return -r;
  EndIfInterrupted(r);
  PSObject ok = PS_makebool(r == 0);
  if (PS_push(&ok)) return RaiseNow(PS_Errors.stackoverflow, frame, op);
  return 0;
}

}  // namespace

int RunFile(PSExecFrame* frame, const PSObject* op) { return Run(true, frame, op); }
int RunString(PSExecFrame* frame, const PSObject* op) { return Run(false, frame, op); }

// untrusted -> ok: the standard input, one statement at a time (lines are gathered while a
// procedure or string is open); ok is false when one of them failed.
int Executive(PSExecFrame* frame, const PSObject* op) {
  bool untrusted = Top()->value.i != 0;
  PS_drop(1);
  if (untrusted) {
    AllowFolders(".");
    Confine();
  }
  bool ok = true;
  std::string statement;
  auto runStatement = [&]() {
    if (statement.find('\0') != std::string::npos) {
      PS_message("ERROR: ", "a NUL byte in the standard input: the statement is skipped");
      ok = false;
    } else {
      PSDictStack dicts = PS_DictStack;
      if (untrusted) AllowFolders(".");
      int r = untrusted ? PS_exec_StringUntrusted(statement.c_str()) : PS_exec_String(statement.c_str());
      if (untrusted) PS_DictStack = dicts;
      PS_flushconsole();
      if (platform::Signals_Terminating()) EndIfInterrupted(r);
      if (r) ok = false;
    }
    statement.clear();
  };
  PS_flushconsole();
  fflush(stdout);
  g_executive++;
  for (;;) {
    int c = getc(stdin);
    if (c == EOF) {
      if (!ferror(stdin) || errno != EINTR) break;
      // Ctrl-C while the statement is typed: it is dropped, and the session goes on.
      clearerr(stdin);
      if (platform::Signals_Terminating()) EndIfInterrupted(0);
      PS_clearinterrupt();
      statement.clear();
      continue;
    }
    statement += static_cast<char>(c);
    if (c != '\n') continue;
    if (StatementComplete(statement) || statement.size() >= kMaxStatement) runStatement();
  }
  if (statement.find_first_not_of(" \t\r\n") != std::string::npos) runStatement();
  g_executive--;
  PSObject result = PS_makebool(ok);
  if (PS_push(&result)) return RaiseNow(PS_Errors.stackoverflow, frame, op);
  return 0;
}

int StdErr(PSExecFrame*, const PSObject*) {
  PS_flushconsole();
  fflush(stdout);
  if (Top()->length) fwrite(Top()->value.bytes, 1, Top()->length, stderr);
  fflush(stderr);
  PS_drop(1);
  return 0;
}

int NewFile(PSExecFrame*, const PSObject*) {
  std::string path;
  if (!TextOf(Top(), path)) return Err(PS_Errors.rangecheck);
  *Top() = PS_makeint(TNSNewFile(path.c_str()));
  return 0;
}

int Quit(PSExecFrame*, const PSObject*) { return QuitHook(); }

namespace {

// The sets' tables.
constexpr PSOperatorRow kConsoleRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "strandel/console_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(Console, kConsoleRows);

constexpr PSOperatorRow kDviReaderRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "strandel/dvireader_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(DviReader, kDviReaderRows);

constexpr PSOperatorRow kDviWriterRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "strandel/dviwriter_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(DviWriter, kDviWriterRows);

constexpr PSOperatorRow kRunRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "strandel/run_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(Run, kRunRows);

PSOperatorSet g_sets[] = {
    {},  // the kernel's, filled by PS_init
    {Console_Names, NothingToInit, Console_Dispatch, nullptr, nullptr, nullptr},
    {DviReader_Names, NothingToInit, DviReader_Dispatch, nullptr, nullptr, nullptr},
    {DviWriter_Names, NothingToInit, DviWriter_Dispatch, nullptr, nullptr, nullptr},
    FontManagement_Set(),  // the font tools, scrivon/fonts
    {Run_Names, nullptr, Run_Dispatch, nullptr, nullptr, nullptr},
    FontPrograms_Set,  // set 6: the font program writers and their start-up file
    TeXPKDecode_Set,   // set 7: the PK font filter, scrivon/pkfont
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PSOperatorSet* OperatorSets() { return g_sets; }

void SetSilent(bool silent) { g_silent = silent; }
bool Silent() { return g_silent; }

int ConsoleMessage(const char* prefix, const char* text) {
  if (!prefix) prefix = "";
  if (!text) text = "";
  if (strcmp(prefix, ": ") == 0) {
    // What the program prints is its output, silent or not.
    fprintf(stdout, "%s\n", text);
    fflush(stdout);
    return 1;
  }
  if (g_silent) return 1;
  fflush(stdout);
  fprintf(stderr, "%s%s\n", prefix, text);
  fflush(stderr);
  return 1;
}

void InstallSignalHandlers() { platform::Signals_Install(PS_interrupt); }

void EndIfInterrupted(int r) {
  bool terminating = platform::Signals_Terminating();
  if (!terminating && r != static_cast<int>(PS_Errors.interrupt)) return;
  PS_flushconsole();
  fflush(stdout);
  fflush(stderr);
  exit(terminating ? platform::kTerminateStatus : platform::kInterruptStatus);
}

int QuitHook() {
  PS_flushconsole();
  fflush(stdout);
  fflush(stderr);
  exit(ProcessStatus(ExitCode()));
}

}  // namespace strandel
