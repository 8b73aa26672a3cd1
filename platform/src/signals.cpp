// SIGINT and SIGTERM for console programs (see signals.h).  Everything the handlers touch is a
// lock-free atomic or a call that is safe in a handler (clock_gettime, alarm, _exit).
#include "platform/signals.h"

#include <atomic>
#include <csignal>
#include <ctime>

#include <unistd.h>

namespace platform {

namespace {

constexpr long long kDoublePressMs = 2000;
constexpr unsigned kTerminateGraceSeconds = 2;

std::atomic<void (*)()> g_interrupt{nullptr};
std::atomic<long long> g_lastInterruptMs{0};
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_terminating{false};

long long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void Request() {
  if (void (*callback)() = g_interrupt.load()) callback();
}

void OnInterrupt(int) {
  long long now = NowMs();
  long long last = g_lastInterruptMs.exchange(now);
  if (last && now - last < kDoublePressMs) _exit(kInterruptStatus);
  g_interrupted.store(true);
  Request();
}

void OnTerminate(int) {
  if (g_terminating.exchange(true)) _exit(kTerminateStatus);
  alarm(kTerminateGraceSeconds);
  Request();
}

void OnAlarm(int) {
  if (g_terminating.load()) _exit(kTerminateStatus);
}

bool Handle(int signal, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting read returns
  return sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

bool Signals_Install(void (*interrupt)()) {
  static_assert(std::atomic<long long>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
  g_interrupt.store(interrupt);
  bool ok = Handle(SIGINT, OnInterrupt);
  ok = Handle(SIGTERM, OnTerminate) && ok;
  ok = Handle(SIGALRM, OnAlarm) && ok;
  return ok;
}

bool Signals_TakeInterrupt() { return g_interrupted.exchange(false); }

bool Signals_Terminating() { return g_terminating.load(); }

}  // namespace platform
