// The "pdf:" specials of TeX's PDF drivers (hyperref's dvipdfmx driver writes them) that the
// page drawing takes: links (bann ... eann), named destinations (dest), outline entries (outline),
// the document information (docinfo), the page mode a viewer opens with (docview) and the
// transformations about the current point of graphicx's dvipdfmx driver (btrans ... etrans) and its
// JPEG and PNG pictures (image). The parser reads the special's text only; what the
// page does with the result is DVI_PdfSpecial's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct DVI_Document;
struct DVIPage;

struct PdfSpecial {
  enum Kind { kNone, kBeginLink, kEndLink, kDest, kOutline, kDocInfo, kDocView, kBeginTransform, kEndTransform, kConcat, kImage } kind = kNone;
  // A link's target: "#name" for a destination of the document, else a URI; and its own
  // annotation entries, made from the numbers and names read (/Border, /C, /H), never the text.
  std::string target, keys;
  std::string name;   // a destination's name, the one an outline entry goes to, or a page mode
  int level = 0;      // an outline entry's level, from 1
  std::string title;  // an outline entry's title (bytes as written: PDFDocEncoding or UTF-16BE)
  std::vector<std::pair<std::string, std::string>> info;  // docinfo: key (no slash) and text
  // btrans and the "x:" specials: the transformation about the current point, in PDF's terms
  // (y up, a translation in big points): a b c d e f.
  double matrix[6] = {1, 0, 0, 1, 0, 0};
  // image: the picture file (name), the part of it shown (bbox, in big points of the picture;
  // none: all of it), whether that part clips, and its size on the page in TeX points (0: from
  // the other side, or the part's own size).
  bool has_bbox = false;
  double bbox[4] = {0, 0, 0, 0};
  bool clip = false;
  double width = 0, height = 0;
};

// What a JPEG file's header says: its size in pixels, 1, 3 or 4 components of 8 bits, the pixels
// per inch across and down (72 when it does not say), and an Adobe marker (CMYK stored inverted).
struct JpegInfo {
  int width = 0, height = 0, components = 0;
  double xdpi = 72, ydpi = 72;
  bool adobe = false;
};
// false for data that is no baseline or progressive JPEG of 8-bit samples this can draw.
bool DVI_JpegInfo(const uint8_t* data, size_t size, JpegInfo* out);

// A PNG file's pixels as 8-bit grey (components 1) or RGB (3) samples, row by row from the top,
// whatever its colour type and depth; transparency laid over white.  The pixels per inch from its
// pHYs chunk (72 when it does not say).  false for data that is no PNG file this reads (interlaced
// files among them) or one of more than 2^24 pixels.
struct PngImage {
  int width = 0, height = 0, components = 0;
  double xdpi = 72, ydpi = 72;
  std::vector<uint8_t> samples;
};
bool DVI_ReadPng(const uint8_t* data, size_t size, PngImage* out);

// A link's look from annotation entries a document wrote (the keys of a dictionary without its
// brackets, as an anchor's "pdf" attribute holds them): /Border, /C and /H rewritten from their
// numbers and names, everything else left out; "/Border[0 0 0]" when there are none.
std::string DVI_PdfLinkKeys(const char* entries);
// The text after "pdf:". false for a command this does not take or a text it cannot read.
bool DVI_ParsePdfSpecial(const char* text, PdfSpecial* out);
// Does the command of the special at the point (h, v): true when the text was one taken.
bool DVI_PdfSpecial(DVI_Document* doc, const DVIPage* page, const char* text, int32_t h, int32_t v, int32_t hdiv,
                    int32_t vdiv);
// The text after "x:": "scale sx sy" and "rotate θ", a transformation about the current point
// that the enclosing btrans ... etrans ends (kConcat).
bool DVI_ParseXSpecial(const char* text, PdfSpecial* out);
bool DVI_XSpecial(DVI_Document* doc, const DVIPage* page, const char* text, int32_t h, int32_t v, int32_t hdiv,
                  int32_t vdiv);
