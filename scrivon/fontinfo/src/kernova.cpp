// kernova: one AFM file's font information as PostScript text on the standard output.
//   kernova [-e<name>|-m] <afm-file>
// Default: a dictionary with names, italic flag, units, box, Encoding, FontMatrix and Metrics (per
// glyph width, box, kerning pairs and ligatures).  -e<name>: only an encoding array defined under
// <name>.  -m: only /FontMatrix and /Metrics with plain widths.  Messages go to the standard error
// stream; command-line, open, read and write failures end with status 1.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "fontinfo/afm.h"
#include "fontinfo/psout.h"

using namespace fontinfo;

namespace {

int Fail(const char* format, const char* arg) {
  std::fprintf(stderr, format, arg);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  KernovaMode mode;
  const char* file = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') {
      file = a;
      break;
    }
    if (a[1] == 'e') {
      mode.encoding = true;
      mode.encodingName = a + 2;
    } else if (a[1] == 'm') {
      mode.metrics = true;
    } else {
      return Fail("? KERNOVA: Invalid option '%s'\n", a);
    }
  }
  if (!file) {
    std::fputs("? Usage: kernova [-e...|-m] <afm-file>\n", stderr);
    return 1;
  }

  FILE* in = std::fopen(file, "rb");
  if (!in) return Fail("? Can't open AFM: %s\n", file);
  AFMStream stream(in);
  std::unique_ptr<AFMFontInfo> fi;
  int code = Parse_AFM(stream, fi, kAFMAll);
  bool readFailed = std::ferror(in);
  std::fclose(in);
  if (readFailed) return Fail("? Can't read AFM: %s\n", file);
  if (!fi) return Fail("? KERNOVA: out of memory reading %s\n", file);
  if (!fi->startsAsAFM) return Fail("? Not an AFM file: %s\n", file);
  if (code != kAFMOk) std::fprintf(stderr, "? KERNOVA: AFM read with code %d\n", code);

  std::string out = Kernova_Output(*fi, mode);
  bool written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
  written = std::fflush(stdout) == 0 && written;
  written = std::fclose(stdout) == 0 && written;
  if (!written) return Fail("? KERNOVA: Can't write the output: %s\n", std::strerror(errno));
  return 0;
}
