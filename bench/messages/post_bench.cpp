// messages_post_bench [N]: posts N (20,000) messages to the installation's store, as a program
// of the suite logs, and prints the wall time in milliseconds.  It must lie in the bin/ folder
// of an installation (the library attaches to the one above it).  Also prints the processor time
// (user and system) of the whole process, steadier on a busy machine.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Parvex.h"

int main(int argc, char** argv) {
  long n = argc > 1 ? strtol(argv[1], nullptr, 10) : 20000;
  if (n <= 0 || (argc > 1 && argv[1][0] == '-')) {
    fputs("Usage: messages_post_bench [N]\nPosts N messages (20000) and prints the wall and processor milliseconds.\n", stdout);
    return argc > 1 && std::string(argv[1]) == "-h" ? 0 : 2;
  }
  char text[64];
  auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < n; i++) {
    snprintf(text, sizeof text, "bench message %ld of a writer", i);
    TNSMessage("Bench: ", text, i % 50 == 0 ? 4 : 1);
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  printf("%.1f %.1f\n", ms, cpu);
  return 0;
}
