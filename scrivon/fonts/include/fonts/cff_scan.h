// The CFF scanner: a CFF font program (the bytes of an OpenType "CFF " table or of a FontFile3
// stream) parsed into a CFFFont record.
//
// The scanner needs only the C and C++ libraries.  Its messages go to a hook: interpreter hosts
// point it at PS_message, tools without an interpreter keep the default, which writes prefix and
// text as one line to the standard error stream.
//
// Every count, offset and size read from the program is checked against dataLength: an INDEX,
// DICT or charset that does not lie inside the data is reported with "CFF_Scan_Error: " and the
// structure stays empty (count 0, no data).  The record points into the scanned bytes: the caller
// keeps them alive and unchanged as long as the record is used.
#pragma once

#include <cstdint>

// ---- Messages --------------------------------------------------------------------------------

// prefix ("WARNING: ", "CFF_Scan_Error: ", "CFF_WARNING: ") and text, without a line end.
typedef int (*CFFMessageHook)(const char* prefix, const char* text);
// Null puts back the default (standard error).
void CFF_SetMessageHook(CFFMessageHook hook);
CFFMessageHook CFF_GetMessageHook(void);

// ---- The record ------------------------------------------------------------------------------

enum {
  CFF_MAX_OPERANDS = 128,   // DICT operands kept; more are dropped with a warning
  CFF_MAX_FDS = 256,        // FDSelect indices are bytes
  CFF_MAX_DELTA = 31,       // delta array values kept, then the end marker
  CFF_MAX_STEMS = 128,
  CFF_TRANSIENT = 32,
};
// Ends every delta array; an empty array is the marker alone.
#define CFF_DELTA_END 12345.0f

// An INDEX as read.  Element i occupies base + offsets[i] up to base + offsets[i + 1]; offsets
// are checked: offsets[0] is 1, they never go down, and the last one stays inside the data.
struct CFFIndex {
  uint32_t count;
  const uint8_t* base;  // the byte before the INDEX's data (null when count is 0)
  uint32_t* offsets;    // count + 1 offsets (null when count is 0); owned by the record
};

// A DICT number: integers also as float, reals also truncated to an integer.
struct CFFNumber {
  int32_t i;
  float f;
};

// The values of one font's Top and Private DICTs, each with its default.
struct CFFFontDict {
  char* name;  // NUL-terminated copy of the Name INDEX element; owned

  // Top DICT.  SIDs are 0 when absent.
  int32_t version, Notice, Copyright, FullName, FamilyName, Weight;
  int32_t isFixedPitch;
  float ItalicAngle, UnderlinePosition, UnderlineThickness;
  int32_t PaintType, CharstringType;
  float FontMatrix[6];
  int32_t UniqueID;
  float FontBBox[4];
  float StrokeWidth;
  int32_t XUID[4];
  int32_t charsetOffset;   // an offset, or the predefined id 0, 1 or 2
  int32_t EncodingOffset;
  int32_t CharStringsOffset;
  int32_t PrivateSize, PrivateOffset;
  int32_t SyntheticBase, PostScript, BaseFontName;
  float BaseFontBlend[CFF_MAX_DELTA + 1];

  // Private DICT.  Delta arrays hold running sums (absolute values) ended by CFF_DELTA_END.
  float BlueValues[CFF_MAX_DELTA + 1], OtherBlues[CFF_MAX_DELTA + 1];
  float FamilyBlues[CFF_MAX_DELTA + 1], FamilyOtherBlues[CFF_MAX_DELTA + 1];
  float BlueScale, BlueShift, BlueFuzz;
  float StdHW, StdVW;
  float StemSnapH[CFF_MAX_DELTA + 1], StemSnapV[CFF_MAX_DELTA + 1];
  int32_t ForceBold;
  float ForceBoldThreshold;
  int32_t lenIV, LanguageGroup;
  float ExpansionFactor;
  int32_t initialRandomSeed;
  int32_t SubrsOffset;  // from the start of the Private DICT
  float defaultWidthX, nominalWidthX;

  CFFIndex charStrings;
  CFFIndex localSubrs;  // count 0 when the Private DICT has no Subrs
  // SIDs by glyph index, one per CharStrings element; -1 for a glyph without a SID (past a
  // predefined charset).  Glyph 0 is SID 0.  Owned.
  int32_t* charset;
  uint32_t charsetCount;

  // CID-keyed fonts (a Top DICT that begins with ROS): the ROS, the CID count, and the font
  // dictionaries of the FDArray with each glyph's choice among them (FDSelect).  An FD record
  // holds its own name, Private DICT values and local Subrs; its charStrings and charset stay
  // empty.  Without a readable FDArray, fdCount is 0 and the font's own Private DICT serves every
  // glyph; fdSelect is null when it is missing or broken (every glyph then uses FD 0).  For a
  // CID-keyed font the charset gives each glyph its CID.
  int isCID;
  int32_t ROS[3];  // Registry SID, Ordering SID, Supplement
  int32_t CIDCount;
  int32_t FDArrayOffset, FDSelectOffset;
  uint32_t fdCount;
  CFFFontDict* fdArray;  // fdCount records; owned
  uint8_t* fdSelect;     // charStrings.count FD indices, each below fdCount; owned
};

// The converters' nodes (the Type 1 output of CFF programs); the scanner only empties the lists.
struct CFFSubrNode;
struct CFFCharStringNode;

struct CFFStem {
  int32_t kind;  // 0 horizontal, 1 vertical
  float low, high;
};

// The working state of the charstring converters, kept in the record of the font they convert.
struct CFFConvFields {
  int32_t mode;  // 0 bounds only, 1 text trace, 3 Type 1 output
  float bbox[4];  // xmin, ymin, xmax, ymax of the points visited in the current glyph
  float transient[CFF_TRANSIENT];
  int32_t operandCount;
  float operands[CFF_MAX_OPERANDS];
  int32_t localBias, globalBias;
  int32_t stemCount;
  CFFStem stems[CFF_MAX_STEMS];
  float width;
  float x, y;  // the current point, from the glyph origin
  CFFSubrNode* subrs;              // emptied (not released) by CFF_Scan
  CFFCharStringNode* charStrings;  // emptied (not released) by CFF_Scan
  int32_t flexCount, hintReplacementCount, subpathCount;
};

struct CFFFont {
  uint8_t major, minor, hdrSize, offSize;
  const uint8_t* data;  // the caller's bytes
  uint32_t dataLength;
  int32_t cursor;  // position of sequential reading

  CFFIndex names, topDicts, strings, globalSubrs;
  uint32_t fontCount;
  CFFFontDict* fonts;  // fontCount records; owned
  int32_t cidFonts;    // DICTs that used CID-keyed operators
  int32_t errors;      // structures the scan found broken (each reported)

  float glyphBox[4];  // the answer of the glyph box computation: xmin, ymin, xmax, ymax
  CFFConvFields conv;
};

// ---- Entry points ----------------------------------------------------------------------------

// Scans a whole CFF program into font, which is zeroed or was filled by an earlier scan (what
// that scan allocated is released first).  The converter lists are emptied, not released.
// 1 when the program was read without error; 0 when some structure was broken (reported, that
// structure left empty, the rest read as far as it could be) or the data is too short for a header.
int CFF_Scan(CFFFont* font, const uint8_t* data, uint32_t length);

// The dictionary that holds glyph's Private DICT values and local Subrs: for a CID-keyed font
// with an FDArray the FD its FDSelect names (FD 0 without FDSelect), else the font's own.
// fontIndex must be below fontCount.
const CFFFontDict* CFF_GlyphDict(const CFFFont* font, uint32_t fontIndex, uint32_t glyph);

// Releases what a scan allocated and zeroes the record (the converter lists are not released).
void CFF_Free(CFFFont* font);

// The text of a SID: a standard string below 391, else element SID - 391 of the String INDEX
// copied into a buffer of 1024 bytes that the next call overwrites (at most 1023 characters).
// A SID past the String INDEX reports "CFF_String(...,%d); overflow: %d >= %d " and gives
// "Unknown".
const char* CFF_String(const CFFFont* font, int32_t sid);

// ---- Pieces, for the scanner's users and tests -------------------------------------------------

// Reads an INDEX at *position of data (length bytes) and moves *position to its end.  0 and an
// empty index (reported) when it does not lie inside the data.
int CFF_ReadIndex(const uint8_t* data, uint32_t length, uint32_t* position, CFFIndex* index, const char* what);
void CFF_FreeIndex(CFFIndex* index);

// Parses the nibbles of a DICT real starting at p (after the byte 30) up to end; stores the
// value and returns the position after the number.  Texts longer than 63 characters are cut with
// a warning.  The parse does not depend on the locale.
const uint8_t* CFF_ParseReal(const uint8_t* p, const uint8_t* end, float* value);
