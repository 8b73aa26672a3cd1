// The PDF reader: cross-reference data, object parsing and fetching, streams, the page tree.
//
// Every bound of the input is checked against the file: the table has at most one entry per byte
// of the file, a /Prev chain ends at a section already read, object streams must be objects of the
// file itself, values nest at most kMaxDepth levels, and walks over the page tree and over the
// objects a page reaches use explicit stacks, so that no input reaches the C++ stack's limit.
#include "pdfreader/pdfreader.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include "pskernel/pskernel.h"

PDFReaderState PDFR;
PSObject PDFRead_PageBox{};
int PDFRead_PageRotation = 0;
PDFReadNames PDFRead_Names{};

namespace {

// Nesting of arrays and dictionaries within one value.
constexpr int kMaxDepth = 512;
// Decoded bytes of one object stream held at once.
constexpr size_t kMaxObjectStream = size_t(64) << 20;
// Nested fetches (a stream length inside an object stream whose length is inside another ...).
constexpr int kMaxFetchDepth = 32;

std::string g_error;  // the text of a composed error message, valid until the next one
int g_fetchDepth = 0;
std::unordered_set<uint32_t> g_loadingStreams;  // object streams being read (loops)

const char* Compose(const char* text, const char* detail) {
  g_error = text;
  g_error += detail;
  return g_error.c_str();
}

inline const PDFReadNames& N() { return PDFRead_Names; }

bool IsInt(const PSObject& o) { return PS_type(&o) == PS_INTEGER; }
bool IsDict(const PSObject& o) { return PS_type(&o) == PS_DICT && o.value.dict; }
bool IsArray(const PSObject& o) { return PS_type(&o) == PS_ARRAY; }
bool IsRef(const PSObject& o) { return o.tag == PDF_REF; }
bool IsExecName(const PSObject& o, uint32_t id) {
  return PS_type(&o) == PS_NAME && (o.tag & PS_EXEC) && o.value.u == id;
}

PSObject* Lookup(PSDict* d, uint32_t key) {
  if (!d || !d->entries) return nullptr;
  int i = PS_known(d, key);
  return i >= 0 ? &d->entries[i].value : nullptr;
}


PSObject NotLoaded() {
  return PS_makeoftype(PDF_REF);
}

// ---- Bytes of the file ---------------------------------------------------------------------------

int Getc(PSFile* f) { return f->cur < f->limit ? *f->cur++ : PS_getc(f); }
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }

// Skips white space; returns the first other byte (consumed) or -1.
int SkipSpace(PSFile* f) {
  int c;
  do c = Getc(f);
  while (c >= 0 && IsSpace(c));
  return c;
}

bool Seek(off_t position) {
  if (position < 0 || position > PDFR.file_size) return false;
  return PS_seek(PDFR.file, static_cast<long>(position)) != 0;
}


// Decimal digits from byte c on; *digits counts them.  Stops at the first other byte (consumed).
int ReadNumber(PSFile* f, int c, int64_t* value, int* digits) {
  *value = 0;
  *digits = 0;
  while (c >= '0' && c <= '9') {
    if (*value < (int64_t(1) << 56)) *value = *value * 10 + (c - '0');
    ++*digits;
    c = Getc(f);
  }
  return c;
}

// Decodes the #XX escapes of a name's text.
uint32_t DecodeName(uint32_t id) {
  const char* text = PS_namestring(id);
  if (!strchr(text, '#')) return id;
  std::string out;
  for (const char* p = text; *p; p++) {
    if (*p == '#' && PS_HexValue[static_cast<uint8_t>(p[1])] < 16 && PS_HexValue[static_cast<uint8_t>(p[2])] < 16) {
      out += static_cast<char>(PS_HexValue[static_cast<uint8_t>(p[1])] << 4 | PS_HexValue[static_cast<uint8_t>(p[2])]);
      p += 2;
    } else {
      out += *p;
    }
  }
  uint32_t decoded = PS_namen(out.data(), out.size(), 1);
  return decoded ? decoded : id;
}

// ---- Building values -------------------------------------------------------------------------

enum Level : uint8_t { kArrayLevel, kDictLevel };

const char* MakeArray(std::vector<PSObject>& stack, size_t first, PSObject* out) {
  size_t n = stack.size() - first;
  if (n > 65535) return "array with more than 65535 elements";
  if (PS_newarray(out, static_cast<int>(n)) != 0) return "VMerror";
  for (size_t i = 0; i < n; i++) {
    PSObject e = stack[first + i];
    e.storelevel = out->value.elements[i].storelevel;
    out->value.elements[i] = e;
  }
  return nullptr;
}

const char* MakeDict(std::vector<PSObject>& stack, size_t first, PSObject* out) {
  size_t n = stack.size() - first;
  if (n & 1) {
    PS_message("WARNING: odd number of elements in dictionary", nullptr);
    n--;
  }
  if (n / 2 > 65535) return "dictionary with more than 65535 entries";
  PSDict* d = PS_dict(static_cast<int>(n / 2));
  if (!d) return "VMerror";
  for (size_t i = 0; i < n; i += 2) {
    const PSObject& key = stack[first + i];
    if (PS_type(&key) != PS_NAME) {
      PS_message("WARNING: wrong dictionary key type", nullptr);
      continue;
    }
    if (!PS_def(d, key.value.u, &stack[first + i + 1])) return "VMerror";
  }
  *out = PS_makedict(d);
  return nullptr;
}

// After a top-level integer: "g R" makes it a reference (the scanner leaves the file after it
// when it is not).
void ReadTopLevelReference(PSFile* f, PSObject* value) {
  if (!IsInt(*value)) return;
  long mark = PS_fileposition(f);
  PSObject g{}, r{};
  if (PS_token(f, &g, 1) == 0 && IsInt(g) && g.value.i >= 0 && g.value.i <= 65535 &&
      PS_token(f, &r, 1) == 0 && IsExecName(r, N().R) && value->value.i >= 0) {
    *value = PDFRead_MakeRef(static_cast<uint32_t>(value->value.i), static_cast<uint16_t>(g.value.i));
    return;
  }
  PS_seek(f, mark);
}

// Parses the "n g obj" header at the file's position.
bool ReadHeader(PSFile* f, int* n, int* g) {
  PSObject a{}, b{}, c{};
  if (Parse_PDF_Object(f, &a) || Parse_PDF_Object(f, &b) || Parse_PDF_Object(f, &c)) return false;
  if (!IsInt(a) || !IsInt(b) || !IsExecName(c, N().obj)) return false;
  *n = a.value.i;
  *g = b.value.i;
  return true;
}

// After a dictionary value: "endobj", or "stream" whose data position goes under /stream.
void ReadTerminator(PSFile* f, PSObject* value) {
  PSObject t{};
  if (const char* e = Parse_PDF_Object(f, &t)) {
    PS_message("WARNING: Can't check endobj/stream: ", e);
    return;
  }
  if (PS_type(&t) != PS_NAME) {
    PS_message("WARNING: Strange type of object terminator", nullptr);
    return;
  }
  if (t.value.u == N().endobj) return;
  if (t.value.u == N().stream) {
    PSObject at = PS_makeint(static_cast<int32_t>(PS_fileposition(f)));
    PS_def(value->value.dict, N().stream, &at);
    return;
  }
  PS_message("WARNING: Strange object terminator: ", PS_namestring(t.value.u));
}

// Reads the object at a position without the table (cross-reference streams).
const char* ParseObjectAt(off_t position, int* n, int* g, PSObject* value) {
  if (!Seek(position)) return "can't seek xref position";
  if (!ReadHeader(PDFR.file, n, g)) return "can't locate XRef (both Table or Stream)";
  if (const char* e = Parse_PDF_Object(PDFR.file, value)) return e;
  if (IsDict(*value)) ReadTerminator(PDFR.file, value);
  return nullptr;
}

// ---- Cross-reference data --------------------------------------------------------------------

struct Entry {
  int64_t number;
  off_t offset;
  uint16_t generation;
  uint16_t type;
};

const char* FindStartXRef(off_t* position) {
  off_t n = PDFR.file_size < 1024 ? PDFR.file_size : 1024;
  if (!Seek(PDFR.file_size - n)) return "fseek failed";
  std::string tail(static_cast<size_t>(n), '\0');
  if (PS_read(PDFR.file, tail.data(), static_cast<int>(n)) != n) return "can't read file tail";
  if (n < 9) return "can't locate `startxref'";
  for (off_t i = n - 9; i >= 0; i--) {
    if (memcmp(tail.data() + i, "startxref", 9) != 0) continue;
    size_t p = static_cast<size_t>(i) + 9;
    while (p < tail.size() && IsSpace(static_cast<uint8_t>(tail[p]))) p++;
    int64_t v = 0;
    int digits = 0;
    // Checked at each digit: no position past the file's end can be right, nor overflow.
    while (p < tail.size() && tail[p] >= '0' && tail[p] <= '9') {
      v = v * 10 + (tail[p++] - '0'), digits++;
      if (v > PDFR.file_size) return "`startxref' points past the end of the file";
    }
    if (!digits) return "can't locate `startxref'";
    *position = static_cast<off_t>(v);
    return nullptr;
  }
  return "can't locate `startxref'";
}

// A classic section at the file's position, after "xref": its entries and its trailer.
const char* ReadClassicSection(std::vector<Entry>& entries, PSObject* trailer) {
  PSFile* f = PDFR.file;
  for (;;) {
    int c = SkipSpace(f);
    if (c == 't') break;
    int64_t first = 0, count = 0;
    int digits = 0;
    c = ReadNumber(f, c, &first, &digits);
    if (!digits) return "can't locate section";
    while (c == ' ' || c == '\t') c = Getc(f);
    c = ReadNumber(f, c, &count, &digits);
    if (!digits) return "can't locate section";
    size_t start = entries.size();
    for (int64_t i = 0; i < count; i++) {
      // Ten digits, a blank, five digits, a blank, n or f, and an end of line of one or two bytes
      // (a missing blank or a single LF is read too).
      uint8_t b[18];
      c = SkipSpace(f);
      if (c < 0) return "prematurely EOF\tin xref table";
      b[0] = static_cast<uint8_t>(c);
      for (int k = 1; k < 18; k++) {
        int d = Getc(f);
        if (d < 0) return "prematurely EOF\tin xref table";
        b[k] = static_cast<uint8_t>(d);
      }
      int64_t offset = 0, generation = 0;
      for (int k = 0; k < 10; k++) {
        if (b[k] < '0' || b[k] > '9') return "wrong xref entry";
        offset = offset * 10 + (b[k] - '0');
      }
      for (int k = 11; k < 16; k++) {
        if (b[k] < '0' || b[k] > '9') return "wrong xref entry";
        generation = generation * 10 + (b[k] - '0');
      }
      if (b[17] != 'n' && b[17] != 'f') return "wrong entry type n/f in XRef table";
      entries.push_back({first + i, static_cast<off_t>(offset), static_cast<uint16_t>(generation > 65535 ? 65535 : generation),
                         static_cast<uint16_t>(b[17] == 'n' ? 1 : 0)});
    }
    // A first subsection "1 n" whose first entry is the free head of the list starts at 0.
    if (first == 1 && count > 0 && entries[start].offset == 0 && entries[start].generation == 65535 &&
        entries[start].type == 0)
      for (size_t k = start; k < entries.size(); k++) entries[k].number--;
  }
  char rest[6];
  if (PS_read(f, rest, 6) != 6 || memcmp(rest, "railer", 6) != 0) return "can't locate 'trailer' after a xref table";
  if (Parse_PDF_Object(f, trailer) || !IsDict(*trailer)) return "invalid trailer dictionary";
  return nullptr;
}

// The table from the newest trailer: /Size entries, at most one per byte of the file.
const char* MakeTable(PSObject& trailer) {
  PSObject* size = Lookup(trailer.value.dict, N().Size);
  if (!size) return "missed `Size' keyword in trailer dictionary";
  if (!IsInt(*size) || size->value.i < 0) return "wrong type of 'Size' in trailer dict";
  PSObject* root = Lookup(trailer.value.dict, N().Root);
  if (!root) return "missed `Root' keyword in trailer dictionary";
  if (!IsRef(*root)) return "wrong type of 'Root' in trailer dict";
  int64_t n = size->value.i;
  if (n > PDFR.file_size) {
    PS_message("WARNING: ", "The trailer's /Size is larger than the file: the table is cut to the file's length");
    n = PDFR.file_size;
  }
  XRefEntry unset{-1, 0, 0, NotLoaded()};
  PDFR.xref.assign(static_cast<size_t>(n), unset);
  PDFR.map.assign(static_cast<size_t>(n), 0);
  PDFR.map_written.assign(static_cast<size_t>(n), 0);
  return nullptr;
}

// A section that gives objects at or above the trailer's /Size (a damaged file's, which other
// readers read whole): the table grows to hold them, never past one entry per byte of the file.
void GrowTable(int64_t needed) {
  if (needed > PDFR.file_size) needed = PDFR.file_size;
  if (needed <= static_cast<int64_t>(PDFR.xref.size())) return;
  PS_message("WARNING: ", "The trailer's /Size is below the highest object number: the table holds every object");
  XRefEntry unset{-1, 0, 0, NotLoaded()};
  PDFR.xref.resize(static_cast<size_t>(needed), unset);
  PDFR.map.resize(static_cast<size_t>(needed), 0);
  PDFR.map_written.resize(static_cast<size_t>(needed), 0);
}

void ApplyClassic(const std::vector<Entry>& entries) {
  int64_t highest = -1;
  for (const Entry& e : entries)
    if (e.type != 0 && e.number > highest) highest = e.number;
  GrowTable(highest + 1);
  for (const Entry& e : entries) {
    if (e.number < 0 || e.number >= static_cast<int64_t>(PDFR.xref.size())) continue;
    XRefEntry& x = PDFR.xref[static_cast<size_t>(e.number)];
    if (x.offset != -1) continue;
    x.offset = e.offset;
    x.generation = e.generation;
    x.type = e.type;
  }
}

uint64_t ReadField(PSFile* f, int width, bool* eof) {
  uint64_t v = 0;
  for (int i = 0; i < width; i++) {
    int c = Getc(f);
    if (c < 0) {
      *eof = true;
      return 0;
    }
    v = v << 8 | static_cast<uint64_t>(c);
  }
  return v;
}

// The entries of a cross-reference stream (its dictionary holds /stream).
const char* ReadStreamEntries(PSDict* d) {
  PSObject* w = Lookup(d, N().W);
  if (!w) return "missed `W' keyword in XRef dictionary";
  if (!IsArray(*w)) return "wrong type of 'W' in XRef dict";
  if (w->length != 3) return "wrong length of 'W' in XRef dict";
  int width[3];
  for (int i = 0; i < 3; i++) {
    if (!IsInt(w->value.elements[i])) return "wrong type of element of 'W' in XRef dict";
    width[i] = w->value.elements[i].value.i;
    if (width[i] < 0 || width[i] > 8) return "a field of 'W' in XRef dict is wider than 8 bytes";
  }
  std::vector<int64_t> index;
  if (PSObject* ix = Lookup(d, N().Index)) {
    if (!IsArray(*ix)) return "wrong type of 'Index' in XRef dict";
    if (ix->length & 1) return "wrong length of 'Index' in XRef dict";
    for (int i = 0; i < ix->length; i++) {
      if (!IsInt(ix->value.elements[i])) return "invalid type of element of 'Index' in XRef dict";
      index.push_back(ix->value.elements[i].value.i);
    }
  } else {
    PSObject* size = Lookup(d, N().Size);
    if (!size) return "wrong XRef object, has no both: 'Index' and 'Size'";
    if (!IsInt(*size)) return "wrong type of 'Size' in XRef dict";
    index = {0, size->value.i};
  }
  std::vector<int> filters;
  PSFile* s = Open_PDF_Stream(d, filters);
  if (!s) return "XRef object has no stream";
  for (size_t p = 0; p + 1 < index.size(); p += 2)
    if (index[p] >= 0 && index[p + 1] > 0) GrowTable(index[p] + index[p + 1]);
  const int64_t size = static_cast<int64_t>(PDFR.xref.size());
  const char* error = nullptr;
  for (size_t p = 0; p + 1 < index.size() && !error; p += 2) {
    int64_t first = index[p], count = index[p + 1];
    if (first < 0 || count < 0) continue;  // numbers outside the table: ignored
    int64_t end = first + count < size ? first + count : size;
    for (int64_t n = first; n < end; n++) {
      bool eof = false;
      uint64_t type = width[0] ? ReadField(s, width[0], &eof) : 1;
      uint64_t f2 = ReadField(s, width[1], &eof);
      uint64_t f3 = ReadField(s, width[2], &eof);
      if (eof) {
        error = "Premature EOF of XRef object";
        break;
      }
      XRefEntry& x = PDFR.xref[static_cast<size_t>(n)];
      if (x.type != 0 || (type != 1 && type != 2)) continue;
      if (f2 > static_cast<uint64_t>(INT64_MAX)) continue;
      x.type = static_cast<uint16_t>(type);
      x.offset = static_cast<off_t>(f2);
      x.generation = static_cast<uint16_t>(f3 > 65535 ? 65535 : f3);
    }
  }
  PDFRead_CloseFilters(filters);
  return error;
}

// The newest section's dictionary becomes the trailer and sizes the table; older ones only add
// entries that the newer ones left unset.
const char* ReadXRef() {
  off_t position = 0;
  if (const char* e = FindStartXRef(&position)) return e;
  PDFR.xref_position = position;
  std::unordered_set<off_t> seen;
  bool first = true;
  for (;;) {
    if (!seen.insert(position).second) {
      PS_message("WARNING: ", "The /Prev chain returns to a cross-reference section already read: reading ends there");
      return nullptr;
    }
    if (!Seek(position)) return "can't seek xref position";
    char head[4];
    bool classic = PS_read(PDFR.file, head, 4) == 4 && memcmp(head, "xref", 4) == 0;
    PSObject dict{};
    if (classic) {
      std::vector<Entry> entries;
      if (const char* e = ReadClassicSection(entries, &dict)) return e;
      if (first) {
        if (const char* e = MakeTable(dict)) return e;
        PDFR.trailer = dict;
      }
      ApplyClassic(entries);
      // A hybrid file's cross-reference stream completes the classic section.
      if (PSObject* stm = Lookup(dict.value.dict, N().XRefStm); stm && IsInt(*stm) && stm->value.i > 0 &&
                                                                 seen.insert(stm->value.i).second) {
        int n = 0, g = 0;
        PSObject sd{};
        if (!ParseObjectAt(stm->value.i, &n, &g, &sd) && IsDict(sd) && Lookup(sd.value.dict, N().stream))
          if (const char* e = ReadStreamEntries(sd.value.dict)) PS_message("WARNING: ", e);
      }
    } else {
      int n = 0, g = 0;
      if (const char* e = ParseObjectAt(position, &n, &g, &dict))
        return first ? e : "can't locate Prev of XRef ...";
      if (!IsDict(dict)) return "XRef object is not dictionary";
      if (first) {
        if (const char* e = MakeTable(dict)) return e;
        PDFR.trailer = dict;
      }
      if (n >= 0 && n < static_cast<int64_t>(PDFR.xref.size())) {
        XRefEntry& x = PDFR.xref[static_cast<size_t>(n)];
        x.offset = position;
        x.generation = static_cast<uint16_t>(g);
        x.type = 1;
        x.value = dict;
      }
      if (!Lookup(dict.value.dict, N().stream)) return "XRef object has no stream";
      if (const char* e = ReadStreamEntries(dict.value.dict)) return e;
    }
    first = false;
    PSObject* prev = Lookup(dict.value.dict, N().Prev);
    if (!prev) return nullptr;
    if (!IsInt(*prev)) {
      if (classic) return nullptr;
      return "wrong type of 'Prev' in XRef dict";
    }
    if (prev->value.i <= 0) return nullptr;
    position = prev->value.i;
  }
}

// ---- Object streams --------------------------------------------------------------------------

const char* ObjectStreamError(const char* text) {
  PS_message("ERROR: ", text);
  return text;
}

// The values of object stream s, read once.
const char* LoadObjectStream(uint32_t s, PSObject** values) {
  auto found = PDFR.object_streams.find(s);
  if (found != PDFR.object_streams.end()) {
    *values = &found->second;
    return nullptr;
  }
  if (PDFR.xref[s].type != 1) return ObjectStreamError("Object stream is no object of the file itself");
  if (!g_loadingStreams.insert(s).second) return ObjectStreamError("Object stream needs itself to be read");
  struct Done {
    uint32_t s;
    ~Done() { g_loadingStreams.erase(s); }
  } done{s};
  PSObject stream{};
  if (const char* e = Fetch_Object(static_cast<int>(s), 0, &stream)) {
    PS_message("ERROR: Can't fetch object: ", e);
    return e;
  }
  if (!IsDict(stream)) return ObjectStreamError("Invalid type of Object Stream ");
  PSDict* d = stream.value.dict;
  PSObject* n = Lookup(d, N().N);
  if (!n) return ObjectStreamError("missed `N' keyword in object stream");
  if (!IsInt(*n) || n->value.i < 0 || n->value.i > 65535) return ObjectStreamError("wrong type of `N' keyword in object stream");
  PSObject* first = Lookup(d, N().First);
  if (!first) return ObjectStreamError("missed `First' keyword in object stream");
  if (!IsInt(*first) || first->value.i < 0) return ObjectStreamError("wrong type of `First' keyword in object stream");
  const int count = n->value.i;
  const size_t base = static_cast<size_t>(first->value.i);
  std::vector<int> filters;
  PSFile* in = Open_PDF_Stream(d, filters);
  if (!in) return ObjectStreamError("Object stream without stream");
  std::string data;
  char piece[4096];
  for (int got; (got = PS_read(in, piece, sizeof piece)) > 0;) {
    data.append(piece, static_cast<size_t>(got));
    if (data.size() > kMaxObjectStream) {
      PDFRead_CloseFilters(filters);
      return ObjectStreamError("Object stream is too large");
    }
  }
  PDFRead_CloseFilters(filters);
  if (data.size() > 0x7FFFFFFF) return ObjectStreamError("Object stream is too large");
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  int slot = -1;
  if (PS_stringfile(bytes, static_cast<int>(data.size()), &slot)) return ObjectStreamError("Syntax error in reading Object stream");
  std::vector<int64_t> offsets(static_cast<size_t>(count));
  const char* error = nullptr;
  for (int i = 0; i < count && !error; i++) {
    PSObject a{}, b{};
    if (Parse_PDF_Object(PS_fileslot(slot), &a) || Parse_PDF_Object(PS_fileslot(slot), &b))
      error = "Syntax error in reading Object stream";
    else if (!IsInt(a) || !IsInt(b))
      error = "Wrong token type Object stream index when waiting integer";
    else
      offsets[static_cast<size_t>(i)] = b.value.i;
  }
  PS_closefile(slot);
  if (error) return ObjectStreamError(error);
  PSObject array{};
  if (PS_newarray(&array, count)) return ObjectStreamError("VMerror");
  for (int i = 0; i < count; i++) {
    int64_t at = static_cast<int64_t>(base) + offsets[static_cast<size_t>(i)];
    if (offsets[static_cast<size_t>(i)] < 0 || at >= static_cast<int64_t>(data.size())) {
      PS_message("WARNING: seek failed at scanning Object Stream", nullptr);
      continue;
    }
    if (PS_stringfile(bytes + at, static_cast<int>(data.size() - static_cast<size_t>(at)), &slot))
      return ObjectStreamError("Syntax error in reading Object stream");
    PSObject v{};
    const char* e = Parse_PDF_Object(PS_fileslot(slot), &v);
    if (!e) ReadTopLevelReference(PS_fileslot(slot), &v);
    PS_closefile(slot);
    if (e) {
      PS_message("ERROR: Object Stream object loading error: ", e);
      return e;
    }
    v.storelevel = array.value.elements[i].storelevel;
    array.value.elements[i] = v;
  }
  *values = &(PDFR.object_streams[s] = array);
  return nullptr;
}

}  // namespace

// ---- Names ---------------------------------------------------------------------------------------

void PDFRead_InitNames(void) {
  static bool done = false;
  if (done) return;
  PDFReadNames& n = PDFRead_Names;
  n.Size = PS_name("Size", 0), n.Root = PS_name("Root", 0), n.Encrypt = PS_name("Encrypt", 0);
  n.Prev = PS_name("Prev", 0), n.obj = PS_name("obj", 0), n.endobj = PS_name("endobj", 0);
  n.stream = PS_name("stream", 0), n.endstream = PS_name("endstream", 0);
  n.Contents = PS_name("Contents", 0), n.Length = PS_name("Length", 0), n.Filter = PS_name("Filter", 0);
  n.Type = PS_name("Type", 0), n.Page = PS_name("Page", 0), n.Pages = PS_name("Pages", 0);
  n.MediaBox = PS_name("MediaBox", 0), n.CropBox = PS_name("CropBox", 0), n.ArtBox = PS_name("ArtBox", 0);
  n.TrimBox = PS_name("TrimBox", 0), n.BleedBox = PS_name("BleedBox", 0), n.Kids = PS_name("Kids", 0);
  n.Count = PS_name("Count", 0), n.Resources = PS_name("Resources", 0), n.Parent = PS_name("Parent", 0);
  n.Rotate = PS_name("Rotate", 0), n.Index = PS_name("Index", 0), n.W = PS_name("W", 0);
  n.N = PS_name("N", 0), n.First = PS_name("First", 0), n.DecodeParms = PS_name("DecodeParms", 0);
  n.R = PS_name("R", 0), n.null_ = PS_name("null", 0), n.true_ = PS_name("true", 0);
  n.false_ = PS_name("false", 0), n.open_dict = PS_name("<<", 0), n.close_dict = PS_name(">>", 0);
  n.close_array = PS_name("]", 0), n.XRefStm = PS_name("XRefStm", 0);
  done = true;
}

// ---- Parsing ---------------------------------------------------------------------------------

const char* Parse_PDF_Object(PSFile* file, PSObject* out) {
  *out = PSObject{};
  std::vector<PSObject> stack;
  std::vector<std::pair<Level, size_t>> levels;  // open levels and where their elements start
  for (;;) {
    PSObject t{};
    int e = PS_token(file, &t, 1);
    if (e) return e == static_cast<int>(PS_Errors.endoffile) ? "unexpected end of file" : "suntax error";
    const int type = PS_type(&t);
    bool value = true;
    if (type == PS_MARK) {
      if (levels.size() >= kMaxDepth) return "object nested too deeply";
      levels.push_back({kArrayLevel, stack.size()});
      value = false;
    } else if (type == PS_NAME && (t.tag & PS_EXEC)) {
      uint32_t id = t.value.u;
      if (id == N().open_dict) {
        if (levels.size() >= kMaxDepth) return "object nested too deeply";
        levels.push_back({kDictLevel, stack.size()});
        value = false;
      } else if (id == N().close_dict || id == N().close_array) {
        if (levels.empty()) {
          PS_message("WARNING: mismatched object: >> accured without <<", nullptr);
          continue;
        }
        auto [kind, start] = levels.back();
        levels.pop_back();
        if (id == N().close_dict && kind == kArrayLevel) PS_message("WARNING: mismatched object: [ was closed by >>", nullptr);
        if (id == N().close_array && kind == kDictLevel) PS_message("WARNING: mismatched object: << was closed by ]", nullptr);
        PSObject made{};
        const char* err = kind == kDictLevel ? MakeDict(stack, start, &made) : MakeArray(stack, start, &made);
        if (err) return err;
        stack.resize(start);
        t = made;
      } else if (id == N().R && !levels.empty() && stack.size() >= levels.back().second + 2 &&
                 IsInt(stack[stack.size() - 2]) && IsInt(stack.back()) && stack[stack.size() - 2].value.i >= 0 &&
                 stack.back().value.i >= 0 && stack.back().value.i <= 65535) {
        PSObject ref = PDFRead_MakeRef(static_cast<uint32_t>(stack[stack.size() - 2].value.i),
                                       static_cast<uint16_t>(stack.back().value.i));
        stack.resize(stack.size() - 2);
        t = ref;
      } else if (id == N().null_) {
        t = PSObject{};
      } else if (id == N().true_ || id == N().false_) {
        t = PS_makebool(id == N().true_);
      }
    } else if (type == PS_NAME) {
      t.value.u = DecodeName(t.value.u);
    }
    if (value) stack.push_back(t);
    if (levels.empty()) break;
  }
  if (stack.size() != 1) return "strange number of objects";
  *out = stack[0];
  return nullptr;
}

// ---- Fetching --------------------------------------------------------------------------------

const char* Fetch_Object(int n, int g, PSObject* out) {
  *out = PSObject{};
  if (n < 0 || n >= static_cast<int64_t>(PDFR.xref.size())) return "Fetch_Object out of XRef range ...";
  XRefEntry& x = PDFR.xref[static_cast<size_t>(n)];
  if (x.type == 0) return "Fetch_Object unused XRef object ...";
  if (x.type == 1 && (x.generation != g || x.offset < 0)) {
    char text[96];
    snprintf(text, sizeof text, "num/gen/offset=%d/%d/%lld, gen=%d", n, x.generation, static_cast<long long>(x.offset), g);
    return Compose("Fetch_Object mismatched generation number or negative offset ...", text);
  }
  if (x.value.tag != PDF_REF) {
    *out = x.value;
    return nullptr;
  }
  if (g_fetchDepth >= kMaxFetchDepth) return "objects nested too deeply through stream lengths";
  struct Depth {
    Depth() { g_fetchDepth++; }
    ~Depth() { g_fetchDepth--; }
  } depth;
  if (x.type == 1) {
    int rn = -1, rg = -1;
    if (!Seek(x.offset) || !ReadHeader(PDFR.file, &rn, &rg) || rn != n || rg != g) {
      PS_message("WARNING: object is mismatched with XRef ...", nullptr);
      x.value = PSObject{};
      return nullptr;
    }
    PSObject v{};
    if (const char* e = Parse_PDF_Object(PDFR.file, &v)) return e;
    if (IsDict(v)) ReadTerminator(PDFR.file, &v);
    else ReadTopLevelReference(PDFR.file, &v);
    x.value = v;
    *out = v;
    return nullptr;
  }
  // In an object stream.
  if (x.offset < 0 || x.offset >= static_cast<off_t>(PDFR.xref.size()))
    return "Fetch_Object - ObjectStream is out of XRef range ...";
  PSObject* values = nullptr;
  if (const char* e = LoadObjectStream(static_cast<uint32_t>(x.offset), &values)) return e;
  if (x.generation >= values->length) return "Fetch_Object - ObjectStream index is is out of range ...";
  x.value = values->value.elements[x.generation];
  *out = x.value;
  return nullptr;
}

int PDFRead_Resolve(const PSObject* value, PSObject* out) {
  if (!IsRef(*value)) {
    *out = *value;
    return 1;
  }
  if (const char* e = Fetch_Object(static_cast<int>(value->value.u), value->length, out)) {
    PS_message("ERROR: Can't fetch object: ", e);
    return 0;
  }
  return 1;
}

int Fetch_Ref(PSDict* dict, uint32_t key, PSObject* out) {
  *out = PSObject{};
  PSObject* v = Lookup(dict, key);
  if (!v) return 0;
  if (!IsRef(*v)) {
    *out = *v;
    return 1;
  }
  if (const char* e = Fetch_Object(static_cast<int>(v->value.u), v->length, out)) {
    PS_message("ERROR: Can't fetch object: ", e);
    PS_message("ERROR: Can't fetch object: ", PS_namestring(key));
    return 0;
  }
  PS_def(dict, key, out);
  return 1;
}

int Fetch_ArrayElement(PSObject* array, int index, PSObject* out) {
  *out = PSObject{};
  if (!IsArray(*array) || index < 0 || index >= array->length) return 0;
  PSObject& v = array->value.elements[index];
  if (!IsRef(v)) {
    *out = v;
    return 1;
  }
  if (const char* e = Fetch_Object(static_cast<int>(v.value.u), v.length, out)) {
    char text[64];
    snprintf(text, sizeof text, "ERROR: Can't fetch element %d/%d of array - ", index, array->length);
    PS_message(text, e);
    return 0;
  }
  uint8_t store = v.storelevel;
  v = *out;
  v.storelevel = store;
  return 1;
}

// ---- Streams ---------------------------------------------------------------------------------

long PDFRead_StreamLength(PSDict* d) {
  PSObject* at = Lookup(d, N().stream);
  if (!at || !IsInt(*at)) return -1;
  PSObject length{};
  if (!Lookup(d, N().Length)) {
    PS_message("WARNING: no streamlength", nullptr);
    return -1;
  }
  if (!Fetch_Ref(d, N().Length, &length)) return -1;
  if (!IsInt(length)) {
    PS_message("WARNING: invalid type of stream length", nullptr);
    return -1;
  }
  if (length.value.i < 0 || static_cast<off_t>(at->value.i) + length.value.i > PDFR.file_size) {
    PS_message("WARNING: ", "The stream's length is negative or reaches past the end of the file");
    return -1;
  }
  return length.value.i;
}

void PDFRead_CloseFilters(std::vector<int>& filters) {
  for (size_t i = filters.size(); i-- > 0;) PS_closefile(filters[i]);
  filters.clear();
}

PSFile* Open_PDF_Stream(PSDict* d, std::vector<int>& filters) {
  filters.clear();
  PSObject* at = Lookup(d, N().stream);
  if (!at) {
    PS_message("WARNING: page contents isn't stream object", nullptr);
    return nullptr;
  }
  if (!IsInt(*at)) {
    PS_message("WARNING: invalid type of stream object", nullptr);
    return nullptr;
  }
  long length = PDFRead_StreamLength(d);
  if (length < 0) return nullptr;
  // Filter names and parameters first: fetching them moves the file.
  PSObject filter{}, params{};
  Fetch_Ref(d, N().Filter, &filter);
  Fetch_Ref(d, N().DecodeParms, &params);
  std::vector<uint32_t> names;
  std::vector<PSObject> parms;
  auto add = [&](const PSObject& name, const PSObject* parm) {
    if (PS_type(&name) != PS_NAME) return;
    names.push_back(name.value.u);
    PSObject p{};
    if (parm) PDFRead_Resolve(parm, &p);
    parms.push_back(IsDict(p) ? p : PSObject{});
  };
  if (PS_type(&filter) == PS_NAME) {
    add(filter, IsDict(params) ? &params : IsArray(params) && params.length ? &params.value.elements[0] : nullptr);
  } else if (IsArray(filter)) {
    for (int i = 0; i < filter.length; i++) {
      PSObject name{};
      Fetch_ArrayElement(&filter, i, &name);
      const PSObject* p = nullptr;
      if (IsDict(params) && i == 0) p = &params;
      if (IsArray(params) && i < params.length) p = &params.value.elements[i];
      add(name, p);
    }
  }
  if (!Seek(at->value.i)) return nullptr;
  const int base = PS_VStackCount;
  if (PS_VStackCount + 4 > PS_VSTACK_SIZE) return nullptr;
  PS_pushinroom(PS_fileobject(PDFR.slot));
  PS_pushinroom(PS_makeint(static_cast<int32_t>(length)));
  PS_pushinroom(PS_makelocalstring(nullptr, 0));
  int slot = -1;
  static const uint32_t subfile = PS_name("SubFileDecode", 0);
  int e = PS_filter(subfile, &slot);
  PS_restoredepth(base);
  if (e) {
    PS_message("Can't open filter: ", "SubFileDecode");
    return nullptr;
  }
  filters.push_back(slot);
  static const struct {
    const char* brief;
    const char* full;
  } kAbbreviations[] = {{"Fl", "FlateDecode"},     {"AHx", "ASCIIHexDecode"}, {"A85", "ASCII85Decode"},
                        {"LZW", "LZWDecode"},      {"RL", "RunLengthDecode"}};
  for (size_t i = 0; i < names.size(); i++) {
    uint32_t id = names[i];
    for (const auto& a : kAbbreviations)
      if (strcmp(PS_namestring(id), a.brief) == 0) id = PS_name(a.full, 0);
    PS_pushinroom(PS_fileobject(filters.back()));
    if (IsDict(parms[i])) PS_pushinroom(parms[i]);
    int next = -1;
    e = PS_filter(id, &next);
    PS_restoredepth(base);
    if (e) {
      PS_message("Can't open filter: ", PS_namestring(id));
      continue;
    }
    filters.push_back(next);
  }
  return PS_fileslot(filters.back());
}

// ---- Opening ---------------------------------------------------------------------------------

void PDFRead_Close(void) {
  if (PDFR.slot >= 0) PS_closefile(PDFR.slot);
  PDFR = PDFReaderState{};
  PDFRead_PageBox = PSObject{};
  PDFRead_PageRotation = 0;
  g_loadingStreams.clear();
}

bool PDFRead_Encrypted(void) { return IsDict(PDFR.trailer) && Lookup(PDFR.trailer.value.dict, N().Encrypt); }

const char* PDFRead_Open(const char* path) {
  PDFRead_InitNames();
  PDFRead_Close();
  struct stat st {};
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return Compose("there is no file ", path ? path : "");
  int slot = -1;
  if (PS_file(path, "rb", &slot) != 0) return Compose("can't open file ", path);
  PDFR.slot = slot;
  PDFR.file = PS_fileslot(slot);
  PDFR.file_size = st.st_size;
  if (PDFR.file_size > 0x7FFFFFFF) return "the file is larger than 2 GiB";
  PS_message("Openning PDF File: ", path);
  if (const char* e = ReadXRef()) return e;
  // Encrypted objects cannot be parsed: the caller refuses the file by its trailer alone.
  if (PDFRead_Encrypted()) return nullptr;
  if (!Fetch_Ref(PDFR.trailer.value.dict, N().Root, &PDFR.catalog) || !IsDict(PDFR.catalog))
    return "Root object isn't dictionary ";
  PSObject pages{};
  if (!Fetch_Ref(PDFR.catalog.value.dict, N().Pages, &pages)) return "Can't find `Pages' in Document Catalog ";
  if (!IsDict(pages)) return "`Pages' object isn't dictionary ";
  PDFR.pages = pages.value.dict;
  PSObject count{};
  if (!Fetch_Ref(PDFR.pages, N().Count, &count)) return "No `Count' in Pages object";
  if (!IsInt(count)) return "wrong type of `Count' in Pages object";
  size_t room = count.value.i > 0 ? static_cast<size_t>(count.value.i) : 0;
  PDFR.page_list.reserve(room < PDFR.xref.size() ? room : PDFR.xref.size());
  int found = Load_Page_Tree(PDFR.pages, nullptr, 0, 0);
  if (found != count.value.i) PS_message("ERROR: ", "There are an errors in loading some pages");
  return nullptr;
}

// ---- The page tree ---------------------------------------------------------------------------

namespace {

// The node's /Rotate when it is a multiple of 90, else `inherited` (warned).
int NodeRotation(PSDict* node, int inherited) {
  PSObject r{};
  if (!Fetch_Ref(node, N().Rotate, &r)) return inherited;
  if (!IsInt(r)) {
    PS_message("WARNING: 'Rotate' key is invalid type.", nullptr);
    return inherited;
  }
  if (r.value.i % 90 != 0) {
    PS_message("WARNING: 'Rotate' key is invalid range", " - not a multiple by 90");
    return inherited;
  }
  return r.value.i;
}

}  // namespace

int Load_Page_Tree(PSDict* root, const PSObject* media_box, int rotation, int pages) {
  struct Frame {
    PSDict* node;
    PSObject kids;
    int next;
    PSObject media;
    int rotation;
  };
  std::vector<Frame> stack;
  std::unordered_set<const PSDict*> entered;
  auto enter = [&](PSDict* node, const PSObject& media, int rot) {
    if (!entered.insert(node).second) {
      PS_message("WARNING: ", "A page tree node is met again: it is skipped");
      return;
    }
    PSObject kids{};
    if (!Fetch_Ref(node, N().Kids, &kids)) {
      PS_message("ERROR: Kids object missed", nullptr);
      return;
    }
    if (!IsArray(kids)) {
      PS_message("ERROR: Kids object has wrong type", nullptr);
      return;
    }
    Frame f{node, kids, 0, media, rot};
    PSObject box{};
    if (Fetch_Ref(node, N().MediaBox, &box)) f.media = box;
    f.rotation = NodeRotation(node, rot);
    stack.push_back(f);
  };
  enter(root, media_box ? *media_box : PSObject{}, rotation);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.kids.length) {
      stack.pop_back();
      continue;
    }
    PSObject element = f.kids.value.elements[f.next++];
    PSObject kid{};
    if (IsRef(element)) {
      if (const char* e = Fetch_Object(static_cast<int>(element.value.u), element.length, &kid)) {
        PS_message("WARNING: Can't load indirect object ", e);
        continue;
      }
    } else {
      kid = element;
    }
    if (!IsDict(kid)) {
      PS_message("WARNING: Some page tree node isn't dictionary", nullptr);
      continue;
    }
    PSDict* d = kid.value.dict;
    PSObject* type = Lookup(d, N().Type);
    if (type && PS_type(type) == PS_NAME && type->value.u == N().Page) {
      if (!Lookup(d, N().MediaBox) && PS_type(&f.media) != PS_NULL) PS_def(d, N().MediaBox, &f.media);
      if (f.rotation != 0 && !Lookup(d, N().Rotate)) {
        PSObject r = PS_makeint(f.rotation);
        PS_def(d, N().Rotate, &r);
      }
      PDFR.page_list.push_back(element);
      pages++;
      continue;
    }
    PSObject media = f.media;
    int rot = f.rotation;
    enter(d, media, rot);  // may move the stack: f is not used after this
  }
  return pages;
}

int PDFRead_GetPage(PSObject* out, int index) {
  *out = PSObject{};
  PDFRead_PageBox = PSObject{};
  PDFRead_PageRotation = 0;
  if (index < 0 || static_cast<size_t>(index) >= PDFR.page_list.size()) return 1;
  PSObject page{};
  if (!PDFRead_Resolve(&PDFR.page_list[static_cast<size_t>(index)], &page) || !IsDict(page)) return 1;
  *out = page;
  PSDict* d = page.value.dict;
  for (uint32_t key : {N().ArtBox, N().CropBox, N().MediaBox}) {
    PSObject box{};
    if (Fetch_Ref(d, key, &box)) {
      PDFRead_PageBox = box;
      break;
    }
  }
  PSObject r{};
  if (Fetch_Ref(d, N().Rotate, &r) && IsInt(r) && r.value.i % 90 == 0) PDFRead_PageRotation = r.value.i;
  return 0;
}
