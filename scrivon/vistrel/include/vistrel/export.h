// The viewer's output of a document's pages: a PDF document or SVG page files through the vector
// writer, PNG page images through the screen driver.  Pages are drawn as on the screen (the
// document's code restricted), one at a time from the file.  GUI thread only; never during a
// paint (the graphics state is bound to one driver at a time).
#pragma once

#include <string>

struct DVI_Document;

namespace vistrel {

// Pages first..last (positions from 1, inclusive; last 0: to the end).  The kind by out's
// extension (.svg: one file per page, %d the page number).  1 written, 0 failed (*error says why).
int Export_Pages(DVI_Document* doc, int first, int last, const std::string& out, std::string* error);

// Pages first..last as PNG images at dpi pixels per inch, one file each: out with %d replaced by
// the page number, or (without %d) out itself for one page and OUT-N.png for several.
int Save_PageImages(DVI_Document* doc, int first, int last, double dpi, const std::string& out, std::string* error);

// The file name of page n (from 1) of an image series.
std::string Image_Name(const std::string& out, int n, bool several);

}  // namespace vistrel
