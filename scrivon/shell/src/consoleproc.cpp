// The console view's process side: queue, pipes, children, cancel, kill and the reader thread.
#include "shell/consoleproc.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/children.h"
#include "shell/shell.h"

int (*ConsoleProcess::PipeHook)(int fds[2], int flags) = nullptr;

namespace {

int MakePipe(int fds[2]) {
  int flags = O_CLOEXEC;
  return ConsoleProcess::PipeHook ? ConsoleProcess::PipeHook(fds, flags) : pipe2(fds, flags);
}

void CloseFd(int& fd, const char* name) {
  if (fd < 0) return;
  Shell_Log("RUNView: INFO: Closing ", name, 2);
  if (close(fd) != 0) Shell_Log("RUNView-ERROR: Can't CloseHandle ", name, 5);
  fd = -1;
}

// One write that neither blocks nor lets a closed pipe's SIGPIPE end the program.
ssize_t WriteQuietly(int fd, const void* data, size_t length) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = write(fd, data, length);
  int e = errno;
  if (n < 0 && e == EPIPE) {
    timespec zero{};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = e;
  return n;
}

}  // namespace

ConsoleProcess::ConsoleProcess(ConsoleLines& lines) : lines_(lines) {}

ConsoleProcess::~ConsoleProcess() {
  // The pipes go first: the reader lets its read end go when it sees that, or at its end.
  Close_Pipes("RUNView::~RUNView");
  {
    std::lock_guard<std::mutex> l(readerMutex_);
    quit_ = true;
  }
  readerWake_.notify_all();
  if (wakeWrite_ >= 0) {
    char b = 1;
    WriteQuietly(wakeWrite_, &b, 1);
  }
  if (reader_.joinable()) reader_.join();
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
  if (child_.pid > 0) Process_Close(child_);
  if (cancelOpen_) PulseEvent_Close(cancel_);
}

bool ConsoleProcess::Initialize() {
  Shell_Log("INFO: ", "Initialize Process handling Thread...", 2);
  setenv(kCancelVariable, kCancelEvent, 1);
  std::string error;
  cancelOpen_ = platform::PulseEvent_Open(cancel_, kCancelEvent, error);
  if (!cancelOpen_) Shell_Log("ERROR: Console can't create Cancel Event: ", kCancelEvent, 5);
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    Show(std::string("ERROR: Console disabled: no pipe for its reader: ") + strerror(errno) + "\n", kClassError);
    disabled_ = true;
    return false;
  }
  wakeRead_ = wake[0];
  wakeWrite_ = wake[1];
  if (Init_Pipes() < 0) {
    disabled_ = true;
    return false;
  }
  try {
    reader_ = std::thread([this] { ReaderMain(); });
  } catch (...) {
    Shell_Log("ERROR: ", "Can't create/start thread", 5);
    Show("ERROR: Console disabled: Can't create/start thread\n", kClassError);
    disabled_ = true;
    return false;
  }
  Shell_Log("INFO: ", "End Initialization", 2);
  return true;
}

// ---- pipes ----------------------------------------------------------------------------------

bool ConsoleProcess::MakeInputPipe() {
  int in[2];
  if (MakePipe(in) != 0) return false;
  // Only our end is non-blocking: the child reads its input as it would from a terminal.  Typed
  // input needs no more than a page: a child that reads nothing fills it soon, and "BAD INPUT"
  // tells the user at once.
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  fcntl(in[1], F_SETPIPE_SZ, 4096);
  inRead_ = in[0];
  inWrite_ = in[1];
  return true;
}

void ConsoleProcess::CloseInputPipe() {
  CloseFd(inRead_, "hChildStdinRd");
  CloseFd(inWrite_, "hChildStdinWrDup");
}

int ConsoleProcess::Init_Pipes() {
  if (pipes_) {
    Shell_Log("RUNView: INFO: Init_Pipes ", "Escaped", 2);
    return 0;
  }
  Shell_Log("RUNView: INFO: Init_Pipes ", "Go..", 2);
  int out[2];
  if (MakePipe(out) != 0) {
    // The console cannot run anything; the program goes on (its buffers are not lost).
    std::string why = std::string("ERROR: Stdout pipe creation failed: ") + strerror(errno) + "\n";
    Shell_Log("RUNView: ", why.c_str(), 5);
    Show(why, kClassError);
    return -1;
  }
  if (!MakeInputPipe()) {
    std::string why = std::string("ERROR: Stdin pipe creation failed: ") + strerror(errno) + "\n";
    close(out[0]);
    close(out[1]);
    Shell_Log("RUNView: ", why.c_str(), 5);
    Show(why, kClassError);
    return -1;
  }
  // Room for what a fast writer produces while the reader pauses (the system may give less).
  fcntl(out[1], F_SETPIPE_SZ, 1 << 20);
  outRead_ = out[0];
  outWrite_ = out[1];
  pipes_ = true;
  {
    std::lock_guard<std::mutex> l(readerMutex_);
    readerFd_ = outRead_;
    generation_++;
  }
  readerWake_.notify_all();
  if (wakeWrite_ >= 0) {
    char b = 1;
    WriteQuietly(wakeWrite_, &b, 1);
  }
  return 1;
}

int ConsoleProcess::Close_Pipes(const char* reason) {
  std::string r = std::string(reason) + (pipes_ ? " Go.." : " Escaped");
  Shell_Log("RUNView: INFO: Closing_Pipes ", r.c_str(), 2);
  if (!pipes_) return 0;
  CloseInputPipe();
  CloseFd(outWrite_, "hChildStdoutWr");
  // The read end is the reader's: it takes what is left in the pipe and lets it go.
  Shell_Log("RUNView: INFO: Closing ", "hChildStdoutRd", 2);
  {
    std::lock_guard<std::mutex> l(readerMutex_);
    readerFd_ = -1;
    generation_++;
  }
  readerWake_.notify_all();
  if (wakeWrite_ >= 0) {
    char b = 1;
    WriteQuietly(wakeWrite_, &b, 1);
  }
  if (!reader_.joinable()) close(outRead_);
  outRead_ = -1;
  pipes_ = false;
  Shell_Log("RUNView: INFO: Closing_Pipes ", "End.", 2);
  return 1;
}

// ---- the reader -----------------------------------------------------------------------------

void ConsoleProcess::ReaderMain() {
  int fd = -1;
  unsigned seen = ~0u;
  bool ended = false;  // "[EOF]" shown for this read end
  std::vector<char> storage(65536);
  char* buffer = storage.data();
  const size_t size = storage.size();
  auto finish = [&](bool drain) {
    if (fd < 0) return;
    if (drain) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      ssize_t n;
      while ((n = read(fd, buffer, size)) > 0) lines_.AppendOutput(buffer, static_cast<size_t>(n));
    }
    close(fd);
    fd = -1;
    if (!ended) lines_.AppendText("[EOF]\n", kClassError);
    ended = true;
  };
  for (;;) {
    {
      std::unique_lock<std::mutex> l(readerMutex_);
      if (quit_) break;
      if (generation_ != seen) {
        finish(true);
        fd = readerFd_;
        seen = generation_;
        ended = false;
      }
      if (fd < 0 || ended) {
        readerWake_.wait(l, [&] { return quit_ || generation_ != seen; });
        continue;
      }
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      finish(false);
      continue;
    }
    if (p[1].revents) {
      char drain[64];
      while (read(wakeRead_, drain, sizeof drain) > 0) {
      }
      continue;
    }
    if (!p[0].revents) continue;
    readerBusy_ = true;
    ssize_t n = read(fd, buffer, size);
    if (n > 0) {
      lines_.AppendOutput(buffer, static_cast<size_t>(n));
      // Programs such as TeX write each line on its own: a short pause after a short read lets
      // the lines gather in the pipe, so that the writer is not woken against the reader for
      // every line (the view shows them on its next 10 ms tick anyway).
      if (static_cast<size_t>(n) < size / 2) {
        readerBusy_ = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    } else if (n == 0 || errno != EINTR) {
      lines_.AppendText("[EOF]\n", kClassError);
      ended = true;
    }
    readerBusy_ = false;
  }
  if (fd >= 0) close(fd);
}

bool ConsoleProcess::OutputPending() {
  if (readerBusy_) return true;
  int n = 0;
  return outRead_ >= 0 && ioctl(outRead_, FIONREAD, &n) == 0 && n > 0;
}

// ---- commands and children ------------------------------------------------------------------

void ConsoleProcess::Execute(const std::string& command, int notifyWindow, int notifyCommand) {
  std::lock_guard<std::recursive_mutex> l(lines_.Mutex());
  queue_.push_back(RUNViewCommand{notifyWindow, notifyCommand, command});
}

size_t ConsoleProcess::Queued() {
  std::lock_guard<std::recursive_mutex> l(lines_.Mutex());
  return queue_.size();
}

bool ConsoleProcess::StartProcess(const std::string& command) {
  Show("Run [" + command + "]\n", kClassCommand);
  if (disabled_) {
    Show("ERROR: the console cannot run programs (no pipes)\n", kClassError);
    return false;
  }
  // After a kill or a failed start the pipes are made again for the next child.
  if (!pipes_ && Init_Pipes() < 0) return false;
  platform::CommandLine line;
  std::string error;
  int code = 0;
  if (!platform::ParseCommandLine(command, false, line, error) || line.argv.empty()) {
    code = EINVAL;
    if (error.empty()) error = "empty command line";
  } else {
    platform::SpawnOptions options;
    options.stdinFd = inRead_;
    options.stdoutFd = outWrite_;
    options.stderrFd = outWrite_;
    options.searchPath = true;
    options.newProcessGroup = true;
    child_ = platform::ChildProcess{};
    if (platform::Spawn(line.argv, options, child_, error)) {
      running_ = true;
      forcedCode_ = -1;
      pendingTicks_ = 0;
      return true;
    }
    code = errno ? errno : ENOENT;
    error = strerror(code);
  }
  char text[200];
  snprintf(text, sizeof text, "ERROR(%d): %.128s\n", code, error.c_str());
  Show(text, kClassError);
  Close_Pipes("Start Process");
  return false;
}

ConsoleProcess::Tick ConsoleProcess::OnTick(bool hasParent, bool closeOnExit) {
  Tick t;
  if (running_ && platform::Process_HasEnded(child_)) {
    // The completion line follows the child's last output: a few ticks for the reader to take
    // what is still in the pipe (a grandchild that goes on writing does not hold it up for long).
    if (OutputPending() && pendingTicks_++ < 50) return t;
    int code = forcedCode_ >= 0 ? forcedCode_ : child_.exitCode;
    char text[64];
    snprintf(text, sizeof text, "PROCESS COMPLETED [Code=%d]\n", code);
    Show(text, kClassEnd);
    platform::Process_Close(child_);
    child_ = platform::ChildProcess{};
    running_ = false;
  }
  if (!running_ && notifyWindow_) {
    t.notifyWindow = notifyWindow_;
    t.notifyCommand = notifyCommand_;
    notifyWindow_ = notifyCommand_ = 0;
  }
  if (!running_) {
    bool have = false;
    {
      std::lock_guard<std::recursive_mutex> l(lines_.Mutex());
      if (!queue_.empty()) {
        current_ = std::move(queue_.front());
        queue_.pop_front();
        have = true;
      }
    }
    if (have && StartProcess(current_.text)) {
      notifyWindow_ = current_.notifyWindow;
      notifyCommand_ = current_.notifyCommand;
      lines_.ResetErrorCount();
    }
  }
  int state = running_ ? 1 : 0;
  if (hasParent && state != lastState_) {
    if (closeOnExit) t.state = running_ ? kStateRunning : (lines_.ErrorCount() ? kStateErrors : kStateIdle);
    lastState_ = state;
  }
  return t;
}

void ConsoleProcess::Cancel() {
  if (!cancelOpen_) return;
  Shell_Log("INFO: ", "Send Cancel event to process", 3);
  platform::PulseEvent_Pulse(cancel_);
  // TeX and the other tools know nothing of the event: the interrupt key's signal reaches the
  // child's group (the child is ours and not yet reaped, so its group id is still its own).
  if (running_ && child_.pid > 0 && !child_.ended) kill(-child_.pid, SIGINT);
}

void ConsoleProcess::ResetInput() {
  if (!running_) return;
  Show("Ctrl+Z", kClassCommand);
  CloseInputPipe();
  if (!MakeInputPipe()) {
    Show(std::string("\nERROR: Stdin pipe creation failed: ") + strerror(errno) + "\n", kClassError);
  }
}

int ConsoleProcess::TerminateProcessWithChilds(int exitCode) {
  Shell_Log("INFO: ", "TerminateProcessWithChilds ...", 2);
  if (child_.pid <= 0 || child_.ended) return 0;
  std::vector<platform::ChildRef> children;
  if (!platform::DirectChildren(child_.pid, children)) return 0;
  int killed = 0;
  for (const platform::ChildRef& c : children) {
    Shell_Log("INFO: Killing child process: ", c.name.c_str(), 2);
    if (platform::Signal_Pidfd(c.pidfd, SIGKILL)) killed++;
  }
  platform::CloseChildRefs(children);
  Shell_Log("INFO: ", "Killing root process ...", 2);
  bool root = child_.pidfd >= 0 ? platform::Signal_Pidfd(child_.pidfd, SIGKILL) : kill(child_.pid, SIGKILL) == 0;
  if (root) {
    killed++;
    forcedCode_ = exitCode;
  }
  return killed;
}

bool ConsoleProcess::Kill() {
  if (!running_) return false;
  if (TerminateProcessWithChilds(255) < 1) return false;
  Close_Pipes("RUNView::OnKill");
  Init_Pipes();
  return true;
}

bool ConsoleProcess::KeyInput(int c) {
  if (!running_) {
    Shell_Log("WARNING: Keyboard Input: ", "[NO PROCESS]", 4);
    return false;
  }
  if (c == 13) c = 10;
  char text[2] = {static_cast<char>(c), 0};
  Shell_Log("INFO: Keyboard Input: ", text, 3);
  lines_.AppendChar(static_cast<uint8_t>(c));
  Shell_Log("INFO: Keyboard Input: ", "[Write]", 3);
  if (inWrite_ < 0 || WriteQuietly(inWrite_, text, 1) != 1) Show("BAD INPUT\n", kClassError);
  Shell_Log("INFO: Keyboard Input: ", "[Done]", 3);
  return true;
}
