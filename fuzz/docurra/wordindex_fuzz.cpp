// Any bytes as a Word Index file: the reader either refuses it or answers every lookup of every
// word of its sections from inside the file, and the word list loads it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "docurra/log.h"
#include "docurra/wordindex.h"
#include "docurra/wordlist.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = memfd_create("wordindex", 0);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  static bool quiet = (docurra::Set_Log_Observer([](const std::string&, int) {}), true);
  (void)quiet;
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  docurra::WordIndex index;
  const int open = index.Open(path);
  Check((open == 1) == docurra::Check_WordIndex(bytes).empty());
  if (!open) return 0;
  Check(index.Documents() >= 0 && index.Documents() <= docurra::kMaxIndexDocuments);
  docurra::WordList list;
  Check(list.Fill_WordIndex(index));
  size_t targets = 0;
  for (int i = 0; i < list.Count() && i < 2000; ++i) {
    const std::string word = list.OnGetItem(i);
    std::vector<std::string> items;
    const uint32_t offset = index.Find_Word(word);
    const int n = index.Read_References(offset, word, items);
    Check(n >= 0 && static_cast<size_t>(n) == items.size());
    targets += items.size();
    Check(list.Find_Prefix(word, true) >= 0);
  }
  Check(targets <= size);
  return 0;
}
