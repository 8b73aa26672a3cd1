// Load_Bib: the parser runs in a child of its own; here only its records are read and checked.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "platform/savefile.h"
#include "quorvel/bib.h"
#include "quorvel/log.h"
#include "quorvel/parser.h"
#include "quorvel/records.h"

namespace quorvel {

namespace {

std::string& ParserProgram() {
  static std::string program;
  return program;
}

int parseSeconds = 60;

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The lexer writes some complaints straight to standard error: each line is a lexical error.
void StderrLines(BibFile& bib, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    int number = 0;
    size_t near = line.find("line ");
    if (near != std::string::npos) number = atoi(line.c_str() + near + 5);
    Bib_Error(bib, 4, number, line);
  }
}

// Runs the parser child over the open file, reading its records into `bib` as they arrive; true
// once all came, with the child's error output.  `badRecords` tells a refused record (or a full
// name table) from a child that failed.
bool RunParser(int fileFd, const std::string& path, uint64_t fileSize, BibFile& bib, std::string& errors,
               bool& badRecords, std::string& why) {
  std::string records;
  size_t consumed = 0;
  uint64_t received = 0;
  int state = 0;  // of Read_Some: 1 once the end mark came
  int recordPipe[2], errorPipe[2];
  if (pipe2(recordPipe, O_CLOEXEC) != 0) {
    why = std::string("no pipe: ") + strerror(errno);
    return false;
  }
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    why = std::string("no pipe: ") + strerror(errno);
    close(recordPipe[0]);
    close(recordPipe[1]);
    return false;
  }
  platform::SpawnOptions options;
  options.stdinFd = fileFd;
  options.stderrFd = errorPipe[1];
  options.nullStreams = true;
  int childFd = platform::PassDescriptor(options, recordPipe[1]);
  std::string program = ParserProgram().empty() ? "/proc/self/exe" : ParserProgram();
  std::vector<std::string> argv = {program, kParseChildOption, std::to_string(childFd), path};
  platform::ChildProcess child;
  bool started = platform::Spawn(argv, options, child, why);
  close(recordPipe[1]);
  close(errorPipe[1]);
  if (!started) {
    close(recordPipe[0]);
    close(errorPipe[0]);
    why = "the parser could not be started: " + why;
    return false;
  }
  // Far more than any parse of the file can send: a child past it is not a parser.
  uint64_t budget = fileSize * 16 + (1u << 20);
  long long deadline = NowMs() + parseSeconds * 1000LL;
  bool open[2] = {true, true};
  int fds[2] = {recordPipe[0], errorPipe[0]};
  std::string* sinks[2] = {&records, &errors};
  bool failed = false;
  while ((open[0] || open[1]) && !failed) {
    struct pollfd p[2];
    int n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    long long left = deadline - NowMs();
    if (left <= 0) {
      why = "the parser took longer than " + std::to_string(parseSeconds) + " seconds";
      failed = true;
      break;
    }
    int r = poll(p, static_cast<nfds_t>(n), static_cast<int>(left > INT_MAX ? INT_MAX : left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      why = std::string("poll: ") + strerror(errno);
      failed = true;
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      int i = which[k];
      char buffer[65536];
      ssize_t got = read(fds[i], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        open[i] = false;
        continue;
      }
      sinks[i]->append(buffer, static_cast<size_t>(got));
      received += static_cast<uint64_t>(got);
      if (received > budget) {
        why = "the parser sent more than " + std::to_string(budget) + " bytes";
        failed = true;
        break;
      }
      if (i == 0) {
        if (state == 1) {
          why = "bytes after the end mark";
          badRecords = failed = true;
          break;
        }
        state = Read_Some(records, consumed, bib, why);
        if (state < 0) {
          badRecords = failed = true;
          break;
        }
        if (consumed > (1u << 20)) {
          records.erase(0, consumed);
          consumed = 0;
        }
      }
    }
  }
  close(recordPipe[0]);
  close(errorPipe[0]);
  if (failed) kill(child.pid, SIGKILL);
  int waited = platform::Process_Wait(child, failed ? 5000 : parseSeconds * 1000);
  if (waited != 1) {
    kill(child.pid, SIGKILL);
    platform::Process_Wait(child, 5000);
    if (!failed) why = "the parser did not end";
    failed = true;
  }
  int code = child.exitCode;
  platform::Process_Close(child);
  if (failed) return false;
  if (code == 0 && (state != 1 || consumed != records.size())) {
    why = state != 1 ? "the records end without their end mark" : "bytes after the end mark";
    badRecords = true;
    return false;
  }
  if (code != 0) {
    why = code > 128 ? "the parser was ended by signal " + std::to_string(code - 128)
                     : "the parser ended with code " + std::to_string(code);
    return false;
  }
  return true;
}

}  // namespace

void Set_Parser_Program(const std::string& path) { ParserProgram() = path; }
void Set_Parser_Seconds(int seconds) { parseSeconds = seconds > 0 ? seconds : 60; }

std::unique_ptr<BibFile> Load_Bib(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    Log_Message("ERROR: Can't open file: ", path.c_str());
    return nullptr;
  }
  auto bib = std::make_unique<BibFile>();
  bib->Path = path;
  bib->BaseName = Base_Name(path);
  if (char* real = realpath(path.c_str(), nullptr)) {
    bib->RealPath = real;
    free(real);
  }
  bib->ReadOnly = platform::IsWritable(path) ? 0 : 1;

  std::string errors, why;
  bool badRecords = false;
  size_t typeCount = Type_Table().size(), fieldCount = Field_Table().size();
  bool ran = RunParser(fd, path, static_cast<uint64_t>(st.st_size), *bib, errors, badRecords, why);
  close(fd);
  if (!ran) {
    Truncate_Tables(typeCount, fieldCount);
    if (why.rfind("Type Table full", 0) == 0 || why.rfind("Field Table full", 0) == 0)
      Log_Message("ERROR: ", (why + " in " + path).c_str());
    else if (badRecords)
      Log_Message("ERROR: Can't load Bib-file (bad records): ", (path + ": " + why).c_str());
    else
      Log_Message("ERROR: Can't load Bib-file (parser failed): ", (path + ": " + why).c_str());
    return nullptr;
  }
  StderrLines(*bib, errors);
  return bib;
}

}  // namespace quorvel
