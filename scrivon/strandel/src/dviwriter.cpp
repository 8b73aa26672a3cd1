// The DVI writer: a new DVI file written by the script's operators into a file slot, with pages
// copied from the files dviopen read.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "dviobject.h"
#include "operators.h"
#include "pskernel/psrestrict.h"

namespace strandel {

std::vector<uint8_t> DVI_xxxHeader(uint32_t n) {
  if (n < 256) return {kDviXXX1, static_cast<uint8_t>(n)};
  if (n < 64000) return {kDviXXX1 + 1, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  if (n < (1u << 24))
    return {kDviXXX1 + 2, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  return {kDviXXX1 + 3, static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
          static_cast<uint8_t>(n)};
}

namespace {

struct WriterFont {
  uint32_t number, checksum, scale, design;
  std::string name;
};

// The one writer of the process.
struct Writer {
  PSObject output{};        // the file slot dviwriteinit was given
  bool started = false;
  uint32_t num = 0, den = 0, mag = 0;
  int32_t lastbop = -1;
  int64_t written = 0;      // bytes written: the output offset
  bool pageOpen = false;
  int64_t depth = 0, maxdepth = 0;
  std::vector<int32_t> bops, count0;
  std::list<WriterFont> fonts;  // the most recently selected first
  uint32_t nextFont = 0;
  bool failed = false;      // a write was refused since the operator began

  void Reset() {
    lastbop = -1;
    pageOpen = false;
    depth = maxdepth = 0;
    bops.clear();
    count0.clear();
    fonts.clear();
    nextFont = 0;
  }
};

Writer g_writer;

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
int Err(uint32_t e) { return static_cast<int>(e); }

// The output, or null when none is open.
PSFile* Output() {
  if (!g_writer.started) return nullptr;
  PSFile* f = PS_objfile(&g_writer.output);
  return f && (f->flags & PS_FILE_NOWRITE) == 0 ? f : nullptr;
}

// DVI_Write_Bytes.
void WriteBytes(const void* bytes, size_t n) {
  PSFile* f = Output();
  if (!f || !n) return;
  if (PS_write(f, bytes, static_cast<int>(n)) != 0) g_writer.failed = true;
  g_writer.written += static_cast<int64_t>(n);
}

// DVI_Write_Int: the low n bytes of value, big-endian.
void WriteInt(int64_t value, int n) {
  uint8_t b[4];
  for (int i = 0; i < n; i++) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * (n - 1 - i)));
  WriteBytes(b, static_cast<size_t>(n));
}

void WriteByte(int b) { WriteInt(b, 1); }

// DVI_Write_xxx: the special's opcode and length; its bytes follow.
void WriteSpecialHeader(uint32_t n) {
  std::vector<uint8_t> h = DVI_xxxHeader(n);
  WriteBytes(h.data(), h.size());
}

void Push() {
  WriteByte(kDviPush);
  g_writer.depth++;
  g_writer.maxdepth = std::max(g_writer.maxdepth, g_writer.depth);
}

void Pop() {
  if (g_writer.depth <= 0) {
    PS_message("ERROR: ", "DVI pop's more the pushes");
    return;
  }
  WriteByte(kDviPop);
  g_writer.depth--;
}

// Before an eop: the pops that bring the depth back to 0.
void Balance() {
  while (g_writer.depth > 0) Pop();
}

void EndPage() {
  if (!g_writer.pageOpen) return;
  Balance();
  WriteByte(kDviEop);
  g_writer.pageOpen = false;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// DVI_Write_FontDef.
void WriteFontDef(const WriterFont& f) {
  if (f.number <= 255) {
    WriteByte(kDviFntDef1);
    WriteInt(f.number, 1);
  } else {
    WriteByte(kDviFntDef1 + 1);
    WriteInt(f.number, 2);
  }
  WriteInt(f.checksum, 4);
  WriteInt(f.scale, 4);
  WriteInt(f.design, 4);
  WriteByte(0);
  WriteByte(static_cast<int>(f.name.size()));
  WriteBytes(f.name.data(), f.name.size());
}

// DVI_Add_Font: selects the font, defining it first when it is new.  0, or limitcheck (nothing
// written) for a name longer than 255 bytes or a font number beyond 65535.
int AddFont(const std::string& name, uint32_t checksum, uint32_t design, uint32_t scale) {
  if (!Output()) return 0;
  auto& fonts = g_writer.fonts;
  auto hit = std::find_if(fonts.begin(), fonts.end(),
                          [&](const WriterFont& f) { return f.scale == scale && SameName(f.name, name); });
  if (hit != fonts.end()) {
    fonts.splice(fonts.begin(), fonts, hit);
  } else {
    if (name.size() > 255 || g_writer.nextFont > kDviMaxFontNumber) return Err(PS_Errors.limitcheck);
    fonts.push_front(WriterFont{g_writer.nextFont++, checksum, scale, design, name});
    WriteFontDef(fonts.front());
  }
  uint32_t n = fonts.front().number;
  if (n <= 63) {
    WriteByte(kDviFntNum0 + static_cast<int>(n));
  } else if (n <= 255) {
    WriteByte(kDviFnt1);
    WriteInt(n, 1);
  } else {
    WriteByte(kDviFnt1 + 1);
    WriteInt(n, 2);
  }
  return 0;
}

// The error of a refused write since the operator began, once.
int WriteResult() {
  bool failed = g_writer.failed;
  g_writer.failed = false;
  return failed ? Err(PS_Errors.ioerror) : 0;
}

}  // namespace

// dviwriteinit: comment mag den num file ->
int DviWriteInit(PSExecFrame*, const PSObject*) {
  PSFile* f = PS_objfile(Top(0));
  if (!f) return Err(PS_Errors.ioerror);
  if (f->flags & PS_FILE_NOWRITE) return Err(PS_Errors.invalidaccess);
  const PSObject* comment = Top(4);
  g_writer = Writer{};
  g_writer.output = *Top(0);
  g_writer.started = true;
  g_writer.num = static_cast<uint32_t>(Top(1)->value.i);
  g_writer.den = static_cast<uint32_t>(Top(2)->value.i);
  g_writer.mag = static_cast<uint32_t>(Top(3)->value.i);
  size_t k = std::min<size_t>(comment->length, kDviMaxComment);
  WriteByte(kDviPre);
  WriteByte(kDviId);
  WriteInt(g_writer.num, 4);
  WriteInt(g_writer.den, 4);
  WriteInt(g_writer.mag, 4);
  WriteByte(static_cast<int>(k));
  WriteBytes(comment->value.bytes, k);
  PS_drop(5);
  return WriteResult();
}

// dviwritepage: count0 | [count0 ... count9] ->
int DviWritePage(PSExecFrame*, const PSObject*) {
  const PSObject* o = Top(0);
  int32_t counts[10] = {};
  if (PS_type(o) == PS_INTEGER) {
    if (o->length) return Err(PS_Errors.typecheck);
    counts[0] = o->value.i;
  } else {
    if (o->tag & PS_NOREAD) return Err(PS_Errors.invalidaccess);
    for (int i = 0; i < 10 && i < o->length; i++) {
      const PSObject& e = o->value.elements[i];
      counts[i] = PS_type(&e) == PS_INTEGER && !e.length ? e.value.i : 0;
    }
  }
  if (Output() && g_writer.bops.size() >= kDviMaxPages) return Err(PS_Errors.limitcheck);
  PS_drop(1);
  if (!Output()) return 0;
  EndPage();
  int32_t bop = static_cast<int32_t>(g_writer.written);
  WriteByte(kDviBop);
  for (int32_t c : counts) WriteInt(c, 4);
  WriteInt(g_writer.lastbop, 4);
  g_writer.lastbop = bop;
  g_writer.bops.push_back(bop);
  g_writer.count0.push_back(counts[0]);
  g_writer.pageOpen = true;
  g_writer.depth = 0;
  return WriteResult();
}

// dviwritepost: u l flag ->
int DviWritePost(PSExecFrame*, const PSObject*) {
  if (!Output()) return 0;  // nothing to end: the operands stay
  int32_t u = Top(2)->value.i, l = Top(1)->value.i;
  bool indexed = Top(0)->value.i != 0;
  PS_drop(3);
  Writer& w = g_writer;
  EndPage();
  int32_t post = static_cast<int32_t>(w.written);
  w.bops.push_back(post);
  w.count0.push_back(0);
  uint32_t pages = static_cast<uint32_t>(w.bops.size() - 1);
  WriteByte(kDviPost);
  WriteInt(w.lastbop, 4);
  WriteInt(w.num, 4);
  WriteInt(w.den, 4);
  WriteInt(w.mag, 4);
  WriteInt(l, 4);
  WriteInt(u, 4);
  WriteInt(std::min<int64_t>(w.maxdepth, 65535), 2);
  WriteInt(pages, 2);
  for (const WriterFont& f : w.fonts) WriteFontDef(f);
  if (indexed) {
    WriteSpecialHeader(8 * pages + 18);
    WriteBytes("PageIndex=", 10);
    for (size_t i = 0; i <= pages; i++) {
      WriteInt(w.count0[i], 4);
      WriteInt(w.bops[i], 4);
    }
  }
  WriteByte(kDviPostPost);
  WriteInt(post, 4);
  WriteByte(kDviId);
  for (int i = 0; i < 4; i++) WriteByte(kDviTrailer);
  w.Reset();
  return WriteResult();
}

// dviwritepush: ->
int DviWritePush(PSExecFrame*, const PSObject*) {
  if (Output()) Push();
  return WriteResult();
}

// dviwritepop: ->
int DviWritePop(PSExecFrame*, const PSObject*) {
  if (Output()) Pop();
  return WriteResult();
}

// dviwritespecial: string ->
int DviWriteSpecial(PSExecFrame*, const PSObject*) {
  const PSObject* s = Top(0);
  if (s->tag & PS_NOREAD) return Err(PS_Errors.invalidaccess);
  WriteSpecialHeader(s->length);
  WriteBytes(s->value.bytes, s->length);
  PS_drop(1);
  return WriteResult();
}

// dviwritefont: scale designsize checksum name ->
int DviWriteFont(PSExecFrame*, const PSObject*) {
  const PSObject* n = Top(0);
  std::string name;
  if (PS_type(n) == PS_NAME)
    name = n->value.u ? PS_namestring(n->value.u) : "";
  else
    name.assign(reinterpret_cast<const char*>(n->value.bytes), n->length);
  uint32_t checksum = static_cast<uint32_t>(Top(1)->value.i);
  uint32_t design = static_cast<uint32_t>(Top(2)->value.i);
  uint32_t scale = static_cast<uint32_t>(Top(3)->value.i);
  if (Output())
    if (int e = AddFont(name, checksum, design, scale)) return e;
  PS_drop(4);
  return WriteResult();
}

// ---- Copying a page ----------------------------------------------------------------------------

namespace {

// The bytes of the source page, every length checked against what the file holds.
class PageBytes {
 public:
  PageBytes(FILE* f, int64_t size, int64_t at) : f_(f), size_(size), pos_(at) {
    ok_ = at >= 0 && at < size && fseeko(f, at, SEEK_SET) == 0;
  }
  bool ok() const { return ok_; }
  int64_t left() const { return size_ - pos_; }
  int Byte() {
    if (!ok_ || pos_ >= size_) return ok_ = false, -1;
    int c = getc(f_);
    if (c == EOF) return ok_ = false, -1;
    pos_++;
    return c;
  }
  uint32_t Unsigned(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 8) | static_cast<uint32_t>(Byte() & 0xFF);
    return v;
  }
  bool Read(std::vector<uint8_t>& out, int64_t n) {
    if (n < 0 || n > left()) return ok_ = false;
    out.resize(static_cast<size_t>(n));
    if (n && fread(out.data(), 1, out.size(), f_) != out.size()) return ok_ = false;
    pos_ += n;
    return true;
  }
  bool Skip(int64_t n) {
    if (n < 0 || n > left() || fseeko(f_, pos_ + n, SEEK_SET) != 0) return ok_ = false;
    pos_ += n;
    return true;
  }

 private:
  FILE* f_;
  int64_t size_, pos_;
  bool ok_;
};

// The value of a dictionary key, or null.
const PSObject* Lookup(const PSDict* d, uint32_t key) {
  if (!d || PS_dictdead(d) || (d->flags & PS_DICT_NOREAD)) return nullptr;
  int i = PS_known(d, key);
  return i >= 0 ? &d->entries[i].value : nullptr;
}

bool IsPlainInt(const PSObject* o) { return o && PS_type(o) == PS_INTEGER && !o->length; }

void FontError(const char* text) { PS_message("ERROR: ", text); }

// DVI_Copy_Font: selects in the output the font that number k names in the object's Fonts.
// Nothing is selected when the entry is missing or not whole.
int CopyFont(const PSDict* dict, uint32_t k) {
  const PSObject* fonts = Lookup(dict, PS_name("Fonts", 0));
  const PSObject* entry =
      fonts && PS_type(fonts) == PS_DICT ? Lookup(fonts->value.dict, PS_intkey(static_cast<int32_t>(k))) : nullptr;
  if (!entry) {
    FontError("Can't locate selected DVI font");
    return 0;
  }
  if ((PS_type(entry) != PS_ARRAY && PS_type(entry) != PS_PACKEDARRAY) || entry->length != 2 ||
      PS_type(&entry->value.elements[0]) != PS_DICT || !IsPlainInt(&entry->value.elements[1])) {
    PS_message("ERROR:", "Invalid font entry type");
    return 0;
  }
  const PSDict* font = entry->value.elements[0].value.dict;
  const PSObject* name = Lookup(font, PS_name("Name", 0));
  const PSObject* design = Lookup(font, PS_name("DesignSize", 0));
  const PSObject* checksum = Lookup(font, PS_name("CheckSum", 0));
  if (!name) return FontError("FontName is missed in font dictionary"), 0;
  if (PS_type(name) != PS_NAME) return FontError("Invalid type of 'Name' in dictionary"), 0;
  if (!design) return FontError("DesignSize is missed in font dictionary"), 0;
  if (!IsPlainInt(design)) return FontError("Invalid type of 'DesignSize' in dictionary"), 0;
  if (!checksum) return FontError("CheckSum is missed in font dictionary"), 0;
  if (!IsPlainInt(checksum)) return FontError("Invalid type of 'CheckSum' in dictionary"), 0;
  std::string text = name->value.u ? PS_namestring(name->value.u) : "";
  return AddFont(text, static_cast<uint32_t>(checksum->value.i), static_cast<uint32_t>(design->value.i),
                 static_cast<uint32_t>(entry->value.elements[1].value.i));
}

// Runs the name dviwritespecial on a string of the special's bytes, so that a procedure of the
// prolog under that name may see it; 0, or the code of the run that failed.
int RunSpecial(const std::vector<uint8_t>& bytes, PSExecFrame* frame, bool* copied) {
  *copied = false;
  PSObject s{};
  if (PS_VStackCount >= PS_VSTACK_SIZE - 1 || PS_newstring(&s, bytes.data(), bytes.size()) != 0) {
    PS_message("", "Can't allocate string to prepare special");
    return 0;
  }
  PS_push(&s);
  *copied = true;
  PSObject name = PS_makename(PS_name("dviwritespecial", 0), 1);
  return PS_exec(&name, 1, frame);
}

// DVI_Copy_PageBody: from the page's bop to its eop.  0; an error of the copy's own (> 0: a font
// number beyond the writer's limit); or the negated code of a special's run that failed.
int CopyPageBody(PageBytes& in, const PSDict* dict, PSExecFrame* frame) {
  bool writing = Output() != nullptr;  // without an output the page is read and nothing written
  int64_t balance = 0;  // the page's own pushes less its pops
  std::vector<uint8_t> bytes;
  char text[80];
  for (;;) {
    int op = in.Byte();
    if (op < 0) {
      PS_message("ERROR: ", "DVI file ends inside page");
      break;
    }
    if (op < kDviSet1) {
      WriteByte(op);
    } else if ((op >= kDviSet1 && op < kDviSetRule) || (op >= kDviPut1 && op < kDviPutRule)) {
      WriteByte(op);
      if (!in.Read(bytes, DVI_ParameterBytes(op))) continue;
      WriteBytes(bytes.data(), bytes.size());
    } else if (op == kDviSetRule || op == kDviPutRule) {
      WriteByte(op);
      if (!in.Read(bytes, 8)) continue;
      WriteBytes(bytes.data(), bytes.size());
    } else if (op == kDviNop) {
    } else if (op == kDviBop) {
      in.Skip(44);
    } else if (op == kDviEop) {
      if (balance != 0) PS_message("ERROR: ", "Stack not empty at EOP");
      break;
    } else if (op == kDviPush) {
      if (writing) Push();
      balance++;
    } else if (op == kDviPop) {
      if (writing) Pop();
      balance--;
    } else if (op >= kDviRight1 && op < kDviFntNum0) {
      WriteByte(op);
      if (!in.Read(bytes, DVI_ParameterBytes(op))) continue;
      WriteBytes(bytes.data(), bytes.size());
    } else if (op >= kDviFntNum0 && op < kDviXXX1) {
      uint32_t k = op < kDviFnt1 ? static_cast<uint32_t>(op - kDviFntNum0) : in.Unsigned(op - kDviFnt1 + 1);
      if (!in.ok()) continue;
      if (int e = CopyFont(dict, k)) return e;
    } else if (op >= kDviXXX1 && op < kDviFntDef1) {
      int n = DVI_ParameterBytes(op);
      uint32_t length = in.Unsigned(n);
      if (!in.ok() || length > static_cast<uint64_t>(in.left()) || (n == 4 && static_cast<int32_t>(length) < 0)) {
        PS_message("ERROR: ", "DVI special longer than the file");
        break;
      }
      if (!in.Read(bytes, length)) continue;
      bool run = false;
      if (length <= 65535) {
        int r = RunSpecial(bytes, frame, &run);
        if (r) return -r;
      }
      if (!run) {
        // Too long for a string, or no string to be had: copied as it stands.
        WriteSpecialHeader(length);
        WriteBytes(bytes.data(), bytes.size());
      }
    } else if (op >= kDviFntDef1 && op < kDviPre) {
      // The writer defines its fonts itself.
      in.Skip(op - kDviFntDef1 + 1 + 12);
      int a = in.Byte(), l = in.Byte();
      if (in.ok()) in.Skip(a + l);
    } else if (op >= kDviPre && op < XDV_OP_NATIVE_FONT_DEF) {
      snprintf(text, sizeof text, "Illegal op-code %d(decimal) inside page", op);
      PS_message("ERROR: ", text);
      break;
    } else if (op == kDviShortBop) {
      PS_message("", "Compressed DVI file not supported by this version");
      break;
    } else {
      snprintf(text, sizeof text, "Unknown op-code %d", op);
      PS_message("ERROR: ", text);
      break;
    }
    if (!in.ok()) {
      PS_message("ERROR: ", "DVI file ends inside page");
      break;
    }
  }
  // The end of a copied page leaves the depth at 0, as an eop would need.
  if (writing) Balance();
  return 0;
}

}  // namespace

// dvicopypage: index dviobject ->
int DviCopyPage(PSExecFrame* frame, const PSObject* op) {
  PSDict* dict = Top(0)->value.dict;
  DviObject* object = DVI_ObjectOf(dict);
  if (!object) return Err(PS_Errors.typecheck);
  int32_t index = Top(1)->value.i;
  if (Top(1)->length) return Err(PS_Errors.typecheck);
  PS_drop(2);
  if (index < 0 || index >= object->tables.pages) return 0;
  // What the copy needs, taken now: a special's procedure may make dviopen read the file again.
  std::string path = object->path;
  int64_t at = object->tables.offsets[static_cast<size_t>(index)];
  std::unique_ptr<FILE, int (*)(FILE*)> file(DVI_OpenForReading(path), fclose);
  if (!file) return 0;
  platform::FileStamp stamp;
  if (!platform::File_Stamp(fileno(file.get()), &stamp)) return 0;
  PageBytes in(file.get(), stamp.size, at);
  if (!in.ok()) {
    PS_message("ERROR: ", "DVI page lies outside the file");
    return 0;
  }
  g_writer.failed = false;
  int r = CopyPageBody(in, dict, frame);
  if (r < 0) return r;
  if (r == 0) r = WriteResult();
  if (r == 0) return 0;
  // The operands are taken: the error is raised here.
  int handled = PS_error(r, frame, op);
  return handled ? -handled : 0;
}

}  // namespace strandel
