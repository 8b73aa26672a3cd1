// What an output of the page view's document (a PDF, SVG or PostScript export, a page image)
// sets up before its pages run and puts back after them; the page view and the viewer's console
// export share it.
#pragma once

#include <vector>

#include "dvi/dvidoc.h"
#include "pskernel/psdict.h"
#include "pskernel/psobject.h"

// The interpreter's stacks as an output found them: the document's prologs and pages run in the
// base dictionaries (systemdict, globaldict, userdict) whatever procedure asked for the output,
// and the caller's operands come back as they were, whatever the pages' code did to the stack;
// the page size comes back too.
class Export_BaseStacks {
 public:
  Export_BaseStacks();
  ~Export_BaseStacks();
  Export_BaseStacks(const Export_BaseStacks&) = delete;
  Export_BaseStacks& operator=(const Export_BaseStacks&) = delete;

 private:
  PSDictStack dicts_;
  std::vector<PSObject> operands_;
  float paper_[2];
};

// The DVI machinery started once (a page view may have done it already: it is not started twice),
// the document's folder current and readable, and *width x *height, the caller's default in
// points, made the document's paper (DVI_PageSize, keep as it takes it); the page size set to it.
void Export_PrepareDocument(DVI_Document* doc, double* width, double* height, bool keep);
