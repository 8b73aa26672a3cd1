// pagerender's DVI and XDV input (dvitrace.cpp).
#pragma once

// Runs the command line when it is for a DVI or XDV file (its first byte 247, or an option only
// DVI pages have): the exit status.  -1 when the command line is not for DVI (and after printing
// the DVI part of the usage for -h).
int DVITrace_Run(int argc, char** argv);
