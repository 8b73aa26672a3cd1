// The TrueType and OpenType reader: whole fonts as table lists (ttf_load), glyph dictionaries of
// names to glyph indices or advance widths (ttf_loadMetricsOrGlyphs) and font information
// dictionaries (ttf_info), for single fonts and "ttcf" collections.
//
// Every count, offset and length read from a file is checked, in 64 bits, against the file and
// against the capacity it fills.  A table whose offset and length pass the end of the file is
// rejected ("TTF-Load-ERROR: " and its tag) and counts as missing; records, fields and glyph ids
// outside their table are reported and not read.  Messages go through PS_message.
#pragma once

#include <cstdint>
#include <cstdio>

#include "pskernel/psdict.h"
#include "pskernel/psobject.h"

// ---- Tables and fonts ------------------------------------------------------------------------

enum {
  TTF_MAX_TABLES = 32,   // the table list; the writer needs one free slot for its directory
  TTF_LOAD_TABLES = 31,  // the most tables ttf_load takes from a file
  TTF_MAX_SEGMENTS = 8192,
};

// Four characters, the first in the high byte.
constexpr uint32_t TTF_Tag(const char* t) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

// One table body, as read or under construction.
struct TTFTable {
  uint32_t aux;       // the name-table builder's running length of string storage
  uint32_t capacity;  // bytes of body
  uint32_t tag;
  uint32_t checkSum;
  uint32_t offset;
  uint32_t length;    // bytes used
  uint8_t* body;      // owned (xmalloc, tag "TTFTable body")
};

// An sfnt font as a list of tables, shared with the font builder.
struct TTFFont {
  uint32_t version;  // 0x00010000, or "OTTO" for CFF outlines
  uint32_t numTables;
  // The tables the builder edits in place (empty until they exist); ttf_load sets only head.
  TTFTable *head, *maxp, *cmap, *hhea, *hmtx, *loca, *name, *cvt, *glyf, *extra, *post, *prep, *os2;
  TTFTable* tables[TTF_MAX_TABLES];  // in creation (or file) order
};

// Releases a font from ttf_load and its tables.  Null is ignored.
void ttf_free(TTFFont* font);
// The table with that tag, or null.
TTFTable* ttf_find_table(const TTFFont* font, uint32_t tag);

// ---- Reader state ----------------------------------------------------------------------------

// What the table readers leave for the dictionary builders; each load overwrites it.
struct TTFReadState {
  int32_t unitsPerEm;
  int16_t xMin, yMin, xMax, yMax;
  uint16_t macStyle;
  uint16_t numGlyphs;
  uint16_t numberOfHMetrics;
  uint16_t usWeightClass, usWidthClass;
  int16_t fsType;
  uint8_t panose[10];
  uint8_t ulUnicodeRange[16];
  uint16_t fsSelection;
  uint8_t ulCodePageRange[8];
};
extern TTFReadState TTF_State;

// ---- Files and table bytes -------------------------------------------------------------------

// An open font file and its size.
struct TTFFile {
  FILE* file;
  uint64_t size;
  const char* path;  // for messages
};

// Big-endian values read from the file's current position.  Bytes past the end of the file read
// as 0xFF; the first such read of a call logs "TTF-Load-ERROR: " "Unexpected EOF".
uint16_t read_u16(TTFFile* file);
uint32_t read_u32(TTFFile* file);

// The bytes of one table in memory, with a cursor.  Reads past the end give 0xFF bytes and set
// `overrun`, which the table readers report once.
struct TTFBytes {
  const uint8_t* data;
  uint32_t length;
  uint32_t pos;
  bool overrun;
  uint32_t tag;

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  void skip(uint32_t n) { pos = (static_cast<uint64_t>(pos) + n > length) ? (overrun = true, length) : pos + n; }
  void seek(uint32_t p) { pos = p > length ? (overrun = true, length) : p; }
  // The big-endian u16 at p, or `missing` when it lies outside (without touching the cursor).
  uint16_t u16at(uint64_t p, uint16_t missing) const {
    return p + 2 <= length ? static_cast<uint16_t>((data[p] << 8) | data[p + 1]) : missing;
  }
};

// ---- Table readers ---------------------------------------------------------------------------

// Each reads one table's bytes and fills TTF_State or a dictionary; messages through PS_message.
int ttf_read_head(TTFBytes* table);               // 0, or 1 when the version is not 1.0
int ttf_read_maxp(TTFBytes* table);               // 0
int ttf_read_hhea(TTFBytes* table);               // 0
int ttf_read_hmtx(PSDict* dict, TTFBytes* table); // 0
int ttf_read_os2(TTFBytes* table);                // 1 for a missing table (null), else 0
int ttf_read_name(TTFBytes* table, PSDict* info); // 0, or 1 when a string cannot be allocated
int ttf_read_cmap(PSDict* dict, TTFBytes* table, const PSObject* encoding, const char* fontName);
int ttf_read_cmap_to_ps(TTFBytes* table, PSDict* info, const char* fontName);
int load_post(PSDict* dict, TTFBytes* table, const char* fontName);
int load_post_to_ps(TTFBytes* table, PSDict* info, const char* fontName);

// Names glyph `glyph` of a glyph dictionary after character code `code` (see the reader's
// source); 0 when the glyph lies beyond the dictionary, else 1.
int assign_glyph_name(PSDict* dict, int glyph, const PSObject* encoding, uint32_t code);

// ---- Entry points ----------------------------------------------------------------------------

// A path may end in ";N": member N of a collection (0 when N is not below the member count or
// negative).  Separators are made native ('\' becomes '/').

// The whole font as a table list, or null ("ERROR: ttf_load Can't open file `"...).  More than
// 31 tables are refused.
TTFFont* ttf_load(const char* path);
// A new glyph dictionary (name to glyph index, or to advance width with metrics nonzero), or null.
// encoding: null, or an array of 256 elements.
PSDict* ttf_loadMetricsOrGlyphs(const char* path, const PSObject* encoding, int metrics);
// A new information dictionary, or null.
PSDict* ttf_info(const char* path);

// The path that is opened: the ";N" suffix cut off (its number into *member, -1 without one),
// separators native.  Returns the length written (cut to size - 1).
int ttf_file_path(const char* path, char* out, int size, long* member);

// The CFF glyph naming (cff_post.cpp): glyph names from the charset of the first font of the
// table's CFF program.  1 when named (or numGlyphs is 0); 0 for a CID-keyed set, a set without a
// font or a program the scan found broken.
int cff_load_post(PSDict* dict, TTFBytes* table);
int cff_load_post_to_ps(TTFBytes* table, PSDict* info);
