// Runs sequences of graphics fragments (numbers, path, clip and painting operators, the state,
// matrices, colour spaces, tiling patterns, device marks), one fragment per input byte, each
// under stopped, into the null driver.  After every input the state must still be whole: the
// stack depths, the path and clip counts inside their room.  Built with PSGRAPH_FUZZ_WIN32 the
// fragments draw through the Win32 driver into a small image instead, whose cairo context must
// still be usable after every input (no singular matrix or bad dash reached it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#ifdef PSGRAPH_FUZZ_WIN32
#include "platform/drawctx.h"
#include "psgraph/pswin32.h"
#endif

namespace {

int Quiet(const char*, const char*) { return 1; }

void Check(bool ok) {
  if (!ok) abort();
}

// Operators find their operands on the stack that earlier fragments left: bytes 3, 11 and 12 give
// 10 7 moveto. Long fragments span several literals joined without a comma; a comma there would
// split one into two broken fragments. Appending keeps the meaning of bytes below the old count,
// while inserting shifts what follows.
const char* const kFragments[] = {
    "0", "1", "-1", "10", "0.5", "1e30", "-1e30", "100", "3", "360", "-450", "7",
    "moveto", "lineto", "rlineto", "rmoveto", "curveto", "rcurveto", "closepath", "arc", "arcn", "arcto", "arct",
    "newpath", "flattenpath", "reversepath", "pathbbox", "currentpoint", "clippath", "clip", "eoclip", "initclip",
    "fill", "eofill", "stroke", "rectfill", "rectclip", "rectstroke", "erasepage", "showpage",
    "gsave", "grestore", "grestoreall", "clipsave", "cliprestore", "initgraphics", "save", "restore", "gstate",
    "setgstate", "currentgstate", "setlinewidth", "setlinecap", "setdash", "[1 2]", "[]", "setflat", "0 setflat",
    "matrix", "translate", "scale", "rotate", "concat", "setmatrix", "currentmatrix", "invertmatrix", "transform",
    "itransform", "initmatrix", "[0 0 0 0 5 7] setmatrix", "{ 1 exch sub } settransfer", "{ 2 mul } settransfer",
    "setgray", "setrgbcolor", "sethsbcolor", "setcmykcolor", "currentcmykcolor", "currenthsbcolor", "setcolor",
    "currentcolor", "currentcolorspace", "/DeviceRGB setcolorspace",
    "[/Indexed /DeviceRGB 1 <ff000000ff00>] setcolorspace", "[/Indexed /DeviceGray 3 { 3 div }] setcolorspace",
    "[/Separation /S /DeviceCMYK { dup dup dup }] setcolorspace", "[/Separation /S /DeviceRGB { pop }] setcolorspace",
    "[/DeviceN [/A /B] /DeviceGray { add 2 div }] setcolorspace",
    "[/CIEBasedABC << /WhitePoint [1 1 1] /DecodeABC [{2 mul} {} {pop 0}] >>] setcolorspace",
    "[/CIEBasedDEF << /WhitePoint [1 1 1] /RangeHIJ [0 0 0 1 0 1] /Table [2 2 2 [<000000000000000000000000> "
    "<000000000000000000FFFFFF>]] >>] setcolorspace",
    "[/Pattern /DeviceRGB] setcolorspace", "[/Pattern] setcolorspace", "[/Indexed [/Pattern] 1 <00>] setcolorspace",
    "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
    "/PaintProc { pop 0 0 5 5 rectfill } >> matrix makepattern",
    "<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 7 /YStep -7 "
    "/PaintProc { pop 0 0 moveto 5 5 lineto stroke } >> [2 0 0 0.5 3 4] makepattern",
    "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1] /XStep 0 /YStep 1 /PaintProc { } >> matrix makepattern",
    "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 /PaintProc { pop pop } >> "
    "matrix makepattern",
    "setpattern", "mark /CA 0.5 /ca 2 /SetTransparency .devicemark", "mark /a 1 /Other true .devicemark",
    "pop", "dup", "exch", "clear", "1 index", "2 copy", "612 792 setpagesize", "0 0 setpagesize",
    "1 2 3 4 true 0 .setbbox", "0 .getbbox", "(Display) currentdevparams", ".devlist", "true setclipstate",
    "0 0 1 1 (k) { 1 } .exec4cache", "mark 1 2 /Next svgframe", "0 0 10 10 .addactiverectangle",
    "strokepath", "setsmoothness", "sethatchtype", "0 0 100 0 360 arc", "0 0 moveto 10 0 lineto 10 10 lineto",
};
// One byte picks a fragment, so entries past the 256th could not be reached.
const size_t kCount = sizeof kFragments / sizeof kFragments[0];

PSOperatorSet g_sets[] = {{}, PSGraph_Set, {}};

bool Start() {
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_SOURCE, 1);
  PS_setmessagehook(&Quiet);
  if (PS_init("psgraph_fuzz", g_sets, 0) != 1) return false;
  return true;
}

#ifdef PSGRAPH_FUZZ_WIN32
// Owned here: made by Reset and kept until the next Reset frees it, so it is still there for the
// check after the run. Null only before the first input.
platform::DrawTarget* g_page = nullptr;
#endif

// Puts back the globals an earlier input may have changed, so that a result depends on its own
// bytes and can be repeated alone.
void Reset() {
  // Goes back to the outermost level whatever saves are still open; at level 0 there is nothing to
  // restore.
  if (PS_currentlevel() > 0) PS_restore(0, 1);
  PS_GlobalMode = 0;
  PS_AllocDict = nullptr;
  xlevel = 0;
  // The setpagesize fragments can change the page size, even to 0 by 0, so it is set again for
  // each input.
  PageSize[0] = 612, PageSize[1] = 792;
#ifdef PSGRAPH_FUZZ_WIN32
  if (g_page) {
    // The old page is ended and detached before it is freed, so the driver holds no pointer to a
    // freed target.
    Win32_Driver.EndPage();
    Win32_Driver.Attach(nullptr);
    platform::Draw_Free(g_page);
  }
  // About a tenth of the 612 by 792 page each way, which keeps painting cheap. The extent passed
  // to BeginPage below repeats these two numbers and has to change with them.
  g_page = platform::Draw_NewImage(61, 79, 0xFFFFFF);
  Check(g_page != nullptr);
  Win32_Driver.device = "Display";
  // The new page is attached before the graphics state is reset onto the driver and the page
  // begun, so both steps find a target.
  Win32_Driver.Attach(g_page);
  GC_Reset(&Win32_Driver, 0, 0xFFFFFF);
  int extent[2] = {61, 79};
  Check(Win32_Driver.BeginPage(1, 1.0f, nullptr, extent) == 1);
#else
  GC_Reset(&Null_Driver, 0, 0xFFFFFF);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  Check(started);
  if (size > 256) return 0;
  Reset();
  std::string text;
  // Each fragment becomes a line such as { moveto } stopped pop, where the pop removes the boolean
  // from stopped. An error therefore ends just that fragment, and the next ones run on whatever
  // stack and graphics state it left.
  for (size_t i = 0; i < size; i++) text += std::string("{ ") + kFragments[data[i] % kCount] + " } stopped pop\n";
  // Under a save of its own, so that what the input allocates goes with it.
  int level = PS_save();
  Check(level >= 0);
  PS_exec_StringUntrusted(text.c_str());
  // The checks from here on come before PS_restore, which could put the state back and hide the
  // damage.
  Check(GSaveDepth >= 0 && GSaveDepth <= GSAVE_LEVELS);
  // Two bounds in one: the count fits the room now allocated, and that room has not grown past its
  // fixed maximum.
  Check(GC.PathCount >= 0 && GC.PathCount <= GC.PathCapacity && GC.PathCapacity <= PATH_BUFFER_SIZE);
  Check(GC.ClipCount >= 0 && GC.ClipCount <= GC.ClipCapacity && GC.ClipCapacity <= CLIP_BUFFER_SIZE);
  // Strictly below the size, unlike GSaveDepth, which may equal GSAVE_LEVELS.
  Check(GC.ClipSaveDepth >= 0 && GC.ClipSaveDepth < CLIPSAVE_SIZE);
  Check(PS_VStackCount >= 0 && PS_VStackCount <= PS_VSTACK_SIZE);
#ifdef PSGRAPH_FUZZ_WIN32
  // The page is tested just when the graphics state still points at the Win32 driver after the
  // run.
  if (GC.Dev == &Win32_Driver) Check(platform::Draw_Ok(g_page));
#endif
  // Restoring to the input's own level also undoes saves that its fragments left open.
  PS_restore(level, 1);
  return 0;
}
