// pagerender's modes: each draws, traces, searches or copies one kind of input, chosen by the
// command line (main.cpp holds the table).  A mode's run reads its own options from argv (the
// limits and --svg-bar are taken out before) and returns the exit status: 0 success, 1 the input
// failed, 2 wrong usage, 3 the interpreter could not start, 4 the output could not be written.
#pragma once

#include <string>
#include <vector>

// PostScript pages (psraster.cpp): --trace, --null, -o OUT.png, --pdf, --printer.
int PSRaster_Run(int argc, char** argv);
extern const char kPSRasterUsage[];

// PostScript and DVI pages through the vector writer into PDF, SVG or PostScript (vectorout.cpp).
int VectorOut_Run(int argc, char** argv);
extern const char kVectorOutUsage[];

// A PDF file's pages copied into a new PDF file (pdfcopy.cpp).
int PDFCopy_Run(int argc, char** argv);
extern const char kPDFCopyUsage[];

// DVI and XDV pages through the page interpreter without PostScript: traces, counts and the
// engine's export (dvitrace.cpp).
int DVITrace_Run(int argc, char** argv);
extern const char kDVITraceUsage[];

// DVI and XDV pages as PNG images, or their driver calls (dvipng.cpp).
int DVIRender_Run(int argc, char** argv);
extern const char kDVIRenderUsage[];

// The searches over DVI pages (dvifind.cpp).
int DVIFind_Run(int argc, char** argv);
extern const char kDVIFindUsage[];

struct DVI_Document;
// The DVI outputs' document, after DVISetup_Start: opened (a message on standard error and null
// when it cannot be read), its folder and the system's Type 1 fonts readable by its PostScript,
// its paper in *width and *height (the document's papersize special unless paperGiven, turned for
// landscape) told to the prolog and the graphics state, its fonts looked up.
DVI_Document* DVIMode_Open(const std::string& file, bool paperGiven, double* width, double* height);

// A page size "WIDTHxHEIGHT" in points, each above 0 and below 1000000.
bool ParsePageSize(const char* text, float* w, float* h);

// What the modes share: path made absolute against the current folder; whether a file begins
// with the DVI file's first byte; a file name's extension from its last dot ("" without one).
std::string AbsolutePath(const std::string& path);
bool IsDVIFile(const std::string& path);
std::string Extension(const std::string& name);
// The command line as given (before the limits were taken out), for --printer's second run.
const std::vector<std::string>& Pagerender_CommandLine(void);
