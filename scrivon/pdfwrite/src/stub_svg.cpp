// Placeholder of SVG links, the page-turning bar, the contents file, marks and frames.
#include "pdfwrite/pdfparts.h"

int SVGWrite_LinkBegin(const char*) { return 0; }
int SVGWrite_LinkEnd(void) { return 0; }
void SVGWrite_NavBar(void) {}
void SVGWrite_WriteTOC(void) {}
int SVGWrite_Special(const char*) { return 1; }
void SVGMarks_BeginPage(void) {}
void SVGMarks_EndPage(void) {}
