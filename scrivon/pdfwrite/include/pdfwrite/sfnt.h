// TrueType and OpenType font files for embedding by glyph identifier (the native fonts of XDV
// pages): the tables an embedding needs read from the file's bytes, and subsets that keep the
// glyph identifiers of the glyphs asked for, so that a PDF font with the identity map between
// character and glyph identifiers shows them unchanged.
//
// Only the C and C++ libraries are used: the reader runs on the bytes of any file. Every offset,
// count and length read is checked against the data; a font that is not whole gives false (with
// the reason) and no record, never a read outside the bytes. The record holds its own copy of
// the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SfntTable {
  uint32_t tag = 0;
  uint32_t offset = 0;  // from the start of the file's bytes (a collection's member included)
  uint32_t length = 0;
};

struct SfntFont {
  std::vector<uint8_t> bytes;     // the whole file
  std::vector<SfntTable> tables;  // of the face read
  uint16_t units_per_em = 1000;
  uint16_t glyph_count = 0;       // maxp's numGlyphs
  int16_t bbox[4] = {0, 0, 0, 0};  // head's box, in font units
  int16_t ascent = 0, descent = 0;  // hhea's
  int16_t cap_height = 0;         // OS/2's, else the ascent
  int16_t italic_angle = 0;       // post's, whole degrees
  bool cff = false;               // the outlines are a "CFF " table (else glyf and loca)
  bool long_loca = false;         // head's indexToLocFormat
  std::string postscript_name;    // name record 6, else empty
  std::vector<uint16_t> advances;  // hmtx, one per glyph (the last metric repeated)
  std::vector<uint32_t> unicode;   // one per glyph: a character of the cmap that maps to it, or 0
};

constexpr uint32_t Sfnt_Tag(const char (&t)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

// Reads face `index` of the bytes (a plain sfnt, or member `index` of a collection): the tables
// head, hhea, maxp and hmtx must be there and whole, and glyf with loca or CFF. false with
// *error set when they are not.
bool Sfnt_Read(std::vector<uint8_t> bytes, int index, SfntFont* font, std::string* error);
// The table's bytes, or null (*length 0) when the face has none.
const uint8_t* Sfnt_TableData(const SfntFont& font, uint32_t tag, uint32_t* length);

// A TrueType font file of the face's glyf outlines in which every glyph not in `used` (one flag
// per glyph identifier; shorter vectors leave the rest out) is empty, except glyph 0 and the
// components of kept composite glyphs; with the tables a PDF reader draws from (head, hhea,
// hmtx, maxp, loca, glyf, cvt, fpgm, prep). Empty when the face has no glyf outlines or they are
// damaged.
std::vector<uint8_t> Sfnt_SubsetTrueType(const SfntFont& font, const std::vector<bool>& used);
// The face's bare CFF program in which every charstring not in `used` (and not glyph 0) is an
// empty glyph and every subroutine they do not call an empty one: a name-keyed font becomes a
// CID-keyed one (Adobe-Identity-0, CID = glyph identifier) without its glyph names and strings,
// cut after the last glyph kept; the whole program unchanged when its layout is not one this
// rewrites (a CID-keyed font). Empty when the face has no readable CFF table.
std::vector<uint8_t> Sfnt_SubsetCFF(const SfntFont& font, const std::vector<bool>& used);
