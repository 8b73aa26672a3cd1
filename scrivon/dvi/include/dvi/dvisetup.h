// Setting a DVI document up for drawing its pages through the PostScript machinery, as every host
// of DVI pages does it (a program, the page view, an export): the font pool and the view, the
// special table, the DVI prolog, the document's paper, its header files and literal headers, and
// the page origin one inch right and down.  Main thread only; run trusted unless said otherwise.
#pragma once

#include <cstdint>

struct DVI_Document;

// The font pool, the view (text black on a white page), the special table, the DVI prolog and
// the real call-out table.  false when the prolog is missing or failed (logged).
bool DVISetup_Start(void);

// "W,H" with TeX units (true units as the plain ones) in big points; false for anything else or
// a size outside 1..14400 points.
bool DVI_PaperSize(const char* text, double* w, double* h);

// The paper of the document in points: width and height come in as the paper chosen so far (a
// papersize special of the document replaces it unless keep is set); a document that asks for
// landscape (its "landscape" special) gets that paper turned wider than tall.  The prolog learns
// the size (hsize, vsize), and the document's fonts are looked up (and bitmap fonts made where
// the file search has a generator) before the pages run restricted.
void DVI_PageSize(DVI_Document* doc, double* width, double* height, bool keep = false);

// The document's header files (beside the document, else in the TeX trees) and its literal
// headers in the document's order, run restricted.
void DVI_RunHeaders(DVI_Document* doc);

// The document's magnification (1 without one).
double DVI_Magnification(const DVI_Document* doc);
// One inch, the page origin right and down, in the document's magnified DVI units.
int32_t DVI_OneInch(const DVI_Document* doc);

// Draws page index (from 0) at the one-inch origin and the document's magnification, the source
// markers of the page before reset.  The caller has begun the page on its driver.
void DVI_DrawHostPage(DVI_Document* doc, int32_t index);
