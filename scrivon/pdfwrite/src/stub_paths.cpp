// Placeholder of paths, clips, links, destinations and the outline until they are built.
#include "pdfwrite/pdfparts.h"

// Gives path, clip, link, destination and outline calls fixed answers without reading their
// arguments or keeping state, so the calls may come in any order.
int PDFWrite_Stroke(const PathElem*, int) { return 1; }
int PDFWrite_Fill(const PathElem*, int, int) { return 1; }
int PDFWrite_Path(const PathElem*, int, int, int) { return 0; }
void PDFWrite_SyncClip(void) {}
void PDFWrite_BeginClip(void) {}
void PDFWrite_EndClip(void) {}
void SVGWrite_Matrix(PSFile*, const float*) {}
int PDFWrite_InitGraphics(void) { return 1; }
void PDFPaths_StartDoc(void) {}
void PDFPaths_BeginPage(void) {}

int PDFWrite_PageObject(int) { return 0; }
int PDFWrite_DefineDest(const char*, int, float) { return 1; }
int PDFWrite_AddLink(int, int, int, int, const char*, const char*) { return 1; }
// No name has a page: a negative answer makes SVG_LinkElement report an unresolved reference, and
// makes OutlineEntry go on to try a page label.
int PDFWrite_DestPage(const char*) { return -1; }
void PDFLinks_StartDoc(void) {}
void PDFLinks_BeginPage(void) {}
void PDFLinks_WritePageAnnots(std::vector<int>&) {}
bool PDFLinks_HasDests(void) { return false; }
void PDFLinks_WriteDests(int) {}
bool PDFOutline_Exists(void) { return false; }
void PDFOutline_Write(int) {}
