// Drawing scripts of owner-drawn buttons from random bytes into the recording driver: the first
// two bytes give the picture's size, the bytes up to the first 0xFF the font list's entry 1 (a
// Windows font text, or a PostScript font name after a line break), the rest the script.  The
// script must end, leave no driver selected, put back the page size, the current font and the
// operand stack, whatever its numbers, letters and font names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "psgraph/psdriver.h"
#include "psgraph/psgraph.h"
#include "psgraph/psgstate.h"
#include "pskernel/pskernel.h"
#include "shell/drawscript.h"

namespace {

int Quiet(const char*, const char*) { return 1; }
void Drop(const char*) {}

void Check(bool ok) {
  if (!ok) abort();
}

PSOperatorSet g_sets[] = {{}, PSGraph_Set, {}};

bool Start() {
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_SOURCE, 1);
  PS_setmessagehook(&Quiet);
  if (PS_init("drawscript_fuzz", g_sets, 0) != 1) return false;
  Recording_SetSink(Drop);
  return true;
}

class Host : public DrawScriptHost {
 public:
  std::string font;
  OutputDriver* SelectDriver() override { return &Recording_Driver; }
  bool HasFontList() override { return true; }
  bool FontListText(int id, std::string* text) override {
    if (id != 1) return false;
    *text = font;
    return true;
  }
  std::string ControlText(int id) override { return id == 2 ? "DejaVu Sans,700,1,2" : ""; }
  void TextExtent(const std::u16string& text, int* w, int* h, int* d) override {
    *w = static_cast<int>(text.size()) * 7, *h = 12, *d = 3;
  }
  void DrawText(const std::u16string&, int, int) override {}
  void SetTextColour(uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  Check(started);
  if (size < 2 || size > 512) return 0;
  int w = data[0] % 65 + 1, h = data[1] % 65 + 1;
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  Host host;
  size_t cut = rest.find('\xff');
  if (cut != std::string::npos) {
    host.font = rest.substr(0, cut);
    rest = rest.substr(cut + 1);
  }
  int level = PS_save();
  Check(level >= 0);
  GC.Dev = nullptr;
  float page[2] = {PageSize[0], PageSize[1]};
  void* font = GC.FontRec;
  int height = PS_VStackCount;
  Draw_Script(rest, w, h, &host);
  Check(GC.Dev == nullptr);
  Check(PageSize[0] == page[0] && PageSize[1] == page[1]);
  Check(GC.FontRec == font);
  Check(PS_VStackCount == height);
  PS_restore(level, 1);
  return 0;
}
