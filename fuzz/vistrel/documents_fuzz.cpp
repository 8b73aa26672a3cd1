// A DVI file from outside as the viewer's document: opened by its real path, every page (at most
// 32) interpreted into the recording table, a text and a page search, a special read at each
// xxx opcode of the input, then the file cut to half and put back: the document shows no pages
// while it is cut, and the same pages once whole again.
#include <cstdint>
#include <cstring>
#include <string>

#include "../dvi-fonts/harness.h"
#include "dvi/dvidoc.h"
#include "dvi/dvisearch.h"
#include "installation.h"
#include "platform/folders.h"
#include "vistrel/documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  dvifuzz::Start();
  vistrel::Forget_Documents();
  static const std::string start = platform::WorkingFolder();
  const std::string path = dvifuzz::Write("document.dvi", data, size);
  DVI_Document* doc = vistrel::Open_DVI(path.c_str(), nullptr, 0);
  platform::SetWorkingFolder(start);
  if (!doc) return 0;
  fuzzing::Check(doc->state == 0 && doc->pages >= 0);
  const int pages = doc->pages;
  fuzzing::Check(vistrel::Check_Document(doc));
  dvifuzz::DrawAll(doc);

  SearchRecord r{};
  r.text = "the";
  r.length = 3;
  r.page = 0;
  fuzzing::Check(Search_Text_Page(doc, &r, nullptr) >= -1);
  SearchRecord label{};
  label.text = "page=1";
  label.page = 0;
  Search_Label(doc, &label, 0);

  char text[64];
  int specials = 0;
  for (size_t i = 0; i < size && specials < 16; i++) {
    if (data[i] < 239 || data[i] > 242) continue;
    specials++;
    if (vistrel::Read_DVI_Special(doc, static_cast<int64_t>(i), text, sizeof text)) fuzzing::Check(strlen(text) < sizeof text);
  }

  // Cut while shown, then whole again.
  if (size >= 2) {
    dvifuzz::Write("document.dvi", data, size / 2);
    if (!vistrel::Check_Document(doc)) fuzzing::Check(doc->pages == 0 && vistrel::Document_Failed(doc));
    dvifuzz::DrawAll(doc);
    dvifuzz::Write("document.dvi", data, size);
    fuzzing::Check(vistrel::Check_Document(doc) && doc->pages == pages);
    platform::SetWorkingFolder(start);
  }
  return 0;
}
