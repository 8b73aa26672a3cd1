// The vector writer's state and its output primitives: what every part of the writer (the
// document lifecycle, paths and clips, text and fonts, images, shadings, links, cos objects, SVG
// pages, encryption) shares.
//
// One writer per process (the driver is not re-entrant), on the interpreter's thread.  The
// writer's device space has 1000 units per inch: a device point (x, y) is (0.072 x, H + 0.072 y)
// in PDF and PostScript page space, H the page height in points (PageSize[1]), and
// (0.072 x, -0.072 y) on an SVG page.
//
// Output goes through interpreter file slots (pskernel/psfile.h).  Page content is collected in
// a BufferWrite slot (cur_stream), everything else goes straight into main_stream.  Every LF that
// the text primitives write is preceded by CR while `crlf` is on, and its position is kept in
// `last_lf`, so that writers of long arrays can break lines.
//
// Nothing here throws; failures are logged through PS_message with the writer's prefixes and
// reported by return values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "psgraph/psdriver.h"
#include "pskernel/psfile.h"

// Output kinds.
enum PDFKind : int { PDF_KIND_NONE = 0, PDF_KIND_PDF = 1, PDF_KIND_SVG = 2, PDF_KIND_PS = 3 };

// The writer's parameters are PDFWrite_Params (psgraph/psdriver.h), kept across documents.

// The object offsets of a PDF document.  Offsets are 64-bit; an offset of 0 is an object never
// written (a free entry of the cross-reference table).  Chunks of 1024 entries, made on demand.
struct PDFObjIndex {
  enum { CHUNK = 1024 };
  struct Chunk {
    uint32_t number;
    int64_t offsets[CHUNK];
  };
  std::vector<Chunk*> chunks;  // newest first, searched by number
  // The entry of object n, its chunk made (with the warning) when missing.
  int64_t* Entry(uint32_t n);
  // The recorded offset of n, 0 when none.
  int64_t Offset(uint32_t n) const;
  void Clear();
  ~PDFObjIndex() { Clear(); }
};

// The line parameters and colours already written on the page (only changes are written).
struct WrittenState {
  float line_width = 1, miter_limit = 10;
  uint16_t line_cap = 0, line_join = 0;
  int16_t dash_count = 0;
  float dash_offset = 0;
  float dash[11] = {};
  uint32_t fill_color = 0, stroke_color = 0;  // packed R | G << 8 | B << 16
  // The colour space the colour was written in (0 RGB, 1 gray, 2 CMYK, 3 a Separation or DeviceN
  // space of the resources, whose object is fill_cs or stroke_cs) and its components.
  uint8_t fill_space = 1, stroke_space = 1;  // a page starts in gray black
  int fill_cs = 0, stroke_cs = 0;
  float fill_components[32] = {}, stroke_components[32] = {};
  float fill_alpha = 1, stroke_alpha = 1;
};

// A transparency state (one object per pair of alphas, shared by all pages).
struct PDFExtGState {
  int object;
  bool written, used;
  float fill_alpha, stroke_alpha;
};

// A small stream object written at the next EndPage (palettes of indexed images).
struct PDFExtraStream {
  int object;
  bool written;
  std::vector<uint8_t> bytes;
};

// An XObject of the current page: /Im<image_number> <object> 0 R in its resources.
struct PDFPageXObject {
  int object;
  int image_number;
};

// The writer's state for one document.  Fields a part owns alone stay in that part's file;
// what several parts read lives here.
struct PDFWriter {
  PDFKind kind = PDF_KIND_NONE;
  int next_object = 0;          // 0: no document open; every drawing slot returns at once
  std::string file_name;        // the output name given to StartDoc
  int main_file = -1, cur_file = -1, buffer_file = -1, pages_file = -1;  // file slots, -1 none
  PSFile* main_stream = nullptr;  // the output file (SVG: the current page file)
  PSFile* cur_stream = nullptr;   // where page content goes
  int procset_obj = 0, catalog_obj = 0, info_obj = 0, pages_obj = 0;
  int resources_obj = 0, contents_obj = 0, current_obj = 0;
  int page_count = 0, pages_written = 0;
  int current_page = -1;        // the page index BeginPage got, -1 outside pages
  std::vector<int> page_objects;  // page index -> page dictionary object, 0 not assigned
  PDFObjIndex object_index;
  std::vector<PDFExtGState> ext_gstates;
  std::vector<PDFExtraStream> extra_streams;
  std::vector<PDFPageXObject> page_xobjects;  // the current page's, in order of arrival
  int image_count = 0;
  int shading_counter = 0;
  int encrypt_obj = 0;
  bool text_open = false, tj_open = false;
  WrittenState written;
  float output_matrix[6] = {1, 0, 0, 1, 0, 0}, text_matrix[6] = {1, 0, 0, 1, 0, 0};
  int64_t last_lf = 0;
  bool crlf = true;
  // SVG page state: the pending link's opening element (empty: none) and whether it has been
  // written into the page; a text element and a tspan open.
  std::string svg_link;
  bool svg_link_open = false;
  bool svg_text_open = false, svg_tspan_open = false;
  int svg_clip_id = 0, svg_clip_groups = 0;
  int svg_group_depth = 0;      // groups opened by "svg:" specials and marks
  int64_t body_offset = 0;      // SVG: where the page body starts in the page buffer
};
extern PDFWriter PDFW;

// True while a document is open.
inline bool PDFWrite_Open() { return PDFW.next_object != 0; }

// ---- Messages ----------------------------------------------------------------------------------
// "PDFWrite ERROR: " + text; returns 0 so that callers can `return PDFWrite_Error(...)`.
int PDFWrite_Error(const std::string& text);

// ---- Text primitives (into any write stream) ------------------------------------------------
// Each returns 0, or -1 when the stream refused bytes (a full disk): callers that end an object
// test the stream state through PDFWrite_StreamFailed instead of every call.
int PDFWrite_String(PSFile* stream, const char* text);
int PDFWrite_Bytes(PSFile* stream, const void* bytes, size_t n);  // raw, no CR insertion
int PDFWrite_Int(PSFile* stream, int64_t value);
// The compact number: "0" below 0.0001 in magnitude, else the "%.5g" text, the "%g" text when
// that has an exponent, the "%f" text when that has one too; NaN and infinities as 0 with
// "WARNING: There is invalid floating shipped to PDF".  C locale, always.
int PDFWrite_Real(PSFile* stream, double value);
int PDFWrite_RealBlank(PSFile* stream, double value);
// The same text into a buffer of at least 48 bytes; returns its length.
int PDFWrite_FormatReal(char* out, double value);
int PDFWrite_HexByte(PSFile* stream, uint8_t byte);
// "/" and the bytes, delimiters and bytes outside 33..126 as #XX.
int PDFWrite_Name(PSFile* stream, const char* name);
int PDFWrite_NameBytes(PSFile* stream, const void* bytes, size_t n);
// Whether the text is one regular PDF token that is no keyword of the file's structure (obj,
// endobj, stream, endstream, xref, trailer, startxref, R): bytes 33..126 only, none of them a
// delimiter or '#'.
bool PDFWrite_IsPlainToken(const char* text);
// An executable name as written into a PDF value: its text raw when it is one plain token (true,
// null, a number), else as an escaped name with "WARNING: Not a plain PDF token, written as a
// name: ".
int PDFWrite_ExecutableName(PSFile* stream, const char* text);
// The line end: LF, CR LF while crlf is on.
int PDFWrite_EOL(PSFile* stream);
// The text (no line end in it) and a line end as PDFWrite_EOL writes it, in one write.
int PDFWrite_Line(PSFile* stream, const char* text, size_t n);
// A bare LF, whatever crlf says (before "endstream").
int PDFWrite_LF(PSFile* stream);
// The byte position of a stream: what it has taken so far.
int64_t PDFWrite_Position(PSFile* stream);
// True when a write into the stream was refused since the stream was opened.
bool PDFWrite_StreamFailed(PSFile* stream);

// ---- Strings of the current kind (into cur_stream) ------------------------------------------
// PDF and PostScript: a literal string "(...)" with \000, \( \) \\ and octal escapes; SVG: the
// bytes as XML character data (& < > escaped, control bytes as &#xe00XX;, bytes from 127 up as
// their Latin-1 references).
void PDFWrite_Literal(const void* bytes, size_t n);
// The literal form into any stream (PDF syntax, whatever the kind).
void PDFWrite_LiteralTo(PSFile* stream, const void* bytes, size_t n);
// The same literal put into text, which has room for 4 n + 2 characters; its length.
size_t PDFWrite_LiteralText(char* text, const void* bytes, size_t n);
// A string value of the object being written (current_obj): in an encrypted document sealed for
// it and written in hexadecimal (empty, with the failure logged, when it cannot be sealed: never
// in the clear), else in the literal form.  The one writer of string values (objects, imported
// pages).
void PDFWrite_StringValue(PSFile* stream, const void* bytes, size_t n);
// A text string of a dictionary (titles, pdfmark values) for current_obj: UTF-16 with a byte
// order mark becomes PDFDocEncoding when every unit has a byte, else a hexadecimal string; any
// length; encrypted when the document is.
void PDFWrite_TextString(PSFile* stream, const void* bytes, size_t n);
// SVG character data of a string: UTF-16 with a mark decoded (units outside 32..126 as &#x..;),
// else the bytes XML-escaped (a well-formed UTF-8 sequence kept, any other byte from 128 up as
// its Latin-1 reference).
void SVGWrite_Text(PSFile* stream, const void* bytes, size_t n);
// XML-escapes & < > " (and control bytes) of an attribute value; bytes from 128 up as in
// SVGWrite_Text: the value is always well-formed XML.
void SVGWrite_Attribute(PSFile* stream, const char* text);
std::string SVG_EscapeAttribute(const std::string& text);
// Whether the text (UTF-8) is an XML name: what an element or attribute may be called.
bool SVG_IsXMLName(const std::string& text);
// The PDFDocEncoding byte of a UTF-16 unit, -1 when there is none.
int PDFDoc_ByteOf(uint16_t unit);
// The Unicode value of a PDFDocEncoding byte (0 for bytes without one, except byte 0).
uint16_t PDFDoc_Unicode(uint8_t byte);

// ---- Page logic -------------------------------------------------------------------------------
// Closes an open TJ array and text object (SVG: tspan, open link, text element).
void PDFWrite_EndText(void);
// The colour and transparency operators op needs (bit 1 stroke, bit 2 fill), when changed.
void PDFWrite_SetColor(int op);
// The transparency state's object, made when new; marked used on this page.
int PDFWrite_ExtGState(float fill_alpha, float stroke_alpha);
struct ColorSpaceRec;
// PDF output: the object of a Separation or DeviceN space (with a device alternate), written once
// per document, for objects that name it themselves (shadings); 0 when it is written in its
// alternate's terms (another alternate, CMYK or negative output, PostScript and SVG output).
int PDFWrite_NamedSpace(const ColorSpaceRec* cs);
// EndPage of PDF: "/ColorSpace << ... >>" of the Separation and DeviceN spaces the page used
// (marks cleared); an empty text when it used none.
std::string PDFWrite_PageColorSpaces(void);
// "#RRGGBB" of the graphics state's colour.
void SVGWrite_Color(PSFile* stream);
// Records the offset of object n and writes "n 0 obj" to main_stream; sets current_obj.
void PDFWrite_BeginObject(int n);
// A new object number.
inline int PDFWrite_NewObject() { return PDFW.next_object++; }
// SVG: writes the pending link's opening element before something is drawn.
void SVGWrite_OpenPendingLink(void);
// SVG: closes an open tspan ("\n  </tspan>\n").
void SVGWrite_CloseTspan(void);

// A whole stream object n: "<<" dict "/Length L>>" "stream" data LF "endstream" "endobj", the
// data encrypted for n when the document is (L is then the stored length).  dict holds further
// entries ("/Filter /FlateDecode" ...) or is empty.  0 on failure (logged).
int PDFWrite_StreamObject(int n, const std::string& dict, const void* data, size_t length);

// Maps a device point to PDF page space and to SVG space.
void PDFWrite_ToPDF(float x, float y, float* px, float* py);
void PDFWrite_ToSVG(float x, float y, float* sx, float* sy);
// The page size in points.
float PDFWrite_PageWidth(void);
float PDFWrite_PageHeight(void);

// Resets the per-document state (StartDoc) and per-page state (BeginPage) of the primitives.
void PDFPrimitives_StartDoc(void);
void PDFPrimitives_BeginPage(void);
