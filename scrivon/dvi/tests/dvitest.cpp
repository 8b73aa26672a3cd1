/*
 * Builds font and DVI files byte by byte in memory and runs the fixture that feeds them to the
 * code under test. The builders append big-endian fields through one helper, so their output can
 * be joined, cut or damaged before it is written to the scratch folder. The message hook, metric
 * search and trace sink are plain functions without a context argument; they reach the running
 * test through file-level state that SetUp fills. Captured messages start empty for each test,
 * while the index of TeX Live fonts is kept for the whole process.
 */
#include "dvitest.h"

#include <cstring>
#include <filesystem>

#include "pskernel/psmessage.h"
#include "testsupport.h"

namespace dvitest {

namespace {

std::vector<std::string> g_messages;
PoolTest* g_test = nullptr;
std::map<std::string, std::string> g_texlive;  // "name.ext" -> path

int Hook(const char* prefix, const char* text) {
  g_messages.push_back(std::string(prefix ? prefix : "") + (text ? text : ""));
  return 1;
}

// Counts the request before looking, so failed searches count too. The scratch folder comes first,
// so a test's own file hides a TeX Live font of the same name. The returned pointer refers to a
// static string and holds only until the next successful search.
const char* Search(const char* format, const char* name) {
  static std::string found;
  g_test->searches_()[name]++;
  std::string file = std::string(name) + "." + format;
  std::string local = g_test->Folder() + "/" + file;
  if (FILE* f = fopen(local.c_str(), "rb")) {
    fclose(f);
    return (found = local).c_str();
  }
  // Walked on the first miss in the scratch folder, then reused. A root that can't be opened gives
  // an empty walk through ec, and emplace keeps the first path found for a repeated file name.
  if (g_texlive.empty()) {
    for (const char* root : {"/usr/share/texlive/texmf-dist/fonts/tfm", "/usr/share/texlive/texmf-dist/fonts/vf"}) {
      std::error_code ec;
      for (auto& e : std::filesystem::recursive_directory_iterator(root, ec))
        if (e.is_regular_file()) g_texlive.emplace(e.path().filename().string(), e.path().string());
    }
  }
  auto it = g_texlive.find(file);
  return it == g_texlive.end() ? nullptr : (found = it->second).c_str();
}

}  // namespace

// Writes the low n bytes of v, highest first: 300 in 2 bytes gives 1, 44. A negative value cast to
// unsigned keeps its two's complement form, so -1 in 4 bytes gives four 255s.
void Be(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Width 0 is reserved for index 0, which marks an absent character, so each pair gets an entry of
// its own, even for a zero or repeated width. For codes 0, 65, 67 and 97 there are 5 widths and 98
// character words, so lf is 6 + 2 + 98 + 5 = 111. The index fills one byte, which limits a font to
// 255 pairs.
Bytes MakeTFM(const std::vector<std::pair<int, int32_t>>& chars) {
  int bc = 255, ec = 0;
  std::vector<int32_t> widths{0};
  std::map<int, int> index;
  for (auto [c, w] : chars) {
    bc = std::min(bc, c);
    ec = std::max(ec, c);
    widths.push_back(w);
    index[c] = static_cast<int>(widths.size()) - 1;
  }
  // The TFM form of an empty font: ec - bc + 1 becomes 0, where the starting values would give
  // -254.
  if (chars.empty()) bc = 1, ec = 0;
  int lh = 2, nw = static_cast<int>(widths.size());
  int lf = 6 + lh + (ec - bc + 1) + nw;
  Bytes b;
  for (int v : {lf, lh, bc, ec, nw, 0, 0, 0, 0, 0, 0, 0}) Be(b, static_cast<uint32_t>(v), 2);
  Be(b, 0x12345678, 4);         // checksum
  Be(b, 10u << 20, 4);          // design size 10 pt
  for (int c = bc; c <= ec; c++) Be(b, static_cast<uint32_t>(index.count(c) ? index[c] : 0) << 24, 4);
  for (int32_t w : widths) Be(b, static_cast<uint32_t>(w), 4);
  return b;
}

size_t TFMWidthTable(const Bytes& t) {
  size_t lh = t[2] << 8 | t[3], bc = t[4] << 8 | t[5], ec = t[6] << 8 | t[7];
  return 24 + 4 * lh + 4 * (ec + 1 - bc);
}

VF::VF() {
  b = {247, 202, 0};
  Be(b, 0xCAFE, 4);
  Be(b, 10u << 20, 4);
}
VF& VF::Font(uint32_t number, const std::string& name, uint32_t scale) {
  b.push_back(number > 255 ? 244 : 243);
  Be(b, number, number > 255 ? 2 : 1);
  Be(b, 0, 4);
  Be(b, scale, 4);
  Be(b, 10u << 20, 4);
  b.push_back(0);
  b.push_back(static_cast<uint8_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  return *this;
}
// The packet length doubles as the command byte, so it must stay below 242, the code that opens a
// long packet.
VF& VF::Short(uint8_t code, int32_t width, const Bytes& packet) {
  b.push_back(static_cast<uint8_t>(packet.size()));
  b.push_back(code);
  Be(b, static_cast<uint32_t>(width), 3);
  b.insert(b.end(), packet.begin(), packet.end());
  return *this;
}
VF& VF::Long(uint32_t code, int32_t width, const Bytes& packet) {
  b.push_back(242);
  Be(b, packet.size(), 4);
  Be(b, code, 4);
  Be(b, static_cast<uint32_t>(width), 4);
  b.insert(b.end(), packet.begin(), packet.end());
  return *this;
}
VF& VF::LongClaim(int32_t length, uint32_t code, int32_t width) {
  b.push_back(242);
  Be(b, static_cast<uint32_t>(length), 4);
  Be(b, code, 4);
  Be(b, static_cast<uint32_t>(width), 4);
  return *this;
}
VF& VF::Raw(const Bytes& bytes) {
  b.insert(b.end(), bytes.begin(), bytes.end());
  return *this;
}
// Adds at least one 248, then pads to a multiple of 4: the bare 11-byte preamble becomes 12 bytes.
// Works on a copy, so the builder can still be extended.
Bytes VF::Post() {
  Bytes out = b;
  out.push_back(248);
  while (out.size() % 4) out.push_back(248);
  return out;
}
Bytes VF::Bytes_() { return b; }

// Appends each page's bop offset to bops when given. Each bop points back at the one before, the
// first holding -1, and the postamble points at the last.
Bytes DVI::Build(std::vector<int64_t>* bops) const {
  Bytes b{247, 2};
  Be(b, 25400000, 4);
  Be(b, 473628672, 4);
  Be(b, mag, 4);
  b.push_back(0);
  int64_t prev = -1;
  for (size_t i = 0; i < pages.size(); i++) {
    int64_t here = static_cast<int64_t>(b.size());
    if (bops) bops->push_back(here);
    b.push_back(139);
    Be(b, i + 1, 4);
    for (int k = 1; k < 10; k++) Be(b, 0, 4);
    Be(b, static_cast<uint64_t>(prev), 4);
    prev = here;
    // The page's fonts are defined in it, before use, as TeX does.
    for (const auto& f : fonts) {
      // The number has one byte here, so it must stay below 256. The size is written twice, as
      // scaled size and as design size, so the font is used unmagnified.
      b.push_back(243);
      Be(b, f.number, 1);
      Be(b, 0, 4);
      Be(b, f.scaled, 4);
      Be(b, f.scaled, 4);
      b.push_back(0);
      b.push_back(static_cast<uint8_t>(f.name.size()));
      b.insert(b.end(), f.name.begin(), f.name.end());
    }
    b.insert(b.end(), pages[i].begin(), pages[i].end());
    b.push_back(140);
  }
  int64_t post = static_cast<int64_t>(b.size());
  b.push_back(248);
  Be(b, static_cast<uint64_t>(prev), 4);
  Be(b, 25400000, 4);
  Be(b, 473628672, 4);
  Be(b, mag, 4);
  Be(b, 1000000, 4);
  Be(b, 1000000, 4);
  Be(b, 10, 2);
  Be(b, pages.size(), 2);
  // Repeated here because DVIEngine_Load takes its fonts from the postamble and drops the
  // definitions inside pages.
  for (const auto& f : fonts) {
    b.push_back(243);
    Be(b, f.number, 1);
    Be(b, 0, 4);
    Be(b, f.scaled, 4);
    Be(b, f.scaled, 4);
    b.push_back(0);
    b.push_back(static_cast<uint8_t>(f.name.size()));
    b.insert(b.end(), f.name.begin(), f.name.end());
  }
  // These follow the fonts because DVIEngine_Load stops collecting fonts at the first command that
  // is not a definition.
  b.insert(b.end(), postSpecials.begin(), postSpecials.end());
  b.push_back(249);
  Be(b, static_cast<uint64_t>(post), 4);
  b.push_back(2);
  for (int i = 0; i < trailing; i++) b.push_back(223);
  return b;
}

Bytes Right(int32_t v) {
  Bytes b{146};
  Be(b, static_cast<uint32_t>(v), 4);
  return b;
}
Bytes Down(int32_t v) {
  Bytes b{160};
  Be(b, static_cast<uint32_t>(v), 4);
  return b;
}
Bytes Special(const std::string& text) {
  Bytes b{242};
  Be(b, text.size(), 4);
  b.insert(b.end(), text.begin(), text.end());
  return b;
}
// The one-byte font commands run from 171 to 234, so n must be at most 63.
Bytes FontNum(uint32_t n) { return {static_cast<uint8_t>(171 + n)}; }
// Height comes first, then width. Command 132 moves right by the width afterwards; 137 leaves the
// position alone.
Bytes Rule(int32_t a, int32_t b, bool set) {
  Bytes r{static_cast<uint8_t>(set ? 132 : 137)};
  Be(r, static_cast<uint32_t>(a), 4);
  Be(r, static_cast<uint32_t>(b), 4);
  return r;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// g_test is set first because the search and the sink dereference it. Put comes last, as it needs
// the new folder.
void PoolTest::SetUp() {
  g_test = this;
  g_messages.clear();
  PS_setmessagehook(Hook);
  folder = testsupport::MakeTempDir("dvi");
  AppFontPool_Clear();
  Init_AppFontPool();
  DVI_ForgetDocuments();
  DVI_ResetView();
  DVI_Calls = DVI_RecordingCalls;
  DVI_SetRecordingSink([](const char* line) { g_test->lines.push_back(line); });
  DVI_SetMetricSearch(Search);
  // tst10: 'a' and 'A' half an em, 'C' one em, code 0 present with width 0, 'B' absent.
  Put("tst10.tfm", MakeTFM({{0, 0}, {65, 0x80000}, {67, 0x100000}, {97, 0x80000}}));
}

// The search and the sink are removed before g_test is cleared, since either would dereference it.
void PoolTest::TearDown() {
  DVI_ReadNothing();
  DVI_ForgetDocuments();
  AppFontPool_Clear();
  DVI_SetMetricSearch(nullptr);
  DVI_SetRecordingSink(nullptr);
  PS_setmessagehook(nullptr);
  testsupport::RemoveTree(folder);
  g_test = nullptr;
}

std::string PoolTest::Put(const std::string& name, const Bytes& bytes) {
  std::string path = folder + "/" + name;
  testsupport::WriteFile(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

bool PoolTest::Logged(const std::string& line) const {
  for (const auto& m : g_messages)
    if (m == line) return true;
  return false;
}
bool PoolTest::LoggedPrefix(const std::string& prefix) const {
  for (const auto& m : g_messages)
    if (m.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}
std::string PoolTest::AllMessages() const {
  std::string all;
  for (const auto& m : g_messages) all += m + "\n";
  return all;
}
void PoolTest::ClearMessages() { g_messages.clear(); }

// A failure comes back as a single line in parentheses, so a comparison shows it. The index is not
// checked against the page count. The reader is detached before the file is closed, so it keeps no
// closed handle.
std::vector<std::string> PoolTest::Trace(const std::string& path, int index, int maxchars, int32_t conv) {
  lines.clear();
  DVI_Document* doc = Open_DVI(path.c_str(), nullptr, 0);
  if (!doc) return {"(no document)"};
  FILE* f = fopen(doc->path, "rb");
  if (!f) return {"(no file)"};
  DVI_ReadFrom(f, doc->offsets[index]);
  DVIPage page{index, 1.0f, 1.0f};
  DVI_ResetSource();
  DVI_Interpret(doc, &page, 0, 0, conv, conv, DVI_SCAN_DRAW, maxchars);
  DVI_ReadNothing();
  fclose(f);
  return lines;
}

}  // namespace dvitest
