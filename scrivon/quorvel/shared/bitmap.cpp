// Load_Bitmap over the library's "Icon" search.
#include "quorvel/bitmap.h"

#include <strings.h>

#include <cstring>

#include <wx/log.h>

#include "Parvex.h"

wxImage Load_Found_Image(const char* format, const char* name) {
  wxImage image;
  if (!name || !name[0]) return image;
  const char* found = TNSearch(format, name);
  if (!found || !found[0] || found[0] == '[') return image;
  wxString path = wxString::FromUTF8(found);
  {
    wxLogNull quiet;  // an unreadable file is an empty image, not a log line of the library's
    if (!image.LoadFile(path, wxBITMAP_TYPE_ANY)) return wxImage();
  }
  size_t length = strlen(found);
  if (length >= 4 && strcasecmp(found + length - 4, ".bmp") == 0) image.SetMaskColour(192, 192, 192);
  return image;
}

wxImage Load_Bitmap(const char* name) { return Load_Found_Image("Icon", name); }
