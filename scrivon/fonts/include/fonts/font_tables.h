// Fixed tables of the font readers: the standard strings and predefined charsets of CFF, and the
// standard Macintosh glyph order of the TrueType post table.
#pragma once

#include <cstdint>

enum { CFF_STANDARD_STRINGS = 391, CFF_ISOADOBE_GLYPHS = 229, CFF_EXPERT_GLYPHS = 166, CFF_EXPERTSUBSET_GLYPHS = 87 };
enum { TTF_MAC_GLYPHS = 258 };

// SID 0 ".notdef" to SID 390 "Semibold".
extern const char* const CFF_StandardStrings[CFF_STANDARD_STRINGS];
// The SIDs of the predefined charsets by glyph index (ISOAdobe is SID = glyph index).
extern const uint16_t CFF_ExpertCharset[CFF_EXPERT_GLYPHS];
extern const uint16_t CFF_ExpertSubsetCharset[CFF_EXPERTSUBSET_GLYPHS];
// The 258 names; rows 2, 168, 172, 210, 250 and 257 carry the older names "CR", "increment",
// "nbspace", "applelogo", "Idot" and "dmacron".
extern const char* const TTF_MacGlyphNames[TTF_MAC_GLYPHS];
