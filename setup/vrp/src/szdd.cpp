/*
 * Expands an SZDD-packed string into another string with libmspack, without disk files.
 * Expand_SZDD hands the library a table of callbacks in which the names "in" and "out" stand for
 * the two strings, and the library opens, reads, seeks and writes through them. The output is held
 * to limit twice, by the header's length and again in each write. A failure leaves the output
 * empty and the reason in why.
 */
#include "vrp/szdd.h"

#include <mspack.h>

#include <cstdlib>
#include <cstring>

namespace vrp {

namespace {

// libmspack's files here: "in" is the packed text, "out" the expanded one; any other name
// opens nothing.
struct Memory_File {
  const std::string* in = nullptr;
  std::string* out = nullptr;
  size_t position = 0;
  size_t limit = 0;
  bool overflow = false;
};

struct Memory_System {
  // Must stay the first member: Open casts the library's mspack_system pointer back to
  // Memory_System.
  mspack_system base;
  const std::string* in;
  std::string* out;
  size_t limit;
  bool overflow;
};

mspack_file* Open(mspack_system* self, const char* name, int mode) {
  auto* sys = reinterpret_cast<Memory_System*>(self);
  auto* f = new Memory_File;
  f->limit = sys->limit;
  if (mode == MSPACK_SYS_OPEN_READ && strcmp(name, "in") == 0) {
    f->in = sys->in;
  } else if (mode == MSPACK_SYS_OPEN_WRITE && strcmp(name, "out") == 0) {
    f->out = sys->out;
    f->out->clear();
  } else {
    delete f;
    return nullptr;
  }
  return reinterpret_cast<mspack_file*>(f);
}

void Close(mspack_file* file) { delete reinterpret_cast<Memory_File*>(file); }

int Read(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<Memory_File*>(file);
  if (!f->in || bytes < 0) return -1;
  // Seek keeps position within the size, so the subtraction cannot wrap. At the end n is 0, which
  // tells the library that there is no more.
  size_t n = std::min(static_cast<size_t>(bytes), f->in->size() - f->position);
  memcpy(buffer, f->in->data() + f->position, n);
  f->position += n;
  return static_cast<int>(n);
}

int Write(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<Memory_File*>(file);
  if (!f->out || bytes < 0) return -1;
  // Counts the bytes already written, so a header that understates the length still cannot push
  // the output past limit. Expand_SZDD reports the resulting write error as a file that is too
  // large.
  if (f->out->size() + static_cast<size_t>(bytes) > f->limit) return -1;
  f->out->append(static_cast<const char*>(buffer), static_cast<size_t>(bytes));
  return bytes;
}

int Seek(mspack_file* file, off_t offset, int mode) {
  auto* f = reinterpret_cast<Memory_File*>(file);
  size_t size = f->in ? f->in->size() : f->out->size();
  long long base = mode == MSPACK_SYS_SEEK_START ? 0 : mode == MSPACK_SYS_SEEK_CUR ? static_cast<long long>(f->position)
                                                                                  : static_cast<long long>(size);
  long long to = base + static_cast<long long>(offset);
  if (to < 0 || to > static_cast<long long>(size)) return -1;
  f->position = static_cast<size_t>(to);
  return 0;
}

off_t Tell(mspack_file* file) { return static_cast<off_t>(reinterpret_cast<Memory_File*>(file)->position); }

void Message(mspack_file*, const char*, ...) {}
void* Alloc(mspack_system*, size_t bytes) { return malloc(bytes); }
void Free(void* p) { free(p); }
// The library passes the source first, the reverse of memcpy.
void Copy(void* from, void* to, size_t bytes) { memcpy(to, from, bytes); }

}  // namespace

bool Is_SZDD(const std::string& data) {
  static const unsigned char kMagic[] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
  return data.size() >= sizeof kMagic && memcmp(data.data(), kMagic, sizeof kMagic) == 0;
}

bool Expand_SZDD(const std::string& packed, std::string& out, std::string& why, size_t limit) {
  // packed and out must be different strings, as this would otherwise empty the input too.
  out.clear();
  if (!Is_SZDD(packed)) {
    why = "not an SZDD file";
    return false;
  }
  Memory_System sys{{Open, Close, Read, Write, Seek, Tell, Message, Alloc, Free, Copy, nullptr}, &packed, &out, limit, false};
  int selftest;
  // Checks that the library was built with the same off_t size as this code; the Seek and Tell
  // callbacks depend on it.
  MSPACK_SYS_SELFTEST(selftest);
  if (selftest != MSPACK_ERR_OK) {
    why = "the expander does not work here";
    return false;
  }
  msszdd_decompressor* d = mspack_create_szdd_decompressor(&sys.base);
  if (!d) {
    why = "the expander cannot start";
    return false;
  }
  bool ok = false;
  msszddd_header* header = d->open(d, "in");
  if (!header) {
    why = "a damaged SZDD header";
  } else if (header->length < 0 || static_cast<unsigned long long>(header->length) > limit) {
    why = "the expanded file would be too large";
  } else {
    int error = d->extract(d, header, "out");
    if (error != MSPACK_ERR_OK) {
      why = error == MSPACK_ERR_WRITE ? "the expanded file would be too large" : "a damaged SZDD file";
    } else if (out.size() != static_cast<size_t>(header->length)) {
      why = "the expanded size differs from the header's";
    } else {
      ok = true;
    }
  }
  // The header is closed before its decompressor is destroyed, and both are gone before sys, which
  // they use, goes out of scope.
  if (header) d->close(d, header);
  mspack_destroy_szdd_decompressor(d);
  if (!ok) out.clear();
  return ok;
}

}  // namespace vrp
