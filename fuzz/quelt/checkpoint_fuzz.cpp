// Any bytes as what a checkpoint's channel, or a resumed copy's new socket, gives the engine: a
// hello ('H' and a process id) first, then the child's ordinary messages.  The hello is taken
// whole or not at all, its id a process's; the messages after it keep their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int32_t pid = -1;
  long used = quelt::ParseHello(data, size, pid);
  if (used < -1 || used > static_cast<long>(size)) abort();
  if (used > 0 && (used != 9 || pid < 2)) abort();
  for (size_t cut = 0; used > 0 && cut < 9; cut++) {
    int32_t again = -1;
    if (quelt::ParseHello(data, cut, again) != 0) abort();  // a hello cut short waits for more
  }
  if (used <= 0) return 0;
  size_t at = static_cast<size_t>(used);
  while (at < size) {
    quelt::Message m;
    long n = quelt::ParseMessage(data + at, size - at, m);
    if (n <= 0) break;
    if (static_cast<size_t>(n) > size - at || m.name.size() >= quelt::kNameMax) abort();
    at += static_cast<size_t>(n);
  }
  return 0;
}
