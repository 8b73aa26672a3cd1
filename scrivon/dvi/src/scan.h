// What the document, the interpreter and the page drawing share inside the component.
#pragma once

#include <cstdint>
#include <string>

struct DVI_Document;

namespace dvi {

// Binds a DVI font number of the document to the pool's record of name (Define_DVI_Font's step 3).
int BindFont(DVI_Document* doc, uint32_t number, int32_t scaled, const std::string& name, uint32_t checksum,
             uint32_t design, uint32_t native);

// Filled by the page drawing when it exists: the first-page scan of a new file, and the page
// view's outline reload.  Null: nothing.
extern void (*FirstPageScan)(DVI_Document* doc);
extern void (*ReloadOutline)(DVI_Document* doc);

// Closes the file the page drawing keeps open between pages (a page read under way closes its
// own stream when it ends).
void ForgetPageFile();

}  // namespace dvi
