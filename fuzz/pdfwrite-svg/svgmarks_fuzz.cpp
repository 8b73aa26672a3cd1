// "svg:" special texts, svgmark operand lists and frame commands from the input's bytes, written
// into an SVG page.  The first byte chooses: even, the rest is the text of one special; odd, the
// rest is a program of one operation per byte (operands built from tables and the input's bytes,
// svgmark, frame commands).  What is written must stay sound: no "$" of a special survives, an
// svgmark element is one whole tag whose attribute values hold no raw quote, "<" or "&", and the
// group depth never goes below zero.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "pdfwrite/svgmarks.h"
#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"

namespace {

int Quiet(const char*, const char*) { return 1; }

void Check(bool ok) {
  if (!ok) abort();
}

PSOperatorSet g_sets[] = {{}, PSGraph_Set, {}};

// Collects what Capture drains; TakeBody empties it before each use.
std::string g_written;

// Flush procedure of the capture stream: takes the bytes between buffer and cur, then rewinds both
// pointers so the writer has the full buffer again.
int Capture(PSFile* f) {
  g_written.append(reinterpret_cast<const char*>(f->buffer), static_cast<size_t>(f->cur - f->buffer));
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  return 0;
}

// Slots opened once by Start and kept for later inputs: the body is a memory buffer that can be
// read back, the defs go to /dev/null.
int g_body = -1, g_defs = -1;

bool Start() {
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_SOURCE, 1);
  PS_setmessagehook(&Quiet);
  if (PS_init("pdfwrite_fuzz", g_sets, 0) != 1) return false;
  PDFWrite_Install();
  SVGMarks_Install();
  if (PS_filter(PS_name("BufferWrite", 0), &g_body) != 0) return false;
  PS_file("/dev/null", "wb", &g_defs);
  return g_defs >= 0;
}

// The body written from position on, then cut back to it.
std::string TakeBody(long position = 0) {
  g_written.clear();
  int slot = PS_newfile("FuzzCapture");
  Check(slot >= 0);
  PSFile* f = PS_fileslot(slot);
  f->savelevel = 0;
  f->flags = PS_FILE_NOREAD;
  f->flush = Capture;
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  CopyBuffer(PS_fileslot(g_body), position, f);
  // The text is returned only after the close, so whatever the close flushes is included.
  PS_closefile(slot);
  return g_written;
}

// Makes a literal name; callers that need an executable one add PS_EXEC to the tag.
PSObject Name(const char* text) {
  PSObject o{};
  o.tag = PS_NAME;
  o.value.u = PS_name(text, 0);
  return o;
}

PSObject Int(int v) {
  PSObject o{};
  o.tag = PS_INTEGER;
  o.value.i = v;
  return o;
}

PSObject Real(float v) {
  PSObject o{};
  o.tag = PS_REAL;
  o.value.r = v;
  return o;
}

// Sixteen entries, matching the modulo 16 where they are picked. "a&b", the name with a quote and
// "<x>" hold characters that must not reach an attribute value raw.
const char* const kNames[] = {"fill", "d", "transform", "translate", "scale", "x", "a&b", "q\"", "g", "path",
                              "currentpath", "currentpoint", "rect", "use", "<x>", "SetTransparency"};

// Storage of the operands' bodies for one input.
struct Bodies {
  std::vector<std::vector<PSObject>> arrays;
  // A short string may keep its bytes inside the std::string object, so moving the elements would
  // leave value.bytes dangling. The vector must therefore never reallocate while operands are in
  // use.
  std::vector<std::string> strings;
};

// The elements are moved into the storage first and the pointer taken afterwards, so the object
// refers to memory that lives as long as b.
PSObject MakeArray(Bodies& b, std::vector<PSObject> elements, bool proc) {
  b.arrays.push_back(std::move(elements));
  PSObject o{};
  o.tag = static_cast<uint8_t>(PS_ARRAY | (proc ? PS_EXEC : 0));
  o.length = static_cast<uint16_t>(b.arrays.back().size());
  o.value.elements = b.arrays.back().data();
  return o;
}

// One operand from the bytes at *p.
PSObject Operand(Bodies& b, const uint8_t*& p, const uint8_t* end, int depth) {
  // Missing bytes read as zero, so an operand past the end is the name "fill" and uses no storage.
  uint8_t c = p < end ? *p++ : 0;
  uint8_t v = p < end ? *p++ : 0;
  switch (c % 9) {
    case 0: return Name(kNames[v % 16]);
    case 1: return Int(static_cast<int8_t>(v));
    case 2: return Real(static_cast<float>(static_cast<int8_t>(v)) / 7.0f);
    case 3: {
      size_t n = v % 12;
      // The length is cut to the bytes that remain, so p never passes end.
      if (n > static_cast<size_t>(end - p)) n = static_cast<size_t>(end - p);
      b.strings.emplace_back(reinterpret_cast<const char*>(p), n);
      p += n;
      PSObject o{};
      o.tag = PS_STRING;
      o.length = static_cast<uint16_t>(n);
      o.value.bytes = reinterpret_cast<uint8_t*>(b.strings.back().data());
      return o;
    }
    case 4:
    case 5: {
      std::vector<PSObject> e;
      int n = v % 5;
      // Nesting stops at depth 4, where arrays come out empty. For example, c = 5 and v = 7 at
      // depth 0 make a procedure of two operands.
      for (int i = 0; i < n && depth < 4; i++) e.push_back(Operand(b, p, end, depth + 1));
      return MakeArray(b, std::move(e), c % 9 == 5);
    }
    case 6: return MakeArray(b, {Name("currentpath")}, true);
    case 7: {
      // The low bits of v add parts: 5 gives currentpoint, the integer 2 and the unknown operator,
      // while 2 gives currentpoint and exch. The unknown name makes execution of the procedure
      // fail.
      std::vector<PSObject> e = {Name("currentpoint")};
      if (v & 1) e.push_back(Int(v >> 1));
      if (v & 2) {
        PSObject mul = Name("exch");
        mul.tag |= PS_EXEC;
        e.push_back(mul);
      }
      if (v & 4) {
        PSObject bad = Name("nosuchoperatorhere");
        bad.tag |= PS_EXEC;
        e.push_back(bad);
      }
      return MakeArray(b, std::move(e), true);
    }
    default: {
      PSObject o{};
      o.tag = PS_BOOLEAN;
      o.value.i = v & 1;
      return o;
    }
  }
}

// An element written by svgmark: one tag whose attribute values are quoted and escaped.
void CheckElement(const std::string& text) {
  // The size is tested first so that the first and last characters exist; "<g>" with its newline
  // passes.
  Check(text.size() >= 3 && text[0] == '<' && text.back() == '\n');
  std::string tag = text.substr(0, text.size() - 1);
  Check(tag.back() == '>');
  Check(tag.find('<', 1) == std::string::npos);
  size_t quotes = 0;
  for (size_t i = 0; i < tag.size(); i++) {
    if (tag[i] == '"') quotes++;
    if (tag[i] == '&') Check(tag.find(';', i) != std::string::npos);
    // A ">" is accepted only as the tag's last character, so one inside a value must be escaped
    // too.
    if (tag[i] == '>' ) Check(i == tag.size() - 1);
  }
  // An odd count means a value left open or a stray quote inside one.
  Check(quotes % 2 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  Check(started);
  if (size < 1 || size > 4096) return 0;
  GC_Reset(&PDFWrite_Driver, 0, 0xFFFFFF);
  // Gives currentpath and currentpoint something to return; after closepath the point is back at
  // 10 20.
  PS_exec_String("newpath 10 20 moveto 30 40 lineto 1 2 3 4 5 6 curveto closepath");
  PDFW.kind = PDF_KIND_SVG;
  PDFW.next_object = 5;
  PDFW.crlf = false;
  PDFW.cur_stream = PS_fileslot(g_body);
  PDFW.main_stream = PS_fileslot(g_defs);
  SVGMarks_BeginPage();
  // Discards what is already in the body, so the checks below see only this input's output.
  TakeBody();
  const uint8_t* p = data + 1;
  const uint8_t* end = data + size;
  if ((data[0] & 1) == 0) {
    std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
    // The special is passed as a C string, so the text ends at the first zero byte; without one,
    // find returns npos and all of it is kept.
    text = text.substr(0, text.find('\0'));
    SVGWrite_Special(text.c_str());
    Check(PDFW.svg_group_depth >= 0);
    Check(TakeBody().find('$') == std::string::npos);
  } else {
    Bodies b;
    // An array or string operand consumes at least one nonzero input byte, and the input is at
    // most 4096 bytes, so these reserves are never exceeded and the operands' pointers stay valid.
    b.arrays.reserve(4096);
    b.strings.reserve(4096);
    while (p < end) {
      uint8_t op = *p++;
      switch (op % 8) {
        case 0: {
          std::vector<PSObject> operands;
          int n = p < end ? *p++ % 9 : 0;
          for (int i = 0; i < n; i++) operands.push_back(Operand(b, p, end, 0));
          uint8_t which = p < end ? *p++ : 0;
          // One byte chooses both mode and name: 20 gives mode 1 and, from 20 / 3 = 6, the name
          // "a&b".
          int mode = static_cast<int>(which % 3) - 1;
          int base = PS_VStackCount;
          // The position before the call lets TakeBody return, and remove, only what this svgmark
          // wrote.
          long before = static_cast<long>(PDFWrite_Position(PDFW.cur_stream));
          int r = SVGWrite_svgmark(PS_name(kNames[(which / 3) % 16], 0), operands.data(),
                                   static_cast<int>(operands.size()), mode, nullptr);
          Check(PS_VStackCount == base);
          std::string out = TakeBody(before);
          // A failing call must leave nothing behind, not even part of a tag; a successful one may
          // also write nothing.
          if (r != 0) Check(out.empty());
          else if (!out.empty()) CheckElement(out);
          break;
        }
        case 1: SVGWrite_StartFrames(); break;
        case 2: SVGWrite_NextFrame(); break;
        case 3: SVGWrite_EndFrames(); break;
        case 4: {
          // Starting at depth 3 allows an array here, but any array inside it is empty.
          PSObject v = Operand(b, p, end, 3);
          SVGWrite_FrameParams(PS_name(op & 8 ? "Dur" : "repeatCount", 0), &v);
          break;
        }
        // Op 13 opens a group and op 5 closes one, possibly with none open, which the depth check
        // after the switch covers.
        case 5: SVGWrite_Special(op & 8 ? "<g>" : "</g>"); break;
        default: SVGWrite_Special("<rect/>"); break;
      }
      Check(PDFW.svg_group_depth >= 0);
    }
    SVGMarks_EndPage();
    // Groups the input left open must have been closed by the page end.
    Check(PDFW.svg_group_depth == 0);
    TakeBody();
  }
  PDFW.kind = PDF_KIND_NONE;
  PDFW.next_object = 0;
  // Only the pointers are cleared; the two slots stay open for the next input.
  PDFW.cur_stream = PDFW.main_stream = nullptr;
  PS_resetstacks();
  return 0;
}
