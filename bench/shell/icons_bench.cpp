// icons_bench [-n DESCRIPTIONS] [-r RUNS]: DESCRIPTIONS layered icon descriptions (default 2,000:
// three 32 x 32 PNG parts of Debian's Adwaita theme, "-C" and "-B 2") built with Get_IconBitmap,
// against a python3 PIL script that reads and composes the same parts as many times (paste with a
// thresholded mask, per-channel multiply, box blur); the script's start-up, measured with no
// descriptions, is taken off.  Medians of RUNS (3) and the ratio (target: at most 0.5).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/image.h>
#include <wx/init.h>

#include "shell/icons.h"
#include "proctiming.h"

namespace {

using benchproc::Median;
using benchproc::Now;

const char* kParts[] = {"/usr/share/icons/Adwaita/32x32/places/folder.png",
                        "/usr/share/icons/Adwaita/32x32/places/user-trash.png",
                        "/usr/share/icons/Adwaita/32x32/places/network-workgroup.png"};

const char kScript[] =
    "import sys\n"
    "from PIL import Image, ImageFilter\n"
    "parts = sys.argv[2:5]\n"
    "def mask(im):\n"
    "    return im.getchannel('A').point(lambda a: 255 if a >= 127 else 0)\n"
    "for i in range(int(sys.argv[1])):\n"
    "    base = Image.open(parts[0]).convert('RGBA')\n"
    "    rgb = base.convert('RGB')\n"
    "    for p in parts[1:]:\n"
    "        top = Image.open(p).convert('RGBA')\n"
    "        rgb.paste(top.convert('RGB'), (0, 0), mask(top))\n"
    "    r, g, b = rgb.split()\n"
    "    rgb = Image.merge('RGB', (r.point(lambda c: (c * 200 // 256) & 255), g.point(lambda c: (c * 150 // 256) & 255),\n"
    "                              b.point(lambda c: (c * 100 // 256) & 255)))\n"
    "    rgb = rgb.filter(ImageFilter.BoxBlur(2))\n";

double RunPil(const std::string& script, int n) {
  std::string command = "/usr/bin/python3 " + script + " " + std::to_string(n);
  for (const char* p : kParts) command += std::string(" ") + p;
  double start = Now();
  if (system(command.c_str()) != 0) {
    fputs("icons_bench: the PIL script failed (python3-pil)\n", stderr);
    exit(1);
  }
  return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 2000, runs = 3;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-n") && i + 1 < argc) {
      n = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "-r") && i + 1 < argc) {
      runs = atoi(argv[++i]);
    } else {
      fputs("Usage: icons_bench [-n DESCRIPTIONS] [-r RUNS]\n", stdout);
      return strcmp(argv[i], "-h") ? 2 : 0;
    }
  }
  wxInitializer init;
  std::string description = std::string(kParts[0]) + ";" + kParts[1] + ";" + kParts[2] + ";-C 200,150,100;-B 2";
  wxImage check;
  Get_IconBitmap(check, "Icon", description.c_str());
  if (!check.IsOk()) {
    fputs("icons_bench: the Adwaita parts are missing (adwaita-icon-theme)\n", stderr);
    return 1;
  }
  std::string script = "/tmp/icons_bench_pil.py";
  FILE* f = fopen(script.c_str(), "w");
  if (!f) return 1;
  fputs(kScript, f);
  fclose(f);
  std::vector<double> ours, theirs;
  for (int r = 0; r < runs; r++) {
    double start = Now();
    for (int i = 0; i < n; i++) {
      wxImage image;
      Get_IconBitmap(image, "Icon", description.c_str());
    }
    ours.push_back(Now() - start);
    double startup = RunPil(script, 0);
    theirs.push_back(std::max(RunPil(script, n) - startup, 1e-9));
  }
  double a = Median(ours), b = Median(theirs);
  printf("descriptions %d, medians of %d\n", n, runs);
  printf("Get_IconBitmap  %8.3f s  %8.1f us each\n", a, a / n * 1e6);
  printf("PIL script      %8.3f s  %8.1f us each (start-up taken off)\n", b, b / n * 1e6);
  printf("ratio           %8.3f (target: at most 0.5)\n", a / b);
  return 0;
}
