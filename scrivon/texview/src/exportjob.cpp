/*
 * Shields the PostScript state around an export: a scope object keeps copies of both stacks and
 * the page size and puts them back on destruction, while a separate step makes a document's folder
 * current and readable and sets PageSize.
 */
#include "texview/exportjob.h"

#include <algorithm>

#include "dvi/dvicalls.h"
#include "dvi/dvisetup.h"
#include "psgraph/psgstate.h"
#include "pskernel/psrestrict.h"
#include "pskernel/psstack.h"

Export_BaseStacks::Export_BaseStacks()
    : dicts_(PS_DictStack), operands_(PS_VStack, PS_VStack + PS_VStackCount), paper_{PageSize[0], PageSize[1]} {
  // dicts_ was copied before this cut, so the deeper dictionaries return with the destructor.
  if (PS_DictStack.depth > 3) PS_DictStack.depth = 3;
}

Export_BaseStacks::~Export_BaseStacks() {
  PS_DictStack = dicts_;
  std::copy(operands_.begin(), operands_.end(), PS_VStack);
  PS_restoredepth(static_cast<int>(operands_.size()));
  PageSize[0] = paper_[0], PageSize[1] = paper_[1];
}

void Export_PrepareDocument(DVI_Document* doc, double* width, double* height, bool keep) {
  static bool started = false;
  if (!started) {
    if (DVI_Calls.DVI_BOP != DVI_RealCalls.DVI_BOP) DVISetup_Start();
    PS_AllowReadFolder("/usr/share/fonts/type1/");
    started = true;
  }
  Chdir_To_Document(doc);
  PS_AllowReadFolder(".");
  DVI_PageSize(doc, width, height, keep);
  PageSize[0] = static_cast<float>(*width);
  PageSize[1] = static_cast<float>(*height);
}
