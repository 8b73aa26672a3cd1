// pagerender's vector output (vectorout.cpp): PostScript and DVI pages through the PDFWrite
// driver into PDF, SVG or PostScript files.
#pragma once

// Whether the command line asks for it: -o with an output name not ending in .png.
bool VectorOut_Wanted(int argc, char** argv);
// The run: the exit status.
int VectorOut_Run(int argc, char** argv);
const char* VectorOut_Usage(void);
