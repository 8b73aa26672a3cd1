// What the document lifecycle (StartDoc, BeginPage, EndPage, EndDoc) calls in the writer's other
// parts, and the driver slots each part fills.  Each part implements its own group in its own
// source file; a part not built yet has a placeholder that writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psgraph/psdriver.h"
#include "pskernel/psfile.h"

struct ImageRec;
struct ImagePassThrough;
struct ShadingRec;

// ---- Document lifecycle (doc.cpp) ----------------------------------------------------------------
int PDFWrite_StartDoc(const char* file_name, int page_count);
int PDFWrite_BeginPage(int page, float scale, const int* origin, const int* extent);
int PDFWrite_EndPage(void);
// The object number of the open page's resources dictionary, made on this first request (pages
// whose marks never ask share equal resources); outside a page, the last page's, or 0.
int PDFWrite_PageResourcesObject(void);
int PDFWrite_EndDoc(void);
// Fills the PDFWrite driver record's slots and the graphics module's writer services.  Hosts
// call it once before they use the "PDF" or "SVG" device.
void PDFWrite_Install(void);
// Runs the procedure `name` of the start-up prologs (found through the dictionary stack) with the
// count objects of args pushed in order.  What it leaves above them goes into *results (bottom
// first, when results is not null) and the operand stack is cut back to what it held before the
// call, whatever the procedure did.  0, undefined when the name is not defined, or the error id
// the procedure raised (logged with the name).
int PDFWrite_RunNamed(const char* name, const struct PSObject* args, int count,
                      std::vector<struct PSObject>* results);
// The same procedure run on the operand stack as it stands: its operands are what the caller
// pushed and its results stay there for the caller.  An undefined name is logged.
int PDFWrite_RunNamedHere(const char* name);
// For tests: definitions of these names on the dictionary stack run in place of the prolog's
// own, trusted.
extern bool PDFWrite_PrologStandIns;

// ---- Paths and clips (paths.cpp) ---------------------------------------------------------------
int PDFWrite_Stroke(const PathElem* path, int count);
int PDFWrite_Fill(const PathElem* path, int count, int rule);
int PDFWrite_Path(const PathElem* path, int count, int op, int rule);
void PDFWrite_SyncClip(void);
void PDFWrite_BeginClip(void);
void PDFWrite_EndClip(void);
void SVGWrite_Matrix(PSFile* stream, const float m[6]);
int PDFWrite_InitGraphics(void);        // forgets the stored clip
void PDFPaths_StartDoc(void);           // allocates the stored clip
void PDFPaths_BeginPage(void);          // stored clip and SVG clip counters afresh
void PDFPaths_EndPage(void);            // closes a clip group still open (before the page ends)
void PDFPaths_EndDoc(void);             // releases the stored clip
// SVG: a filled path that holds clip markers, as nested clip groups around its box.
void SVGWrite_ClippedFill(const PathElem* path, int count, int rule);

// ---- Links, destinations, outline (links.cpp) ---------------------------------------------------
int PDFWrite_PageObject(int page);      // 0 outside an open document's pages
int PDFWrite_DefineDest(const char* name, int page, float y);
int PDFWrite_AddLink(int x0, int y0, int x1, int y1, const char* target, const char* keys);
// Whether a link target runs code or carries a document of its own in the viewer: the schemes
// javascript:, vbscript: and data: (in any case, white space and control bytes inside the
// scheme ignored, as browsers do).  Such targets are written as no link, in PDF or SVG, with
// "WARNING: A link that would run code is not written: ".
bool PDFWrite_RefusedLinkTarget(const char* target);
int PDFWrite_DestPage(const char* name);
struct OutlineItem;
// One level of the outline (list) and then the object `parent` that owns it; the count of
// childless items written below.
int PDFWrite_Outline(const OutlineItem* list, int parent, int prev, int next, const OutlineItem* node, int up);
bool PDFLinks_HasPageLinks(void);       // the current page has link rectangles
void PDFLinks_StartDoc(void);
void PDFLinks_BeginPage(void);
// EndPage: writes the page's link annotations and appends their numbers to refs.
void PDFLinks_WritePageAnnots(std::vector<int>& refs);
bool PDFLinks_HasDests(void);
void PDFLinks_WriteDests(int object);   // the /Dests dictionary as object `object`
bool PDFOutline_Exists(void);           // the page view keeps an outline
void PDFOutline_Write(int object);      // the /Outlines tree rooted at `object`

// ---- Cos objects and pdfmark (cos.cpp, pdfmark.cpp) ---------------------------------------------
// StartDoc of PDF: Catalog (2), DocInfo (3), Pages (4) and one page dictionary per page.
int Cos_StartDocument(int page_count);
void Cos_BeginPage(int page);
// EndPage: puts /Type /Page, /Parent, /Resources, /ProcSet, /Contents, /Annots, /MediaBox into
// page dictionary `page` (by index) unless a mark set them.
void Cos_PutPageEntries(int page, int resources, int contents, int annots);
// The annotations pdfmarks registered on the current page (their numbers), emptied by BeginPage.
std::vector<int>& Cos_PageAnnotations(void);
// EndPage: ends captures still open; 1 when one was ended.
int Cos_EndCapture(void);
// EndDoc: revises Catalog and Pages, writes the named objects and the exported page dictionaries
// (kids: the page dictionary objects in export order).
void Cos_FinishCatalog(int outlines, int dests, const std::vector<int>& kids);
void Cos_WriteAll(void);
void Cos_EndDocument(void);
int PDFWrite_SaveObject(const struct PSObject* value);
void PDFWrite_RegisterAnnotation(int object, int spare);
int PDFWrite_DeviceMark(uint32_t name, const struct PSObject* objects, int count, int flag,
                        struct PSExecFrame* frame);

// ---- Fonts and text (fonts.cpp, text.cpp, embed.cpp) ---------------------------------------------
int PDFWrite_SelectFont(void);
int PDFWrite_ShowText(float x, float y, const uint8_t* codes, uint32_t count, float dx, float dy);
void PDFFonts_StartDoc(void);
void PDFFonts_BeginPage(void);
// EndPage of PDF: the "/F<n> <obj> 0 R" lines of the fonts used on the page.
std::string PDFFonts_PageFonts(void);
void PDFWrite_WriteFonts(int quiet);    // EndDoc (PDF, PS); EndPage of SVG with quiet 1
void PDFWrite_WriteToUnicodeCMaps(void);
int PDFWrite_LoadToUnicodeMap(void);    // StartDoc of SVG

// ---- Images (images.cpp) ---------------------------------------------------------------------------
int PDFWrite_Image_Begin(ImageRec* image, int encoding, ImagePassThrough* pass, const uint8_t* palette);
int PDFWrite_Image_Data(ImageRec* image, const uint8_t* row, int length);
int PDFWrite_Image_End(ImageRec* image, void* header, int components, int a, int b);
void PDFImages_StartDoc(void);
// Text the writer does not write itself (bitmap glyphs): an open text object (BT when none is),
// after which the writer's own strings set their font and matrix again; and a count that
// changes with every text object, Tf and Tm the writer writes.
void PDFWrite_ForeignText(void);
int PDFWrite_TextGeneration(void);
// A bitmap font's glyph: the mark a Type 3 BuildChar gives before its imagemask (/Font name,
// /Code, /Width in glyph space, optional /Columns and /Rows of the mask), so that the next mask
// (of that size) becomes that glyph of a Type 3 font of the PDF; 0 or an error id.
int PDFImages_GlyphMark(const PSObject* ops, int count);
// The page's Type 3 bitmap fonts for its /Font dictionary ("/Bn obj 0 R" lines), and, at the
// document's end, their font dictionaries.
std::string PDFImages_PageFonts(void);
void PDFImages_WriteBitmapFonts(void);
void PDFImages_BeginPage(void);
// 0 when an image of the page failed (the export then fails).
int PDFImages_Status(void);
// EndPage of PDF: writes the palette streams (PDFW.extra_streams) not written yet.
void PDFImages_EndPage(void);

// ---- Shadings and functions (shading.cpp, function.cpp) -------------------------------------------
int PDFWrite_Shading(ShadingRec* shading);
void PDFShadings_StartDoc(void);
// EndPage of PDF: "/Shading << ... >>" when a shading is used on the page (marks cleared), else
// an empty text.
std::string PDFShadings_PageResources(void);
// 0 once a shading or function of the document could not be written: the export fails (EndDoc).
int PDFShadings_Status(void);

// ---- Encryption (crypt.cpp) -------------------------------------------------------------------------
// StartDoc of PDF, before the header: reads statusdict's Encrypt.  1: no encryption asked or set
// up; 0: asked but unusable (logged; StartDoc fails).
int PDFCrypt_StartDoc(void);
bool PDFCrypt_Active(void);
// Encrypts data for object `object` (AES-256-CBC, a fresh IV in front).  false on a cipher error.
bool PDFCrypt_Encrypt(int object, const void* data, size_t length, std::vector<uint8_t>& out);
// EndDoc: the encryption dictionary as object `object`, and the trailer's /ID entry.
void PDFCrypt_WriteDict(int object);
void PDFCrypt_WriteID(PSFile* stream);
void PDFCrypt_EndDoc(void);
// Once the output file is open, before its header: starts the encryption of the strings that the
// interpreter writes into main_stream, and gives the header's version: "1.7" when encrypted
// (AES-256 needs it), "1.4" otherwise.
const char* PDFCrypt_BeginFile(void);
// The Catalog's extra entries: the /Extensions entry of AES-256 when encrypted, else "".
const char* PDFCrypt_CatalogEntries(void);
// 0 once a string or stream of the document could not be encrypted: the export fails (EndDoc).
int PDFCrypt_Status(void);
// PDF syntax made elsewhere (a prolog procedure's annotation entries, a link's own keys) with
// every literal and hexadecimal string in it encrypted for current_obj (as hexadecimal strings);
// the text as it is when the document is not encrypted.
std::string PDFCrypt_SealStrings(const std::string& text);

// ---- SVG pages, links, marks, frames (svgpage.cpp, svglinks.cpp, svgmarks.cpp) ---------------------
const char* SVGWrite_PageFile(int page, int without_folder);
int SVGWrite_LinkBegin(const char* target);
int SVGWrite_LinkEnd(void);
void SVGWrite_NavBar(void);             // EndPage, when the bar is on
void SVGWrite_WriteTOC(void);           // EndDoc of .htm and .html
int SVGWrite_Special(const char* text);
void SVGMarks_BeginPage(void);
void SVGMarks_EndPage(void);            // closes groups and frames still open
// Fills the graphics module's svgmark and svgframe services (PSGraph_Services); called by
// PDFWrite_Install.
void SVGMarks_Install(void);
