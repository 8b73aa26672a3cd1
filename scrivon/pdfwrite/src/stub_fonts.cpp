// Placeholder of fonts and text until they are built.
#include "pdfwrite/pdfparts.h"

int PDFWrite_SelectFont(void) { return 1; }
int PDFWrite_ShowText(float, float, const uint8_t*, uint32_t, float, float) { return 1; }
void PDFFonts_StartDoc(void) {}
void PDFFonts_BeginPage(void) {}
void PDFFonts_WritePageFonts(PSFile*) {}
void PDFWrite_WriteFonts(int) {}
void PDFWrite_WriteToUnicodeCMaps(void) {}
int PDFWrite_LoadToUnicodeMap(void) { return 1; }
