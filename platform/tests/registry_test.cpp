/*
 * Exercises a registry emulation that keeps its keys and values in an INI file: a key path becomes
 * a section name, a value becomes one encoded line. The path and encoding tests work on strings
 * alone, while the fixture tests run against a store in a temporary directory and compare both
 * what the calls return and the raw text of the file. A RegistryKey carries just a path, so the
 * store's file name goes into each call and state passes between calls through the file. That is
 * why many tests take a copy of the text, act, and compare it again, and why forked processes can
 * share one store.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "platform/registry.h"
#include "testsupport.h"

namespace {

using namespace platform;
using namespace std::string_literals;

// The values scripts hand over: 32-bit integers, widened with their sign.
constexpr int64_t kUser = static_cast<int32_t>(kHkeyCurrentUser);
constexpr int64_t kMachine = static_cast<int32_t>(kHkeyLocalMachine);
constexpr int64_t kClasses = static_cast<int32_t>(kHkeyClassesRoot);

// googletest builds a new fixture object for each test, so every test starts with its own
// directory and no store file in it. The helpers fall into two groups: some go through the
// registry calls, while StoreExists, Text and Write look at or plant the file directly, so a test
// can tell a wrong answer from a wrong file.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir("registry");
    // Just a path is worked out here. Neither the file nor its folder exists until a test creates
    // a key or calls Write, which the test of a missing store relies on.
    store_ = Registry_DefaultPath(dir_);
  }
  void TearDown() override { testsupport::RemoveTree(dir_); }

  bool StoreExists() const { return std::filesystem::exists(store_); }
  std::string Text() const { return testsupport::ReadFile(store_); }
  // Plants a store before any registry call has run, so the parent folder has to be made first.
  void Write(const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(store_).parent_path());
    testsupport::WriteFile(store_, text);
  }

  // Also serves to get a handle on a key that already exists, since creating such a key leaves the
  // file unchanged. The check is non-fatal: after a failure the test goes on with whatever key
  // holds.
  RegistryKey Create(const char* subkey, int64_t root = kUser) {
    RegistryKey key;
    EXPECT_EQ(Registry_CreateKey(store_, root, subkey, key), kRegOk) << subkey;
    return key;
  }
  // Gives just the result code, for tests that ask whether a key exists. Unlike Create it does not
  // make a missing key, so it can prove absence.
  long Open(const char* subkey, int64_t root = kUser) {
    RegistryKey key;
    return Registry_OpenKey(store_, root, subkey, key);
  }
  // The default value as RegQueryValue gives it, its terminating zero shown as "\0".
  long QueryDefault(const char* subkey, std::string& text, size_t room = 256) {
    // The filler makes a short write visible: if the call reported more bytes than it stored, the
    // extra X characters would end up in text.
    std::vector<char> buffer(room, 'X');
    size_t size = room;
    long r = Registry_QueryValue(store_, kUser, subkey, buffer.data(), &size);
    text = r == kRegOk ? std::string(buffer.data(), size) : std::string();
    return r;
  }
  // Reads a value in two calls: the first passes no buffer and learns the size, the second fetches
  // the data with exactly that size as its limit. If the first call fails, its code is returned
  // and bytes stays as the caller had it.
  long QueryEx(const RegistryKey& key, const char* name, uint32_t& type, std::string& bytes) {
    size_t size = 0;
    long r = Registry_QueryValueEx(store_, key, name, &type, nullptr, &size);
    if (r != kRegOk) return r;
    // The spare byte matters for an empty value: data() of an empty vector may be null, and a null
    // buffer would turn the second call into another size query. The size passed on is still the
    // real one.
    std::vector<char> buffer(size + 1);
    r = Registry_QueryValueEx(store_, key, name, &type, buffer.data(), &size);
    bytes.assign(buffer.data(), size);
    return r;
  }

  std::string dir_, store_;
};

TEST(RegistryPaths, StoreBesideTheUserIni) {
  EXPECT_EQ(Registry_DefaultPath("/p"), "/p/Lgsigq HbV/registry.ini");
  EXPECT_EQ(Registry_PathBeside("/x/y/TEXMF.INI"), "/x/y/registry.ini");
  const char* old = getenv("APPDATA");
  // The copy is needed because setenv may overwrite or move the text that getenv pointed to. After
  // this, old is used just to tell whether the variable was set.
  std::string saved = old ? old : "";
  setenv("APPDATA", "/somewhere/profile", 1);
  EXPECT_EQ(Registry_DefaultPath(), "/somewhere/profile/Lgsigq HbV/registry.ini");
  // An unset variable is removed again rather than set to an empty string, so later tests in this
  // process see the environment they would have seen without this one.
  if (old) setenv("APPDATA", saved.c_str(), 1);
  else unsetenv("APPDATA");
}

TEST(RegistryPaths, PredefinedKeys) {
  struct Case {
    int64_t handle;
    const char* section;  // null: not a key of the store
  };
  // A root is accepted in either widening of its 32 bits: 0x80000001 is 2147483649, and less 2^32
  // that is -2147483647. The entry 0x180000001 has the same low 32 bits as the current user root,
  // so a lookup that merely cut the handle down to 32 bits would wrongly accept it.
  const Case cases[] = {
      {kUser, "HKEY_CURRENT_USER"},
      {0x80000001LL, "HKEY_CURRENT_USER"},  // the same value zero-extended
      {-2147483647LL, "HKEY_CURRENT_USER"},  // as PostScript reads 16#80000001
      {kMachine, "HKEY_LOCAL_MACHINE"},
      {kClasses, "HKEY_CURRENT_USER\\Software\\Classes"},
      {static_cast<int32_t>(kHkeyUsers), "HKEY_USERS"},
      {static_cast<int32_t>(kHkeyCurrentConfig),
       "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current"},
      {static_cast<int32_t>(kHkeyCurrentUserLocalSettings), "HKEY_CURRENT_USER\\Software\\Classes\\Local Settings"},
      {static_cast<int32_t>(kHkeyPerformanceData), nullptr},
      {static_cast<int32_t>(kHkeyDynData), nullptr},
      {static_cast<int32_t>(0x80000050u), nullptr},
      {0, nullptr},
      {1, nullptr},
      {0x180000001LL, nullptr},  // not a 32-bit value at all
      {0x7FFFFFFFLL, nullptr},
  };
  for (const Case& c : cases) {
    const char* got = Registry_RootSection(c.handle);
    if (!c.section) {
      EXPECT_EQ(got, nullptr) << c.handle;
    } else {
      EXPECT_STREQ(got, c.section) << c.handle;
    }
  }
}

// One trailing backslash is dropped, but a leading or doubled one makes the path bad. In the
// table, a null path beside kRegOk means that just the result code is checked.
TEST(RegistryPaths, SubkeyRules) {
  struct Case {
    const char* subkey;
    long result;
    const char* path;
  };
  // The limit applies to each name and not to the whole path: "A\" plus 255 characters makes 257
  // and passes, while a single name of 256 fails. These strings must outlive the table, which
  // keeps pointers into them.
  std::string longName(255, 'n'), tooLong(256, 'n');
  std::string okLong = "A\\" + longName, badLong = "A\\" + tooLong;
  const Case cases[] = {
      {nullptr, kRegOk, "HKEY_CURRENT_USER"},
      {"", kRegOk, "HKEY_CURRENT_USER"},
      {"Software\\Varnel", kRegOk, "HKEY_CURRENT_USER\\Software\\Varnel"},
      {"Software\\Varnel\\", kRegOk, "HKEY_CURRENT_USER\\Software\\Varnel"},
      {"a/b", kRegOk, "HKEY_CURRENT_USER\\a/b"},  // '/' is part of a name
      {"\\Software", kRegBadPathname, nullptr},
      {"\\", kRegBadPathname, nullptr},
      {"a\\\\b", kRegBadPathname, nullptr},
      {okLong.c_str(), kRegOk, nullptr},
      {badLong.c_str(), kRegInvalidParameter, nullptr},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(Registry_KeyPath(kUser, c.subkey, path), c.result) << (c.subkey ? c.subkey : "(null)");
    if (c.result == kRegOk && c.path) {
      EXPECT_EQ(path, c.path);
    }
  }
  std::string path;
  // The subkey is valid here, so the error can come from the root alone.
  EXPECT_EQ(Registry_KeyPath(0, "x", path), kRegInvalidHandle);
}

TEST_F(Registry, SetValueAndQueryValue) {
  EXPECT_EQ(Registry_SetValue(store_, kUser, "Software\\Varnel\\Scrivon", kRegSz, "hello"), kRegOk);
  std::string text;
  EXPECT_EQ(QueryDefault("Software\\Varnel\\Scrivon", text), kRegOk);
  EXPECT_EQ(text, "hello\0"s);  // the size counts the terminating zero

  // The parents exist; a key that was never made does not, and a query does not write.
  EXPECT_EQ(Open("Software"), kRegOk);
  EXPECT_EQ(Open("Software\\Varnel"), kRegOk);
  std::string before = Text();
  EXPECT_EQ(QueryDefault("Software\\Other", text), kRegNotFound);
  EXPECT_EQ(Text(), before);

  // A key without a default value gives the empty string.
  Create("Software\\Empty");
  EXPECT_EQ(QueryDefault("Software\\Empty", text), kRegOk);
  EXPECT_EQ(text, "\0"s);

  // A buffer too small gets nothing and learns the size; no buffer only asks the size.
  std::vector<char> small(3, 'X');
  size_t size = small.size();
  EXPECT_EQ(Registry_QueryValue(store_, kUser, "Software\\Varnel\\Scrivon", small.data(), &size), kRegMoreData);
  // Five letters and the terminating zero make 6, against a buffer of 3.
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::string(small.data(), 3), "XXX");
  // With no buffer the incoming size does not count as too small: the result is kRegOk, not
  // kRegMoreData.
  size = 0;
  EXPECT_EQ(Registry_QueryValue(store_, kUser, "Software\\Varnel\\Scrivon", nullptr, &size), kRegOk);
  EXPECT_EQ(size, 6u);

  // Only strings: another type to set, or a default value of another type to read, is refused.
  EXPECT_EQ(Registry_SetValue(store_, kUser, "Software\\X", kRegDword, "1"), kRegInvalidParameter);
  RegistryKey key = Create("Software\\Number");
  // An empty name and a null name both mean the default value, so the SetString with nullptr
  // further down replaces this number with a string, and its type as well.
  EXPECT_EQ(Registry_SetDword(store_, key, "", 5), kRegOk);
  EXPECT_EQ(QueryDefault("Software\\Number", text), kRegInvalidData);
  // A default value stored without its zero (by RegSetValueEx) comes with one.
  EXPECT_EQ(Registry_SetString(store_, key, nullptr, "abc"), kRegOk);
  EXPECT_EQ(QueryDefault("Software\\Number", text), kRegOk);
  EXPECT_EQ(text, "abc\0"s);
}

TEST_F(Registry, QueryOfAMissingStoreWritesNothing) {
  std::string text;
  EXPECT_EQ(QueryDefault("Software\\Varnel", text), kRegNotFound);
  EXPECT_EQ(Open("Software"), kRegNotFound);
  EXPECT_EQ(Open(""), kRegOk);  // a root always exists
  EXPECT_FALSE(StoreExists());
  // The folder is checked too, because a query that prepared the directory before looking for the
  // file would leave it behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/Lgsigq HbV"));
}

TEST_F(Registry, CreateKeyMakesItsParents) {
  RegistryKey key = Create("A\\B\\C");
  EXPECT_EQ(key.path, "HKEY_CURRENT_USER\\A\\B\\C");
  EXPECT_EQ(Open("A"), kRegOk);
  EXPECT_EQ(Open("A\\B"), kRegOk);
  EXPECT_EQ(Open("A\\X"), kRegNotFound);
  EXPECT_EQ(Open("A\\B\\C\\D"), kRegNotFound);
  EXPECT_EQ(Open("AB"), kRegNotFound);  // a name is not a prefix of a longer one
  Create("A\\E");
  // Just direct children are listed: A\B\C contributes B and not C. They come in the order in
  // which they were made.
  EXPECT_EQ(Registry_SubKeys(store_, Create("A")), (std::vector<std::string>{"B", "E"}));
  // Making a key that exists writes nothing.
  std::string before = Text();
  Create("A\\B");
  // Names match without regard to case, so this finds the existing A\B\C instead of adding a
  // second section.
  Create("a\\b\\c");
  EXPECT_EQ(Text(), before);
  // Roots are apart: the same path under another root is another key.
  EXPECT_EQ(Open("A", kMachine), kRegNotFound);
  // The classes root is the user's Software\Classes.
  Create(".pdf", kClasses);
  EXPECT_EQ(Open("Software\\Classes\\.pdf"), kRegOk);
}

// The text in what is both the trace label and the value's name in the store, so it has to be
// unique within the table. The bytes are a std::string so that embedded zeros count towards the
// length.
struct ValueCase {
  const char* what;
  uint32_t type;
  std::string bytes;
};

// All values are written before the first is read back, so every write also has to preserve the
// entries made earlier. The type does not restrict the length: three bytes stored as a dword
// return as three bytes. In the table, the literal with bytes above 127 is split before its "e"
// because a hex escape would otherwise take that letter as another digit.
TEST_F(Registry, ValuesComeBackExactly) {
  const ValueCase cases[] = {
      {"a string without zero", kRegSz, "abc"},
      {"a string with its zero", kRegSz, "abc\0"s},
      {"empty", kRegSz, ""},
      {"bytes the file would not keep", kRegSz, "50% = half\r\nline two\t\x01\x7f\0inside"s},
      {"blanks at both ends", kRegSz, "  padded  "},
      {"quotes around", kRegSz, "\"quoted\""},
      {"a comment-like text", kRegSz, ";not a comment"},
      {"bytes above 127", kRegSz, "gr\xc3\xbc\xc3\x9f" "e\xff"},
      {"expandable", kRegExpandSz, "%USERPROFILE%\\x"},
      {"several strings", kRegMultiSz, "one\0two\0\0"s},
      {"a dword", kRegDword, "\x2a\0\0\x80"s},
      {"a dword of 3 bytes", kRegDword, "\1\2\3"},
      {"a qword", kRegQword, "\1\2\3\4\5\6\7\x88"},
      {"binary", kRegBinary, "\0\xff\x10"s},
      {"empty binary", kRegBinary, ""},
      {"a big-endian dword", 5, "\0\0\0\1"s},
      {"no type", kRegNone, "x"},
      {"a type beyond any known", 0xFFFFFFFFu, "\x42"},
  };
  RegistryKey key = Create("Software\\Values");
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Registry_SetValueEx(store_, key, c.what, c.type, c.bytes.data(), c.bytes.size()), kRegOk);
  }
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A start value that no case uses, so a call that leaves the type unset is noticed.
    uint32_t type = 12345;
    std::string bytes;
    ASSERT_EQ(QueryEx(key, c.what, type, bytes), kRegOk);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(bytes, c.bytes);
  }
  // The file stays an INI file of one section, one line per value.
  IniText ini;
  ASSERT_TRUE(Ini_Load(store_, ini));
  // A raw line break in one of the values would split its entry and upset this count.
  EXPECT_EQ(Ini_KeyNames(ini, "HKEY_CURRENT_USER\\Software\\Values").size(), std::size(cases));
}

// Each name stores its own index, so two names that collapse into one show up as a wrong number.
// The empty name and "@" are the delicate pair: the file writes the default value as "@", so a
// value really named "@" needs another spelling. Likewise "%41" must come back as those three
// characters and not as "A".
TEST_F(Registry, ValueNamesComeBackExactly) {
  const std::string names[] = {"",       "@",         "a=b",       "[section", ";comment", " lead", "trail ",
                               "%",      "%41",       "line\nbreak", "tab\tin", "Ünïcode", "back\\slash",
                               "\"q\"",  std::string(kRegMaxValueNameLength, 'v')};
  RegistryKey key = Create("Names");
  for (size_t i = 0; i < std::size(names); i++)
    ASSERT_EQ(Registry_SetDword(store_, key, names[i].c_str(), static_cast<uint32_t>(i)), kRegOk) << names[i];
  for (size_t i = 0; i < std::size(names); i++) {
    // Indexes run from 0 to 14, so 99 cannot pass for a value that was read.
    uint32_t value = 99;
    EXPECT_EQ(Registry_GetDword(store_, key, names[i].c_str(), value), kRegOk) << names[i];
    EXPECT_EQ(value, i) << names[i];
  }
  EXPECT_EQ(Registry_ValueNames(store_, key), std::vector<std::string>(std::begin(names), std::end(names)));
  std::string tooLong(kRegMaxValueNameLength + 1, 'v');
  EXPECT_EQ(Registry_SetDword(store_, key, tooLong.c_str(), 1), kRegInvalidParameter);
}

// These names would upset a section header if written raw; a "]" inside one, for example, would
// end it early. Each key stores its own name as a value, so the second loop can tell that it
// opened the right key and not merely some key.
TEST_F(Registry, KeyNamesTheFileWouldNotKeep) {
  const char* odd[] = {"a]b", "[x]", "50%", " both ", "new\nline", "semi;colon", "=eq"};
  for (const char* name : odd) {
    std::string sub = "Odd\\"s + name;
    RegistryKey key = Create(sub.c_str());
    EXPECT_EQ(Registry_SetString(store_, key, "v", name), kRegOk);
  }
  EXPECT_EQ(Registry_SubKeys(store_, Create("Odd")), std::vector<std::string>(std::begin(odd), std::end(odd)));
  for (const char* name : odd) {
    std::string sub = "Odd\\"s + name, text;
    RegistryKey key;
    // Opened rather than created, since Create would quietly make a key that had been lost.
    ASSERT_EQ(Registry_OpenKey(store_, kUser, sub.c_str(), key), kRegOk) << name;
    EXPECT_EQ(Registry_GetString(store_, key, "v", text), kRegOk);
    EXPECT_EQ(text, name);
  }
}

TEST_F(Registry, NamesIgnoreCaseAndKeepTheFirstSpelling) {
  RegistryKey a = Create("Software\\Varnel");
  EXPECT_EQ(Registry_SetDword(store_, a, "Count", 1), kRegOk);
  RegistryKey b = Create("SOFTWARE\\VARNEL\\Sub");
  // Parts that already exist take the spelling in the store, and just the new last part keeps the
  // caller's. The returned path can therefore differ from the one asked for.
  EXPECT_EQ(b.path, "HKEY_CURRENT_USER\\Software\\Varnel\\Sub");
  RegistryKey c;
  ASSERT_EQ(Registry_OpenKey(store_, kUser, "software\\varnel", c), kRegOk);
  EXPECT_EQ(Registry_SetDword(store_, c, "COUNT", 2), kRegOk);
  uint32_t v = 0;
  EXPECT_EQ(Registry_GetDword(store_, a, "count", v), kRegOk);
  EXPECT_EQ(v, 2u);
  // Writing "COUNT" changed the existing entry in place; a second entry would appear here.
  EXPECT_EQ(Registry_ValueNames(store_, a), std::vector<std::string>{"Count"});
  EXPECT_EQ(Text().find("SOFTWARE"), std::string::npos);
  EXPECT_EQ(Text().find("varnel"), std::string::npos);
}

TEST_F(Registry, TheFileReadsAsDocumented) {
  RegistryKey key = Create("Software\\Varnel");
  Registry_SetValue(store_, kUser, "Software\\Varnel", kRegSz, "the default value");
  Registry_SetDword(store_, key, "Count", 42);
  unsigned char blob[] = {0, 0xff, 0x10};
  Registry_SetValueEx(store_, key, "Blob", kRegBinary, blob, 3);
  // Pins the exact format, which existing stores depend on. Entries stand in the order they were
  // written, 42 becomes eight upper-case hex digits, and the %00 is the terminating zero that
  // SetValue stores with its string. There is no section for Software: a parent exists because a
  // longer section name runs through it.
  EXPECT_EQ(Text(),
            "[HKEY_CURRENT_USER\\Software\\Varnel]\n"
            "@=sz:the default value%00\n"
            "Count=dword:0000002A\n"
            "Blob=hex:00,FF,10\n");
}

// Text without a type prefix reads as a string, with outer blanks dropped unless quotes hold them.
// An entry with a known prefix but malformed data is reported as corrupt instead of being taken as
// plain text: "dword:2a" and "hex:0,1" are too short in digits, "%G0" is no escape. One bad entry
// does not spoil its neighbours.
TEST_F(Registry, HandWrittenAndDamagedEntries) {
  Write("; kept by hand\n"
        "[HKEY_CURRENT_USER\\Software\\Hand]\n"
        "Plain = some text \n"
        "Quoted=\" padded \"\n"
        "Number=dword:2a\n"
        "Escape=sz:bad%G0\n"
        "Hex=hex:0,1\n"
        "Type=hex(x):00\n"
        "Good=hex(4):01,00,00,00\n"
        "[HKEY_CURRENT_USER\\Software\\Bad%Zkey]\n"
        "[Not a key at all]\n"
        "x=1\n");
  RegistryKey key;
  ASSERT_EQ(Registry_OpenKey(store_, kUser, "Software\\Hand", key), kRegOk);
  struct Case {
    const char* name;
    long result;
    uint32_t type;
    std::string bytes;
  };
  const Case cases[] = {
      {"Plain", kRegOk, kRegSz, "some text"},      {"Quoted", kRegOk, kRegSz, " padded "},
      {"Number", kRegCorrupt, 0, ""},             {"Escape", kRegCorrupt, 0, ""},
      {"Hex", kRegCorrupt, 0, ""},                {"Type", kRegCorrupt, 0, ""},
      {"Good", kRegOk, kRegDword, "\1\0\0\0"s},   {"Missing", kRegNotFound, 0, ""},
  };
  for (const Case& c : cases) {
    uint32_t type = 0;
    std::string bytes;
    EXPECT_EQ(QueryEx(key, c.name, type, bytes), c.result) << c.name;
    // For a failed read just the code is compared; the type and bytes in those rows are fillers.
    if (c.result != kRegOk) continue;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
  // A section whose name is damaged is no key; other sections are left as they are by a write.
  EXPECT_EQ(Registry_SubKeys(store_, Create("Software")), std::vector<std::string>{"Hand"});
  std::string before = Text();
  Registry_SetDword(store_, key, "New", 7);
  std::string after = Text();
  // The first 40 characters span the comment line and most of the first header, so this shows that
  // a hand-written comment survives a write.
  EXPECT_EQ(after.substr(0, 40), before.substr(0, 40));
  EXPECT_NE(after.find("[Not a key at all]\nx=1\n"), std::string::npos);
  // A new value goes after the last entry of its own section, not at the end of the file.
  EXPECT_NE(after.find("Good=hex(4):01,00,00,00\nNew=dword:00000007\n"), std::string::npos);
}

TEST_F(Registry, CrLfStoreKeepsItsStyle) {
  Write("[HKEY_CURRENT_USER\\A]\r\nx=sz:1\r\n");
  Create("B");
  // Both the blank line set before a new section and the new header follow the line ending already
  // in use.
  EXPECT_EQ(Text(), "[HKEY_CURRENT_USER\\A]\r\nx=sz:1\r\n\r\n[HKEY_CURRENT_USER\\B]\r\n");
}

TEST_F(Registry, FileModesLinksAndFailures) {
  Create("A");
  struct stat st;
  ASSERT_EQ(stat(store_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // a new store is private
  // A mode other than the one given to new stores, so that the next write shows whether it carries
  // the old mode over or applies the default again.
  chmod(store_.c_str(), 0640);
  RegistryKey a = Create("A");
  Registry_SetDword(store_, a, "v", 1);
  ASSERT_EQ(stat(store_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // an existing one keeps its mode
  // No temporary file is left behind.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_ + "/Lgsigq HbV")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  // A store behind a link: the file it names is replaced, the link stays.
  std::string real = dir_ + "/real.ini", link = dir_ + "/link.ini";
  testsupport::WriteFile(real, "");
  symlink(real.c_str(), link.c_str());
  RegistryKey k;
  ASSERT_EQ(Registry_CreateKey(link, kUser, "L", k), kRegOk);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // The first section in an empty file gets no blank line before it.
  EXPECT_EQ(testsupport::ReadFile(real), "[HKEY_CURRENT_USER\\L]\n");

  // A store that cannot be written or read reports it.
  std::string blocked = dir_ + "/file/registry.ini";
  // A regular file stands where the store's folder would have to be, so the folder cannot be
  // created.
  testsupport::WriteFile(dir_ + "/file", "a file, not a folder");
  EXPECT_EQ(Registry_CreateKey(blocked, kUser, "X", k), kRegIoFailed);
  EXPECT_EQ(Registry_SetValue(blocked, kUser, "X", kRegSz, "v"), kRegIoFailed);
  std::string big = dir_ + "/big.ini";
  // The header alone takes the file past the limit. It is a valid header for X, so a reader that
  // stopped at the limit would find the key and return kRegOk instead of failing.
  testsupport::WriteFile(big, "[HKEY_CURRENT_USER\\X]\n" + std::string(kIniMaxFileSize, ';'));
  EXPECT_EQ(Registry_OpenKey(big, kUser, "X", k), kRegIoFailed);
  EXPECT_EQ(Registry_CreateKey(big, kUser, "Y", k), kRegIoFailed);
}

TEST_F(Registry, DataLimits) {
  RegistryKey key = Create("Big");
  std::string data(kRegMaxDataSize, 'x');
  EXPECT_EQ(Registry_SetValueEx(store_, key, "v", kRegSz, data.data(), data.size()), kRegOk);
  // One byte over the limit. The extra byte is the string's own terminating zero, so the range is
  // still readable memory.
  EXPECT_EQ(Registry_SetValueEx(store_, key, "w", kRegSz, data.data(), data.size() + 0 + 1), kRegInvalidParameter);
  // A null pointer is fine for an empty value; with a length above zero it is refused.
  EXPECT_EQ(Registry_SetValueEx(store_, key, "n", kRegSz, nullptr, 0), kRegOk);
  EXPECT_EQ(Registry_SetValueEx(store_, key, "n", kRegSz, nullptr, 4), kRegInvalidParameter);
  // A key that was never opened, or names no root of the store, is no handle.
  EXPECT_EQ(Registry_SetValueEx(store_, RegistryKey{}, "n", kRegSz, "x", 1), kRegInvalidHandle);
  EXPECT_EQ(Registry_SetValueEx(store_, RegistryKey{"Elsewhere\\x"}, "n", kRegSz, "x", 1), kRegInvalidHandle);
  // A root name must be followed by a backslash or the end of the path; sharing its first letters
  // is not enough.
  EXPECT_EQ(Registry_SetValueEx(store_, RegistryKey{"HKEY_CURRENT_USERX"}, "n", kRegSz, "x", 1), kRegInvalidHandle);
  size_t size = 4;
  char buffer[4];
  EXPECT_EQ(Registry_QueryValueEx(store_, RegistryKey{}, "n", nullptr, buffer, &size), kRegInvalidHandle);
  // A store that would grow past the INI size limit is refused and left whole.
  std::string before = Text();
  long last = kRegOk;
  // Binary data takes about three characters per byte in the file, as in "00,FF,10", so the store
  // grows by roughly three times the data size each round. The loop stops at the first refusal,
  // and 20 rounds are just a bound.
  for (int i = 0; i < 20 && last == kRegOk; i++) {
    std::string bin(kRegMaxDataSize, '\x01');
    last = Registry_SetValueEx(store_, key, ("b" + std::to_string(i)).c_str(), kRegBinary, bin.data(), bin.size());
  }
  EXPECT_EQ(last, kRegInvalidParameter);
  uint32_t type;
  std::string bytes;
  // The value stored before the refusals must still read back in full.
  EXPECT_EQ(QueryEx(key, "v", type, bytes), kRegOk);
  EXPECT_EQ(bytes, data);
}

// Every write rewrites a shared file, so without a lock held from reading to replacing, one
// process would drop entries another had just added. Each writer uses names of its own, so a lost
// update shows as a missing name and a count below 160.
TEST_F(Registry, WritersOfSeveralProcessesLoseNothing) {
  constexpr int kWriters = 4, kEach = 40;
  Create("Shared");
  std::string ini = dir_ + "/Lgsigq HbV/registry.ini";
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; w++) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      // A key is nothing but its path, so the child can build one without opening anything.
      RegistryKey key{"HKEY_CURRENT_USER\\Shared"};
      for (int i = 0; i < kEach; i++) {
        std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
        // Half of one writer's changes go through the INI engine's own writer: both take the
        // same lock.
        if (w == 0 && i % 2) failures += !Ini_WriteString(ini, "HKEY_CURRENT_USER\\Shared", name.c_str(), "dword:00000001");
        else failures += Registry_SetDword(store_, key, name.c_str(), 1) != kRegOk;
      }
      // Leaves without running the parent's exit handlers or the fixture's TearDown, which would
      // remove the directory while the others still write. The count is at most 40, so it fits the
      // eight bits of an exit status.
      _exit(failures);
    }
    children.push_back(pid);
  }
  // All children must have ended before the count below is taken.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  RegistryKey key = Create("Shared");
  EXPECT_EQ(Registry_ValueNames(store_, key).size(), static_cast<size_t>(kWriters * kEach));
  for (int w = 0; w < kWriters; w++)
    for (int i = 0; i < kEach; i++) {
      uint32_t v = 0;
      EXPECT_EQ(Registry_GetDword(store_, key, ("w" + std::to_string(w) + "-" + std::to_string(i)).c_str(), v), kRegOk);
    }
}

TEST(RegistryFormat, EncodingsRoundTrip) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(140);
  for (int round = 0; round < 2000; round++) {
    // Lengths run from 0 to 11, and the bytes can be anything, including zeros, line breaks and
    // invalid UTF-8.
    std::string bytes(random() % 12, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    const uint32_t types[] = {kRegSz, kRegExpandSz, kRegMultiSz, kRegBinary, kRegDword, kRegQword, kRegNone, 77};
    uint32_t type = types[random() % std::size(types)];
    uint32_t backType = 0;
    std::string back;
    std::string text = Registry_EncodeValue(type, bytes);
    ASSERT_TRUE(Registry_DecodeValue(text, backType, back)) << text;
    EXPECT_EQ(backType, type);
    EXPECT_EQ(back, bytes);
    // A value has to stay on one line of the file, whatever its bytes are.
    for (char c : text) ASSERT_FALSE(c == '\n' || c == '\r' || c == '\0');

    std::string name;
    ASSERT_TRUE(Registry_DecodeValueName(Registry_EncodeValueName(bytes), name));
    EXPECT_EQ(name, bytes);
    std::string path;
    std::string encoded = Registry_EncodeKeyPath(bytes);
    // A "]" left in the encoded path would close the section header too early.
    EXPECT_EQ(encoded.find(']'), std::string::npos);
    ASSERT_TRUE(Registry_DecodeKeyPath(encoded, path));
    EXPECT_EQ(path, bytes);
  }
}

}  // namespace
