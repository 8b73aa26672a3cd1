// The header comments of an EPS file: its %%BoundingBox.
#include "epsbox.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

bool ParseBox(const char* text, double out[4]) {
  double v[4];
  int used = 0;
  if (sscanf(text, "%lf %lf %lf %lf%n", &v[0], &v[1], &v[2], &v[3], &used) != 4) return false;
  // sscanf also reads "nan" and "inf" as numbers, which would upset the comparisons and sizes that
  // follow.
  for (double d : v)
    if (!std::isfinite(d) || std::fabs(d) > 1e6) return false;
  if (!(v[2] > v[0] && v[3] > v[1])) return false;
  // Copied only after every test, so a refused box leaves the caller's array as it was.
  memcpy(out, v, sizeof v);
  return true;
}

}  // namespace

bool EPS_DosSection(const std::string& path, long* offset, long* length) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  unsigned char h[12];
  bool ok = fread(h, 1, sizeof h, f) == sizeof h && h[0] == 0xC5 && h[1] == 0xD0 && h[2] == 0xD3 && h[3] == 0xC6;
  long size = ok && fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
  fclose(f);
  if (!ok || size < 0) return false;
  auto word = [&](int at) {
    // The top byte is widened before its shift, since a byte of 128 or more shifted by 24 would
    // overflow an int.
    return static_cast<long>(h[at] | h[at + 1] << 8 | h[at + 2] << 16 | static_cast<unsigned long>(h[at + 3]) << 24);
  };
  *offset = word(4), *length = word(8);
  // Comparing the length with what remains after the offset avoids a sum that could overflow: in a
  // file of 1000 bytes, offset 30 allows a length up to 970.
  return *offset >= 12 && *length > 0 && *offset <= size && *length <= size - *offset;
}

bool EPS_BoundingBox(const std::string& path, double box[4], long offset) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  if (offset && fseek(f, offset, SEEK_SET) != 0) {
    fclose(f);
    return false;
  }
  char line[512];
  bool eps = false, found = false, fine = false;
  double whole[4], hires[4];
  long read = 0;
  for (int n = 0; read < 65536 && fgets(line, sizeof line, f); n++) {
    read += static_cast<long>(strlen(line));
    if (n == 0) {
      eps = strncmp(line, "%!PS-Adobe-", 11) == 0 && strstr(line, " EPSF-");
      if (!eps) break;
      continue;
    }
    if (line[0] != '%') break;
    if (strncmp(line, "%%EndComments", 13) == 0) break;
    // The first box that parses wins; a refused one leaves found false, so a later line still gets
    // its turn.
    if (strncmp(line, "%%BoundingBox:", 14) == 0 && !found) found = ParseBox(line + 14, whole);
    if (strncmp(line, "%%HiResBoundingBox:", 19) == 0 && !fine) fine = ParseBox(line + 19, hires);
  }
  fclose(f);
  // A high-resolution box alone is not enough: the plain one must have parsed too.
  if (!eps || !found) return false;
  memcpy(box, fine ? hires : whole, sizeof whole);
  return true;
}
