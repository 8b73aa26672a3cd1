// Icon descriptions: a short text naming image files of the TeX tree to be laid over one another,
// with image operations between them, turned into one image.
//
//   [<kind>]part;part;...      the kind between angle brackets (its ">" within the first 60
//                              bytes) replaces the caller's search kind; at most 255 bytes follow
//   file name                  searched under the kind (absolute: "/...", "\..." or "X:..."); a
//                              name not found is skipped; a ".bmp" gets the grey 192,192,192 as
//                              its transparent colour; the first image found is the base (squared
//                              to its height for the kind "MenuIcon" when wider than high), later
//                              ones are laid over it through their masks (alpha becomes a mask at
//                              127)
//   -B n                       box blur of radius n (below the image's smaller side)
//   -C r,g,b or -C #rrggbb     each channel c of the unmasked pixels becomes the low 8 bits of
//                              c x factor / 256 (missing numbers 86, 93, 109)
//   -M r,g,b or -M #rrggbb     the mask colour (each number modulo 256)
//   an empty part              ends the description
//
// Files are image data only: PNG, BMP and JPEG, recognised by their first bytes.  GUI thread.
#pragma once

#include <cstddef>
#include <string>

class wxImage;

// The image, or an invalid one when no file could be loaded.
void Get_IconBitmap(wxImage& result, const char* kind, const char* description);
// The same for the first min(count, 127) bytes of a text that need not end with a zero.
void Get_IconBitmapN(wxImage& result, const char* kind, const char* bytes, size_t count);

// How a file part becomes an image (the fuzz target puts images in memory here): false when the
// name gives none; path gets the file's path (its ".bmp" ending decides the grey mask).  The
// default resolves the name and reads the file.
extern bool (*Icon_LoadPart)(const char* kind, const char* name, wxImage& image, std::string& path);
bool Icon_LoadFile(const char* kind, const char* name, wxImage& image, std::string& path);
// An image file's data as an image (PNG, BMP or JPEG only); false for anything else.
bool Icon_ReadImageFile(const char* path, wxImage& image);
// Writes the image as PNG, its mask as alpha (0 for masked pixels); false when it cannot.
bool Icon_WritePng(const wxImage& image, const char* path);
