// The TeX scanners over random buffers and ranges: balance, groups, the balanced selection (which
// must end), column specifications, arguments, control sequences, and the two guards that edit.
#include <string>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/texedit.h"
#include "kernel_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    fuzzing::StartKernel();
    PSEdit_Init();
    // TeX's categories of braces, as the start-up file sets them.
    PSEdit_CatCodes['{'] = 1;
    PSEdit_CatCodes['}'] = 2;
    started = true;
  }
  if (size < 6) return 0;
  PSEditBuffer* b = Buffer_New("*tex");
  b->flags &= ~BUF_WRAP;
  int32_t el, ec;
  if (Buffer_InsertBytes(b, 0, 0, data + 6, size - 6, &el, &ec) == 0 && b->lineCount > 0) {
    if (data[0] & 1) Set_LineCont(b, 0, 1);
    int64_t n = b->lineCount;
    int64_t l1 = data[1] % (n + 2) - 1, c1 = data[2] % 50, l2 = data[3] % (n + 2) - 1, c2 = data[4] % 50;
    Check_TeXGroups(b, l1, c1, l2, c2);
    int64_t a = l1, ac = c1, z = l2, zc = c2;
    Search_TeXGroup(b, &a, &ac, &z, &zc);
    a = l1, ac = c1, z = l2, zc = c2;
    Adjust_Selection(b, &a, &ac, &z, &zc);
    int32_t ol, oc;
    Scan_Tabular_ColSpec(b, l1, c1, l2, c2, data[5] % 6, &ol, &oc);
    Skip_TeXArgument(b, l1, c1, l2, c2, &ol, &oc);
    const uint8_t delims[] = {'[', ']', '(', ')'};
    Skip_TeXOptArg(b, l1, c1, l2, c2, delims, 4, &ol, &oc);
    std::string name;
    if (Scan_TeXCommand(b, l1, c1, l2, c2, &ol, &oc, &name) && (name.empty() || name.size() > 40000)) __builtin_trap();
    Check_TeXCommand(b, l1, c1, &name);
    Split_MergedTokens(b, l1, c1, &ol, &oc);
    Delete_TeXSafe(b, l1, c1, l2, c2);
    if (!Edit_CheckBuffer(b, nullptr)) __builtin_trap();
  }
  Kill_Buffer(b);
  return 0;
}
