// The CFF font program writer: a Type 1 font whose glyphs RebuildCharStringT2 has converted,
// written as a bare, name-keyed CFF program of one font (charset format 0, no encoding) to a
// file slot.  Only glyphs with the used mark are written, .notdef first (an empty one when the
// font has none), then the others in the order of the CharStrings entries.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "fonts/charstring.h"
#include "pskernel/psfile.h"

// The font converter's variant of the same writer.
struct CFFWriteOptions {
  bool converter = false;      // header byte 4 is 02, Top DICT with the strings below, no trailer
  std::string version, full_name, family_name;  // each cut to 127 bytes
  int weight_class = 400;
  bool disable_force_bold = false;  // ForceBold and ForceBoldThreshold left out
  const int32_t* bbox = nullptr;    // the widened box, four integers (converter)
  std::vector<uint32_t>* glyph_order = nullptr;  // receives the name ids in CFF glyph order
};

// Writes the font with the charstrings, Subrs (subr_count of them) and lenIV of the context.
// 1 when written; 0 when the font has no FontName ("WARNING: Inconsistent font: " "No FontName"),
// nothing written then.  A failed write is reported by the file slot's own result.
int CFF_Write(CharStringContext& cx, PSDict* font, PSFile* file, const CFFWriteOptions* options = nullptr);

// The pieces, for tests and the converter.
int CFF_AddI(std::vector<uint8_t>& out, int32_t v);
int CFF_AddF(std::vector<uint8_t>& out, double v);
// The string list of one CFF_Write: SIDs 391 and up in the order added (at most 4096).
struct CFFStrings {
  std::vector<std::string> added;
  std::unordered_map<std::string, int> index;  // added text -> SID
  int SID(const std::string& text);
};
// The Private DICT of the Type 1 Private dictionary; local_subrs: add the Subrs entry.
std::vector<uint8_t> CFF_Private(const PSDict* private_dict, bool local_subrs, const CFFWriteOptions* options);
// An INDEX of the given items: offSize 1 when the data is below 255 bytes, 2 below
// two_byte_limit, else 3 (4 past 16 MB).  No items: 00 00.
std::vector<uint8_t> CFF_Index(const std::vector<std::vector<uint8_t>>& items, long two_byte_limit = 65535);
