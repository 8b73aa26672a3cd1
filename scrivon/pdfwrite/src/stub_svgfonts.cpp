// Placeholder of the SVG fonts until they are built.
#include "pdfwrite/pdffonts.h"

int SVGWrite_Font(PSDict*, PDFFontEntry*, PSFile*) { return 0; }
