// The sfnt reader and subsets over Debian's DejaVu Serif (TrueType outlines) and TeX Live's Latin
// Modern Sans (OpenType with CFF outlines); glyph numbers as fontTools lists them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdfwrite/sfnt.h"

namespace {

std::vector<uint8_t> ReadBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t U32(const uint8_t* p) { return static_cast<uint32_t>(U16(p)) << 16 | U16(p + 2); }

// The bytes of glyph g of a face's glyf table.
std::vector<uint8_t> GlyphBytes(const SfntFont& f, uint32_t g) {
  uint32_t n = 0, m = 0;
  const uint8_t* loca = Sfnt_TableData(f, Sfnt_Tag("loca"), &n);
  const uint8_t* glyf = Sfnt_TableData(f, Sfnt_Tag("glyf"), &m);
  const uint32_t a = f.long_loca ? U32(loca + 4 * g) : 2u * U16(loca + 2 * g);
  const uint32_t b = f.long_loca ? U32(loca + 4 * g + 4) : 2u * U16(loca + 2 * g + 2);
  return std::vector<uint8_t>(glyf + a, glyf + b);
}

// What a test reads of a bare CFF program: the INDEXes after the header and the Top DICT's
// integer operands by operator (12 x as 1200 + x), written here from the format's description.
struct Cff {
  std::vector<std::vector<uint8_t>> strings, glyphs;
  std::vector<std::pair<int, std::vector<long>>> top;
  bool Has(int op) const {
    return std::any_of(top.begin(), top.end(), [&](const auto& e) { return e.first == op; });
  }
};

bool ReadIndex(const std::vector<uint8_t>& d, size_t* at, std::vector<std::vector<uint8_t>>* items) {
  if (*at + 2 > d.size()) return false;
  const size_t count = U16(&d[*at]);
  if (count == 0) return *at += 2, true;
  const size_t size = d[*at + 2], base = *at + 3 + (count + 1) * size - 1;
  auto offset = [&](size_t i) {
    size_t v = 0;
    for (size_t k = 0; k < size; k++) v = v << 8 | d[*at + 3 + i * size + k];
    return v;
  };
  if (base + offset(count) > d.size()) return false;
  for (size_t i = 0; i < count; i++) items->emplace_back(d.begin() + base + offset(i), d.begin() + base + offset(i + 1));
  *at = base + offset(count);
  return true;
}

bool ReadCff(const std::vector<uint8_t>& d, Cff* cff) {
  std::vector<std::vector<uint8_t>> names, tops;
  size_t at = d.size() > 2 ? d[2] : d.size();
  if (!ReadIndex(d, &at, &names) || !ReadIndex(d, &at, &tops) || tops.size() != 1 || !ReadIndex(d, &at, &cff->strings))
    return false;
  std::vector<long> operands;
  const std::vector<uint8_t>& t = tops[0];
  for (size_t i = 0; i < t.size();) {
    const int b = t[i];
    if (b <= 21) {
      cff->top.emplace_back(b == 12 ? 1200 + t[i + 1] : b, operands);
      operands.clear();
      i += b == 12 ? 2 : 1;
    } else if (b == 28) {
      operands.push_back(static_cast<int16_t>(U16(&t[i + 1]))), i += 3;
    } else if (b == 29) {
      operands.push_back(static_cast<int32_t>(U32(&t[i + 1]))), i += 5;
    } else if (b == 30) {
      operands.push_back(0);
      for (i++; i < t.size() && (t[i] & 0x0F) != 0x0F && (t[i] >> 4) != 0x0F; i++) {
      }
      i++;
    } else if (b <= 246) {
      operands.push_back(b - 139), i += 1;
    } else if (b <= 250) {
      operands.push_back((b - 247) * 256 + t[i + 1] + 108), i += 2;
    } else {
      operands.push_back(-(b - 251) * 256 - t[i + 1] - 108), i += 2;
    }
  }
  for (const auto& e : cff->top)
    if (e.first == 17 && e.second.size() == 1) {
      size_t cs = static_cast<size_t>(e.second[0]);
      return ReadIndex(d, &cs, &cff->glyphs);
    }
  return false;
}

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
const char* const kLatinModern = "/usr/share/texmf/fonts/opentype/public/lm/lmsans10-regular.otf";

TEST(Sfnt, TrueTypeSubsetKeepsIdentifiersAndComponents) {
  std::vector<uint8_t> bytes = ReadBytes(kDejaVu);
  if (bytes.empty()) GTEST_SKIP() << kDejaVu << " is not installed";
  SfntFont face;
  std::string error;
  ASSERT_TRUE(Sfnt_Read(bytes, 0, &face, &error)) << error;
  EXPECT_FALSE(face.cff);
  EXPECT_EQ(face.units_per_em, 2048);
  EXPECT_EQ(face.glyph_count, 3528);
  EXPECT_EQ(face.advances[36], 1479);  // A
  EXPECT_EQ(face.unicode[36], static_cast<uint32_t>('A'));
  EXPECT_EQ(face.unicode[134], 0xC4u);  // Adieresis
  EXPECT_EQ(face.postscript_name, "DejaVuSerif");

  std::vector<bool> used(face.glyph_count, false);
  used[73] = used[134] = true;  // f, and Adieresis: a composite of A (36) and Dieresis (3451)
  std::vector<uint8_t> subset = Sfnt_SubsetTrueType(face, used);
  SfntFont small;
  ASSERT_TRUE(Sfnt_Read(subset, 0, &small, &error)) << error;
  EXPECT_EQ(small.glyph_count, 3452) << "ends after the last glyph kept";
  EXPECT_EQ(small.advances[134], face.advances[134]);
  for (uint32_t g : {0u, 36u, 73u, 134u, 3451u}) {  // the glyphs' own bytes, padded to a word
    const std::vector<uint8_t> was = GlyphBytes(face, g), is = GlyphBytes(small, g);
    ASSERT_GE(is.size(), was.size()) << g;
    EXPECT_TRUE(std::equal(was.begin(), was.end(), is.begin())) << g;
  }
  for (uint32_t g : {1u, 37u, 135u, 3450u}) EXPECT_TRUE(GlyphBytes(small, g).empty()) << g;
  // The file's checksum adjustment makes the whole sum the magic number.
  uint32_t sum = 0;
  for (size_t i = 0; i < subset.size(); i += 4) sum += U32(subset.data() + i);
  EXPECT_EQ(sum, 0xB1B0AFBAu);
  EXPECT_LT(subset.size(), bytes.size() / 10);
}

TEST(Sfnt, CFFSubsetIsCidKeyedWithTheGlyphsAskedFor) {
  std::vector<uint8_t> bytes = ReadBytes(kLatinModern);
  if (bytes.empty()) GTEST_SKIP() << kLatinModern << " is not installed";
  SfntFont face;
  std::string error;
  ASSERT_TRUE(Sfnt_Read(bytes, 0, &face, &error)) << error;
  EXPECT_TRUE(face.cff);
  uint32_t n = 0;
  const uint8_t* whole = Sfnt_TableData(face, Sfnt_Tag("CFF "), &n);
  std::vector<bool> used(face.glyph_count, false);
  for (uint32_t g = 0; g < face.glyph_count; g++) used[g] = face.unicode[g] == 'a' || face.unicode[g] == 'Q';
  std::vector<uint8_t> subset = Sfnt_SubsetCFF(face, used);
  ASSERT_FALSE(subset.empty());
  EXPECT_LT(subset.size(), n / 10);
  Cff was, is;
  ASSERT_TRUE(ReadCff(std::vector<uint8_t>(whole, whole + n), &was));
  ASSERT_TRUE(ReadCff(subset, &is));
  // A CID-keyed font (ROS, an FDArray and FDSelect) of two strings, its glyph names gone.
  EXPECT_FALSE(was.Has(1230));
  EXPECT_TRUE(is.Has(1230) && is.Has(1236) && is.Has(1237) && is.Has(1234));
  EXPECT_FALSE(is.Has(18)) << "the Private DICT belongs to the Font DICT";
  EXPECT_EQ(is.strings.size(), 2u);
  // The glyphs up to the last one asked for; those asked for as they were, the others empty.
  size_t last = 0;
  for (size_t g = 0; g < used.size(); g++)
    if (used[g]) last = g;
  ASSERT_EQ(is.glyphs.size(), last + 1);
  ASSERT_GT(was.glyphs.size(), last + 1);
  EXPECT_EQ(is.glyphs[0], was.glyphs[0]);
  for (size_t g = 1; g <= last; g++) {
    if (used[g]) EXPECT_EQ(is.glyphs[g], was.glyphs[g]) << g;
    else EXPECT_EQ(is.glyphs[g], std::vector<uint8_t>{14}) << g;
  }
}

// Damaged files: false with a reason, never a read outside the bytes.
TEST(Sfnt, DamagedFilesAreRefused) {
  std::vector<uint8_t> bytes = ReadBytes(kDejaVu);
  if (bytes.empty()) GTEST_SKIP() << kDejaVu << " is not installed";
  SfntFont face;
  std::string error;
  const struct {
    const char* what;
    size_t keep;  // bytes kept of the file
  } cases[] = {{"empty", 0}, {"the directory only", 12 + 16 * 4}, {"cut in the middle", bytes.size() / 2}};
  for (const auto& c : cases) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(c.keep));
    EXPECT_FALSE(Sfnt_Read(cut, 0, &face, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  EXPECT_FALSE(Sfnt_Read(bytes, 1, &face, &error)) << "no second member";
  std::vector<uint8_t> ttc = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 5};
  EXPECT_FALSE(Sfnt_Read(ttc, 3, &face, &error)) << "a collection whose offsets are missing";
}

}  // namespace
