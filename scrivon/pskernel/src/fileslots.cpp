// The file slot table and the byte access shared by every stream kind.
#include <cstdio>
#include <cstring>

#include "pskernel/pskernel.h"

namespace {

// PS_MAXFILES slots and one more record that stands for "no file" (index PS_NOFILE).
PSFile* g_slots = nullptr;

void Prepare(PSFile* f) {
  f->cur = f->limit = f->buffer;
  f->exhausted = 0;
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
  for (int i = 0; i < n; i++) {
    if (f->cur < f->limit && f->savelevel >= 0 && !(f->flags & PS_FILE_NOWRITE))
      *f->cur++ = p[i];
    else
      PS_putc(f, p[i]);
  }
  return 0;
}

int PS_writehex(PSFile* f, const void* bytes, int n) {
  static const char digits[] = "0123456789ABCDEF";
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  for (int i = 0; i < n; i++) {
    PS_putc(f, digits[p[i] >> 4]);
    PS_putc(f, digits[p[i] & 15]);
  }
  return 0;
}

int PS_read(PSFile* f, void* buffer, int n) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int got = 0;
  while (got < n) {
    int c = PS_getc(f);
    if (c < 0) break;
    out[got++] = static_cast<uint8_t>(c);
  }
  return got;
}

long PS_fileposition(const PSFile* f) { return static_cast<long>(f->count) - static_cast<long>(f->limit - f->cur); }

int PS_closefile(int index) {
  if (index < 0 || index >= PS_MAXFILES) return static_cast<int>(PS_Errors.typecheck);
  if (!g_slots) return 0;
  // The walk follows close links; a chain can be no longer than the table.
  for (int step = 0; step <= PS_MAXFILES; step++) {
    PSFile* f = &g_slots[index];
    if (f->savelevel < 0) return 0;
    if (!(f->flags & PS_FILE_NOWRITE) && f->flush && f->cur > f->buffer) f->flush(f);
    if (f->close) f->close(f);
    if (f->nameowned && f->name) xfree(const_cast<char*>(f->name), "PSKERNEL");
    f->name = nullptr;
    f->nameowned = 0;
    f->savelevel = -1;
    f->cur = f->limit = f->buffer;
    f->flags = PS_FILE_NOREAD | PS_FILE_NOWRITE;
    uint32_t link = f->closelink;
    f->closelink = 0;
    if (link == 0 || link > PS_MAXFILES || f->source < 0) return 0;
    int next = static_cast<int>(link - 1);
    if (g_slots[next].generation != f->sourcegeneration) return 0;
    index = next;
  }
  return 0;
}
