// The writer's output primitives: numbers, names, strings, colours, transparency states, object
// headers and whole stream objects.
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fonts/number_text.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/pscolor.h"
#include "psgraph/psgstate.h"
#include "pskernel/psmessage.h"
#include "pskernel/psopsets.h"

PDFWriter PDFW;

namespace {

// Streams whose writes were refused since they were opened: a flush failure drops bytes silently
// in the kernel, so the writer remembers the refusal per slot generation.
struct FailedStream {
  int slot;
  uint16_t generation;
};
std::vector<FailedStream> g_failed;

int Refused(PSFile* stream) {
  int slot = PS_fileindex(stream);
  for (const FailedStream& f : g_failed)
    if (f.slot == slot && f.generation == stream->generation) return -1;
  g_failed.push_back({slot, stream->generation});
  return -1;
}

int Put(PSFile* stream, const void* bytes, size_t n) {
  if (!stream || n == 0) return 0;
  // The streams' common fast path: bytes that fit the window go straight into it.
  if (static_cast<size_t>(stream->limit - stream->cur) >= n && stream->savelevel >= 0 &&
      !(stream->flags & PS_FILE_NOWRITE)) {
    memcpy(stream->cur, bytes, n);
    stream->cur += n;
    return 0;
  }
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  while (n > 0) {
    int part = static_cast<int>(std::min<size_t>(n, 1 << 20));
    if (PS_write(stream, p, part) != 0) return Refused(stream);
    p += part;
    n -= static_cast<size_t>(part);
  }
  return 0;
}

const char kHex[] = "0123456789ABCDEF";

// PDFDocEncoding with the values this writer gives its odd entries; 0 for bytes without one.
const uint16_t kPDFDoc[256] = {
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
    0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC, 0x20,   0x21,   0x22,   0x23,
    0x24,   0x25,   0x26,   0x27,   0x28,   0x29,   0x2A,   0x2B,   0x2C,   0x2D,   0x2E,   0x2F,
    0x30,   0x31,   0x32,   0x33,   0x34,   0x35,   0x36,   0x37,   0x38,   0x39,   0x3A,   0x3B,
    0x3C,   0x3D,   0x3E,   0x3F,   0x40,   0x41,   0x42,   0x43,   0x44,   0x45,   0x46,   0x47,
    0x48,   0x49,   0x4A,   0x4B,   0x4C,   0x4D,   0x4E,   0x4F,   0x50,   0x51,   0x52,   0x53,
    0x54,   0x55,   0x56,   0x57,   0x58,   0x59,   0x5A,   0x5B,   0x5C,   0x5D,   0x5E,   0x5F,
    0x60,   0x61,   0x62,   0x63,   0x64,   0x65,   0x66,   0x67,   0x68,   0x69,   0x6A,   0x6B,
    0x6C,   0x6D,   0x6E,   0x6F,   0x70,   0x71,   0x72,   0x73,   0x74,   0x75,   0x76,   0x77,
    0x78,   0x79,   0x7A,   0x7B,   0x7C,   0x7D,   0x7E,   0,      0x2022, 0x2020, 0x2021, 0x2026,
    0x2014, 0x2013, 0x0192, 0x2215, 0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,
    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142,
    0x0153, 0x0161, 0x017E, 0,      0,      0xA1,   0xA2,   0xA3,   0xA4,   0xA5,   0xA6,   0xA7,
    0xA8,   0xA9,   0xAA,   0xAB,   0xAC,   0,      0xAE,   0x02C9, 0xB0,   0xB1,   0xB2,   0xB3,
    0xB4,   0x03BC, 0xB6,   0x2219, 0xB8,   0xB9,   0xBA,   0xBB,   0xBC,   0xBD,   0xBE,   0xBF,
    0xC0,   0xC1,   0xC2,   0xC3,   0xC4,   0xC5,   0xC6,   0xC7,   0xC8,   0xC9,   0xCA,   0xCB,
    0xCC,   0xCD,   0xCE,   0xCF,   0xD0,   0xD1,   0xD2,   0xD3,   0xD4,   0xD5,   0xD6,   0xD7,
    0xD8,   0xD9,   0xDA,   0xDB,   0xDC,   0xDD,   0xDE,   0xDF,   0xE0,   0xE1,   0xE2,   0xE3,
    0xE4,   0xE5,   0xE6,   0xE7,   0xE8,   0xE9,   0xEA,   0xEB,   0xEC,   0xED,   0xEE,   0xEF,
    0xF0,   0xF1,   0xF2,   0xF3,   0xF4,   0xF5,   0xF6,   0xF7,   0xF8,   0xF9,   0xFA,   0xFB,
    0xFC,   0xFD,   0xFE,   0xFF};

bool HasMark(const uint8_t* p, size_t n) {
  return n >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE));
}

uint16_t Unit(const uint8_t* p, bool big_endian) {
  return big_endian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

void HexString(PSFile* stream, const uint8_t* p, size_t n) {
  std::string text;
  text.reserve(2 * n + 2);
  text += '<';
  for (size_t i = 0; i < n; i++) {
    text += kHex[p[i] >> 4];
    text += kHex[p[i] & 15];
  }
  text += '>';
  Put(stream, text.data(), text.size());
}

// An encrypted copy for current_obj, or false after the logged failure.
bool EncryptForObject(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  if (PDFCrypt_Encrypt(PDFW.current_obj, p, n, out)) return true;
  PDFWrite_Error("a string of object " + std::to_string(PDFW.current_obj) + " could not be encrypted");
  return false;
}

void XMLCharRef(std::string& out, unsigned value) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "&#x%x;", value);
  out += buffer;
}

// The length of the well-formed UTF-8 sequence of an XML character at p (no overlong form, no
// surrogate, nothing above U+10FFFF, not U+FFFE or U+FFFF); 0 when there is none.
size_t UTF8Length(const uint8_t* p, size_t n) {
  if (n == 0 || p[0] < 0xC2 || p[0] > 0xF4) return 0;
  size_t length = p[0] < 0xE0 ? 2 : p[0] < 0xF0 ? 3 : 4;
  if (n < length) return 0;
  uint32_t value = p[0] & (0xFF >> (length + 1));
  for (size_t i = 1; i < length; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = value << 6 | (p[i] & 0x3F);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) || value == 0xFFFE ||
      value == 0xFFFF)
    return 0;
  return length;
}

// A byte of 128 and above at p[*i]: kept with the rest of its UTF-8 sequence when it starts one,
// else written as the reference of its Latin-1 character, so that the file stays well-formed.
void AppendHighByte(std::string& out, const uint8_t* p, size_t n, size_t* i) {
  size_t length = UTF8Length(p + *i, n - *i);
  if (length) {
    out.append(reinterpret_cast<const char*>(p + *i), length);
    *i += length - 1;
  } else {
    XMLCharRef(out, p[*i]);
  }
}

}  // namespace

// ---- Messages ----------------------------------------------------------------------------------

int PDFWrite_Error(const std::string& text) {
  PS_message("PDFWrite ERROR: ", text.c_str());
  return 0;
}

// ---- Object index ------------------------------------------------------------------------------

int64_t* PDFObjIndex::Entry(uint32_t n) {
  uint32_t number = n / CHUNK;
  for (Chunk* c : chunks)
    if (c->number == number) return &c->offsets[n % CHUNK];
  if (!chunks.empty()) PS_message("PDFWrite-WARNING: ", "Create new chunk of PDF object index");
  Chunk* c = new Chunk;
  c->number = number;
  std::fill(std::begin(c->offsets), std::end(c->offsets), 0);
  chunks.insert(chunks.begin(), c);
  return &c->offsets[n % CHUNK];
}

int64_t PDFObjIndex::Offset(uint32_t n) const {
  for (const Chunk* c : chunks)
    if (c->number == n / CHUNK) return c->offsets[n % CHUNK];
  return 0;
}

void PDFObjIndex::Clear() {
  for (Chunk* c : chunks) delete c;
  chunks.clear();
}

// ---- Text primitives ---------------------------------------------------------------------------

namespace {

// The slot's byte count is 32 bits and wraps at 4 GiB; the writer keeps a 64-bit position per
// stream by adding up the steps between the counts it sees (a page buffer may also be cut back).  Positions are taken at
// every line end, far more often than every 4 GiB, and asking the system (ftello) instead would
// cost a system call a line.
struct TrackedPosition {
  int slot;
  uint16_t generation;
  uint32_t last;
  int64_t position;
};
std::vector<TrackedPosition> g_positions;

}  // namespace

int64_t PDFWrite_Position(PSFile* stream) {
  if (!stream) return 0;
  uint32_t now = static_cast<uint32_t>(PS_fileposition(stream));
  int slot = PS_fileindex(stream);
  for (TrackedPosition& t : g_positions)
    if (t.slot == slot) {
      if (t.generation != stream->generation) {
        t = {slot, stream->generation, now, now};
        return now;
      }
      // A step back of less than 2 GiB is a buffer cut back (CopyBuffer), not a wrap.
      uint32_t back = t.last - now;
      if (now < t.last && back < 0x80000000u) t.position -= back;
      else t.position += static_cast<uint32_t>(now - t.last);
      t.last = now;
      return t.position;
    }
  g_positions.push_back({slot, stream->generation, now, now});
  return now;
}

bool PDFWrite_StreamFailed(PSFile* stream) {
  if (!stream) return true;
  int slot = PS_fileindex(stream);
  for (const FailedStream& f : g_failed)
    if (f.slot == slot && f.generation == stream->generation) return true;
  return false;
}

int PDFWrite_Bytes(PSFile* stream, const void* bytes, size_t n) { return Put(stream, bytes, n); }

int PDFWrite_EOL(PSFile* stream) {
  if (!stream) return 0;
  // A PDF page's content ends its lines with LF alone: a reader takes any white space there, and
  // the pages' many short lines deflate better without the CR.
  const bool content = PDFW.kind == PDF_KIND_PDF && stream == PDFW.cur_stream && stream != PDFW.main_stream;
  if (PDFW.crlf && !content) {
    // Both bytes at once; the line ends before the LF.
    if (Put(stream, "\r\n", 2) != 0) return -1;
    PDFW.last_lf = PDFWrite_Position(stream) - 1;
    return 0;
  }
  PDFW.last_lf = PDFWrite_Position(stream);
  return Put(stream, "\n", 1);
}

int PDFWrite_Line(PSFile* stream, const char* text, size_t n) {
  if (!stream) return 0;
  char buffer[256];
  if (n > sizeof buffer - 2) {
    int result = Put(stream, text, n);
    return PDFWrite_EOL(stream) != 0 ? -1 : result;
  }
  const bool content = PDFW.kind == PDF_KIND_PDF && stream == PDFW.cur_stream && stream != PDFW.main_stream;
  memcpy(buffer, text, n);
  if (PDFW.crlf && !content) buffer[n++] = '\r';
  buffer[n++] = '\n';
  if (Put(stream, buffer, n) != 0) return -1;
  PDFW.last_lf = PDFWrite_Position(stream) - 1;
  return 0;
}

int PDFWrite_LF(PSFile* stream) {
  if (!stream) return 0;
  PDFW.last_lf = PDFWrite_Position(stream);
  return Put(stream, "\n", 1);
}

int PDFWrite_String(PSFile* stream, const char* text) {
  if (!stream || !text) return 0;
  int result = 0;
  while (*text) {
    const char* lf = strchr(text, '\n');
    size_t n = lf ? static_cast<size_t>(lf - text) : strlen(text);
    if (Put(stream, text, n) != 0) result = -1;
    if (!lf) break;
    if (PDFWrite_EOL(stream) != 0) result = -1;
    text = lf + 1;
  }
  return result;
}

int PDFWrite_Int(PSFile* stream, int64_t value) {
  char buffer[24];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return Put(stream, buffer, static_cast<size_t>(r.ptr - buffer));
}

int PDFWrite_FormatReal(char* out, double value) { return PDF_FormatReal(out, value); }

int PDFWrite_Real(PSFile* stream, double value) {
  char buffer[48];
  int n = PDFWrite_FormatReal(buffer, value);
  return Put(stream, buffer, static_cast<size_t>(n));
}

int PDFWrite_RealBlank(PSFile* stream, double value) {
  char buffer[48];
  int n = PDFWrite_FormatReal(buffer, value);
  buffer[n++] = ' ';
  return Put(stream, buffer, static_cast<size_t>(n));
}

int PDFWrite_HexByte(PSFile* stream, uint8_t byte) {
  char text[2] = {kHex[byte >> 4], kHex[byte & 15]};
  return Put(stream, text, 2);
}

int PDFWrite_NameBytes(PSFile* stream, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  std::string text = "/";
  for (size_t i = 0; i < n; i++) {
    uint8_t b = p[i];
    if (b < 33 || b > 126 || strchr("%()<>[]{}/#", b)) {
      text += '#';
      text += kHex[b >> 4];
      text += kHex[b & 15];
    } else {
      text += static_cast<char>(b);
    }
  }
  return Put(stream, text.data(), text.size());
}

int PDFWrite_Name(PSFile* stream, const char* name) { return PDFWrite_NameBytes(stream, name, name ? strlen(name) : 0); }

bool PDFWrite_IsPlainToken(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; p++) {
    uint8_t b = static_cast<uint8_t>(*p);
    if (b < 33 || b > 126 || strchr("%()<>[]{}/#", b)) return false;
  }
  for (const char* keyword : {"obj", "endobj", "stream", "endstream", "xref", "trailer", "startxref", "R"})
    if (strcmp(text, keyword) == 0) return false;
  return true;
}

int PDFWrite_ExecutableName(PSFile* stream, const char* text) {
  if (PDFWrite_IsPlainToken(text)) return PDFWrite_String(stream, text);
  PS_message("WARNING: Not a plain PDF token, written as a name: ", text ? text : "");
  return PDFWrite_Name(stream, text);
}

// ---- Strings -----------------------------------------------------------------------------------

size_t PDFWrite_LiteralText(char* text, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  size_t used = 0;
  text[used++] = '(';
  for (size_t i = 0; i < n; i++) {
    uint8_t b = p[i];
    if (b == '(' || b == ')' || b == '\\') {
      text[used++] = '\\';
      text[used++] = static_cast<char>(b);
    } else if (b < 32 || b >= 127) {
      text[used++] = '\\';
      text[used++] = static_cast<char>('0' + (b >> 6));
      text[used++] = static_cast<char>('0' + ((b >> 3) & 7));
      text[used++] = static_cast<char>('0' + (b & 7));
    } else {
      text[used++] = static_cast<char>(b);
    }
  }
  text[used++] = ')';
  return used;
}

void PDFWrite_LiteralTo(PSFile* stream, const void* bytes, size_t n) {
  // A byte takes at most four characters.
  char small[1024];
  if (4 * n + 2 <= sizeof small) {
    Put(stream, small, PDFWrite_LiteralText(small, bytes, n));
    return;
  }
  std::string text(4 * n + 2, '\0');
  text.resize(PDFWrite_LiteralText(text.data(), bytes, n));
  Put(stream, text.data(), text.size());
}

void PDFWrite_StringValue(PSFile* stream, const void* bytes, size_t n) {
  if (PDFCrypt_Active() && PDFW.current_obj > 0) {
    // Sealed in hexadecimal, as text strings are; a string that cannot be sealed is written
    // empty (the failure logged), never in the clear.
    std::vector<uint8_t> sealed;
    if (EncryptForObject(static_cast<const uint8_t*>(bytes), n, sealed))
      HexString(stream, sealed.data(), sealed.size());
    else
      PDFWrite_LiteralTo(stream, "", 0);
    return;
  }
  PDFWrite_LiteralTo(stream, bytes, n);
}

void PDFWrite_Literal(const void* bytes, size_t n) {
  if (PDFW.kind != PDF_KIND_SVG) {
    PDFWrite_LiteralTo(PDFW.cur_stream, bytes, n);
    return;
  }
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  std::string text;
  for (size_t i = 0; i < n; i++) {
    uint8_t b = p[i];
    if (b == '&') text += "&amp;";
    else if (b == '<') text += "&lt;";
    else if (b == '>') text += "&gt;";
    else if (b < 32) XMLCharRef(text, 0xE0000u + b);
    else if (b < 127) text += static_cast<char>(b);
    else XMLCharRef(text, b);
  }
  Put(PDFW.cur_stream, text.data(), text.size());
}

int PDFDoc_ByteOf(uint16_t unit) {
  for (int i = 0; i < 256; i++)
    if (kPDFDoc[i] == unit) return i;
  return -1;
}

uint16_t PDFDoc_Unicode(uint8_t byte) { return kPDFDoc[byte]; }

void PDFWrite_TextString(PSFile* stream, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  bool encrypted = PDFCrypt_Active() && PDFW.kind == PDF_KIND_PDF;
  std::vector<uint8_t> plain;
  if (HasMark(p, n)) {
    bool big_endian = p[0] == 0xFE;
    bool all = true;
    for (size_t i = 2; i + 1 < n; i += 2) {
      int b = PDFDoc_ByteOf(Unit(p + i, big_endian));
      if (b < 0) {
        all = false;
        break;
      }
      plain.push_back(static_cast<uint8_t>(b));
    }
    if (!all) {
      // Not every unit has a byte: the whole string, mark included, in hexadecimal.
      std::vector<uint8_t> sealed;
      if (encrypted) {
        if (!EncryptForObject(p, n, sealed)) return;
        HexString(stream, sealed.data(), sealed.size());
      } else {
        HexString(stream, p, n);
      }
      return;
    }
  } else {
    plain.assign(p, p + n);
  }
  if (encrypted) {
    std::vector<uint8_t> sealed;
    if (!EncryptForObject(plain.data(), plain.size(), sealed)) return;
    HexString(stream, sealed.data(), sealed.size());
    return;
  }
  PDFWrite_LiteralTo(stream, plain.data(), plain.size());
}

void SVGWrite_Text(PSFile* stream, const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  std::string text;
  if (HasMark(p, n)) {
    bool big_endian = p[0] == 0xFE;
    for (size_t i = 2; i + 1 < n; i += 2) {
      uint16_t u = Unit(p + i, big_endian);
      if (u == '&') text += "&amp;";
      else if (u == '<') text += "&lt;";
      else if (u == '>') text += "&gt;";
      else if (u >= 32 && u <= 126) text += static_cast<char>(u);
      else XMLCharRef(text, u);
    }
  } else {
    for (size_t i = 0; i < n; i++) {
      uint8_t b = p[i];
      if (b == '&') text += "&amp;";
      else if (b == '<') text += "&lt;";
      else if (b == '>') text += "&gt;";
      else if (b < 32 && b != '\t' && b != '\n' && b != '\r') XMLCharRef(text, 0xE0000u + b);
      else if (b >= 128) AppendHighByte(text, p, n, &i);
      else text += static_cast<char>(b);
    }
  }
  Put(stream, text.data(), text.size());
}

std::string SVG_EscapeAttribute(const std::string& value) {
  std::string text;
  text.reserve(value.size());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(value.data());
  for (size_t i = 0; i < value.size(); i++) {
    unsigned char c = p[i];
    switch (c) {
      case '&': text += "&amp;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '"': text += "&quot;"; break;
      default:
        // Control bytes are no XML characters at all; a reference keeps them visible.
        if (c < 32) XMLCharRef(text, 0xE0000u + c);
        else if (c >= 128) AppendHighByte(text, p, value.size(), &i);
        else text += static_cast<char>(c);
    }
  }
  return text;
}

namespace {

bool NameStart(uint32_t c) {
  static const uint32_t kRanges[][2] = {{':', ':'},       {'A', 'Z'},       {'_', '_'},       {'a', 'z'},
                                        {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2FF},    {0x370, 0x37D},
                                        {0x37F, 0x1FFF},  {0x200C, 0x200D}, {0x2070, 0x218F}, {0x2C00, 0x2FEF},
                                        {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF}};
  for (const auto& r : kRanges)
    if (c >= r[0] && c <= r[1]) return true;
  return false;
}

bool NameChar(uint32_t c) {
  return NameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool SVG_IsXMLName(const std::string& text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  if (n == 0) return false;
  for (size_t i = 0; i < n;) {
    uint32_t c = p[i];
    size_t length = 1;
    if (c >= 128) {
      length = UTF8Length(p + i, n - i);
      if (!length) return false;
      c = p[i] & (0xFF >> (length + 1));
      for (size_t k = 1; k < length; k++) c = c << 6 | (p[i + k] & 0x3F);
    }
    if (i == 0 ? !NameStart(c) : !NameChar(c)) return false;
    i += length;
  }
  return true;
}

void SVGWrite_Attribute(PSFile* stream, const char* value) {
  std::string text = SVG_EscapeAttribute(value ? value : "");
  Put(stream, text.data(), text.size());
}

// ---- Page logic --------------------------------------------------------------------------------

void SVGWrite_CloseTspan(void) {
  if (!PDFW.svg_tspan_open) return;
  PDFWrite_EOL(PDFW.cur_stream);
  PDFWrite_String(PDFW.cur_stream, "  </tspan>");
  PDFWrite_EOL(PDFW.cur_stream);
  PDFW.svg_tspan_open = false;
}

void SVGWrite_OpenPendingLink(void) {
  if (PDFW.kind != PDF_KIND_SVG || PDFW.svg_link.empty() || PDFW.svg_link_open) return;
  PDFWrite_String(PDFW.cur_stream, " ");
  PDFWrite_Bytes(PDFW.cur_stream, PDFW.svg_link.data(), PDFW.svg_link.size());
  PDFWrite_EOL(PDFW.cur_stream);
  PDFW.svg_link_open = true;
}

void PDFWrite_EndText(void) {
  PSFile* s = PDFW.cur_stream;
  if (!s) return;
  if (PDFW.kind == PDF_KIND_SVG) {
    SVGWrite_CloseTspan();
    if (!PDFW.svg_link.empty() && PDFW.svg_link_open) {
      PDFWrite_String(s, "</a>");
      PDFW.svg_link_open = false;
    }
    if (PDFW.svg_text_open) {
      PDFWrite_String(s, "</text>");
      PDFWrite_EOL(s);
      PDFW.svg_text_open = false;
    }
    return;
  }
  if (PDFW.tj_open) {
    PDFWrite_String(s, "]TJ\n");
    PDFW.tj_open = false;
  }
  if (PDFW.text_open) {
    PDFWrite_String(s, "ET\n");
    PDFW.text_open = false;
  }
}

int PDFWrite_ExtGState(float fill_alpha, float stroke_alpha) {
  for (PDFExtGState& g : PDFW.ext_gstates)
    if (g.fill_alpha == fill_alpha && g.stroke_alpha == stroke_alpha) {
      g.used = true;
      return g.object;
    }
  PDFW.ext_gstates.push_back({PDFWrite_NewObject(), false, true, fill_alpha, stroke_alpha});
  return PDFW.ext_gstates.back().object;
}

namespace {

void CloseTJ() {
  if (!PDFW.tj_open) return;
  PDFWrite_String(PDFW.cur_stream, "]TJ\n");
  PDFW.tj_open = false;
}

// ---- Separation and DeviceN spaces ------------------------------------------------------------
// A spot colour stays a spot colour: its space is written once per document as
// [/Separation /Name /Alternate f] or [/DeviceN [/A /B] /Alternate f], the tint transform f a
// calculator function (type 4) when the procedure holds only numbers and the operators such a
// function knows, and a sampled one (type 0) otherwise.  Spaces whose colorants, alternate and
// procedure text are equal share one object.

static_assert(CS_MAXCOMPONENTS == 32, "the written components hold every colorant of a DeviceN space");

struct NamedSpace {
  std::string key;
  int object;
  bool used;
};
std::vector<NamedSpace> g_spaces;

bool CalculatorOperator(const char* name) {
  static const char* const kOperators[] = {
      "abs",  "add",     "atan", "ceiling", "cos", "cvi",  "cvr",   "div",  "exp",   "floor",    "idiv",
      "ln",   "log",     "mod",  "mul",     "neg", "round", "sin",  "sqrt", "sub",   "truncate", "and",
      "bitshift", "eq",  "false", "ge",     "gt",  "le",   "lt",    "ne",   "not",   "or",       "true",
      "xor",  "copy",    "dup",  "exch",    "index", "pop", "roll", "if",   "ifelse"};
  for (const char* o : kOperators)
    if (!strcmp(name, o)) return true;
  return false;
}

bool IsProc(const PSObject& o) {
  return (PS_type(&o) == PS_ARRAY || PS_type(&o) == PS_PACKEDARRAY) && (o.tag & PS_EXEC);
}

// The executable name or operator an element stands for ("" for anything else).
std::string OperatorText(const PSObject& o) {
  if (PS_type(&o) == PS_OPERATOR && o.length == 0) {
    const char* n = PS_operatorname(o.value.u);
    return n ? n : "";
  }
  if (PS_type(&o) == PS_NAME && (o.tag & PS_EXEC)) {
    char text[128];
    if (PS_nametext(o.value.u, text, sizeof text)) return text;
  }
  return "";
}

// The shortest text that reads back as the same single-precision value, without an exponent.
void AppendNumber(std::string& out, float v) {
  char text[64];
  if (!std::isfinite(v)) v = 0;
  for (int digits = 6; digits <= 9; digits++) {
    snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
    if (strtof(text, nullptr) == v) break;
  }
  if (strchr(text, 'e')) snprintf(text, sizeof text, "%.12f", static_cast<double>(v));
  out += text;
}

// The procedure as calculator code into out; calculator stays true while every element is one a
// calculator function holds.  Elements of other kinds still go into the text, so that it tells
// procedures apart.
void ProcedureText(const PSObject& proc, std::string& out, bool& calculator, int depth) {
  if (depth > 16) {
    calculator = false;
    return;
  }
  out += "{";
  for (int i = 0; i < proc.length; i++) {
    const PSObject& e = proc.value.elements[i];
    out += ' ';
    switch (PS_type(&e)) {
      case PS_INTEGER: out += std::to_string(e.value.i); break;
      case PS_REAL: AppendNumber(out, e.value.r); break;
      case PS_BOOLEAN: out += e.value.i ? "true" : "false"; break;
      case PS_ARRAY:
      case PS_PACKEDARRAY:
        if (!IsProc(e)) {
          calculator = false;
          out += "[array]";
          break;
        }
        // A procedure is an operand of if, or the first of two of ifelse.
        if (!(i + 1 < proc.length && OperatorText(proc.value.elements[i + 1]) == "if") &&
            !(i + 2 < proc.length && IsProc(proc.value.elements[i + 1]) &&
              OperatorText(proc.value.elements[i + 2]) == "ifelse") &&
            !(i > 0 && IsProc(proc.value.elements[i - 1]) && i + 1 < proc.length &&
              OperatorText(proc.value.elements[i + 1]) == "ifelse"))
          calculator = false;
        ProcedureText(e, out, calculator, depth + 1);
        break;
      case PS_STRING:
        calculator = false;
        out += '(';
        out.append(reinterpret_cast<const char*>(e.value.bytes), e.length);
        out += ')';
        break;
      default: {
        std::string op = OperatorText(e);
        if (op.empty() || !CalculatorOperator(op.c_str())) {
          calculator = false;
          if (op.empty()) {
            char text[48];
            snprintf(text, sizeof text, "<%d:%p>", e.tag, e.value.ptr);
            op = text;
          }
        }
        out += op;
      }
    }
  }
  out += " }";
}

void AppendName(std::string& out, const PSObject& o) {
  char text[256] = "";
  if (PS_type(&o) == PS_NAME) PS_nametext(o.value.u, text, sizeof text);
  else if (PS_type(&o) == PS_STRING) snprintf(text, sizeof text, "%.*s", static_cast<int>(o.length), o.value.bytes);
  static const char kDelimiters[] = "%()<>[]/#{}";
  out += '/';
  for (const char* c = text; *c; c++) {
    const uint8_t b = static_cast<uint8_t>(*c);
    if (b < 33 || b > 126 || strchr(kDelimiters, b)) {
      char hex[4] = {'#', kHex[b >> 4], kHex[b & 15], 0};
      out += hex;
    } else {
      out += *c;
    }
  }
}

// Samples of the tint transform for a type 0 function: per input 256 (one colorant) down to 2
// (nine to sixteen), 16 bits each; false when the procedure fails or there are too many inputs.
bool SampleTint(const PSObject& proc, int n, int m, std::vector<int>& size, std::vector<uint8_t>& samples) {
  static const int kPerInput[17] = {0, 256, 64, 16, 9, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2};
  if (n < 1 || n > 16 || m < 1 || m > 4) return false;
  const int per = kPerInput[n];
  size.assign(static_cast<size_t>(n), per);
  size_t total = 1;
  for (int i = 0; i < n; i++) total *= static_cast<size_t>(per);
  samples.clear();
  samples.reserve(total * static_cast<size_t>(m) * 2);
  std::vector<int> at(static_cast<size_t>(n), 0);
  for (size_t k = 0; k < total; k++) {
    float in[16], out[4];
    for (int i = 0; i < n; i++) in[i] = static_cast<float>(at[static_cast<size_t>(i)]) / static_cast<float>(per - 1);
    if (Color_CallProc(&proc, "Tint Transform", n, in, m, out) != 0) return false;
    for (int j = 0; j < m; j++) {
      const float v = std::isfinite(out[j]) ? std::clamp(out[j], 0.0f, 1.0f) : 0.0f;
      const unsigned q = static_cast<unsigned>(std::lround(v * 65535.0f));
      samples.push_back(static_cast<uint8_t>(q >> 8));
      samples.push_back(static_cast<uint8_t>(q & 255));
    }
    for (int i = 0; i < n && ++at[static_cast<size_t>(i)] == per; i++) at[static_cast<size_t>(i)] = 0;
  }
  return true;
}

// The object of a Separation or DeviceN space, written when new and, for the page's colours
// (page), listed in the page's resources; 0 when it cannot be written as one (an alternate that
// is no device space, a failing transform): the colour then goes out in the alternate's terms.
int SpaceObject(const ColorSpaceRec& cs, bool page) {
  const uint32_t family = cs.Family[0];
  if (family != CS_SEPARATION && family != CS_DEVICEN) return 0;
  const char* alternate = cs.Family[1] == CS_DEVICEGRAY  ? "/DeviceGray"
                          : cs.Family[1] == CS_DEVICERGB ? "/DeviceRGB"
                          : cs.Family[1] == CS_DEVICECMYK ? "/DeviceCMYK"
                                                          : nullptr;
  const int n = cs.NComp[0], m = cs.NComp[1];
  if (!alternate || n < 1 || n > CS_MAXCOMPONENTS || !IsProc(cs.TintTransform)) return 0;
  std::string colorants;
  if (family == CS_SEPARATION) {
    AppendName(colorants, cs.Colorants);
  } else {
    if (!(PS_type(&cs.Colorants) == PS_ARRAY || PS_type(&cs.Colorants) == PS_PACKEDARRAY) || cs.Colorants.length != n)
      return 0;
    colorants = "[";
    for (int i = 0; i < n; i++) {
      if (i) colorants += ' ';
      AppendName(colorants, cs.Colorants.value.elements[i]);
    }
    colorants += "]";
  }
  std::string code;
  bool calculator = true;
  ProcedureText(cs.TintTransform, code, calculator, 0);
  const std::string key = colorants + alternate + code;
  for (NamedSpace& space : g_spaces)
    if (space.key == key) {
      space.used = space.used || page;
      return space.object;
    }

  std::string dict;
  std::vector<uint8_t> data;
  std::string domain, range;
  for (int i = 0; i < n; i++) domain += i ? " 0 1" : "0 1";
  for (int i = 0; i < m; i++) range += i ? " 0 1" : "0 1";
  if (calculator) {
    dict = "/FunctionType 4/Domain [" + domain + "]/Range [" + range + "]";
    data.assign(code.begin(), code.end());
  } else {
    std::vector<int> size;
    if (!SampleTint(cs.TintTransform, n, m, size, data)) return 0;
    dict = "/FunctionType 0/Domain [" + domain + "]/Range [" + range + "]/Size [";
    for (int i = 0; i < n; i++) {
      if (i) dict += ' ';
      dict += std::to_string(size[static_cast<size_t>(i)]);
    }
    dict += "]/BitsPerSample 16";
    if (PDFWrite_Params.PDF_Compression) {
      uLongf packed_size = compressBound(static_cast<uLong>(data.size()));
      std::vector<uint8_t> packed(packed_size);
      if (compress2(packed.data(), &packed_size, data.data(), static_cast<uLong>(data.size()), 6) == Z_OK) {
        packed.resize(packed_size);
        data.swap(packed);
        dict += "/Filter /FlateDecode";
      }
    }
  }
  const int function = PDFWrite_NewObject();
  if (!PDFWrite_StreamObject(function, dict, data.data(), data.size())) return 0;
  const int object = PDFWrite_NewObject();
  PSFile* s = PDFW.main_stream;
  PDFWrite_BeginObject(object);
  PDFWrite_String(s, family == CS_SEPARATION ? "[/Separation " : "[/DeviceN ");
  PDFWrite_String(s, colorants.c_str());
  PDFWrite_String(s, " ");
  PDFWrite_String(s, alternate);
  PDFWrite_String(s, " ");
  PDFWrite_Int(s, function);
  PDFWrite_String(s, " 0 R]\nendobj\n");
  g_spaces.push_back({key, object, page});
  return object;
}

// The colour as it is written: its space (0 RGB, 1 gray, 2 CMYK, 3 the resource space cs) and
// its components (n of them for space 3).
struct WrittenColor {
  uint8_t space;
  int cs, n;
  float c[CS_MAXCOMPONENTS];
};

void ColorOperator(PSFile* s, const WrittenColor& w, bool stroke, uint8_t written_space, int written_cs) {
  if (w.space == 3) {
    if (written_space != 3 || written_cs != w.cs) {
      PDFWrite_String(s, "/CS");
      PDFWrite_Int(s, w.cs);
      PDFWrite_String(s, stroke ? " CS " : " cs ");
    }
    for (int i = 0; i < w.n; i++) PDFWrite_RealBlank(s, w.c[i]);
    PDFWrite_String(s, stroke ? "SCN\n" : "scn\n");
  } else if (w.space == 2) {
    for (int i = 0; i < 4; i++) PDFWrite_RealBlank(s, w.c[i]);
    PDFWrite_String(s, stroke ? " K\n" : " k\n");
  } else if (w.space == 1) {
    PDFWrite_Real(s, w.c[0]);
    PDFWrite_String(s, stroke ? " G\n" : " g\n");
  } else {
    for (int i = 0; i < 3; i++) PDFWrite_RealBlank(s, w.c[i]);
    PDFWrite_String(s, stroke ? " RG\n" : " rg\n");
  }
}

float Unit(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// A colour keeps the space the document chose: gray as gray, CMYK with its own four components
// (a rich black stays apart from a plain one), Separation and DeviceN spaces with their tints in
// PDF, everything else as RGB; PDF_CMYKOutput writes every colour as CMYK.
WrittenColor ComputeColor() {
  const PDFWriteParams& params = PDFWrite_Params;
  float rgb[3] = {GC.RGB[0], GC.RGB[1], GC.RGB[2]};
  if (params.PDF_NegativeImage)
    for (float& v : rgb) v = 1 - v;
  const uint32_t family = GC.ColorSpace.Family[0];
  WrittenColor w{0, 0, 0, {rgb[0], rgb[1], rgb[2], 0}};
  if (PDFW.kind == PDF_KIND_PDF && !params.PDF_NegativeImage && !params.PDF_CMYKOutput &&
      (family == CS_SEPARATION || family == CS_DEVICEN)) {
    if (int cs = SpaceObject(GC.ColorSpace, true)) {
      w.space = 3;
      w.cs = cs;
      w.n = GC.ColorSpace.NComp[0];
      std::fill(w.c, w.c + CS_MAXCOMPONENTS, 0.0f);
      for (int i = 0; i < w.n; i++) w.c[i] = Unit(GC.ColorSpace.Color[i]);
      return w;
    }
  }
  if (!params.PDF_NegativeImage && family == CS_DEVICECMYK) {
    w.space = 2;
    for (int i = 0; i < 4; i++) w.c[i] = Unit(GC.ColorSpace.Color[i]);
  } else if (params.PDF_CMYKOutput) {
    w.space = 2;
    w.c[0] = 1 - rgb[0];
    w.c[1] = 1 - rgb[1];
    w.c[2] = 1 - rgb[2];
    w.c[3] = std::min({w.c[0], w.c[1], w.c[2]});
    for (int i = 0; i < 3; i++) w.c[i] -= w.c[3];
  } else if (family == CS_DEVICEGRAY || (rgb[0] == rgb[1] && rgb[1] == rgb[2])) {
    w.space = 1;
    w.c[0] = family == CS_DEVICEGRAY && !params.PDF_NegativeImage ? Unit(GC.ColorSpace.Color[0]) : rgb[0];
    w.c[1] = w.c[2] = 0;
  }
  return w;
}

// The colour of every space but a named one in PDF follows from the kind, the two options, the
// space's family, the RGB value and the first four components alone: the last is kept with them.
const WrittenColor& CurrentColor() {
  struct Inputs {
    int kind;
    bool negative, cmyk;
    uint32_t family;
    float rgb[3], color[4];
  };
  static Inputs last;
  static WrittenColor kept;
  static bool held = false;
  const PDFWriteParams& params = PDFWrite_Params;
  const uint32_t family = GC.ColorSpace.Family[0];
  if (PDFW.kind == PDF_KIND_PDF && !params.PDF_NegativeImage && !params.PDF_CMYKOutput &&
      (family == CS_SEPARATION || family == CS_DEVICEN)) {
    held = false;
    kept = ComputeColor();
    return kept;
  }
  static_assert(sizeof last.rgb == sizeof GC.RGB, "the RGB value");
  if (held && last.kind == PDFW.kind && last.negative == (params.PDF_NegativeImage != 0) &&
      last.cmyk == (params.PDF_CMYKOutput != 0) && last.family == family &&
      memcmp(last.rgb, GC.RGB, sizeof last.rgb) == 0 && memcmp(last.color, GC.ColorSpace.Color, sizeof last.color) == 0)
    return kept;
  kept = ComputeColor();
  last.kind = PDFW.kind;
  last.negative = params.PDF_NegativeImage != 0;
  last.cmyk = params.PDF_CMYKOutput != 0;
  last.family = family;
  memcpy(last.rgb, GC.RGB, sizeof last.rgb);
  memcpy(last.color, GC.ColorSpace.Color, sizeof last.color);
  held = true;
  return kept;
}

bool Same(uint32_t written, uint8_t space, int cs, const float* components, uint32_t packed, const WrittenColor& w) {
  return written == packed && space == w.space && cs == w.cs && memcmp(components, w.c, sizeof w.c) == 0;
}

}  // namespace

void PDFWrite_SetColor(int op) {
  if (PDFW.kind == PDF_KIND_SVG || !PDFW.cur_stream) return;
  PSFile* s = PDFW.cur_stream;
  const WrittenColor& w = CurrentColor();
  WrittenState& ws = PDFW.written;
  static_assert(sizeof ws.fill_components == sizeof w.c, "written components");
  uint32_t packed = GC.DevColor;
  if ((op & 2) && !Same(ws.fill_color, ws.fill_space, ws.fill_cs, ws.fill_components, packed, w)) {
    CloseTJ();
    ColorOperator(s, w, false, ws.fill_space, ws.fill_cs);
    ws.fill_color = packed;
    ws.fill_space = w.space;
    ws.fill_cs = w.cs;
    memcpy(ws.fill_components, w.c, sizeof w.c);
  }
  if ((op & 1) && !Same(ws.stroke_color, ws.stroke_space, ws.stroke_cs, ws.stroke_components, packed, w)) {
    CloseTJ();
    ColorOperator(s, w, true, ws.stroke_space, ws.stroke_cs);
    ws.stroke_color = packed;
    ws.stroke_space = w.space;
    ws.stroke_cs = w.cs;
    memcpy(ws.stroke_components, w.c, sizeof w.c);
  }
  if (((op & 2) && GC.FillAlpha != PDFW.written.fill_alpha) || ((op & 1) && GC.StrokeAlpha != PDFW.written.stroke_alpha)) {
    CloseTJ();
    PDFW.written.fill_alpha = GC.FillAlpha;
    PDFW.written.stroke_alpha = GC.StrokeAlpha;
    int n = PDFWrite_ExtGState(GC.FillAlpha, GC.StrokeAlpha);
    PDFWrite_String(s, "/Gs");
    PDFWrite_Int(s, n);
    PDFWrite_String(s, " gs\n");
  }
}

int PDFWrite_NamedSpace(const ColorSpaceRec* cs) {
  const PDFWriteParams& params = PDFWrite_Params;
  if (!cs || PDFW.kind != PDF_KIND_PDF || params.PDF_NegativeImage || params.PDF_CMYKOutput) return 0;
  return SpaceObject(*cs, false);
}

std::string PDFWrite_PageColorSpaces(void) {
  std::string t;
  for (NamedSpace& space : g_spaces) {
    if (!space.used) continue;
    space.used = false;
    t += "/CS" + std::to_string(space.object) + " " + std::to_string(space.object) + " 0 R\n";
  }
  return t.empty() ? t : "/ColorSpace <<\n" + t + ">>\n";
}

void SVGWrite_Color(PSFile* stream) {
  uint32_t c = GC.DevColor;
  char text[8] = {'#'};
  for (int i = 0; i < 3; i++) {
    uint8_t b = static_cast<uint8_t>(c >> (8 * i));
    text[1 + 2 * i] = kHex[b >> 4];
    text[2 + 2 * i] = kHex[b & 15];
  }
  Put(stream, text, 7);
}

void PDFWrite_BeginObject(int n) {
  if (n <= 0) return;
  *PDFW.object_index.Entry(static_cast<uint32_t>(n)) = PDFWrite_Position(PDFW.main_stream);
  PDFWrite_Int(PDFW.main_stream, n);
  PDFWrite_String(PDFW.main_stream, " 0 obj\n");
  PDFW.current_obj = n;
  if (PDFCrypt_Active()) {
    PS_StringHook.object = n;
    if (PS_StringHook.start) PS_StringHook.start(n);
  }
}

int PDFWrite_StreamObject(int n, const std::string& dict, const void* data, size_t length) {
  PSFile* s = PDFW.main_stream;
  std::vector<uint8_t> sealed;
  if (PDFCrypt_Active() && PDFW.kind == PDF_KIND_PDF) {
    if (!PDFCrypt_Encrypt(n, data, length, sealed))
      return PDFWrite_Error("stream object " + std::to_string(n) + " could not be encrypted");
    data = sealed.data();
    length = sealed.size();
  }
  PDFWrite_BeginObject(n);
  PDFWrite_String(s, "<<");
  PDFWrite_String(s, dict.c_str());
  PDFWrite_String(s, "/Length ");
  PDFWrite_Int(s, static_cast<int64_t>(length));
  PDFWrite_String(s, ">>\nstream\n");
  PDFWrite_Bytes(s, data, length);
  PDFWrite_LF(s);
  PDFWrite_String(s, "endstream\nendobj\n");
  if (PDFWrite_StreamFailed(s)) return PDFWrite_Error("the output refused the bytes of object " + std::to_string(n));
  return 1;
}

// ---- Coordinates ---------------------------------------------------------------------------------

float PDFWrite_PageWidth(void) { return PageSize[0]; }
float PDFWrite_PageHeight(void) { return PageSize[1]; }

void PDFWrite_ToPDF(float x, float y, float* px, float* py) {
  *px = 0.072f * x;
  *py = PageSize[1] + 0.072f * y;
}

void PDFWrite_ToSVG(float x, float y, float* sx, float* sy) {
  *sx = 0.072f * x;
  *sy = -0.072f * y;
}

// ---- Resets --------------------------------------------------------------------------------------

void PDFPrimitives_StartDoc(void) {
  g_failed.clear();
  PDFW.object_index.Clear();
  PDFW.object_index.Entry(0);  // chunk 0, made without the warning
  PDFW.ext_gstates.clear();
  g_spaces.clear();
  PDFW.extra_streams.clear();
  PDFW.page_xobjects.clear();
  PDFW.image_count = 0;
  PDFW.shading_counter = 0;
  PDFW.encrypt_obj = 0;
  PDFW.last_lf = 0;
  PDFW.crlf = true;
  PDFPrimitives_BeginPage();
}

void PDFPrimitives_BeginPage(void) {
  PDFW.text_open = PDFW.tj_open = false;
  static const float identity[6] = {1, 0, 0, 1, 0, 0};
  std::copy(identity, identity + 6, PDFW.output_matrix);
  std::copy(identity, identity + 6, PDFW.text_matrix);
  GC.FillAlpha = GC.StrokeAlpha = 1;
  PDFW.written = WrittenState{};
  uint32_t initial = PDFWrite_Params.PDF_NegativeImage ? 0xFFFFFFu : 0u;
  PDFW.written.fill_color = PDFW.written.stroke_color = initial;
  PDFW.page_xobjects.clear();
  for (PDFExtGState& g : PDFW.ext_gstates) g.used = false;
  for (NamedSpace& space : g_spaces) space.used = false;
  PDFW.svg_link.clear();
  PDFW.svg_link_open = false;
  PDFW.svg_text_open = PDFW.svg_tspan_open = false;
  PDFW.svg_clip_id = PDFW.svg_clip_groups = 0;
  PDFW.svg_group_depth = 0;
}
