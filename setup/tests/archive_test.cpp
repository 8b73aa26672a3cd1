// Installation modules and package files, made by an independent writer (vrpmake.py: python's
// lzma and zlib, GNU tar) and read back by vrptool and the library.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/msgbox.h"
#include "testsupport.h"
#include "vrp/archive.h"
#include "vrp/groups.h"
#include "vrp/index.h"
#include "vrp/profile.h"

namespace {

using namespace std::string_literals;

// The tool comes from the installation tree and the maker script from the source tree, and both
// run as child processes.
std::string Tool() { return testsupport::InstallationTree() + "/bin/vrptool"; }
std::string Maker() { return testsupport::SourceTree() + "/setup/tests/vrpmake.py"; }

// The buffer is emptied first because the tests reuse one string over many runs. A null pointer is
// allowed for callers that want just the exit code.
int Exec(std::vector<std::string> argv, std::string* out) {
  if (out) out->clear();
  return testsupport::Run(argv, {}, out);
}
// vrptool's standard output and error together (for its messages).
int Vrp(std::vector<std::string> args, std::string* out) {
  args.insert(args.begin(), Tool());
  return Exec(args, out);
}
// vrptool's standard output alone (for the bytes of an entry).
int VrpOut(std::vector<std::string> args, std::string* out) {
  // Callers pass the command and its operands alone; the program's path goes in front as argv[0].
  args.insert(args.begin(), Tool());
  out->clear();
  testsupport::Child child = testsupport::Start(args, {}, false);
  return testsupport::Finish(child, out);
}
// An ASSERT returns from the function it stands in, so a failed maker run marks the test as failed
// but the calling test goes on.
void Make(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/python3", Maker()});
  std::string out;
  ASSERT_EQ(Exec(args, &out), 0) << out;
}

// Works on a copy and overwrites as many bytes as it inserts, so every offset behind the patch
// holds as long as the patch ends within the data.
std::string Patch(std::string data, size_t at, const std::string& bytes) {
  data.replace(at, bytes.size(), bytes);
  return data;
}

// Each test gets a temporary folder of its own, removed again in TearDown, so names like "raw" or
// "f.vrp" can recur across tests. P gives the path of a name in that folder; a "+member" appended
// to a module's path names a file inside that module.
class Packages : public ::testing::Test {
 protected:
  void SetUp() override { dir = testsupport::MakeTempDir("vrppkg"); }
  void TearDown() override { testsupport::RemoveTree(dir); }
  std::string P(const std::string& name) { return dir + "/" + name; }
  std::string dir;
};

TEST_F(Packages, OwnFormListAndCatGiveEveryEntryBack) {
  std::string big;
  // Takes the top byte of a product modulo 2^32, which gives the same bytes on every run: i = 1
  // yields 0x9E, i = 2 yields 0x3C.
  for (int i = 0; i < 300000; i++) big += static_cast<char>((i * 2654435761u) >> 24);
  testsupport::WriteFile(P("big.bin"), big);
  testsupport::WriteFile(P("a.sty"), "\\ProvidesPackage{a}\n");
  testsupport::WriteFile(P("empty"), "");
  // Each operand is the entry's name, an equals sign and the file to read, so the two names may
  // differ, as with empty.txt and the file "empty".
  Make({"own", P("p.vrp"), "tex\\latex\\a.sty=" + P("a.sty"), "big.bin=" + P("big.bin"), "empty.txt=" + P("empty")});
  std::string out;
  ASSERT_EQ(Vrp({"list", P("p.vrp")}, &out), 0) << out;
  struct stat st;
  stat(P("a.sty").c_str(), &st);
  // A listing line is time, size and name. The time must be the source file's modification time,
  // and 20 is the length of the line written to a.sty, its newline included.
  EXPECT_NE(out.find(std::to_string(st.st_mtime) + " 20 tex\\latex\\a.sty\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" 300000 big.bin\n"), std::string::npos);
  EXPECT_NE(out.find(" 0 empty.txt\n"), std::string::npos);
  ASSERT_EQ(VrpOut({"cat", P("p.vrp"), "big.bin"}, &out), 0);
  // Comparing inside EXPECT_TRUE keeps 300000 binary bytes out of a failure message, which shows
  // the size instead.
  EXPECT_TRUE(out == big) << out.size();
  // The entry was stored with backslashes; cat must also find it by forward slashes.
  ASSERT_EQ(VrpOut({"cat", P("p.vrp"), "tex/latex/a.sty"}, &out), 0);
  EXPECT_EQ(out, "\\ProvidesPackage{a}\n");
  ASSERT_EQ(VrpOut({"cat", P("p.vrp"), "empty.txt"}, &out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(VrpOut({"cat", P("p.vrp"), "none"}, &out), 1);
}

TEST_F(Packages, StreamHeadersAndDamage) {
  // Raw entry streams wrapped by python's lzma with the real size in the header.
  auto own = [](uint32_t length, const std::string& name, const std::string& data) {
    std::string e;
    for (int s = 24; s >= 0; s -= 8) e += static_cast<char>(0);
    for (int s = 24; s >= 0; s -= 8) e += static_cast<char>(length >> s);
    e += static_cast<char>(name.size());
    return e + name + data;
  };
  // A negative length (0xFFFFFFFF read as -1) or an empty name is a regular end with exit 0. Five
  // bytes where a header needs at least nine, or one byte of data where ten are promised, is an
  // error with exit 1. In the cut data case the entry is still listed, with its claimed length of
  // 10.
  struct Case {
    const char* what;
    std::string raw;
    int exit;
    const char* listing;
  } cases[] = {
      {"empty stream", "", 0, ""},
      {"name length 0 ends", own(1, "a", "x") + own(1, "", "y"), 0, "0 1 a\n"},
      {"negative length ends", own(1, "a", "x") + own(0xFFFFFFFF, "b", ""), 0, "0 1 a\n"},
      {"climbs out", own(1, "..\\x", "x"), 1, ""},
      {"absolute", own(1, "/etc/x", "x"), 1, ""},
      {"cut header", own(1, "a", "x") + std::string(5, '\0'), 1, "0 1 a\n"},
      {"cut data", own(10, "a", "x"), 1, "0 10 a\n"},
  };
  for (const auto& c : cases) {
    testsupport::WriteFile(P("raw"), c.raw);
    Make({"stream", P("s.vrp"), P("raw")});
    std::string out;
    EXPECT_EQ(VrpOut({"list", P("s.vrp")}, &out), c.exit) << c.what << ": " << out;
    // Compares the beginning of the output alone, so an entry listed before the error must be
    // there, while an empty listing accepts whatever was printed.
    EXPECT_EQ(out.substr(0, strlen(c.listing)), c.listing) << c.what;
  }

  // This entry is 15 bytes: 9 of fixed header fields, 1 of name and 5 of data. The damaged
  // variants below are patches of its packed form.
  testsupport::WriteFile(P("raw"), own(5, "a", "hello"));
  Make({"stream", P("s.vrp"), P("raw")});
  std::string good = testsupport::ReadFile(P("s.vrp")), out;
  // The patches follow the LZMA file header of 13 bytes: properties at 0, dictionary size at 1,
  // unpacked size at 5, both lowest byte first. A size of eight FF bytes means unknown, and 00 00
  // 00 80 followed by zeros is 2147483648. Nine bytes cut the header short, and offset 14 lies in
  // the compressed data. Strings with zero bytes in them need their explicit length.
  struct Bad {
    const char* what;
    std::string data;
    const char* error;
  } bad[] = {
      {"unknown size", Patch(good, 5, std::string(8, '\xFF')), "ERROR: LZMA stream of unknown size refused."},
      {"2 GiB", Patch(good, 5, std::string("\x00\x00\x00\x80\x00\x00\x00\x00", 8)), "ERROR: LZMA stream of 2147483648"},
      {"gzip", "\x1F\x8B" + good.substr(2), "INTERNAL ERROR: This build of SETUP don't support GZIP compression."},
      {"short", good.substr(0, 9), "ERROR: LZMA stream header too short."},
      {"damaged", Patch(good, 14, std::string(6, '\xFF')), "ERROR: LZMA decompression error."},
  };
  for (const auto& b : bad) {
    testsupport::WriteFile(P("bad.vrp"), b.data);
    EXPECT_EQ(Vrp({"list", P("bad.vrp")}, &out), 1) << b.what;
    EXPECT_NE(out.find(b.error), std::string::npos) << b.what << ": " << out;
  }
  // A header that claims a 4 GiB dictionary costs nothing: the dictionary is the unpacked size.
  testsupport::WriteFile(P("dict.vrp"), Patch(good, 1, std::string(4, '\xFF')));
  ASSERT_EQ(VrpOut({"cat", P("dict.vrp"), "a"}, &out), 0);
  EXPECT_EQ(out, "hello");
  FILE* file = fopen(P("dict.vrp").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  {
    // The inner block ends the stream's life before the file under it is closed.
    vrp::Package_Stream stream;
    ASSERT_EQ(vrp::Open_Package_Stream(stream, file, static_cast<int64_t>(good.size()), vrp::kStreamLzma), 1);
    // The header claims FFFFFFFF, but 15 unpacked bytes need no more than LZMA's smallest
    // dictionary, 4096 bytes.
    EXPECT_EQ(vrp::Package_Stream_Dictionary_Size(stream), 4096u);
  }
  fclose(file);
}

TEST_F(Packages, TarFormFromGnuTar) {
  std::string tree = P("t");
  // 2 + 57 + 1 + 60 make 120 characters, and the file name adds 30. At 150 the path is too long
  // for the 100 bytes of the tar name field, so ustar has to split it between the prefix and name
  // fields, and the reader has to join them again.
  std::string deep = "t/" + std::string(57, 'd') + "/" + std::string(60, 'e');
  ASSERT_EQ(Exec({"/bin/mkdir", "-p", P(deep), P("t/empty")}, nullptr), 0);
  std::string longName = deep + "/" + std::string(25, 'f') + ".tex";  // 150 characters in all
  ASSERT_EQ(longName.size(), 150u);
  testsupport::WriteFile(P(longName), "long\n");
  std::string odd(1000, 'z');
  testsupport::WriteFile(P("t/odd.bin"), odd);  // data padded to 1024
  testsupport::WriteFile(P("t/after.txt"), "after\n");
  std::string out;
  // Packs paths relative to the test folder with GNU tar, then wraps the archive as an LZMA
  // stream; the .tgz here is just a name, with no gzip in it. The shared output string is
  // overwritten by each call.
  auto tar = [&](std::vector<std::string> args, const std::string& name) {
    std::vector<std::string> argv = {"/bin/tar", "-C", dir, "-cf", P(name + ".tar")};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(Exec(argv, &out), 0) << out;
    Make({"stream", P(name + ".tgz"), P(name + ".tar")});
  };
  tar({"--format=ustar", "t"}, "u");
  ASSERT_EQ(Vrp({"list", "--tar", P("u.tgz")}, &out), 0) << out;
  // The listing shows tar names with backslashes, while cat below takes the name with slashes.
  std::string wanted = longName;
  for (char& c : wanted)
    if (c == '/') c = '\\';
  EXPECT_NE(out.find(" 5 " + wanted + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" 6 t\\after.txt\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("empty"), std::string::npos);  // folders are no file entries
  ASSERT_EQ(VrpOut({"cat", "--tar", P("u.tgz"), longName}, &out), 0);
  EXPECT_EQ(out, "long\n");
  // The 24 bytes of padding after the 1000 must not come out with the entry.
  ASSERT_EQ(VrpOut({"cat", "--tar", P("u.tgz"), "t/odd.bin"}, &out), 0);
  EXPECT_EQ(out, odd);

  // What ends a package as an invalid entry: GNU long names, links, names that climb out.
  tar({"--format=gnu", "t"}, "g");
  // In GNU format a name beyond 100 characters is preceded by a special entry called
  // ././@LongLink, which the reader refuses instead of interpreting.
  EXPECT_EQ(Vrp({"list", "--tar", P("g.tgz")}, &out), 1);
  EXPECT_NE(out.find("././@LongLink"), std::string::npos) << out;
  ASSERT_EQ(symlink("after.txt", P("t/link").c_str()), 0);
  // The order of the operands matters: the regular file has to come before the link to show that
  // entries ahead of the invalid one are still listed.
  tar({"--format=ustar", "t/after.txt", "t/link"}, "l");
  EXPECT_EQ(Vrp({"list", "--tar", P("l.tgz")}, &out), 1);
  EXPECT_NE(out.find(" 6 t\\after.txt\n"), std::string::npos) << out;  // the entries before it stay
  // The transform turns the leading t/ into ../, and -P keeps tar from stripping that prefix
  // again.
  tar({"--format=ustar", "-P", "--transform=s,^t/,../,", "t/after.txt"}, "up");
  EXPECT_EQ(Vrp({"list", "--tar", P("up.tgz")}, &out), 1);
  EXPECT_NE(out.find("invalid entry name '..\\after.txt'"), std::string::npos) << out;
  // A size field with blanks and letters between its digits reads the octal digits alone.
  std::string header(512, '\0');
  header.replace(0, 5, "x.txt");
  // The size field starts at offset 124. Its digits 0, 0, 0 and 5 make octal 5, the length of
  // "hello"; a reader that stopped at the first blank would get 0.
  header.replace(124, 7, "0 0a0 5", 7);
  header[156] = '0';
  // The tar checksum is the sum of the header's bytes with its own field at offset 148 counted as
  // eight blanks, so the blanks must be in place before the summing.
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  // Bytes are summed as unsigned; the total is at most 512 * 255 = 130560, which fits the six
  // octal digits written below.
  for (unsigned char c : header) sum += c;
  char checksum[8];
  snprintf(checksum, sizeof checksum, "%06o", sum);
  // Writes six digits and the NUL; the eighth byte keeps its blank.
  header.replace(148, 7, checksum, 7);
  // 5 + 507 bytes fill one 512-byte block, and two blocks of zeros end the archive.
  testsupport::WriteFile(P("s.tar"), header + "hello" + std::string(507 + 1024, '\0'));
  Make({"stream", P("s.tgz"), P("s.tar")});
  ASSERT_EQ(VrpOut({"cat", "--tar", P("s.tgz"), "x.txt"}, &out), 0);
  EXPECT_EQ(out, "hello");

  // The first header in l.tar is that of t/after.txt, so byte 0 is the first letter of a name.
  // Making it a capital lowers the sum by 32, and the stored checksum no longer fits.
  std::string plain = testsupport::ReadFile(P("l.tar"));
  plain[0] = 'T';  // the name changes, the checksum does not
  testsupport::WriteFile(P("c.tar"), plain);
  Make({"stream", P("c.tgz"), P("c.tar")});
  EXPECT_EQ(Vrp({"list", "--tar", P("c.tgz")}, &out), 1);
  EXPECT_NE(out.find("wrong checksum"), std::string::npos) << out;
}

// Needs kpsewhich and these three fonts on the machine. Each font is packed twice into one
// package, and both entries must come back byte for byte equal to the installed file.
TEST_F(Packages, TeXLiveType1FontsRebuilt) {
  // "RD" fonts, a "-|" font, and charstrings of 255 bytes and more in each.
  for (const char* name : {"cmr10.pfb", "esint10.pfb", "fplbj8a.pfb"}) {
    std::string path;
    ASSERT_EQ(Exec({"/usr/bin/kpsewhich", name}, &path), 0) << name;
    // Drops the newline kpsewhich prints, which would otherwise become part of the path.
    path.erase(path.find_last_not_of("\n") + 1);
    Make({"own", P("f.vrp"), "--pack-fonts", std::string("fonts\\") + name + "=" + path, "plain.pfb=" + path});
    std::string original = testsupport::ReadFile(path), out;
    ASSERT_EQ(VrpOut({"cat", P("f.vrp"), std::string("fonts/") + name}, &out), 0) << name;
    EXPECT_TRUE(out == original) << name << ": " << out.size() << " bytes, not " << original.size();
    ASSERT_EQ(VrpOut({"cat", P("f.vrp"), "plain.pfb"}, &out), 0);  // no kind 4: copied as it is
    EXPECT_TRUE(out == original) << name << ": " << out.size() << " bytes";
  }
}

TEST_F(Packages, FontSegmentsThatRunPast) {
  // Builds a font of segments, each opened by 0x80 and a kind: a text segment of 5 bytes, a kind 4
  // segment holding the given bytes, and the end mark of kind 3. Lengths are four bytes, lowest
  // first; the two upper ones are fixed at zero, so the content must stay below 65536 bytes. The
  // 23 bytes of the "sound" case give 17 00 00 00.
  auto font = [](const std::string& plain) {
    std::string f = "\x80\x01" + std::string("\x05\0\0\0", 4) + "%!PS\n";
    uint32_t n = static_cast<uint32_t>(plain.size());
    f += std::string("\x80\x04") + static_cast<char>(n) + static_cast<char>(n >> 8) + '\0' + '\0' + plain;
    return f + "\x80\x03";
  };
  std::string head = "abcd/RD{string}def ";
  // In a kind 4 segment the byte 0x1B announces a charstring: a length byte follows, then that
  // many bytes. A length byte of 255 says that the real length is in the next two bytes, highest
  // first, so FF 00 01 is followed by the single byte z. The failing cases promise 9 bytes and
  // hold 2, give one of the two length bytes, or end at the marker. The s suffix keeps the zero
  // bytes in the literals.
  struct Case {
    const char* what;
    std::string data;
    int exit;
  } cases[] = {
      {"sound", font(head + "\x1b\x02xy"s), 0},
      {"255 form", font(head + "\x1b\xff\x00\x01z"s), 0},
      {"charstring past the end", font(head + "\x1b\x09xy"s), 1},
      {"length past the end", font(head + "\x1b\xff\x00"s), 1},
      {"marker at the end", font(head + "\x1b"s), 1},
      {"segment length past the entry", std::string("\x80\x04\xff\xff\xff\x7f", 6) + "abc", 1},
  };
  for (const auto& c : cases) {
    testsupport::WriteFile(P("x.pfb"), c.data);
    // Without --pack-fonts the hand-made segments go into the package unchanged, so the rebuilding
    // on reading is what meets the bad lengths.
    Make({"own", P("f.vrp"), "x.pfb=" + P("x.pfb")});
    std::string out;
    EXPECT_EQ(VrpOut({"cat", P("f.vrp"), "x.pfb"}, &out), c.exit) << c.what << ": " << out;
  }
}

// The case's name also tells the maker which form of module to write. Messages and listing are
// searched together, because the expected text is an error in some cases and a line of the listing
// in others.
TEST_F(Packages, InstallationModules) {
  struct Case {
    const char* name;
    int exit;
    const char* text;
  } cases[] = {
      {"normal", 0, "member -STUB- 0 "},
      {"split", 0, "stub SETUP.INI\n"},   // a stub ending in "BLES" hides the first signature
      {"nostub", 0, "member SETUP.INI 19 76 "},
      {"stubsize", 1, "has wrong size."},
      {"garbage", 1, "has a garbage at end of itself."},
      {"negative", 1, "BAD RECORD (type=3 at 41)"},
      {"pastend", 1, "BAD RECORD (type=3 at 41)"},
      {"badini", 1, "Archive file `SETUP.INI' in installation module"},
  };
  for (const auto& c : cases) {
    Make({"module", P(std::string(c.name) + ".exe"), c.name});
    std::string out;
    EXPECT_EQ(Vrp({"module", P(std::string(c.name) + ".exe")}, &out), c.exit) << c.name << ": " << out;
    EXPECT_NE(out.find(c.text), std::string::npos) << c.name << ": " << out;
  }
  std::string out;
  // The same module that failed above is accepted once --yes is given.
  EXPECT_EQ(Vrp({"module", P("garbage.exe"), "--yes"}, &out), 0) << out;
  ASSERT_EQ(Vrp({"list", P("normal.exe") + "+base.vrp"}, &out), 0) << out;
  EXPECT_NE(out.find("0 3 a.txt\n"), std::string::npos);
  ASSERT_EQ(VrpOut({"cat", P("normal.exe") + "+base.vrp", "a.txt"}, &out), 0) << out;
  // Compares just the end of the output, so text printed ahead of the entry does not matter.
  EXPECT_EQ(out.substr(out.size() - 3), "abc");
  EXPECT_EQ(Vrp({"list", P("normal.exe") + "+none.vrp"}, &out), 1);
}

// Stands in for the message box while the library runs inside the test process, so that no box
// waits for a user; it answers 0 to every question.
int Quiet(const char*, const char*, int, int, int) { return 0; }

TEST_F(Packages, ModuleMembersAndControlIni) {
  platform::SetMessageBoxHook(Quiet);
  // The library keeps memory files, groups and the index in process-wide state. They are emptied
  // first so that the counts and lookups below see this module alone.
  vrp::Clear_Memory_Files();
  vrp::Reset_Groups();
  vrp::Index() = vrp::Package_Index();
  Make({"module", P("many.exe"), "many"});
  ASSERT_EQ(vrp::Open_Source_Archive(P("many.exe")), 1);
  const auto& m = vrp::Module();
  EXPECT_EQ(m.members.size(), static_cast<size_t>(vrp::kMaxMembers));
  // The member past the table is checked and still becomes a memory INI file.
  EXPECT_NE(vrp::Find_Memory_File(P("many.exe") + "+late.ini"), nullptr);
  // The default is empty, so a lost section, key or file would show up as "" instead of "v".
  EXPECT_EQ(vrp::Profile_String("L", "k", "", P("many.exe") + "+late.ini"), "v");
  // The control INI came with CR LF: read without the CRs, and its groups are loaded.
  EXPECT_EQ(m.controlIni, P("many.exe") + "+SETUP.INI");
  EXPECT_EQ(vrp::Profile_String("Info", "Version", "", m.controlIni), "1.5");
  ASSERT_EQ(vrp::Group_Table().size(), 1u);
  EXPECT_TRUE(vrp::Group_Table()[0].required);
  EXPECT_EQ(vrp::Installation_Title(), "Installation of the Test 1.5 (1998) for Lgsigq HbV");
  // Closing comes after the last look at the module's data through m.
  vrp::Close_Source_Archive();
  platform::SetMessageBoxHook(nullptr);
}

}  // namespace

namespace {

// Checks the tool's writers against other programs: pack against xz and python, pack --tar against
// xz and tar, the index line against zlib and hashlib. The package made first is then reused for
// the index and for the bundled module.
TEST_F(Packages, MakersAgainstXzTarAndPython) {
  std::string src = P("src");
  ASSERT_EQ(Exec({"/bin/mkdir", "-p", src + "/texmf/tex/latex/x", src + "/doc", src + "/texmf/fonts"}, nullptr), 0);
  testsupport::WriteFile(src + "/texmf/tex/latex/x/x.sty", "\\ProvidesPackage{x}\n");
  testsupport::WriteFile(src + "/doc/readme.txt", std::string(70000, 'r'));
  std::string cmr;
  ASSERT_EQ(Exec({"/usr/bin/kpsewhich", "cmr10.pfb"}, &cmr), 0);
  cmr.erase(cmr.find_last_not_of('\n') + 1);
  std::string font = testsupport::ReadFile(cmr);
  testsupport::WriteFile(src + "/texmf/fonts/cmr10.pfb", font);

  std::string out;
  ASSERT_EQ(Vrp({"pack", P("x.vrp"), src}, &out), 0) << out;
  // xz reads what the SDK's encoder wrote; python reads the entries out of it.
  const char* reader =
      "import struct,subprocess,sys\n"
      "raw=subprocess.run(['xz','--format=lzma','-dc',sys.argv[1]],check=True,capture_output=True).stdout\n"
      "at=0\n"
      "while at<len(raw):\n"
      "  t,n,k=struct.unpack('>IiB',raw[at:at+9]);name=raw[at+9:at+9+k].decode();at+=9+k\n"
      "  print(name,n,open(sys.argv[2]+'/'+name.replace('\\\\','/'),'rb').read()==raw[at:at+n]);at+=n\n";
  // The script walks the unpacked bytes entry by entry, 9 header bytes, then name, then data, and
  // prints True where the data equals the source file.
  ASSERT_EQ(Exec({"/usr/bin/python3", "-c", reader, P("x.vrp"), src}, &out), 0) << out;
  // The entries are expected in sorted order with backslashes in their names. 35752 is the size of
  // the installed cmr10.pfb, so a different build of the font would change this line.
  EXPECT_EQ(out, "doc\\readme.txt 70000 True\ntexmf\\fonts\\cmr10.pfb 35752 True\ntexmf\\tex\\latex\\x\\x.sty 20 True\n");

  ASSERT_EQ(Vrp({"pack", "--tar", P("x.tgz"), src}, &out), 0) << out;
  ASSERT_EQ(Exec({"/bin/mkdir", P("untar")}, nullptr), 0);
  // The two paths reach the shell as $0 and $1, so they need no quoting inside the script.
  ASSERT_EQ(Exec({"/bin/sh", "-c", "xz --format=lzma -dc \"$0\" | tar -x -C \"$1\"", P("x.tgz"), P("untar")}, &out), 0)
      << out;
  EXPECT_TRUE(testsupport::ReadFile(P("untar/texmf/fonts/cmr10.pfb")) == font);
  ASSERT_EQ(VrpOut({"cat", "--tar", P("x.tgz"), "doc/readme.txt"}, &out), 0);
  EXPECT_EQ(out.size(), 70000u);

  // The index line: size, CRC and SHA-256 as zlib and hashlib see the file.
  ASSERT_EQ(VrpOut({"line", "x", "tex/latex", "3", P("x.vrp"), "base"}, &out), 0);
  std::string oracle;
  // Prints the CRC as two hexadecimal halves without leading zeros: 0x12340005 would appear as
  // 1234-5.
  ASSERT_EQ(Exec({"/usr/bin/python3", "-c",
                  "import hashlib,sys,zlib;d=open(sys.argv[1],'rb').read();c=zlib.crc32(d);"
                  "print(':%d:%x-%x:base:%s'%(len(d),c>>16,c&0xffff,hashlib.sha256(d).hexdigest()))",
                  P("x.vrp")},
                 &oracle),
            0);
  oracle.pop_back();
  // rfind with position 0 finds a match at the very start or none, so this tests that the output
  // begins with the index line.
  EXPECT_EQ(out.rfind(":x:tex/latex:0.101:3" + oracle + "\n", 0), 0u) << out << oracle;
  EXPECT_NE(out.find("\n./fonts:\ncmr10.pfb\n\n./tex/latex/x:\nx.sty\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("readme"), std::string::npos);  // only the texmf part is listed
  // The output of "line", put under a base line, serves as a complete index file, so what one
  // command writes the other must be able to read.
  testsupport::WriteFile(P("ls-R.net"), "%base=http://h\n" + out);
  std::string index;
  ASSERT_EQ(VrpOut({"index", P("ls-R.net")}, &index), 0);
  EXPECT_NE(index.find("pkg x.vrp|tex/latex|0|3|0|0.101|"), std::string::npos);
  // The text after the oracle's last colon is the SHA-256, which must close the package's line.
  EXPECT_NE(index.find("|base|" + oracle.substr(oracle.rfind(':') + 1) + "\n"), std::string::npos) << index;

  // A module of the tool's own making reads back, and its package with it.
  testsupport::WriteFile(P("SETUP.INI"), "[Info]\r\nProduct=X\r\n");
  testsupport::WriteFile(P("stub"), "#!/bin/sh\nexit 0\n");
  // The operands are the module to write, the stub, the control INI, and then members as
  // name=file. The stub file serves a second time as the content of doc\a.txt.
  ASSERT_EQ(Vrp({"bundle", P("m.exe"), P("stub"), P("SETUP.INI"), "x.vrp=" + P("x.vrp"), "doc\\a.txt=" + P("stub")},
                &out),
            0)
      << out;
  ASSERT_EQ(VrpOut({"module", P("m.exe")}, &out), 0);
  EXPECT_NE(out.find("member x.vrp "), std::string::npos);
  EXPECT_NE(out.find(" 1\nmember doc\\a.txt "), std::string::npos) << out;
  EXPECT_NE(out.find("control " + P("m.exe") + "+SETUP.INI\n"), std::string::npos) << out;
  ASSERT_EQ(VrpOut({"cat", P("m.exe") + "+x.vrp", "texmf/tex/latex/x/x.sty"}, &out), 0);
  EXPECT_EQ(out, "\\ProvidesPackage{x}\n");
  testsupport::WriteFile(P("stub"), "ends in BLES");
  // The reader copes with a stub ending in BLES, as the "split" case shows, but the bundler
  // refuses to write one.
  EXPECT_EQ(Vrp({"bundle", P("m.exe"), P("stub"), P("SETUP.INI")}, &out), 1);
}

}  // namespace
