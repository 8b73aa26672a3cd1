// Placeholder of shading output until it is built: every shading is declined (rasterised).
#include "pdfwrite/pdfparts.h"

int PDFWrite_Shading(ShadingRec*) { return 0; }
void PDFShadings_StartDoc(void) {}
void PDFShadings_WritePageResources(PSFile*) {}
