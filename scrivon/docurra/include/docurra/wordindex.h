// The Word Index file ("command.Index"): index words (TeX commands, LaTeX environments) with the
// documents and pages that describe them; and the chunk allocator of the keyword list.
//
// Layout (numbers unsigned, big-endian, offsets absolute):
//   "WX", minL (1), maxL (1), S[minL..maxL+1] (4 each), N (2), D[1..N+1] (3 each);
//   section L = records of L + 5 bytes between S[L] and S[L+1] (word, 4-byte reference offset
//   or 0, 1 reserved byte), sorted by unsigned bytes; a remainder that is no whole record is
//   ignored; document i is named by the bytes D[i] .. D[i+1];
//   a reference record: label length n (1), entry bytes (3), label, entries, either pairs
//   (document 2, page 2) or, when bit 15 of the first value is set, 16-bit values where a set
//   bit 15 switches the document (value & 0x7FFF) and a clear one is a page.
//
// The file is untrusted: Open checks the whole of it before anything is read from it (every
// offset inside the file, sections and names in order, N at most 8190, every reference inside
// the file and naming only documents 1 .. N) and refuses it otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace docurra {

constexpr int kMaxIndexDocuments = 8190;
constexpr uint64_t kMaxIndexFileSize = 64ull << 20;

class WordIndex {
 public:
  WordIndex() = default;
  ~WordIndex();
  WordIndex(const WordIndex&) = delete;
  WordIndex& operator=(const WordIndex&) = delete;

  // 1 when the file is open and valid; 0 (logged) when it cannot be opened, has a bad signature
  // or fails a check.  A failed open leaves no file open.
  int Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  int MinL() const { return minL_; }
  int MaxL() const { return maxL_; }
  int Documents() const { return documents_; }
  uint32_t Section(int length) const { return sections_[length]; }

  // The reference offset of the word, or 0 when it is absent (exact, case-sensitive).
  uint32_t Find_Word(const std::string& word) const;
  // The name of document i (1 .. N); empty outside.
  std::string Doc_Name(int i) const;
  // Appends one item per document ("NAME#page=P P ") to targets; the number appended, 0 when
  // the label differs from the word (logged).
  int Read_References(uint32_t offset, const std::string& word, std::vector<std::string>& targets) const;
  // All bytes of the sections (S[minL] .. S[maxL+1]), for the word list.
  bool Read_Sections(std::string& bytes) const;

 private:
  bool ReadAt(uint64_t at, void* out, size_t size) const;

  int fd_ = -1;
  uint64_t size_ = 0;
  int minL_ = 0, maxL_ = -1, documents_ = 0;
  uint32_t sections_[258] = {};
  std::vector<uint32_t> names_;  // D[0] (unused) .. D[N+1]
};

// The process's Word Index: found once (Locate_WordIndex), opened once (Open_WordIndex).
WordIndex& The_WordIndex();
std::string Locate_WordIndex();
int Open_WordIndex(const std::string& path);

// Checks a whole Word Index held in memory; empty when it is sound, else what is wrong.
std::string Check_WordIndex(const std::string& bytes);

// ---- a writer, for tests and `docurra --make-index` ----------------------------------------

struct IndexRef {
  std::string word;
  int document;  // 1 .. number of names
  int page;
};
// The file for the references (any order; words may repeat) and the document names.  compact
// picks the compact form of the entry lists.  Empty words, words of more than 255 bytes, pages
// above 32767 or documents outside the names are refused (false, error).
bool Write_WordIndex(const std::vector<IndexRef>& refs, const std::vector<std::string>& names, bool compact,
                     std::string& out, std::string& error);

// ---- the chunk allocator ------------------------------------------------------------------

constexpr int kChunkSize = 64000;
constexpr int kMaxChunks = 256;
// count × size bytes inside one of at most 256 chunks of 64000 bytes, or null (logged).  Blocks
// are never freed.  Blocks start on 8-byte bounds.
void* Chunk_Alloc(int count, int size);
// The chunks made so far and the bytes used in chunk i (tests).
int Chunk_Count();
int Chunk_Used(int i);

}  // namespace docurra
