// pagerender's run limits: generous for any page, finite for a document that would take the
// machine (a flood of pages, a stroke of millions of dashes).
#include "limits.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/runlimits.h"

namespace {

constexpr unsigned long kDefaultMegabytes = 4096;
constexpr unsigned long kDefaultSeconds = 600;

}  // namespace

const char kLimitsUsage[] =
    "  --max-memory MB   end the run (status 1) when it holds more than MB megabytes of memory\n"
    "                    (default 4096; 0: no limit)\n"
    "  --max-time S      end the run (status 1) when it takes longer than S seconds (default\n"
    "                    600; 0: no limit)\n";

int Limits_TakeOptions(int argc, char** argv) {
  unsigned long megabytes = kDefaultMegabytes, seconds = kDefaultSeconds;
  int kept = 1;
  for (int i = 1; i < argc; i++) {
    const bool memory = strcmp(argv[i], "--max-memory") == 0, time = strcmp(argv[i], "--max-time") == 0;
    if (!memory && !time) {
      // kept never passes i, so moving an argument up overwrites no entry still to be read.
      argv[kept++] = argv[i];
      continue;
    }
    char* end = nullptr;
    errno = 0;
    // The digit test comes first because strtoul would accept "-1" and wrap it to a huge value.
    // Without a usable value end stays null, which the next test refuses.
    unsigned long v = i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9' ? strtoul(argv[i + 1], &end, 10) : 0;
    // The ceiling for seconds, 1 << 24, also keeps the later cast to unsigned from losing bits.
    if (!end || *end || errno || v > (memory ? 1UL << 30 : 1UL << 24)) {
      fprintf(stderr, "pagerender: %s needs a whole number of %s\n", argv[i], memory ? "megabytes" : "seconds");
      return -1;
    }
    (memory ? megabytes : seconds) = v;
    i++;
  }
  // Keeps the shortened argv ending in null: with "--max-time 5 a.ps", argc 4 becomes 2 and
  // argv[2] is cleared.
  if (kept < argc) argv[kept] = nullptr;
  // A failure here is only reported; the run goes on.
  if (!platform::RunLimits_Start("pagerender", megabytes, static_cast<unsigned>(seconds)))
    fputs("pagerender: the run limits could not be set up\n", stderr);
  return kept;
}
