// Image output of the vector writer: the header and palette writers, the page's XObject list and
// the PNG side files of SVG pages.
#pragma once

#include <cstdint>
#include <string>

#include "psgraph/psimage.h"

// The 40-byte bitmap header in front of the palette that the graphics module hands to
// Image_End (the layout of the classic device-independent bitmap header, little-endian fields).
struct BitmapHeader {
  uint32_t size;         // 40
  int32_t width;
  int32_t height;        // > 0: rows stored bottom-up; < 0: top-down
  uint16_t planes;       // 1
  uint16_t bit_count;    // 1, 4, 8 or 24
  uint32_t compression;  // 0
  uint32_t image_size;   // bytes of the bits
  int32_t x_pixels_per_metre, y_pixels_per_metre;
  uint32_t colours_used;
  uint32_t colours_important;
};
static_assert(sizeof(BitmapHeader) == 40, "the bitmap header is 40 bytes");

// The inline image header or the XObject dictionary.  palette_size 0 is an image mask; palette
// null with a nonzero size selects the colour space by components.  mask: the colour-key values
// (mask_count of them), decode: two numbers per component.  Returns the palette size (inline); an
// XObject's entries are held for PDFWrite_Image_End, which writes the object once the data is
// complete or paints the earlier object of the same dictionary and data (1; 0 when no memory
// stream could hold them).  stencil: the object of the stencil mask the XObject is painted
// through (/Mask), 0 for none.
int PDFWrite_ImageHeader(int width, int height, int bits, int palette_size, const uint8_t* palette,
                         bool inline_image, int components, const int32_t* mask, int mask_count,
                         const float* decode, int stencil = 0);
// The palette stream of n entries {blue, green, red, unused} (RGB, or CMYK bytes with cmyk), one
// object per distinct palette of the document.  0 when n is outside 1..256.
int PDFWrite_RegisterPalette(int n, const uint8_t* palette, bool cmyk);
// Records XObject `object` as /Im<image_number> of the current page; returns object.
int PDFWrite_AddPageImage(int image_number, int object);

// PNG writers over a bitmap (header, then palette of header->colours_used entries, or
// 2^bit_count when that is 0): 0, or 1 not a single-plane uncompressed bitmap with rows,
// 2 an unsupported bit count, 3 the file cannot be created, 4 no memory, 5 libpng could not set
// up, 6 libpng failed while writing.
int PNG_WritePalette(const BitmapHeader* header, const uint8_t* palette, const uint8_t* bits, const char* path);
// 8-bit RGBA: a pixel is transparent when its index (1, 4, 8 bits) lies in lo..hi, or for 24-bit
// pixels when blue, green and red lie in the ranges of bits 16-23, 8-15 and 0-7 of lo..hi.
int PNG_WriteImage(const BitmapHeader* header, const uint8_t* palette, const uint8_t* bits, uint32_t lo,
                   uint32_t hi, const char* path);

// The PNG files written for the current document, oldest first (tests, benchmarks).
int PDFImages_PNGCount(void);
