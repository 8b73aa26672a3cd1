// The PK decoder: every character of the PK fonts TeX Live ships (and a font made here with mf
// and gftopk) against the bitmaps pktype lists; hand-made packets for the forms, the limits and
// the damage; the TeXPKDecode filter over the kernel's file slots.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "attach.h"
#include "pkfont/pkdecode.h"
#include "pkfont/pkfilter.h"
#include "pskernel/pskernel.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Every message while it lives.
struct Messages {
  // The hook is a plain function pointer and can capture nothing, so it finds the live object
  // through this pointer. The destructor sets it to null, so two objects must not overlap: the end
  // of the inner one would stop the outer one's recording.
  static inline std::vector<std::string>* lines = nullptr;
  std::vector<std::string> mine;
  PSMessageHook previous;
  Messages() : previous(PS_getmessagehook()) {
    lines = &mine;
    // Prefix and text arrive separately and are joined into one line, a null part counting as
    // empty, so Has can look for "PKDecode ERROR: " and its reason together.
    PS_setmessagehook([](const char* p, const char* t) {
      if (lines) lines->push_back(std::string(p ? p : "") + (t ? t : ""));
      return 1;
    });
  }
  ~Messages() {
    PS_setmessagehook(previous);
    lines = nullptr;
  }
  bool Has(const std::string& text) const {
    for (const std::string& l : mine)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// A file that cannot be opened gives an empty string; CompareWithPkType then stops at its check of
// the first offset.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// One character as pktype lists it: where its packet starts, its size, and its pixels.
struct Listed {
  size_t offset = 0;
  int code = 0;
  uint32_t w = 0, h = 0;
  std::vector<std::string> rows;  // '*' black, '.' white
};

// Turns pktype's run listing into rows: "(n)" white runs, plain numbers black runs, "[n]" the
// repeat count of the row in which the next run starts.
void ExpandRuns(const std::string& text, Listed& c) {
  // Pixels of runs not yet cut into rows. One run may end several rows, so finishRows takes out as
  // many whole rows as there are and leaves the rest for the next run.
  std::string row;
  // The index of the row to repeat, or -1 when no repeat count is waiting. With w 4, "[2]2(2)"
  // sets pendingRow 0 and repeat 2; the runs fill "**..", which becomes row 0 and is copied twice,
  // three equal rows in all.
  long pendingRow = -1, repeat = 0;
  size_t i = 0;
  auto finishRows = [&]() {
    // The limit of c.h rows drops the rest of a run that goes on past the last row, and c.w > 0
    // keeps a character without width from gaining empty rows.
    while (row.size() >= c.w && c.w > 0 && c.rows.size() < c.h) {
      c.rows.push_back(row.substr(0, c.w));
      row.erase(0, c.w);
      if (pendingRow == static_cast<long>(c.rows.size()) - 1) {
        for (long k = 0; k < repeat; k++) c.rows.push_back(c.rows.back());
        pendingRow = -1;
      }
    }
  };
  while (i < text.size()) {
    char ch = text[i];
    if (ch == '(' || ch == '[' || isdigit(static_cast<unsigned char>(ch))) {
      char close = ch == '(' ? ')' : ch == '[' ? ']' : 0;
      if (close) i++;
      size_t start = i;
      while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) i++;
      long n = std::stol(text.substr(start, i - start));
      if (close) i++;
      if (ch == '[') {
        // Finished rows have already left the buffer, so the number of rows so far is the index of
        // the row being filled, even when the count stands in the middle of it.
        pendingRow = static_cast<long>(c.rows.size());
        repeat = n;
      } else {
        row.append(static_cast<size_t>(n), ch == '(' ? '.' : '*');
        finishRows();
      }
    } else {
      i++;
    }
  }
}

// pktype's listing of a PK file, parsed.
std::vector<Listed> PkType(const std::string& path) {
  std::string out;
  int status = testsupport::Run({"/usr/bin/pktype", path}, {"PATH=/usr/bin:/bin"}, &out);
  EXPECT_EQ(status, 0) << path;
  std::vector<Listed> chars;
  std::istringstream lines(out);
  std::string line, runs;
  // inRaster holds from a character's size line until a line that cannot belong to its raster;
  // bitmap tells whether those lines are pixel rows or run counts.
  bool inRaster = false, bitmap = false;
  // Ends the current character. Run counts are gathered over all its lines and expanded only here,
  // because a row may go on from one line to the next; pixel rows were stored as they came.
  // Calling it again is harmless, as inRaster is then false.
  auto finish = [&]() {
    if (!chars.empty() && inRaster && !bitmap) ExpandRuns(runs, chars.back());
    inRaster = false;
    runs.clear();
  };
  while (std::getline(lines, line)) {
    // The number before the colon is the packet's byte offset in the file, which is where
    // CompareWithPkType starts the decoder.
    size_t colon = line.find(":  Flag byte = ");
    if (colon != std::string::npos) {
      finish();
      Listed c;
      c.offset = std::stoul(line.substr(0, colon));
      sscanf(line.c_str() + colon, ":  Flag byte = %*d  Character = %d", &c.code);
      chars.push_back(c);
      continue;
    }
    if (chars.empty()) continue;
    unsigned w, h;
    int dynf;
    if (sscanf(line.c_str(), "  Dynamic packing variable = %d", &dynf) == 1) {
      bitmap = dynf == 14;
      continue;
    }
    if (sscanf(line.c_str(), "  Height = %u  Width = %u", &h, &w) == 2) {
      chars.back().h = h;
      chars.back().w = w;
      inRaster = true;
      continue;
    }
    if (!inRaster || line.find("TFM width") != std::string::npos) continue;
    // Raster lines are indented, so a line that starts with anything but a blank, or is too short
    // to hold pixels, closes the raster. The length test also keeps substr(2) below within the
    // line.
    if (line.size() < 2 || line[0] != ' ' || isdigit(static_cast<unsigned char>(line[0]))) {
      finish();
      continue;
    }
    if (line.find("Special") != std::string::npos || line.find("Postamble") != std::string::npos ||
        line.find("No op") != std::string::npos) {
      finish();
      continue;
    }
    if (bitmap) {
      std::string r = line.substr(2);
      while (!r.empty() && r.back() == ' ') r.pop_back();
      chars.back().rows.push_back(r);
    } else {
      runs += line + " ";
    }
  }
  // No further line follows the last character to close it, so its runs are expanded here.
  finish();
  return chars;
}

// Draws the bitmap in the notation of Listed::rows. Pixel 9 of a row, for example, is bit 0x40 of
// the row's byte 1. Padding bits do not show in the result, so CompareWithPkType tests them
// itself.
std::vector<std::string> Rows(const std::vector<uint8_t>& bitmap, const pkfont::PKHeader& h) {
  std::vector<std::string> rows;
  for (uint32_t r = 0; r < h.height; r++) {
    std::string row;
    for (uint32_t c = 0; c < h.width; c++)
      row += (bitmap[r * h.rowbytes + c / 8] & (0x80 >> (c % 8))) ? '*' : '.';
    rows.push_back(row);
  }
  return rows;
}

// Every character of the file decodes to pktype's pixels, with no message and the padding bits 0.
void CompareWithPkType(const std::string& path, int* compared) {
  // The count goes out through a pointer because the ASSERT macros need a function that returns
  // void.
  std::string bytes = ReadBytes(path);
  std::vector<Listed> listed = PkType(path);
  ASSERT_FALSE(listed.empty()) << path;
  for (const Listed& c : listed) {
    ASSERT_LT(c.offset, bytes.size());
    Messages messages;
    pkfont::PKHeader h;
    std::vector<uint8_t> bitmap;
    // The decoder is given all the rest of the file, not just one packet, and has to find the
    // packet's end from the pixels alone.
    pkfont::PK_DecodeBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + c.offset, bytes.size() - c.offset, h,
                           bitmap);
    SCOPED_TRACE(path + " character " + std::to_string(c.code));
    EXPECT_TRUE(messages.mine.empty()) << messages.mine.front();
    ASSERT_EQ(h.width, c.w);
    ASSERT_EQ(h.height, c.h);
    ASSERT_EQ(c.rows.size(), c.h);
    EXPECT_EQ(Rows(bitmap, h), c.rows);
    // For w 9 the last byte of a row holds one pixel and the mask 0x7F covers its seven padding
    // bits. A width divisible by 8 has no padding, and the mask would be 0xFF over real pixels, so
    // the loop is not entered.
    for (uint32_t r = 0; r < h.height && h.width % 8; r++)
      EXPECT_EQ(bitmap[r * h.rowbytes + h.rowbytes - 1] & (0xFF >> (h.width % 8)), 0);
    (*compared)++;
  }
}

std::vector<std::string> TeXLivePkFonts() {
  std::vector<std::string> files;
  for (const char* dir : {"/usr/share/texlive/texmf-dist/fonts/pk/ljfour/public/cm/dpi600",
                          "/usr/share/doc/texlive-doc/pdftex/tests/06-pkmap"}) {
    // With an error code a missing directory gives an empty iteration instead of an exception, so
    // a machine without these fonts ends in the caller's skip.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string name = e.path().string();
      if (name.size() > 2 && name.compare(name.size() - 2, 2, "pk") == 0) files.push_back(name);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(PkFonts, EveryCharacterOfTeXLivesFontsEqualsPkType) {
  std::vector<std::string> files = TeXLivePkFonts();
  if (files.empty() || !fs::exists("/usr/bin/pktype")) GTEST_SKIP() << "no PK fonts or no pktype";
  int compared = 0;
  for (const std::string& f : files) CompareWithPkType(f, &compared);
  EXPECT_GE(compared, 128 * static_cast<int>(files.size()));
}

// A 100 dpi cmr10 made by mf and gftopk: small characters, so most packets are bit-mapped.
TEST(PkFonts, AFontMadeByMetafontEqualsPkType) {
  if (!fs::exists("/usr/bin/mf") || !fs::exists("/usr/bin/gftopk")) GTEST_SKIP() << "mf or gftopk missing";
  std::string dir = testsupport::MakeTempDir("pk-mf");
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir};
  std::string out;
  std::string cd = "cd '" + dir + "' && ";
  // The mode's 600 dpi times 100/600 gives 100 dpi, hence the 100 in the names of the gf and pk
  // files.
  int s = testsupport::Run({"/bin/sh", "-c", cd + "mf '\\mode:=ljfour; mag:=100/600; nonstopmode; input cmr10'"},
                           env, &out);
  ASSERT_EQ(s, 0) << out;
  s = testsupport::Run({"/bin/sh", "-c", cd + "gftopk cmr10.100gf cmr10.100pk"}, env, &out);
  ASSERT_EQ(s, 0) << out;
  int compared = 0;
  CompareWithPkType(dir + "/cmr10.100pk", &compared);
  EXPECT_EQ(compared, 128);
  std::string listing;
  testsupport::Run({"/usr/bin/pktype", dir + "/cmr10.100pk"}, env, &listing);
  // Without a packet of packing variable 14 the comparison would pass and never have run the
  // bit-mapped decoder.
  EXPECT_NE(listing.find("packing variable = 14"), std::string::npos) << "no bit-mapped packet to compare";
  testsupport::RemoveTree(dir);
}

// ---- Hand-made packets -----------------------------------------------------------------------

using Bytes = std::vector<uint8_t>;

// A short-form header: flag, packet length, code 'A', TFM width, dm, w, h, hoff, voff.
Bytes Short(int flag, int w, int h, const Bytes& raster) {
  // The length counts the bytes after the character code: 3 + 1 + 4 = 8 and the raster. It has a
  // single byte here, so a raster may have at most 247 bytes, and the flag's low three bits must
  // be 0.
  Bytes b = {static_cast<uint8_t>(flag), static_cast<uint8_t>(8 + raster.size()), 65, 0, 0, 0, 10,
             static_cast<uint8_t>(w), static_cast<uint8_t>(h), 0, 0};
  b.insert(b.end(), raster.begin(), raster.end());
  return b;
}

// A long-form header with w and h of 4 bytes.
Bytes Long(int dynf, uint32_t w, uint32_t h, const Bytes& raster) {
  // The low bits 7 choose the long form and leave bit 3 clear, so a run-length raster would start
  // with white. The header takes 1 + 9 * 4 = 37 bytes, the count expected below for characters
  // refused as too large.
  Bytes b = {static_cast<uint8_t>(dynf << 4 | 7)};
  auto put4 = [&](uint32_t v) {
    for (int k = 3; k >= 0; k--) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
  };
  // Seven fields of 4 bytes follow the character code: 28 bytes and the raster.
  put4(static_cast<uint32_t>(28 + raster.size()));
  put4(65);
  put4(0);
  put4(0);
  put4(0);
  put4(w);
  put4(h);
  put4(0);
  put4(0);
  b.insert(b.end(), raster.begin(), raster.end());
  return b;
}

struct Case {
  const char* what;
  Bytes packet;
  std::vector<std::string> rows;  // expected pixels
  const char* message;            // expected message, or null for none
  size_t read;                    // bytes the decoder must read (0: the whole packet)
};

TEST(PkPackets, FormsLimitsAndDamage) {
  // Low flag bits 4 choose the form with two-byte sizes and offsets: w is 0, 9 and h is 0, 2.
  Bytes extended = {0xE4, 0, 11, 65, 0, 0, 0, 0, 10, 0, 9, 0, 2, 0, 0, 0, 0, 0xFF, 0xBF, 0xC0};
  // In the run cases each nybble up to 8 is a run by itself. The 200 pixel run is the nybbles 0,
  // 7, 15: 7 * 16 + 15 = 127, and 127 - 15 * 8 + 193 = 200. In the recursive case the inner count
  // yields 0, so no row is copied and the four runs of 2 fill both rows themselves.
  const Case cases[] = {
      // dyn_f 14, w 9, h 2: 18 bits from 3 bytes, each row in two bytes.
      {"bit-mapped", Short(0xE0, 9, 2, {0xFF, 0xBF, 0xC0}), {"*********", ".********"}, nullptr, 0},
      {"extended short form", extended, {"*********", ".********"}, nullptr, 0},
      {"long form", Long(14, 9, 2, {0xFF, 0xBF, 0xC0}), {"*********", ".********"}, nullptr, 0},
      // dyn_f 8, black first: [2] then 2 black 2 white in a 4-wide row: three identical rows.
      {"repeat count", Short(0x88, 4, 3, {0xE2, 0x22}), {"**..", "**..", "**.."}, nullptr, 0},
      {"repeat count 15", Short(0x88, 4, 2, {0xF2, 0x20}), {"**..", "**.."}, nullptr, 0},
      {"recursive repeat", Short(0x88, 4, 2, {0xEF, 0x22, 0x22}), {"**..", "**.."},
       "recursive repeat count in pk file", 0},
      // A repeat count beyond the rows left: cut at the bitmap's end.
      {"repeat beyond the rows", Short(0x88, 4, 2, {0xE5, 0x22}), {"**..", "**.."}, "more bits than required",
       0},
      // One black run of 200 pixels in a 4 x 2 character.
      {"run beyond the rows", Short(0x88, 4, 2, {0x07, 0xF0}), {"****", "****"}, "more bits than required", 0},
      {"too few runs", Short(0x88, 4, 2, {0x22}), {"**..", "...."}, "more bits than required", 0},
      {"PK special first", [] {
         Bytes b = {240, 3, 'a', 'b', 'c', 244, 0, 0, 0, 1, 246};
         Bytes p = Short(0xE0, 9, 2, {0xFF, 0xBF, 0xC0});
         b.insert(b.end(), p.begin(), p.end());
         return b;
       }(),
       {"*********", ".********"}, nullptr, 0},
      {"post", {245, 0xE0, 9}, {}, "unexpected PK command", 1},
      {"pre", {247, 89, 1}, {}, "unexpected PK command", 1},
      {"undefined command", {250, 0xE0, 9}, {}, "unexpected PK command", 1},
      {"w above 65535", Long(14, 70000, 1, {0xFF}), {}, "character too large", 37},
      {"bitmap above 16 MB", Long(14, 65535, 65535, {0xFF}), {}, "character too large", 37},
      {"header cut short", {0xE0, 9, 65, 0}, {}, "end of data inside the packet header", 0},
      {"raster cut short", Short(0xE0, 9, 2, {0xFF}), {"********.", "........."}, "raster ends before the bitmap", 0},
      {"packet length too small", [] {
         Bytes b = Short(0xE0, 9, 2, {0xFF, 0xBF, 0xC0});
         // 3 does not exceed the short form's minimum, which brings the message, but the decoder
         // goes on and the pixels still come out whole.
         b[1] = 3;
         return b;
       }(),
       {"*********", ".********"}, "packet length too small", 0},
      {"empty character", Short(0xE0, 0, 0, {}), {}, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Messages messages;
    pkfont::PKHeader h;
    std::vector<uint8_t> bitmap;
    size_t read = pkfont::PK_DecodeBytes(c.packet.data(), c.packet.size(), h, bitmap);
    EXPECT_EQ(read, c.read ? c.read : c.packet.size());
    // A bitmap refused for its size leaves width and height set in the header while the bitmap is
    // empty, so Rows would read outside it.
    std::vector<std::string> rows = bitmap.empty() ? std::vector<std::string>{} : Rows(bitmap, h);
    EXPECT_EQ(rows, c.rows);
    EXPECT_EQ(bitmap.size(), h.size);
    if (c.message)
      EXPECT_TRUE(messages.Has(std::string("PKDecode ERROR: ") + c.message)) << c.message;
    else
      EXPECT_TRUE(messages.mine.empty()) << messages.mine.front();
  }
}

// ---- The filter over file slots ---------------------------------------------------------------

// Reads a slot to its end.
Bytes Drain(int slot) {
  Bytes b;
  for (int c; (c = PS_getc(PS_fileslot(slot))) >= 0;) b.push_back(static_cast<uint8_t>(c));
  return b;
}

TEST(PkFilter, BitmapsFromTheSlotsBufferOrTheirOwnBlock) {
  // A 256-byte bitmap (w 8, h 256) fits the slot's buffer; 257 bytes (w 8, h 257) do not.
  for (uint32_t h : {256u, 257u}) {
    // At w 8 each raster byte is exactly one row, so the bitmap equals the raster and h is also
    // its size in bytes.
    Bytes packet = Long(14, 8, h, Bytes(h, 0xA5));
    packet.push_back(0x77);  // the byte after the raster stays in the source
    int source;
    ASSERT_EQ(PS_stringfile(packet.data(), static_cast<int>(packet.size()), &source), 0);
    int slot;
    ASSERT_EQ(PK_Decode(source, &slot), 0);
    PSFile* f = PS_fileslot(slot);
    // The finished stream's name has a small k, unlike the operator's.
    EXPECT_STREQ(f->name, "TeXPkDecode");
    // This has to come before Drain, since reading moves cur away from the start of the bitmap.
    EXPECT_EQ(f->cur == f->buffer, h <= 256) << h;
    EXPECT_EQ(Drain(slot), Bytes(h, 0xA5));
    EXPECT_EQ(PS_getc(PS_fileslot(source)), 0x77);
    EXPECT_EQ(PS_closefile(slot), 0);
    PS_closefile(source);
  }
}

TEST(PkFilter, NoFreeSlotIsLimitcheck) {
  Bytes packet = Short(0xE0, 9, 2, {0xFF, 0xBF, 0xC0});
  int source;
  ASSERT_EQ(PS_stringfile(packet.data(), static_cast<int>(packet.size()), &source), 0);
  std::vector<int> taken;
  Messages quiet;
  for (int i; (i = PS_newfile("test")) >= 0;) {
    // Marks the slot as held, as PK_Decode does for its own; a negative savelevel there means a
    // slot that was given up.
    PS_fileslot(i)->savelevel = 0;
    taken.push_back(i);
  }
  int slot = -1;
  EXPECT_EQ(PK_Decode(source, &slot), static_cast<int>(PS_Errors.limitcheck));
  for (int i : taken) PS_closefile(i);
  // The refused call returned before reading a byte, so the same source still gives the whole
  // packet.
  ASSERT_EQ(PK_Decode(source, &slot), 0);
  EXPECT_EQ(Drain(slot), (Bytes{0xFF, 0x80, 0x7F, 0x80}));
  PS_closefile(slot);
  PS_closefile(source);
}

TEST(PkFilter, TheSetHasOneFilter) {
  ASSERT_NE(TeXPKDecode_Set.names, nullptr);
  EXPECT_STREQ(TeXPKDecode_Set.names[0].name, "/TeXPKDecode");
  // A null name ends the table, so the set holds one operator.
  EXPECT_EQ(TeXPKDecode_Set.names[1].name, nullptr);
  EXPECT_EQ(TeXPKDecode_Set.init(), 0);
  EXPECT_EQ(TeXPKDecode_Set.startup, nullptr);
}

// Starts the kernel once before the first test: the filter tests need its file slots, and the
// messages pass through its hook.
class AttachedKernel : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::AttachToInstallation("pkfont", "pkfont.test");
    ASSERT_FALSE(inst_.root.empty());
    ASSERT_EQ(PS_initcore(), 1);
    PS_resetstacks();
  }
  void TearDown() override { testsupport::DetachInstallation(inst_); }

 private:
  testsupport::Installation inst_;
};

}  // namespace

// GoogleTest takes ownership of the environment object and deletes it, so it must come from new
// and not be freed here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new AttachedKernel);
  return RUN_ALL_TESTS();
}
