// Writing the TeX engine's DVI output as a standalone DVI file.
#pragma once

#include <cstdint>

struct DVI_Document;

// Writes the whole pages of the engine document's buffer to path as a DVI file that other DVI
// programs read: a font definition before each font's first use and in the postamble, each page's
// colour stack and background as specials (the pushes a page leaves are popped before its eop),
// the file's own bop back-pointers.  The buffer bytes consumed, or 0 (with a message beginning
// "ERROR: ") when there is no engine buffer, the file cannot be created, or a write or the close
// failed.  Logs "Exporting DVI File: " with the path.
int64_t Export_DVI_File(DVI_Document* doc, const char* path);
