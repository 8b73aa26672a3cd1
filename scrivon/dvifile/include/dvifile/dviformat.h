// The DVI and XDV file format as every reader, writer and copier of the suite sees it: the
// opcodes by name, the parameter bytes of each command, the trailer at the file's end and a
// checked byte cursor.  Nothing here reads files or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>

// The opcodes; a range is named by its first (and last) member.
enum DVIOpcode : int {
  DVI_OP_SET_CHAR_0 = 0,     // .. 127: set the character of that code
  DVI_OP_SET1 = 128,         // .. 131: set1 .. set4
  DVI_OP_SET4 = 131,
  DVI_OP_SET_RULE = 132,
  DVI_OP_PUT1 = 133,         // .. 136
  DVI_OP_PUT4 = 136,
  DVI_OP_PUT_RULE = 137,
  DVI_OP_NOP = 138,
  DVI_OP_BOP = 139,
  DVI_OP_EOP = 140,
  DVI_OP_PUSH = 141,
  DVI_OP_POP = 142,
  DVI_OP_RIGHT1 = 143,       // .. 146
  DVI_OP_RIGHT4 = 146,
  DVI_OP_W0 = 147,           // w1 .. w4 148 .. 151
  DVI_OP_W1 = 148,
  DVI_OP_W4 = 151,
  DVI_OP_X0 = 152,           // x1 .. x4 153 .. 156
  DVI_OP_X1 = 153,
  DVI_OP_X4 = 156,
  DVI_OP_DOWN1 = 157,        // .. 160
  DVI_OP_DOWN4 = 160,
  DVI_OP_Y0 = 161,           // y1 .. y4 162 .. 165
  DVI_OP_Y1 = 162,
  DVI_OP_Y4 = 165,
  DVI_OP_Z0 = 166,           // z1 .. z4 167 .. 170
  DVI_OP_Z1 = 167,
  DVI_OP_Z4 = 170,
  DVI_OP_FNT_NUM_0 = 171,    // .. 234: fnt_num_0 .. fnt_num_63
  DVI_OP_FNT_NUM_63 = 234,
  DVI_OP_FNT1 = 235,         // .. 238
  DVI_OP_FNT4 = 238,
  DVI_OP_XXX1 = 239,         // .. 242: specials with 1 .. 4 length bytes
  DVI_OP_XXX4 = 242,
  DVI_OP_FNT_DEF1 = 243,     // .. 246
  DVI_OP_FNT_DEF4 = 246,
  DVI_OP_PRE = 247,
  DVI_OP_POST = 248,
  DVI_OP_POST_POST = 249,
  // XDV (extended DVI of the Unicode TeX engines)
  XDV_OP_NATIVE_FONT_DEF = 252,
  XDV_OP_GLYPHS = 253,
  XDV_OP_TEXT_AND_GLYPHS = 254,
  // The page start of the compressed form some writers use in the place of bop (the same byte
  // as XDV_OP_TEXT_AND_GLYPHS, seen only where a page begins).
  DVI_OP_SHORT_BOP = 254,
  DVI_OP_TRAILER = 223,      // the bytes that end the file after the postamble
};

enum { DVI_ID = 2 };              // the version byte of DVI files
enum { VF_ID = 202 };             // the version byte of virtual fonts
enum { DVI_BOP_PARAMETERS = 44 }; // \count0 .. \count9 and the previous bop

// The parameter bytes of a command after its opcode, for the commands whose parameters have a
// fixed size: set and put (1 to 4, rules 8), the movements (0 to 4), fnt (1 to 4), bop (44),
// the others without parameters 0.  For a special or a font definition: the bytes of its
// length or number (1 to 4), which its header and text follow.  -1 for pre, post, post_post,
// the XDV commands and the opcodes that are not defined (250, 251, 255).
int DVI_ParameterBytes(int op);

// The whole length of the command at bytes[0]: its opcode, its parameters, and a special's text,
// a font definition's area and name, the XDV font definitions and glyph runs; 0 when size does
// not hold all of it, and for pre, post, post_post and the opcodes that are not defined.
uint64_t DVI_CommandLength(const uint8_t* bytes, uint64_t size);

// The trailer of a file's last bytes: the index in tail of the first byte of the last run of at
// least four DVI_OP_TRAILER bytes; -1 when there is none.  A run that begins at 0 may reach back
// before the bytes given.
int64_t DVI_FindTrailer(const uint8_t* tail, size_t size);

// n (1 to 4) big-endian bytes read as v, the first one's sign extended.
inline int32_t DVI_SignExtend(uint32_t v, int n) {
  if (n > 0 && n < 4 && (v >> (8 * n - 1)) & 1) v |= ~0u << (8 * n);
  return static_cast<int32_t>(v);
}

// A read cursor over bytes in memory: every read checks the end; past it the cursor fails for
// good (ok() false) and answers 0.
class DVICursor {
 public:
  DVICursor(const uint8_t* bytes, size_t size) : begin_(bytes), next_(bytes), end_(bytes + size) {}
  bool ok() const { return ok_; }
  size_t position() const { return static_cast<size_t>(next_ - begin_); }
  size_t left() const { return static_cast<size_t>(end_ - next_); }
  uint8_t Byte() {
    if (!ok_ || next_ == end_) return Fail(), 0;
    return *next_++;
  }
  // n (0 to 4) bytes big-endian.
  uint32_t Unsigned(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = v << 8 | Byte();
    return v;
  }
  // n bytes big-endian, the first one's sign extended.
  int32_t Signed(int n) { return n < 1 ? 0 : DVI_SignExtend(Unsigned(n), n); }
  // The next n bytes (null after a failure).
  const uint8_t* Take(size_t n) {
    if (!ok_ || n > left()) return Fail(), nullptr;
    const uint8_t* at = next_;
    next_ += n;
    return at;
  }
  bool Skip(size_t n) { return Take(n) != nullptr || n == 0; }
  bool Seek(size_t at) {
    if (at > static_cast<size_t>(end_ - begin_)) return Fail(), false;
    next_ = begin_ + at;
    return ok_;
  }

 private:
  void Fail() { ok_ = false; }
  const uint8_t* begin_;
  const uint8_t* next_;
  const uint8_t* end_;
  bool ok_ = true;
};
