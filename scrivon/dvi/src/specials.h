// What the special handlers, the page drawing and the scans share inside the component.
#pragma once

#include <cstdint>

struct DVI_Document;
struct DVIPage;

// One keyword of a picture special: its text, the index in the picture keyword table (-1 not
// there), its value text and number.
struct PSFileKeyword {
  char* keyword;
  char* value;
  double number;
  int index;
};
char* Next_PSFile_Keyword(char* p, PSFileKeyword* out);
// The file name into name (size bytes) and the placement procedures in the special's order.
void Parse_PSFile_Special(char* text, char* name, int size);

// Hyperlinks of the page being drawn.
void DVI_HyperlinksReset(void);
int DVI_HyperlinkOpen(void);
// The page end's close of an anchor left open, and the box of a text run (user space, y down:
// height above the baseline, depth below) for the accumulator of its baseline.
void DVI_HyperlinkClose(DVI_Document* doc, int32_t h, int32_t hdiv);
void DVI_HyperlinkMeasureRun(float x, float y, float width, float height, float depth);
void DVI_HyperlinkSpecial(DVI_Document* doc, const DVIPage* page, char* text, char* rest, int32_t h, int32_t v,
                          int32_t hdiv, int32_t vdiv);
// A link opened (an open anchor is closed first) to target ("#name" or a URI) with the
// annotation's own entries, and the open anchor closed, at the DVI point h, v.
void DVI_HyperlinkBegin(DVI_Document* doc, const DVIPage* page, const char* target, const char* keys, int32_t h, int32_t v,
                        int32_t hdiv, int32_t vdiv);
void DVI_HyperlinkEnd(DVI_Document* doc, int32_t h, int32_t hdiv);

// Source positions and the SVG pass-through (sources.cpp): the text after the keyword.
void DVI_SvgSpecial(const char* rest);
// Literal PostScript of the page at the point (x, y), as a "ps:" special's text runs.
void DVI_RunLiteralAt(const char* code, float x, float y);
void DVI_OmSpecial(int64_t position, const char* text, const char* rest);
void DVI_SrcSpecial(int64_t position, const char* rest, float x, float y);

// The first-page scan and the colour pass as the document scan's hook.
void DVI_InstallScans(void);

// The save level at the start of the page being drawn: what is made deeper (a picture's save
// left open across its specials) is reclaimed by the document's restore.
int DVI_PageSaveLevel(void);
