// The one byte reader of DVI pages: a file read in large blocks, or the engine's buffer.
#include <sys/stat.h>

#include <cstring>

#include "dvi/dvidoc.h"
#include "dvi/dviview.h"
#include "reader.h"

namespace dvi {

Reader g_reader;
static uint8_t g_block[kReaderBlock];

namespace {

// A file as the system describes it: the same device, inode, size and change times are the same
// contents.
struct FileIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {}, changed = {};
  bool operator==(const FileIdentity& o) const {
    return known && o.known && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

FileIdentity Identity(const struct stat& st) {
  FileIdentity id;
  id.known = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  id.changed = st.st_ctim;
  return id;
}

// The file the reader reads now, and what the block holds: a stretch of a file from its start
// position on.  The next page of a document mostly lies in the block its previous page was read
// from, and is taken from there without reading the file again (whether or not it was opened
// anew in between).
FileIdentity g_readerFile;
struct {
  FileIdentity file;
  int64_t start = 0;
  size_t length = 0;
} g_held;

}  // namespace

bool Reader::Refill() {
  if (file) {
    // Past the end every byte is 255 without asking the file again.
    if (position >= fileSize) return false;
    if (g_held.length && g_held.file == g_readerFile && position >= g_held.start &&
        position < g_held.start + static_cast<int64_t>(g_held.length)) {
      next = g_block + (position - g_held.start);
      end = g_block + g_held.length;
      position = g_held.start + static_cast<int64_t>(g_held.length);
      return true;
    }
    g_held.length = 0;
    if (fseeko(file, static_cast<off_t>(position), SEEK_SET) != 0) return false;
    size_t n = fread(g_block, 1, sizeof g_block, file);
    if (n == 0) return false;
    g_held.file = g_readerFile;
    g_held.start = position;
    g_held.length = n;
    next = g_block;
    end = g_block + n;
    position += static_cast<int64_t>(n);
    return true;
  }
  if (engine) {
    const uint8_t* at = nullptr;
    int32_t n = DVIBUF_Get(engine, position, &at);
    if (n <= 0 || !at) return false;
    next = at;
    end = at + n;
    position += n;
    return true;
  }
  return false;
}

}  // namespace dvi

using dvi::g_reader;

void DVI_ReadFrom(FILE* file, int64_t position) {
  g_reader = {};
  g_reader.file = file;
  g_reader.position = position < 0 ? 0 : position;
  struct stat st;
  const bool described = file && fstat(fileno(file), &st) == 0;
  g_reader.fileSize = described ? static_cast<int64_t>(st.st_size) : 0;
  dvi::g_readerFile = described ? dvi::Identity(st) : dvi::FileIdentity{};
}

void DVI_ReadFromEngine(DVIBUF_Header* header, int64_t position) {
  g_reader = {};
  g_reader.engine = header;
  g_reader.position = position < 0 ? 0 : position;
}

void DVI_ReadNothing(void) { g_reader = {}; }

void DVI_Seek(int64_t position) {
  g_reader.position = position < 0 ? 0 : position;
  g_reader.next = g_reader.end = nullptr;
}

uint8_t DVI_Get_Byte(void) { return g_reader.Byte(); }

uint32_t DVI_Get_Unsigned(int n) { return g_reader.Unsigned(n); }

int32_t DVI_Get_Signed(int n) { return g_reader.Signed(n); }

int64_t DVI_Position(void) { return g_reader.Position(); }

bool DVI_Holds(int64_t position) {
  if (position < 0) return false;
  if (g_reader.file) return position < g_reader.fileSize;
  if (g_reader.engine) {
    const uint8_t* at = nullptr;
    return DVIBUF_Get(g_reader.engine, position, &at) > 0;
  }
  return false;
}

DVIReaderMark DVI_SaveReader(void) { return {g_reader.file, g_reader.engine, g_reader.Position()}; }

void DVI_RestoreReader(const DVIReaderMark& mark) {
  if (mark.file)
    DVI_ReadFrom(mark.file, mark.position);
  else if (mark.engine)
    DVI_ReadFromEngine(mark.engine, mark.position);
  else
    DVI_ReadNothing();
}
