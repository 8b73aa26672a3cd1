// SVG page files: their names and the pieces every page file begins with.
//
// A page file is the XML declaration and the SVG 1.0 DOCTYPE, the root element with its
// namespaces, "<defs>" with what the page defines (clip paths, gradients, the bar's filter, the
// fonts written at EndPage), "</defs>", the page body collected in the page buffer, "</svg>".
#include <string>

#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"

namespace {

void Line(PSFile* s, const char* text) {
  PDFWrite_String(s, text);
  PDFWrite_EOL(s);
}

}  // namespace

// The name of page index `page`'s file: the output name cut at its last '.', ".svg" for the first
// page of the export and "_p<index>.svg" for the others, "z" added when the files are compressed.
const char* SVGWrite_PageFile(int page, int without_folder) {
  static std::string name;
  name = PDFW.file_name;
  if (without_folder) {
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
  }
  size_t dot = name.rfind('.');
  size_t slash = name.find_last_of("/\\");
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.resize(dot);
  const PageRange* range = PDFWrite_PageNumbers();
  if (page == range->First) name += ".svg";
  else name += "_p" + std::to_string(page) + ".svg";
  if (PDFWrite_Params.PDF_Compression != 0) name += "z";
  return name.c_str();
}

void SVGPage_WriteProlog(PSFile* s) {
  if (!s) return;
  Line(s, "<?xml version=\"1.0\" standalone=\"no\"?>");
  Line(s, "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 20010904//EN\"");
  Line(s, "  \"http://www.w3.org/TR/2001/REC-SVG-20010904/DTD/svg10.dtd\">");
}

void SVGPage_WriteRoot(PSFile* s) {
  if (!s) return;
  float w = 0, h = 0;
  PDFWrite_MediaSize(&w, &h);
  PDFWrite_String(s, "<svg width=\"");
  PDFWrite_String(s, "100%\" height=\"100%\"");
  PDFWrite_String(s, " viewBox=\"0 0 ");
  PDFWrite_Real(s, w);
  PDFWrite_String(s, " ");
  PDFWrite_Real(s, h);
  PDFWrite_String(s, "\"");
  PDFWrite_EOL(s);
  PDFWrite_String(s, "     xmlns=\"http://www.w3.org/2000/svg\"");
  PDFWrite_EOL(s);
  PDFWrite_String(s, "     xmlns:xlink=\"http://www.w3.org/1999/xlink\"");
  PDFWrite_EOL(s);
  PDFWrite_String(s, "     xmlns:a=\"http://ns.adobe.com/AdobeSVGViewerExtensions/3.0/\"");
  Line(s, ">");
  Line(s, "<defs>");
}
