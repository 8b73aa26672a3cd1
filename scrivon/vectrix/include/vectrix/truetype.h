// vectrix's TrueType converter: an embedded TrueType font program (the bytes of a FontFile2
// stream) written into the EPS as a Type 42 font, or as a CIDFontType 2 font whose CIDs map to
// glyph indices, between SaveStacks and RestoreStacks.
//
// The font bytes are untrusted: every table offset and length, every cmap subtable and every
// read of glyph indices is checked against the data.  A font that fails is not written at all
// ("TTF-Load-ERROR: " and the reason through PS_message, result 0), so the caller still defines
// the font by name; nothing here ends the run.  The whole font text is built before the first
// byte goes out.
//
// Glyph names and the Encoding come from the font's cmap with the Encoding resources
// "UnicodeEncoding" (256 arrays of 256 names by Unicode value, or null for blocks without names)
// and "MacRomanEncoding" (256 names) of vectrix's prolog, found with findresource.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PSObject;

// Writes the font under `name` to the output (Vectrix_Write).  cid: null object or null pointer
// for a Type 42 font; any other object (the name Identity) makes a CIDFontType 2 font.  Its CIDMap
// is cid_to_gid (one glyph index per CID, from the PDF's /CIDToGIDMap stream) when that is given
// and not empty, else the identity over the font's glyphs.  1 when written, 0 when nothing was.
int TTF_to_T42(const uint8_t* font, size_t length, const char* name, const PSObject* cid,
               const std::vector<uint16_t>* cid_to_gid = nullptr);

// The Encoding resource `name` (an array of 256 elements) into *out: 1, or 0 with the reason
// through PS_message (the operand stack is as it was).
int Find_Encoding_Resource(const char* name, PSObject* out);

// The places where the font file may be cut into sfnts strings: table starts and ends and glyph
// starts inside glyf (from loca), sorted, even, below length.  Exposed for the tests.
std::vector<size_t> TTF_Cut_Points(const uint8_t* font, size_t length);

// The strings of the sfnts array: [start, end) pairs covering the font, each of even length below
// 65535 bytes, ending at a cut point where one lies in reach (a longer table is cut at 65534
// bytes).  An odd total length leaves the last string one byte short of even: the writer pads
// it with a zero byte.  An empty font gives one empty string.
std::vector<std::pair<size_t, size_t>> TTF_Sfnts_Strings(const uint8_t* font, size_t length);

struct PSDict;

// The FontFile2 program of a font dictionary (file: the stream dictionary): its decoded bytes,
// as many as the stream holds (a missing Length1 is no reason to drop the font), converted under
// `name`.  A CIDFontType2 font becomes a CID-keyed font whose CIDMap is its /CIDToGIDMap stream,
// or the identity for /Identity or none.  1 when written, else 0.
int Embed_FontFile2(PSDict* font, PSDict* file, const char* name);
