// Any bytes as the drawing script of a button label, run into a recording target with a small
// font table: no crash, every font the target is asked for within the bounds of its fields, and
// a bounded number of calls for the script's length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvast/script.h"

namespace {

class Recorder : public orvast::ScriptTarget {
 public:
  size_t calls = 0;
  void Log(int route, const char* prefix, const std::string& text) override {
    calls++;
    if (route < 0 || route > 5 || !prefix) abort();
    (void)text;
  }
  void SetColour(uint8_t, uint8_t, uint8_t) override { calls++; }
  void FillRectangle(int, int, int, int) override { calls++; }
  bool SelectFont(const orvast::ScriptFont& font, bool* privateUse) override {
    calls++;
    if (font.face.size() > orvast::SCRIPT_FACE_BYTES) abort();
    if (font.charset < 0 || font.charset > 255) abort();
    if (font.description.find(font.face) == std::string::npos) abort();
    *privateUse = font.face == "Sym";
    return font.em > 0;
  }
  void TextExtent(const std::u16string& text, int* w, int* h, int* d) override {
    calls++;
    *w = static_cast<int>(text.size()) * 7;
    *h = 12;
    *d = 3;
  }
  void DrawText(const std::u16string& text, int, int) override {
    calls++;
    if (text.empty()) abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string script(reinterpret_cast<const char*>(data), size);
  static const std::vector<orvast::ScriptFontEntry> fonts = {
      {1, "Nimbus Sans,700,1,0"}, {2, "Sym"}, {3, ""}, {4, std::string(200, 'x') + ",400"}, {5, "\xc3\xa9\xc3\xa9,,,"},
      {0, "after the end"}, {6, "never reached"}};
  Recorder r;
  orvast::Run_Script(script, 24, 24, size % 2 ? &fonts : nullptr, &r);
  // Each byte is at most one command (two log lines for a wrong one, five calls for a font).
  if (r.calls > 8 * size + 8) abort();
  return 0;
}
