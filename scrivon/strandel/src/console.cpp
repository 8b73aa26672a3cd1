// The console set: standard input, the console's code page, starting programs, the exit code, and
// the window and font calls that have no target here.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/fontinstall.h"
#include "platform/process.h"
#include "pskernel/pskernel.h"
#include "operators.h"
#include "pskernel/psrestrict.h"
#include "strandel/console.h"
#include "strandel/strandel.h"

namespace strandel {

namespace {

int g_exitCode = 0;

// The console is UTF-8 unless the program says otherwise; a request for another code page
// changes nothing.
int g_codePage = 65001;

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }

int Err(uint32_t error) { return static_cast<int>(error); }

// The calls that reach other windows or the system's font table have no counterpart here: they
// answer as a failed call would, and say so once each.
void NotSupported(bool& said, const char* name) {
  if (said) return;
  said = true;
  PS_message("WARNING: not supported on this system: ", name);
}

int WindowMessage(bool& said, const char* name) {
  NotSupported(said, name);
  PS_drop(3);
  *Top() = PS_makeint(0);
  return 0;
}

}  // namespace

// The standard input line goes into the string's own bytes.
int JudgeReadCmdLine(void) {
  if (PS_VStackCount < 1) return 0;
  return PS_BufferSealed(&PS_VStack[PS_VStackCount - 1]) ? static_cast<int>(PS_Errors.invalidaccess) : 0;
}

int ReadCmdLine(PSExecFrame*, const PSObject*) {
  PSObject* s = Top();
  if ((s->tag & PS_NOWRITE) || PS_BufferSealed(s)) return Err(PS_Errors.invalidaccess);
  // What the program printed so far belongs before the answer it waits for.
  PS_flushconsole();
  fflush(stdout);
  int room = s->length > 0 ? s->length - 1 : 0;
  int n = 0;
  while (n < room) {
    int c = getc(stdin);
    if (c == EOF && ferror(stdin) && errno == EINTR) {
      // Ctrl-C while the program waits for its input: the wait ends with interrupt.
      clearerr(stdin);
      PS_clearinterrupt();
      return Err(PS_Errors.interrupt);
    }
    if (c == EOF) break;
    s->value.bytes[n++] = static_cast<uint8_t>(c);
    if (c == '\n') break;
  }
  // At the end of the input the string comes back empty.
  s->length = static_cast<uint16_t>(n);
  return 0;
}

int ConsoleCodePage(PSExecFrame*, const PSObject*) {
  *Top() = PS_makeint(g_codePage);
  return 0;
}

void SetConsoleCodePage(int codePage) { g_codePage = codePage; }
int ConsoleCodePageInForce() { return g_codePage; }

int CodePageOfCodeset(const char* codeset) {
  if (!codeset) return 0;
  // Compared without case, '-' and '_'.
  std::string name;
  for (const char* p = codeset; *p; p++)
    if (*p != '-' && *p != '_') name += static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p);
  struct Entry {
    const char* name;
    int codePage;
  };
  static const Entry kSets[] = {
      {"UTF8", 65001},     {"ANSIX3.41968", 20127}, {"ASCII", 20127},   {"USASCII", 20127}, {"ISO88591", 28591},
      {"ISO88592", 28592}, {"ISO88593", 28593},     {"ISO88594", 28594}, {"ISO88595", 28595}, {"ISO88596", 28596},
      {"ISO88597", 28597}, {"ISO88598", 28598},     {"ISO88599", 28599}, {"ISO885913", 28603}, {"ISO885915", 28605},
      {"CP1250", 1250},    {"CP1251", 1251},        {"CP1252", 1252},   {"CP1253", 1253},   {"CP1254", 1254},
      {"CP1255", 1255},    {"CP1256", 1256},        {"CP1257", 1257},   {"CP1258", 1258},   {"TIS620", 874},
      {"CP866", 866},      {"IBM866", 866},         {"KOI8R", 20866},   {"KOI8U", 21866},   {"SHIFTJIS", 932},
      {"SJIS", 932},       {"GBK", 936},            {"GB2312", 936},    {"EUCKR", 949},     {"BIG5", 950},
  };
  for (const Entry& e : kSets)
    if (name == e.name) return e.codePage;
  return 0;
}

int System(PSExecFrame*, const PSObject*) {
  std::string line(reinterpret_cast<const char*>(Top()->value.bytes), Top()->length);
  PS_drop(1);
  SystemCommand command;
  std::string error;
  int result = -1;
  if (PrepareSystemCommand(line, command, error)) {
    result = RunSystemCommand(command);
  } else {
    fprintf(stderr, "ERROR: %s: '%s'\n", error.c_str(), line.c_str());
    fflush(stderr);
  }
  PS_pushinroom(PS_makeint(result));
  return 0;
}

int RemoveFontResource(PSExecFrame*, const PSObject*) {
  std::string path(reinterpret_cast<const char*>(Top()->value.bytes), Top()->length < 255 ? Top()->length : 255);
  std::string error;
  bool removed = path.find('\0') == std::string::npos && !path.empty() && platform::RemoveFontPrivate(path, error);
  *Top() = PS_makebool(removed);
  return 0;
}

int SendMessage(PSExecFrame*, const PSObject*) {
  static bool said = false;
  return WindowMessage(said, "SendMessage");
}

int PostMessage(PSExecFrame*, const PSObject*) {
  static bool said = false;
  return WindowMessage(said, "PostMessage");
}

int SetExitCodeOp(PSExecFrame*, const PSObject*) {
  g_exitCode = Top()->value.i;
  PS_drop(1);
  return 0;
}

int ExitCode() { return g_exitCode; }
void SetExitCode(int code) { g_exitCode = code; }
int ProcessStatus(int code) { return code != 0 && (code & 255) == 0 ? 1 : code & 255; }

int RunSystemCommand(const SystemCommand& command) {
  PS_flushconsole();
  fflush(stdout);
  fprintf(stderr, "Run '%s'\n", command.line.c_str());
  fflush(stderr);

  const std::string& program = command.argv[0];
  platform::SpawnOptions options;
  // A bare name that is no file here is looked up along PATH.
  std::error_code ec;
  bool here = std::filesystem::is_regular_file(program, ec);
  options.searchPath = !here && program.find('/') == std::string::npos;
  platform::ChildProcess child;
  std::string error;
  if (!platform::Spawn(command.argv, options, child, error)) {
    if (!here)
      fprintf(stderr, "ERROR: Can't find program: '%s'\n", program.c_str());
    else
      fprintf(stderr, "ERROR: Can't start program: %s\n", error.c_str());
    fflush(stderr);
    return -1;
  }
  if (!command.wait) {
    int pid = child.pid;
    platform::Process_Close(child);  // reaped when it ends, so it leaves no zombie
    return pid;
  }
  int result = platform::Process_Wait(child, -1) == 1 ? child.exitCode : -1;
  platform::Process_Close(child);
  return result;
}

}  // namespace strandel
