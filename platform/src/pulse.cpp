// Named pulse events: a generation word in shared memory and a futex on it.
#include "platform/pulse.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace platform {

namespace {

constexpr size_t kSize = 64;

std::atomic<uint32_t>* Word(PulseEvent& event) {
  return static_cast<std::atomic<uint32_t>*>(event.shm.base);
}

// The operations must not carry FUTEX_PRIVATE_FLAG: the word lies in shared memory, and a waiter
// may be in another process.
long Futex(void* word, int op, uint32_t value, const timespec* timeout) {
  return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

int64_t NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

bool PulseEvent_Open(PulseEvent& event, const std::string& name, std::string& error) {
  static_assert(sizeof(std::atomic<uint32_t>) == 4 && std::atomic<uint32_t>::is_always_lock_free);
  return SharedMemory_Open(event.shm, "Pulse-" + name, kSize, error);
}

void PulseEvent_Pulse(PulseEvent& event) {
  if (!event.shm.base) return;
  // The word has to move before the wake, so that a waiter checking it between the two steps sees
  // the new generation and does not sleep.
  Word(event)->fetch_add(1);
  Futex(Word(event), FUTEX_WAKE, INT_MAX, nullptr);
}

uint32_t PulseEvent_Generation(PulseEvent& event) { return event.shm.base ? Word(event)->load() : 0; }

// True once the generation differs from the one given, so a pulse since that reading is not
// missed; a negative timeout waits without limit, 0 only checks.
bool PulseEvent_WaitAfter(PulseEvent& event, uint32_t generation, int timeoutMs) {
  if (!event.shm.base) return false;
  int64_t deadline = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
  for (;;) {
    if (Word(event)->load() != generation) return true;
    timespec t{}, *tp = nullptr;
    if (timeoutMs >= 0) {
      // Worked out anew on each turn, as a signal or a stray wake can end a wait early; 1500 ms
      // left becomes 1 s and 500000000 ns.
      int64_t left = deadline - NowMs();
      if (left <= 0) return false;
      t.tv_sec = left / 1000;
      t.tv_nsec = (left % 1000) * 1000000;
      tp = &t;
    }
    Futex(Word(event), FUTEX_WAIT, generation, tp);  // returns at once when the word moved
  }
}

bool PulseEvent_Wait(PulseEvent& event, int timeoutMs) {
  return PulseEvent_WaitAfter(event, PulseEvent_Generation(event), timeoutMs);
}

void PulseEvent_Close(PulseEvent& event) { SharedMemory_Close(event.shm); }

}  // namespace platform
