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
#include <functional>
#include <memory>
#include <vector>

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

// One parser child and what it sent so far.  Children started ahead of their turn are drained
// into their buffers, so that none waits on a full pipe; only the run whose turn it is has its
// records read into its file as they arrive.
struct ParserRun {
  std::unique_ptr<BibFile> bib;
  int fileFd = -1;
  uint64_t fileSize = 0;
  platform::ChildProcess child;
  bool started = false;
  int fds[2] = {-1, -1};  // records, error output
  bool open[2] = {false, false};
  std::string records, errors;
  size_t consumed = 0;
  uint64_t received = 0, budget = 0;
  long long deadline = 0;
  int state = 0;  // of Read_Some: 1 once the end mark came
  bool current = false, failed = false, badRecords = false;
  std::string why;
};

bool StartParser(ParserRun& run) {
  int recordPipe[2], errorPipe[2];
  if (pipe2(recordPipe, O_CLOEXEC) != 0) {
    run.why = std::string("no pipe: ") + strerror(errno);
    return false;
  }
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    run.why = std::string("no pipe: ") + strerror(errno);
    close(recordPipe[0]);
    close(recordPipe[1]);
    return false;
  }
  platform::SpawnOptions options;
  options.stdinFd = run.fileFd;
  options.stderrFd = errorPipe[1];
  options.nullStreams = true;
  int childFd = platform::PassDescriptor(options, recordPipe[1]);
  std::string program = ParserProgram().empty() ? "/proc/self/exe" : ParserProgram();
  std::vector<std::string> argv = {program, kParseChildOption, std::to_string(childFd), run.bib->Path};
  bool started = platform::Spawn(argv, options, run.child, run.why);
  close(recordPipe[1]);
  close(errorPipe[1]);
  close(run.fileFd);
  run.fileFd = -1;
  if (!started) {
    close(recordPipe[0]);
    close(errorPipe[0]);
    run.why = "the parser could not be started: " + run.why;
    return false;
  }
  run.started = true;
  run.fds[0] = recordPipe[0];
  run.fds[1] = errorPipe[0];
  run.open[0] = run.open[1] = true;
  // Far more than any parse of the file can send: a child past it is not a parser.
  run.budget = run.fileSize * 16 + (1u << 20);
  run.deadline = NowMs() + parseSeconds * 1000LL;
  return true;
}

bool Running(const ParserRun& run) { return run.started && !run.failed && (run.open[0] || run.open[1]); }

// The records that came for the run whose turn it is, read into its file.
void ReadRecords(ParserRun& run) {
  if (run.state == 1) {
    run.why = "bytes after the end mark";
    run.badRecords = run.failed = true;
    return;
  }
  run.state = Read_Some(run.records, run.consumed, *run.bib, run.why);
  if (run.state < 0) {
    run.badRecords = run.failed = true;
    return;
  }
  if (run.consumed > (1u << 20)) {
    run.records.erase(0, run.consumed);
    run.consumed = 0;
  }
}

// Waits for output of any running child and takes it in; false when there was nothing to wait for.
bool Pump(std::vector<ParserRun*>& runs) {
  std::vector<struct pollfd> p;
  std::vector<std::pair<ParserRun*, int>> which;
  long long now = NowMs(), wait = -1;
  for (ParserRun* run : runs) {
    if (!Running(*run)) continue;
    long long left = run->deadline - now;
    if (left <= 0) {
      run->why = "the parser took longer than " + std::to_string(parseSeconds) + " seconds";
      run->failed = true;
      continue;
    }
    if (wait < 0 || left < wait) wait = left;
    for (int i = 0; i < 2; ++i)
      if (run->open[i]) {
        p.push_back({run->fds[i], POLLIN, 0});
        which.push_back({run, i});
      }
  }
  if (p.empty()) return false;
  int r = poll(p.data(), static_cast<nfds_t>(p.size()), static_cast<int>(wait > INT_MAX ? INT_MAX : wait));
  if (r < 0) {
    if (errno == EINTR) return true;
    for (ParserRun* run : runs)
      if (Running(*run)) {
        run->why = std::string("poll: ") + strerror(errno);
        run->failed = true;
      }
    return true;
  }
  char buffer[65536];
  for (size_t k = 0; k < p.size(); ++k) {
    if (!p[k].revents) continue;
    ParserRun& run = *which[k].first;
    int i = which[k].second;
    if (run.failed) continue;
    ssize_t got = read(run.fds[i], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      run.open[i] = false;
      continue;
    }
    (i == 0 ? run.records : run.errors).append(buffer, static_cast<size_t>(got));
    run.received += static_cast<uint64_t>(got);
    if (run.received > run.budget) {
      run.why = "the parser sent more than " + std::to_string(run.budget) + " bytes";
      run.failed = true;
      continue;
    }
    if (i == 0 && run.current) ReadRecords(run);
  }
  return true;
}

// Ends the run once its child is done (or failed): true when every record came, with the
// child's error output in `errors`.
bool FinishParser(ParserRun& run) {
  for (int i = 0; i < 2; ++i)
    if (run.fds[i] >= 0) close(run.fds[i]);
  run.fds[0] = run.fds[1] = -1;
  run.open[0] = run.open[1] = false;
  if (!run.started) return false;
  if (run.failed) kill(run.child.pid, SIGKILL);
  int waited = platform::Process_Wait(run.child, run.failed ? 5000 : parseSeconds * 1000);
  if (waited != 1) {
    kill(run.child.pid, SIGKILL);
    platform::Process_Wait(run.child, 5000);
    if (!run.failed) run.why = "the parser did not end";
    run.failed = true;
  }
  int code = run.child.exitCode;
  platform::Process_Close(run.child);
  run.started = false;
  if (run.failed) return false;
  if (code == 0 && (run.state != 1 || run.consumed != run.records.size())) {
    run.why = run.state != 1 ? "the records end without their end mark" : "bytes after the end mark";
    run.badRecords = true;
    return false;
  }
  if (code != 0) {
    run.why = code > 128 ? "the parser was ended by signal " + std::to_string(code - 128)
                         : "the parser ended with code " + std::to_string(code);
    return false;
  }
  return true;
}

// Opens the file and makes its model; false when it cannot be read.
bool OpenRun(const std::string& path, ParserRun& run) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return false;
  }
  run.fileFd = fd;
  run.fileSize = static_cast<uint64_t>(st.st_size);
  run.bib = std::make_unique<BibFile>();
  BibFile& bib = *run.bib;
  bib.Path = path;
  bib.BaseName = Base_Name(path);
  if (char* real = realpath(path.c_str(), nullptr)) {
    bib.RealPath = real;
    free(real);
  }
  bib.ReadOnly = platform::IsWritable(path) ? 0 : 1;
  return true;
}

// The run's turn: its records read into its file while the other children go on; its model, or
// null (logged) when its parser failed, with the name tables as before.
std::unique_ptr<BibFile> CompleteRun(ParserRun& run, std::vector<ParserRun*>& running) {
  const std::string path = run.bib->Path;
  size_t typeCount = Type_Table().size(), fieldCount = Field_Table().size();
  run.current = true;
  if (run.started && !run.records.empty()) ReadRecords(run);
  while (Running(run)) Pump(running);
  bool ran = FinishParser(run);
  if (!ran) {
    Truncate_Tables(typeCount, fieldCount);
    const std::string& why = run.why;
    if (why.rfind("Type Table full", 0) == 0 || why.rfind("Field Table full", 0) == 0)
      Log_Message("ERROR: ", (why + " in " + path).c_str());
    else if (run.badRecords)
      Log_Message("ERROR: Can't load Bib-file (bad records): ", (path + ": " + why).c_str());
    else
      Log_Message("ERROR: Can't load Bib-file (parser failed): ", (path + ": " + why).c_str());
    return nullptr;
  }
  StderrLines(*run.bib, run.errors);
  return std::move(run.bib);
}

}  // namespace

void Set_Parser_Program(const std::string& path) { ParserProgram() = path; }
void Set_Parser_Seconds(int seconds) { parseSeconds = seconds > 0 ? seconds : 60; }

std::unique_ptr<BibFile> Load_Bib(const std::string& path) {
  ParserRun run;
  if (!OpenRun(path, run)) {
    Log_Message("ERROR: Can't open file: ", path.c_str());
    return nullptr;
  }
  StartParser(run);
  std::vector<ParserRun*> running = {&run};
  return CompleteRun(run, running);
}

void Load_Bibs(const std::vector<std::string>& paths, const std::function<void(const std::string&, std::unique_ptr<BibFile>)>& each) {
  // A few children parse ahead of the one whose records are being read.
  constexpr size_t kAhead = 4;
  std::vector<std::unique_ptr<ParserRun>> runs(paths.size());
  std::vector<bool> opened(paths.size(), false);
  size_t next = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    for (; next < paths.size() && next < i + kAhead; ++next) {
      runs[next] = std::make_unique<ParserRun>();
      opened[next] = OpenRun(paths[next], *runs[next]);
      if (opened[next]) StartParser(*runs[next]);
    }
    std::unique_ptr<BibFile> bib;
    if (opened[i]) {
      std::vector<ParserRun*> running;
      for (size_t k = i; k < next; ++k)
        if (opened[k]) running.push_back(runs[k].get());
      bib = CompleteRun(*runs[i], running);
    } else {
      Log_Message("ERROR: Can't open file: ", paths[i].c_str());
    }
    runs[i].reset();
    each(paths[i], std::move(bib));
  }
}

}  // namespace quorvel
