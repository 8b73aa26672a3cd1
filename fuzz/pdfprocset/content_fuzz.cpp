// Runs the input through the /PDF ProcSet (data/texmf/startup/PDFProcSet.ps) as content held in
// data: the first byte chooses a form's content (the token loop with every PDF operator and
// inline images), a Type 3 glyph's CharProc, a tiling pattern's cell or a PostScript calculator
// function (checked, then evaluated as a tint transform).  After every input the page must have
// ended whole: the operand and dictionary stacks as they were (the page checks them itself), the
// graphics state depth and the path and clip counts inside their room, and no name of the input
// looked up beyond the ProcSet's operators (print, quit, file, run, =, ==, exec and cvx of userdict
// would say so).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

int Quiet(const char*, const char*) { return 1; }

void Check(bool ok) {
  if (!ok) abort();
}

PSOperatorSet g_sets[] = {{}, PSGraph_Set, {}};

bool Start() {
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_SOURCE, 1);
  PS_setmessagehook(&Quiet);
  if (PS_init("pdfprocset_fuzz", g_sets, 0) != 1) return false;
  return PS_exec_File(VARNEL_STARTUP_SOURCE "/PDFProcSet.ps") == 0;
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "<";
  for (size_t i = 0; i < size; i++) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out + ">";
}

// The input's use, by its first byte (the rest of the input is the data): what goes into the
// page's resources, and the content that draws it.
struct Use {
  const char* resources;
  const char* content;
};
const Use kUses[] = {
    {"", "<< /Subtype /Form /BBox [0 0 100 100] /stream DATA >> dup P.dfile P.xobj"},
    {"Resources /Font get begin\n"
     "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100]\n"
     "   /Encoding << /Differences [65 /A] >> /CharProcs << /A << /stream DATA >> >> >> MakeT3Font\n"
     "/T /T null [] MakeFont end",
     "BT /T 10 Tf 10 10 Td (AAA) Tj 7 Tr (A) Tj ET"},
    {"Resources /Pattern get /P\n"
     "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /stream DATA >> put",
     "/Pattern cs /P scn 0 0 50 50 re f"},
    {"Resources /ColorSpace get /S\n"
     "[/Separation /S /DeviceRGB << /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] /stream DATA >>] put",
     "/S cs 0.5 sc 0 0 50 50 re f"},
};
const size_t kUseCount = sizeof kUses / sizeof kUses[0];

std::string WithData(const char* text, const std::string& data) {
  std::string out = text;
  size_t at = out.find("DATA");
  if (at != std::string::npos) out.replace(at, 4, data);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  Check(started);
  if (size < 1 || size > 4096) return 0;
  const Use& use = kUses[data[0] % kUseCount];
  std::string hex = Hex(data + 1, size - 1);
  std::string page =
      "[ /print /quit /file /run /= /== /exec /cvx ] { userdict exch { userdict /P.ran true put } put } forall\n"
      "count countdictstack\n"
      "/Resources 3 dict def Resources /Font 1 dict put Resources /Pattern 1 dict put Resources /ColorSpace 1 dict put\n"
      "/PDF /ProcSet findresource begin\n" + WithData(use.resources, hex) + "\n1 BeginPage\n" +
      WithData(use.content, hex) +
      "\nEndPage end\n"
      "countdictstack ne { (dictionary stack) stop } if count 1 sub ne { (operand stack) stop } if\n"
      "userdict /P.ran known { (the input ran) stop } if\n";
  int level = PS_save();
  Check(level >= 0);
  int error = PS_exec_StringUntrusted(page.c_str());
  Check(error == 0);
  Check(GSaveDepth >= 0 && GSaveDepth <= GSAVE_LEVELS);
  Check(GC.PathCount >= 0 && GC.PathCount <= GC.PathCapacity && GC.PathCapacity <= PATH_BUFFER_SIZE);
  Check(GC.ClipCount >= 0 && GC.ClipCount <= GC.ClipCapacity && GC.ClipCapacity <= CLIP_BUFFER_SIZE);
  Check(PS_VStackCount >= 0 && PS_VStackCount <= PS_VSTACK_SIZE);
  PS_restore(level, 1);
  return 0;
}
