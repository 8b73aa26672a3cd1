/*
 * Turns command lines into argument lists and back, starts child processes with posix_spawn, waits
 * for them, and wraps a child in a FILE* pipe. Pipe_Open goes through ParseCommandLine, OpenPipe
 * and Spawn; the stream and its child stay in a shared list until Pipe_Close waits for the child.
 * Waiting rests on WaitForAny, which polls descriptors and wakes in short slices where a process
 * has no pidfd or a GUI hook must run. A handle ends with Process_Close; a child of ours still
 * running then goes on a second shared list, reaped by later Spawn and Process_Close calls. Each
 * list has its own mutex.
 */
#include "platform/process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "platform/shell.h"
#include "platform/system.h"

extern char** environ;

namespace {
// Called through syscall(): the C library's own declaration lacks C linkage in C++.
int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  // Process_Open takes ENOSYS as the sign to fall back on the process start time; another errno
  // would make it give up.
  errno = ENOSYS;
  return -1;
#endif
}
}  // namespace

namespace platform {

// ---- command lines --------------------------------------------------------------------------

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsControl(unsigned char c) { return c < 32 || c == 127; }

// At line[i] == '<': reads the file name and leaves i after it.
void ReadRedirection(std::string_view line, size_t& i, CommandLine& out) {
  size_t n = line.size();
  i++;
  while (i < n && IsBlank(line[i])) i++;
  std::string name;
  if (i < n && line[i] == '"') {
    i++;
    while (i < n && line[i] != '"') name += line[i++];
    // A name without its closing quote runs to the end of the line and is accepted.
    if (i < n) i++;
  } else {
    while (i < n && !IsBlank(line[i])) name += line[i++];
  }
  // With several redirections the last one wins. The name may be empty while hasInput is set, and
  // opening it then fails in OpenPipe.
  out.input = name;
  out.hasInput = true;
}

}  // namespace

bool HasControlCharacter(std::string_view text) {
  for (char c : text)
    if (IsControl(static_cast<unsigned char>(c))) return true;
  return false;
}

// Works in two passes over one index: the program first, where backslashes are plain, then the
// arguments, where they may escape a quote. `out` is reset even when the call fails. With
// cutRedirection an unquoted < and its file name go to out.input instead of argv.
bool ParseCommandLine(std::string_view line, bool cutRedirection, CommandLine& out, std::string& error) {
  out = CommandLine{};
  for (char c : line) {
    if (c != '\t' && IsControl(static_cast<unsigned char>(c))) {
      error = "control character in command line";
      return false;
    }
  }
  size_t n = line.size();
  size_t i = 0;
  while (i < n && IsBlank(line[i])) i++;
  // A blank line is no error: argv stays empty, and it is Spawn that refuses it.
  if (i == n) return true;

  // The program: quotes only group, backslashes are plain (it is a path).
  std::string program;
  bool quoted = false;
  while (i < n) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      i++;
    } else if (!quoted && IsBlank(c)) {
      break;
    } else if (!quoted && cutRedirection && c == '<') {
      ReadRedirection(line, i, out);
    } else {
      program += c;
      i++;
    }
  }
  // Only the program's open quote is reported; an open quote in a later argument groups up to the
  // end of the line.
  out.unterminatedProgram = quoted;
  out.argv.push_back(program);

  for (;;) {
    while (i < n && IsBlank(line[i])) i++;
    if (i == n) break;
    std::string word;
    bool sawQuote = false;  // "" is an empty word, a bare redirection is none
    quoted = false;
    while (i < n) {
      char c = line[i];
      if (!quoted && IsBlank(c)) break;
      if (c == '\\') {
        // A run of backslashes matters only before a quote: each pair gives one, and an odd one
        // left over makes the quote literal. So three and a quote give one backslash and a quote,
        // two and a quote give one backslash and a grouping quote, and a\b stays as it is.
        size_t run = 0;
        while (i < n && line[i] == '\\') {
          run++;
          i++;
        }
        if (i < n && line[i] == '"') {
          word.append(run / 2, '\\');
          if (run % 2) {
            word += '"';
            i++;
          }
          // An even run leaves the quote to group, below.
        } else {
          word.append(run, '\\');
        }
        continue;
      }
      if (c == '"') {
        sawQuote = true;
        // Inside quotes a doubled quote is one literal quote and the group stays open: "a""b"
        // gives a"b.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          word += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        i++;
        continue;
      }
      if (!quoted && cutRedirection && c == '<') {
        ReadRedirection(line, i, out);
        continue;
      }
      word += c;
      i++;
    }
    if (!word.empty() || sawQuote) out.argv.push_back(word);
  }
  return true;
}

// Here < is an ordinary character, and argv keeps its old value when parsing fails.
bool SplitCommandLine(std::string_view line, std::vector<std::string>& argv, std::string& error) {
  CommandLine parsed;
  if (!ParseCommandLine(line, false, parsed, error)) return false;
  argv = std::move(parsed.argv);
  return true;
}

// The inverse of the argument rules in ParseCommandLine. An empty argument becomes "", since
// without quotes it would vanish, and < is quoted so that it is not cut as a redirection.
std::string QuoteArgument(std::string_view argument) {
  bool plain = !argument.empty();
  for (char c : argument)
    if (IsBlank(c) || c == '"' || c == '<') plain = false;
  if (plain) return std::string(argument);
  std::string out = "\"";
  size_t run = 0;
  for (char c : argument) {
    if (c == '\\') {
      run++;
      continue;
    }
    if (c == '"') {
      // The run is doubled and one more backslash escapes the quote: a\"b has a run of 1, so 3
      // backslashes go before its quote, and the parser reads them back as one and a literal
      // quote.
      out.append(2 * run + 1, '\\');
    } else {
      out.append(run, '\\');
    }
    run = 0;
    out += c;
  }
  // Backslashes before the closing quote must be doubled, or they would escape it.
  out.append(2 * run, '\\');
  out += '"';
  return out;
}

// Backslashes are not doubled here, because the parser takes them as plain characters in the
// program.
std::string QuoteProgram(std::string_view program) {
  bool plain = !program.empty();
  for (char c : program)
    if (IsBlank(c) || c == '<') plain = false;
  std::string out;
  if (!plain) out += '"';
  out.append(program);
  if (!plain) out += '"';
  return out;
}

std::string JoinCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); i++) {
    if (i) line += ' ';
    line += i == 0 ? QuoteProgram(argv[i]) : QuoteArgument(argv[i]);
  }
  return line;
}

// ---- starting and waiting -------------------------------------------------------------------

namespace {

std::mutex g_reapMutex;
std::vector<int> g_reapLater;  // children whose handles were let go while they ran

void ReapPending() {
  std::lock_guard<std::mutex> lock(g_reapMutex);
  // waitpid gives 0 for a child still running, which stays listed. A reaped child and an error
  // such as ECHILD both drop the entry, so a pid is not asked about again once it may belong to
  // another process.
  std::erase_if(g_reapLater, [](int pid) {
    int status;
    pid_t r;
    do {
      r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r != 0;
  });
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child ended by a signal gets the shell's form of code: SIGKILL is 9, so 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), 0 when it cannot be read.
char ProcessState(int pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = fopen(path, "re");
  if (!f) return 0;
  char buffer[512];
  size_t n = fread(buffer, 1, sizeof buffer - 1, f);
  fclose(f);
  buffer[n] = 0;
  // The program name stands in parentheses and may itself hold spaces or a ), so the search is for
  // the last one: in "12 (a) b) S 1" the state is S.
  const char* p = strrchr(buffer, ')');
  return (p && p[1] == ' ') ? p[2] : 0;
}

bool DescriptorOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Starts from this process's environment. NAME=value replaces the variable, a bare NAME removes
// it, and changes apply in order, so the last one for a name holds.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; e++) env.emplace_back(*e);
  for (const std::string& change : changes) {
    size_t eq = change.find('=');
    std::string name = change.substr(0, eq);
    // The check for = right after the name keeps a change to PATH from removing PATHX.
    std::erase_if(env, [&](const std::string& s) { return s.size() > name.size() && s.compare(0, name.size(), name) == 0 && s[name.size()] == '='; });
    if (eq != std::string::npos) env.push_back(change);
  }
  return env;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline (timeoutMs < 0: no limit, gives -1).
int Remaining(Clock::time_point deadline, int timeoutMs) {
  if (timeoutMs < 0) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // The cast drops fractions, so less than a millisecond left counts as 0, the deadline reached.
  return left > 0 ? static_cast<int>(std::min<long long>(left, INT_MAX)) : 0;
}

}  // namespace

// On failure both `error` and errno tell the reason; OpenPipe reads errno. On success the caller
// owns the handle and must hand it to Process_Close.
bool Spawn(const std::vector<std::string>& argv, const SpawnOptions& options, ChildProcess& child, std::string& error) {
  child = ChildProcess{};
  if (argv.empty() || argv[0].empty()) {
    error = "no program to start";
    errno = ENOENT;
    return false;
  }
  ReapPending();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdinFd, 0);
  if (options.stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdoutFd, 1);
  if (options.stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stderrFd, 2);
  // Only the streams not given a descriptor go to /dev/null, so redirecting one and silencing the
  // others works.
  if (options.nullStreams) {
    const int given[3] = {options.stdinFd, options.stdoutFd, options.stderrFd};
    for (int n = 0; n < 3; n++)
      if (given[n] < 0) posix_spawn_file_actions_addopen(&actions, n, "/dev/null", n == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // These copies come after the standard streams. Numbers from PassDescriptor start at 10 and were
  // not open when chosen, so they overwrite neither the streams nor a descriptor still to be
  // copied.
  for (const auto& [ours, theirs] : options.passFds) posix_spawn_file_actions_adddup2(&actions, ours, theirs);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  // The leader of a new session already leads its own process group, and setpgid on a session
  // leader fails, so the two flags are not combined.
  if (options.newProcessGroup && !options.newSession) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  sigset_t none, defaults;
  sigemptyset(&none);
  // Without an empty mask the child would inherit the signals blocked in the calling thread.
  posix_spawnattr_setsigmask(&attr, &none);
  // A host that ignores these must not hand that on: the child would never see a broken pipe
  // or its own children's ends.
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<std::string> env = ChildEnvironment(options.environment);
  std::vector<char*> cargv, cenv;
  // The pointers lead into argv and env, so both must stay unchanged until posix_spawn returns;
  // env is therefore complete before the first pointer is taken.
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const std::string& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  pid_t pid = -1;
  // Our own PATH search, not posix_spawnp's: that one takes an empty PATH entry as the current
  // folder, which may be a document's, and a document's folder must never supply a program.
  std::string program = argv[0];
  // A name with a slash is used as it stands. An empty search result becomes ENOENT below, and the
  // child still sees the name as given in argv[0].
  if (options.searchPath && program.find('/') == std::string::npos) program = FindInPath(program);
  int rc = program.empty() ? ENOENT
                           : posix_spawn(&pid, program.c_str(), &actions, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error = argv[0] + ": " + strerror(rc);
    // posix_spawn returns its error instead of setting errno, and the calls since may have changed
    // errno, so it is set last.
    errno = rc;
    return false;
  }
  child.pid = pid;
  child.ours = true;
  child.pidfd = PidfdOpen(pid);
  if (child.pidfd >= 0) SetCloseOnExec(child.pidfd);
  return true;
}

// Returns the number that `fd` will have in the child: the first from 10 up that is neither open
// here nor promised to an earlier call. With 10 open and 11 promised it is 12.
int PassDescriptor(SpawnOptions& options, int fd) {
  for (int n = 10;; n++) {
    bool taken = DescriptorOpen(n);
    for (const auto& pass : options.passFds) taken = taken || pass.second == n;
    if (!taken) {
      options.passFds.emplace_back(fd, n);
      return n;
    }
  }
}

bool Process_Open(int pid, ChildProcess& process) {
  process = ChildProcess{};
  if (pid <= 0) return false;
  int fd = PidfdOpen(pid);
  if (fd < 0 && errno != ENOSYS) return false;
  if (fd < 0) {
    // Without a pidfd the start time tells this process from a later one that got the same pid.
    process.startTime = ProcessStartTime(pid);
    if (!process.startTime) return false;
  } else {
    SetCloseOnExec(fd);
  }
  process.pid = pid;
  process.pidfd = fd;
  process.ours = false;
  return true;
}

bool Process_HasEnded(ChildProcess& process) {
  // The answer is kept because a child can be reaped only once: a second waitpid would fail and
  // lose the exit code.
  if (process.ended) return true;
  if (process.pid <= 0) return true;
  if (process.ours) {
    int status = 0;
    pid_t r;
    do {
      r = waitpid(process.pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    process.ended = true;
    process.exitCode = r == process.pid ? ExitCodeOf(status) : -1;  // reaped elsewhere: unknown
    return true;
  }
  if (process.pidfd >= 0) {
    // A pidfd turns readable when its process ends, and a timeout of 0 only asks. The exit code is
    // not available this way, so exitCode is left alone.
    struct pollfd p = {process.pidfd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) process.ended = true;
    return process.ended;
  }
  // A zombie still has its pid and start time, so its state is looked at too.
  if (!ProcessAlive(process.pid, process.startTime) || ProcessState(process.pid) == 'Z') process.ended = true;
  return process.ended;
}

// Gives 1 when the process has ended, 0 on timeout and -1 on failure. The wake mask of 0 means
// that the GUI hook does not run meanwhile.
int Process_Wait(ChildProcess& process, int timeoutMs) {
  WaitItem item;
  item.process = &process;
  int r = WaitForAny(&item, 1, 0, timeoutMs);
  if (r == 0) return 1;
  return r == kWaitTimeout ? 0 : -1;
}

void Process_Close(ChildProcess& process) {
  if (process.pidfd >= 0) close(process.pidfd);
  if (process.ours && !process.ended && process.pid > 0) {
    // The lock ends with this block; ReapPending below takes the same mutex, which may not be
    // locked twice by one thread.
    std::lock_guard<std::mutex> lock(g_reapMutex);
    g_reapLater.push_back(process.pid);
  }
  process = ChildProcess{};
  ReapPending();
}

bool Process_Exists(long long pid) {
  // kill takes 0 and negative numbers as process groups, and a number above INT_MAX would turn
  // into another pid in the cast.
  if (pid <= 0 || pid > INT_MAX) return false;
  // EPERM means that the process exists but may not be signalled by us.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool SetCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  return flags != -1 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool IsRuntimeFile(int fd, const std::string& name) {
  std::string dir, error;
  if (fd < 0 || !RuntimeDir(dir, error)) return false;
  struct stat byName, byFd;
  // lstat looks at a symbolic link itself, so a link to the open file does not match. Nor does a
  // name that has since been given to a new file.
  if (lstat((dir + "/" + name).c_str(), &byName) != 0 || fstat(fd, &byFd) != 0) return false;
  return byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

// ---- waiting with a GUI ---------------------------------------------------------------------

namespace {
WaitPumpHook g_pumpHook = nullptr;
constexpr int kSliceMs = 10;
}  // namespace

void SetWaitPumpHook(WaitPumpHook hook) { g_pumpHook = hook; }
WaitPumpHook OwnWaitPumpHook() { return g_pumpHook; }
WaitPumpHook GetWaitPumpHook() {
  if (g_pumpHook) return g_pumpHook;
  // A copy of this layer inside a library the program loaded (the TeX engine) has no hook of its
  // own: it takes the program's, when the program exports the lookup (library.h).
  using Lookup = WaitPumpHook (*)();
  // Looked up once, on the first call that finds no own hook; a null result is kept as well. The
  // hook itself is asked for anew each time.
  static const Lookup program = reinterpret_cast<Lookup>(dlsym(RTLD_DEFAULT, kProgramWaitPumpHookName));
  return program ? program() : nullptr;
}

// Returns the index of an item that is ready, the lowest one found in a pass, or one of the kWait
// codes. A negative timeout waits without limit, and 0 looks once.
int WaitForAny(WaitItem* items, int count, unsigned wakeMask, int timeoutMs) {
  WaitPumpHook hook = wakeMask ? g_pumpHook : nullptr;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  std::vector<struct pollfd> fds(static_cast<size_t>(std::max(count, 0)));
  for (;;) {
    // The hook runs before the items are looked at, so a quit wins over an item that is already
    // ready.
    if (hook && hook(wakeMask)) return kWaitQuit;
    bool sliced = hook != nullptr;
    for (int i = 0; i < count; i++) {
      // poll skips an entry with descriptor -1, so each item keeps its own index even when it has
      // nothing to poll.
      fds[i] = {-1, POLLIN, 0};
      if (ChildProcess* p = items[i].process) {
        // A child of ours is asked directly, so that a child reaped by a wait of its own (or a
        // kernel without pidfd) is still seen.
        if (Process_HasEnded(*p)) return i;
        if (p->pidfd >= 0) fds[i].fd = p->pidfd;
        else sliced = true;
      } else {
        fds[i].fd = items[i].fd;
      }
    }
    int left = Remaining(deadline, timeoutMs);
    // With a hook and a timeout of 25 ms the waits are at most 10, 10 and about 5 ms. Without
    // slicing, poll gets all the time left, or -1 for no limit.
    int slice = sliced ? (left < 0 ? kSliceMs : std::min(left, kSliceMs)) : left;
    int r = poll(fds.data(), static_cast<nfds_t>(count), slice);
    // An interrupted poll is no failure; the deadline is checked and the loop goes on.
    if (r < 0 && errno != EINTR) return kWaitFailed;
    if (r > 0) {
      for (int i = 0; i < count; i++) {
        short ev = fds[i].revents;
        if (ev & POLLNVAL) return kWaitFailed;
        // A hang-up counts as ready, so a reader whose pipe has lost its writer wakes to find the
        // end of the stream.
        if (!(ev & (POLLIN | POLLHUP | POLLERR))) continue;
        if (ChildProcess* p = items[i].process) {
          if (Process_HasEnded(*p)) return i;
          continue;
        }
        return i;
      }
    }
    if (timeoutMs >= 0 && Remaining(deadline, timeoutMs) == 0) return kWaitTimeout;
  }
}

// ---- pipe streams ---------------------------------------------------------------------------

namespace {

struct PipeEntry {
  FILE* stream;
  ChildProcess child;
};

std::mutex g_pipeMutex;
std::vector<PipeEntry> g_pipes;
int g_pipeFlags = 0;
// The outcome of the latest pipe call, shared by all pipes. Opening and closing set it to OK
// first; longer messages are cut to 255 characters.
char g_pipeResult[256] = "OK";

__attribute__((format(printf, 1, 2))) void SetPipeResult(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(g_pipeResult, sizeof g_pipeResult, format, args);
  va_end(args);
}

// The parent's end of the pipe becomes the returned stream, the other end the child's stdin or
// stdout. A mode with both w and r counts as writing, and `input` is used for reading only.
FILE* OpenPipe(const std::vector<std::string>& argv, const char* mode, int flags, const std::string* input,
               const SpawnOptions* extra) {
  bool writing = strchr(mode, 'w') != nullptr;
  bool reading = !writing && strchr(mode, 'r') != nullptr;
  if (!writing && !reading) {
    SetPipeResult("popen: invalid mode %s\n", mode);
    return nullptr;
  }
  // A child that ends before reading all we write must give us EPIPE, not end this process.
  if (writing) signal(SIGPIPE, SIG_IGN);
  int inFd = -1;
  if (reading && input) {
    std::string name = (*input == "/dev/null" || *input == "\\dev\\null") ? "/dev/null" : *input;
    inFd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (inFd < 0) {
      fprintf(stderr, "ERROR: Can't open the file: '%s'\n", name.c_str());
      SetPipeResult("popen: error openning file: '%s'\n", name.c_str());
      return nullptr;
    }
  }
  int fds[2];
  // Both ends close on exec, so a child started meanwhile by another thread cannot inherit the
  // write end and keep a reader from seeing the end. The copies made for our own child stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    if (inFd >= 0) close(inFd);
    SetPipeResult("popen: error CreatePipe\n");
    return nullptr;
  }
  SpawnOptions options = extra ? *extra : SpawnOptions{};
  int ours, theirs;
  if (reading) {
    ours = fds[0];
    theirs = fds[1];
    options.stdoutFd = theirs;
    if (flags & kPipeMergeStderr) options.stderrFd = theirs;
    if (inFd >= 0) options.stdinFd = inFd;
  } else {
    ours = fds[1];
    theirs = fds[0];
    options.stdinFd = theirs;
  }
  if (flags & kPipeNewConsole) options.newSession = true;
  // The stream is made before the child starts, so a failure here leaves no running child behind.
  FILE* stream = fdopen(ours, writing ? "w" : "r");
  if (!stream) {
    close(ours);
    close(theirs);
    if (inFd >= 0) close(inFd);
    SetPipeResult("popen: malloc(new_process) error\n");
    return nullptr;
  }
  ChildProcess child;
  std::string error;
  bool started = Spawn(argv, options, child, error);
  int code = errno;
  // Our copy of the child's end must go: a held write end would keep the reader from ever seeing
  // the end, a held read end would keep a writer from getting EPIPE.
  close(theirs);
  if (inFd >= 0) close(inFd);
  if (!started) {
    fclose(stream);
    SetPipeResult("popen: CreateProcess %x\n", static_cast<unsigned>(code));
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_pipeMutex);
  g_pipes.push_back({stream, child});
  return stream;
}

}  // namespace

// No shell is involved. A blank command passes the parser but fails in Spawn with ENOENT, which is
// 2 on Linux, so the message is "popen: CreateProcess 2".
FILE* Pipe_Open(const char* command, const char* mode) {
  SetPipeResult("OK");
  if (!mode) mode = "";
  CommandLine parsed;
  std::string error;
  if (!ParseCommandLine(command ? command : "", true, parsed, error)) {
    SetPipeResult("popen: control character in command\n");
    return nullptr;
  }
  if (parsed.unterminatedProgram) {
    SetPipeResult("popen: malformed command (\" not terminated)\n");
    return nullptr;
  }
  return OpenPipe(parsed.argv, mode, g_pipeFlags, parsed.hasInput ? &parsed.input : nullptr, nullptr);
}

// Takes the arguments without parsing, and its own flags instead of those set by Pipe_Flags.
FILE* Pipe_OpenArgv(const std::vector<std::string>& argv, const char* mode, int flags, const SpawnOptions* extra) {
  SetPipeResult("OK");
  return OpenPipe(argv, mode ? mode : "", flags, nullptr, extra);
}

int Pipe_Close(FILE* stream) {
  SetPipeResult("OK");
  ChildProcess child;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(g_pipeMutex);
    auto it = std::find_if(g_pipes.begin(), g_pipes.end(), [&](const PipeEntry& e) { return e.stream == stream; });
    if (it != g_pipes.end()) {
      // The entry leaves the list under the lock, but the wait comes after it, so a slow child
      // does not block other pipes.
      child = it->child;
      g_pipes.erase(it);
      found = true;
    }
  }
  if (!found) {
    SetPipeResult("pclose: error, file not found.");
    return -1;
  }
  // Closing comes before the wait: it flushes what was written and gives a child reading its stdin
  // the end it may be waiting for. The other order could wait forever.
  fclose(stream);
  int result = -1;
  if (Process_Wait(child, -1) != 1) {
    SetPipeResult("pclose: error, process still active\n");
  } else if (child.exitCode < 0) {
    SetPipeResult("pclose: can't get process exit code\n");
  } else {
    result = child.exitCode;
  }
  Process_Close(child);
  return result;
}

// A negative value only asks. The flags apply to later Pipe_Open calls, not to pipes already open.
int Pipe_Flags(int flags) {
  int previous = g_pipeFlags;
  if (flags >= 0) g_pipeFlags = flags;
  return previous;
}

// The pointer leads to the shared buffer, so the text changes with the next pipe call.
const char* Pipe_Error() { return g_pipeResult; }

}  // namespace platform
