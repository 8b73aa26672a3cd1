// pagerender's DVI and XDV input (dvitrace.cpp).
#pragma once

// Runs the command line when it is for a DVI or XDV file (its first byte 247, or an option only
// DVI pages have): the exit status.  -1 when the command line is not for DVI (and after printing
// the DVI part of the usage for -h).
int DVITrace_Run(int argc, char** argv);

// DVI pages as PNG images (dvipng.cpp): whether the command line asks for them (-o), the run,
// and the usage lines.
bool DVIRender_Wanted(int argc, char** argv);
int DVIRender_Run(int argc, char** argv);
const char* DVIRender_Usage(void);
