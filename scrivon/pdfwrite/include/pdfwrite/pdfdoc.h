// The document lifecycle's extras for hosts and the other parts: the page range record, the
// start-up prolog, the host's link-target scan, the page's size, and the SVG page file pieces.
#pragma once

#include "psgraph/psdriver.h"
#include "pskernel/psfile.h"

// The export's page numbers (the driver's slot 29): first, previous (FirstOwn), current,
// next (CurrentOwn) and last page index, -1 for none.  The host fills first and last before
// StartDoc (last below first, or -1: the count is not known yet) and next before each page;
// BeginPage moves current into previous and sets current.
PageRange* PDFWrite_PageNumbers(void);

// Runs the writer's prolog PDFWrite.ps once (StartDoc does it when the host did not).  1 when its
// procedures are there.
int PDFWrite_LoadProlog(void);

// What the writer asks of the page view that holds the document being written: one table, so
// that the writer depends on no page view of its own.  A program that links both the writer and
// the page view fills it before its first export, e.g.
//   PDFWrite_PageView.label_page = Find_Label_Page;   (texview/labels.h)
//   PDFWrite_PageView.outline_root = Outline_Root;    (texview/outline.h)
// An empty slot: names stand for no page, the document has no outline, no scan runs.
struct OutlineItem;  // texview/outline.h: the writer reads the items, never changes them
struct PDFPageViewHooks {
  // The page index (0-based) a destination name stands for, -1 for none (Find_Label_Page).
  int (*label_page)(const char* name, int flags);
  // The first top-level item of the document outline, null when it is empty.
  const OutlineItem* (*outline_root)(void);
  // The scan of the whole document for link targets, run by StartDoc of SVG output before the
  // first page (it reports every anchor through the driver's FindDest slot).
  void (*collect_targets)(void);
};
extern PDFPageViewHooks PDFWrite_PageView;
// The table's scan slot under the name hosts set it by.
extern void (*&PDFWrite_CollectTargets)(void);

// The page a destination name stands for through the table (-1 without a page view); whether the
// document has an outline, and its first item.
int PDFWrite_LabelPage(const char* name, int flags);
const OutlineItem* PDFWrite_OutlineRoot(void);

// True while a page is open and something was painted on it since BeginPage.
bool PDFWrite_PageMarked(void);
// The page size changed while the page is open: a page with nothing painted yet takes it as
// its size (its MediaBox).  A painted page keeps the size it had.
void PDFWrite_PageSizeChanged(void);
// The open page's size in points (its MediaBox): the size at BeginPage or at the last change
// before its first painting.
void PDFWrite_MediaSize(float* width, float* height);
// Whether a page is open (between BeginPage and EndPage).
bool PDFWrite_PageOpen(void);

// The address shown in a PostScript file's %%Creator line: [PDFWrite] CreatorAddress of the
// configuration, else the default.
const char* PDFWrite_CreatorAddress(void);

// SVG page files (svgpage.cpp): the XML declaration and DOCTYPE, the root element and "<defs>".
void SVGPage_WriteProlog(PSFile* stream);
void SVGPage_WriteRoot(PSFile* stream);
