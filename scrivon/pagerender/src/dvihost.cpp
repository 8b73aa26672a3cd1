// What pagerender's DVI outputs do before their first page, beyond the engines' DVI set-up: the
// document opened, its folder readable, its paper.
#include <cstdio>
#include <string>

#include "dvi/dvidoc.h"
#include "dvi/dvisetup.h"
#include "modes.h"
#include "psgraph/psgstate.h"
#include "pskernel/psrestrict.h"

DVI_Document* DVIMode_Open(const std::string& file, bool paperGiven, double* width, double* height) {
  DVI_Document* doc = Open_DVI(file.c_str(), nullptr, 0);
  if (!doc) {
    fprintf(stderr, "pagerender: %s cannot be read as a DVI file\n", file.c_str());
    return nullptr;
  }
  // Pictures and headers lie beside the document (its folder is current now).
  PS_AllowReadFolder(".");
  // The system's Type 1 fonts, which findfont loads for documents.
  PS_AllowReadFolder("/usr/share/fonts/type1/");
  DVI_PageSize(doc, width, height, paperGiven);
  PageSize[0] = static_cast<float>(*width);
  PageSize[1] = static_cast<float>(*height);
  return doc;
}
