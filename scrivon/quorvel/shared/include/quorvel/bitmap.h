// Load_Bitmap: a picture of the suite's icon tree, found by name through the library's search, as
// the bibliography editor, the documentation organiser and the messages window load their tool
// pictures.
#pragma once

#include <wx/image.h>

// TNSearch("Icon", name) gives the file; it is loaded in any image format the GUI library knows
// (its handlers must be registered).  A file whose name ends in ".bmp" (any case) gets the mask
// colour 192, 192, 192.  No file, or one that does not load: an empty image (IsOk() false).
wxImage Load_Bitmap(const char* name);

// The same under another search format (e.g. "Logo" for an About dialog's picture).
wxImage Load_Found_Image(const char* format, const char* name);
