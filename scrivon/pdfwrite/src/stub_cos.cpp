// Placeholder of the cos objects and pdfmark until they are built.
#include "pdfwrite/pdfparts.h"

int Cos_StartDocument(int) { return 1; }
void Cos_BeginPage(int) {}
void Cos_PutPageEntries(int, int, int, int) {}
std::vector<int>& Cos_PageAnnotations(void) {
  static std::vector<int> none;
  return none;
}
int Cos_EndCapture(void) { return 0; }
void Cos_FinishCatalog(int, int, const std::vector<int>&) {}
void Cos_WriteAll(void) {}
void Cos_EndDocument(void) {}
int PDFWrite_SaveObject(const PSObject*) { return 0; }
void PDFWrite_RegisterAnnotation(int, int) {}
int PDFWrite_DeviceMark(uint32_t, const PSObject*, int, int, PSExecFrame*) { return -1; }
