// Gzip files: a slot over zlib's gzip file functions, read or written 256 bytes at a time.
#include <unistd.h>
#include <zlib.h>

#include "filters.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

// Runs a file slot over a zlib gzFile, moving its bytes through the slot's own buffer. GZ_file
// opens the file, stores the handle in stream and installs the callbacks: GzRefill for mode 'r',
// GzFlush for other modes, GzClose for both. GzRefill and GzFlush move cur and limit and add to
// count through unsigned arithmetic, so a very long stream wraps the count instead of overflowing
// a signed integer.
void AddCount(PSFile* f, size_t n) {
  f->count = static_cast<int32_t>(static_cast<uint32_t>(f->count) + static_cast<uint32_t>(n));
}

int GzRefill(PSFile* f) {
  gzFile gz = static_cast<gzFile>(f->stream);
  int n = gz ? gzread(gz, f->buffer, PS_FILEBUFFER) : 0;
  if (n < 0) n = 0;  // damaged data ends the stream
  f->cur = f->buffer;
  f->limit = f->buffer + n;
  AddCount(f, static_cast<size_t>(n));
  if (n == 0) f->exhausted = 1;
  return n ? n : -1;
}

int GzFlush(PSFile* f) {
  gzFile gz = static_cast<gzFile>(f->stream);
  unsigned n = static_cast<unsigned>(f->cur - f->buffer);
  int result = 0;
  if (n && (!gz || gzwrite(gz, f->buffer, n) != static_cast<int>(n))) {
    PS_message("ERROR in writing of GZIP file", nullptr);
    result = -1;
  }
  // The buffer is emptied and the count advanced even after a failed write, so the same bytes are
  // not offered again.
  AddCount(f, n);
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  return result;
}

int GzClose(PSFile* f) {
  gzFile gz = static_cast<gzFile>(f->stream);
  f->stream = nullptr;
  // gzclose writes what zlib still holds: a full disk shows here.
  return (gz && gzclose(gz) != Z_OK) ? -1 : 0;
}

}  // namespace

int GZ_file(const char* path, const char* mode, int* index) {
  if (!path || !mode || !index) return static_cast<int>(PS_Errors.typecheck);
  int i = PS_newfile(path);
  if (i < 0) return static_cast<int>(PS_Errors.limitcheck);
  PSFile* f = PS_fileslot(i);
  char* name = xstrdup(path);
  if (!name) return static_cast<int>(PS_Errors.VMerror);
  To_Backslashes(name);
  gzFile gz = nullptr;
  if (PS_IsUntrusted()) {
    int fd = -1;
    if (int e = PS_OpenJudged(name, mode[0], &fd)) {
      xfree(name, name);
      return e;
    }
    gz = gzdopen(fd, mode);
    // gzdopen takes over the descriptor only when it succeeds; on failure it is still ours to
    // close.
    if (!gz) close(fd);
  } else {
    gz = gzopen(name, mode);
  }
  if (!gz) {
    xfree(name, name);
    return static_cast<int>(PS_Errors.undefinedfilename);
  }
  f->stream = gz;
  f->name = name;
  f->nameowned = 1;
  f->close = GzClose;
  if (mode[0] == 'r') {
    f->flags = PS_FILE_NOWRITE;
    f->refill = GzRefill;
  } else {
    f->flags = PS_FILE_NOREAD;
    f->flush = GzFlush;
    // Starting at a full buffer makes count - (limit - cur) the bytes written: 0 now, and 100
    // after 100 bytes, both before a flush (256 - 156) and after it (356 - 256).
    f->count = PS_FILEBUFFER;
    f->limit = f->buffer + PS_FILEBUFFER;
  }
  f->savelevel = static_cast<int16_t>(PS_stamplevel());
  *index = i;
  return 0;
}
