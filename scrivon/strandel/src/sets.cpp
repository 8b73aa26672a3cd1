// The operator sets handed to the interpreter, strandel's run set, the message hook and quit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "Parvex.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "strandel/strandel.h"

namespace strandel {

int ConsoleDispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t code);

namespace {

bool g_silent = false;

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
bool Has(int n) { return PS_VStackCount >= n; }
int Type(const PSObject* o) { return o->tag & PS_TYPEMASK; }
int Fail(uint32_t error, PSExecFrame* frame, const PSObject* op) {
  return PS_error(static_cast<int>(error), frame, op);
}

const PSOperatorName kConsoleNames[] = {
    {kReadCmdLine, "readcmdline"},
    {kConsoleCodePage, "consolecodepage"},
    {kSystem, "system"},
    {kRemoveFontResource, "RemoveFontResource"},
    {kSendMessage, "SendMessage"},
    {kPostMessage, "PostMessage"},
    {kSetExitCode, "setexitcode"},
    {0, nullptr},
};

const PSOperatorName kRunNames[] = {
    {kRunFile, ".runfile"},
    {kRunString, ".runstring"},
    {kStdErr, ".stderr"},
    {kTNSNewFile, ".tnsnewfile"},
    {kQuit, ".quit"},
    {kExecutive, ".executive"},
    {0, nullptr},
};

// The sets whose subsystems do not exist yet: no operators, but their places in the array.
const PSOperatorName kNoNames[] = {{0, nullptr}};

int NothingToInit() { return 0; }

int EmptyDispatch(int, PSExecFrame* frame, const PSObject* op, uint32_t) {
  return Fail(PS_Errors.unregistered, frame, op);
}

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
  if (!Has(2)) return Fail(PS_Errors.stackunderflow, frame, op);
  if (Type(Top(1)) != PS_STRING || Type(Top(0)) != PS_BOOLEAN) return Fail(PS_Errors.typecheck, frame, op);
  std::string text;
  if (!TextOf(Top(1), text)) return Fail(file ? PS_Errors.undefinedfilename : PS_Errors.syntaxerror, frame, op);
  bool untrusted = Top(0)->value.i != 0;
  PS_VStackCount -= 2;
  // What runs untrusted cannot leave dictionaries on the stack for the trusted code after it.
  PSDictStack dicts = PS_DictStack;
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
  PSObject ok = PS_makebool(r == 0);
  if (PS_push(&ok)) return Fail(PS_Errors.stackoverflow, frame, op);
  return 0;
}

// untrusted -> ok: the standard input, one statement at a time (lines are gathered while a
// procedure or string is open); ok is false when one of them failed.
int Executive(PSExecFrame* frame, const PSObject* op) {
  if (!Has(1)) return Fail(PS_Errors.stackunderflow, frame, op);
  if (Type(Top()) != PS_BOOLEAN) return Fail(PS_Errors.typecheck, frame, op);
  bool untrusted = Top()->value.i != 0;
  PS_VStackCount--;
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
      if (r) ok = false;
    }
    statement.clear();
  };
  PS_flushconsole();
  fflush(stdout);
  for (int c; (c = getc(stdin)) != EOF;) {
    statement += static_cast<char>(c);
    if (c != '\n') continue;
    if (StatementComplete(statement) || statement.size() >= kMaxStatement) runStatement();
  }
  if (statement.find_first_not_of(" \t\r\n") != std::string::npos) runStatement();
  PSObject result = PS_makebool(ok);
  if (PS_push(&result)) return Fail(PS_Errors.stackoverflow, frame, op);
  return 0;
}

int StdErr(PSExecFrame* frame, const PSObject* op) {
  if (!Has(1)) return Fail(PS_Errors.stackunderflow, frame, op);
  if (Type(Top()) != PS_STRING) return Fail(PS_Errors.typecheck, frame, op);
  PS_flushconsole();
  fflush(stdout);
  if (Top()->length) fwrite(Top()->value.bytes, 1, Top()->length, stderr);
  fflush(stderr);
  PS_VStackCount--;
  return 0;
}

int NewFile(PSExecFrame* frame, const PSObject* op) {
  if (!Has(1)) return Fail(PS_Errors.stackunderflow, frame, op);
  if (Type(Top()) != PS_STRING) return Fail(PS_Errors.typecheck, frame, op);
  std::string path;
  if (!TextOf(Top(), path)) return Fail(PS_Errors.rangecheck, frame, op);
  *Top() = PS_makeint(TNSNewFile(path.c_str()));
  return 0;
}

int RunDispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t) {
  switch (index) {
    case kRunFile: return Run(true, frame, op);
    case kRunString: return Run(false, frame, op);
    case kStdErr: return StdErr(frame, op);
    case kTNSNewFile: return NewFile(frame, op);
    case kQuit: return QuitHook();
    case kExecutive: return Executive(frame, op);
    default: return Fail(PS_Errors.unregistered, frame, op);
  }
}

PSOperatorSet g_sets[] = {
    {},  // the kernel's, filled by PS_init
    {kConsoleNames, NothingToInit, ConsoleDispatch, nullptr, nullptr, nullptr},
    {kNoNames, NothingToInit, EmptyDispatch, nullptr, nullptr, nullptr},  // DVI reader
    {kNoNames, NothingToInit, EmptyDispatch, nullptr, nullptr, nullptr},  // DVI writer
    {kNoNames, nullptr, EmptyDispatch, nullptr, nullptr, nullptr},        // font tools
    {kRunNames, nullptr, RunDispatch, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PSOperatorSet* OperatorSets() { return g_sets; }

void RestrictOperators() {
  // Starting programs, reaching other programs' windows, changing the system's fonts, running
  // code with other rights and changing the library's file databases are not for untrusted code.
  for (int op : {kSystem, kRemoveFontResource, kSendMessage, kPostMessage})
    PS_RestrictOperator(PS_opcode(kConsoleSet, op));
  for (int op : {kRunFile, kRunString, kTNSNewFile, kExecutive}) PS_RestrictOperator(PS_opcode(kRunSet, op));
}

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

int QuitHook() {
  PS_flushconsole();
  fflush(stdout);
  fflush(stderr);
  exit(ProcessStatus(ExitCode()));
}

}  // namespace strandel
