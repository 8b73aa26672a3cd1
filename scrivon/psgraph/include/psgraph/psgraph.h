// The graphics module: the graphics state, paths, clips, colours, drivers and the operator set
// PSGraph that brings them to the interpreter.
//
// A host puts PSGraph_Set into its array of operator sets (pskernel/psopsets.h); PS_init then
// calls PSGraph_Init and runs the start-up prolog "PSGraph" (data/texmf/startup/PSGraph.ps), which
// defines what PostScript adds on top of the operators (showpage, rectfill, setpagedevice,
// makepattern ...).  Drawing happens only while GC.Dev is set: a host selects a driver, calls
// GC_Reset before each page and the driver's BeginPage and EndPage around it.
#pragma once

#include <cstdint>

#include "psgraph/pscolor.h"
#include "psgraph/psdriver.h"
#include "psgraph/psfont.h"
#include "psgraph/psgstate.h"
#include "psgraph/psimage.h"
#include "psgraph/psmatrix.h"
#include "psgraph/pspath.h"
#include "psgraph/psshading.h"
#include "pskernel/psopsets.h"

// ---- The operator set --------------------------------------------------------------------------

enum PSGraphOp : int {
#define PS_OP(code, id, name, function, policy, shape) id = code,
#define PSGRAPH_VIEWERONLY(id)
#include "psgraph/psgraph.def"
#undef PS_OP
#undef PSGRAPH_VIEWERONLY
  PSGRAPH_OPERATORS
};
static_assert(PSGRAPH_OPERATORS == 154, "the graphics set has 154 operators");

// Names (index order, null end), PSGraph_Init, PSGraph_Dispatch, the save and restore hooks and
// the start-up prolog "PSGraph".
extern const PSOperatorSet PSGraph_Set;
extern const PSOperatorName* const PSGraph_Names;
int PSGraph_Dispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t code);

// The source editor's build: the same rows without the picture, PDF and SVG operators (146
// operators, the others keeping their order); its dispatcher maps its indexes onto the full set.
enum { PSGRAPH_EDITOR_OPERATORS = 146 };
const PSOperatorName* PSGraph_EditorNames(void);
PSOperatorSet PSGraph_EditorSet(void);


// ---- Services of the page view, the shell and the vector writer -------------------------------
// The module calls these; hosts that have the service fill them in.  The defaults are what a
// headless host does.
struct PSGraphServices {
  // The page size changed (setpagesize): the page view lays its pages out anew.  Default: nothing.
  void (*Compute_Page_Geometry)(void);
  // Loads a picture file: 0, or the message text ("No such file", "Image was not loaded").
  // Default: "Image was not loaded".
  const char* (*Load_Picture)(const char* path);
  // The loaded picture's size in pixels: 1, or 0 when there is none (default).
  int (*Picture_Size)(int* width, int* height);
  // Draws the loaded picture at a device point scaled to width by height.  Default: nothing.
  void (*Play_Picture)(float x, float y, float width, float height);
  // The PDF object number of page n of the document being written; 0 when none is written or n
  // is not one of its pages.  Default: 0.
  int (*PDFWrite_PageObject)(int n);
  // Writes obj as a new numbered PDF object: its number, 0 when no PDF is written (default).
  int (*PDFWrite_SaveObject)(const PSObject* obj);
  void (*PDFWrite_RegisterAnnotation)(int object, int flag);
  // svgmark's work: 0 or an error id.  Default: 0.
  int (*SVGWrite_svgmark)(uint32_t name, const PSObject* objects, int count, int flag, PSExecFrame* frame);
  void (*SVGWrite_StartFrames)(void);
  void (*SVGWrite_NextFrame)(void);
  void (*SVGWrite_EndFrames)(void);
  void (*SVGWrite_FrameParams)(uint32_t key, const PSObject* value);
  // An active area of the page being drawn (user-space corners as integers) for the page view's
  // source synchronisation.  Default: nothing recorded.
  void (*AddActiveRectangle)(int llx, int lly, int urx, int ury);
  // The printer set-up dialog (the Printer parameter PrintSetup).  Default: nothing.
  void (*Printer_Setup)(void);
};
extern PSGraphServices PSGraph_Services;
