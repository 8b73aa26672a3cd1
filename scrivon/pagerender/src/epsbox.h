// The picture's box of an EPS file, which pagerender draws as the page.
#pragma once

#include <string>

// Whether the file is an EPS picture (its first line "%!PS-Adobe-N.N EPSF-N.N") with a
// "%%BoundingBox: llx lly urx ury" of a positive size among its header comments (read up to
// "%%EndComments" or the first line that is no comment, at most 64 KiB); box gets the four values,
// those of a "%%HiResBoundingBox" when there is one (the finer of the two, which the page's size
// and origin follow, as Ghostscript's EPS cropping does).  "(atend)" and
// broken boxes answer false.
bool EPS_BoundingBox(const std::string& path, double box[4], long offset = 0);

// Whether the file is an EPS file with the binary header of DOS programs (C5 D0 D3 C6, then the
// PostScript section's offset and length, low byte first, beside a preview): the section's place
// when it lies inside the file.
bool EPS_DosSection(const std::string& path, long* offset, long* length);
