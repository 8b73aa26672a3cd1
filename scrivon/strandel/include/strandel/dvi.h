// strandel's DVI reader and writer: the tables of a DVI file as `dviopen` reads them, and the
// writer's byte forms.
//
// Set 2 (dvireader_ops.def):
//   dviopen: name -> dict true | false
// Set 3 (dviwriter_ops.def):
//   dviwriteinit: comment mag den num file ->     dviwritepage: int|array ->
//   dviwritepost: u l flag ->                     dviwritepush: ->      dviwritepop: ->
//   dviwritespecial: string ->                    dviwritefont: scale designsize checksum name ->
//   dvicopypage: index dviobject ->
//
// A file written with the page-index flag carries the special "PageIndex=" in its postamble,
// which this suite's readers take instead of walking the pages back; it is the suite's own form
// (other DVI readers refuse a special in the postamble).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dvifile/dviformat.h"

namespace strandel {

// DVI opcodes the reader and the writer name (the format's own names: dvifile/dviformat.h).
enum DviOp : int {
  kDviSet1 = DVI_OP_SET1, kDviSetRule = DVI_OP_SET_RULE, kDviPut1 = DVI_OP_PUT1, kDviPutRule = DVI_OP_PUT_RULE,
  kDviNop = DVI_OP_NOP, kDviBop = DVI_OP_BOP, kDviEop = DVI_OP_EOP, kDviPush = DVI_OP_PUSH, kDviPop = DVI_OP_POP,
  kDviRight1 = DVI_OP_RIGHT1, kDviFntNum0 = DVI_OP_FNT_NUM_0, kDviFnt1 = DVI_OP_FNT1, kDviXXX1 = DVI_OP_XXX1,
  kDviFntDef1 = DVI_OP_FNT_DEF1, kDviPre = DVI_OP_PRE, kDviPost = DVI_OP_POST, kDviPostPost = DVI_OP_POST_POST,
  kDviShortBop = DVI_OP_SHORT_BOP, kDviTrailer = DVI_OP_TRAILER, kDviId = DVI_ID
};

struct DviFontDef {
  uint32_t number = 0, checksum = 0, scale = 0, design = 0;
  std::string name;  // area and name together
};

// What a DVI file's preamble, postamble and page directory say.
struct DviTables {
  uint32_t num = 0, den = 0, mag = 0;
  std::string comment;
  int32_t lastbop = 0;   // p: the last page's bop
  int32_t post = 0;      // q: the post command
  int32_t l = 0, u = 0;
  uint16_t stack = 0;    // s
  uint16_t pages = 0;    // t
  std::vector<int32_t> offsets;  // pages + 1: each page's bop, then the post command
  std::vector<int32_t> count0;   // pages + 1: \count0 of each page; the last one from the index or 0
  std::vector<DviFontDef> fonts; // the postamble's, in file order
  bool indexed = false;          // the directory came from the page-index special
};

// Reads the tables of an open DVI file of `size` bytes (its name for messages).  True, or false
// after the message that says what failed; out is then in an undefined state.  Every offset and
// length is checked against the size: the directory holds only positions inside the file, the
// walk follows strictly decreasing pointers, a page index is taken only when it holds 8 x (t + 1)
// bytes after its keyword and points inside the file.
bool DVI_Load_Tables(FILE* file, int64_t size, const std::string& name, DviTables& out);

// The limits of the writer: pages in one file, font numbers, comment bytes.
enum { kDviMaxPages = 65535, kDviMaxFontNumber = 65535, kDviMaxComment = 255 };

// The opcode and length bytes of a special of n bytes: 239 with one byte below 256, 240 with two
// below 64,000, 241 with three up to 2^24 - 1, 242 with four above.
std::vector<uint8_t> DVI_xxxHeader(uint32_t n);

}  // namespace strandel
