// The console view's process side: the queue of command lines, the pipes shared by its children,
// starting, watching, cancelling and killing children, and the thread that reads their output
// into the line store.  No GUI library: the view (runview.h) drives it from its 10 ms timer and
// its keys; tests drive it alone.
//
// A command line is split into words (platform::ParseCommandLine) and started from that argument
// vector, never through a shell; a program named without '/' is looked up in PATH.  Each child
// leads a process group of its own; its standard output and error share one pipe, its input is
// another whose writing end is ours and non-blocking (a full pipe never blocks the GUI thread).
// Cancel pulses the named event "Varnel_Cancel_Event" (children find the name in
// VARNELCONSOLECANCEL) and sends SIGINT to the running child's group.  Kill ends the child's
// direct children and the child through pidfds opened when they are found.
//
// Threads: the GUI thread calls everything here; the reader thread only appends to the store.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/pulse.h"
#include "shell/consolelines.h"

struct RUNViewCommand {
  int notifyWindow = 0;   // the window that gets the menu command when the child ends (0 none)
  int notifyCommand = 0;
  std::string text;
};

class ConsoleProcess {
 public:
  static constexpr const char* kCancelVariable = "VARNELCONSOLECANCEL";
  static constexpr const char* kCancelEvent = "Varnel_Cancel_Event";
  // The state commands queued to the view's parent.
  static constexpr int kStateIdle = 5999, kStateRunning = 6000, kStateErrors = 6001;

  explicit ConsoleProcess(ConsoleLines& lines);
  ~ConsoleProcess();
  ConsoleProcess(const ConsoleProcess&) = delete;
  ConsoleProcess& operator=(const ConsoleProcess&) = delete;

  // Puts the cancel variable into the environment, opens the cancel event, makes the pipes and
  // starts the reader.  False when the pipes cannot be made: the view shows why and the console
  // is disabled (it starts nothing), the program goes on.
  bool Initialize();
  bool Disabled() const { return disabled_; }

  void Execute(const std::string& command, int notifyWindow = 0, int notifyCommand = 0);
  size_t Queued();

  // One tick of the 10 ms timer.  `notify` holds a completed command's notify ids to post (when
  // its window is set), `state` the state command for the parent (0 none).
  struct Tick {
    int notifyWindow = 0, notifyCommand = 0;
    int state = 0;
  };
  Tick OnTick(bool hasParent, bool closeOnExit);

  bool Running() const { return running_; }
  int ChildPid() const { return child_.pid; }

  // Ctrl+C: the pulse, and SIGINT to the running child's group.
  void Cancel();
  // Ctrl+D, Ctrl+Z: the child's input ends (end of file); the next child gets a new pipe.
  void ResetInput();
  // The running child and its direct children end (their code shown as 255); the pipes are made
  // again.  False when nothing ran or nothing could be killed.
  bool Kill();
  // One character typed: Enter becomes a line feed; echoed, written without blocking ("BAD
  // INPUT" when the pipe is full or gone).  Without a child: false (the caller rings the bell).
  bool KeyInput(int c);

  // Ends the child's direct children and then the child: the number of processes signalled.
  int TerminateProcessWithChilds(int exitCode);

  // The pipes (for tests of their life): 1 when made now, 0 when they existed, -1 failed.
  int Init_Pipes();
  int Close_Pipes(const char* reason);

  // Tests: a replacement of pipe2() (null: the system's).
  static int (*PipeHook)(int fds[2], int flags);

  platform::PulseEvent& CancelEvent() { return cancel_; }

 private:
  bool StartProcess(const std::string& command);
  bool MakeInputPipe();
  void CloseInputPipe();
  void ReaderMain();
  bool OutputPending();
  void Show(const std::string& text, int cls) { lines_.AppendText(text, cls); }

  ConsoleLines& lines_;
  std::deque<RUNViewCommand> queue_;  // under lines_.Mutex()
  RUNViewCommand current_;
  platform::ChildProcess child_;
  std::atomic<bool> running_{false};
  bool disabled_ = false;
  int forcedCode_ = -1;   // the code shown for a killed child
  int pendingTicks_ = 0;  // ticks waited for the reader to take the last output
  int notifyWindow_ = 0, notifyCommand_ = 0;
  int lastState_ = 0;  // idle: a console that has run nothing sends no state

  // The pipes: the child's output (read end ours, write end the child's), its input (read end
  // the child's, write end ours).
  int outRead_ = -1, outWrite_ = -1, inRead_ = -1, inWrite_ = -1;
  bool pipes_ = false;

  platform::PulseEvent cancel_;
  bool cancelOpen_ = false;

  // The reader: it owns the read end it reads; a new generation tells it to let that one go.
  std::thread reader_;
  std::mutex readerMutex_;
  std::condition_variable readerWake_;
  int readerFd_ = -1;        // the read end handed to the reader (under readerMutex_)
  unsigned generation_ = 0;  // under readerMutex_
  bool quit_ = false;
  std::atomic<bool> readerBusy_{false};
  int wakeRead_ = -1, wakeWrite_ = -1;
};
