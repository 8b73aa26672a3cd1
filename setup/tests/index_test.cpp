// The package index, the memory INI reader, setup groups, sizes and setup values.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/cachekey.h"
#include "platform/shm.h"
#include "testsupport.h"
#include "vrp/crc.h"
#include "vrp/groups.h"
#include "vrp/install.h"
#include "vrp/index.h"
#include "vrp/profile.h"
#include "vrp/select.h"
#include "vrp/setuplog.h"

namespace {

// The fixture gives each test a new temporary folder and puts the process-wide setup state back to
// defaults, because the vrp functions take their paths, package table, groups and log from
// globals, not parameters. A test writes an index through Load, or INI files directly, calls the
// function under test and reads the outcome back from those globals. SetUp has to run before Load,
// since Load writes to the index path SetUp chose. A value such as criticalAllowed or
// distRootFound left by one test would otherwise change the next.
class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir("vrpindex");
    vrp::Setup() = vrp::Setup_Paths();
    vrp::Setup().controlIni = dir + "/SETUP.INI";
    vrp::Setup().indexPath = dir + "/ls-R.net";
    vrp::Index() = vrp::Package_Index();
    vrp::Reset_Groups();
    vrp::Clear_Memory_Files();
    vrp::Set_Setup_Log(nullptr);
  }
  void TearDown() override { testsupport::RemoveTree(dir); }
  // Replaces the index file and reads it again. The result is the number of installed packages
  // whose offered revision is newer, or -1 when the file can't be read. A second call in the same
  // test starts a new package table instead of adding to the old one.
  int Load(const std::string& text) {
    testsupport::WriteFile(vrp::Setup().indexPath, text);
    return vrp::Load_TEXMFNET_Index();
  }
  std::string dir;
};

TEST_F(IndexTest, PackageLinesAndTheirFields) {
  // An [Installed] value is size, then revision: old.vrp has revision 2 here and is offered at 3,
  // while current.vrp has 7 and so needs nothing.
  testsupport::WriteFile(vrp::Setup().controlIni,
                         "[Installed]\nold.vrp=1.5,2\nzero.vrp=1.0,0\ncurrent.vrp=2,7\n");
  std::string sha(64, 'A');
  // The fields are name, folder, size, revision, archive size, CRC, required packages and SHA-256,
  // separated by colons. Lines that don't begin with a colon, like the folder listing after "old",
  // make no record, so eight kinds of input here leave six packages.
  std::string text =
      "% ls-R.net\n"
      ":old:tex/latex:1.25:3:1000:abcd-12:base,ams\n"
      "./tex/latex/old:\nold.sty\n"
      ":zero::0.5:0:10:0-0\n"
      ":current:fonts:2:-3:20:1-2::" + sha + "\n"
      ":neg::1:-3\n"
      ":many:a:1:1:1:1-1:r:" + std::string(64, 'b') + ":9:10:11:12:13:14:15:16:17:18:19\n"
      ":badsha::1:1:1:0-0::xyz\n";
  EXPECT_EQ(Load(text), 1);  // only "old" is installed below its offered revision
  const auto& p = vrp::Index().packages;
  ASSERT_EQ(p.size(), 6u);
  EXPECT_EQ(p[0].name, "old.vrp");
  EXPECT_EQ(p[0].path, "tex/latex");
  EXPECT_FLOAT_EQ(p[0].size, 1.25f);
  EXPECT_EQ(p[0].revision, 3);
  EXPECT_EQ(p[0].installed, 2);
  EXPECT_EQ(p[0].mark, 1);
  EXPECT_EQ(p[0].archiveSize, 1000);
  // The CRC is written as two hexadecimal halves: abcd is the high 16 bits and 12 the low 16,
  // which gives 0xabcd0012.
  EXPECT_EQ(p[0].crc, 0xabcd0012u);
  EXPECT_EQ(p[0].requiresList, "base,ams");
  // The offset points just past the record's own line, at the file listing that belongs to the
  // package.
  EXPECT_EQ(text.substr(p[0].listingOffset, 17), "./tex/latex/old:\n");
  EXPECT_EQ(p[1].revision, 1);   // 0 becomes 1
  EXPECT_EQ(p[1].installed, 1);  // an [Installed] revision of 0 counts as 1
  EXPECT_EQ(p[1].requiresList, "");  // fewer than 8 fields
  EXPECT_EQ(p[2].revision, 1);   // -3 becomes 1
  // The digest was given in capitals and is stored in lower case, so later comparisons need only
  // one form.
  EXPECT_EQ(p[2].sha256, std::string(64, 'a'));
  EXPECT_EQ(p[3].mark, 0);
  EXPECT_EQ(p[3].crc, 0u);  // missing fields read as empty
  // Fields after the eighth are ignored and don't spoil the record.
  EXPECT_EQ(p[4].requiresList, "r");
  // A digest that isn't 64 hexadecimal digits is dropped, but the package stays.
  EXPECT_EQ(p[5].sha256, "");
}

TEST_F(IndexTest, HostileNamesAndFoldersAreSkipped) {
  // The first five have a name that is a path, a parent reference or empty. The next six have a
  // folder that is absolute or holds an empty, "." or ".." component, and the last has a character
  // not allowed in a name.
  const char* bad[] = {":../x::1:1\n", ":a/b::1:1\n", ":a\\b::1:1\n", ":..::1:1\n", ":::1:1\n",
                       ":x:/etc:1:1\n", ":x:\\etc:1:1\n", ":x:a//b:1:1\n", ":x:a/../b:1:1\n",
                       ":x:./a:1:1\n", ":x:a/.:1:1\n", ":x;rm:a:1:1\n"};
  for (const char* line : bad) {
    // The valid line after each bad one proves that only the bad record is skipped and reading
    // goes on. Its folder also shows that dots and dashes inside a component are accepted.
    EXPECT_EQ(Load(std::string(line) + ":good:a/b-c.d:1:1\n"), 0) << line;
    ASSERT_EQ(vrp::Index().packages.size(), 1u) << line;
    EXPECT_EQ(vrp::Index().packages[0].name, "good.vrp");
  }
}

TEST_F(IndexTest, BasesFixedListsAndLongLines) {
  std::string text;
  for (int i = 1; i <= 8; i++) text += "%base=http://h/" + std::to_string(i) + "  \r\n";
  // The keyword must match exactly up to "=", so "%base =" and "%mandatoryx=" set nothing.
  text += "%base =ignored\n%mandatory=a,b \n%critical=c\n%mandatoryx=z\n";
  text += ":" + std::string(300, 'n') + "::1:1\n";  // read as pieces: the name is cut at 255
  Load(text);
  const auto& ix = vrp::Index();
  EXPECT_EQ(ix.currentBase, "http://h/8");
  // The newest base goes to the front and seven are kept: bases[0] is number 8, bases[6] is number
  // 2, and number 1 has dropped out.
  for (int i = 0; i < 7; i++) EXPECT_EQ(ix.bases[i], "http://h/" + std::to_string(8 - i));
  EXPECT_EQ(ix.bases[7], "");
  ASSERT_EQ(ix.fixed.size(), 2u);  // critical lines need running programs
  EXPECT_EQ(ix.fixed[1].first, "b.vrp");
  ASSERT_EQ(ix.packages.size(), 1u);
  // The piece of 255 characters includes the leading colon, which leaves 254 for the name, and
  // ".vrp" adds 4. The rest of the line doesn't begin with a colon, so it makes no second package.
  EXPECT_EQ(ix.packages[0].name.size(), 254u + 4);

  vrp::Index().criticalAllowed = true;
  Load("%critical=c\n:C::1:1\n:d::1:1\n");
  EXPECT_EQ(vrp::Is_Fixed_Package(0), 1);  // case does not matter
  EXPECT_EQ(vrp::Is_Fixed_Package(1), 0);
  EXPECT_TRUE(vrp::Set_Item_State(0).bold);
  EXPECT_EQ(vrp::Set_Item_State(-3).image, 3);
}

TEST_F(IndexTest, TableBoundAndMissingIndex) {
  std::string text;
  // The loop runs one past the limit on purpose; the surplus record is dropped without an error.
  for (int i = 0; i <= vrp::kMaxPackages; i++) text += ":p" + std::to_string(i) + "::1:1\n";
  EXPECT_EQ(Load(text), 0);
  EXPECT_EQ(vrp::Index().packages.size(), static_cast<size_t>(vrp::kMaxPackages));
  vrp::Setup().indexPath = dir + "/none";
  EXPECT_EQ(vrp::Load_TEXMFNET_Index(), -1);
}

TEST_F(IndexTest, MemoryIniAgainstDisk) {
  std::string text = "[S]\r\nkey=v1\r\nspaced = v2\r\n;c=3\r\nlong=" + std::string(40, 'x') + "\r\n[T]\r\nk=t\r\n";
  testsupport::WriteFile(dir + "/a.ini", text);
  vrp::Add_Memory_Text("mod+a.ini", text);
  char out[256];
  struct Case {
    const char* file;
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"mod+a.ini", "s", "KEY", "v1"},
      {"mod+a.ini", "S", "spaced", "dflt"},  // "=" must follow the key directly in memory
      {"a.ini", "S", "spaced", "v2"},        // the disk reader trims
      {"mod+a.ini", "T", "k", "t"},
      {"mod+a.ini", "U", "k", "dflt"},
      {"mod+a.ini", "S", " \tkey", "v1"},    // leading blanks of the key skipped
  };
  for (const auto& c : cases) {
    std::string file = c.file[0] == 'a' ? dir + "/" + c.file : c.file;
    size_t n = vrp::Read_Profile_String(c.section, c.key, "dflt", out, sizeof out, file);
    EXPECT_EQ(std::string(out, n), c.value) << c.file << " " << c.key;
  }
  // A null key asks for the key names. The disk reader trims, but this listing shows the memory
  // reader keeping the blank in "spaced ", which is why the lookup of "spaced" above fell back to
  // its default.
  size_t n = vrp::Read_Profile_String("S", nullptr, "", out, sizeof out, "MOD+A.INI");
  EXPECT_EQ(std::string(out, n + 1), std::string("key\0spaced \0long\0\0", 18));
  // A listing whose next key does not fit stops there and still ends with two zeros.
  memset(out, 'Z', sizeof out);
  // "key" with its zero takes 4 bytes and "spaced " with its zero 8. Together they fill all 12 and
  // leave none for the closing zero, so the second key is left out.
  n = vrp::Read_Profile_String("S", nullptr, "", out, 12, "mod+a.ini");
  EXPECT_EQ(std::string(out, n + 1), std::string("key\0\0", 5));
  n = vrp::Read_Profile_Section("T", out, sizeof out, "mod+a.ini");
  // The line listing keeps empty lines as empty entries: the last section's final line feed and
  // the sentinel's make one, which ends the list for every reader.
  EXPECT_EQ(std::string(out, n + 1), std::string("k=t\0\0\0", 6));
  n = vrp::Read_Profile_String("S", "key", "", out, 2, "mod+a.ini");
  EXPECT_EQ(std::string(out, n), "v");  // cut to size - 1
  EXPECT_STREQ(vrp::Find_Memory_File("MOD+A.ini"), "mod+a.ini");
  vrp::Add_Memory_Text("other\\dir\\a.ini", "");
  EXPECT_STREQ(vrp::Find_Memory_File("x\\A.INI"), "other\\dir\\a.ini");  // the one nearer the head
  EXPECT_EQ(vrp::Find_Memory_File("b.ini"), nullptr);
}

TEST_F(IndexTest, GroupsSizesAndValues) {
  testsupport::WriteFile(vrp::Setup().controlIni, "[Installed]\nbase.vrp=1,2\nams.vrp=1,1\n");
  // The index must be loaded before the group file: groups compare their members with the package
  // table, and a package known only from [FileInfo] is appended to it.
  Load(":base::0.5:2:1:0-0\n:ams::0.5:1:1:0-0\n:extra::0.5:1:1:0-0\n");
  std::string ini = dir + "/group.ini";
  testsupport::WriteFile(ini,
                         "[Info]\nProduct=P\nVersion=2.0\n[Groups]\nMain=\n[Main]\nCore=*base.vrp,ams.vrp\n"
                         "Extra=extra.vrp\nNew=new.vrp\n[FileInfo]\nnew.vrp=4,0.25,fonts\n");
  vrp::Load_Group_Description(ini);
  EXPECT_EQ(vrp::Installation_Title(), "Installation of the P 2.0 (1998) for Lgsigq HbV");
  const auto& g = vrp::Group_Table();
  ASSERT_EQ(g.size(), 3u);
  // The asterisk before base.vrp makes the group required. It is complete because both members are
  // installed, and needs no update because their revisions equal the offered ones.
  EXPECT_TRUE(g[0].required);
  EXPECT_TRUE(g[0].complete);
  EXPECT_FALSE(g[0].update);
  EXPECT_FALSE(g[1].complete);
  EXPECT_TRUE(g[1].selected);
  const auto& p = vrp::Index().packages;
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[3].name, "new.vrp");
  EXPECT_EQ(p[3].revision, 4);
  EXPECT_EQ(p[3].path, "fonts");
  // Sizes are in MiB: three packages of 0.5 give 512 KiB each and new.vrp with 0.25 gives 256,
  // 1792 in total. Installed members count too.
  EXPECT_EQ(vrp::Selected_Size_KiB(), 512 * 3 + 256);
  EXPECT_EQ(vrp::Set_Item_State(0).image, vrp::kImageChecked2);

  vrp::Reset_Groups();
  vrp::Index().packages[1].revision = 2;  // a newer ams: the complete group waits for an update
  vrp::Load_Group_Description(ini);
  EXPECT_TRUE(vrp::Group_Table()[0].update);

  // The input is in KiB, and the unit steps up at exactly 1024: 1023 stays as it is, 1536 becomes
  // 1.500 MiB.
  struct { long long n; const char* text; } sizes[] = {
      {0, "0 KiB"}, {1023, "1023 KiB"}, {1024, "1.000 MiB"}, {1048576, "1.000 GiB"},
      {1073741824, "1.000 TiB"}, {1536, "1.500 MiB"}};
  for (const auto& s : sizes) EXPECT_STREQ(vrp::Format_KiB(s.n), s.text) << s.n;

  vrp::Setup().installDir = dir + "/not/yet";
  // The folder doesn't exist yet, but a target about to be created must still report its free
  // space.
  EXPECT_GT(vrp::Free_Target_KiB(), 0);
  vrp::Setup().installDir = "relative/dir";
  EXPECT_EQ(vrp::Free_Target_KiB(), 0);

  vrp::Set_Setup_Store(dir + "/registry.ini");
  char text[64];
  EXPECT_EQ(vrp::Read_Setup_Int("CreateIcons", 7), 7);
  EXPECT_EQ(vrp::Write_Setup_Value("CreateIcons", "0"), 1);
  EXPECT_EQ(vrp::Read_Setup_Int("CreateIcons", 7), 0);
  EXPECT_EQ(vrp::Write_Setup_Value("Source", "/media/x y"), 1);
  EXPECT_EQ(vrp::Read_Setup_Value("Source", text, sizeof text), 1);
  EXPECT_STREQ(text, "/media/x y");
  EXPECT_NE(testsupport::ReadFile(dir + "/registry.ini").find("SOFTWARE\\Varnel\\TeX\\Setup"), std::string::npos);
  // SetUp doesn't reset the store, so it is cleared here before TearDown removes the folder it
  // lies in.
  vrp::Set_Setup_Store("");
}

TEST_F(IndexTest, SetupLogHeader) {
  vrp::Setup().sourcePath = "/src";
  vrp::Setup().controlIni.clear();
  vrp::Open_Setup_Log(dir + "/", "Setup");
  ASSERT_NE(vrp::Setup_Log(), nullptr);
  vrp::Open_Setup_Log(dir, "Update");  // the same file, a second header
  // Closing flushes the text before it is read back; the global must then be cleared, because it
  // still points to the closed file.
  fclose(vrp::Setup_Log());
  vrp::Set_Setup_Log(nullptr);
  std::string log = testsupport::ReadFile(dir + "/SETUP.LOG");
  EXPECT_EQ(log.rfind("\nLgsigq HbV 11.80 Setup (", 0), 0u);
  EXPECT_NE(log.find("/Update) (2018/08/18) has been started "), std::string::npos);
  EXPECT_NE(log.find("Installation Source: '/src'\nDistribution Root: ''\n"), std::string::npos);
  EXPECT_NE(log.find("Control INI File is: '(none)'\n"), std::string::npos);
  EXPECT_EQ(vrp::Log_Time_Text(0).size(), 24u);
}

TEST_F(IndexTest, RunningProgramsAndVestiges) {
  vrp::Setup().installDir = dir + "/";
  EXPECT_EQ(vrp::Check_Running_Programs(), nullptr);
  // A program of the installation holds the users lock of its cache, named by the library's path.
  std::string key = platform::CacheKey(dir + "/bin/libParvex.so"), error;
  platform::UsersLock users;
  ASSERT_TRUE(platform::UsersLock_Open(users, "Varnel-TeX Cache-Memory-" + key + ".users", error)) << error;
  platform::UsersLock_Share(users);
  EXPECT_NE(vrp::Check_Running_Programs(), nullptr);
  vrp::Setup().installDir = dir + "/other";
  EXPECT_EQ(vrp::Check_Running_Programs(), nullptr);  // another installation runs nothing
  platform::UsersLock_Close(users);
  // The folder goes back to the one whose lock was held; otherwise the null result would only
  // repeat the check for the other installation and not show that closing released the lock.
  vrp::Setup().installDir = dir;
  EXPECT_EQ(vrp::Check_Running_Programs(), nullptr);

  std::string made = vrp::Make_Vestiges_File("/media/cd/packages/base.vrp");
  EXPECT_EQ(made, dir + "/Update/Vestiges/base.vrp.Vestiges");
  EXPECT_EQ(vrp::Current_Vestiges_File(), made);
  EXPECT_EQ(vrp::Profile_String("Info", "Source", "", made), "/media/cd/packages/base.vrp");
}

}  // namespace

namespace {

// A medium is looked for on removable and optical mounts, then in the user's media folders and
// /mnt; one found there (not named by the user) vouches for a package only with a SHA-256.
TEST_F(IndexTest, DistributionMediaFoundAndTrustedLess) {
  std::vector<platform::MountEntry> table =
      platform::ParseMountInfo("21 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                               "40 21 11:0 / " + dir + "/cd ro - iso9660 /dev/sr0 ro\n"
                               "41 21 0:50 / " + dir + "/tmpfs rw - tmpfs tmpfs rw\n");
  for (const char* d : {"/media/me/STICK", "/media/me/DVD", "/run/media/me/Card", "/mnt/share", "/cd"})
    std::filesystem::create_directories(dir + d);
  testsupport::WriteFile(dir + "/mnt/file", "not a folder");
  std::vector<std::string> expected = {dir + "/cd", dir + "/media/me/DVD", dir + "/media/me/STICK",
                                       dir + "/run/media/me/Card", dir + "/mnt/share"};
  EXPECT_EQ(vrp::Dist_Root_Candidates(table, "me", dir), expected);
  // A user name with a path in it is not used to build media folders, so only the /mnt entry
  // remains. The plain file in /mnt is not offered in either call.
  EXPECT_EQ(vrp::Dist_Root_Candidates({}, "../x", dir), std::vector<std::string>{dir + "/mnt/share"});

  std::string file = dir + "/pkg.vrp", data = "package bytes";
  testsupport::WriteFile(file, data);
  vrp::Package_Record p;
  p.name = "pkg.vrp";
  p.archiveSize = static_cast<int32_t>(data.size());
  p.crc = vrp::CRC32_Update(0, data.data(), data.size());
  EXPECT_TRUE(vrp::Matches_Index(file, p));
  vrp::Setup().distRootFound = true;
  EXPECT_FALSE(vrp::Matches_Index(file, p));  // CRC-32 alone can be forged
  vrp::Setup().distRootFound = false;
}

}  // namespace
