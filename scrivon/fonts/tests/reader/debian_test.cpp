// Debian's fonts through the reader against fontTools: glyph names and indices, widths, head box
// and units, numGlyphs, macStyle, WeightClass, name strings and the cmap.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "reader.h"

namespace ft {
namespace {

// The fonts a Debian package installed (its own file list), those under `under` when given.
std::vector<std::string> FontsOf(const std::string& package, const std::string& under = "") {
  std::vector<std::string> out;
  std::ifstream list("/var/lib/dpkg/info/" + package + ".list");
  for (std::string s; std::getline(list, s);)
    if ((s.ends_with(".ttf") || s.ends_with(".otf")) && s.rfind(under, 0) == 0 && std::filesystem::is_regular_file(s))
      out.push_back(s);
  std::sort(out.begin(), out.end());
  return out;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The reader's answers in the form fonttools_facts.py prints.
std::string OurFacts(const std::string& path) {
  std::ostringstream out;
  out << "font " << path << "\n";
  PSDict* glyphs = ttf_loadMetricsOrGlyphs(path.c_str(), nullptr, 0);
  PSDict* widths = ttf_loadMetricsOrGlyphs(path.c_str(), nullptr, 1);
  const TTFReadState& s = TTF_State;
  out << "numGlyphs " << s.numGlyphs << "\nunitsPerEm " << s.unitsPerEm << "\nbox " << s.xMin << " " << s.yMin << " "
      << s.xMax << " " << s.yMax << "\nmacStyle " << s.macStyle << "\n";
  if (!glyphs || !widths || glyphs->count != widths->count) {
    out << "no glyph dictionary\n";
  } else {
    // Both dictionaries name the glyphs alike and sort stably: entry i is the same glyph in both.
    // fontTools sorts (name, index, width) tuples.
    std::vector<std::tuple<std::string, int, int>> lines;
    for (int i = 0; i < glyphs->count; i++)
      lines.emplace_back(KeyText(glyphs->entries[i].key), glyphs->entries[i].value.value.i, widths->entries[i].value.value.i);
    std::sort(lines.begin(), lines.end());
    for (const auto& [name, index, width] : lines) out << "glyph " << name << " " << index << " " << width << "\n";
  }
  PSDict* info = ttf_info(path.c_str());
  if (!info) {
    out << "nocmap\n";
    return out.str();
  }
  out << "WeightClass " << Get(info, "WeightClass").value.i << "\n";
  const char* keys[] = {"Copyright", "Family", "Style", "UID", "FullName", "Version", "FontName", "TradeMark"};
  for (int id = 0; id < 8; id++) {
    PSObject v = Get(info, keys[id]);
    if (PS_type(&v) == PS_STRING) out << "name " << id << " " << Hex(StringOf(v)) << "\n";
  }
  PSObject cmap = Get(info, "CMap");
  for (int hi = 0; PS_type(&cmap) == PS_ARRAY && hi < cmap.length; hi++) {
    const PSObject& page = cmap.value.elements[hi];
    if (PS_type(&page) != PS_UNICODESTRING) continue;
    for (int lo = 0; lo < 256; lo++) {
      int code = hi * 256 + lo;
      if (page.value.units[lo] && code != 0xFFFF) out << "cmap " << code << " " << page.value.units[lo] << "\n";
    }
  }
  return out.str();
}

// Splits a text into its per-font blocks of lines.
std::vector<std::vector<std::string>> Blocks(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("font ", 0) == 0) out.emplace_back();
    if (!out.empty()) out.back().push_back(line);
  }
  return out;
}

void Compare(const std::vector<std::string>& fonts) {
  if (Python().empty()) GTEST_SKIP() << "python3-fonttools is not installed";
  if (fonts.empty()) GTEST_SKIP() << "the fonts are not installed";
  std::string theirs;
  ASSERT_EQ(RunScript("fonttools_facts.py", fonts, &theirs), 0);
  std::string ours;
  {
    Messages quiet;  // the reader's warnings on these fonts are not what is compared
    for (const std::string& f : fonts) {
      ours += OurFacts(f);
      PS_restore(0, 1);
    }
  }
  auto a = Blocks(ours), b = Blocks(theirs);
  ASSERT_EQ(a.size(), fonts.size());
  ASSERT_EQ(b.size(), fonts.size());
  for (size_t i = 0; i < a.size(); i++) {
    SCOPED_TRACE(fonts[i]);
    EXPECT_EQ(a[i].size(), b[i].size());
    int shown = 0;
    for (size_t k = 0; k < std::max(a[i].size(), b[i].size()) && shown < 5; k++) {
      std::string x = k < a[i].size() ? a[i][k] : "<none>", y = k < b[i].size() ? b[i][k] : "<none>";
      if (x != y) {
        ADD_FAILURE() << "line " << k << ": ours " << x << " | fontTools " << y;
        shown++;
      }
    }
  }
}

class DebianFonts : public Reader {
 protected:
  void SetUp() override {
    Reader::SetUp();
    PS_save();  // each font's dictionaries go with a restore
  }
};

TEST_F(DebianFonts, DejaVu) { Compare(FontsOf("fonts-dejavu-core")); }
TEST_F(DebianFonts, Liberation) { Compare(FontsOf("fonts-liberation2")); }
TEST_F(DebianFonts, UrwBase35) { Compare(FontsOf("fonts-urw-base35")); }
TEST_F(DebianFonts, LatinModern) { Compare(FontsOf("fonts-lmodern", "/usr/share/texmf/fonts/opentype/public/lm/")); }

}  // namespace
}  // namespace ft
