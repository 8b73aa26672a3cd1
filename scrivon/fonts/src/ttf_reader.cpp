// The TrueType and OpenType reader: the offset table and directory (collections too), the table
// readers, the glyph dictionaries of loadttfmetric and loadttfglyphs, the information dictionary
// and whole fonts as table lists.
#include "fonts/ttf_reader.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fonts/font_tables.h"
#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"
#include "pskernel/psvm.h"

// Three entry points open a font file the same way: split the path, open it, read its directory,
// then fetch tables by tag. The metric and information paths copy each table into memory and parse
// it with bounds-checked big-endian reads, while whole-font loading only keeps the raw bodies.
// Header values pass between the table readers through the global TTF_State, so the glyph count
// must be read before names, widths or codes. One load at a time can therefore use this state, and
// its values stay until the next metric or information call resets them.
TTFReadState TTF_State;

namespace {

// The separate declaration carries the printf attribute, so the compiler checks arguments against
// the format. Text beyond 511 characters is cut.
void Say(const char* prefix, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Say(const char* prefix, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  PS_message(prefix, text);
}

// The caller supplies the five-byte buffer and the result points into it, so it lives as long as
// that buffer. The top byte comes first: 0x68656164 gives "head".
const char* TagText(uint32_t tag, char (&text)[5]) {
  for (int i = 0; i < 4; i++) {
    char c = static_cast<char>((tag >> (24 - 8 * i)) & 0xFF);
    // Tags come straight from the file, so bytes outside printable ASCII are shown as '?' in
    // messages.
    text[i] = (c >= 32 && c < 127) ? c : '?';
  }
  text[4] = 0;
  return text;
}

// The overrun flag stays set once a read has failed, so a reader can take all its fields first and
// report a short table once at the end.
void ReportOverrun(const TTFBytes* t) {
  if (!t->overrun) return;
  char tag[5];
  Say("TTF-Load-ERROR: ", "the '%s' table (%u bytes) ends before its fields do", TagText(t->tag, tag), t->length);
}

void ResetState() {
  memset(&TTF_State, 0, sizeof TTF_State);
  // 1000 is the value in force until ttf_read_head stores the font's own.
  TTF_State.unitsPerEm = 1000;
}

// One accepted directory record.
struct Record {
  uint32_t tag, checkSum, offset, length;
};

struct Directory {
  uint32_t version = 0;
  std::vector<Record> records;
  // The last record with that tag, or null.
  const Record* find(uint32_t tag) const {
    // Scanning from the end makes the last of several records with the same tag win, the same
    // choice ttf_find_table makes. The pointer refers into records and is valid only while that
    // vector is unchanged.
    for (size_t i = records.size(); i-- > 0;)
      if (records[i].tag == tag) return &records[i];
    return nullptr;
  }
};

// Only regular files are fonts (a folder or a device would open too).
bool OpenFile(const char* path, TTFFile* f) {
  f->path = path;
  f->file = nullptr;
  std::error_code ec;
  // The error_code overload reports a missing or unreadable path as false instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  f->file = fopen(path, "rb");
  if (!f->file) return false;
  long size = -1;
  // The size found here is the limit for later seeks, directory entries and table ranges. A stream
  // that can't be measured leaves size at -1 and is closed again.
  if (fseek(f->file, 0, SEEK_END) == 0) size = ftell(f->file);
  if (size < 0) {
    fclose(f->file);
    f->file = nullptr;
    return false;
  }
  f->size = static_cast<uint64_t>(size);
  return true;
}

void CloseFile(TTFFile* f) {
  if (f->file) fclose(f->file);
  // Clearing the pointer makes a second call harmless.
  f->file = nullptr;
}

bool Seek(TTFFile* f, uint64_t position) {
  // A position equal to the size is accepted, since an empty table or directory may end exactly
  // there.
  return position <= f->size && fseek(f->file, static_cast<long>(position), SEEK_SET) == 0;
}

// The offset table of the chosen member and its accepted records.  maxTables > 0 refuses a
// directory of more tables.
bool ReadDirectory(TTFFile* f, long member, Directory* dir, int maxTables) {
  if (!Seek(f, 0)) return false;
  uint32_t first = read_u32(f);
  uint64_t start = 0;
  // Both byte orders of the collection tag are accepted. Any other first word is taken as the
  // version of a single font that starts at offset 0.
  if (first == TTF_Tag("ttcf") || first == TTF_Tag("fctt")) {
    // The two halves of the collection version are read only to reach the font count.
    read_u16(f);
    read_u16(f);
    uint32_t numFonts = read_u32(f);
    if (numFonts == 0) {
      Say("TTF-Load-ERROR: ", "the collection %s holds no font", f->path);
      return false;
    }
    // A negative member, which ttf_file_path gives when the path names none, or one past the last
    // font selects font 0 instead of failing.
    uint64_t index = (member >= 0 && static_cast<uint64_t>(member) < numFonts) ? static_cast<uint64_t>(member) : 0;
    // Member offsets of 4 bytes each follow a 12-byte header, so member 2 has its offset at 12 + 4
    // * 2 = 20.
    uint64_t entry = 12 + 4 * index;
    if (entry + 4 > f->size || !Seek(f, entry)) {
      Say("TTF-Load-ERROR: ", "the offset of collection member %" PRIu64 " lies past the end of %s", index, f->path);
      return false;
    }
    start = read_u32(f);
    // The offset table takes 12 bytes, so all of it must fit before its version is read.
    if (start + 12 > f->size || !Seek(f, start)) {
      Say("TTF-Load-ERROR: ", "collection member %" PRIu64 " at offset %" PRIu64 " lies outside %s (%" PRIu64 " bytes)",
          index, start, f->path, f->size);
      return false;
    }
    dir->version = read_u32(f);
  } else {
    dir->version = first;
  }
  // The stream stands just after the version in both branches. The six search-help bytes that
  // follow the count are not used; the seek to start + 12 passes over them.
  uint32_t numTables = read_u16(f);
  if (maxTables > 0 && numTables > static_cast<uint32_t>(maxTables)) {
    Say("TTF-Load-ERROR: ", "%s has %u tables, more than %d", f->path, numTables, maxTables);
    return false;
  }
  // Each directory record takes 16 bytes. A 100-byte file with its font at 0 has room for (100 - 0
  // - 12) / 16 = 5 records.
  uint64_t room = f->size >= start + 12 ? (f->size - start - 12) / 16 : 0;
  // A count too large for the file is reduced rather than refused, which also keeps the buffer
  // below from growing past the file's size.
  if (numTables > room) {
    Say("TTF-Load-ERROR: ", "the directory of %u tables passes the end of %s; %" PRIu64 " are read", numTables,
        f->path, room);
    numTables = static_cast<uint32_t>(room);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(numTables) * 16);
  if (!Seek(f, start + 12) || (numTables && fread(bytes.data(), 1, bytes.size(), f->file) != bytes.size()))
    return false;
  // The records are parsed from memory with the same reader as the tables. The buffer was filled
  // completely, so these reads can't run past it.
  TTFBytes t{bytes.data(), static_cast<uint32_t>(bytes.size()), 0, false, 0};
  dir->records.reserve(numTables);
  for (uint32_t i = 0; i < numTables; i++) {
    Record r;
    r.tag = t.u32();
    r.checkSum = t.u32();
    r.offset = t.u32();
    r.length = t.u32();
    // The sum is taken in 64 bits because offset plus length can wrap in 32 and look small.
    // Records outside the file are dropped here, which is why later code can use an accepted range
    // without testing it again.
    if (static_cast<uint64_t>(r.offset) + r.length > f->size) {
      char tag[5];
      Say("TTF-Load-ERROR: ", "'%s' table at %u, length %u, passes the end of %s (%" PRIu64 " bytes)",
          TagText(r.tag, tag), r.offset, r.length, f->path, f->size);
      continue;
    }
    dir->records.push_back(r);
  }
  return true;
}

// The bytes of a table (the record is inside the file).
struct Table {
  std::vector<uint8_t> bytes;
  // The view points into bytes, so it must not be used after that buffer is resized or destroyed.
  TTFBytes view{};
  bool present = false;
};

bool LoadTable(TTFFile* f, const Record* r, Table* t) {
  // A null record is the result of a failed find, so callers can nest the two calls. It returns
  // false without a message; the caller decides whether a missing table matters.
  if (!r) return false;
  t->bytes.resize(r->length);
  if (r->length && (!Seek(f, r->offset) || fread(t->bytes.data(), 1, r->length, f->file) != r->length)) {
    char tag[5];
    Say("TTF-Load-ERROR: ", "can't read the '%s' table of %s", TagText(r->tag, tag), f->path);
    return false;
  }
  t->view = TTFBytes{t->bytes.data(), r->length, 0, false, r->tag};
  // Set only after a full read, so present also tells an unreadable table from an empty one.
  t->present = true;
  return true;
}

// Interning copies the text (the pool keeps its own).
uint32_t Intern(const char* text, size_t n) { return PS_namen(text, n, 1); }
uint32_t Intern(const char* text) { return PS_name(text, 1); }

uint32_t NotdefId() {
  // Zero means the name has not been looked up yet; afterwards the stored id is reused.
  static uint32_t id = 0;
  if (!id) id = PS_name(".notdef", 0);
  return id;
}

// How many glyph entries the dictionary may hold: the font's glyph count, within its capacity.
int Capacity(const PSDict* dict) { return std::min<int>(dict->maximum, TTF_State.numGlyphs); }

// Entries up to glyph exist (new ones with key 0).
void Grow(PSDict* dict, int glyph) {
  // The maximum is not tested here, so callers keep glyph below Capacity(dict). Key 0 marks a
  // glyph without a name, which DropUnnamed removes at the end.
  while (dict->count <= glyph) {
    PSDictEntry& e = dict->entries[dict->count++];
    e.key = 0;
    e.value = PS_makenull();
  }
}

// A null object counts as no array, and that is how a missing encoding leads assign_glyph_name to
// integer keys.
bool IsArray(const PSObject* o) { return o && (PS_type(o) == PS_ARRAY || PS_type(o) == PS_PACKEDARRAY); }

// A fresh string of n bytes in the current VM (one more byte that stays 0).
bool NewBytes(uint32_t n, int unit, PSObject* out) {
  // A unit of 1 makes a byte string; any other value makes a string of n 16-bit units.
  return (unit == 1 ? PS_newstring(out, nullptr, n) : PS_newunicodestring(out, nullptr, n)) == 0;
}

void DefineInt(PSDict* d, const char* key, int v) {
  PSObject o = PS_makeint(v);
  PS_def(d, PS_name(key, 0), &o);
}

void DefineBytes(PSDict* d, const char* key, const uint8_t* bytes, uint32_t n) {
  PSObject s;
  // If the string can't be made, the key is simply left out of the dictionary.
  if (!NewBytes(n, 1, &s)) return;
  memcpy(s.value.bytes, bytes, n);
  PS_def(d, PS_name(key, 0), &s);
}

// The cmap subtable the reader takes: (3,1), else the last (3,0), else the first platform 0.
// Its offset and the bytes it may use; false when there is none.
bool ChooseSubtable(TTFBytes* t, uint32_t* offset, uint32_t* extent) {
  t->seek(0);
  t->u16();
  uint32_t count = t->u16();
  // Encoding records take 8 bytes each after a 4-byte header. With 20 bytes in the table at most
  // (20 - 4) / 8 = 2 records are looked at.
  if (static_cast<uint64_t>(count) * 8 + 4 > t->length) {
    Say("TTF-Load-ERROR: ", "the cmap table holds %u encoding records in %u bytes; the rest are ignored", count,
        t->length);
    count = t->length >= 4 ? (t->length - 4) / 8 : 0;
  }
  bool chosen = false;
  uint32_t best = 0;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t platform = t->u16();
    uint32_t encoding = t->u16();
    uint32_t off = t->u32();
    // Platform 0 counts only while nothing is chosen, whereas a platform 3 record replaces an
    // earlier choice. The loop stops at (3,1), since nothing can outrank it.
    bool wanted = (platform == 3 && (encoding == 1 || encoding == 0)) || (platform == 0 && !chosen);
    if (!wanted) continue;
    // Four bytes are needed because the subtable's format and declared length are read next. A
    // record that fails this leaves the choice to the others.
    if (static_cast<uint64_t>(off) + 4 > t->length) {
      Say("TTF-Load-ERROR: ", "cmap subtable (%u,%u) at %u lies outside the table (%u bytes)", platform, encoding, off,
          t->length);
      continue;
    }
    best = off;
    chosen = true;
    if (platform == 3 && encoding == 1) break;
  }
  if (!chosen) return false;
  *offset = best;
  // The declared length is used only if it covers the 14-byte format 4 header and stays inside the
  // table. Otherwise the subtable may use everything up to the end of the table.
  uint32_t declared = t->u16at(static_cast<uint64_t>(best) + 2, 0);
  uint32_t room = t->length - best;
  *extent = declared >= 14 && declared <= room ? declared : room;
  return true;
}

// Calls visit(code, glyph) for every code of a format 4 subtable, each code once.
template <typename Visit>
void WalkFormat4(const TTFBytes* t, uint32_t at, uint32_t extent, Visit visit) {
  const uint8_t* s = t->data + at;
  // Positions count from the start of the subtable. A read beyond its extent gives 0, which as a
  // glyph number means the missing glyph.
  auto u16 = [&](uint64_t p) -> uint32_t { return p + 2 <= extent ? static_cast<uint32_t>((s[p] << 8) | s[p + 1]) : 0; };
  uint32_t segments = u16(6) / 2;
  // The fixed part is a 14-byte header, four arrays of 2 bytes per segment and 2 bytes of padding
  // after the end codes. If that does not fit, only the segments that do are kept.
  if (14 + static_cast<uint64_t>(segments) * 8 + 2 > extent) {
    uint32_t fit = extent > 16 ? (extent - 16) / 8 : 0;
    Say("TTF-Load-ERROR: ", "cmap format 4 subtable of %u bytes holds %u segments, not %u", extent, fit, segments);
    segments = fit;
  }
  uint32_t used = segments;
  if (segments > TTF_MAX_SEGMENTS) {
    Say("WARNING: There are too many segments in CMAP: ", " %u > %d", segments, TTF_MAX_SEGMENTS);
    PS_message("NOTE:    ", "Extra segments will be just ignored.");
    used = TTF_MAX_SEGMENTS;
  }
  // With 3 segments the end codes start at 14, the start codes at 22, the deltas at 28 and the
  // range offsets at 34. These positions use segments rather than used, because ignoring extra
  // segments does not move the arrays in the file.
  uint64_t ends = 14, starts = ends + 2 * static_cast<uint64_t>(segments) + 2;
  uint64_t deltas = starts + 2 * static_cast<uint64_t>(segments), ranges = deltas + 2 * static_cast<uint64_t>(segments);
  // Starting at -1 lets the first segment begin at code 0.
  int64_t previousEnd = -1;
  for (uint32_t i = 0; i < used; i++) {
    uint32_t end = u16(ends + 2 * i), start = u16(starts + 2 * i);
    uint32_t delta = u16(deltas + 2 * i), range = u16(ranges + 2 * i);
    // Segments must rise without overlap, which is what guarantees that no code is visited twice.
    // A skipped segment leaves previousEnd as it was, so it can't block the good ones after it.
    if (end < start || static_cast<int64_t>(start) <= previousEnd) {
      Say("WARNING: ", "cmap segment %u (%u to %u) is out of order and is skipped", i, start, end);
      continue;
    }
    previousEnd = end;
    // The counter is 32 bits wide because end may be 0xFFFF; a 16-bit counter would wrap to 0 and
    // the loop would not end.
    for (uint32_t code = start; code <= end; code++) {
      uint32_t glyph;
      if (range == 0) {
        // The sum works modulo 65536, so deltas can act as negative numbers: code 0x41 with delta
        // 0xFFE0 gives glyph 0x21.
        glyph = (code + delta) & 0xFFFF;
      } else {
        // The range offset counts from its own place in the array. For segment 1 of 3 with range 4
        // and the third code, p = 34 + 2 + 4 + 4 = 44, the third glyph number after the arrays,
        // which end at 40.
        uint64_t p = ranges + 2 * static_cast<uint64_t>(i) + range + 2 * static_cast<uint64_t>(code - start);
        glyph = u16(p);
        // Zero stays the missing glyph; adding the delta would turn it into some other glyph.
        if (glyph) glyph = (glyph + delta) & 0xFFFF;
      }
      visit(code, glyph);
    }
  }
}

// The standard name of a post index, or a made "_%d" name with the warning.
uint32_t UnnamedGlyph(int index) {
  char text[16];
  // The number is the post name index, not the glyph number: index 300 gives "_300". Glyphs
  // sharing such an index share the made name.
  snprintf(text, sizeof text, "_%d", index);
  PS_message("WARNING: A glyph has no postscript name, use ", text);
  return Intern(text);
}

// The names of a post table into name ids by glyph: count entries (already clamped).  Returns 0,
// or 1 for a version that holds no names.
int ReadPostNames(TTFBytes* t, int count, int maxGlyphs, const char* fontName, bool toPs, std::vector<uint32_t>* ids,
                  int* entries) {
  t->seek(0);
  uint32_t version = t->u32();
  // With the version this passes the 32-byte header, after which the data of each version starts.
  t->skip(28);
  if (version == 0x00010000) {
    *entries = std::min(count, static_cast<int>(TTF_MAC_GLYPHS));
    // Version 1.0 stores no names: glyph i has the i-th standard name, so glyphs beyond that list
    // get none.
    for (int i = 0; i < *entries; i++) (*ids)[i] = Intern(TTF_MacGlyphNames[i]);
    return 0;
  }
  if (version == 0x00020000) {
    int n = t->u16();
    if (n != TTF_State.numGlyphs) PS_message("WARNING: ", "post table includes wrong number of glyphs");
    if (n > maxGlyphs) {
      Say("WARNING: ", "the post table names %d glyphs, only %d fit: the rest are dropped", n, maxGlyphs);
    }
    int kept = std::min(n, maxGlyphs);
    std::vector<uint16_t> index(n);
    // All n indices are read, including those that will be dropped, because the strings begin
    // right after the last one.
    for (int i = 0; i < n; i++) index[i] = t->u16();
    ReportOverrun(t);
    // The Pascal strings after the indices, up to the end of the table.
    std::vector<std::pair<uint32_t, uint32_t>> strings;
    // Each string is a length byte followed by its text, so they can only be located by walking
    // them in order. Each is kept as the offset and length of its text.
    uint32_t p = t->pos;
    while (p < t->length) {
      uint32_t len = t->data[p];
      if (static_cast<uint64_t>(p) + 1 + len > t->length) {
        Say("TTF-Load-ERROR: ", "a glyph name of the post table of %s passes the end of the table", fontName);
        // Nothing after a string that doesn't fit can be located, so the walk stops. Indices that
        // point past the strings found get a made name.
        break;
      }
      strings.push_back({p + 1, len});
      p += 1 + len;
    }
    for (int i = 0; i < kept; i++) {
      // Indices below TTF_MAC_GLYPHS select a standard name and the rest select a string:
      // TTF_MAC_GLYPHS + 2 takes the third. An empty string counts as no name.
      uint32_t k = index[i];
      if (k < TTF_MAC_GLYPHS) {
        (*ids)[i] = Intern(TTF_MacGlyphNames[k]);
      } else if (k - TTF_MAC_GLYPHS < strings.size() && strings[k - TTF_MAC_GLYPHS].second > 0) {
        const auto& s = strings[k - TTF_MAC_GLYPHS];
        (*ids)[i] = Intern(reinterpret_cast<const char*>(t->data + s.first), s.second);
      } else {
        (*ids)[i] = UnnamedGlyph(static_cast<int>(k));
      }
    }
    *entries = kept;
    return 0;
  }
  if (version == 0x00025000) {
    // The glyph count stored here is passed over; the caller's count decides how many are read.
    t->u16();
    *entries = count;
    for (int i = 0; i < count; i++) {
      // Version 2.5 stores a signed distance from the glyph number to its standard name: glyph 36
      // with -3 takes name 33.
      int k = i + static_cast<int8_t>(t->u8());
      (*ids)[i] = (k >= 0 && k < TTF_MAC_GLYPHS) ? Intern(TTF_MacGlyphNames[k]) : UnnamedGlyph(k);
    }
    ReportOverrun(t);
    return 0;
  }
  if (version == 0x00030000) {
    if (toPs)
      PS_message("WARNING: Unsupported format of post table: ", "3.0 load_post_to_ps");
    else
      PS_message("WARNING: Unsupported format of post table.", "3.0 - load_post");
    // The result 1 sends the callers to the 'CFF ' table, where they have one, for names.
    return 1;
  }
  char text[64];
  snprintf(text, sizeof text, toPs ? "ERROR: wrong(1) format %x of post table in " : "ERROR: wrong format %x of post table in ",
           version);
  PS_message(text, fontName);
  return 1;
}

// Glyph entries whose key is 0 are dropped, keeping the order of the rest; the count dropped.
int DropUnnamed(PSDict* dict) {
  // Entries move down in place. From here on an entry's position is no longer its glyph number.
  int kept = 0;
  for (int i = 0; i < dict->count; i++)
    if (dict->entries[i].key) dict->entries[kept++] = dict->entries[i];
  int dropped = dict->count - kept;
  dict->count = static_cast<uint16_t>(kept);
  return dropped;
}

void SortByKey(PSDict* dict) {
  // The signed comparison puts integer keys, which have the top bit set, before name keys. The
  // stable sort keeps glyphs that share a key in glyph order.
  std::stable_sort(dict->entries, dict->entries + dict->count, [](const PSDictEntry& a, const PSDictEntry& b) {
    return static_cast<int32_t>(a.key) < static_cast<int32_t>(b.key);
  });
}

const char* BaseName(const char* path) {
  const char* base = path;
  // Either kind of slash ends a folder, since the path may hold both.
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

}  // namespace

// ---- Reading primitives ----------------------------------------------------------------------

namespace {
// Reads n bytes, at most 4, with the most significant first. Missing bytes count as 0xFF after a
// message: a four-byte read that finds only 00 01 gives 0x0001FFFF. Callers get no error value, so
// they test the ranges of what they read.
uint32_t ReadFileBytes(TTFFile* f, int n) {
  uint8_t b[4];
  size_t got = fread(b, 1, static_cast<size_t>(n), f->file);
  if (got < static_cast<size_t>(n)) {
    PS_message("TTF-Load-ERROR: ", "Unexpected EOF");
    for (size_t i = got; i < static_cast<size_t>(n); i++) b[i] = 0xFF;
  }
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | b[i];
  return v;
}
}  // namespace

uint16_t read_u16(TTFFile* file) { return static_cast<uint16_t>(ReadFileBytes(file, 2)); }
uint32_t read_u32(TTFFile* file) { return ReadFileBytes(file, 4); }

uint8_t TTFBytes::u8() {
  if (pos + 1 > length) {
    overrun = true;
    return 0xFF;
  }
  return data[pos++];
}
// A failed read also moves to the end of the table, so the reads after it fail too instead of
// picking up a stray last byte.
uint16_t TTFBytes::u16() {
  if (static_cast<uint64_t>(pos) + 2 > length) {
    overrun = true;
    pos = length;
    return 0xFFFF;
  }
  uint16_t v = static_cast<uint16_t>((data[pos] << 8) | data[pos + 1]);
  pos += 2;
  return v;
}
uint32_t TTFBytes::u32() {
  // The high half is read in its own statement because C++ does not fix the order in which the
  // operands of | are evaluated.
  uint32_t hi = u16();
  return (hi << 16) | u16();
}

// ---- Table readers ---------------------------------------------------------------------------

int ttf_read_head(TTFBytes* t) {
  t->seek(0);
  uint32_t version = t->u32();
  t->skip(4 + 4 + 4 + 2);  // fontRevision, checkSumAdjustment, magicNumber, flags
  TTF_State.unitsPerEm = t->u16();
  t->skip(16);  // created, modified
  // The box limits are signed: 0xFF38 becomes -200.
  TTF_State.xMin = static_cast<int16_t>(t->u16());
  TTF_State.yMin = static_cast<int16_t>(t->u16());
  TTF_State.xMax = static_cast<int16_t>(t->u16());
  TTF_State.yMax = static_cast<int16_t>(t->u16());
  TTF_State.macStyle = t->u16();
  ReportOverrun(t);
  if (version != 0x00010000) {
    PS_message("WARNING: wrong version of head table", nullptr);
    // A wrong version is a failure here, and both callers give up the font. In maxp and hhea it is
    // only a warning.
    return 1;
  }
  return 0;
}

int ttf_read_maxp(TTFBytes* t) {
  t->seek(0);
  uint32_t version = t->u32();
  if (version != 0x00010000 && version != 0x00005000) Say("WARNING: ", "wrong version %x of maxp table", version);
  TTF_State.numGlyphs = t->u16();
  // A failed read yields 0xFFFF, which would pass for a real count of 65535 glyphs, so it is
  // replaced by 0. Capacity and the name arrays are sized from this value.
  if (t->overrun) TTF_State.numGlyphs = 0;
  ReportOverrun(t);
  return 0;
}

int ttf_read_hhea(TTFBytes* t) {
  t->seek(0);
  uint32_t version = t->u32();
  if (version != 0x00010000) PS_message("WARNING: Wrong version of 'HHEA' table", nullptr);
  // The metric count is the last field, at offset 34: 4 bytes of version and 30 skipped.
  t->skip(30);
  TTF_State.numberOfHMetrics = t->u16();
  if (t->overrun) TTF_State.numberOfHMetrics = 0;
  ReportOverrun(t);
  return 0;
}

// Needs numberOfHMetrics from hhea, and entries whose position is still their glyph number. It
// therefore runs after the names are loaded and before DropUnnamed and SortByKey.
int ttf_read_hmtx(PSDict* dict, TTFBytes* t) {
  int entries = dict->count;
  int metrics = TTF_State.numberOfHMetrics;
  if (metrics == 0) {
    PS_message("WARNING: ", "numberOfHMetrics is 0: every width is 0");
  } else if (metrics > Capacity(dict)) {
    Say("WARNING: ", "hmtx holds %d metrics for %d glyphs: the rest are ignored", metrics, Capacity(dict));
    metrics = Capacity(dict);
  }
  // A metric is 4 bytes, the width and then a side bearing that is not used.
  if (static_cast<uint64_t>(metrics) * 4 > t->length) {
    Say("TTF-Load-ERROR: ", "the hmtx table (%u bytes) holds fewer than %d metrics", t->length, metrics);
    metrics = static_cast<int>(t->length / 4);
  }
  int width = 0;
  for (int i = 0; i < entries; i++) {
    // Glyphs past the last metric repeat its width. A fixed-pitch font with 1 metric and 300
    // glyphs gives all 300 the same width.
    if (i < metrics) width = t->u16at(static_cast<uint64_t>(i) * 4, 0);
    dict->entries[i].value = PS_makeint(width);
  }
  return 0;
}

int ttf_read_os2(TTFBytes* t) {
  TTFReadState& s = TTF_State;
  // The fields are cleared before the null test, so a font without the table leaves zeros for
  // ttf_info to work with.
  s.usWeightClass = s.usWidthClass = 0;
  s.fsType = 0;
  memset(s.panose, 0, sizeof s.panose);
  memset(s.ulUnicodeRange, 0, sizeof s.ulUnicodeRange);
  s.fsSelection = 0;
  memset(s.ulCodePageRange, 0, sizeof s.ulCodePageRange);
  if (!t) return 1;
  uint32_t version = t->u16at(0, 0);
  if (version > 4) Say("WARNING: wrong version of OS/2 table: ", "%X/len=%u", version, t->length);
  // The fields this reader takes lie at fixed places; those the table does not hold stay 0.
  uint32_t need = version == 0 ? 64 : 86;
  if (t->length < need)
    Say("TTF-Load-ERROR: ", "the OS/2 table of version %u has %u bytes, fewer than %u: the rest is not read", version,
        t->length, need);
  s.usWeightClass = t->u16at(4, 0);
  s.usWidthClass = t->u16at(6, 0);
  s.fsType = static_cast<int16_t>(t->u16at(8, 0));
  // The byte arrays are copied in file order without turning them into numbers, so multi-byte
  // values in them stay big-endian.
  if (t->length >= 42) memcpy(s.panose, t->data + 32, 10);
  if (t->length >= 58) memcpy(s.ulUnicodeRange, t->data + 42, 16);
  s.fsSelection = t->u16at(62, 0);
  if (version != 0 && t->length >= 86) memcpy(s.ulCodePageRange, t->data + 78, 8);
  return 0;
}

int ttf_read_name(TTFBytes* t, PSDict* info) {
  // The position in this list is the nameID, so the order must not change.
  static const char* const kKeys[8] = {"Copyright", "Family", "Style", "UID", "FullName", "Version", "FontName", "TradeMark"};
  uint32_t count = t->u16at(2, 0);
  uint32_t stringOffset = t->u16at(4, 0);
  if (6 + static_cast<uint64_t>(count) * 12 > t->length) {
    uint32_t fit = t->length >= 6 ? (t->length - 6) / 12 : 0;
    Say("TTF-Load-ERROR: ", "the name table holds %u records in %u bytes; %u are read", count, t->length, fit);
    count = fit;
  }
  bool taken[8] = {};
  for (uint32_t i = 0; i < count; i++) {
    uint64_t r = 6 + static_cast<uint64_t>(i) * 12;
    uint32_t platform = t->u16at(r, 0), id = t->u16at(r + 6, 0xFFFF);
    // Only platform 3 records are taken, and the first usable one for each nameID wins. The
    // language is not looked at.
    if (platform != 3 || id > 7 || taken[id]) continue;
    uint32_t length = t->u16at(r + 8, 0), offset = t->u16at(r + 10, 0);
    uint64_t at = static_cast<uint64_t>(stringOffset) + offset;
    if (at + length > t->length) {
      Say("TTF-Load-ERROR: ", "name record %u (nameID %u) at %" PRIu64 ", %u bytes, lies outside the table (%u bytes)",
          i, id, at, length, t->length);
      continue;
    }
    // Marked only after the range test, so a record outside the table does not keep a later good
    // one from being used.
    taken[id] = true;
    PSObject s;
    if (!NewBytes(length, 1, &s)) return 1;
    // The text is copied as the file holds it, with no conversion; length counts bytes, not
    // characters.
    memcpy(s.value.bytes, t->data + at, length);
    PS_def(info, PS_name(kKeys[id], 0), &s);
  }
  return 0;
}

int assign_glyph_name(PSDict* dict, int glyph, const PSObject* encoding, uint32_t code) {
  // This is the only case that returns 0. A code that gives no name still returns 1, leaving the
  // entry with key 0 if it had none.
  if (glyph < 0 || glyph >= Capacity(dict)) return 0;
  Grow(dict, glyph);
  uint32_t key = 0;
  if (!IsArray(encoding)) {
    // Without an encoding array the code itself is the key, marked by the top bit: code 65 becomes
    // 0x80000041.
    key = code | 0x80000000u;
  } else {
    const PSObject* e = encoding->value.elements;
    int n = encoding->length;
    // An encoding is either 256-entry pages of names or one flat list. Slot 240 is tried as well
    // as slot 0, since it is the page for codes 0xF000 to 0xF0FF and may be the one that is
    // filled.
    bool pages = (n > 0 && IsArray(&e[0])) || (n > 240 && IsArray(&e[240]));
    if (pages) {
      uint32_t hi = code / 256, lo = code % 256;
      // Code 0x2022 looks in page 32 at position 34. A missing page, a page of another length or a
      // .notdef entry leaves key at 0.
      if (hi < static_cast<uint32_t>(n) && IsArray(&e[hi]) && e[hi].length == 256) {
        const PSObject& name = e[hi].value.elements[lo];
        if (PS_type(&name) == PS_NAME && name.value.u != NotdefId()) key = name.value.u;
      }
      if (!key) {
        char text[16];
        // Codes the pages don't name get a name made from the code, such as "uni2022", so the
        // glyph isn't lost.
        snprintf(text, sizeof text, "uni%04X", code & 0xFFFF);
        key = PS_name(text, 1);
      }
    } else {
      // A flat list serves only codes 0xF000 to 0xF0FF, by their low byte: 0xF041 takes entry 65.
      if (code < 0xF000 || code > 0xF0FF) return 1;
      uint32_t lo = code % 256;
      if (lo >= static_cast<uint32_t>(n) || PS_type(&e[lo]) != PS_NAME) return 1;
      key = e[lo].value.u;
    }
  }
  PSDictEntry& entry = dict->entries[glyph];
  // The first code to reach a glyph names it. WalkFormat4 goes upwards, so that is the lowest code
  // that gives a name; a later one with a different name is only reported.
  if (entry.key == 0) {
    entry.key = key;
  } else if (entry.key != key) {
    char text[600];
    char old[256];
    if (PS_isintkey(entry.key))
      snprintf(old, sizeof old, "%u", entry.key & 0x7FFFFFFFu);
    else
      snprintf(old, sizeof old, "%s", PS_namestring(entry.key));
    std::string wanted = PS_isintkey(key) ? std::to_string(key & 0x7FFFFFFFu) : std::string(PS_namestring(key));
    snprintf(text, sizeof text, "%s[%d] -> needs %s", old, glyph, wanted.c_str());
    PS_message("Already assigned glyph ", text);
  }
  return 1;
}

int ttf_read_cmap(PSDict* dict, TTFBytes* t, const PSObject* encoding, const char* fontName) {
  uint32_t at, extent;
  if (!t || !ChooseSubtable(t, &at, &extent)) {
    PS_message("ERROR: There is no CMAP Table for ", "PaltformID =3, EncodingID = 1");
    return 1;
  }
  uint32_t format = t->u16at(at, 0);
  if (format != 4) {
    char text[64];
    snprintf(text, sizeof text, "ERROR: Unsupported(0) CMAP format %u in ", format);
    PS_message(text, fontName);
    return 1;
  }
  int capacity = Capacity(dict);
  // Glyph 0 is the missing glyph (the codes of the closing 0xFFFF segment reach it too): it is
  // always .notdef, never named after a code.
  WalkFormat4(t, at, extent, [&](uint32_t code, uint32_t glyph) {
    if (glyph > 0 && static_cast<int>(glyph) < capacity) assign_glyph_name(dict, static_cast<int>(glyph), encoding, code);
  });
  if (capacity > 0) {
    Grow(dict, 0);
    if (!dict->entries[0].key) dict->entries[0].key = NotdefId();
  }
  // Glyph 1 becomes .null only if no code has named it.
  if (capacity > 1) {
    Grow(dict, 1);
    if (!dict->entries[1].key) dict->entries[1].key = PS_name(".null", 0);
  }
  return 0;
}

int ttf_read_cmap_to_ps(TTFBytes* t, PSDict* info, const char* fontName) {
  uint32_t at, extent;
  if (!t || !ChooseSubtable(t, &at, &extent)) {
    PS_message("ERROR: There is no CMAP Table for ", "PaltformID =3, EncodingID = 1/0");
    return 1;
  }
  uint32_t format = t->u16at(at, 0);
  if (format != 4) {
    char text[64];
    snprintf(text, sizeof text, "ERROR: Unsupported(1) CMAP format %u in ", format);
    PS_message(text, fontName);
    return 1;
  }
  PSObject pages;
  // The array has one slot for each high byte of a code. A page of 256 glyph numbers is made when
  // the first code in it is visited, so unused ranges cost only their slot.
  if (PS_newarray(&pages, 256)) return 1;
  PS_def(info, PS_name("CMap", 0), &pages);
  bool failed = false;
  WalkFormat4(t, at, extent, [&](uint32_t code, uint32_t glyph) {
    PSObject& page = pages.value.elements[code / 256];
    if (PS_type(&page) != PS_UNICODESTRING) {
      PSObject s;
      if (!NewBytes(256, 2, &s)) {
        // Returning here leaves only the visitor, not the walk, so the failure is remembered for
        // the return value.
        failed = true;
        return;
      }
      // Assigning the whole object would overwrite the slot's storelevel, so it is carried over.
      // load_post_to_ps does the same.
      s.storelevel = page.storelevel;
      page = s;
    }
    // Code 0x0416 is stored in page 4 at unit 22.
    page.value.units[code % 256] = static_cast<uint16_t>(glyph);
  });
  return failed ? 1 : 0;
}

int load_post(PSDict* dict, TTFBytes* t, const char* fontName) {
  int capacity = Capacity(dict);
  std::vector<uint32_t> ids(static_cast<size_t>(capacity));
  int entries = 0;
  // The names go to a separate list first, so a table without usable names leaves the dictionary
  // as it was.
  if (ReadPostNames(t, capacity, capacity, fontName, false, &ids, &entries)) return 1;
  dict->count = 0;
  // After this, entry i stands for glyph i. Glyphs past the names read get no entry.
  if (entries > 0) Grow(dict, entries - 1);
  for (int i = 0; i < entries; i++) dict->entries[i].key = ids[i];
  return 0;
}

int load_post_to_ps(TTFBytes* t, PSDict* info, const char* fontName) {
  int count = TTF_State.numGlyphs;
  std::vector<uint32_t> ids(static_cast<size_t>(count));
  int entries = 0;
  if (ReadPostNames(t, count, count, fontName, true, &ids, &entries)) return 1;
  PSObject names;
  if (PS_newarray(&names, count)) return 1;
  for (int i = 0; i < count; i++) {
    uint8_t level = names.value.elements[i].storelevel;
    // The array has a name for each glyph of the font; those the table leaves out are .notdef.
    names.value.elements[i] = PS_makename(i < entries ? ids[i] : NotdefId(), 0);
    names.value.elements[i].storelevel = level;
  }
  PS_def(info, PS_name("Post", 0), &names);
  return 0;
}

// ---- Entry points ----------------------------------------------------------------------------

int ttf_file_path(const char* path, char* out, int size, long* member) {
  *member = -1;
  size_t n = strlen(path);
  const char* semi = strrchr(path, ';');
  // A collection member follows the last semicolon: "a.ttc;2" gives "a.ttc" and 2. If anything but
  // digits and one leading minus follows, the semicolon is part of the file name.
  if (semi && semi[1]) {
    const char* p = semi + 1;
    if (*p == '-') p++;
    bool digits = *p != 0;
    for (const char* q = p; *q; q++)
      if (*q < '0' || *q > '9') digits = false;
    if (digits) {
      errno = 0;
      // The sign is included here, so a negative number gives -1. A number too large for long
      // gives 0.
      long v = strtol(semi + 1, nullptr, 10);
      *member = (errno == ERANGE || v < 0) ? (v < 0 ? -1 : 0) : v;
      if (errno == ERANGE && v > 0) *member = 0;
      n = static_cast<size_t>(semi - path);
    }
  }
  // A path longer than the buffer is cut to leave space for the closing zero.
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  memcpy(out, path, n);
  out[n] = 0;
  To_Backslashes(out);
  return static_cast<int>(n);
}

PSDict* ttf_loadMetricsOrGlyphs(const char* path, const PSObject* encoding, int metrics) {
  char name[PS_PATH_SIZE];
  long member;
  ttf_file_path(path, name, sizeof name, &member);
  ResetState();
  TTFFile f{};
  if (!OpenFile(name, &f)) {
    PS_message("ERROR: Can't open file: ", path);
    return nullptr;
  }
  Directory dir;
  Table maxp, hhea, post, cmap, hmtx, head, cff;
  // Used for each failure once the file is open: it reports, closes the file and yields the null
  // result. Text may be null when a message has already been given.
  auto fail = [&](const char* text) {
    if (text) PS_message(text, path);
    CloseFile(&f);
    return nullptr;
  };
  const char* missed = "ERROR: ttf_loadMetricsOrGlyphs: missed some tables in the font: ";
  if (!ReadDirectory(&f, member, &dir, 0)) return fail(missed);
  if (!LoadTable(&f, dir.find(TTF_Tag("head")), &head)) return fail("ERROR: Missed 'HEAD' table in the font: ");
  if (!LoadTable(&f, dir.find(TTF_Tag("maxp")), &maxp) || !LoadTable(&f, dir.find(TTF_Tag("hhea")), &hhea))
    return fail("ERROR: Missed 'MAXP/HHEA' table in the font: ");
  // The glyph count must be known before the dictionary is sized and before any reader calls
  // Capacity.
  ttf_read_maxp(&maxp.view);
  if (ttf_read_head(&head.view)) return fail(missed);
  ttf_read_hhea(&hhea.view);
  // The count is also limited so that the dictionary with its extra entries stays within
  // PS_DICT_MAXSIZE.
  int size = std::min<int>(TTF_State.numGlyphs, PS_DICT_MAXSIZE - PS_DictExtraSize);
  PSDict* dict = PS_dict(size);
  if (!dict) return fail("ERROR: can't allocate dictionary");
  if (!LoadTable(&f, dir.find(TTF_Tag("post")), &post)) return fail(missed);
  int postFailed = load_post(dict, &post.view, path);
  if (postFailed) {
    // Names are sought in post, then in 'CFF ', and last through the cmap with the caller's
    // encoding. The count is reset before each attempt so that no entry from a failed one remains.
    dict->count = 0;
    bool named = false;
    if (LoadTable(&f, dir.find(TTF_Tag("CFF ")), &cff)) named = cff_load_post(dict, &cff.view) != 0;
    if (!named) {
      dict->count = 0;
      if (!LoadTable(&f, dir.find(TTF_Tag("cmap")), &cmap)) return fail(missed);
      if (ttf_read_cmap(dict, &cmap.view, encoding, path)) return fail(missed);
    }
  }
  // A nonzero metrics makes each value the glyph's width; otherwise it is the glyph number.
  if (metrics) {
    if (!LoadTable(&f, dir.find(TTF_Tag("hmtx")), &hmtx)) return fail(missed);
    ttf_read_hmtx(dict, &hmtx.view);
  } else {
    for (int i = 0; i < dict->count; i++) dict->entries[i].value = PS_makeint(i);
  }
  CloseFile(&f);
  // Both ways of filling the values rely on position being the glyph number, so dropping and
  // sorting must come after them.
  int dropped = DropUnnamed(dict);
  if (dropped) {
    std::string text = std::string("(...") + BaseName(name) + ") unmapped " + std::to_string(dropped) + " glyphs.";
    PS_message("WARNING: ttf_loadmetrics", text.c_str());
  }
  SortByKey(dict);
  return dict;
}

PSDict* ttf_info(const char* path) {
  char name[PS_PATH_SIZE];
  long member;
  ttf_file_path(path, name, sizeof name, &member);
  ResetState();
  TTFFile f{};
  if (!OpenFile(name, &f)) {
    PS_message("ERROR: Can't open file: ", path);
    return nullptr;
  }
  auto fail = [&](const char* text) {
    if (text) PS_message(text, path);
    CloseFile(&f);
    return nullptr;
  };
  Directory dir;
  Table maxp, post, cmap, os2, nameTable, head, cff;
  if (!ReadDirectory(&f, member, &dir, 0)) return fail(nullptr);
  if (!LoadTable(&f, dir.find(TTF_Tag("maxp")), &maxp)) return fail("ERROR: ttf_info:  Missed 'MAXP' table in the font: ");
  ttf_read_maxp(&maxp.view);
  if (!LoadTable(&f, dir.find(TTF_Tag("head")), &head)) return fail("ERROR: ttf_info:  Missed 'HEAD' table in the font: ");
  if (ttf_read_head(&head.view)) return fail(nullptr);
  bool haveOs2 = LoadTable(&f, dir.find(TTF_Tag("OS/2")), &os2);
  // OS/2 is optional here, while maxp, head and a usable cmap are required.
  if (!haveOs2) PS_message("WARNING: ttf_info:  Missed 'OS/2' table in the font: ", path);
  ttf_read_os2(haveOs2 ? &os2.view : nullptr);
  // The name strings can take 8 entries, CMap and Post 2, the integers below 7 and the byte
  // strings 3, which makes 20.
  PSDict* info = PS_dict(22);
  if (!info) return fail("ERROR: can't allocate dictionary");
  if (LoadTable(&f, dir.find(TTF_Tag("name")), &nameTable) && ttf_read_name(&nameTable.view, info)) return fail(nullptr);
  LoadTable(&f, dir.find(TTF_Tag("cmap")), &cmap);
  if (ttf_read_cmap_to_ps(cmap.present ? &cmap.view : nullptr, info, path)) return fail(nullptr);
  // Names are optional for this dictionary: if neither table supplies them the call still
  // succeeds.
  if (LoadTable(&f, dir.find(TTF_Tag("post")), &post) && load_post_to_ps(&post.view, info, path)) {
    if (LoadTable(&f, dir.find(TTF_Tag("CFF ")), &cff)) cff_load_post_to_ps(&cff.view, info);
  }
  CloseFile(&f);
  const TTFReadState& s = TTF_State;
  DefineInt(info, "numGlyphs", s.numGlyphs);
  DefineInt(info, "unitsPerEm", s.unitsPerEm);
  DefineInt(info, "macStyle", s.macStyle);
  int weight = s.usWeightClass;
  // A weight under 100, including the 0 left by a missing OS/2 table, is replaced using the bold
  // bit of macStyle: 700 if it is set, else 400. This relies on head having been read.
  if (weight < 100) weight = (s.macStyle & 1) ? 700 : 400;
  DefineInt(info, "WeightClass", weight);
  DefineInt(info, "WidthClass", s.usWidthClass);
  DefineInt(info, "fsType", s.fsType);
  DefineInt(info, "fsSelection", s.fsSelection);
  DefineBytes(info, "Panose", s.panose, sizeof s.panose);
  DefineBytes(info, "UnicodeRange", s.ulUnicodeRange, sizeof s.ulUnicodeRange);
  DefineBytes(info, "CodePageRange", s.ulCodePageRange, sizeof s.ulCodePageRange);
  return info;
}

// ---- Whole fonts -----------------------------------------------------------------------------

void ttf_free(TTFFont* font) {
  // Accepts null. The head pointer is not freed on its own because it refers to one of the tables
  // in the list.
  if (!font) return;
  for (uint32_t i = 0; i < font->numTables && i < TTF_MAX_TABLES; i++) {
    TTFTable* t = font->tables[i];
    if (!t) continue;
    // A table whose body could not be allocated stays in the list with a null body.
    if (t->body) xfree(t->body, "TTFTable body");
    xfree(t, "TTFTable");
  }
  xfree(font, "TTFFont");
}

TTFTable* ttf_find_table(const TTFFont* font, uint32_t tag) {
  TTFTable* found = nullptr;
  // There is no early exit, so the last table with the tag wins. A null font gives null.
  for (uint32_t i = 0; font && i < font->numTables && i < TTF_MAX_TABLES; i++)
    if (font->tables[i] && font->tables[i]->tag == tag) found = font->tables[i];
  return found;
}

TTFFont* ttf_load(const char* path) {
  char name[PS_PATH_SIZE];
  long member;
  ttf_file_path(path, name, sizeof name, &member);
  TTFFile f{};
  if (!OpenFile(name, &f)) {
    PS_message("ERROR: ttf_load Can't open file `", path);
    return nullptr;
  }
  Directory dir;
  // Passing a limit makes a directory with more tables than TTF_LOAD_TABLES a failure, unlike the
  // two dictionary loaders, which pass 0 for no limit.
  if (!ReadDirectory(&f, member, &dir, TTF_LOAD_TABLES)) {
    CloseFile(&f);
    return nullptr;
  }
  TTFFont* font = static_cast<TTFFont*>(xmalloc(sizeof(TTFFont), "TTFFont"));
  if (!font) {
    CloseFile(&f);
    return nullptr;
  }
  font->version = dir.version;
  for (const Record& r : dir.records) {
    TTFTable* t = static_cast<TTFTable*>(xmalloc(sizeof(TTFTable), "TTFTable"));
    // Running out of memory here ends the list early; the font is returned with the tables
    // gathered so far.
    if (!t) break;
    t->tag = r.tag;
    t->checkSum = r.checkSum;
    t->offset = r.offset;
    t->length = r.length;
    // The extra byte means that even an empty table asks for a block of nonzero size.
    t->body = static_cast<uint8_t*>(xmalloc(static_cast<size_t>(r.length) + 1, "TTFTable body"));
    if (!t->body) {
      char tag[5], text[128];
      snprintf(text, sizeof text, "Can't allocate body %u for `%s' table\n", r.length, TagText(r.tag, tag));
      PS_message("ERROR MakeTTF: ", text);
      // The length is set to 0 to match the missing body, so nothing reads through the null
      // pointer by length.
      t->length = 0;
    } else {
      t->capacity = r.length + 1;
      if (r.length && (!Seek(&f, r.offset) || fread(t->body, 1, r.length, f.file) != r.length)) {
        char tag[5];
        Say("TTF-Load-ERROR: ", "can't read the '%s' table of %s", TagText(r.tag, tag), path);
      }
    }
    font->tables[font->numTables++] = t;
  }
  CloseFile(&f);
  // A shortcut into the table list, null if the font has no head table. The caller owns the font
  // and releases it with ttf_free.
  font->head = ttf_find_table(font, TTF_Tag("head"));
  return font;
}
