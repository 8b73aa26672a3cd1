// The CCITTFaxDecode filter: one- and two-dimensional fax data (K = 0, K > 0 mixed, K < 0 pure
// two-dimensional), decoded row by row into packed bits, white 1 unless BlackIs1.  Every row's
// changes are kept as positions inside 0..Columns, so that damaged data can shorten or end a row
// but never write outside it.  End-of-line codes (and the fill bits before them) at the start of
// a row are skipped; two in a row end the data (the end of a page or block).
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "image_internal.h"

namespace {

struct Code {
  uint16_t bits;  // the code, right-aligned
  uint8_t length;
  int16_t run;
};

// ---- Code tables --------------------------------------------------------------------------------

const Code kWhite[] = {
    {0x35, 8, 0},     {0x7, 6, 1},      {0x7, 4, 2},       {0x8, 4, 3},       {0xB, 4, 4},       {0xC, 4, 5},
    {0xE, 4, 6},      {0xF, 4, 7},      {0x13, 5, 8},      {0x14, 5, 9},      {0x7, 5, 10},      {0x8, 5, 11},
    {0x8, 6, 12},     {0x3, 6, 13},     {0x34, 6, 14},     {0x35, 6, 15},     {0x2A, 6, 16},     {0x2B, 6, 17},
    {0x27, 7, 18},    {0xC, 7, 19},     {0x8, 7, 20},      {0x17, 7, 21},     {0x3, 7, 22},      {0x4, 7, 23},
    {0x28, 7, 24},    {0x2B, 7, 25},    {0x13, 7, 26},     {0x24, 7, 27},     {0x18, 7, 28},     {0x2, 8, 29},
    {0x3, 8, 30},     {0x1A, 8, 31},    {0x1B, 8, 32},     {0x12, 8, 33},     {0x13, 8, 34},     {0x14, 8, 35},
    {0x15, 8, 36},    {0x16, 8, 37},    {0x17, 8, 38},     {0x28, 8, 39},     {0x29, 8, 40},     {0x2A, 8, 41},
    {0x2B, 8, 42},    {0x2C, 8, 43},    {0x2D, 8, 44},     {0x4, 8, 45},      {0x5, 8, 46},      {0xA, 8, 47},
    {0xB, 8, 48},     {0x52, 8, 49},    {0x53, 8, 50},     {0x54, 8, 51},     {0x55, 8, 52},     {0x24, 8, 53},
    {0x25, 8, 54},    {0x58, 8, 55},    {0x59, 8, 56},     {0x5A, 8, 57},     {0x5B, 8, 58},     {0x4A, 8, 59},
    {0x4B, 8, 60},    {0x32, 8, 61},    {0x33, 8, 62},     {0x34, 8, 63},
    // make-up
    {0x1B, 5, 64},    {0x12, 5, 128},   {0x17, 6, 192},    {0x37, 7, 256},    {0x36, 8, 320},    {0x37, 8, 384},
    {0x64, 8, 448},   {0x65, 8, 512},   {0x68, 8, 576},    {0x67, 8, 640},    {0xCC, 9, 704},    {0xCD, 9, 768},
    {0xD2, 9, 832},   {0xD3, 9, 896},   {0xD4, 9, 960},    {0xD5, 9, 1024},   {0xD6, 9, 1088},   {0xD7, 9, 1152},
    {0xD8, 9, 1216},  {0xD9, 9, 1280},  {0xDA, 9, 1344},   {0xDB, 9, 1408},   {0x98, 9, 1472},   {0x99, 9, 1536},
    {0x9A, 9, 1600},  {0x18, 6, 1664},  {0x9B, 9, 1728},
};

const Code kBlack[] = {
    {0x37, 10, 0},    {0x2, 3, 1},      {0x3, 2, 2},       {0x2, 2, 3},       {0x3, 3, 4},       {0x3, 4, 5},
    {0x2, 4, 6},      {0x3, 5, 7},      {0x5, 6, 8},       {0x4, 6, 9},       {0x4, 7, 10},      {0x5, 7, 11},
    {0x7, 7, 12},     {0x4, 8, 13},     {0x7, 8, 14},      {0x18, 9, 15},     {0x17, 10, 16},    {0x18, 10, 17},
    {0x8, 10, 18},    {0x67, 11, 19},   {0x68, 11, 20},    {0x6C, 11, 21},    {0x37, 11, 22},    {0x28, 11, 23},
    {0x17, 11, 24},   {0x18, 11, 25},   {0xCA, 12, 26},    {0xCB, 12, 27},    {0xCC, 12, 28},    {0xCD, 12, 29},
    {0x68, 12, 30},   {0x69, 12, 31},   {0x6A, 12, 32},    {0x6B, 12, 33},    {0xD2, 12, 34},    {0xD3, 12, 35},
    {0xD4, 12, 36},   {0xD5, 12, 37},   {0xD6, 12, 38},    {0xD7, 12, 39},    {0x6C, 12, 40},    {0x6D, 12, 41},
    {0xDA, 12, 42},   {0xDB, 12, 43},   {0x54, 12, 44},    {0x55, 12, 45},    {0x56, 12, 46},    {0x57, 12, 47},
    {0x64, 12, 48},   {0x65, 12, 49},   {0x52, 12, 50},    {0x53, 12, 51},    {0x24, 12, 52},    {0x37, 12, 53},
    {0x38, 12, 54},   {0x27, 12, 55},   {0x28, 12, 56},    {0x58, 12, 57},    {0x59, 12, 58},    {0x2B, 12, 59},
    {0x2C, 12, 60},   {0x5A, 12, 61},   {0x66, 12, 62},    {0x67, 12, 63},
    // make-up
    {0xF, 10, 64},    {0xC8, 12, 128},  {0xC9, 12, 192},   {0x5B, 12, 256},   {0x33, 12, 320},   {0x34, 12, 384},
    {0x35, 12, 448},  {0x6C, 13, 512},  {0x6D, 13, 576},   {0x4A, 13, 640},   {0x4B, 13, 704},   {0x4C, 13, 768},
    {0x4D, 13, 832},  {0x72, 13, 896},  {0x73, 13, 960},   {0x74, 13, 1024},  {0x75, 13, 1088},  {0x76, 13, 1152},
    {0x77, 13, 1216}, {0x52, 13, 1280}, {0x53, 13, 1344},  {0x54, 13, 1408},  {0x55, 13, 1472},  {0x5A, 13, 1536},
    {0x5B, 13, 1600}, {0x64, 13, 1664}, {0x65, 13, 1728},
};

// The extended make-up codes of both colours.
const Code kExtended[] = {
    {0x8, 11, 1792},  {0xC, 11, 1856},  {0xD, 11, 1920},  {0x12, 12, 1984}, {0x13, 12, 2048}, {0x14, 12, 2112},
    {0x15, 12, 2176}, {0x16, 12, 2240}, {0x17, 12, 2304}, {0x1C, 12, 2368}, {0x1D, 12, 2432}, {0x1E, 12, 2496},
    {0x1F, 12, 2560},
};

enum Mode { kPass, kHorizontal, kV0, kVR1, kVL1, kVR2, kVL2, kVR3, kVL3 };
const Code kModes[] = {
    {0x1, 4, kPass}, {0x1, 3, kHorizontal}, {0x1, 1, kV0},  {0x3, 3, kVR1},  {0x2, 3, kVL1},
    {0x3, 6, kVR2},  {0x2, 6, kVL2},        {0x3, 7, kVR3}, {0x2, 7, kVL3},
};

constexpr int kLook = 13;

// Lookup by the next 13 bits: {length, value}; length 0 marks an undefined code.
struct Entry {
  uint8_t length;
  int16_t value;
};
struct Tables {
  Entry white[1 << kLook], black[1 << kLook], mode[1 << kLook];
  Tables() {
    memset(white, 0, sizeof white);
    memset(black, 0, sizeof black);
    memset(mode, 0, sizeof mode);
    auto put = [](Entry* t, const Code& c) {
      int shift = kLook - c.length;
      for (int i = 0; i < (1 << shift); i++) t[(c.bits << shift) | i] = {c.length, c.run};
    };
    for (const Code& c : kWhite) put(white, c);
    for (const Code& c : kBlack) put(black, c);
    for (const Code& c : kExtended) put(white, c), put(black, c);
    for (const Code& c : kModes) put(mode, c);
  }
};
const Tables& CodeTables() {
  static const Tables* t = new Tables();
  return *t;
}

struct CCITTState {
  int source;
  uint16_t generation;
  PSFile* target = nullptr;
  bool targetTaken = false;
  int k, columns, rows;
  bool byteAlign, blackIs1;
  bool ended = false;
  bool twoDim;
  uint64_t bits = 0;  // the bit buffer, the next bit in the highest position held
  int count = 0;      // bits in it
  int real = 0;       // of which real (the rest is padding after the data)
  std::vector<int> ref, line;  // change positions of the reference and the current row
  int changes = 0;             // entries of line in use
  std::vector<uint8_t> row;    // the packed current row
  size_t rowPos = 0, rowLen = 0;
  int rowsDone = 0;
};

// ---- Bits ------------------------------------------------------------------------------------

void Fill(CCITTState* s, int need) {
  while (s->count < need) {
    int c = -1;
    PSFile* src = PS_fileslot(s->source);
    if (src && src->savelevel >= 0 && src->generation == s->generation) {
      c = src->cur < src->limit ? *src->cur++ : PS_getc(src);
      if (c >= 0 && s->target && s->target->savelevel >= 0) PS_putc(s->target, c);
    }
    s->bits |= static_cast<uint64_t>(c >= 0 ? c : 0) << (56 - s->count);
    s->count += 8;
    if (c >= 0) s->real += 8;
  }
}

// The next 13 bits, or -1 when no real bit is left.
int Look(CCITTState* s) {
  Fill(s, kLook);
  if (s->real <= 0) return -1;
  return static_cast<int>(s->bits >> (64 - kLook));
}

void Skip(CCITTState* s, int n) {
  s->bits <<= n;
  s->count -= n;
  s->real -= n;
}

void Align(CCITTState* s) {
  Skip(s, s->count % 8);
}

// A run of one colour: the sum of its make-up codes and the terminating code; -1 for an
// undefined code, -2 at the end of the data.
int Run(CCITTState* s, bool black) {
  const Tables& t = CodeTables();
  int total = 0;
  for (int guard = 0; guard < 64; guard++) {
    int look = Look(s);
    if (look < 0) return -2;
    const Entry& e = black ? t.black[look] : t.white[look];
    if (e.length == 0 || e.length > s->real) {
      PS_message("CCITTFaxDecode CCITTFax_error: ",
                 black ? "Bad black code (%04x) in CCITTFax stream" : "Bad white code (%04x) in CCITTFax stream");
      Skip(s, 1);  // every row takes a bit at least, so that damage cannot make rows for ever
      return -1;
    }
    Skip(s, e.length);
    total += e.value;
    if (e.value < 64) return total;
  }
  return -1;
}

// Skips fill bits and end-of-line codes at the start of a row: the number of end-of-line codes.
int SkipEndOfLines(CCITTState* s) {
  int eols = 0;
  for (;;) {
    int look = Look(s);
    if (look < 0) return eols;
    if ((look >> 1) == 0) {  // twelve zero bits: fill
      Skip(s, 1);
      continue;
    }
    if ((look >> 1) != 1) return eols;
    Skip(s, 12);
    eols++;
    if (s->k > 0) {
      int tag = Look(s);
      if (tag < 0) return eols;
      s->twoDim = ((tag >> (kLook - 1)) & 1) == 0;
      Skip(s, 1);
    }
  }
}

// ---- Rows ------------------------------------------------------------------------------------

bool AddChange(CCITTState* s, int position) {
  if (s->changes >= s->columns + 1) return false;
  s->line[static_cast<size_t>(s->changes++)] = position;
  return true;
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// One row of runs from position 0: false at the end of data.
bool OneDimensional(CCITTState* s) {
  int pos = 0;
  bool black = false;
  while (pos < s->columns) {
    int run = Run(s, black);
    if (run == -2) return pos > 0;
    if (run < 0) break;  // a damaged row ends here
    pos = Clamp(pos + run, pos, s->columns);
    if (!AddChange(s, pos)) break;
    black = !black;
  }
  return true;
}

bool TwoDimensional(CCITTState* s) {
  const Tables& t = CodeTables();
  int columns = s->columns;
  const std::vector<int>& ref = s->ref;
  int a0 = -1;  // -1: before the first pixel
  bool black = false;
  size_t b = 0;  // where the search for b1 starts: two entries before the last b1
  while (a0 < columns) {
    int look = Look(s);
    if (look < 0) return a0 > 0;
    const Entry& e = t.mode[look];
    if (e.length == 0 || e.length > s->real) {
      PS_message("CCITTFaxDecode CCITTFax_error: ", "Bad 2D code %04x in CCITTFax stream");
      return false;
    }
    Skip(s, e.length);
    // b1: the first change of the reference line right of a0 into the colour opposite to a0's
    // (changes at even indexes turn white into black); b2 the change after it.
    size_t i = b;
    while (ref[i] < columns && ref[i] <= a0) i++;
    if (ref[i] < columns && ((i % 2) == 0) == black) i++;
    b = i >= 2 ? i - 2 : 0;
    int b1 = ref[i] < columns ? ref[i] : columns;
    int b2 = b1 < columns && ref[i + 1] < columns ? ref[i + 1] : columns;
    int start = a0 < 0 ? 0 : a0;
    if (e.value == kPass) {
      a0 = b2;
    } else if (e.value == kHorizontal) {
      int r1 = Run(s, black);
      int r2 = r1 >= 0 ? Run(s, !black) : r1;
      if (r1 < 0 || r2 < 0) return r1 != -2 || a0 > 0;  // a damaged row ends where the damage is
      int a1 = Clamp(start + r1, start, columns);
      int a2 = Clamp(a1 + r2, a1, columns);
      if (!AddChange(s, a1) || !AddChange(s, a2)) return true;
      a0 = a2;
    } else {
      static const int kDelta[] = {0, 0, 0, 1, -1, 2, -2, 3, -3};
      int a1 = Clamp(b1 + kDelta[e.value], start, columns);
      if (!AddChange(s, a1)) return true;
      a0 = a1;
      black = !black;
    }
  }
  return true;
}

// Decodes the next row into the packed row: false at the end of the data.
bool NextRow(CCITTState* s) {
  if (s->ended) return false;
  if (s->rows > 0 && s->rowsDone >= s->rows) {
    s->ended = true;
    return false;
  }
  if (s->byteAlign) Align(s);
  int eols = SkipEndOfLines(s);
  if (eols >= 2 || Look(s) < 0) {
    s->ended = true;
    return false;
  }
  bool two = s->k < 0 || (s->k > 0 && s->twoDim);
  if (s->k > 0 && eols == 0) {
    // Without an end-of-line code the tag bit still leads the row.
    int tag = Look(s);
    if (tag < 0) {
      s->ended = true;
      return false;
    }
    two = ((tag >> (kLook - 1)) & 1) == 0;
    Skip(s, 1);
  }
  // The previous row becomes the reference.
  int n = s->changes;
  for (int i = 0; i < n; i++) s->ref[static_cast<size_t>(i)] = s->line[static_cast<size_t>(i)];
  for (int i = 0; i < 3; i++) s->ref[static_cast<size_t>(n + i)] = s->columns;
  s->changes = 0;
  bool ok = two ? TwoDimensional(s) : OneDimensional(s);
  if (!ok) {
    s->ended = true;
    return false;
  }
  int last = s->changes > 0 ? s->line[static_cast<size_t>(s->changes) - 1] : 0;
  if (last != s->columns) {
    char text[64];
    snprintf(text, sizeof text, "CCITTFax row is wrong length (%d)", last);
    PS_message("CCITTFaxDecode CCITTFax_error: ", text);
    if (s->changes == 0 || last < s->columns) AddChange(s, s->columns);
  }
  // Pack: white bits 1, black 0, the row's tail bits 0.
  std::fill(s->row.begin(), s->row.end(), 0);
  int pos = 0;
  bool black = false;
  for (int i = 0; i < s->changes && pos < s->columns; i++) {
    int end = s->line[static_cast<size_t>(i)];
    if (end > s->columns) end = s->columns;
    if (!black)
      for (int x = pos; x < end; x++) s->row[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    if (end > pos) pos = end;
    black = !black;
  }
  if (s->blackIs1)
    for (size_t i = 0; i < s->rowLen; i++) s->row[i] = static_cast<uint8_t>(~s->row[i]);
  if (s->blackIs1 && (s->columns & 7)) s->row[s->rowLen - 1] &= static_cast<uint8_t>(0xFF << (8 - (s->columns & 7)));
  s->rowPos = 0;
  s->rowsDone++;
  return true;
}

int CCITTFaxDecode_Read(PSFile* f) {
  auto* s = static_cast<CCITTState*>(f->pointer);
  f->cur = f->limit = f->buffer;
  if (!s) return -1;
  if (!s->targetTaken) {
    s->targetTaken = true;
    s->target = Image_PassThrough.Target;
  }
  int made = 0;
  while (made < PS_FILEBUFFER) {
    if (s->rowPos >= s->rowLen && !NextRow(s)) break;
    size_t take = s->rowLen - s->rowPos;
    if (take > static_cast<size_t>(PS_FILEBUFFER - made)) take = static_cast<size_t>(PS_FILEBUFFER - made);
    memcpy(f->buffer + made, s->row.data() + s->rowPos, take);
    s->rowPos += take;
    made += static_cast<int>(take);
  }
  if (s->ended && s->rowPos >= s->rowLen) f->exhausted = 1;
  f->limit = f->buffer + made;
  f->count = static_cast<int32_t>(static_cast<uint32_t>(f->count) + static_cast<uint32_t>(made));
  return made ? made : -1;
}

int CCITTFaxDecode_Close(PSFile* f) {
  auto* s = static_cast<CCITTState*>(f->pointer);
  f->pointer = nullptr;
  if (!s) return -1;
  delete s;
  return 0;
}

}  // namespace

bool CCITT_IsFilter(const PSFile* file) { return file && file->savelevel >= 0 && file->refill == CCITTFaxDecode_Read; }

bool CCITT_ParamText(const PSFile* file, uint32_t maskInvert, char* text, int size) {
  if (!CCITT_IsFilter(file) || !file->pointer || size <= 0) return false;
  const auto* s = static_cast<const CCITTState*>(file->pointer);
  std::string t;
  char part[48];
  if (s->k != 0) snprintf(part, sizeof part, "/K %d", s->k), t += part;
  if (s->byteAlign) t += "/EncodedByteAlign true";
  snprintf(part, sizeof part, "/Columns %d", s->columns), t += part;
  if (s->rows != 0) snprintf(part, sizeof part, "/Rows %d", s->rows), t += part;
  if ((s->blackIs1 ? 1u : 0u) != (maskInvert ? 1u : 0u)) t += "/BlackIs1 true";
  snprintf(text, static_cast<size_t>(size), "%s", t.c_str());
  return true;
}

int CCITTFaxDecodeInit(const PSObject* source, int closeSource, int k, int encodedByteAlign, int columns, int rows,
                       int blackIs1) {
  if (columns < 1 || columns > 32767) return -2;
  int index;
  uint32_t link;
  if (Prepare_FilterSource(source, &index, &link, "CCITTFaxDecode")) return -1;
  auto* s = new (std::nothrow) CCITTState;
  if (s) {
    try {
      s->ref.assign(static_cast<size_t>(columns) + 5, columns);
      s->line.assign(static_cast<size_t>(columns) + 5, columns);
      s->rowLen = (static_cast<size_t>(columns) + 7) / 8;
      s->row.assign(s->rowLen, 0);
    } catch (...) {
      delete s;
      s = nullptr;
    }
  }
  if (!s) {
    if (link) PS_closefile(index);
    return -1;
  }
  s->source = index;
  s->generation = PS_fileslot(index)->generation;
  s->k = k;
  s->columns = columns;
  s->rows = rows < 0 ? 0 : rows;
  s->byteAlign = encodedByteAlign != 0;
  s->blackIs1 = blackIs1 != 0;
  s->twoDim = k < 0;
  // The imaginary row above the first is all white: no changes before Columns.
  s->changes = 0;
  s->rowPos = s->rowLen;
  int slot = Filter_NewSlot("CCITTFaxDecode", index, link, closeSource);
  if (slot < 0) {
    delete s;
    return -1;
  }
  PSFile* f = PS_fileslot(slot);
  f->pointer = s;
  f->refill = CCITTFaxDecode_Read;
  f->close = CCITTFaxDecode_Close;
  return slot;
}

// /CCITTFaxDecode: source [dict] -> file
int Op_CCITTFaxDecode(PSExecFrame*, const PSObject*) {
  const PSDict* dict;
  const PSObject* source;
  int taken, closeSource;
  if (int e = Filter_Operands(&dict, &source, &taken, &closeSource)) return e;
  int k = 0, columns = 1728, rows = 0, blackIs1 = 0, align = 0;
  if (dict) {
    auto integer = [&](const char* key, int* v) {
      const PSObject* o = Dict_Get(dict, PS_name(key, 0));
      if (o && PS_type(o) == PS_INTEGER) *v = o->value.i;
    };
    auto boolean = [&](const char* key, int* v) {
      const PSObject* o = Dict_Get(dict, PS_name(key, 0));
      if (o && PS_type(o) == PS_BOOLEAN) *v = o->value.i != 0;
    };
    integer("K", &k);
    integer("Columns", &columns);
    integer("Rows", &rows);
    boolean("BlackIs1", &blackIs1);
    boolean("EncodedByteAlign", &align);
  }
  if (columns < 1 || columns > 32767) return ErrorId(PS_Errors.rangecheck);
  PSObject src = *source;
  int slot = CCITTFaxDecodeInit(&src, closeSource, k, align, columns, rows, blackIs1);
  if (slot < 0) return ErrorId(PS_Errors.limitcheck);
  Filter_Result(taken, slot);
  return 0;
}
