// The DVI reader for scripts: dviopen, its objects and the reading of a DVI file's tables.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "dviobject.h"
#include "operators.h"
#include "pskernel/psrestrict.h"

namespace strandel {

namespace {

// Bytes of the file, every read checked against its size: a read past the end fails the read.
class FileBytes {
 public:
  FileBytes(FILE* f, int64_t size) : f_(f), size_(size) {}
  int64_t size() const { return size_; }
  int64_t position() const { return pos_; }
  int64_t left() const { return size_ - pos_; }
  bool ok() const { return ok_; }
  // Position size_ itself is accepted, so a caller may stand at the very end; the next Byte then
  // fails. A successful Seek does not clear an earlier failure.
  bool Seek(int64_t at) {
    if (at < 0 || at > size_ || fseeko(f_, at, SEEK_SET) != 0) return ok_ = false;
    pos_ = at;
    return true;
  }
  // A failed read gives 0, which is also a valid byte, so callers may read several fields in a row
  // but must test ok() before they rely on them.
  int Byte() {
    if (!ok_ || pos_ >= size_) {
      ok_ = false;
      return 0;
    }
    int c = getc(f_);
    if (c == EOF) {
      ok_ = false;
      return 0;
    }
    pos_++;
    return c;
  }
  // Big-endian for n of 1 to 4: the bytes 01 02 give 0x0102, 258. Bytes that could not be read
  // count as 0.
  uint32_t Unsigned(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | static_cast<uint32_t>(Byte());
    return v;
  }
  // DVI_Read_Int: n bytes big-endian, the first one sign-extended.
  int32_t Signed(int n) { return DVI_SignExtend(Unsigned(n), n); }
  // The length is compared with what is left before the string is resized, so a corrupt length
  // cannot ask for more memory than the file has bytes.
  bool Read(std::string& out, int64_t n) {
    if (n < 0 || n > left()) return ok_ = false;
    out.resize(static_cast<size_t>(n));
    if (n && fread(out.data(), 1, static_cast<size_t>(n), f_) != static_cast<size_t>(n)) return ok_ = false;
    pos_ += n;
    return true;
  }
  bool Skip(int64_t n) { return n >= 0 && n <= left() && Seek(pos_ + n); }

 private:
  FILE* f_;
  int64_t size_;
  int64_t pos_ = 0;
  // Once false it stays false, since no method sets it back; one test after a group of reads
  // covers them all.
  bool ok_ = true;
};

void Error(const char* prefix, const char* text) { PS_message(prefix, text); }

// Returns false so that a caller can report and fail in one expression, as in "in.ok() ||
// Corrupted()".
bool Corrupted() {
  Error("ERROR: ", "DVI file corrupted");
  return false;
}

// DVI_Read_Preamble.
bool ReadPreamble(FileBytes& in, DviTables& t) {
  if (in.Byte() != kDviPre) {
    Error("ERROR: ", "DVI file doesn't start with preambole.");
    return false;
  }
  if (in.Byte() != kDviId) {
    Error("ERROR: ", "Bad version of DVI-file for me.");
    return false;
  }
  t.num = in.Unsigned(4);
  t.den = in.Unsigned(4);
  t.mag = in.Unsigned(4);
  int k = in.Byte();
  // ok() is tested first because a failed length byte reads as 0, and Read would accept a comment
  // of 0 bytes.
  if (!in.ok() || !in.Read(t.comment, k)) return Corrupted();
  return true;
}

// DVI_Read_Postamble: the trailer's run of 223 bytes (at least four) in the last 516 bytes, the
// id before it, the pointer q before that, and the postamble's header at q.
bool ReadPostamble(FileBytes& in, DviTables& t) {
  // A file shorter than 516 bytes is searched from its start.
  int64_t start = std::max<int64_t>(in.size() - 516, 0);
  std::string tail;
  if (!in.Seek(start) || !in.Read(tail, in.size() - start)) return Corrupted();
  // the index of the first 223 of a run of at least four
  int64_t run = DVI_FindTrailer(reinterpret_cast<const uint8_t*>(tail.data()), tail.size());
  if (run < 5) return Corrupted();  // the id and q must lie before the run
  // A different id is only reported; reading goes on with the pointer before it.
  if (static_cast<uint8_t>(tail[run - 1]) != kDviId)
    Error("ERROR: ", "Wrong version of DVI output in postamble.");
  uint32_t q = 0;
  // Takes the four bytes before the id, highest first: with run = 20, q is tail[15] to tail[18]
  // and the id is tail[19].
  for (int i = 5; i >= 2; i--) q = (q << 8) | static_cast<uint8_t>(tail[run - i]);
  t.post = static_cast<int32_t>(q);
  // A q above 2^31 - 1 has become negative in the cast and is refused here; Seek refuses one
  // beyond the end of the file.
  if (t.post < 0 || !in.Seek(t.post) || in.Byte() != kDviPost) {
    Error("ERROR:", "Postamble doesn't begin with POST");
    return false;
  }
  t.lastbop = in.Signed(4);
  uint32_t num = in.Unsigned(4), den = in.Unsigned(4), mag = in.Unsigned(4);
  // The postamble repeats the preamble's three values; a difference means that q does not lead to
  // this file's own postamble or that the file is damaged.
  if (num != t.num || den != t.den || mag != t.mag) {
    Error("ERROR:", "Postamble doesn't match preamble");
    return false;
  }
  t.l = in.Signed(4);
  t.u = in.Signed(4);
  t.stack = static_cast<uint16_t>(in.Unsigned(2));
  t.pages = static_cast<uint16_t>(in.Unsigned(2));
  return in.ok() || Corrupted();
}

// DVI_Read_FontDef, after its opcode.
bool ReadFontDef(FileBytes& in, int op, DviTables& t) {
  DviFontDef f;
  // The opcode carries the width of the number: kDviFntDef1 is followed by one byte, kDviFntDef1 +
  // 3 by four.
  f.number = in.Unsigned(op - kDviFntDef1 + 1);
  f.checksum = in.Unsigned(4);
  f.scale = in.Unsigned(4);
  f.design = in.Unsigned(4);
  int a = in.Byte();
  int l = in.Byte();
  if (!in.ok()) return Corrupted();
  // a and l are the lengths of the area and the name, stored one after the other and read as one
  // string of at most 63 bytes.
  if (a + l >= 64) {
    Error("ERROR:", "Too long font name");
    return false;
  }
  if (!in.Read(f.name, a + l)) return Corrupted();
  t.fonts.push_back(std::move(f));
  return true;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool PrefixNoCase(const std::string& text, const char* prefix) {
  size_t n = strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// DVI_Read_PageIndex: pages + 1 pairs {\count0, offset}, every offset inside the file.
bool ReadPageIndex(FileBytes& in, DviTables& t) {
  // Filled apart from t and moved in only when every pair is good, so that a refused index leaves
  // nothing behind and the pages are walked instead.
  std::vector<int32_t> offsets(t.pages + 1u), count0(t.pages + 1u);
  for (size_t i = 0; i <= t.pages; i++) {
    count0[i] = in.Signed(4);
    offsets[i] = in.Signed(4);
    if (offsets[i] < 0 || offsets[i] >= in.size()) {
      Error("ERROR: ", "Page index points outside the file: the pages are walked");
      return false;
    }
  }
  // A failed read yields offset 0, which passes the range test above, so the stream's state has to
  // be asked as well.
  if (!in.ok()) return false;
  Error("", "Loading Page Index from Global Special");
  t.offsets = std::move(offsets);
  t.count0 = std::move(count0);
  t.indexed = true;
  return true;
}

// One special of the postamble, after its opcode.
bool ReadGlobalSpecial(FileBytes& in, int op, DviTables& t) {
  int n = op - kDviXXX1 + 1;
  // A four-byte length is read signed, so one above 2^31 - 1 turns negative and is refused below.
  int64_t length = n == 4 ? in.Signed(4) : in.Unsigned(n);
  if (!in.ok() || length < 0 || length > in.left()) return Corrupted();
  int64_t end = in.position() + length;
  std::string keyword;
  // The character that ends the keyword is consumed too: after "PageIndex=" the position is on the
  // first byte of the pairs.
  while (in.position() < end && keyword.size() < 64) {
    int c = in.Byte();
    if (c < 33 || c == '=' || c == ':') break;
    keyword += static_cast<char>(c);
  }
  Error("Global special: ", keyword.c_str());
  // Prefix and length together make this a whole-word comparison without case.
  if (PrefixNoCase(keyword, "pageindex") && keyword.size() == 9) {
    // Eight bytes for each page and for the closing entry: 3 pages need 32 bytes. A shorter index
    // is passed over and the pages are walked.
    if (end - in.position() < 8 * (static_cast<int64_t>(t.pages) + 1))
      Error("", "Too short pageindex");
    else
      ReadPageIndex(in, t);
  } else if (keyword == "header") {
    Error("", "Global header");
  } else if (PrefixNoCase(keyword, "papersize")) {
    Error("", "Global papersize specification");
  } else if (PrefixNoCase(keyword, "landscape")) {
    Error("", "Global landscape specification");
  } else {
    Error("Skipped DVI Resource: ", keyword.c_str());
  }
  // Continues at the declared end however much of the special was read, so an unknown or refused
  // one does not disturb what follows.
  return in.Seek(end) || Corrupted();
}

bool BadPage(int page, const std::string& name) {
  char text[64];
  snprintf(text, sizeof text, "Bad page counters(j=%d) in DVI-file '", page);
  Error("ERROR:", (text + name + "'").c_str());
  return false;
}

// DVI_Read_PageCounters: the pages walked back from p, each pointer strictly before the page
// after it and inside the file.
bool WalkPages(FileBytes& in, DviTables& t, const std::string& name) {
  Error("", "Collect Page Index by walking pages");
  std::vector<int32_t> offsets(t.pages + 1u), count0(t.pages + 1u);
  // With pages at 100, 300 and 500 and the post command at 700, the walk takes 500 (below 700),
  // 300 (below 500) and 100 (below 300), filling the lists from the back. The first page's own
  // back pointer is read but not followed.
  int64_t pos = t.lastbop;
  int64_t limit = t.post;  // every page lies before the one after it
  for (int i = t.pages - 1; i >= 0; i--) {
    if (pos < 0 || pos >= limit || !in.Seek(pos)) return BadPage(i, name);
    int op = in.Byte();
    if (op != kDviBop && op != kDviShortBop) return BadPage(i, name);
    offsets[i] = static_cast<int32_t>(pos);
    count0[i] = in.Signed(4);
    // A full bop has nine more counts of four bytes between \count0 and the back pointer; in the
    // short form the pointer follows \count0 at once.
    if (op == kDviBop) in.Skip(36);
    int64_t previous = in.Signed(4);
    if (!in.ok()) return BadPage(i, name);
    limit = pos;
    pos = previous;
  }
  offsets[t.pages] = t.post;
  t.offsets = std::move(offsets);
  t.count0 = std::move(count0);
  return true;
}

}  // namespace

bool DVI_Load_Tables(FILE* file, int64_t size, const std::string& name, DviTables& t) {
  t = DviTables{};
  FileBytes in(file, size);
  if (!ReadPreamble(in, t) || !ReadPostamble(in, t)) return false;
  // ReadPostamble stopped just after the page count, where the font definitions begin. The loops
  // below expect all of them first, then the specials, then post_post.
  int op = in.Byte();
  while (in.ok() && op >= kDviFntDef1 && op <= kDviFntDef1 + 3) {
    if (!ReadFontDef(in, op, t)) return false;
    op = in.Byte();
  }
  while (in.ok() && op >= kDviXXX1 && op <= kDviXXX1 + 3) {
    if (!ReadGlobalSpecial(in, op, t)) return false;
    op = in.Byte();
  }
  if (!in.ok() || op != kDviPostPost) {
    Error("ERROR: ", "Illegal code when DVI POSTPOST expected");
    return false;
  }
  return t.indexed || WalkPages(in, t, name);
}

// ---- The objects --------------------------------------------------------------------------------

namespace {

}  // namespace

FILE* DVI_OpenForReading(const std::string& path) {
  if (!PS_IsUntrusted()) return fopen(path.c_str(), "rb");
  int fd = -1;
  if (PS_OpenJudged(path.c_str(), 'r', &fd) != 0 || fd < 0) return nullptr;
  FILE* f = fdopen(fd, "rb");
  // The descriptor belongs to the stream only once fdopen succeeds; until then it has to be closed
  // here.
  if (!f) close(fd);
  return f;
}

namespace {

// Every object dviopen made, newest first.
std::vector<std::unique_ptr<DviObject>>& Objects() {
  // Held by pointer, so an object keeps its address when a newer one is inserted before it.
  static std::vector<std::unique_ptr<DviObject>> objects;
  return objects;
}

// Changes ASCII letters only; the bytes of other characters stay as they are.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

PSObject GlobalString(const std::string& text) {
  PSObject o;
  if (PS_newstring(&o, text.data(), std::min<size_t>(text.size(), 65535))) throw std::bad_alloc();
  return o;
}

PSObject GlobalDict(int n) {
  PSDict* d = PS_dict(n);
  if (!d) throw std::bad_alloc();
  return PS_makedict(d);
}

void Define(PSDict* d, const char* key, const PSObject& value) {
  if (!PS_def(d, PS_name(key, 0), &value)) throw std::bad_alloc();
}

// A read-only list of integers over values, kept alive by the object; an empty read-only array
// when there are none (an integer of length 0 would be a plain number).
PSObject IntegerList(DviObject& object, const std::vector<int32_t>& values, size_t length) {
  PSObject o{};
  if (length == 0) {
    PS_array(&o, 0);
    PS_setattributes(&o, PS_NOWRITE | PS_GLOBAL);
    return o;
  }
  // The values are copied, so a later re-read that replaces the tables leaves lists already handed
  // out unchanged.
  object.lists.push_back(std::make_unique<std::vector<int32_t>>(values));
  o = PS_makereadonly(PS_makeint(0));
  o.length = static_cast<uint16_t>(length);
  o.value.ints = object.lists.back()->data();
  return o;
}

// The dictionary's entries from the object's tables (global VM, so that restore keeps them).
void MakeEntries(DviObject& object) {
  PSAllocationMode global(1);
  const DviTables& t = object.tables;
  // A re-read fills the same dictionary again, so scripts that hold it see the new entries.
  if (!object.dict) {
    object.dict = GlobalDict(10).value.dict;
    object.dict->kind = PS_name("dvitype", 0);
  }
  PSDict* d = object.dict;
  Define(d, "FileName", GlobalString(object.key));
  Define(d, "Comment", GlobalString(t.comment));
  Define(d, "Mag", PS_makeint(static_cast<int32_t>(t.mag)));
  PSObject fonts = GlobalDict(std::max<int>(16, static_cast<int>(std::min<size_t>(t.fonts.size(), 65535))));
  for (const DviFontDef& f : t.fonts) {
    PSObject font = GlobalDict(16);
    PSObject name = PS_makename(PS_namen(f.name.data(), f.name.size(), 1), 0);
    Define(font.value.dict, "Name", name);
    Define(font.value.dict, "CheckSum", PS_makeint(static_cast<int32_t>(f.checksum)));
    Define(font.value.dict, "DesignSize", PS_makeint(static_cast<int32_t>(f.design)));
    // Each font is entered under its number as a pair: its dictionary, then its scale.
    PSObject entry{};
    if (PS_newarray(&entry, 2)) throw std::bad_alloc();
    PS_put(&entry, 0, &font);
    PSObject scale = PS_makeint(static_cast<int32_t>(f.scale));
    PS_put(&entry, 1, &scale);
    if (!PS_def(fonts.value.dict, PS_intkey(static_cast<int32_t>(f.number)), &entry)) throw std::bad_alloc();
  }
  Define(d, "Fonts", fonts);
  Define(d, "Pages", IntegerList(object, t.count0, t.pages));
  Define(d, "PageIndex", IntegerList(object, t.offsets, t.pages));
}


// DVI_Open_Object.
DviObject* OpenObject(const std::string& name) {
  PS_message("Open DVI file: ", name.c_str());
  std::string opened = name;
  FILE* f = DVI_OpenForReading(opened);
  if (!f) {
    opened = name + ".dvi";
    f = DVI_OpenForReading(opened);
  }
  if (!f) return nullptr;
  // Closes the file on every way out, exceptions included.
  std::unique_ptr<FILE, int (*)(FILE*)> file(f, fclose);
  platform::FileStamp stamp;
  if (!platform::File_Stamp(fileno(f), &stamp)) return nullptr;
  std::error_code ec;
  std::string path = std::filesystem::absolute(opened, ec).string();
  if (ec) path = opened;
  // Built from the name that did open: "paper" found as "paper.dvi" gets the key PAPER.DVI. Names
  // that differ only in case share a key, which is why the path is compared too.
  std::string key = Upper(opened);

  for (auto& o : Objects()) {
    if (o->key != key) continue;
    if (o->stamp == stamp && o->path == path) return o.get();
    // Changed (or another file under the same name): read into new tables, kept only when whole.
    o->stamp = stamp;
    DviTables tables;
    if (DVI_Load_Tables(f, stamp.size, path, tables)) {
      o->tables = std::move(tables);
      o->path = path;
      MakeEntries(*o);
    }
    // Also reached when the re-read failed: the object then still has the tables and entries of
    // its last good read.
    return o.get();
  }
  // Joins the list only after its tables and entries are complete, so a failed open leaves no
  // half-made object to be found later.
  auto object = std::make_unique<DviObject>();
  object->key = key;
  object->path = path;
  object->stamp = stamp;
  if (!DVI_Load_Tables(f, stamp.size, path, object->tables)) return nullptr;
  MakeEntries(*object);
  Objects().insert(Objects().begin(), std::move(object));
  return Objects().front().get();
}

}  // namespace

DviObject* DVI_ObjectOf(const PSDict* dict) {
  if (!dict) return nullptr;
  for (auto& o : Objects())
    if (o->dict == dict) return o.get();
  return nullptr;
}

// dviopen: name -> dict true | false
int DviOpen(PSExecFrame*, const PSObject*) {
  const PSObject* s = &PS_VStack[PS_VStackCount - 1];
  std::string name(reinterpret_cast<const char*>(s->value.bytes), s->length);
  // A zero byte would end the path early in the C calls and open another file than the one named,
  // so such a name counts as not found.
  DviObject* object = name.find('\0') == std::string::npos ? OpenObject(name) : nullptr;
  if (!object) {
    PS_VStack[PS_VStackCount - 1] = PS_makebool(0);
    return 0;
  }
  // The dictionary takes the operand's slot, so only the true needs a new one.
  PS_VStack[PS_VStackCount - 1] = PS_makedict(object->dict);
  PSObject ok = PS_makebool(1);
  PS_pushinroom(ok);  // the loop's margin leaves room for results
  return 0;
}

}  // namespace strandel
