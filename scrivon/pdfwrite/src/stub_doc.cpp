// Placeholder of the document lifecycle and the driver's installation until they are built.
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"

int PDFWrite_StartDoc(const char*, int) { return 0; }
int PDFWrite_BeginPage(int, float, const int*, const int*) { return 0; }
int PDFWrite_EndPage(void) { return 0; }
int PDFWrite_EndDoc(void) { return 0; }
void PDFWrite_Install(void) {}
const char* SVGWrite_PageFile(int, int) { return ""; }
