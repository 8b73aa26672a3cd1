// Icon descriptions over images made in memory: the parts "a".."h" name images of a few sizes,
// with alpha, a mask or neither ("*.bmp" names get the grey mask); the first input byte picks
// the caller's kind, the rest is the description (the plain and the counted form).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/image.h>
#include <wx/init.h>

#include "shell/icons.h"

namespace {

bool InMemory(const char*, const char* name, wxImage& image, std::string& path) {
  path = name;
  if (!name[0] || (name[1] && strcmp(name + 1, ".bmp") != 0)) return false;
  int k = name[0] - 'a';
  if (k < 0 || k > 7) return false;
  static const int sizes[8][2] = {{16, 16}, {32, 16}, {1, 1}, {16, 32}, {2, 9}, {32, 32}, {5, 5}, {16, 16}};
  image = wxImage(sizes[k][0], sizes[k][1]);
  unsigned char* p = image.GetData();
  for (int i = 0; i < sizes[k][0] * sizes[k][1] * 3; i++) p[i] = static_cast<unsigned char>(i * 37 + k * 11);
  if (k % 3 == 1) {
    image.InitAlpha();
    for (int y = 0; y < image.GetHeight(); y++)
      for (int x = 0; x < image.GetWidth(); x++) image.SetAlpha(x, y, static_cast<unsigned char>((x * 53 + y * 17) & 0xff));
  } else if (k % 3 == 2) {
    image.SetMaskColour(p[0], p[1], p[2]);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static wxInitializer init;
  Icon_LoadPart = InMemory;
  if (size < 1) return 0;
  static const char* kinds[] = {"Icon", "MenuIcon", "menuicon", ""};
  const char* kind = kinds[data[0] % 4];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  wxImage image;
  Get_IconBitmap(image, kind, text.c_str());
  if (image.IsOk() && (image.GetWidth() > 32 || image.GetHeight() > 32)) abort();
  Get_IconBitmapN(image, kind, text.data(), text.size());
  return 0;
}
