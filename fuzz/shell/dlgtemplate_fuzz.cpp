// Dialog templates of any bytes, as a template and as a compiled resource file: the readers stop
// at the template's end (the sanitizer watches an exact copy), the items stay within the count,
// and every text narrows within its bounds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "shell/dlgtemplate.h"

namespace {

void Walk(const uint8_t* bytes, size_t size) {
  DlgTemplate t;
  DlgLog log;
  if (!Parse_DlgTemplate(bytes, size, &t, &log)) return;
  if (t.items.size() > static_cast<size_t>(t.header.itemCount)) abort();
  Wide2Bytes(t.header.title);
  Wide2Bytes(t.header.typeface);
  for (const DlgItem& item : t.items) {
    std::string title = Wide2Bytes(item.title), cls = Dlg_ClassName(item);
    if (title.size() > static_cast<size_t>(item.title.count) * 2) abort();
    Dlg_ControlOf(cls, item.style, item.id, title);
    if (item.extra && (item.extra < bytes || item.extra + item.extraLength > bytes + size)) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  Walk(copy.data(), copy.size());
  for (const ResDialog& d : Res_ReadDialogs(copy.data(), copy.size())) {
    std::vector<uint8_t> exact(d.data);
    Walk(exact.data(), exact.size());
  }
  return 0;
}
