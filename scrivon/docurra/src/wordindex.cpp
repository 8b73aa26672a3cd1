/*
 * Reads, checks and writes a binary index that maps words to documents and pages. The file holds a
 * header with offset tables, then sorted fixed-size word records grouped by word length, the
 * document names, and one reference list per word. Open checks the whole file before accepting it,
 * and later lookups read single pieces through the open descriptor: Find_Word gives an offset, and
 * Read_References turns that into "name#page=..." texts. Write_WordIndex produces the same layout.
 * The chunk allocator at the end works apart from the index.
 */
#include "docurra/wordindex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "Parvex.h"
#include "docurra/log.h"

namespace docurra {

namespace {

// Numbers in the file are big-endian, highest byte first: the bytes 01 02 give 258. At most four
// bytes fit the result.
uint32_t Be(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// A cursor over bytes in memory that never reads past their end.
struct Bytes {
  const unsigned char* data;
  uint64_t size;
  bool Get(uint64_t at, int bytes, uint32_t& v) const {
    // Testing at first keeps the unsigned subtraction from wrapping, and comparing the remainder
    // avoids a sum that could overflow.
    if (at > size || size - at < static_cast<uint64_t>(bytes)) return false;
    v = Be(data + at, bytes);
    return true;
  }
};

// The header's checks.  On success the tables are filled.
std::string CheckHeader(const Bytes& b, int& minL, int& maxL, uint32_t* sections, std::vector<uint32_t>& names) {
  if (b.size < 2 || b.data[0] != 'W' || b.data[1] != 'X') return "signature";
  uint32_t lo = 0, hi = 0;
  if (!b.Get(2, 1, lo) || !b.Get(3, 1, hi)) return "header cut short";
  minL = static_cast<int>(lo);
  maxL = static_cast<int>(hi);
  // An index without words has minL equal to maxL + 1, which leaves a single section entry and no
  // lengths to loop over.
  if (minL > maxL + 1) return "minL above maxL + 1";
  uint64_t at = 4;
  // The entry at maxL + 1 marks the end of the last section. As maxL comes from one byte, L
  // reaches 256 at most, which fits the 258 entries CheckAll provides.
  for (int L = minL; L <= maxL + 1; ++L, at += 4)
    if (!b.Get(at, 4, sections[L])) return "section table cut short";
  uint32_t n = 0;
  if (!b.Get(at, 2, n)) return "document count missing";
  at += 2;
  if (n > static_cast<uint32_t>(kMaxIndexDocuments)) return "more than 8190 documents";
  // Documents count from 1, so entry 0 stays unused and entry n + 1 marks the end of the last
  // name. The length of name i is names[i + 1] - names[i].
  names.assign(n + 2, 0);
  for (uint32_t i = 1; i <= n + 1; ++i, at += 3)
    if (!b.Get(at, 3, names[i])) return "document table cut short";
  const uint64_t headerEnd = at;
  for (int L = minL; L <= maxL + 1; ++L) {
    if (sections[L] > b.size) return "section past the end of the file";
    // Section sizes are computed later as unsigned differences of neighbours, which would wrap to
    // huge values if the offsets could fall.
    if (L > minL && sections[L] < sections[L - 1]) return "sections out of order";
  }
  if (minL <= maxL && sections[minL] < headerEnd) return "section inside the header";
  for (uint32_t i = 1; i <= n + 1; ++i) {
    if (names[i] > b.size) return "document name past the end of the file";
    if (i > 1 && names[i] < names[i - 1]) return "document names out of order";
  }
  if (n > 0 && names[1] < headerEnd) return "document name inside the header";
  return {};
}

// A reference record's checks: inside the file, documents 1 .. n.
std::string CheckReference(const Bytes& b, uint32_t offset, uint32_t n) {
  uint32_t labelLength = 0, size = 0;
  if (!b.Get(offset, 1, labelLength) || !b.Get(static_cast<uint64_t>(offset) + 1, 3, size))
    return "reference past the end of the file";
  const uint64_t entries = static_cast<uint64_t>(offset) + 4 + labelLength;
  if (entries > b.size || b.size - entries < size) return "reference list past the end of the file";
  if (size < 2) return {};
  uint32_t first = 0;
  b.Get(entries, 2, first);
  // The top bit of the first entry tells the two list forms apart. In the compact form 8003 0005
  // 0007 (hex) means document 3, pages 5 and 7; in the plain form each page takes four bytes,
  // document and then page. The results of Get can be ignored here because the list was already
  // shown to lie inside the file.
  if (first & 0x8000) {
    for (uint32_t k = 0; k + 2 <= size; k += 2) {
      uint32_t v = 0;
      b.Get(entries + k, 2, v);
      if ((v & 0x8000) && ((v & 0x7FFF) < 1 || (v & 0x7FFF) > n)) return "reference to an unknown document";
    }
  } else {
    for (uint32_t k = 0; k + 4 <= size; k += 4) {
      uint32_t d = 0;
      b.Get(entries + k, 2, d);
      if (d < 1 || d > n) return "reference to an unknown document";
    }
  }
  return {};
}

std::string CheckAll(const Bytes& b) {
  int minL = 0, maxL = -1;
  uint32_t sections[258] = {};
  std::vector<uint32_t> names;
  std::string problem = CheckHeader(b, minL, maxL, sections, names);
  if (!problem.empty()) return problem;
  const uint32_t n = static_cast<uint32_t>(names.size() - 2);
  for (int L = minL; L <= maxL; ++L) {
    // A word record is the L bytes of the word, a 4-byte reference offset and one more byte, so
    // words of five letters take 10 bytes each.
    const uint64_t record = static_cast<uint64_t>(L) + 5;
    const uint64_t count = (sections[L + 1] - sections[L]) / record;
    const unsigned char* previous = nullptr;
    for (uint64_t k = 0; k < count; ++k) {
      const uint64_t at = sections[L] + k * record;
      const unsigned char* word = b.data + at;
      // Find_Word does a binary search with the same memcmp, so one word out of order could hide
      // others. Equal neighbours are accepted.
      if (previous && std::memcmp(previous, word, static_cast<size_t>(L)) > 0) return "words out of order";
      previous = word;
      uint32_t offset = 0;
      b.Get(at + L, 4, offset);
      // Offset 0 marks a word without references; there is no record to check.
      if (offset == 0) continue;
      problem = CheckReference(b, offset, n);
      if (!problem.empty()) return problem;
    }
  }
  return {};
}

void Refuse(const std::string& path, const std::string& why) {
  Log_Message(messages::Severity::Error, "ERROR: Invalid Word Index file: ", (path + " (" + why + ")").c_str());
}

}  // namespace

std::string Check_WordIndex(const std::string& bytes) {
  Bytes b{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
  return CheckAll(b);
}

WordIndex::~WordIndex() { Close(); }

// May be called repeatedly. Setting maxL_ below minL_ leaves an empty range of lengths, so a
// closed index has no sections.
void WordIndex::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  minL_ = 0;
  maxL_ = -1;
  documents_ = 0;
  names_.clear();
}

// Closes the current index first, so a failed call leaves the object closed rather than on the old
// file. The file is read completely once for checking; only the header tables and the descriptor
// are kept.
int WordIndex::Open(const std::string& path) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    Log_Message(messages::Severity::Error, "ERROR: Can't open Word Index file: ", path.c_str());
    return 0;
  }
  unsigned char signature[2] = {0, 0};
  if (pread(fd, signature, 2, 0) != 2 || signature[0] != 'W' || signature[1] != 'X') {
    ::close(fd);
    Log_Message(messages::Severity::Error, "ERROR: Invalid signature of Word Index file ", path.c_str());
    return 0;
  }
  // Tested before the buffer is allocated, since its size comes straight from the file.
  if (static_cast<uint64_t>(st.st_size) > kMaxIndexFileSize) {
    ::close(fd);
    Refuse(path, "too large");
    return 0;
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t r = pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    // A signal may interrupt the read and a read may return less than asked, so the loop goes on
    // from got. An end of file that comes early leaves a shorter buffer, and the checks then judge
    // what was really read.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  bytes.resize(got);
  Bytes b{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
  std::string problem = CheckAll(b);
  if (!problem.empty()) {
    ::close(fd);
    Refuse(path, problem);
    return 0;
  }
  // Runs a second time on bytes that have just passed, now to fill the members. CheckAll used
  // local tables, so a refused file never leaves traces in the object.
  CheckHeader(b, minL_, maxL_, sections_, names_);
  documents_ = static_cast<int>(names_.size()) - 2;
  size_ = bytes.size();
  fd_ = fd;
  return 1;
}

// Reads all of the requested bytes or reports failure; out may be partly filled in that case.
// pread takes its own offset, so calls don't depend on a shared file position.
bool WordIndex::ReadAt(uint64_t at, void* out, size_t size) const {
  if (fd_ < 0 || at > size_ || size_ - at < size) return false;
  size_t got = 0;
  while (got < size) {
    ssize_t r = pread(fd_, static_cast<char*>(out) + got, size - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Exact, case-sensitive lookup that returns the offset of the reference record. A result of 0 can
// mean the word is absent, has no references, or couldn't be read; Read_References accepts 0 and
// finds nothing.
uint32_t WordIndex::Find_Word(const std::string& word) const {
  if (fd_ < 0) return 0;
  const int L = static_cast<int>(word.size());
  if (L < minL_ || L > maxL_) return 0;
  const uint32_t base = sections_[L];
  const int64_t record = L + 5;
  const int64_t count = (static_cast<int64_t>(sections_[L + 1]) - base) / record;
  if (count <= 0) return 0;
  // Both bounds lie outside the remaining candidates: lo is below and hi above them. With 3
  // records the search starts at -1 and 3 and probes record 1, and it ends when the bounds are
  // neighbours.
  int64_t lo = -1, hi = count;
  // Room for the word and its offset, so one read both decides the comparison and delivers the
  // answer.
  std::string probe(static_cast<size_t>(L) + 4, '\0');
  while (hi - lo > 1) {
    const int64_t mid = (lo + hi) >> 1;
    if (!ReadAt(base + mid * record, probe.data(), probe.size())) return 0;
    const int c = std::memcmp(word.data(), probe.data(), static_cast<size_t>(L));
    if (c == 0) return Be(reinterpret_cast<const unsigned char*>(probe.data()) + L, 4);
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
  return 0;
}

std::string WordIndex::Doc_Name(int i) const {
  if (fd_ < 0 || i < 1 || i > documents_) return {};
  std::string name(names_[i + 1] - names_[i], '\0');
  if (!ReadAt(names_[i], name.data(), name.size())) return {};
  return name;
}

// Appends one text per document to targets, which isn't cleared first, and returns how many were
// added. Document 3 named "a.pdf" with pages 5 and 7 gives "a.pdf#page=5 7 ", trailing space
// included.
int WordIndex::Read_References(uint32_t offset, const std::string& word, std::vector<std::string>& targets) const {
  unsigned char head[4];
  if (offset == 0 || !ReadAt(offset, head, 4)) return 0;
  const uint32_t labelLength = head[0];
  const uint32_t size = Be(head + 1, 3);
  std::string label(labelLength, '\0');
  std::string entries(size, '\0');
  if (!ReadAt(static_cast<uint64_t>(offset) + 4, label.data(), labelLength) ||
      !ReadAt(static_cast<uint64_t>(offset) + 4 + labelLength, entries.data(), size))
    return 0;
  // The label repeats the word at the record, which catches an offset that leads to some other
  // word's list. Letter case is ignored in this comparison.
  if (label.size() != word.size() || strncasecmp(label.c_str(), word.c_str(), word.size()) != 0) {
    Log_Message(messages::Severity::Error, "ERROR: Mismatched References label: ", label.c_str());
    return 0;
  }
  const auto* e = reinterpret_cast<const unsigned char*>(entries.data());
  std::string item;
  int items = 0;
  auto addPage = [&item](uint32_t page) {
    // Pages stop being added once the text has 200 characters. The test comes before the append,
    // so the last page can still carry it from 199 to 205.
    if (item.size() < 200) item += std::to_string(page) + " ";
  };
  auto startDocument = [&](int d) {
    // The text of the previous document is complete only when the next one starts, so it is stored
    // here; the last one is stored after the loops.
    if (!item.empty()) targets.push_back(item);
    item = Doc_Name(d) + "#page=";
    ++items;
  };
  if (size >= 2 && (e[0] & 0x80)) {
    int current = -1;
    for (uint32_t k = 0; k + 2 <= size; k += 2) {
      const uint32_t v = Be(e + k, 2);
      if (v & 0x8000) {
        startDocument(static_cast<int>(v & 0x7FFF));
        current = static_cast<int>(v & 0x7FFF);
      } else if (current >= 0) {
        addPage(v);
      }
    }
  } else {
    // Valid documents start at 1, so 0 makes the first pair open a new text.
    int current = 0;
    for (uint32_t k = 0; k + 4 <= size; k += 4) {
      const int d = static_cast<int>(Be(e + k, 2));
      if (d != current) {
        startDocument(d);
        current = d;
      }
      addPage(Be(e + k + 2, 2));
    }
  }
  if (!item.empty()) targets.push_back(item);
  return items;
}

// Copies the word records of all lengths as one block. An open index without words gives true and
// no bytes, a closed one gives false.
bool WordIndex::Read_Sections(std::string& bytes) const {
  bytes.clear();
  if (fd_ < 0 || minL_ > maxL_) return fd_ >= 0;
  bytes.resize(sections_[maxL_ + 1] - sections_[minL_]);
  return ReadAt(sections_[minL_], bytes.data(), bytes.size());
}

// Shared by the whole process and created on the first call; Open_WordIndex replaces whatever it
// had open.
WordIndex& The_WordIndex() {
  static WordIndex index;
  return index;
}

namespace {
std::string& Located() {
  static std::string path;
  return path;
}
}  // namespace

std::string Locate_WordIndex() {
  // Only a hit is remembered. After a miss the path stays empty, so the next call searches again.
  if (!Located().empty()) return Located();
  const char* found = TNSearch("${TEXDIR}/Update", "command.Index");
  if (!found || !*found || *found == '[') found = TNSearch("TeX system documentation", "command.Index");
  if (found && *found && *found != '[') {
    Located() = found;
    Log_Message(messages::Severity::Trace, "Document Word Index File: ", found);
  } else {
    Log_Message(messages::Severity::Trace, "Document Word Index File: ", "NOT FOUND");
  }
  return Located();
}

int Open_WordIndex(const std::string& path) { return The_WordIndex().Open(path); }

// ---- writer ---------------------------------------------------------------------------------

namespace {
void PutBe(std::string& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Overwrites bytes already in the buffer, which lets the writer reserve room for an offset and
// fill it in once the position is known.
void SetBe(std::string& out, size_t at, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out[at + static_cast<size_t>(bytes - 1 - i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

// Builds the file in memory in layout order, with zeros as placeholders in the tables and word
// records that are patched as each part is placed. Words keep their references in the order given.
// On failure error is set and out may hold an unfinished index.
bool Write_WordIndex(const std::vector<IndexRef>& refs, const std::vector<std::string>& names, bool compact,
                     std::string& out, std::string& error) {
  out.clear();
  if (names.size() > static_cast<size_t>(kMaxIndexDocuments)) {
    error = "more than 8190 documents";
    return false;
  }
  // word -> its references in the order given
  std::map<std::string, std::vector<std::pair<int, int>>> words;
  for (const IndexRef& r : refs) {
    if (r.word.empty() || r.word.size() > 255) {
      error = "word of " + std::to_string(r.word.size()) + " bytes: " + r.word.substr(0, 40);
      return false;
    }
    // Pages stop at 32767 because the compact form uses the top bit of each 16-bit entry to mark a
    // document.
    if (r.document < 1 || static_cast<size_t>(r.document) > names.size() || r.page < 0 || r.page > 32767) {
      error = "reference out of range for " + r.word;
      return false;
    }
    words[r.word].push_back({r.document, r.page});
  }
  int minL = 255, maxL = 0;
  for (const auto& [w, list] : words) {
    minL = std::min(minL, static_cast<int>(w.size()));
    maxL = std::max(maxL, static_cast<int>(w.size()));
  }
  // Gives an empty index the range 1 to 0, which CheckHeader accepts as having no words.
  if (words.empty()) minL = 1, maxL = 0;
  out = "WX";
  out.push_back(static_cast<char>(minL));
  out.push_back(static_cast<char>(maxL));
  const size_t sectionTable = out.size();
  for (int L = minL; L <= maxL + 1; ++L) PutBe(out, 0, 4);
  PutBe(out, static_cast<uint32_t>(names.size()), 2);
  const size_t nameTable = out.size();
  for (size_t i = 0; i <= names.size(); ++i) PutBe(out, 0, 3);
  // sections: std::map orders words of one length by unsigned bytes (std::string compares
  // through char_traits<char>, which compares as unsigned char)
  std::vector<std::pair<size_t, const std::string*>> offsetSlots;
  for (int L = minL; L <= maxL + 1; ++L) {
    SetBe(out, sectionTable + 4 * static_cast<size_t>(L - minL), static_cast<uint32_t>(out.size()), 4);
    // The last round only records where the final section ends; no words have this length.
    if (L > maxL) break;
    for (const auto& [w, list] : words) {
      if (static_cast<int>(w.size()) != L) continue;
      out += w;
      // The pointer to the key stays valid because the map gets no further insertions and its
      // nodes don't move.
      offsetSlots.push_back({out.size(), &w});
      PutBe(out, 0, 4);
      // The extra byte completes the L + 5 bytes that the readers expect for each record.
      out.push_back('\0');
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    SetBe(out, nameTable + 3 * i, static_cast<uint32_t>(out.size()), 3);
    out += names[i];
  }
  SetBe(out, nameTable + 3 * names.size(), static_cast<uint32_t>(out.size()), 3);
  // Name offsets have three bytes, so 16777215 is the largest that fits. The end of the last name
  // is the highest of them, and testing it covers the rest.
  if (out.size() >= (1u << 24)) {
    error = "document names past 16 MiB";
    return false;
  }
  for (const auto& [slot, w] : offsetSlots) {
    SetBe(out, slot, static_cast<uint32_t>(out.size()), 4);
    std::string entries;
    int current = 0;
    for (const auto& [d, p] : words[*w]) {
      if (compact) {
        // A document is written once for a run of its pages. References (3,5), (3,7), (4,1) become
        // 8003 0005 0007 8004 0001, 10 bytes against 12 in the plain form.
        if (d != current) PutBe(entries, 0x8000u | static_cast<uint32_t>(d), 2);
        PutBe(entries, static_cast<uint32_t>(p), 2);
      } else {
        PutBe(entries, static_cast<uint32_t>(d), 2);
        PutBe(entries, static_cast<uint32_t>(p), 2);
      }
      current = d;
    }
    out.push_back(static_cast<char>(w->size()));
    PutBe(out, static_cast<uint32_t>(entries.size()), 3);
    out += *w;
    out += entries;
  }
  if (out.size() > 0xFFFFFFFFull) {
    error = "index past 4 GiB";
    return false;
  }
  return true;
}

// ---- chunks -------------------------------------------------------------------------------

namespace {
struct Chunk {
  char* block;
  int used;
};
std::vector<Chunk>& Chunks() {
  static std::vector<Chunk> chunks;
  return chunks;
}
}  // namespace

// Carves blocks out of larger chunks and returns null after logging when the request is out of
// range or no chunk can be had. The memory isn't cleared, and a result must not be passed to free,
// since it may lie in the middle of a chunk.
void* Chunk_Alloc(int count, int size) {
  // The product is taken in 64 bits: 65536 x 65536 would wrap in an int, but here it is 4294967296
  // and is refused.
  const int64_t total = static_cast<int64_t>(count) * size;
  if (total > kChunkSize || total <= 0) {
    char text[96];
    std::snprintf(text, sizeof text, "%d x %d = %lld", count, size, static_cast<long long>(total));
    Log_Message(messages::Severity::Error, "PS ERROR: VM Range check in allocation ", text);
    return nullptr;
  }
  // Rounds up to a multiple of 8, so 13 becomes 16 and the next block starts aligned.
  const int need = static_cast<int>((total + 7) & ~int64_t{7});
  auto& chunks = Chunks();
  // The newest chunk is tried first, then older ones, whose leftover space can still take small
  // requests.
  for (size_t i = chunks.size(); i-- > 0;) {
    const int used = (chunks[i].used + 7) & ~7;
    // Compares the unrounded size, so a request may fill a chunk to its last byte; the min below
    // then keeps the padding from pushing used past the end.
    if (kChunkSize - used >= total) {
      void* p = chunks[i].block + used;
      chunks[i].used = std::min(kChunkSize, used + need);
      return p;
    }
  }
  if (chunks.size() >= static_cast<size_t>(kMaxChunks)) {
    Log_Message(messages::Severity::Error, "PS ERROR: VM Memory allocation out VM chunk limit");
    return nullptr;
  }
  char* block = static_cast<char*>(std::malloc(kChunkSize));
  if (!block) {
    Log_Message(messages::Severity::Error, "PS ERROR: VM Allocation request to system failed");
    return nullptr;
  }
  chunks.push_back({block, std::min(kChunkSize, need)});
  return block;
}

int Chunk_Count() { return static_cast<int>(Chunks().size()); }
// An index out of range counts as an unused chunk and gives 0.
int Chunk_Used(int i) { return i >= 0 && i < Chunk_Count() ? Chunks()[static_cast<size_t>(i)].used : 0; }

}  // namespace docurra
