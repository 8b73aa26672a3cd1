// Links of SVG pages (a elements written just before the first thing they cover), the
// page-turning bar and the HTML table of contents of an export to .htm or .html.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "pdfwrite/svglinks.h"
#include "pdfwrite/svgmarks.h"
#include "pskernel/psmessage.h"
#include "pskernel/psrestrict.h"
#include "psgraph/psgraph.h"
#include "texview/outline.h"

// Turns link targets into anchor elements, draws the page-turning bar from linked buttons, and
// writes a separate contents file for HTML exports. SVGWrite_LinkBegin only stores the opening tag
// in PDFW.svg_link; svg_link_open tells whether a link stands open in the body, and so whether
// SVGWrite_LinkEnd owes a closing tag. The bar runs that pair around each button and takes its
// place, size and colours from SVGBar, which has to be set before the bar is drawn. The contents
// file reuses SVG_LinkElement and adapts its result to HTML.
SVGBarProps SVGBar;

namespace {

// A page of an SVG document is open: its body collects apart from the page file.
bool SVGOpen() {
  return PDFWrite_Open() && PDFW.kind == PDF_KIND_SVG && PDFW.cur_stream && PDFW.cur_stream != PDFW.main_stream;
}

// The export's page range: first and last page index.
void Range(int* first, int* last) {
  const PageRange* r = PDFWrite_Driver.pageRange;
  *first = r ? r->First : 0;
  *last = r ? r->Last : PDFW.page_count - 1;
  // A document without pages would give last = -1; raising it to first keeps the range at one page
  // or more.
  if (*last < *first) *last = *first;
}

// Changes only ASCII letters, so other bytes, such as those of UTF-8 text, pass through whatever
// the locale.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// The output file's extension, ".svg" when it has none.
std::string OutputExtension() {
  const std::string& f = PDFW.file_name;
  size_t slash = f.find_last_of("/\\");
  size_t dot = f.rfind('.');
  // A dot before the last slash belongs to a directory: "out.d/page" has no extension of its own
  // and yields ".svg".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return ".svg";
  return f.substr(dot);
}

// The target is escaped here, but extra goes in as it is: it must be finished attribute text with
// a leading space.
std::string Href(const std::string& target, const char* extra = "") {
  return "<a xlink:href=\"" + SVG_EscapeAttribute(target) + "\"" + extra + ">";
}

void Write(PSFile* s, const std::string& text) { PDFWrite_Bytes(s, text.data(), text.size()); }

void Line(PSFile* s, const std::string& text) {
  Write(s, text);
  PDFWrite_EOL(s);
}

}  // namespace

// ---- Links ------------------------------------------------------------------------------------

std::string SVG_LinkElement(const char* raw, bool* unresolved) {
  // Cleared first, so of the empty results only an unknown "#name" reports true; a refused target,
  // or a menu word with nowhere to go, returns an empty string and leaves it false.
  if (unresolved) *unresolved = false;
  const char* t = raw ? raw : "";
  while (*t == ' ' || *t == '\t') t++;
  // The prefix goes before the refusal test and the "#" and "menu:" tests, so all of them see the
  // bare target.
  if (strncasecmp(t, "file:", 5) == 0) {
    t += 5;
    while (*t == ' ' || *t == '\t') t++;
  }
  if (PDFWrite_RefusedLinkTarget(t)) return "";
  std::string target = t;
  // A lone "#" names no destination; it falls through to the file branch, where its empty body
  // makes it a link written unchanged.
  if (target.size() > 1 && target[0] == '#') {
    int page = PDFWrite_DestPage(target.c_str() + 1);
    if (page < 0) {
      PS_message("WARNING: Unresolved local reference: ", target.c_str());
      if (unresolved) *unresolved = true;
      return "";
    }
    return Href(SVGWrite_PageFile(page, 1));
  }
  if (strncasecmp(target.c_str(), "menu:", 5) == 0) {
    std::string word = Lower(target.substr(5));
    int first, last;
    Range(&first, &last);
    int current = PDFW.current_page, page;
    // With a range of 2 to 5 and page 2 current, firstpage and prevpage give -1 and so no link,
    // nextpage gives 3 and lastpage 5.
    if (word == "firstpage") page = current <= first ? -1 : first;
    else if (word == "prevpage") page = current <= first ? -1 : current - 1;
    else if (word == "nextpage") page = current >= last ? -1 : current + 1;
    else if (word == "lastpage") page = current >= last ? -1 : last;
    else page = -1;
    return page < 0 ? "" : Href(SVGWrite_PageFile(page, 1));
  }
  std::string fragment;
  size_t hash = target.find('#');
  std::string body = target;
  // The fragment is set aside so that the extension can be replaced in front of it: for an .svg
  // export "part2.tpv#sec" becomes "part2.svg#sec".
  if (hash != std::string::npos) {
    fragment = target.substr(hash + 1);
    body = target.substr(0, hash);
  }
  size_t slash = body.find_last_of("/\\");
  std::string component = slash == std::string::npos ? body : body.substr(slash + 1);
  size_t dot = body.rfind('.');
  // Only a name without a dot, or one ending in .tpv, is taken for a document exported the same
  // way; "manual.pdf" or a path ending in a slash keeps its target.
  bool sameKind = !component.empty() &&
                  (dot == std::string::npos || Lower(body.substr(dot)) == ".tpv");
  if (!sameKind) return Href(target);
  std::string extension = OutputExtension();
  std::string stem = dot == std::string::npos ? body : body.substr(0, dot);
  std::string href = stem + extension;
  if (!fragment.empty()) href += "#" + fragment;
  // With an extension other than .svg, the linked file opens in the parent of the frame that shows
  // this page.
  return Href(href, Lower(extension) != ".svg" ? " target=\"_parent\"" : "");
}

int SVGWrite_LinkBegin(const char* target) {
  if (!SVGOpen()) return 0;
  // Anchors do not nest, so a link still open ends here; its tspan is closed first, or the two end
  // tags would cross.
  if (PDFW.svg_link_open) {
    SVGWrite_CloseTspan();
    Line(PDFW.cur_stream, "</a>");
    PDFW.svg_link_open = false;
  }
  bool unresolved = false;
  PDFW.svg_link = SVG_LinkElement(target, &unresolved);
  // The running tspan holds text from before the link; ending it keeps that text outside the new
  // anchor.
  if (PDFW.svg_text_open && PDFW.svg_tspan_open) SVGWrite_CloseTspan();
  return unresolved ? 0 : 1;
}

int SVGWrite_LinkEnd(void) {
  if (!SVGOpen()) return 0;
  // Dropping the stored tag means a link that covered nothing leaves no element behind.
  PDFW.svg_link.clear();
  if (PDFW.svg_link_open) {
    SVGWrite_CloseTspan();
    Line(PDFW.cur_stream, " </a>");
    PDFW.svg_link_open = false;
  }
  return 1;
}

// ---- The page-turning bar -------------------------------------------------------------------

void SVGWrite_Button(float x, float y, const char* path, uint32_t colour, int raised) {
  if (!SVGOpen()) return;
  // Must come before the path is written, or the button would lie outside its own link.
  SVGWrite_OpenPendingLink();
  // Buttons are laid out on a bar 112 by 30 units; a height of 15 gives s = 0.5 and halves shapes
  // and distances, though not the offsets.
  double s = SVGBar.height / 30.0;
  float pageW = PDFWrite_PageWidth(), pageH = PDFWrite_PageHeight();
  if (PDFWrite_PageOpen()) PDFWrite_MediaSize(&pageW, &pageH);
  double W = pageW, H = pageH;
  int X, Y;
  // Measured from the right edge, a page 612 wide with s = 1, x_offset 10 and x 34 gives 612 - 112
  // - 10 + 34 = 524.
  if (SVGBar.flags & SVGBAR_FROM_RIGHT) X = static_cast<int>(W - 112 * s - SVGBar.x_offset + static_cast<int>(x * s));
  else X = static_cast<int>(x * s) + SVGBar.x_offset;
  if (SVGBar.flags & SVGBAR_FROM_BOTTOM) Y = static_cast<int>(H - 30 * s - SVGBar.y_offset + static_cast<int>(y * s));
  else Y = static_cast<int>(y * s) + SVGBar.y_offset;
  PSFile* out = PDFW.cur_stream;
  Write(out, "<path ");
  // A button inside an open link gets the lighting filter and looks raised; one whose link was not
  // opened stays flat. The bar has no link and asks through raised.
  if (PDFW.svg_link_open || raised) Write(out, "filter=\"url(#NBFilter)\" ");
  char text[16];
  // The mask leaves 24 bits, so the colour always has exactly six digits.
  snprintf(text, sizeof text, "#%06X", colour & 0xFFFFFF);
  Write(out, "fill=\"" + std::string(text) + "\" transform=\"translate(" + std::to_string(X) + "," +
                 std::to_string(Y) + ")");
  // Written after the translation, the scale applies to the shape alone and leaves X and Y as
  // computed.
  if (s != 1) {
    Write(out, " scale(");
    PDFWrite_Real(out, s);
    Write(out, ")");
  }
  Write(out, "\" d=\"");
  SVGWrite_Attribute(out, path);
  Line(out, "\"/>");
}

void SVGWrite_NavBar(void) {
  if (!SVGOpen() || !(SVGBar.flags & SVGBAR_DRAW)) return;
  // A path may not stand inside a text element, so open text ends before the bar.
  PDFWrite_EndText();
  // The filter goes to the page file itself, while the buttons that refer to it by id go to the
  // separately collected body.
  PSFile* defs = PDFW.main_stream;
  static const char* const kFilter[] = {
      "<filter id=\"NBFilter\" filterUnits=\"userSpaceOnUse\">",
      "  <feGaussianBlur in=\"SourceAlpha\" stdDeviation=\"1\" result=\"blur\"/>",
      "  <feOffset in=\"blur\" dx=\"3\" dy=\"3\" result=\"offsetBlur\"/>",
      "  <feSpecularLighting in=\"blur\" surfaceScale=\"3\" specularConstant=\"1\" specularExponent=\"10\""
      " lighting-color=\"white\" result=\"specOut\">",
      "    <fePointLight x=\"-5000\" y=\"-10000\" z=\"2000\"/>",
      "  </feSpecularLighting>",
      "  <feComposite in=\"specOut\" in2=\"SourceAlpha\" operator=\"in\" result=\"specOut\"/>",
      "  <feComposite in=\"SourceGraphic\" in2=\"specOut\" operator=\"arithmetic\" k1=\"0\" k2=\"1\" k3=\"1\""
      " k4=\"0\" result=\"litPaint\"/>",
      "  <feMerge>",
      "    <feMergeNode in=\"offsetBlur\"/>",
      "    <feMergeNode in=\"litPaint\"/>",
      "  </feMerge>",
      "</filter>",
  };
  for (const char* line : kFilter) Line(defs, line);
  // The bar is no part of a link the page left open.
  SVGWrite_LinkEnd();
  // Later SVG elements paint over earlier ones, so the background has to precede the buttons.
  SVGWrite_Button(0, 0, "M0,0L112,0L112,30L0,30Z", SVGBar.bar_color, 1);
  struct Button {
    const char* target;
    float x, y;
    const char* path;
  };
  static const Button kButtons[] = {
      {"menu:FirstPage", 10, 5, "M0,0L-3,0L-3,20L0,20Z M0,10L15,0L15,20Z"},
      {"menu:PrevPage", 34, 5, "M0,10L15,0L15,20Z"},
      {"menu:NextPage", 61, 5, "M0,0L15,10L0,20Z"},
      {"menu:LastPage", 85, 5, "M0,0L15,10L0,20Z M15,0L18,0L18,20L15,20Z"},
  };
  for (const Button& b : kButtons) {
    SVGWrite_LinkBegin(b.target);
    SVGWrite_Button(b.x, b.y, b.path, SVGBar.button_color, 0);
    SVGWrite_LinkEnd();
  }
}

// ---- Table of contents --------------------------------------------------------------------------

namespace {

// One entry: 1 when it was listed.
int OutlineEntry(PSFile* s, const OutlineItem* node) {
  const char* dest = node->destination;
  if (!dest || !*dest) return 0;
  int page = PDFWrite_DestPage(dest);
  bool named = page >= 0;
  // A destination that is no known name may still be a page label; only when both lookups fail is
  // the entry left out.
  if (!named) page = PDFWrite_LabelPage(dest, 0);
  if (page < 0) {
    PS_message("WARNING: There is no bookmark destination: ", dest);
    return 0;
  }
  Write(s, "<li>");
  if (named) {
    std::string local = "#";
    local += dest;
    std::string link = SVG_LinkElement(local.c_str());
    // SVG_LinkElement writes the attribute as xlink:href; HTML wants plain href, so the six
    // characters of the prefix are cut out.
    size_t x = link.find("xlink:");
    if (x != std::string::npos) link = link.substr(0, x) + link.substr(x + 6);
    // The final bracket is taken off to add a target attribute, unless the link already carries
    // one.
    if (!link.empty() && link.find("target=\"") == std::string::npos)
      link = link.substr(0, link.size() - 1) + " target=\"vur2ive-main\">";
    Write(s, link);
  } else {
    Write(s, "<a href=\"");
    SVGWrite_Attribute(s, SVGWrite_PageFile(page, 1));
    Write(s, "\" target=\"vur2ive-main\">");
  }
  SVGWrite_Text(s, node->title ? node->title : reinterpret_cast<const uint8_t*>(""), node->title ? node->title_length : 0);
  Line(s, "</a>");
  return 1;
}

}  // namespace

// Returns how many entries were listed. An entry without a usable destination is not counted, but
// its children are still walked.
int SVGWrite_OutlineList(PSFile* s, const OutlineItem* list, const OutlineItem* parent) {
  if (!parent) PS_message("SVGWrite: ", "Store Document Outline");
  int count = 0;
  // Deep outlines are walked with an explicit stack of open lists.
  struct Open {
    const OutlineItem* node;
  };
  std::vector<Open> stack;
  const OutlineItem* node = list;
  while (node || !stack.empty()) {
    if (!node) {
      // The stacked node is the parent whose children are done, so the walk resumes at its next
      // sibling.
      node = stack.back().node->next_sibling;
      stack.pop_back();
      Line(s, "</ul>");
      continue;
    }
    count += OutlineEntry(s, node);
    // Children below 10000 open lists are skipped, and the walk goes on with the siblings.
    if (node->first_child && stack.size() < 10000) {
      Line(s, "<ul>");
      stack.push_back({node});
      node = node->first_child;
      continue;
    }
    node = node->next_sibling;
  }
  return count;
}

void SVGWrite_WriteTOC(void) {
  if (!PDFWrite_Open() || PDFW.kind != PDF_KIND_SVG) return;
  std::string ext = Lower(OutputExtension());
  if (ext != ".htm" && ext != ".html") return;
  const std::string& f = PDFW.file_name;
  size_t slash = f.find_last_of("/\\");
  size_t dot = f.rfind('.');
  // For "out/book.html" the contents file is "out/book_toc.html".
  std::string stem = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? f : f.substr(0, dot);
  std::string path = stem + "_toc.html";
  int slot = -1;
  // The contents file is the host's output, opened outside the document's restrictions.
  int untrusted = 0;
  while (PS_IsUntrusted() && untrusted < 64) PS_LeaveUntrusted(), untrusted++;
  int opened = PS_file(path.c_str(), "wb", &slot);
  // Entered as often as it was left, and before the result is tested, so a failed open also
  // returns with the restrictions restored.
  for (int i = 0; i < untrusted; i++) PS_EnterUntrusted();
  if (opened != 0 || slot < 0) {
    PS_message("WARNING: Can't create file: ", path.c_str());
    return;
  }
  PSFile* s = PS_fileslot(slot);
  int first, last;
  Range(&first, &last);
  Line(s, "<html>");
  Line(s, "");
  Line(s, "<head>");
  Write(s, "<title>");
  const char* firstFile = SVGWrite_PageFile(first, 1);
  SVGWrite_Text(s, firstFile, strlen(firstFile));
  Line(s, " Document Outline and Page Index</title>");
  Line(s, "</head>");
  Line(s, "");
  Line(s, "<body bgcolor=\"#C0C0C0\">");
  Line(s, "<ul>");
  if (const OutlineItem* outline = PDFWrite_OutlineRoot()) SVGWrite_OutlineList(s, outline, nullptr);
  Line(s, "<li>Pages");
  Line(s, "<ul>");
  for (int i = 0; i <= last && i < static_cast<int>(PDFW.page_objects.size()); i++) {
    // An entry of zero gets no line. Indexes start at 0 and shown numbers at 1, so index 2 appears
    // as 3.
    if (PDFW.page_objects[static_cast<size_t>(i)] == 0) continue;
    Write(s, "<li><a href=\"");
    SVGWrite_Attribute(s, SVGWrite_PageFile(i, 1));
    Line(s, "\" target=\"vur2ive-main\">" + std::to_string(i + 1) + "</a>");
  }
  Line(s, "</ul>");
  Line(s, "</ul>");
  Line(s, "");
  Line(s, "</body>");
  Line(s, "");
  Line(s, "</html>");
  // Buffered output may fail only when it is flushed, so the close is checked too.
  if (PS_closefile(slot) != 0) PS_message("WARNING: Can't write file: ", path.c_str());
}
