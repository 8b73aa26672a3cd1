// The run limits: an interval timer whose handler reads the resident size from /proc/self/statm
// and the monotonic clock, and ends the process with a message when either is past its limit.
// What the handler does is safe in a handler: open, read, close, clock_gettime, write, _exit.
#include "platform/runlimits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VARNEL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARNEL_SANITIZED 1
#endif
#endif

namespace platform {

namespace {

const char* g_program = "";
uint64_t g_maxBytes = 0;
unsigned g_maxSeconds = 0;
long long g_startMs = 0;
long g_pageSize = 4096;
char g_memoryMessage[160];
char g_timeMessage[160];

long long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

[[noreturn]] void Stop(const char* message) {
  ssize_t ignored = write(2, message, strlen(message));
  (void)ignored;
  _exit(1);
}

// The resident pages of /proc/self/statm (its second field); 0 when it cannot be read.
uint64_t ResidentBytes() {
  int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = 0;
  const char* p = text;
  while (*p && *p != ' ') p++;
  uint64_t pages = 0;
  while (*p == ' ') p++;
  while (*p >= '0' && *p <= '9') pages = pages * 10 + static_cast<uint64_t>(*p++ - '0');
  return pages * static_cast<uint64_t>(g_pageSize);
}

void OnTick(int) {
  int saved = errno;
  if (g_maxSeconds && NowMs() - g_startMs > static_cast<long long>(g_maxSeconds) * 1000) Stop(g_timeMessage);
  if (g_maxBytes && ResidentBytes() > g_maxBytes) Stop(g_memoryMessage);
  errno = saved;
}

void OnNoMemory() { Stop(g_memoryMessage); }

}  // namespace

bool RunLimits_Start(const char* program, uint64_t maxMegabytes, unsigned maxSeconds) {
  g_program = program ? program : "";
  g_maxBytes = maxMegabytes << 20;
  g_maxSeconds = maxSeconds;
  g_startMs = NowMs();
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) g_pageSize = page;
  snprintf(g_memoryMessage, sizeof g_memoryMessage, "%s: the run took more than %llu MB of memory: stopped\n",
           g_program, static_cast<unsigned long long>(maxMegabytes));
  snprintf(g_timeMessage, sizeof g_timeMessage, "%s: the run took longer than %u seconds: stopped\n", g_program,
           maxSeconds);
  if (!g_maxBytes && !g_maxSeconds) return true;
  if (g_maxBytes) {
    std::set_new_handler(OnNoMemory);
#ifndef VARNEL_SANITIZED
    // The sanitizers reserve terabytes of shadow memory: a data limit is for plain builds only.
    rlimit limit{g_maxBytes, g_maxBytes};
    setrlimit(RLIMIT_DATA, &limit);
#endif
  }
  struct sigaction action = {};
  action.sa_handler = OnTick;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // reads and writes of the run go on after a tick
  if (sigaction(SIGALRM, &action, nullptr) != 0) return false;
  itimerval tick{{0, 100000}, {0, 100000}};
  return setitimer(ITIMER_REAL, &tick, nullptr) == 0;
}

}  // namespace platform
