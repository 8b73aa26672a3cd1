// The "pdf:" specials of TeX's PDF drivers (hyperref's dvipdfmx driver writes them) that the
// page drawing takes: links (bann ... eann), named destinations (dest), outline entries (outline),
// the document information (docinfo) and the page mode a viewer opens with (docview). The parser reads the special's text only; what the
// page does with the result is DVI_PdfSpecial's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct DVI_Document;
struct DVIPage;

struct PdfSpecial {
  enum Kind { kNone, kBeginLink, kEndLink, kDest, kOutline, kDocInfo, kDocView } kind = kNone;
  // A link's target: "#name" for a destination of the document, else a URI; and its own
  // annotation entries, made from the numbers and names read (/Border, /C, /H), never the text.
  std::string target, keys;
  std::string name;   // a destination's name, the one an outline entry goes to, or a page mode
  int level = 0;      // an outline entry's level, from 1
  std::string title;  // an outline entry's title (bytes as written: PDFDocEncoding or UTF-16BE)
  std::vector<std::pair<std::string, std::string>> info;  // docinfo: key (no slash) and text
};

// The text after "pdf:". false for a command this does not take or a text it cannot read.
bool DVI_ParsePdfSpecial(const char* text, PdfSpecial* out);
// Does the command of the special at the point (h, v): true when the text was one taken.
bool DVI_PdfSpecial(DVI_Document* doc, const DVIPage* page, const char* text, int32_t h, int32_t v, int32_t hdiv,
                    int32_t vdiv);
