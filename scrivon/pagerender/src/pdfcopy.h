// pagerender's PDF input (pdfcopy.cpp).
#pragma once

// Runs the command line when its input is a PDF file (first bytes %PDF-): the exit status.  -1
// when the input is no PDF file (and after printing the PDF part of the usage for -h).
int PDFCopy_Run(int argc, char** argv);
