// The file slot table and the byte access shared by every stream kind.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "filters.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

// PS_MAXFILES slots and one more record that stands for "no file" (index PS_NOFILE).
PSFile* g_slots = nullptr;

void Prepare(PSFile* f) {
  f->cur = f->limit = f->buffer;
  f->exhausted = 0;
  f->running = 0;
  f->source = -1;
  f->sourcegeneration = 0;
  f->closelink = 0;
  f->name = nullptr;
  f->nameowned = 0;
  f->refill = nullptr;
  f->flush = nullptr;
  f->close = nullptr;
  f->seek = nullptr;
  f->count = 0;
  f->flags = 0;
  f->word = f->word2 = f->word3 = 0;
  f->pointer = nullptr;
  f->stream = nullptr;
  f->object = PSObject{};
  f->generation++;
}

int HandOut(int i, const char* bufferTag) {
  PSFile* f = &g_slots[i];
  if (!f->buffer) {
    f->buffer = static_cast<uint8_t*>(xmalloc(PS_FILEBUFFER, bufferTag));
    if (!f->buffer) return -1;
  }
  Prepare(f);
  return i;
}

}  // namespace

PSFile* PS_fileslot(int index) { return g_slots ? &g_slots[index] : nullptr; }

int PS_fileindex(const PSFile* file) {
  return (g_slots && file >= g_slots && file <= g_slots + PS_NOFILE) ? static_cast<int>(file - g_slots) : PS_NOFILE;
}

int PS_resetfiles(void) {
  if (!g_slots) {
    g_slots = static_cast<PSFile*>(xmalloc(sizeof(PSFile) * (PS_MAXFILES + 1), "PSFILETABLE"));
    if (!g_slots) return 1;
  }
  for (int i = 0; i <= PS_MAXFILES; i++) {
    g_slots[i].savelevel = -1;
    g_slots[i].running = 0;
    g_slots[i].cur = g_slots[i].limit = g_slots[i].buffer;
    g_slots[i].flags = PS_FILE_NOREAD | PS_FILE_NOWRITE;
  }
  return 0;
}

int PS_newfile(const char* tag) {
  if (!g_slots) return -1;
  for (int i = 0; i < PS_MAXFILES; i++)
    if (g_slots[i].savelevel < 0) return HandOut(i, "PSFILEBUFFER");
  for (int i = 0; i < PS_MAXFILES; i++) {
    PSFile* f = &g_slots[i];
    if (f->exhausted && f->cur >= f->limit) {
      PS_closefile(i);
      return HandOut(i, "PSFILEBUFFER_2");
    }
  }
  PS_message("WARNING: No more files for: ", tag ? tag : "");
  char line[PS_OBJTEXT_SIZE];
  for (int i = 0; i < PS_MAXFILES; i++) {
    const PSFile* f = &g_slots[i];
    snprintf(line, sizeof line, "%d: SL=%d, Name=%.160s Count=%d", i, f->savelevel, f->name ? f->name : "(Unknown)",
             f->count);
    PS_message("Info: ", line);
  }
  PS_message("Info: ", "End of List");
  return -1;
}

int PS_getc(PSFile* f) {
  if (!f || f->savelevel < 0 || (f->flags & PS_FILE_NOREAD)) return -1;
  if (f->cur < f->limit) return *f->cur++;
  if (f->refill) f->refill(f);
  if (f->cur < f->limit) return *f->cur++;
  return -1;
}

int PS_putc(PSFile* f, int byte) {
  if (!f || f->savelevel < 0 || (f->flags & PS_FILE_NOWRITE)) return -1;
  if (f->cur < f->limit) {
    *f->cur++ = static_cast<uint8_t>(byte);
    return 0;
  }
  if (!f->flush || f->flush(f) != 0) return -1;
  if (f->cur >= f->limit) return -1;
  *f->cur++ = static_cast<uint8_t>(byte);
  return 0;
}

int PS_write(PSFile* f, const void* bytes, int n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  int result = 0;
  for (int i = 0; i < n;) {
    // As much as the window holds at once; PS_putc (the flush) only when it is full.
    if (f->cur < f->limit && f->savelevel >= 0 && !(f->flags & PS_FILE_NOWRITE)) {
      const int part = std::min(static_cast<int>(f->limit - f->cur), n - i);
      memcpy(f->cur, p + i, static_cast<size_t>(part));
      f->cur += part;
      i += part;
      continue;
    }
    if (PS_putc(f, p[i]) != 0) result = -1;
    i++;
  }
  return result;
}

int PS_writehex(PSFile* f, const void* bytes, int n) {
  static const char digits[] = "0123456789ABCDEF";
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  int result = 0;
  for (int i = 0; i < n; i++) {
    if (PS_putc(f, digits[p[i] >> 4]) != 0) result = -1;
    if (PS_putc(f, digits[p[i] & 15]) != 0) result = -1;
  }
  return result;
}

int PS_read(PSFile* f, void* buffer, int n) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int got = 0;
  bool readable = f && f->savelevel >= 0 && !(f->flags & PS_FILE_NOREAD);
  while (got < n) {
    // Whole windows at a time; the slow path only when the window is empty.
    if (readable && f->cur < f->limit) {
      int part = static_cast<int>(f->limit - f->cur);
      if (part > n - got) part = n - got;
      memcpy(out + got, f->cur, static_cast<size_t>(part));
      f->cur += part;
      got += part;
      continue;
    }
    // A decode filter fills whole windows' worth straight into the buffer.
    if (readable && n - got >= PS_FILEBUFFER) {
      if (int made = PS_decodeinto(f, out + got, n - got)) {
        got += made;
        continue;
      }
    }
    int c = PS_getc(f);
    if (c < 0) break;
    out[got++] = static_cast<uint8_t>(c);
  }
  return got;
}

long PS_fileposition(const PSFile* f) { return static_cast<long>(f->count) - static_cast<long>(f->limit - f->cur); }

// Whether written bytes wait for the flush.  A write window need not be the slot's own buffer (a
// procedure target writes into the string its procedure gave), so only "the cursor left the
// buffer's start" says nothing is pending; the flush itself knows the window and hands over
// nothing when nothing was written.
static bool HasPending(const PSFile* f) { return f->cur != f->buffer; }

int PS_closefile(int index) {
  if (index < 0 || index >= PS_MAXFILES) return static_cast<int>(PS_Errors.typecheck);
  if (!g_slots) return 0;
  int result = 0;
  PS_ClosingFiles++;
  // The walk follows close links; a chain can be no longer than the table.
  for (int step = 0; step <= PS_MAXFILES; step++) {
    PSFile* f = &g_slots[index];
    if (f->savelevel < 0) break;
    // Only the slot asked for reports: the sources closed with it are the filter's business.
    bool failed = false;
    if (!(f->flags & PS_FILE_NOWRITE) && f->flush && HasPending(f) && f->flush(f) != 0) failed = true;
    if (f->close && f->close(f) != 0) failed = true;
    if (failed && step == 0) result = static_cast<int>(PS_Errors.ioerror);
    if (f->nameowned && f->name) xfree(const_cast<char*>(f->name), "PSKERNEL");
    f->name = nullptr;
    f->nameowned = 0;
    f->savelevel = -1;
    f->cur = f->limit = f->buffer;
    f->flags = PS_FILE_NOREAD | PS_FILE_NOWRITE;
    uint32_t link = f->closelink;
    f->closelink = 0;
    if (link == 0 || link > PS_MAXFILES || f->source < 0) break;
    int next = static_cast<int>(link - 1);
    if (g_slots[next].generation != f->sourcegeneration) break;
    index = next;
  }
  PS_ClosingFiles--;
  return result;
}

int PS_ClosingFiles = 0;

int PS_flushfile(PSFile* f) {
  if (!f || f->savelevel < 0 || (f->flags & PS_FILE_NOWRITE)) return -1;
  int result = 0;
  if (f->flush && HasPending(f) && f->flush(f) != 0) result = -1;
  // Bytes that wait in the stdio stream must reach the file too, so that a full disk or a reader
  // that went away shows now rather than at closing.
  if (PS_IsStdioStream(f) && f->stream && fflush(static_cast<FILE*>(f->stream)) != 0) result = -1;
  return result;
}

// ---- Seeking and file objects ----------------------------------------------------------------

namespace {

// count is a 32-bit field: a stream longer than 2 GB wraps around instead of overflowing.
void AddCount(PSFile* f, size_t n) {
  f->count = static_cast<int32_t>(static_cast<uint32_t>(f->count) + static_cast<uint32_t>(n));
}

int Err(uint32_t id) { return static_cast<int>(id); }

int SlotLevel() { return PS_stamplevel(); }

// Reads and drops bytes until the stream reaches position or its data ends.
void SkipTo(PSFile* f, long position) {
  while (PS_fileposition(f) < position) {
    if (f->cur < f->limit) {
      long room = f->limit - f->cur;
      long step = position - PS_fileposition(f);
      f->cur += step < room ? step : room;
    } else if (PS_getc(f) < 0) {
      return;
    }
  }
}

// ---- Disk files ------------------------------------------------------------------------------

}  // namespace

int PS_StdioRefill(PSFile* f) {
  FILE* stream = static_cast<FILE*>(f->stream);
  size_t n = stream ? fread(f->buffer, 1, PS_FILEBUFFER, stream) : 0;
  f->cur = f->buffer;
  f->limit = f->buffer + n;
  AddCount(f, n);
  return n ? static_cast<int>(n) : -1;
}

int PS_StdioFlush(PSFile* f) {
  FILE* stream = static_cast<FILE*>(f->stream);
  size_t n = static_cast<size_t>(f->cur - f->buffer);
  int result = 0;
  if (n && (!stream || fwrite(f->buffer, 1, n, stream) != n)) {
    PS_message("ERROR in writing of PS file", nullptr);
    result = -1;
  }
  // The position stays count - (limit - cur): the bytes written move from the buffer into count.
  AddCount(f, n);
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  return result;
}

int PS_IsStdioStream(const PSFile* f) { return f && (f->refill == PS_StdioRefill || f->flush == PS_StdioFlush); }

namespace {

int DiskClose(PSFile* f) {
  FILE* stream = static_cast<FILE*>(f->stream);
  f->stream = nullptr;
  int result = (stream && fclose(stream) != 0) ? -1 : 0;
  free(f->pointer);  // the read buffer of stdio, which fclose no longer uses
  f->pointer = nullptr;
  return result;
}

// ---- String streams --------------------------------------------------------------------------

int StringSeek(PSFile* f, long position) {
  const uint8_t* bytes = static_cast<const uint8_t*>(f->pointer);
  long length = f->word;
  long at = position < 0 ? 0 : (position > length ? length : position);
  f->cur = const_cast<uint8_t*>(bytes) + at;
  f->limit = const_cast<uint8_t*>(bytes) + length;
  f->count = static_cast<int32_t>(length);
  return 0;
}

// ---- String arrays ---------------------------------------------------------------------------
// word: the index of the next element; word2: the sfnts flag.

const PSObject* Element(const PSFile* f, int i) { return &f->object.value.elements[i]; }

int ElementLength(const PSFile* f, const PSObject* e) {
  int n = e->length;
  if (f->word2 && (n & 1)) n--;
  return n;
}

// Makes element i the buffer window; the slot reads the element's own bytes.
void Window(PSFile* f, const PSObject* e, int skip) {
  int n = ElementLength(f, e);
  uint8_t* bytes = e->value.bytes;
  f->cur = bytes + skip;
  f->limit = bytes + n;
}

int ArrayRefill(PSFile* f) {
  while (f->word < f->object.length) {
    const PSObject* e = Element(f, f->word++);
    if (PS_type(e) != PS_STRING) PS_message("....", " wrong type of string");
    int n = ElementLength(f, e);
    if (n <= 0 || !e->value.bytes) continue;
    Window(f, e, 0);
    AddCount(f, static_cast<size_t>(n));
    return n;
  }
  f->exhausted = 1;
  f->cur = f->limit = f->buffer;
  return -1;
}

int ArraySeek(PSFile* f, long position) {
  int elements = f->object.length;
  if (position < 1) {
    f->word = 0;
    f->count = 0;
    f->exhausted = 0;
    f->cur = f->limit = f->buffer;
    return 0;
  }
  long sum = 0;
  for (int i = 0; i < elements; i++) {
    const PSObject* e = Element(f, i);
    long n = ElementLength(f, e);
    if (sum + n >= position && n > 0) {
      Window(f, e, static_cast<int>(position - sum));
      f->word = i + 1;
      f->count = static_cast<int32_t>(sum + n);
      f->exhausted = 0;
      return 0;
    }
    sum += n;
  }
  return 0;  // beyond the end: nothing changes
}

// Takes a fresh slot for an opener: limitcheck when none is left.
int NewSlot(const char* tag, PSFile** out, int* index) {
  int i = PS_newfile(tag);
  if (i < 0) return Err(PS_Errors.limitcheck);
  *out = PS_fileslot(i);
  *index = i;
  return 0;
}

}  // namespace

int PS_isdiskfile(const PSFile* f) { return f && f->close == DiskClose; }

int PS_seek(PSFile* f, long position) {
  if (!f || f->savelevel < 0) return 0;
  if (f->seek) return f->seek(f, position) == 0 ? 1 : 0;
  if (PS_isdiskfile(f)) {
    FILE* stream = static_cast<FILE*>(f->stream);
    if (!stream || position < 0) return 0;
    bool writing = f->flags & PS_FILE_NOREAD;
    if (writing) PS_StdioFlush(f);
    if (fseek(stream, position, SEEK_SET) != 0) return 0;
    f->cur = f->buffer;
    if (writing) {
      f->limit = f->buffer + PS_FILEBUFFER;
      f->count = static_cast<int32_t>(position);
    } else {
      f->limit = f->buffer;
      f->count = static_cast<int32_t>(position);
    }
    return 1;
  }
  long now = PS_fileposition(f);
  if (position < now) {
    // The window [limit - (count - ...)]: the buffer holds the bytes from count - (limit - start).
    long start = static_cast<long>(f->count) - static_cast<long>(f->limit - f->buffer);
    if (f->cur < f->buffer || f->cur > f->buffer + PS_FILEBUFFER || position < start) return 0;
    f->cur = f->buffer + (position - start);
    return 1;
  }
  SkipTo(f, position);
  return 1;
}

PSObject PS_fileobject(int index) {
  PSObject o{};
  o.tag = PS_FILE;
  o.value.u = static_cast<uint32_t>(index);
  PSFile* f = (index >= 0 && index <= PS_NOFILE) ? PS_fileslot(index) : nullptr;
  o.length = f ? f->generation : 0;
  return o;
}

PSFile* PS_objfile(const PSObject* o) {
  if (!o || PS_type(o) != PS_FILE || o->value.u >= PS_MAXFILES || !g_slots) return nullptr;
  PSFile* f = &g_slots[o->value.u];
  if (f->savelevel < 0 || f->generation != o->length) return nullptr;
  return f;
}

constexpr size_t kDiskReadBuffer = 65536;

int PS_file(const char* path, const char* mode, int* index) {
  if (!path || !mode || !index) return Err(PS_Errors.typecheck);
  PSFile* f = nullptr;
  int i = 0;
  if (int e = NewSlot(path, &f, &i)) return e;
  char* name = xstrdup(path);
  if (!name) return Err(PS_Errors.VMerror);
  To_Backslashes(name);
  FILE* stream = nullptr;
  if (PS_IsUntrusted()) {
    // Judged by what is opened: a name judged before may lead elsewhere by now.
    int fd = -1;
    if (int e = PS_OpenJudged(name, mode[0], &fd)) {
      xfree(name, name);
      return e;
    }
    stream = fdopen(fd, mode);
    if (!stream) close(fd);
  } else {
    stream = fopen(name, mode);
  }
  if (!stream) {
    xfree(name, name);
    return Err(PS_Errors.undefinedfilename);
  }
  f->stream = stream;
  f->name = name;
  f->nameowned = 1;
  f->close = DiskClose;
  if (mode[0] == 'r') {
    // A read buffer wider than stdio's own: the windows of 256 bytes come out of it with a
    // system call per 64 KB rather than per 4 KB.  The slot owns it until DiskClose.
    if (void* wide = malloc(kDiskReadBuffer)) {
      if (setvbuf(stream, static_cast<char*>(wide), _IOFBF, kDiskReadBuffer) == 0)
        f->pointer = wide;
      else
        free(wide);
    }
    f->flags = PS_FILE_NOWRITE;
    f->refill = PS_StdioRefill;
    f->count = 0;
  } else {
    f->flags = PS_FILE_NOREAD;
    f->flush = PS_StdioFlush;
    f->count = PS_FILEBUFFER;
    f->limit = f->buffer + PS_FILEBUFFER;
  }
  f->savelevel = static_cast<int16_t>(SlotLevel());
  *index = i;
  return 0;
}

int PS_widenwritebuffer(int index) {
  if (index < 0 || index >= PS_MAXFILES) return -1;
  PSFile* f = PS_fileslot(index);
  // Nothing may have reached the C library's stream yet (the count moves at each flush).
  if (!f || f->savelevel < 0 || f->close != DiskClose || f->flush != PS_StdioFlush || f->pointer || !f->stream ||
      f->count != PS_FILEBUFFER)
    return -1;
  // The slot owns the buffer until DiskClose, as it owns a read stream's.
  void* wide = malloc(kDiskReadBuffer);
  if (!wide) return -1;
  if (setvbuf(static_cast<FILE*>(f->stream), static_cast<char*>(wide), _IOFBF, kDiskReadBuffer) != 0) {
    free(wide);
    return -1;
  }
  f->pointer = wide;
  return 0;
}

int PS_stringfile(const uint8_t* bytes, int length, int* index) {
  if (!index || length < 0 || (!bytes && length)) return Err(PS_Errors.typecheck);
  PSFile* f = nullptr;
  int i = 0;
  if (int e = NewSlot("PS_stringfile", &f, &i)) return e;
  static const uint8_t empty[1] = {0};
  if (!bytes) bytes = empty;
  f->name = "StringDecode";
  f->flags = PS_FILE_NOWRITE;
  f->pointer = const_cast<uint8_t*>(bytes);
  f->word = length;
  f->cur = const_cast<uint8_t*>(bytes);
  f->limit = const_cast<uint8_t*>(bytes) + length;
  f->count = length;
  f->seek = StringSeek;
  f->savelevel = static_cast<int16_t>(SlotLevel());
  *index = i;
  return 0;
}

int PS_stringarrayfile(const PSObject* object, int sfnts, int* index) {
  if (!object || !index) return Err(PS_Errors.typecheck);
  int type = PS_type(object);
  if (type == PS_STRING) {
    if (int e = PS_stringfile(object->value.bytes, object->length, index)) return e;
    PS_fileslot(*index)->object = *object;
    return 0;
  }
  if (type != PS_ARRAY && type != PS_PACKEDARRAY) return Err(PS_Errors.typecheck);
  for (int k = 0; k < object->length; k++)
    if (PS_type(&object->value.elements[k]) != PS_STRING) return Err(PS_Errors.typecheck);
  PSFile* f = nullptr;
  int i = 0;
  if (int e = NewSlot("StringArrayDecode", &f, &i)) return e;
  f->name = "StringArrayDecode";
  f->flags = PS_FILE_NOWRITE;
  f->object = *object;
  f->word = 0;
  f->word2 = sfnts ? 1 : 0;
  f->refill = ArrayRefill;
  f->seek = ArraySeek;
  f->savelevel = static_cast<int16_t>(SlotLevel());
  *index = i;
  return 0;
}
