// Font pool and metrics: widths and ligatures of letters against tftopl for TeX Live's TFM files, widths, fonts and
// packets against vftovp for virtual fonts, and a table of hostile TFM and VF files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <map>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "dvi/dvifont.h"
#include "dvitest.h"
#include "pskernel/psrestrict.h"
#include "testsupport.h"

namespace {

using dvitest::Bytes;

// Takes the paths from dpkg's installed-file list. If the package is not installed the stream
// fails to open and the result is empty, which the callers' size assertions turn into a failure.
// The strict length test comes first so that the subtraction of sizes cannot wrap.
std::vector<std::string> PackageFiles(const std::string& package, const std::string& suffix) {
  std::ifstream list("/var/lib/dpkg/info/" + package + ".list");
  std::vector<std::string> files;
  std::string line;
  while (std::getline(list, line))
    if (line.size() > suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0 &&
        line.find("/texmf-dist/fonts/") != std::string::npos)
      files.push_back(line);
  return files;
}

// Every n-th file (all of them with DVI_TEST_ALL set): the whole set takes tftopl half a minute.
std::vector<std::string> Sample(const std::vector<std::string>& all, size_t stride) {
  // Only the variable's presence counts, so even an empty value selects the whole set.
  if (getenv("DVI_TEST_ALL")) return all;
  std::vector<std::string> some;
  // Index 0 is taken whenever there is a file: 13 files with stride 6 give 0, 6 and 12. A stride
  // of 0 would never end.
  for (size_t i = 0; i < all.size(); i += stride) some.push_back(all[i]);
  return some;
}

// The outputs of a tool run on each file (empty when it failed), eight at a time.
std::vector<std::string> Tools(const std::vector<std::vector<std::string>>& argvs) {
  // Sized up front so that each output keeps the index of its command. The callers pair outs[f]
  // with files[f], and a failed tool must leave a hole, not shift the rest.
  std::vector<std::string> outs(argvs.size());
  for (size_t at = 0; at < argvs.size(); at += 8) {
    std::vector<testsupport::Child> children;
    // The whole batch is started before any child is finished, which is what makes it parallel.
    // Twenty commands run as 8, 8 and 4.
    for (size_t i = at; i < argvs.size() && i < at + 8; i++) children.push_back(testsupport::Start(argvs[i], {}, false));
    for (size_t i = 0; i < children.size(); i++) {
      std::string out;
      if (testsupport::Finish(children[i], &out) == 0) outs[at + i] = out;
    }
  }
  return outs;
}

// The width is a fraction of the design size. The order of map matters, since it is compared step
// by step with PacketSteps.
struct PLChar {
  double width = 0;
  std::vector<std::string> map;  // SETCHAR and SELECTFONT of a virtual character
};

// The number after `key` in line (base 8 or 10), or the text after it up to ')'.
bool After(const std::string& line, const char* key, std::string* text) {
  // The key may stand anywhere in the line, so indented properties need no trimming: "   (CHARWD R
  // 0.5)" with key "(CHARWD R " gives "0.5".
  size_t at = line.find(key);
  if (at == std::string::npos) return false;
  at += strlen(key);
  size_t end = line.find_first_of(") ", at);
  *text = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return true;
}

// The characters of a property list (tftopl or vftovp output with octal codes).
std::map<int, PLChar> ParsePL(const std::string& text, double* design, std::map<int, std::pair<std::string, double>>* fonts) {
  std::map<int, PLChar> chars;
  std::istringstream in(text);
  std::string line, v;
  // These say which block the indented lines belong to. At most one of them is not -1, so a
  // property is credited either to a character or to a mapped font, and a new unindented property
  // ends both.
  int current = -1, mapfont = -1;
  while (std::getline(in, line)) {
    if (line.rfind("(DESIGNSIZE R ", 0) == 0 && design && After(line, "(DESIGNSIZE R ", &v)) *design = std::stod(v);
    if (line.rfind("(MAPFONT D ", 0) == 0 && After(line, "(MAPFONT D ", &v)) {
      mapfont = std::stoi(v);
      current = -1;
    } else if (line.rfind("(CHARACTER O ", 0) == 0 && After(line, "(CHARACTER O ", &v)) {
      current = std::stoi(v, nullptr, 8);
      // Indexing alone creates the entry, with width 0. A character listed without CHARWD must
      // still differ from one that is absent.
      chars[current];
      mapfont = -1;
    } else if (line[0] == '(') {
      current = mapfont = -1;
    } else if (mapfont >= 0 && fonts && After(line, "(FONTNAME ", &v)) {
      (*fonts)[mapfont].first = v;
    } else if (mapfont >= 0 && fonts && After(line, "(FONTAT R ", &v)) {
      (*fonts)[mapfont].second = std::stod(v);
    } else if (current >= 0 && After(line, "(CHARWD R ", &v)) {
      chars[current].width = std::stod(v);
    } else if (current >= 0 && After(line, "(SETCHAR O ", &v)) {
      // The octal code is rewritten in decimal to match PacketSteps: "(SETCHAR O 101)" becomes
      // "SETCHAR 65".
      chars[current].map.push_back("SETCHAR " + std::to_string(std::stoi(v, nullptr, 8)));
    } else if (current >= 0 && After(line, "(SELECTFONT D ", &v)) {
      chars[current].map.push_back("SELECTFONT " + v);
    }
  }
  return chars;
}

// The SETCHAR and SELECTFONT steps of a stored packet.
std::vector<std::string> PacketSteps(const uint8_t* packet) {
  std::vector<std::string> steps;
  // The packet starts with its length as two bytes, high byte first, and that length does not
  // count these two bytes.
  size_t n = packet[0] << 8 | packet[1];
  const uint8_t* p = packet + 2;
  for (size_t i = 0; i < n;) {
    uint8_t op = p[i];
    uint64_t len = DVI_CommandLength(p + i, n - i);
    // Opcodes below 128 are the character code itself, 128 and 133 take it from the next byte, 171
    // to 234 select fonts 0 to 63, and 235 takes the font number from the next byte. Moves, rules
    // and the like add no step.
    if (op < 128) steps.push_back("SETCHAR " + std::to_string(op));
    else if (op == 128 || op == 133) steps.push_back("SETCHAR " + std::to_string(p[i + 1]));
    else if (op >= 171 && op <= 234) steps.push_back("SELECTFONT " + std::to_string(op - 171));
    else if (op == 235) steps.push_back("SELECTFONT " + std::to_string(p[i + 1]));
    // A length of 0 gives no way forward, so the walk ends here instead of looping on the same
    // byte.
    if (!len) break;
    i += len;
  }
  return steps;
}

// The ligatures of letters a property list's LIGTABLE makes (simple LIG steps only, the result
// spelled by the letters of both parts, two or three ASCII letters kept): what the text search
// takes a code for.
std::map<int, std::string> LetterLigatures(const std::string& pl) {
  std::map<int, std::pair<int, int>> parts;  // result -> (left, right), the first step wins
  std::istringstream in(pl);
  std::string line, v;
  // Consecutive labels share the steps that follow them, so all are kept as possible left
  // characters.
  std::vector<int> labels;
  bool labelling = false, inTable = false;
  while (std::getline(in, line)) {
    size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    std::string t = line.substr(at);
    if (t.rfind("(LIGTABLE", 0) == 0) inTable = true;
    if (!inTable) continue;
    if (t.rfind("(LABEL O ", 0) == 0 && After(t, "(LABEL O ", &v)) {
      // The first label after a step opens a new group, while a label right after another joins
      // its group.
      if (!labelling) labels.clear();
      labels.push_back(std::stoi(v, nullptr, 8));
      labelling = true;
      continue;
    }
    labelling = false;
    if (t.rfind("(LIG O ", 0) == 0) {
      int right = 0, result = 0;
      // Steps whose codes are not both octal are passed over. A result equal to one of its own
      // parts is left out because spell would then expand it by itself.
      if (sscanf(t.c_str(), "(LIG O %o O %o)", &right, &result) == 2)
        for (int left : labels)
          if (result != left && result != right && !parts.count(result)) parts[result] = {left, right};
    }
    if (t[0] == ')') inTable = false;
  }
  std::map<int, std::string> out;
  // Expands a code until only unligatured characters remain. If f and f make 013, and 013 and i
  // make 016, then 016 spells "ff" + "i" = "ffi". The depth limit ends cycles between results.
  std::function<std::string(int, int)> spell = [&](int c, int depth) -> std::string {
    auto it = parts.find(c);
    if (it == parts.end() || depth > 3) return std::string(1, static_cast<char>(c));
    return spell(it->second.first, depth + 1) + spell(it->second.second, depth + 1);
  };
  for (const auto& [code, pair] : parts) {
    (void)pair;
    std::string letters = spell(code, 0);
    // This drops ligatures such as two hyphens making a dash, and the results of runaway
    // expansion. The casts below keep isalpha from getting a negative value.
    bool ok = letters.size() >= 2 && letters.size() <= 3;
    for (char l : letters) ok = ok && isalpha(static_cast<unsigned char>(l)) && static_cast<unsigned char>(l) < 128;
    if (ok) out[code] = letters;
  }
  return out;
}

// The metric files are read as a document's fonts are: from the folders it may read, here the
// system's TeX trees, which this test's installation does not configure.
class DviMetrics : public dvitest::PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    for (const char* tree : {"/usr/share/texlive", "/usr/share/texmf", "/usr/share/fonts"}) PS_AllowReadFolder(tree);
  }
  void TearDown() override {
    // The allowed folders are kept outside the fixture object, so they are withdrawn here and do
    // not carry over to the next test.
    PS_ClearAllowedFolders();
    PoolTest::TearDown();
  }
};

// Each file is read twice, by tftopl and by Load_TFM, and all 256 codes are compared, so absent
// characters are checked as well as present ones.
TEST_F(DviMetrics, TFMWidthsAgreeWithTftopl) {
  auto files = Sample(PackageFiles("texlive-base", ".tfm"), 6);
  // Without a minimum count a missing package would let the test pass having compared nothing.
  ASSERT_GT(files.size(), 20u);
  std::vector<std::vector<std::string>> argvs;
  for (const auto& path : files) argvs.push_back({"/usr/bin/tftopl", "-charcode-format=octal", path});
  auto outs = Tools(argvs);
  int compared = 0;
  for (size_t f = 0; f < files.size(); f++) {
    const std::string& path = files[f];
    const std::string& pl = outs[f];
    if (pl.empty()) continue;  // tftopl refuses it too
    double design = 0;
    auto chars = ParsePL(pl, &design, nullptr);
    AppFontPool_Clear();
    AppFont* font = AppFont_Lookup(path.c_str());
    ASSERT_EQ(Load_TFM(font, path.c_str()), 1) << path;
    // designsize has 16 fraction bits: 655360 / 65536 is 10 pt.
    EXPECT_NEAR(font->designsize / 65536.0, design, 1e-4) << path;
    for (int c = 0; c < 256; c++) {
      auto it = chars.find(c);
      if (it == chars.end()) {
        EXPECT_EQ(font->widths[c], 0u) << path << " code " << c;
        continue;
      }
      double want = it->second.width;
      // A stored 1 means that the character exists with width 0, as a stored 0 means absent. The
      // signed cast lets negative widths compare correctly.
      double got = font->widths[c] == 1 ? 0.0 : static_cast<int32_t>(font->widths[c]) / 65536.0;
      // The tolerance admits a difference of one unit of 2^-16, about 1.53e-5, but not of two.
      EXPECT_NEAR(got, want, 2.2e-5) << path << " code " << c;
    }
    // The ligatures of letters, against tftopl's LIGTABLE.
    auto ligatures = LetterLigatures(pl);
    for (int c = 0; c < 256; c++) {
      const char* got = AppFont_Ligature(font, static_cast<uint32_t>(c));
      auto it = ligatures.find(c);
      // No ligature counts as an empty string on both sides, so one found by only one of the two
      // readers fails too.
      EXPECT_EQ(got ? std::string(got) : std::string(), it == ligatures.end() ? std::string() : it->second)
          << path << " code " << c;
    }
    compared++;
  }
  // Files that tftopl refuses were skipped above, so the number really compared needs its own
  // check.
  EXPECT_GT(compared, 20);
}

// vftovp needs the TFM that belongs to each VF. Its listing then gives the expected fonts, widths
// and packet steps for what Load_VF stored.
TEST_F(DviMetrics, VirtualFontsAgreeWithVftovp) {
  auto files = Sample(PackageFiles("texlive-fonts-recommended", ".vf"), 30);
  ASSERT_GT(files.size(), 5u);
  std::vector<std::vector<std::string>> argvs;
  for (const auto& vf : files) {
    std::string tfm = vf;
    tfm.replace(tfm.find("/vf/"), 4, "/tfm/");
    // Dropping three characters removes ".vf", so "/vf/x/abc.vf" becomes "/tfm/x/abc.tfm". A path
    // without "/vf/" would make the replace throw.
    argvs.push_back({"/usr/bin/vftovp", "-charcode-format=octal", vf, tfm.substr(0, tfm.size() - 3) + ".tfm"});
  }
  auto outs = Tools(argvs);
  for (size_t f = 0; f < files.size(); f++) {
    const std::string& vf = files[f];
    const std::string& pl = outs[f];
    if (pl.empty()) continue;
    std::map<int, std::pair<std::string, double>> fonts;
    auto chars = ParsePL(pl, nullptr, &fonts);
    AppFontPool_Clear();  // every font of the set would overfill the pool
    AppFont* font = AppFont_Lookup(vf.c_str());
    ASSERT_EQ(Load_VF(font, vf.c_str()), 1) << vf;
    ASSERT_TRUE(font->vf_fonts);
    // This f hides the file index of the outer loop: here it is the expected name and scale of one
    // mapped font.
    for (const auto& [number, f] : fonts) {
      ASSERT_TRUE(font->vf_fonts[number].font) << vf;
      EXPECT_STREQ(font->vf_fonts[number].font->name, f.first.c_str());
      EXPECT_NEAR(font->vf_fonts[number].scale / 65536.0, f.second, 2e-5);
    }
    for (int c = 0; c < 256; c++) {
      auto it = chars.find(c);
      if (it == chars.end()) {
        EXPECT_FALSE(font->vf_packets[c]) << vf << " code " << c;
        continue;
      }
      ASSERT_TRUE(font->vf_packets[c]) << vf << " code " << c;
      double got = font->widths[c] == 1 ? 0.0 : static_cast<int32_t>(font->widths[c]) / 65536.0;
      EXPECT_NEAR(got, it->second.width, 2.2e-5) << vf << " code " << c;
      auto steps = PacketSteps(font->vf_packets[c]);
      // A leading select of font 0 is dropped only when vftovp does not list it, so {SELECTFONT 0,
      // SETCHAR 65} equals {SETCHAR 65}. A select later in the packet must still match.
      if (!steps.empty() && steps[0] == "SELECTFONT 0" && (it->second.map.empty() || it->second.map[0] != steps[0]))
        steps.erase(steps.begin());
      EXPECT_EQ(steps, it->second.map) << vf << " code " << c;
    }
  }
}

TEST_F(DviMetrics, PoolKeepsOneRecordPerNameInByteOrder) {
  AppFont* a = APP_RegisterFont("tst10", 0, 0, 0);
  EXPECT_EQ(APP_RegisterFont("tst10", 1, 2, 0), a);
  EXPECT_EQ(searches["tst10"], 3);  // ovf, vf, tfm once: the second registration reads nothing
  // Names differ by case. "TST10" sorts before "tst10", so the reads through a below also show
  // that inserting ahead of a record leaves its pointer valid.
  EXPECT_NE(APP_RegisterFont("TST10", 0, 0, 0), a);
  EXPECT_EQ(a->widths[65], 0x8000u);
  EXPECT_EQ(a->widths[0], 1u);  // exists with width 0
  EXPECT_EQ(a->widths[66], 0u);  // width index 0: absent
  // Fills the free slots with new names, starting from the present count, so that the next unknown
  // name is the first that does not fit.
  for (int i = AppFontPool_Count(); i < APPFONT_POOL_SIZE; i++) AppFont_Lookup(("f" + std::to_string(1000 + i)).c_str());
  ClearMessages();
  // A full pool hands back its first record, not null, so the caller gets another font's record.
  EXPECT_EQ(AppFont_Lookup("one-too-many"), AppFontPool_At(0));
  EXPECT_TRUE(Logged("IPS ERROR: Application Font mapping Pool overfull on: one-too-many"));
  // Strictly less proves both the byte order and that no name occurs twice.
  for (int i = 1; i < AppFontPool_Count(); i++)
    EXPECT_LT(std::string(AppFontPool_At(i - 1)->name), std::string(AppFontPool_At(i)->name));
}

TEST_F(DviMetrics, MissingOrBrokenMetricsGiveDefaultWidths) {
  AppFont* none = APP_RegisterFont("nosuchfont", 0, 0, 0);
  // This compares addresses: the font points at the shared default table, not at a copy.
  EXPECT_EQ(none->widths, AppFont_DefaultWidths);
  EXPECT_TRUE(Logged("ERROR: I can't find metric information (TFM,VF) for font: nosuchfont"));
  // A broken ovf is not tried as vf or tfm.
  Put("broken.ovf", Bytes{247, 1});
  // A sound TFM of the same name is at hand, so falling back to it would show as widths other than
  // the defaults.
  Put("broken.tfm", dvitest::MakeTFM({}));
  AppFont* broken = APP_RegisterFont("broken", 0, 0, 0);
  EXPECT_EQ(broken->widths, AppFont_DefaultWidths);
  EXPECT_TRUE(Logged("ERROR in VF file: wrong id byte"));
  EXPECT_FALSE(broken->vf_fonts);
  // Native fonts take the default widths without a search.
  AppFont* native = APP_RegisterFont("[lmroman10-regular]", 0, 0, 1);
  EXPECT_EQ(native->widths, AppFont_DefaultWidths);
  // count is used because indexing the map would itself create the entry.
  EXPECT_EQ(searches.count("[lmroman10-regular]"), 0u);
}

// One row of the table: mutate damages a fresh sound file, and message is the start of the
// expected log line.
struct HostileTFM {
  const char* what;
  void (*mutate)(Bytes&);
  const char* message;  // null: loads
};

// Overwrites two bytes in place, high byte first. Both must already exist, and bits above the
// sixteenth are lost.
void Put16(Bytes& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

TEST_F(DviMetrics, HostileTFMFilesAreRefused) {
  const HostileTFM cases[] = {
      {"a sound file", [](Bytes&) {}, nullptr},
      {"lf disagrees with the counts", [](Bytes& b) { Put16(b, 0, (b[0] << 8 | b[1]) + 1); },
       "ERROR: Mismatch sum of lengths in TFM-file: "},
      {"first width nonzero", [](Bytes& b) { b[dvitest::TFMWidthTable(b) + 3] = 1; },
       "ERROR: Bad .tfm file, not null length in first width entry"},
      {"ec above 255",
       [](Bytes& b) {
         uint32_t lf = b[0] << 8 | b[1], ec = b[6] << 8 | b[7];
         Put16(b, 6, 300);
         // lf and the file grow by the same number of words as ec, so the lengths still agree and
         // only the range of ec is wrong. From an ec of 65 that is 235 words, or 940 bytes.
         Put16(b, 0, lf + 300 - ec);
         b.resize(b.size() + 4 * (300 - ec));
       },
       "ERROR: Bad TFM file header: "},
      {"bc beyond ec + 1", [](Bytes& b) { Put16(b, 4, (b[6] << 8 | b[7]) + 5); }, "ERROR: Mismatch sum of lengths in TFM-file: "},
      {"lh below 2",
       [](Bytes& b) {
         Put16(b, 2, 1);
         // lf drops together with lh, so that the refusal comes from the header check and not from
         // the sum of lengths.
         Put16(b, 0, (b[0] << 8 | b[1]) - 1);
       },
       "ERROR: Bad TFM file header: "},
      {"cut short", [](Bytes& b) { b.resize(b.size() - 8); }, "ERROR: Bad TFM file header: "},
      {"three bytes", [](Bytes& b) { b.resize(3); }, "ERROR: Mismatch sum of lengths in TFM-file: "},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that the damage does not add up.
    Bytes tfm = dvitest::MakeTFM({{65, 0x80000}, {0, 0}});
    c.mutate(tfm);
    std::string path = Put("hostile.tfm", tfm);
    // The description serves as the font name, which gives each case its own record with no widths
    // from an earlier one.
    AppFont* font = AppFont_Lookup(c.what);
    ClearMessages();
    int ok = Load_TFM(font, path.c_str());
    if (!c.message) {
      EXPECT_EQ(ok, 1) << c.what;
      // File widths have 20 fraction bits and stored ones 16, so 0x80000 becomes 0x8000, half the
      // design size.
      EXPECT_EQ(font->widths[65], 0x8000u);
      continue;
    }
    EXPECT_EQ(ok, 0) << c.what;
    // Load_TFM leaves the widths null on failure. The default widths seen in the test above come
    // through APP_RegisterFont.
    EXPECT_FALSE(font->widths) << c.what;
    EXPECT_TRUE(LoggedPrefix(c.message)) << c.what << "\n" << AllMessages();
  }
}

// Here the bytes are the complete file, and message lacks the common "ERROR in VF file: " that the
// check puts in front.
struct HostileVF {
  const char* what;
  Bytes bytes;
  const char* message;
};

TEST_F(DviMetrics, HostileVirtualFontsAreRefused) {
  using dvitest::VF;
  const HostileVF cases[] = {
      {"code above 65535", VF().Font(0, "tst10").Long(70000, 0x100000, {65}).Post(), "character code above 65535"},
      {"packet longer than 65535", VF().Font(0, "tst10").LongClaim(70000, 65, 0x100000).Post(), "packet longer than 65535 bytes"},
      {"packet longer than the file", VF().Font(0, "tst10").LongClaim(100, 65, 0x100000).Post(),
       "packet runs past the end of the file"},
      {"font number 128", VF().Font(128, "tst10").Short(65, 0x100000, {65}).Post(), "Font number out of range"},
      {"font name of 64 bytes", VF().Font(0, std::string(64, 'n')).Post(), "! Too long font name"},
      {"no postamble", VF().Font(0, "tst10").Short(65, 0x100000, {65}).Bytes_(), "missing postamble"},
      {"a command in the preamble", VF().Raw({250}).Post(), "unexpected command in preamble"},
      {"negative packet length", VF().LongClaim(-5, 65, 0).Post(), "negative length packet"},
  };
  for (const auto& c : cases) {
    std::string path = Put("hostile.vf", c.bytes);
    AppFont* font = AppFont_Lookup(c.what);
    ClearMessages();
    EXPECT_EQ(Load_VF(font, path.c_str()), 0) << c.what;
    // A refused file must leave none of the three tables behind, even when the fault lies after a
    // valid font definition.
    EXPECT_FALSE(font->widths || font->vf_fonts || font->vf_packets) << c.what;
    EXPECT_TRUE(Logged(std::string("ERROR in VF file: ") + c.message)) << c.what << "\n" << AllMessages();
  }
  // Codes above 255 go into the two-level tables; the base tables stay reachable through entry 0.
  std::string path = Put("wide.vf", VF().Font(0, "tst10").Short(65, 0x100000, {65}).Long(0x1234, 0x80000, {66}).Post());
  AppFont* wide = AppFont_Lookup("wide");
  ASSERT_EQ(Load_VF(wide, path.c_str()), 1) << AllMessages();
  ASSERT_TRUE(wide->vf_super && wide->width_super);
  EXPECT_EQ(wide->vf_super[0], wide->vf_packets);
  EXPECT_EQ(wide->width_super[0], wide->widths);
  // The high byte of the code picks the table and the low byte the entry, so 0x1234 is found at
  // [0x12][0x34].
  EXPECT_EQ(wide->width_super[0x12][0x34], 0x8000u);
  EXPECT_TRUE(wide->vf_super[0x12][0x34]);
  EXPECT_EQ(wide->widths[65], 0x10000u);
}

}  // namespace
