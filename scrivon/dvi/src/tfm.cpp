// TeX font metric files: only the character widths are read.
#include <cstring>
#include <string>
#include <vector>

#include "dvi/dvifont.h"
#include "metricfile.h"
#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"

namespace {

// The largest TFM: lf is a 16-bit count of words.
constexpr size_t kTFMLimit = 4u * 65535u;

int Refuse(AppFont* font, const char* message, const char* path) {
  PS_message(message, path);
  if (font->widths && font->widths != AppFont_DefaultWidths) xfree(font->widths, "TFM widths");
  font->widths = nullptr;
  return 0;
}

}  // namespace

int Load_TFM(AppFont* font, const char* path) {
  std::vector<uint8_t> bytes;
  // A file larger than any TFM can be is not read into memory at all.
  if (!dvi::ReadFontFile(path, bytes, kTFMLimit + 4)) {
    PS_message("ERROR: Can't open TFM file: ", path);
    return 0;
  }
  PS_message("Loading TFM file: ", path);
  uint32_t* widths = static_cast<uint32_t*>(xmalloc(256 * sizeof(uint32_t), "TFM widths"));
  if (!widths) {
    PS_message("ERROR: Not enought memory to load TFM file: ", path);
    return 0;
  }
  font->widths = widths;

  dvi::ByteCursor in{bytes.data(), bytes.size()};
  uint32_t h[12];
  for (uint32_t& v : h) v = in.Unsigned(2);
  const uint32_t lf = h[0], lh = h[1], bc = h[2], ec = h[3], nw = h[4];
  uint32_t sum = 6 + lh + (ec + 1 - bc);
  for (int i = 4; i < 12; i++) sum += h[i];
  if (in.bad || ec + 1 < bc || sum != lf)
    return Refuse(font, "ERROR: Mismatch sum of lengths in TFM-file: ", path);
  // Beyond the published layout: the widths cover codes 0..255, the header holds the checksum and
  // design size, and every counted word lies inside the file.
  if (ec > TFM_MAX_CODE || lh < 2 || 4ull * lf > bytes.size() || nw < 1)
    return Refuse(font, "ERROR: Bad TFM file header: ", path);

  font->checksum = in.Unsigned(4);
  font->designsize = (in.Unsigned(4) >> 4) & 0x0FFFFFFF;
  in.Skip(4ull * (lh - 2));
  uint8_t index[256] = {};
  for (uint32_t c = bc; c <= ec; c++) {
    index[c] = static_cast<uint8_t>(in.Unsigned(4) >> 24);
  }
  if (in.Signed(4) != 0) return Refuse(font, "ERROR: Bad .tfm file, not null length in first width entry", path);
  if (nw < 2) return 1;
  for (uint32_t i = 1; i < nw; i++) {
    int32_t w = in.Signed(4);
    uint32_t stored = w == 0 ? 1 : static_cast<uint32_t>(w >> 4);
    for (uint32_t c = bc; c <= ec; c++)
      if (index[c] == i) widths[c] = stored;
  }
  return 1;
}
