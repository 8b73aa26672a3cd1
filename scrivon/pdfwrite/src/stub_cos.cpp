// Placeholder of pdfmark until it is built.
#include "pdfwrite/pdfparts.h"

int PDFWrite_DeviceMark(uint32_t, const PSObject*, int, int, PSExecFrame*) { return -1; }
