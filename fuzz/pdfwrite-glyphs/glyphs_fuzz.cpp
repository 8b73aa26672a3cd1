// Bitmap glyph marks (their operand lists from the input's bytes: keys of a table, integers,
// reals, strings, names) and the stencil masks after them (size, matrix and bits from the
// input), written into a PDF page, then the Type 3 fonts' dictionaries.  What is written must
// stay sound: the page's text and the font dictionaries hold no "nan" or "inf", every glyph line
// ends with Tj, and the page's fonts name each font once.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdfwrite/pdfimages.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"

namespace {

int Quiet(const char*, const char*) { return 1; }

void Check(bool ok) {
  if (!ok) abort();
}

PSOperatorSet g_sets[] = {{}, PSGraph_Set, {}};

// What the page's content stream and the document's stream received.
std::string g_page, g_main;

template <std::string* Into>
int Capture(PSFile* f) {
  Into->append(reinterpret_cast<const char*>(f->buffer), static_cast<size_t>(f->cur - f->buffer));
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  return 0;
}

// A write stream into one of them.
int CaptureSlot(int (*flush)(PSFile*)) {
  int slot = PS_newfile("FuzzCapture");
  Check(slot >= 0);
  PSFile* f = PS_fileslot(slot);
  f->savelevel = 0;
  f->flags = PS_FILE_NOREAD;
  f->flush = flush;
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  return slot;
}

bool Start() {
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_SOURCE, 1);
  PS_setmessagehook(&Quiet);
  if (PS_init("pdfwrite_fuzz", g_sets, 0) != 1) return false;
  PDFWrite_Install();
  OutputDriver& d = PDFWrite_Driver;
  d.Image_Begin = PDFWrite_Image_Begin;
  d.Image_Data = PDFWrite_Image_Data;
  d.Image_End = PDFWrite_Image_End;
  return true;
}

PSObject Name(const char* text) {
  PSObject o{};
  o.tag = PS_NAME;
  o.value.u = PS_name(text, 0);
  return o;
}

const char* const kKeys[] = {"Font", "Code", "Width", "Columns", "Rows", "Other"};
const char* const kFonts[] = {"cmr10.600", "cmr10.1200", "ecrm1000.400", ""};

// One operand from the bytes at *p; strings live in `strings`.
PSObject Operand(std::vector<std::string>& strings, const uint8_t*& p, const uint8_t* end) {
  uint8_t c = p < end ? *p++ : 0;
  uint8_t v = p < end ? *p++ : 0;
  PSObject o{};
  switch (c % 6) {
    case 0: return Name(kKeys[v % 6]);
    case 1: o.tag = PS_INTEGER, o.value.i = static_cast<int8_t>(v) * (c & 0x80 ? 1000003 : 1); return o;
    case 2: o.tag = PS_REAL, o.value.r = c & 0x40 ? 1e38f * static_cast<int8_t>(v) : static_cast<int8_t>(v) / 3.0f; return o;
    case 3:
      strings.emplace_back(kFonts[v % 4]);
      o.tag = PS_STRING;
      o.length = static_cast<uint16_t>(strings.back().size());
      o.value.bytes = reinterpret_cast<uint8_t*>(strings.back().data());
      return o;
    case 4: return Name(kFonts[v % 3]);
    default: o.tag = PS_BOOLEAN, o.value.i = v & 1; return o;
  }
}

bool Sound(const std::string& text) {
  return text.find("nan") == std::string::npos && text.find("inf") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  Check(started);
  if (size < 1 || size > 2048) return 0;
  const int content = CaptureSlot(&Capture<&g_page>), main = CaptureSlot(&Capture<&g_main>);
  PDFW.kind = PDF_KIND_PDF;
  PDFW.next_object = 5;
  PDFW.crlf = false;
  PDFW.cur_stream = PS_fileslot(content);
  PDFW.main_stream = PS_fileslot(main);
  PDFW.current_page = 0;
  PDFW.page_count = 1;
  PDFW.page_objects.assign(1, 0);
  PDFPrimitives_StartDoc();
  PDFImages_StartDoc();
  PDFPrimitives_BeginPage();
  PDFImages_BeginPage();
  GC_Reset(&PDFWrite_Driver, 0, 0xFFFFFF);
  g_page.clear();
  g_main.clear();
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  std::vector<std::string> strings;
  strings.reserve(4096);
  while (p < end) {
    const uint8_t op = *p++;
    if (op % 3 == 0) {
      std::vector<PSObject> operands;
      const int n = p < end ? *p++ % 12 : 0;
      for (int i = 0; i < n; i++) operands.push_back(Operand(strings, p, end));
      const int r = PDFImages_GlyphMark(operands.data(), static_cast<int>(operands.size()));
      Check(r >= 0);
    } else {
      // A mask: columns, rows, a matrix of small numbers (or a singular one), its bits.
      const int w = p < end ? 1 + *p++ % 17 : 1, h = p < end ? 1 + *p++ % 9 : 1;
      const int a = p < end ? static_cast<int8_t>(*p++) : 1, d = p < end ? static_cast<int8_t>(*p++) : -1;
      const int e = p < end ? static_cast<int8_t>(*p++) : 0;
      std::string bits;
      for (int i = 0; i < (w + 7) / 8 * h; i++) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", p < end ? *p++ : 0);
        bits += hex;
      }
      const std::string program = "gsave " + std::to_string(op % 50) + " 300 translate 0.12 0.12 scale " +
                                  std::to_string(w) + " " + std::to_string(h) + (op & 8 ? " true [" : " false [") +
                                  std::to_string(a) + " 0 0 " + std::to_string(d) + " " + std::to_string(e) +
                                  " 4] {<" + bits + ">} imagemask grestore";
      PS_exec_String(program.c_str());
    }
    PS_resetstacks();
  }
  PSFile* c = PDFW.cur_stream;
  c->flush(c);
  const std::string& page = g_page;
  if (getenv("GLYPHS_FUZZ_SHOW")) fprintf(stderr, "%s\n", page.c_str());
  Check(Sound(page));
  for (size_t at = page.find(" 1 Tf "); at != std::string::npos; at = page.find(" 1 Tf ", at + 1)) {
    size_t line = page.find('\n', at);
    Check(line != std::string::npos);
    if (page[line - 1] == '\r') line--;
    Check(page.compare(line - 2, 2, "Tj") == 0);
  }
  const std::string fonts = PDFImages_PageFonts();
  for (size_t at = fonts.find("/B"); at != std::string::npos; at = fonts.find("/B", at + 1)) {
    const std::string name = fonts.substr(at, fonts.find(' ', at) - at + 1);
    Check(fonts.find(name, at + 1) == std::string::npos);
  }
  PDFImages_WriteBitmapFonts();
  PSFile* m = PDFW.main_stream;
  m->flush(m);
  for (size_t at = g_main.find("/Subtype /Type3"); at != std::string::npos; at = g_main.find("/Subtype /Type3", at + 1)) {
    const size_t close = g_main.find("endobj", at);
    Check(close != std::string::npos && Sound(g_main.substr(at, close - at)));
  }
  PDFW.kind = PDF_KIND_NONE;
  PDFW.next_object = 0;
  PDFW.cur_stream = PDFW.main_stream = nullptr;
  PS_closefile(content);
  PS_closefile(main);
  PDFImages_StartDoc();
  PS_resetstacks();
  return 0;
}
