// Numbering the objects that a copied page reaches (the page import's first pass).
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "pdfwrite/pdfreader.h"
#include "pdfwrite/pdfwriter.h"
#include "pskernel/pskernel.h"

// ---- Preloading --------------------------------------------------------------------------------

int Preload_Objects(const PSObject* value) {
  int result = 0;
  std::vector<PSObject> work{*value};
  // Arrays and dictionaries walked already: a value that holds itself (a page whose /Contents
  // was resolved to the page) is walked once.
  std::unordered_set<const void*> walked;
  bool top = true;
  while (!work.empty()) {
    PSObject o = work.back();
    work.pop_back();
    switch (PS_type(&o)) {
      case PS_NULL:
      case PS_BOOLEAN:
      case PS_INTEGER:
      case PS_REAL:
      case PS_NAME:
      case PS_OPERATOR:
      case PS_STRING:
        break;
      case PS_ARRAY:
        if (o.length > 0 && walked.insert(o.value.elements).second)
          for (int i = o.length; i-- > 0;) work.push_back(o.value.elements[i]);
        break;
      case PS_DICT:
        if (o.value.dict && walked.insert(o.value.dict).second)
          for (int i = o.value.dict->count; i-- > 0;) work.push_back(o.value.dict->entries[i].value);
        break;
      case PDF_REF: {
        uint32_t n = o.value.u;
        if (n >= PDFR.map.size() || PDFR.map[n]) break;
        PSObject v{};
        if (const char* e = Fetch_Object(static_cast<int>(n), o.length, &v)) PS_message("WARNING: Can't load indirect object ", e);
        PDFR.map[n] = static_cast<uint32_t>(PDFWrite_NewObject());
        PDFR.newly_mapped.push_back(n);
        if (top) result = static_cast<int>(PDFR.map[n]);
        work.push_back(v);
        break;
      }
      default: {
        char text[16];
        snprintf(text, sizeof text, "%x", o.tag);
        PS_message("ERROR: Preload_Objects: ", text);
        break;
      }
    }
    top = false;
  }
  return result;
}
