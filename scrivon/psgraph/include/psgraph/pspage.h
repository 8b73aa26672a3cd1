// The page host: how a program, a window or a job runs the pages of a document through a driver.
//
// A host sets the page size (PageHost_SetSize), begins the first page of the document
// (PageHost_FirstPage) and then every later one (PageHost_NextPage for a running PostScript
// file, whose stacks and current font belong to the file; PageHost_OwnPage for pages drawn one
// by one, as DVI pages are).  Each begins with its default matrix, its text colour and its
// background.  The host's own page ends come through its operator set PageHost_Set: the prolog's
// showpage calls .endpage, a change of the page size .newpage; the host answers through
// PageHost_Hooks.
//
// A host that wants to know when a page is first painted on (to open the writer's page only
// then, so that a page size set before the first mark holds for it) draws through the
// forwarding driver (Forward_Start): a real driver and the host's hooks.  Main thread only.
#pragma once

#include "psgraph/pscolor.h"
#include "psgraph/psdriver.h"
#include "pskernel/psopsets.h"

// The page's look as the host begins it: the matrix of initmatrix, defaultmatrix and initgraphics
// (user space onto the driver's device space), the colour of initgraphics and the page's colour.
struct PageStyle {
  float matrix[6];
  DevColor text;
  DevColor background;
};

// PostScript's default user space on the screen and printer drivers' device space: points, y
// upwards, the point (x, y) of the document's page at the lower left corner of a page PageSize
// high (device space: thousandths of an inch from the top left).
void PageHost_PostScriptMatrix(double x, double y, float matrix[6]);

// The page size in points: PageSize and the page device's /PageSize (what the document reads).
// Run after the interpreter has started.
void PageHost_SetSize(float width, float height);

// The document's first page: the style, the driver (when not null), the stacks reset,
// initgraphics.  0.
int PageHost_FirstPage(OutputDriver* driver, const PageStyle& style);
// A later page of the running file: what showpage resets (pagegraphics); the operand stacks, the
// gsave stack and the current font stay as the file left them.
int PageHost_NextPage(OutputDriver* driver, const PageStyle& style);
// A page drawn on its own (a DVI page): initgraphics, the operand stacks kept.
int PageHost_OwnPage(OutputDriver* driver, const PageStyle& style);

// The host's answers to .endpage (the page is done, the next begins) and .newpage (the page
// begins again: the page size may have changed).  A null hook does nothing.
struct PageHostHooks {
  void (*EndPage)(void);
  void (*NewPage)(void);
};
extern PageHostHooks PageHost_Hooks;

// The operator set of .endpage and .newpage, for a host's array of sets.
extern const PSOperatorSet PageHost_Set;

// ---- The forwarding driver ---------------------------------------------------------------------

// What the forwarding driver tells its host.
struct ForwardHooks {
  // Before every call that paints or marks the page: text and its font, strokes, fills, shadings,
  // images, links and destinations, specials, device marks, and the SVG writer's marks and
  // frames (the graphics module's services).
  void (*Paint)(void);
  // true: BeginPage and EndPage stay with the host (it calls the real driver's own when the page
  // is first painted, and at its end); the forwarding driver answers them with 1.
  bool hostPages;
};

// The forwarding driver over real: a record of its own with real's name, devices, page range and
// context as they are now, every slot passed on to real (the painting ones after hooks.Paint).
// The graphics module's SVG services go through it too until Forward_Stop.  The record is the
// one to store into GC.Dev; Dev_Real sees through it.
OutputDriver* Forward_Start(OutputDriver* real, const ForwardHooks& hooks);
// The SVG services as they were, the hooks dropped (the record still passes every call on).
void Forward_Stop(void);
// The driver that draws behind driver: the real one of the forwarding driver, else driver itself.
const OutputDriver* Dev_Real(const OutputDriver* driver);
