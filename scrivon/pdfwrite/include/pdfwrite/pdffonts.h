// The writer's fonts and text: the registered font instances and encodings of a document, the
// glyph-name to Unicode knowledge, the text objects of PDF and PostScript pages, SVG text, and
// the font dictionaries and embedded font programs written at the end of a document (PDF,
// PostScript) or of each page (SVG).
//
// Everything here lives for one document: StartDoc forgets the previous document's entries.
// The lists are newest first; "list order" below means that order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdfwrite/sfnt.h"

#include "pskernel/psfile.h"
#include "pskernel/psobject.h"

struct PSDict;
struct FontIdRecord;

// One distinct encoding of the document (256 glyph name ids), shared by every font using it.
struct PDFEncodingEntry {
  PDFEncodingEntry* next = nullptr;
  uint32_t object = 0;       // PDF: the Encoding object; PostScript: the n of the array /Enc<n>
  uint32_t cmap_object = 0;  // the ToUnicode CMap stream, 0 until written
  bool written = false;      // PDF: the Encoding object is written (at the document's end)
  uint32_t glyphs[256] = {};  // glyph name of each code; non-names count as .notdef
};

// A width of `widths` (2^-16 em) as /Widths holds it: tenths of the thousandth of the em, to the
// nearest (a width a reader sums within a tenth of a thousandth, so that the kerning numbers of
// text keep the values the fonts' own spacing gives instead of making up for rounded widths).
inline int64_t PDFFonts_WidthTenths(uint32_t stored) {
  const int64_t v = static_cast<int64_t>(static_cast<int32_t>(stored)) * 10000;
  return v >= 0 ? (v + 32768) / 65536 : -((-v + 32768) / 65536);
}

// One registered font instance: a font name with one encoding.
struct PDFFontEntry {
  PDFFontEntry* next = nullptr;
  uint32_t object = 0;   // the font dictionary's object number
  uint32_t used = 0;     // shown on the current page; the font writer's written mark at the end
  uint32_t number = 0;   // resource name /F<number>
  PDFEncodingEntry* encoding = nullptr;  // null: the font had no usable Encoding
  const uint32_t* widths = nullptr;      // 256 advances in 2^-16 em, or null
  uint8_t used_glyphs[256] = {};         // nonzero for every code shown (SVG: on this page)
  float units_per_em = 1000;
  std::string family;    // SVG face
  uint32_t weight = 400;
  uint32_t italic = 0;
  std::string name;      // the font's name
  std::string font_name;  // the dictionary's FontName, when it differs from name (a second try of loading)
  int kind = 1;          // the font record's kind (2: a system font selected by name)
  std::vector<uint32_t> own_widths;  // the copy `widths` points at for fonts made inside a save
  // An outline font without a width table: `widths` points at own_widths, which text output
  // fills from the font program as codes are shown (nonzero here: measured).
  std::vector<uint8_t> measured;
  // A native font (a font of the output's own font machinery without an Encoding, as XDV pages
  // select them: a TrueType or OpenType file shown by glyph identifier): its face, read at
  // registration, and a mark for every identifier shown. Written as a Type 0 font with the
  // identity encoding over a CID font of the file's glyphs, subset.
  std::shared_ptr<const SfntFont> sfnt;
  std::vector<bool> used_ids;
};

// The document's fonts and encodings (newest first), and the current font (the entry the last
// registration gave; text marks its glyphs).
PDFFontEntry* PDFFonts_First(void);
PDFEncodingEntry* PDFEncodings_First(void);
PDFFontEntry* PDFFonts_Current(void);

// ---- Registration, encodings, Unicode (fonts.cpp) ------------------------------------------
// Glyph units to the em of the record's font as the text matrix counts them: 1 for a Type 42
// font (its matrix is the identity), else the reciprocal of the record's unit scale (1000).
double PDFFonts_UnitsPerEm(const FontIdRecord* rec);
// The entry of a font record (made when new; it becomes the current font); null without a font
// dictionary ("Invalid FID").
PDFFontEntry* PDFWrite_RegisterFont(FontIdRecord* rec);
// The shared entry of an Encoding array (256 objects); a PostScript /Enc<n> array is written at
// once when new, a PDF Encoding object by PDFFonts_WriteEncodings.
PDFEncodingEntry* PDFWrite_RegisterEncoding(const PSObject* array);
// PDF: every Encoding object not yet written, each with the codes its fonts showed (EndDoc).
void PDFFonts_WriteEncodings(void);
// The code point of "uniXXXX" (four upper-case hexadecimal digits), else 0.
uint32_t Glyph_UniValue(const char* name);
// The SVG character data of one glyph (entities for & < > and for non-ASCII); empty for
// .notdef and for glyphs without any Unicode value (logged).  entry may be null.
std::string SVGWrite_GlyphText(uint32_t glyph, const PDFFontEntry* entry);
// One ToUnicode CMap's text for the encoding (without the stream around it), empty when the
// encoding needs none; it maps the codes that `shown` marks (256 flags; null: every code).  The
// dictionaries must be loaded.
std::string PDFFonts_CMapText(const PDFEncodingEntry* encoding, const bool* shown = nullptr);
// Forgets what PDFWrite_LoadToUnicodeMap took from the prolog's two dictionaries (it keeps
// copies, so that they outlive the dictionaries' VM).
void PDFFonts_ForgetUnicodeMaps(void);

// ---- Text (text.cpp) ---------------------------------------------------------------------------
int PDFWrite_StartText(void);
// text: n bytes; (ax, ay): the string's advance in user space. ids: the bytes are two-byte
// glyph identifiers (the show mode 3 of XDV glyphs), for a native font entry.
void PDFWrite_ShowString(const uint8_t* text, uint32_t n, float ax, float ay, bool ids = false);
void SVGWrite_ShowString(const uint8_t* text, uint32_t n, float ax, float ay, bool ids = false);
// The width of a native entry's glyph in thousandths of the em, as its /W array gives it.
int PDFFonts_NativeWidth(const PDFFontEntry* entry, uint32_t glyph);
// Nothing open, identity text matrix, zero positions (StartDoc, BeginPage).
void PDFText_Reset(void);
// Measures the advances of the shown codes of an entry whose font has no width table from the
// font program of the record (its charstrings or TrueType outlines), so that the written widths
// and the text positions agree; the graphics state comes back as it was.
void PDFFonts_MeasureCodes(PDFFontEntry* entry, FontIdRecord* rec, const uint8_t* codes, uint32_t n);
// The progress display of long work: a "Progress: " log line with the text, unless the program
// links the shell, whose progress dialog (the same function) takes its place; 0.
int Progress_Message(const char* text, int value);

// ---- Font objects and embedding (embed.cpp) --------------------------------------------------
struct DescriptorValues {
  int cap_height = 562, x_height = 426, ascent = 629, descent = -157, stem_v = 81, stem_h = 29;
  double bbox[4] = {-1000, -1000, 1000, 1000};
  std::string file_key = "FontFile";  // "FontFile", "FontFile2", "FontFile3" or "PSFont"
};
// Loads the group's font through "PDF.LoadFont" inside a save and embeds it: the font program's
// object (negative for FontFile3), 1 for PostScript, 0 when nothing was embedded.
// used: the members' used-glyph tables; glyphs: their encodings' glyph lists (null entries for
// members without encoding), both of the same length.
int PDFWrite_EmbedFont(PDFFontEntry* entry, const std::vector<const uint8_t*>& used,
                       const std::vector<const uint32_t*>& glyphs, DescriptorValues& d);
int PDFWrite_Type1Font(PSDict* font, PDFFontEntry* entry, const std::vector<const uint8_t*>& used,
                       const std::vector<const uint32_t*>& glyphs, DescriptorValues& d);
int PDFWrite_TrueTypeFont(PSDict* font, PDFFontEntry* entry, DescriptorValues& d);
// Writes every string of an sfnts array; the byte count.
long PDFWrite_WriteSfnts(const PSObject* sfnts, PSFile* file);
// The name to write for a font (the mapping of the private INI's "PDF Font Name Mapping"
// section, with the subset tag of the current seed in front).
std::string PDFWrite_MapFontName(const std::string& name);
// The subset tag seed of the font being embedded (0: not subset), and the tag text of a seed.
extern uint32_t PDFFonts_SubsetSeed;
std::string PDFFonts_SubsetTag(uint32_t seed);
// Tests: the mapping section read again from the private INI file on the next lookup.
void PDFFonts_ResetNameMapping(void);

// ---- SVG fonts (svgfonts.cpp) ----------------------------------------------------------------
// One SVG font element for the face of entry, from the subset font, into the page's stream.
int SVGWrite_Font(PSDict* font, PDFFontEntry* entry, PSFile* stream);
