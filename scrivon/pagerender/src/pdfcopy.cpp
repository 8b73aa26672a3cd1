// pagerender's PDF input: the pages of a PDF file copied into a new PDF file through the page
// import, each page as large as its box (width and height swapped when it is turned a quarter),
// painting its page as a form XObject.  The source is opened once: an object that pages share,
// such as a font, is written once.
#include "confine.h"
#include "modes.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages.h"
#include "pdfwrite/cos.h"
#include "pdfwrite/pdfimport.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfreader.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"

const char kPDFCopyUsage[] =
    "PDF files (first bytes %PDF-) are copied page by page into a new PDF file:\n"
    "  pagerender [-p N | -p A-B] -o OUT.pdf FILE.pdf\n"
    "  -o OUT.pdf        the copy: each page a form of the source's page, the objects the pages\n"
    "                    share written once; PNG, SVG and PostScript output of PDF input are\n"
    "                    refused (no PDF content interpreter)\n"
    "  -p N | -p A-B     page N or pages A to B only (from 1; default every page)\n"
    "  Exit status: 0 copied, 1 the file cannot be read or is encrypted, or has no such page,\n"
    "  2 wrong usage, 3 the interpreter could not start, 4 the output could not be written.\n"
    "\n";

namespace {

const char* const kUsage = kPDFCopyUsage;

bool EndsWith(const std::string& s, const char* tail) {
  size_t n = strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; i++)
    if (tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  return true;
}

bool ParseRange(const char* text, long* first, long* last) {
  char* end = nullptr;
  errno = 0;
  long a = strtol(text, &end, 10);
  if (end == text || a < 1) return false;
  long b = a;
  if (*end == '-') {
    const char* second = end + 1;
    b = strtol(second, &end, 10);
    if (end == second || b < a) return false;
  }
  if (*end || errno) return false;
  *first = a, *last = b;
  return true;
}

PSOperatorSet g_sets[] = {{}, PSGraph_Set, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// The page's box through the form's matrix: the page size and the translation that puts the
// turned box at the origin.
void PagePlacement(const PDFImportedForm& form, float* width, float* height, float* tx, float* ty) {
  const float* b = form.box;
  const float* m = form.matrix;
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  const float corners[4][2] = {{b[0], b[1]}, {b[2], b[1]}, {b[0], b[3]}, {b[2], b[3]}};
  for (const auto& c : corners) {
    float x = m[0] * c[0] + m[2] * c[1] + m[4];
    float y = m[1] * c[0] + m[3] * c[1] + m[5];
    x0 = std::fmin(x0, x), y0 = std::fmin(y0, y), x1 = std::fmax(x1, x), y1 = std::fmax(y1, y);
  }
  *width = x1 - x0, *height = y1 - y0, *tx = -x0, *ty = -y0;
}

// A page of the copy: the source page painted as its form, or an empty page of the source's box
// when it has no contents.
bool CopyPage(int index, int out_index) {
  uint32_t made = Import_Page(index, 0);
  PDFImportedForm form = PDFImport_LastForm();
  float width = 612, height = 792, tx = 0, ty = 0;
  if (made > 1 && form.has_box) {
    PagePlacement(form, &width, &height, &tx, &ty);
  } else if (made == 1) {
    PSObject page{};
    PDFRead_GetPage(&page, index);
    if (PS_type(&PDFRead_PageBox) == PS_ARRAY && PDFRead_PageBox.length == 4) {
      float v[4] = {0, 0, 0, 0};
      bool ok = true;
      for (int i = 0; i < 4; i++) {
        const PSObject& e = PDFRead_PageBox.value.elements[i];
        if (PS_type(&e) == PS_INTEGER) v[i] = static_cast<float>(e.value.i);
        else if (PS_type(&e) == PS_REAL) v[i] = e.value.r;
        else ok = false;
      }
      if (ok) width = std::fabs(v[2] - v[0]), height = std::fabs(v[3] - v[1]);
      if (PDFRead_PageRotation % 180 != 0) std::swap(width, height);
    }
  } else if (made == 0) {
    fprintf(stderr, "pagerender: page %d cannot be copied: an empty page stands for it\n", index + 1);
  }
  if (!(width >= 1 && width < 200000)) width = 612;
  if (!(height >= 1 && height < 200000)) height = 792;
  PageSize[0] = width;
  PageSize[1] = height;
  int extent[2] = {static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))};
  if (!PDFWrite_BeginPage(out_index, 1.0f, nullptr, extent)) return false;
  if (made > 1) {
    PSFile* s = PDFW.cur_stream;
    PDFWrite_String(s, "q 1 0 0 1 ");
    PDFWrite_RealBlank(s, tx);
    PDFWrite_RealBlank(s, ty);
    PDFWrite_String(s, "cm /Im");
    PDFWrite_Int(s, static_cast<int64_t>(form.object) + 10000);
    PDFWrite_String(s, " Do Q");
    PDFWrite_EOL(s);
    Cos_UsePageXObject(form.object);
  }
  return PDFWrite_EndPage() != 0;
}

}  // namespace

int PDFCopy_Run(int argc, char** argv) {
  std::string input, output;
  long first = 0, last = 0;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if ((a == "-o" || a == "-p") && i + 1 < argc) {
      if (a == "-o") output = argv[++i];
      else if (!ParseRange(argv[++i], &first, &last)) first = -1;
    } else if (!a.empty() && a[0] != '-') {
      input = a;
    }
  }
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-o" || a == "-p") {
      i++;
    } else if (a != input) {
      fprintf(stderr, "pagerender: %s is not an option for PDF input\n%s", argv[i], kUsage);
      return 2;
    }
  }
  if (first < 0) {
    fprintf(stderr, "pagerender: not a page or page range: -p takes N or A-B\n%s", kUsage);
    return 2;
  }
  if (output.empty()) {
    fprintf(stderr, "pagerender: PDF input needs -o OUT.pdf\n%s", kUsage);
    return 2;
  }
  if (!EndsWith(output, ".pdf")) {
    fprintf(stderr,
            "pagerender: PDF input is copied into PDF files only: drawing PDF pages as %s needs a PDF content "
            "interpreter\n",
            output.c_str());
    return 2;
  }
  PS_setmessagehook(Pagerender_QuietMessages);
  if (!PS_init("pagerender", g_sets, 0)) {
    fputs("pagerender: the interpreter could not start\n", stderr);
    return 3;
  }
  PDFWrite_Install();
  GC_Reset(&PDFWrite_Driver, 0x000000, 0xFFFFFF);
  // The file is read by the PDF reader, which has to stand hostile input: confined first.
  Pagerender_Confine(input, {output});
  int opened = PDFImport_Open(input.c_str());
  if (opened == 1) {
    fprintf(stderr, "pagerender: %s is encrypted: encrypted PDF files are not copied\n", input.c_str());
    return 1;
  }
  if (opened != 0) {
    fprintf(stderr, "pagerender: %s cannot be read as a PDF file\n", input.c_str());
    return 1;
  }
  const int pages = PDFImport_PageCount();
  if (first == 0) first = 1, last = pages;
  if (first > pages || last > pages) {
    fprintf(stderr, "pagerender: %s has %d pages, not page %ld\n", input.c_str(), pages, last > pages ? last : first);
    PDFImport_Close();
    return 1;
  }
  const int count = static_cast<int>(last - first + 1);
  // A page's own content is one line that paints its form (which keeps the source's filters):
  // compressing it would cost more than it saves.
  setdevparam("PDF", "PDF_Compression", 0);
  if (!PDFWrite_StartDoc(output.c_str(), count)) {
    fprintf(stderr, "pagerender: cannot write %s\n", output.c_str());
    PDFImport_Close();
    return 4;
  }
  bool ok = true;
  for (int i = 0; i < count && ok; i++) ok = CopyPage(static_cast<int>(first - 1 + i), i);
  ok = PDFWrite_EndDoc() != 0 && ok;
  PDFImport_Close();
  GC_ClearDevice();
  if (!ok) {
    fprintf(stderr, "pagerender: cannot write %s\n", output.c_str());
    return 4;
  }
  return 0;
}
