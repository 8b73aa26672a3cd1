// Tagged memory, CRC-32, clocks, files and folders, text conversion and paths.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel_test.h"
#include "platform/msgbox.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Live counts are compared with values taken on entry, since the attached kernel may hold tagged
// blocks of its own. The byte count must grow by the 100 asked for, not by a rounded size.
TEST(TaggedMemory, TableEntriesAndMessages) {
  kt::MessageCapture capture;
  int blocks = XMem_LiveBlocks();
  size_t bytes = XMem_LiveBytes();
  char* a = static_cast<char*>(xmalloc(100, "TestA"));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 100; i++) EXPECT_EQ(a[i], 0);
  EXPECT_EQ(XMem_LiveBlocks(), blocks + 1);
  EXPECT_EQ(XMem_LiveBytes(), bytes + 100);
  int entry = XMem_EntryOf(a);
  ASSERT_GE(entry, 0);

  // Freeing and allocating again takes the same entry.
  xfree(a, "TestA");
  EXPECT_EQ(XMem_LiveBlocks(), blocks);
  EXPECT_EQ(XMem_LiveBytes(), bytes);
  int used = XMem_EntriesUsed();
  void* b = xmalloc(7, "TestB");
  EXPECT_EQ(XMem_EntryOf(b), entry);
  // The count of used entries stays the same because the freed entry is taken again before the
  // table grows.
  EXPECT_EQ(XMem_EntriesUsed(), used);

  // A block xmalloc did not give is refused and left alone; so is null.
  char local[8];
  capture.Clear();
  xfree(local, "TestForeign");
  // The whole list is compared, so one refused free must give exactly one line, and that line
  // names the tag passed to xfree.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"ERROR: xfree can't find chunk in TestForeign"}));
  xfree(nullptr, "TestNull");
  EXPECT_TRUE(capture.Has("ERROR: Try to deallocate NULL at TestNull"));
  // A second free of the same block is a foreign block too.
  xfree(b, "TestB");
  capture.Clear();
  // No xmalloc may come between the two frees: a new block could get the same address, and this
  // call would then release it instead of being refused.
  xfree(b, "TestB");
  EXPECT_TRUE(capture.Has("ERROR: xfree can't find chunk in TestB"));

  char* copy = xstrdup("a tagged copy");
  EXPECT_STREQ(copy, "a tagged copy");
  EXPECT_GE(XMem_EntryOf(copy), 0);
  xfree(copy, "copy");
}

TEST(TaggedMemory, ManyBlocksFreedInAnyOrder) {
  int blocks = XMem_LiveBlocks();
  std::vector<void*> live;
  // The sizes run from 0 to 63, so requests for zero bytes are among them.
  for (int i = 0; i < 20000; i++) live.push_back(xmalloc(static_cast<size_t>(i % 64), "Many"));
  for (size_t i = 0; i < live.size(); i += 2) xfree(live[i], "Many");
  // Takes the odd indices from the back: 19999, 19997, down to 1. Then 1 - 2 wraps to the largest
  // size_t, which is not below live.size(), and the loop ends. This needs an even number of
  // blocks; with an odd number the even indices would be freed twice.
  for (size_t i = live.size() - 1; i < live.size(); i -= 2) xfree(live[i], "Many");
  EXPECT_EQ(XMem_LiveBlocks(), blocks);
}

TEST(TaggedMemory, FailedAllocationIsReported) {
  kt::MessageCapture capture;
  // Half the range of size_t, 2^63 - 1 bytes where it has 64 bits, is more than an allocator can
  // give. In a sanitizer build the null depends on the option set in test_main.cpp.
  void* p = xmalloc(~size_t{0} / 2, "Huge");
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(capture.Has("ERROR: Out of memory on malloc of "));
  EXPECT_TRUE(capture.Has(" for Huge"));
}

// The CRC of zlib as python3 computes it.
TEST(Checksums, Crc32MatchesZlib) {
  std::vector<std::string> texts = {"", "a", "123456789", "The quick brown fox jumps over the lazy dog",
                                    std::string(1000, '\xff') + "tail"};
  for (const std::string& t : texts) {
    std::string hex;
    // The unsigned type prevents sign extension where char is signed: 0x80 would otherwise print
    // as ffffff80 and be cut to ff by the three-byte buffer.
    for (unsigned char c : t) {
      char h[3];
      snprintf(h, sizeof h, "%02x", c);
      hex += h;
    }
    std::string out;
    int rc = testsupport::Run({"/usr/bin/python3", "-c",
                               "import zlib,sys; print(zlib.crc32(bytes.fromhex(sys.argv[1])))", hex},
                              {}, &out);
    ASSERT_EQ(rc, 0);
    // stoul stops at the newline that print adds. It is used because a CRC may exceed 2147483647,
    // which a 32-bit int cannot hold.
    uint32_t expected = static_cast<uint32_t>(std::stoul(out));
    EXPECT_EQ(Update_CRC32(0, reinterpret_cast<const uint8_t*>(t.data()), static_cast<uint32_t>(t.size())), expected);
    // In pieces of odd sizes, continuing from the previous result.
    uint32_t crc = 0;
    // The last piece is cut to what is left: the 1004-byte text gives 143 pieces of 7 and one of
    // 3. For the empty text the loop does not run and crc stays 0, the CRC of no data.
    for (size_t i = 0; i < t.size(); i += 7) {
      size_t n = std::min<size_t>(7, t.size() - i);
      crc = Update_CRC32(crc, reinterpret_cast<const uint8_t*>(t.data() + i), static_cast<uint32_t>(n));
    }
    EXPECT_EQ(crc, expected);
  }
  // A null buffer gives 0, not the running value 1234, whatever length is passed.
  EXPECT_EQ(Update_CRC32(1234, nullptr, 10), 0u);
}

TEST(Clocks, MillisecondsGoForward) {
  uint32_t a = Get_Clock();
  usleep(20000);
  uint32_t b = Get_Clock();
  // The unsigned difference stays right even if the 32-bit counter wraps between the readings: 4 -
  // 0xFFFFFFF0 is 20. The lower bound is under the 20 ms slept to allow for a coarse clock, and
  // the upper one leaves room for a busy machine.
  EXPECT_GE(b - a, 15u);
  EXPECT_LT(b - a, 5000u);
  EXPECT_FLOAT_EQ(Clock_ms(250), 250.0f);
}

TEST(Random, FifteenBitGenerator) {
  // The seed must be set right before the checks, as any draw in between would shift the sequence.
  CLib_srand(1);
  // The first values of the generator the random operators were written for.
  EXPECT_EQ(CLib_rand(), 41);
  EXPECT_EQ(CLib_rand(), 18467);
  EXPECT_EQ(CLib_rand(), 6334);
  for (int i = 0; i < 1000; i++) {
    int r = CLib_rand();
    EXPECT_GE(r, 0);
    EXPECT_LE(r, 32767);
  }
}

// Answers of the message box, in turn; counts the questions.
struct Answers {
  // Static because the hook is a plain function pointer and carries no object. The lists therefore
  // outlive a test, and SetUp has to empty them.
  static inline std::vector<int> queue;
  static inline std::vector<std::string> asked;
  static int Box(const char* text, const char* caption, int yesNo, int, int icon) {
    asked.push_back(std::string(caption) + "|" + text);
    EXPECT_EQ(yesNo, 1);
    EXPECT_EQ(icon, 2);
    // With no answer left the box says no, so a test that queues too few answers ends instead of
    // retrying forever.
    if (queue.empty()) return 0;
    int a = queue.front();
    queue.erase(queue.begin());
    return a;
  }
};

class FileHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("pskfiles");
    Answers::queue.clear();
    Answers::asked.clear();
    platform::SetMessageBoxHook(&Answers::Box);
  }
  void TearDown() override {
    // The hook is process-wide, so it is taken off before tests outside this fixture run.
    platform::SetMessageBoxHook(nullptr);
    testsupport::RemoveTree(dir_);
  }
  std::string dir_;
};

TEST_F(FileHelpers, DeleteAsksAgainWhileTheAnswerIsYes) {
  std::string file = dir_ + "/gone.txt";
  testsupport::WriteFile(file, "x");
  EXPECT_EQ(Delete_File(file.c_str()), 1);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(Answers::asked.empty());

  // The file is already gone, so the first try and both retries fail. Each failure asks once,
  // which makes three questions, and the final 0 gives up.
  Answers::queue = {1, 1, 0};
  EXPECT_EQ(Delete_File(file.c_str()), 0);
  ASSERT_EQ(Answers::asked.size(), 3u);
  EXPECT_EQ(Answers::asked[0], "Lgsigq HbV File Writing Problem|Can't delete file:\n" + file +
                                   "\nbecause of No such file or directory\n\nDo you want retry ?");
}

TEST_F(FileHelpers, RenameReplacesAndRefusesAMissingSource) {
  std::string a = dir_ + "/a.txt", b = dir_ + "/b.txt";
  EXPECT_EQ(Rename_File(a.c_str(), b.c_str()), 0);
  // A missing source fails without a question, unlike a missing target folder below.
  EXPECT_TRUE(Answers::asked.empty());
  testsupport::WriteFile(a, "new");
  testsupport::WriteFile(b, "old");
  EXPECT_EQ(Rename_File(a.c_str(), b.c_str()), 1);
  EXPECT_EQ(testsupport::ReadFile(b), "new");
  EXPECT_FALSE(fs::exists(a));

  // A target in a folder that does not exist: the question, then given up.
  testsupport::WriteFile(a, "again");
  std::string nowhere = dir_ + "/no/such/c.txt";
  EXPECT_EQ(Rename_File(a.c_str(), nowhere.c_str()), 0);
  ASSERT_EQ(Answers::asked.size(), 1u);
  EXPECT_NE(Answers::asked[0].find("Can't rename file:\n" + a + " to " + nowhere + "\nbecause of "), std::string::npos);
}

TEST_F(FileHelpers, MakeDirsMakesParentsAndNativeSeparators) {
  std::string path = dir_ + "\\one\\two/three";
  // Make_Dirs rewrites the separators in place, so it gets a writable copy with its own
  // terminator.
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back(0);
  // Here 0 means success, the opposite of Delete_File and Rename_File.
  EXPECT_EQ(Make_Dirs(buffer.data()), 0);
  EXPECT_EQ(std::string(buffer.data()), dir_ + "/one/two/three");
  EXPECT_TRUE(fs::is_directory(dir_ + "/one/two/three"));
  EXPECT_EQ(Make_Dirs(buffer.data()), 0);  // existing
  // Under a plain file nothing can be made.
  testsupport::WriteFile(dir_ + "/file", "x");
  std::string under = dir_ + "/file/sub";
  std::vector<char> bad(under.begin(), under.end());
  bad.push_back(0);
  EXPECT_NE(Make_Dirs(bad.data()), 0);
  char empty[1] = {0};
  EXPECT_NE(Make_Dirs(empty), 0);
}

TEST(Paths, BackslashesAbsolutePathsAndReadingNumbers) {
  char p[] = "a\\b/c\\";
  // Despite its name, the function turns backslashes into forward slashes. It works on the
  // caller's buffer, hence the array p.
  EXPECT_STREQ(To_Backslashes(p), "a/b/c/");
  EXPECT_EQ(To_Backslashes(nullptr), nullptr);

  // A letter with a colon, a leading slash or two leading backslashes make a path absolute; a
  // single backslash or a digit before the colon does not.
  struct {
    const char* path;
    int absolute;
  } cases[] = {{"C:", 1}, {"c:\\x", 1}, {"/usr", 1}, {"\\\\server\\share", 1}, {"\\single", 0},
               {"relative/x", 0}, {"", 0}, {"1:", 0}};
  for (const auto& c : cases) EXPECT_EQ(Is_Absolute_Path(c.path), c.absolute) << c.path;

  std::string dir = testsupport::MakeTempDir("pskread");
  std::string file = dir + "/n.bin";
  testsupport::WriteFile(file, std::string("\x12\x34\x56\x78\x9a", 5));
  FILE* f = fopen(file.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Read_BigEndian(f, 2), 0x1234);
  EXPECT_EQ(Read_BigEndian(f, 2), 0x5678);
  EXPECT_EQ(Read_BigEndian(f, 3), 0x9a0000);  // bytes past the end count as 0
  fclose(f);
  testsupport::RemoveTree(dir);
}

TEST(Paths, RelativeToTheDocumentFolder) {
  // The folder is matched without regard to case or kind of separator, and the rest of the path is
  // returned as written.
  snprintf(TeX_DocumentDir, sizeof TeX_DocumentDir, "/Work/Doc/");
  EXPECT_STREQ(Relative_Path("/work/doc/chapter.tex"), "chapter.tex");
  EXPECT_STREQ(Relative_Path("\\WORK\\DOC\\sub/x.tex"), "sub/x.tex");
  EXPECT_STREQ(Relative_Path("/work/doc/"), "/work/doc/");  // nothing follows
  EXPECT_STREQ(Relative_Path("/elsewhere/x.tex"), "/elsewhere/x.tex");

  struct {
    const char* a;
    const char* b;
    // Zero means equal, but the other values are no sort order: /x/y against /x/yz gives -1 in
    // both directions.
    int result;
  } cases[] = {
      {"/Work/Doc/a/b", "A\\B", 0},          // b taken under the document folder
      {"/work/doc/a\xa0" "b", "a b", 0},     // the no-break space stands for a blank
      {"/x/y", "/X/Y", 0},                   // absolute b stays as it is
      {"*name", "*NAME", 0},
      {"/x/y", "/x/z", 1},
      {"/x/y", "/x/yz", -1},
      {"/x/yz", "/x/y", -1},
      {"", "", 0},
      {"", "b", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(Compare_Path(c.a, c.b), c.result) << c.a << " vs " << c.b;
  // The folder is a global, so it is emptied for later tests; with no folder set, paths come back
  // unchanged.
  TeX_DocumentDir[0] = 0;
  EXPECT_STREQ(Relative_Path("/work/doc/chapter.tex"), "/work/doc/chapter.tex");
}

TEST(TextConversion, Utf8AndUtf16) {
  // Against the encoder of python3 for a mixed text.
  const std::u16string units = u"A\u00e9\u20ac\U0001F600z";
  std::vector<uint8_t> utf8(32);
  int n = Unicode_to_UTF8(reinterpret_cast<const uint16_t*>(units.data()), static_cast<int>(units.size()), utf8.data(),
                          static_cast<int>(utf8.size()));
  // Surrogates are encoded each on their own, three bytes apiece.
  const uint8_t expected[] = {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80, 0x7A};
  // Six units give 1 + 2 + 3 + 3 + 3 + 1 = 13 bytes; the terminator is not counted.
  ASSERT_EQ(n, static_cast<int>(sizeof expected));
  EXPECT_EQ(std::vector<uint8_t>(utf8.begin(), utf8.begin() + n), std::vector<uint8_t>(expected, expected + n));
  EXPECT_EQ(utf8[n], 0);

  uint16_t euro = 0x20AC;
  uint8_t four[4] = {9, 9, 9, 9};
  EXPECT_EQ(Unicode_to_UTF8(&euro, 1, four, 4), 3);
  EXPECT_EQ(four[3], 0);
  uint8_t three[3] = {9, 9, 9};
  // The three bytes would fit, but not the terminator, so the character is dropped whole and the
  // result is an empty string.
  EXPECT_EQ(Unicode_to_UTF8(&euro, 1, three, 3), 0);
  EXPECT_EQ(three[0], 0);

  uint16_t back[16];
  const uint8_t text[] = {0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80};
  n = UTF8_to_Unicode(text, sizeof text, back, 16);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(back[0], 0x41);
  EXPECT_EQ(back[1], 0xE9);
  EXPECT_EQ(back[2], 0x20AC);
  EXPECT_EQ(back[3], 0xF600);  // kept to 16 bits
  EXPECT_EQ(back[4], 0);
  // At most max - 1 units.
  EXPECT_EQ(UTF8_to_Unicode(text, sizeof text, back, 2), 1);
  EXPECT_EQ(back[1], 0);
  // A sequence cut by the end reads nothing beyond it.
  const uint8_t cut[] = {0x41, 0xE2, 0x82};
  n = UTF8_to_Unicode(cut, sizeof cut, back, 16);
  // The cut sequence E2 82 becomes one replacement unit, not one for each byte.
  EXPECT_EQ(n, 2);
  EXPECT_EQ(back[1], 0xFFFD);
}

TEST(ProgramFiles, PrivateIniIsSearchedUpwards) {
  std::string program = Program_Path();
  ASSERT_FALSE(program.empty());
  EXPECT_TRUE(fs::exists(program));
  std::string name = fs::path(program).stem().string();
  // One folder up, in the second form: <parent>/Varnel/<name>/<name>.ini.
  fs::path parent = fs::path(program).parent_path().parent_path();
  fs::path ini = parent / "Varnel" / name / (name + ".ini");
  fs::create_directories(ini.parent_path());
  testsupport::WriteFile(ini.string(), "[x]\n");
  kt::MessageCapture capture;
  // The result is kept for the life of the process, so this must be the first call; an earlier one
  // would have fixed the answer before the file existed.
  std::string found = Private_INI();
  // Removed before the checks, so a failure leaves nothing behind, and the last check can only be
  // met from the kept result.
  fs::remove_all(parent / "Varnel");
  EXPECT_EQ(found, ini.string());
  EXPECT_TRUE(capture.Has("Check INI File: " + (fs::path(program).parent_path() / (name + ".ini")).string()));
  EXPECT_TRUE(capture.Has("Private INI file: " + ini.string()));
  EXPECT_STREQ(Private_INI(), found.c_str());  // kept
}

}  // namespace
