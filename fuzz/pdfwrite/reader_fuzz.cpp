// Writes the input as a PDF file and reads it as the page import does: open, fetch every object,
// read every stream to its end (bounded), walk the pages and look each one up, then import the
// first page into a document written to /dev/null.  Checks that the reader leaves no file slot
// open and that its table never has more entries than the file has bytes.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel_harness.h"
#include "pdfwrite/cos.h"
#include "pdfwrite/pdfimport.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfreader.h"
#include "pdfwrite/pdfwriter.h"
#include "pskernel/pskernel.h"

using fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  static const std::string path = fuzzing::ScratchFolder() + "/input.pdf";
  FILE* f = fopen(path.c_str(), "wb");
  Check(f != nullptr);
  fwrite(data, 1, size, f);
  fclose(f);
  int level = PS_save();
  Check(level >= 0);
  if (!PDFRead_Open(path.c_str())) {
    Check(PDFR.xref.size() <= size);
    for (size_t n = 0; n < PDFR.xref.size(); n++) {
      PSObject v{};
      Fetch_Object(static_cast<int>(n), PDFR.xref[n].type == 1 ? PDFR.xref[n].generation : 0, &v);
      if (PS_type(&v) == PS_DICT && PS_known(v.value.dict, PDFRead_Names.stream) >= 0) {
        std::vector<int> filters;
        if (PSFile* in = Open_PDF_Stream(v.value.dict, filters))
          for (int i = 0; i < 1 << 20 && PS_getc(in) >= 0; i++) {
          }
        PDFRead_CloseFilters(filters);
      }
    }
    for (size_t i = 0; i < PDFR.page_list.size(); i++) {
      PSObject page{};
      PDFRead_GetPage(&page, static_cast<int>(i));
      if (PS_type(&page) == PS_DICT) {
        PSObject resources{};
        if (Fetch_Ref(page.value.dict, PDFRead_Names.Resources, &resources)) Preload_Objects(&resources);
      }
    }
    // The first page as a form of a document whose objects go to /dev/null.
    int out = -1;
    if (!PDFRead_Encrypted() && PS_file("/dev/null", "wb", &out) == 0) {
      PDFW.kind = PDF_KIND_PDF;
      PDFW.next_object = 1;
      PDFW.main_file = out;
      PDFW.main_stream = PDFW.cur_stream = PS_fileslot(out);
      PDFPrimitives_StartDoc();
      Cos_StartDocument(1);
      Import_Page(0, 0);
      Cos_EndDocument();
      PS_closefile(out);
      PDFW.object_index.Clear();
      PDFW.kind = PDF_KIND_NONE;
      PDFW.next_object = 0;
      PDFW.main_file = -1;
      PDFW.main_stream = PDFW.cur_stream = nullptr;
    }
  }
  PDFRead_Close();
  PS_restore(level, 1);
  for (int i = 0; i < PS_MAXFILES; i++) Check(PS_fileslot(i)->savelevel < 0);
  return 0;
}
