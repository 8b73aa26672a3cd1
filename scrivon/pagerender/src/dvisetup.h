// What pagerender's DVI outputs share before their first page: the paper size of a papersize
// special, the header files and literal headers of the document, and absolute output names.
#pragma once

#include <string>

struct DVI_Document;

// "W,H" with TeX units (true units as the plain ones) in big points; false for anything else or
// a size outside 1..14400 points.
bool DVI_PaperSize(const char* text, double* w, double* h);

// The page size of the document in points: width and height come in as the paper chosen so far;
// a document that asks for landscape (its "landscape" special) gets that paper turned wider than
// tall.  The prolog learns the size (hsize, vsize), and the document's fonts are looked up (and
// bitmap fonts made where the file search has a generator) before the pages run restricted.
void DVI_PageSize(DVI_Document* doc, double* width, double* height);

// The document's header files (beside the document, else in the TeX trees) and its literal
// headers in the document's order, run restricted.
void DVI_RunHeaders(DVI_Document* doc);

// path made absolute against the current folder.
std::string AbsolutePath(const std::string& path);
