// The console set of the window program: the console interpreter's standard input, code page and
// font removal, its own `system` (started, never waited for), the two calls kept from the old
// interface to a calling program (they only log, and only while the start-up has a parent window),
// and the file functions behind the GUI set's deletefile and renamefile, which try again a few
// times and ask nobody.
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "pskernel/pskernel.h"
#include "pskernel/psoptable.h"
#include "strandel/console.h"
#include "orvast/orvast.h"

namespace orvast {

namespace {

uint64_t g_parentWindow = 0;

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
int Err(uint32_t error) { return static_cast<int>(error); }

std::string Text(const PSObject* o) { return std::string(reinterpret_cast<const char*>(o->value.bytes), o->length); }

using strandel::JudgeReadCmdLine;
using strandel::ReadCmdLine;
using strandel::RemoveFontResource;

// The code page in force is the locale's: 65001 under UTF-8, the locale's own otherwise.
int LocaleCodePage(PSExecFrame* frame, const PSObject* op) {
  int inForce = strandel::CodePageOfCodeset(nl_langinfo(CODESET));
  if (inForce) strandel::SetConsoleCodePage(inForce);
  return strandel::ConsoleCodePage(frame, op);
}

// string -> pid: started without a shell and without waiting; 0 when it does not start.
int System(PSExecFrame*, const PSObject*) {
  std::string line = Text(Top());
  PS_drop(1);
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.pop_back();
  std::vector<std::string> argv;
  std::string error;
  int pid = 0;
  if (!platform::SplitCommandLine(line, argv, error) || argv.empty() || argv[0].empty()) {
    PS_message("ERROR: system - refused command line ", line.c_str());
  } else {
    PS_message("INFO: system ", line.c_str());
    platform::SpawnOptions options;
    struct stat st {};
    options.searchPath = argv[0].find('/') == std::string::npos && stat(argv[0].c_str(), &st) != 0;
    platform::ChildProcess child;
    if (platform::Spawn(argv, options, child, error)) {
      pid = child.pid;
      platform::Process_Close(child);  // reaped when it ends
    } else {
      PS_message("ERROR: system - can't start: ", error.c_str());
    }
  }
  PS_pushinroom(PS_makeint(pid));
  return 0;
}

int SendCommandToParent(PSExecFrame*, const PSObject*) {
  if (!g_parentWindow) return Err(PS_Errors.nowindow);
  std::string text = Cut_AtCharacter(Text(Top()), 255);
  PS_drop(1);
  PS_message("ERROR: Obsolete SendCommandToParent: ", text.c_str());
  return 0;
}

int DDEExecute(PSExecFrame*, const PSObject*) {
  if (!g_parentWindow) return Err(PS_Errors.nowindow);
  std::string server = Text(Top(0)), topic = Text(Top(1)), command = Text(Top(2));
  PS_drop(3);
  PS_message("ERROR: Unsupported DDE_Execute", DDE_LogText(server, topic, command).c_str());
  PS_pushinroom(PS_makebool(1));
  return 0;
}

constexpr PSOperatorRow kConsoleRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "orvast/console_ops.def"
#undef PS_OP
};

// The system's text for an error, at most 256 characters.
std::string ErrorText(int error) { return Cut_AtCharacter(std::system_category().message(error), 256); }

void Ask(const std::string& question) {
  fputs(question.c_str(), stderr);
  fputc('\n', stderr);
  fflush(stderr);
}

}  // namespace

PS_OPERATOR_TABLE(OrvastConsole, kConsoleRows);

PSOperatorSet OrvastConsole_Set() {
  return {OrvastConsole_Names, [] { return 0; }, OrvastConsole_Dispatch, nullptr, nullptr, nullptr};
}
const PSOperatorRow* OrvastConsole_Rows() { return kConsoleRows; }

void Set_ParentWindow(uint64_t window) { g_parentWindow = window; }
uint64_t Parent_Window() { return g_parentWindow; }

std::string Cut_AtCharacter(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  size_t n = bytes;
  // Back over the continuation bytes of a UTF-8 character that would be cut.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

std::string DDE_LogText(const std::string& server, const std::string& topic, const std::string& command) {
  std::string all = "( Server=" + server + ",  Topic=" + topic + ",  Cmd=" + command + ", Opt= );";
  return Cut_AtCharacter(all, kDDELogBytes - 1);
}

int Delete_File(const std::string& path) {
  for (int attempt = 1;; attempt++) {
    if (unlink(path.c_str()) == 0) return 1;
    int error = errno;
    if (attempt >= kFileAttempts) return 0;
    Ask("Can't delete file:\n" + path + "\nbecause of " + ErrorText(error) + "\n\nDo you want retry ?");
    std::this_thread::sleep_for(std::chrono::milliseconds(kFileRetryMs));
  }
}

int Rename_File(const std::string& from, const std::string& to) {
  struct stat st {};
  if (lstat(from.c_str(), &st) != 0) return 0;
  for (int attempt = 1;; attempt++) {
    if (rename(from.c_str(), to.c_str()) == 0) return 1;
    int error = errno;
    if (error == EXDEV) {
      // Another file system: a copy, then the original removed, as a move across drives does.
      std::error_code ec;
      std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
      if (!ec && unlink(from.c_str()) == 0) return 1;
      error = ec ? ec.value() : errno;
    }
    if (attempt >= kFileAttempts) return 0;
    Ask("Can't rename file:\n" + from + " to " + to + "\nbecause of " + ErrorText(error) + "\n\nDo you want retry ?");
    std::this_thread::sleep_for(std::chrono::milliseconds(kFileRetryMs));
  }
}

// The GUI set's rows: the paths as the script gives them.
int DeleteFileRow(PSExecFrame*, const PSObject*) {
  std::string path = Text(Top());
  if (path.find('\0') != std::string::npos || !Delete_File(path)) return Err(PS_Errors.undefinedfilename);
  PS_drop(1);
  return 0;
}

int RenameFileRow(PSExecFrame*, const PSObject*) {
  std::string from = Text(Top(1)), to = Text(Top(0));
  if (from.find('\0') != std::string::npos || to.find('\0') != std::string::npos || !Rename_File(from, to))
    return Err(PS_Errors.undefinedfilename);
  PS_drop(2);
  return 0;
}

}  // namespace orvast
