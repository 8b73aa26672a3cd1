// The reading operators from strandel's command line (-u), as scripts call them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// The VM entry points at texmf/startup under the installation root, the same directory that the
// constructor below creates and fills.
const char kIni[] = "[TNS]\nVM=$SELFAUTOPARENT/texmf/startup//\n[memory]\n";

// One throwaway installation for a test. The constructor builds it and copies three startup files
// in, and the destructor removes the whole root, so anything a test writes under inst.root goes
// with it.
struct Strandel {
  testsupport::Installation inst;
  Strandel() {
    inst = testsupport::MakeInstallation("fonts-strandel", {"strandel", "tnsmsg"}, kIni);
    std::string startup = inst.root + "/texmf/startup";
    fs::create_directories(startup);
    std::string tree = testsupport::InstallationTree() + "/texmf/startup";
    fs::copy_file(tree + "/PSKernel.ps", startup + "/PSKernel.ps");
    fs::copy_file(tree + "/Strandel.PL", startup + "/Strandel.PL");
    fs::copy_file(tree + "/FontPrograms.ps", startup + "/FontPrograms.ps");
  }
  ~Strandel() { testsupport::RemoveTree(inst.root); }
  // Starts a new strandel process for each call, so definitions made by one piece of code never
  // reach the next. The exit status is dropped unless the caller passes a place for it.
  std::string Run(const std::string& code, int* status = nullptr) const {
    std::string out;
    int s = testsupport::Run({inst.bin + "/strandel", "-u", "-c", code}, inst.Environment(), &out);
    if (status) *status = s;
    return out;
  }
};

bool Readable(const char* path) { return access(path, R_OK) == 0; }

// Reads a big-endian number; at + 3 must lie inside b. Each byte passes through uint8_t first,
// because a signed char above 0x7F would otherwise spread its sign over the higher bytes.
uint32_t Get32(const std::string& b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) | (uint32_t(uint8_t(b[at + 2])) << 8) |
         uint8_t(b[at + 3]);
}
// Overwrites four bytes that must already exist, high byte first; it never lengthens b.
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A collection of whole font files: each member's table offsets moved by where it lands.
std::string Collection(const std::vector<std::string>& fonts) {
  // Tag, version, count and one offset per font: 20 bytes for two fonts. The version needs its
  // explicit length because its literal begins with a NUL.
  std::string out = "ttcf" + std::string("\0\1\0\0", 4) + std::string(4 + 4 * fonts.size(), '\0');
  Put32(out, 8, static_cast<uint32_t>(fonts.size()));
  for (size_t i = 0; i < fonts.size(); i++) {
    while (out.size() % 4) out += '\0';
    std::string f = testsupport::ReadFile(fonts[i]);
    // Taken after the padding, so each font starts on a multiple of four.
    uint32_t base = static_cast<uint32_t>(out.size());
    int tables = (uint8_t(f[4]) << 8) | uint8_t(f[5]);
    // The table directory starts at byte 12 with 16 bytes per table, the offset at byte 8 of each.
    // In a collection these offsets count from the start of the whole file, hence the added base.
    for (int t = 0; t < tables; t++) Put32(f, 12 + 16 * t + 8, Get32(f, 12 + 16 * t + 8) + base);
    Put32(out, 12 + 4 * i, base);
    out += f;
  }
  return out;
}

TEST(StrandelFonts, ReadingOperators) {
  const char* ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const char* otf = "/usr/share/texmf/fonts/opentype/public/lm/lmroman10-regular.otf";
  if (!Readable(ttf) || !Readable(otf)) GTEST_SKIP() << "fonts-dejavu-core or fonts-lmodern is not installed";
  Strandel s;
  std::string ttc = s.inst.root + "/two.ttc";
  testsupport::WriteFile(ttc, Collection({ttf, "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"}));
  // The printed values run together without separators: "41000750" is the length 4, then 1000,
  // then the width 750 of A.
  struct Case {
    std::string code, output;
  } cases[] = {
      {std::string("(") + ttf + ") loadttfglyphs dup /.notdef get = /A known =", "0true"},
      {std::string("(") + otf + ") loadttfmetric length = = /A get =", "41000750"},
      {std::string("(") + otf + ") outlira dup /unitsPerEm get = /Post get 1 get =", "1000/acute.dup"},
      // The first family record, the Macintosh one.
      {std::string("64 string 1 (") + ttf + ") ttfnametable =", "(DejaVu Sans)"},
      // Collection members by the ";N" suffix.
      {"(" + ttc + ";1) outlira /WeightClass get (w=) print =", "w=700"},
      {"(" + ttc + ") outlira /WeightClass get (w=) print =", "w=400"},
      {"(" + ttc + ";1) loadttfmetric pop pop /A get (w=) print =", "w=1585"},
      {"(/no/such.ttf) loadttfglyphs", "Error: /rangecheck"},
  };
  // Only a substring is compared, so other output around the expected text does not fail a case.
  for (const Case& c : cases) {
    std::string out = s.Run(c.code);
    EXPECT_NE(out.find(c.output), std::string::npos) << c.code << "\n" << out;
  }
}

}  // namespace
