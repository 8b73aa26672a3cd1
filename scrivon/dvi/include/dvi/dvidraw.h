// Drawing DVI pages through the PostScript machinery: the page procedures of the DVI prolog
// (DVI.ps: bop, BOP in internaldict, eop, rectfill*, fillpage, TeXDict, findDVIfont), the
// special table and its handlers, the colour stack and the page background.
//
// The caller has pointed the graphics state at a driver and begun the page; user space is the
// device's (y down) as the page view sets it.  Everything a page runs, prolog procedures
// included, runs restricted: document code reached through a page cannot write, delete or
// rename files or start programs.  Main thread only.
#pragma once

#include <cstdint>

struct DVI_Document;
struct DVIPage;

// Runs the DVI prolog (found as "DVI" in the start-up search) trusted: 1, or 0 when it is missing
// or failed (logged).
int DVI_LoadProlog(void);

// One page at zoom (device units of a thousandth of an inch at zoom 1; x and y origin in DVI
// units).  A zoom that is not a finite number above 0 draws nothing; the divisor is at least 1.
void Draw_DVI_Page(DVI_Document* doc, int32_t index, int32_t x_origin, int32_t y_origin, float zoom);
// The page record's page with the given divisors: 1.
int Play_DVI_Page(DVI_Document* doc, const DVIPage* page, int32_t x_origin, int32_t y_origin, int32_t hconv,
                  int32_t vconv);
// Runs one page in a scan mode (the first-page scan, mode 2, fills headers, papersize and
// landscape).  A file document must be open in doc->file.
void Scan_DVI(DVI_Document* doc, int32_t index, int mode);

// The page procedures of the call-out table.
void DVI_BOP(DVI_Document* doc, const DVIPage* page, int32_t h_origin, int32_t v_origin, int32_t hconv,
             int32_t vconv);
void DVI_EOP(DVI_Document* doc, const DVIPage* page, int32_t h, int32_t v, int32_t hconv, int32_t vconv);
void DVI_Rule(int32_t x, int32_t y, int32_t w, int32_t h);

// ---- Specials ----------------------------------------------------------------------------------

enum { SPECIAL_TABLE_SIZE = 128 };
// The fifteen built-in keywords and the colour stack's blocks; later calls do nothing more.
void Init_Special_Table(void);
// The keyword's code (copy 1: the keyword is duplicated); 0 when the table is full.
uint32_t Register_Special(const char* keyword, uint32_t code, int copy);
uint32_t Lookup_Special(const char* keyword);
// 1 when a keyword matched (the text is cut in place), 0 otherwise.
int Do_Special(DVI_Document* doc, const DVIPage* page, int64_t position, char* text, int32_t h, int32_t v,
               int32_t hdiv, int32_t vdiv);
// The next name=value attribute of an "html:" tag; null when none is left.
char* Next_Special_Attr(char* p, char** name, char** value);
// The text reduced in place to the source file name of a source special; nonzero when not empty.
int Source_Special_File(char* text, int size);

// ---- Colours -----------------------------------------------------------------------------------

enum { COLOR_STACK_SLOTS = 512, COLOR_STACK_AREA = 10240, COLOR_MODEL_NAME = 112 };
// Looks up the PostScript font of every TeX font the document defines, as the user's own (trusted)
// run, before any page runs: a font that has only a bitmap form may have it made by the file
// search's generator here, which the pages' restricted drawing never asks for.  Run trusted,
// after DVI_LoadProlog.
void DVI_LoadFonts(DVI_Document* doc);

// The resolution (dots per inch) of the PK files bitmap fonts are drawn from (images take four
// times their own, which the antialiasing shrinks); 600 by default.  Run trusted.
void DVI_SetBitmapResolution(double dpi);

// The paper the pages are drawn on, in points, for the prolog's hsize and vsize (what literal
// code reads of the page).  Run trusted, after DVI_LoadProlog.
void DVI_SetPaperSize(double width, double height);

// Sets the colour a colour text names ("Default", "rgb 1 0 0", a colour name, '"' PostScript).
void Set_TeX_Color(const char* colour);
// The stack from a page's colour-stack text (entries separated by ':'), or "Default" for null.
void DVI_ColorStackReset(const char* text);
// The "color" and "background" specials' work on the text after the keyword.
void DVI_ColorSpecial(const char* colour);
void DVI_BackgroundSpecial(const char* colour, const char* whole);
// The stack's depth (index of the top entry) and an entry (null past the top).
int DVI_ColorStackDepth(void);
const char* DVI_ColorStackEntry(int i);
// The stack as a page's colour-stack text (entries joined by ':'), cut at an entry to fit size.
void DVI_ColorStackText(char* out, int size);
// One pass over the colour specials of a file document's pages: each page's colour stack at its
// start into doc->colorstacks (pages that begin with "Default" alone keep null), and the
// background each page is filled with into doc->backgrounds: its last "background" special, else
// the one of the pages before (pages before the first keep null).
void DVI_ScanColorStacks(DVI_Document* doc);
// The same pass over texts: applies one "color" special's text (after the keyword) to a stack
// held as a ':'-joined text.  1 when it changed.
int DVI_ColorTextApply(char* stack, int size, const char* colour);
