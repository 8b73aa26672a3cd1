// Placeholder of image output until it is built: the graphics module draws nothing for images.
#include "pdfwrite/pdfparts.h"

int PDFWrite_Image_Begin(ImageRec*, int, ImagePassThrough*, const uint8_t*) { return 0; }
int PDFWrite_Image_Data(ImageRec*, const uint8_t*, int) { return 1; }
int PDFWrite_Image_End(ImageRec*, void*, int, int, int) { return 1; }
void PDFImages_StartDoc(void) {}
void PDFImages_BeginPage(void) {}
int PDFImages_Status(void) { return 1; }
