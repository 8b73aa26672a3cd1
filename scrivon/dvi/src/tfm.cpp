// TeX font metric files: the character widths, and the ligatures of letters from the lig/kern
// program (for the text search).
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

// The ligatures of letters of a TFM file's lig/kern program into font->ligatures: for every
// simple ligature step (op 0: the two characters become the remainder) the result stands for
// the letters of both, so that ff followed by i gives ffi.  Only results of two or three ASCII
// letters are kept.  A broken program gives what it could read, never a read outside the file.
void ReadLigatures(AppFont* font, const std::vector<uint8_t>& bytes) {
  font->ligatures_read = 1;
  dvi::ByteCursor in{bytes.data(), bytes.size()};
  uint32_t h[12];
  for (uint32_t& v : h) v = in.Unsigned(2);
  const uint32_t lh = h[1], bc = h[2], ec = h[3], nw = h[4], nh = h[5], nd = h[6], ni = h[7], nl = h[8];
  if (in.bad || ec > TFM_MAX_CODE || ec + 1 < bc || nl == 0) return;
  const size_t info = 4ull * (6 + lh), program = 4ull * (6 + lh + (ec + 1 - bc) + nw + nh + nd + ni);
  if (program + 4ull * nl > bytes.size()) return;
  auto word = [&](size_t at) { return bytes.data() + at; };
  // result code -> the two codes it is made of (-1: not a result)
  int first[256], second[256];
  for (int c = 0; c < 256; c++) first[c] = second[c] = -1;
  for (uint32_t c = bc; c <= ec; c++) {
    const uint8_t* ci = word(info + 4ull * (c - bc));
    if ((ci[2] & 3) != 1) continue;  // no lig/kern program
    uint32_t i = ci[3];
    if (i >= nl) continue;
    const uint8_t* step = word(program + 4ull * i);
    if (step[0] > 128) i = 256u * step[2] + step[3];  // the program starts elsewhere
    for (uint32_t steps = 0; i < nl && steps < nl; steps++) {
      step = word(program + 4ull * i);
      if (step[0] <= 128 && step[2] == 0 && step[3] != c && step[3] != step[1] && first[step[3]] < 0)
        first[step[3]] = static_cast<int>(c), second[step[3]] = step[1];
      if (step[0] >= 128) break;
      i += step[0] + 1u;
    }
  }
  // The letters of a code: its own, or its parts' (three deep at most, as ffi and ffl need).
  std::string letters[256];
  auto spell = [&](auto&& self, int c, int depth) -> std::string {
    if (first[c] < 0 || depth > 3) return std::string(1, static_cast<char>(c));
    return self(self, first[c], depth + 1) + self(self, second[c], depth + 1);
  };
  bool any = false;
  for (int c = 0; c < 256; c++) {
    if (first[c] < 0) continue;
    std::string t = spell(spell, c, 0);
    bool words = t.size() >= 2 && t.size() <= 3;
    for (char l : t) words = words && ((l >= 'a' && l <= 'z') || (l >= 'A' && l <= 'Z'));
    if (words) letters[c] = t, any = true;
  }
  if (!any) return;
  font->ligatures = static_cast<char*>(xmalloc(256 * 4, "TFM ligatures"));
  if (!font->ligatures) return;
  memset(font->ligatures, 0, 256 * 4);
  for (int c = 0; c < 256; c++) memcpy(font->ligatures + 4 * c, letters[c].c_str(), letters[c].size());
}

}  // namespace

const char* AppFont_Ligature(AppFont* font, uint32_t code) {
  if (!font || code > TFM_MAX_CODE) return nullptr;
  if (!font->ligatures_read) {
    font->ligatures_read = 1;
    // A virtual font's lig/kern program is in the TFM file of its name.
    const char* found = font->vf_fonts ? dvi::FindMetricFile("tfm", font->name) : nullptr;
    std::vector<uint8_t> bytes;
    if (found && dvi::ReadFontFile(found, bytes, kTFMLimit + 4)) ReadLigatures(font, bytes);
  }
  if (!font->ligatures || !font->ligatures[4 * code]) return nullptr;
  return font->ligatures + 4 * code;
}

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
  if (nw < 2) {
    if (!font->ligatures_read) ReadLigatures(font, bytes);
    return 1;
  }
  // The widths table, then each code's entry of it: codes whose index is 0 or past the table
  // keep what they had.
  uint32_t stored[256];
  const uint32_t entries = nw < 256 ? nw : 256;
  for (uint32_t i = 1; i < nw; i++) {
    int32_t w = in.Signed(4);
    if (i < entries) stored[i] = w == 0 ? 1 : static_cast<uint32_t>(w >> 4);
  }
  for (uint32_t c = bc; c <= ec; c++)
    if (index[c] != 0 && index[c] < entries) widths[c] = stored[index[c]];
  if (!font->ligatures_read) ReadLigatures(font, bytes);
  return 1;
}
