// Writes the input as a PDF file and converts it as vectrix does: open, every page written to
// /dev/null with its resources, fonts, contents, XObjects and inline images, and every page's
// resources asked for as the -f query does.  Checks that no file slot stays open.
#include <cstdint>
#include <cstdio>
#include <string>

#include "kernel_harness.h"
#include "pdfreader/pdfreader.h"
#include "pskernel/pskernel.h"
#include "vectrix/vectrix.h"

using fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  static bool named = [] {
    PDFRead_InitNames();
    Vectrix_InitNames();
    return true;
  }();
  (void)named;
  static const std::string path = fuzzing::ScratchFolder() + "/input.pdf";
  FILE* f = fopen(path.c_str(), "wb");
  Check(f != nullptr);
  fwrite(data, 1, size, f);
  fclose(f);
  static FILE* sink = fopen("/dev/null", "wb");
  Check(sink != nullptr);
  int level = PS_save();
  Check(level >= 0);
  Vectrix_SetOutput(sink);
  if (!PDFRead_Open(path.c_str())) {
    static const uint32_t font = PS_name("Font", 0), f1 = PS_name("F1", 0);
    for (size_t i = 0; i < PDFR.page_list.size() && i < 4; i++) {
      Write_Page(static_cast<int>(i));
      Fetch_Page_Resources(static_cast<int>(i), font, 0);
      Fetch_Page_Resources(static_cast<int>(i), font, f1);
    }
  }
  PDFRead_Close();
  PS_restore(level, 1);
  for (int i = 0; i < PS_MAXFILES; i++) Check(PS_fileslot(i)->savelevel < 0);
  return 0;
}
