// outlira [-e<name>|-m] <ttf-file>[;N]: a TrueType or OpenType font's information as PostScript
// text on the standard output; progress and problems on the standard error stream.
#include <cstdio>
#include <cstring>
#include <string>

#include "fontinfo/ttf.h"

namespace {

constexpr char kUsage[] = "? Usage: outlira [-e...|-m] <ttf-file>\n";

}  // namespace

int main(int argc, char** argv) {
  fontinfo::OutliraMode mode;
  const char* path = nullptr;
  for (int i = 1; i < argc && !path; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') {
      path = a;
    } else if (a[1] == 'e') {
      mode.encoding = true;
      mode.encodingName = a + 2;
    } else if (a[1] == 'm') {
      mode.metrics = true;
    } else {
      std::fprintf(stderr, "? OUTLIRA: Invalid option '%s'\n", a);
      if (std::strcmp(a, "-h") == 0) std::fputs(kUsage, stderr);
      return 1;
    }
  }
  if (!path) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  std::string error;
  std::unique_ptr<fontinfo::TTFFont> font = fontinfo::ttf_init(path, &error);
  std::string out;
  if (!font || !fontinfo::Outlira_Describe(*font, mode, &out, &error)) {
    std::fprintf(stderr, "outlira: %s\n\n", error.c_str());
    return 1;
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "outlira: cannot write the output\n");
    return 1;
  }
  return 0;
}
