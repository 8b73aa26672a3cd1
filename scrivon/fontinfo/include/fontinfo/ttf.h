// The TrueType and OpenType loader of outlira: one font (or one font of a collection) read into a
// TTFFont record with its cmap, metrics, names and kerning tables, the cmap choice and lookup, the
// glyph widths, the name table's strings and the glyph names.
//
// The font is untrusted input.  The file is read once into memory and every read is bounded: by
// the file, and inside a table by that table.  A table whose entry does not lie inside the file
// counts as absent ("table %s lies outside the file" on the message stream); a read past the end
// of a table or of the file, a missing head, hhea or maxp table and a table of the wrong version
// end the load with an error message (no partial record is returned).  Indices a table hands on
// (glyph indices of the cmap and the kern table, loca offsets) are checked where they are used.
//
// Messages (what the program writes on the standard error stream) go to the font's `log` when it
// is set, else to standard error.  The record and everything in it belong to the caller.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CFFFont;  // fonts/cff_scan.h

namespace fontinfo {

// How a load failed: the message, without the program's "outlira: " prefix.
struct TTFError {
  std::string message;
};

// Raises TTFError with the printf-style message; caught by ttf_init and Outlira_Describe.
[[noreturn]] void TTF_Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A block of `size` bytes (1 for 0); an exhausted allocation reports "TTF: allocating %p, %d
// bytes, function %s" and raises "Allocation error".  TTF_Free releases it.
void* TTF_Alloc(size_t size, const char* caller);
void TTF_Free(void* block, const char* caller);

// A bounded big-endian reader over [begin, end) of a byte area; reading past `end` raises
// "Unexpected end of font data".
struct TTFReader {
  const uint8_t* data = nullptr;
  size_t begin = 0, end = 0, pos = 0;
  void Seek(size_t offset);  // from `begin`; past `end` raises as a read would
  size_t Left() const { return end - pos; }
};
uint8_t ttf_read_byte(TTFReader& r);
uint16_t ttf_read_ushort(TTFReader& r);
int16_t ttf_read_short(TTFReader& r);
uint32_t ttf_read_ulong(TTFReader& r);

struct TTFTableEntry {
  uint32_t tag = 0, checksum = 0, offset = 0, length = 0;
};

struct TTFCmapSubHeader {
  uint16_t firstCode = 0, entryCount = 0;
  int16_t idDelta = 0;
  int32_t rangeOffset = 0;  // bytes from the start of the glyph index array (may point outside)
};

enum : uint16_t { kTTFPlatformUnsupported = 1000 };

struct TTFCmapSubtable {
  uint16_t platformID = 0, encodingID = 0, format = 0;
  std::vector<uint8_t> glyphs;                // format 0: 256 glyph indices
  std::vector<uint16_t> subHeaderKeys;        // format 2: 256 subheader numbers (keys / 8)
  std::vector<TTFCmapSubHeader> subHeaders;   // format 2
  std::vector<uint16_t> endCodes, startCodes, idDeltas, idRangeOffsets;  // format 4
  bool endCodesSorted = false;  // format 4: the first segment ending at or after a code by halves
  uint16_t firstCode = 0;                     // format 6
  std::vector<uint16_t> glyphIndexArray;      // formats 2, 4 and 6, as many entries as the data holds
};

struct TTFLongMetric {
  uint16_t advanceWidth = 0;
  int16_t lsb = 0;
};

struct TTFNameRecord {
  uint16_t platformID = 0, encodingID = 0, languageID = 0, nameID = 0, length = 0, offset = 0;
  std::string bytes;  // the record's raw string
};

struct TTFKernPair {
  uint16_t left = 0, right = 0;
  int16_t value = 0;
};

struct TTFKernSubtable {
  uint16_t version = 0, coverage = 0;
  std::vector<TTFKernPair> pairs;  // in file order
};

enum { kTTFMaxKernSubtables = 32 };

// One node of the GPOS pair list (filled by the GPOS reader; empty until then): the list runs
// from the node made last to the first.
struct GPOSPairSet {
  uint32_t firstGlyph = 0;
  struct Pair {
    uint32_t secondGlyph = 0;
    int32_t value = 0;
  };
  std::vector<Pair> pairs;
};

struct TTFFont {
  uint32_t tag = 0;       // the file's first four bytes, big-endian
  std::string fileName;   // the path without its font-index suffix
  std::vector<uint8_t> data;  // the whole file
  uint32_t fontOffset = 0;    // the selected font's offset table
  std::vector<TTFTableEntry> tables;
  std::string* log = nullptr;  // messages; null: standard error

  std::vector<TTFCmapSubtable> cmaps;
  int selectedCmap = -1;  // none until Select_Cmap finds one

  bool hasGlyf = false;
  uint32_t glyfOffset = 0, glyfLength = 0;

  struct {
    uint32_t fontRevision = 0;
    uint16_t flags = 0, unitsPerEm = 0;
    int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint16_t macStyle = 0, lowestRecPPEM = 0;
    int16_t fontDirectionHint = 0, indexToLocFormat = 0, glyphDataFormat = 0;
  } head;

  struct {
    int16_t ascender = 0, descender = 0, lineGap = 0;
    uint16_t advanceWidthMax = 0;
    int16_t minLeftSideBearing = 0, minRightSideBearing = 0, xMaxExtent = 0;
    int16_t caretSlopeRise = 0, caretSlopeRun = 0, metricDataFormat = 0;
    uint16_t numberOfHMetrics = 0;  // as the table gives it
  } hhea;

  std::vector<TTFLongMetric> hMetrics;  // at most numGlyphs long metrics
  std::vector<int16_t> leftSideBearings;

  bool hasLoca = false;
  std::vector<uint32_t> loca;  // numGlyphs + 1 offsets from the start of glyf

  uint16_t maxp[14] = {};  // numGlyphs first
  uint16_t numGlyphs() const { return maxp[0]; }

  std::vector<int16_t> cvt;
  std::vector<uint8_t> fpgm, prep;

  struct {
    bool present = false;
    uint32_t format = 0, italicAngle = 0;
    int16_t underlinePosition = 0, underlineThickness = 0;
    uint32_t isFixedPitch = 0, minMemType42 = 0, maxMemType42 = 0, minMemType1 = 0, maxMemType1 = 0;
    std::vector<std::optional<std::string>> names;  // one per glyph the table names (or none)
  } post;

  std::vector<TTFNameRecord> names;
  std::vector<TTFKernSubtable> kern;  // the kept subtables, at most kTTFMaxKernSubtables
  std::vector<GPOSPairSet> gposPairs;  // list order

  // The CFF table's glyph names (font 0 of its program), one per CharStrings element, when the
  // table was scanned (a font without loca); the names of the glyphs then.
  bool cffScanned = false;
  std::vector<std::string> cffNames;
  // Their boxes (xMin, yMin, xMax, yMax) from the charstrings' points, control points included,
  // cut toward zero and narrowed to 16 bits.
  std::vector<std::array<int16_t, 4>> cffBoxes;

  // Generated glyph names, one slot per glyph, made on first use.
  std::vector<std::string> nameCache;
  std::vector<bool> nameCached;
};

// Writes a message of the font (see `log`).
void TTF_Message(const TTFFont& font, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Loads the font at `path`, which may end with ";" and a decimal font index for a collection (an
// index past the last font takes font 0; a suffix that is not all digits stays part of the path).
// On failure: null, with the message in *error.  `log` receives the messages (null: standard
// error).
std::unique_ptr<TTFFont> ttf_init(const std::string& path, std::string* error, std::string* log = nullptr);
// The same on bytes in memory (font index given apart).
std::unique_ptr<TTFFont> ttf_init_bytes(std::vector<uint8_t> bytes, uint64_t fontIndex, std::string* error,
                                        std::string* log = nullptr);

// Chooses the subtable for later lookups: the exact (platform, encoding), else the last one of
// that platform with encoding 0, else the last of platform 0 (with a message), else the first of
// platform at most 3 or position 0 (with a message).  Without subtables none is chosen.
void Select_Cmap(TTFFont& font, uint16_t platformID, uint16_t encodingID);
// The glyph index for the code bytes (high, low) in the chosen subtable, or -1.
int cmap_lookup(const TTFFont& font, uint8_t high, uint8_t low);
// The same for the 256 codes of one high byte at once: glyphs[low] = cmap_lookup(font, high, low).
void cmap_lookup_row(const TTFFont& font, uint8_t high, int glyphs[256]);
// The advance width, or -1 when the index is not below numGlyphs (0 without long metrics).
int glyph_width(const TTFFont& font, int glyph);

// The name table's string of `nameID` (platform 3, then 1; language 9 or 0 in the low byte), with
// every zero byte left out, or "Unknown".
std::string ttf_name_string(const TTFFont& font, uint16_t nameID);
// The text for inside PostScript parentheses: "(", ")" and "\" escaped, control bytes as \ooo.
std::string escape_ps_string(const std::string& text);
// The glyph's name: for a scanned CFF table its CFF name, else its post name, ".notdef" and ".null" for glyphs 0 and 1, else a generated name
// made once: from the glyph list for the code bytes (or "uniHHLL"), without them "Glyph%d".
// `glyph` must be below numGlyphs.
const std::string& ttf_glyph_name(TTFFont& font, int glyph, const uint8_t* codeBytes = nullptr);

// The name of glyph `glyph` of font `fontIndex` of a scanned CFF program: the string of the SID
// its charset gives, for a CID-keyed font "cid" and the CID (five digits at least; glyph 0 is .notdef), "Unknown" for
// a glyph past the CharStrings or without a charset entry.
std::string CFF_Glyph_Name(const CFFFont* cff, int fontIndex, int glyph);
// Scans the CFF table at [offset, offset + length) of the font's data (its messages on standard
// error) and keeps font 0's glyph names in cffNames and their boxes in cffBoxes.
void Load_CFF_Names(TTFFont& font, uint32_t offset, uint32_t length);

// The directory lookups, on the selected font: the CFF and GPOS tables (offset and length) and
// the OS/2 weight class (0 without an OS/2 table).
bool find_cff_table(const TTFFont& font, uint32_t* offset, uint32_t* length);
bool find_gpos_table(const TTFFont& font, uint32_t* offset, uint32_t* length);
int os2_weight(const TTFFont& font);

// Reads the pair kerning of the GPOS table at [offset, offset + length) of the font's data into
// font.gposPairs: the pair-adjustment lookups (type 2, and type 2 inside Extension lookups) in
// LookupList order, each subtable's nodes in glyph order, the list then running from the node
// made last to the first.  Format 1 keeps every listed pair; format 2 pairs each coverage glyph
// (with its first class, 0 included) with every glyph of a second class whose XAdvance is not 0.
// Glyphs at or above numGlyphs are dropped; offsets outside the table are passed over and data
// running past it ends its subtable, with a message; the pairs and the work are bounded.
void load_gpos(TTFFont& font, uint32_t offset, uint32_t length);

struct OutliraMode {
  bool encoding = false;     // -e: the two-level encoding alone, under encodingName
  std::string encodingName;
  bool metrics = false;      // -m: /FontMatrix and /Metrics with plain widths
};

// outlira's preparation and whole output for a loaded font.  The output is made whole before it
// is handed on, so that a failure (false, with *error) leaves nothing written.
bool Outlira_Describe(TTFFont& font, const OutliraMode& mode, std::string* out, std::string* error);

}  // namespace fontinfo
