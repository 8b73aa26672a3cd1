// editTTF's rewriting of name records over any name table.
//
// Input: a byte n, n bytes of the new family name, then the name table's body.  Checks that
// the edit either refuses (rangecheck, the table unchanged) or points every record of nameID 1
// and 4 at the new name (one byte a character, or two for a record whose old string held a zero
// byte) inside the table, leaving the other records as they were; then that the font written
// with the table sums to 0xB1B0AFBA.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/fontmanagement.h"
#include "fonts/ttf_build.h"
#include "pskernel/pskernel.h"

namespace {

int Quiet(const char*, const char*) { return 0; }

void Check(bool ok) {
  if (!ok) abort();
}

void Start() {
  static bool started = [] {
    PS_setmessagehook(&Quiet);
    return PS_initcore() == 1;
  }();
  Check(started);
}

uint32_t U16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

// The buffer that counts the bytes written and their 32-bit sum.
struct Summer {
  uint64_t bytes = 0;
  uint32_t sum = 0;
  uint8_t word[4] = {};
  void Add(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
      word[bytes % 4] = p[i];
      if (++bytes % 4 == 0) sum += U16(word) << 16 | U16(word + 2);
    }
  }
};
Summer g_summer;

int Flush(PSFile* f) {
  g_summer.Add(f->buffer, static_cast<size_t>(f->cur - f->buffer));
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  return 0;
}
int Close(PSFile*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Start();
  if (size < 1) return 0;
  size_t n = data[0];
  if (n > size - 1) n = size - 1;
  std::string name(reinterpret_cast<const char*>(data + 1), n);
  const uint8_t* body = data + 1 + n;
  size_t length = size - 1 - n;
  if (length > 200000) return 0;

  TTFFont* font = new_font();
  Check(font != nullptr);
  TTFTable* t = ttf_add_table(font, "name");
  put_bytes(t, body, length);
  put_head(font, TTFHead{0x00010000, 3, 1000, 0}, 0);
  std::vector<uint8_t> before(t->body, t->body + t->length);
  int r = edit_name_records(t, name.data(), static_cast<int>(name.size()));
  if (r) {
    Check(r == static_cast<int>(PS_Errors.rangecheck));
    Check(t->length == before.size() && (before.empty() || memcmp(t->body, before.data(), before.size()) == 0));
  } else if (length >= 6) {
    uint32_t count = U16(t->body + 2), strings = U16(t->body + 4);
    for (uint32_t i = 0; i < count && 6 + 12 * (i + 1) <= before.size(); i++) {
      const uint8_t* rec = t->body + 6 + 12 * i;
      const uint8_t* old = before.data() + 6 + 12 * i;
      uint32_t id = U16(rec + 6);
      if (id != 1 && id != 4) {
        Check(memcmp(rec, old, 12) == 0);
        continue;
      }
      uint32_t len = U16(rec + 8), at = strings + U16(rec + 10);
      Check(at + len <= t->length);
      bool wide = len == 2 * name.size() && len != name.size();
      for (size_t k = 0; k < name.size(); k++) {
        if (wide) Check(t->body[at + 2 * k] == 0 && t->body[at + 2 * k + 1] == static_cast<uint8_t>(name[k]));
        else Check(len == name.size() && t->body[at + k] == static_cast<uint8_t>(name[k]));
      }
    }
  }
  int slot = PS_newfile("fuzz");
  Check(slot >= 0);
  PSFile* f = PS_fileslot(slot);
  f->flags = PS_FILE_NOREAD;
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  f->flush = Flush;
  f->close = Close;
  f->savelevel = 0;
  g_summer = Summer{};
  Check(write_font(font, f) == 0);
  PS_closefile(slot);
  Check(g_summer.bytes % 4 == 0 && g_summer.sum == 0xB1B0AFBAu);
  ttf_free(font);
  return 0;
}
