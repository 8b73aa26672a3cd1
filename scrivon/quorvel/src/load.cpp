// Load_Bib: the parser runs in a child of its own; here only its records are read and checked.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
void StderrLines(BibFile& bib, const std::string& text, int lineBase) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = Shift_Line_Numbers(text.substr(at, end - at), lineBase);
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
  BibFile* bib = nullptr;     // the file's model, which the pieces fill in turn
  uint64_t offset = 0, length = 0;  // the piece (length 0: the whole file)
  int firstLine = 1;
  uint64_t pieceSize = 0;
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

// One file: its model, its descriptor until every piece's child has it, and the pieces in order.
struct FileRun {
  std::unique_ptr<BibFile> bib;
  int fileFd = -1;
  uint64_t fileSize = 0;
  std::vector<std::unique_ptr<ParserRun>> pieces;
};

size_t splitBytes = 512u << 10;
constexpr size_t kMaxPieces = 4;

bool StartParser(ParserRun& run, int fileFd) {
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
  options.stdinFd = fileFd;
  options.stderrFd = errorPipe[1];
  options.nullStreams = true;
  int childFd = platform::PassDescriptor(options, recordPipe[1]);
  std::string program = ParserProgram().empty() ? "/proc/self/exe" : ParserProgram();
  std::vector<std::string> argv = {program, kParseChildOption, std::to_string(childFd), run.bib->Path};
  if (run.length) {
    argv.push_back(std::to_string(run.offset));
    argv.push_back(std::to_string(run.length));
    argv.push_back(std::to_string(run.firstLine));
  }
  bool started = platform::Spawn(argv, options, run.child, run.why);
  close(recordPipe[1]);
  close(errorPipe[1]);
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
  run.budget = run.pieceSize * 16 + (1u << 20);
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

// Opens the file, makes its model and its pieces; false when it cannot be read.
bool OpenRun(const std::string& path, FileRun& run) {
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
  std::vector<size_t> cuts;
  if (splitBytes && run.fileSize >= 2 * splitBytes) {
    // Read here once more only to find the cuts: a large file is in the page cache afterwards.
    std::string text(run.fileSize, '\0');
    size_t at = 0;
    while (at < text.size()) {
      ssize_t n = pread(fd, &text[at], text.size() - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    if (at == text.size()) cuts = Split_Points(text, splitBytes);
    size_t begin = 0;
    int line = 1;
    cuts.push_back(text.size());
    for (size_t cut : cuts) {
      auto piece = std::make_unique<ParserRun>();
      piece->offset = begin;
      piece->length = cut - begin;
      piece->firstLine = line;
      line += static_cast<int>(std::count(text.begin() + static_cast<long>(begin), text.begin() + static_cast<long>(cut), '\n'));
      begin = cut;
      run.pieces.push_back(std::move(piece));
    }
    if (run.pieces.size() == 1) run.pieces[0]->length = 0;  // not cut: the whole file as ever
  } else {
    run.pieces.push_back(std::make_unique<ParserRun>());
  }
  for (auto& piece : run.pieces) {
    piece->bib = run.bib.get();
    piece->pieceSize = piece->length ? piece->length : run.fileSize;
  }
  return true;
}

void StartParsers(FileRun& run) {
  for (auto& piece : run.pieces) StartParser(*piece, run.fileFd);
  close(run.fileFd);
  run.fileFd = -1;
}

// The file's turn: the records of its pieces read into its model in order while the other
// children go on; its model, or null (logged) when a parser failed, with the name tables as
// before.
std::unique_ptr<BibFile> CompleteRun(FileRun& file, std::vector<ParserRun*>& running) {
  const std::string path = file.bib->Path;
  size_t typeCount = Type_Table().size(), fieldCount = Field_Table().size();
  ParserRun* failed = nullptr;
  for (auto& piece : file.pieces) {
    ParserRun& run = *piece;
    if (failed) {  // the rest is not wanted
      run.failed = true;
      FinishParser(run);
      continue;
    }
    run.current = true;
    if (run.started && !run.records.empty()) ReadRecords(run);
    while (Running(run)) Pump(running);
    if (!FinishParser(run)) {
      failed = &run;
      continue;
    }
    StderrLines(*file.bib, run.errors, run.firstLine - 1);
  }
  if (failed) {
    Truncate_Tables(typeCount, fieldCount);
    const std::string& why = failed->why;
    if (why.rfind("Type Table full", 0) == 0 || why.rfind("Field Table full", 0) == 0)
      Log_Message(messages::Severity::Error, "ERROR: ", (why + " in " + path).c_str());
    else if (failed->badRecords)
      Log_Message(messages::Severity::Error, "ERROR: Can't load Bib-file (bad records): ", path + ": " + why);
    else
      Log_Message(messages::Severity::Error, "ERROR: Can't load Bib-file (parser failed): ", path + ": " + why);
    return nullptr;
  }
  return std::move(file.bib);
}

}  // namespace

void Set_Parser_Program(const std::string& path) { ParserProgram() = path; }
void Set_Parser_Seconds(int seconds) { parseSeconds = seconds > 0 ? seconds : 60; }

std::unique_ptr<BibFile> Load_Bib(const std::string& path) {
  FileRun run;
  if (!OpenRun(path, run)) {
    Log_Message(messages::Severity::Error, "ERROR: Can't open file: ", path.c_str());
    return nullptr;
  }
  StartParsers(run);
  std::vector<ParserRun*> running;
  for (auto& piece : run.pieces) running.push_back(piece.get());
  return CompleteRun(run, running);
}

void Load_Bibs(const std::vector<std::string>& paths, const std::function<void(const std::string&, std::unique_ptr<BibFile>)>& each) {
  // A few files parse ahead of the one whose records are being read.
  constexpr size_t kAhead = 4;
  std::vector<std::unique_ptr<FileRun>> runs(paths.size());
  std::vector<bool> opened(paths.size(), false);
  size_t next = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    for (; next < paths.size() && next < i + kAhead; ++next) {
      runs[next] = std::make_unique<FileRun>();
      opened[next] = OpenRun(paths[next], *runs[next]);
      if (opened[next]) StartParsers(*runs[next]);
    }
    std::unique_ptr<BibFile> bib;
    if (opened[i]) {
      std::vector<ParserRun*> running;
      for (size_t k = i; k < next; ++k)
        if (opened[k])
          for (auto& piece : runs[k]->pieces) running.push_back(piece.get());
      bib = CompleteRun(*runs[i], running);
    } else {
      Log_Message(messages::Severity::Error, "ERROR: Can't open file: ", paths[i].c_str());
    }
    runs[i].reset();
    each(paths[i], std::move(bib));
  }
}

void Set_Split_Bytes(size_t bytes) { splitBytes = bytes; }

std::vector<size_t> Split_Points(const std::string& text, size_t pieceBytes) {
  std::vector<size_t> starts;  // top-level '@'s with nothing but blanks since the previous entry
  const size_t n = text.size();
  bool clean = true;
  for (size_t i = 0; i < n;) {
    char c = text[i];
    if (c != '@') {
      if (!isspace(static_cast<unsigned char>(c))) clean = false;
      ++i;
      continue;
    }
    if (clean && i > 0) starts.push_back(i);
    size_t j = i + 1;
    while (j < n && isspace(static_cast<unsigned char>(text[j]))) ++j;
    while (j < n && (isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' || text[j] == '-' || text[j] == '.')) ++j;
    while (j < n && isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j >= n || text[j] != '{') return {};  // parentheses, or not an entry: not cut
    int depth = 1;
    for (++j; j < n && depth; ++j) {
      if (text[j] == '{') ++depth;
      else if (text[j] == '}') --depth;
    }
    if (depth) return {};
    i = j;
    clean = true;
  }
  std::vector<size_t> cuts;
  if (!pieceBytes || n < 2 * pieceBytes) return cuts;
  size_t pieces = std::min(kMaxPieces, n / pieceBytes);
  size_t k = 0;
  for (size_t p = 1; p < pieces; ++p) {
    size_t target = n * p / pieces;
    while (k < starts.size() && starts[k] < target) ++k;
    if (k == starts.size()) break;
    if (cuts.empty() || starts[k] > cuts.back()) cuts.push_back(starts[k]);
  }
  return cuts;
}

}  // namespace quorvel
