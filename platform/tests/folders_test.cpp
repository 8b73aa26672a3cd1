#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "platform/folders.h"
#include "testsupport.h"

namespace {

// Sets environment variables for one test and puts the old values back.
class Environment {
 public:
  void Set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = getenv(name);
      saved_[name] = old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~Environment() {
    for (auto& [name, old] : saved_) {
      if (old.first) setenv(name.c_str(), old.second.c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

TEST(ShellFolders, CsidlNumbersToXdgFolders) {
  std::string home = testsupport::MakeTempDir("home");
  Environment env;
  env.Set("HOME", home.c_str());
  env.Set("XDG_CONFIG_HOME", nullptr);
  env.Set("XDG_DATA_HOME", nullptr);
  env.Set("XDG_CACHE_HOME", "relative/is/ignored");
  env.Set("APPDATA", (home + "/appdata").c_str());
  env.Set("VARNEL_SYSCONFDIR", (home + "/etc").c_str());
  for (const char* name : {"XDG_DESKTOP_DIR", "XDG_DOCUMENTS_DIR", "XDG_MUSIC_DIR", "XDG_PICTURES_DIR",
                           "XDG_VIDEOS_DIR", "XDG_TEMPLATES_DIR", "XDG_PUBLICSHARE_DIR"})
    env.Set(name, nullptr);
  testsupport::WriteFile(home + "/.config/user-dirs.dirs",
                         "# written by xdg-user-dirs-update\n"
                         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                         "XDG_DOCUMENTS_DIR=\"/data/docs/\"\n"
                         "  XDG_MUSIC_DIR=\"$HOME\"\n"
                         "XDG_PICTURES_DIR=\"$HOMEX/no\"\n"
                         "XDG_VIDEOS_DIR=\"relative\"\n");
  env.Set("XDG_TEMPLATES_DIR", "/from/env");

  struct Case {
    int csidl;
    std::string folder;
  } cases[] = {
      {0x00, home + "/Schreibtisch"},            // desktop, from user-dirs.dirs with $HOME
      {0x10, home + "/Schreibtisch"},            // desktop directory
      {0x05, "/data/docs"},                      // documents, absolute, trailing '/' dropped
      {0x0d, home},                              // music, "$HOME" alone
      {0x27, home},                              // pictures: "$HOMEX" is no $HOME, default
      {0x0e, home},                              // videos: a relative entry is not taken
      {0x15, "/from/env"},                       // templates: the environment wins
      {0x2e, home},                              // public share: not configured
      {0x1a, home + "/appdata"},                 // application data: the profile folder
      {0x1c, home + "/.local/share"},            // local application data
      {0x02, home + "/.local/share/applications"},
      {0x14, home + "/.local/share/fonts"},
      {0x07, home + "/.config/autostart"},
      {0x20, home + "/.cache"},                  // internet cache: relative XDG_CACHE_HOME ignored
      {0x24, home + "/etc"},                     // the Windows folder
      {0x28, home},                              // the profile
      {0x01, ""},                                // the Internet: no folder here
      {0x1b, ""},                                // print hood: none
      {-1, ""},
      {999, ""},
      {0x8000 | 0x1a, ""},                       // flag bits are not folder numbers
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ShellFolder(c.csidl), c.folder) << "CSIDL " << c.csidl;

  env.Set("XDG_CONFIG_HOME", (home + "/elsewhere").c_str());
  EXPECT_EQ(platform::ShellFolder(0x00), home + "/Desktop");  // no user-dirs.dirs there: the default
  env.Set("XDG_DATA_HOME", "/data/share/");
  EXPECT_EQ(platform::ShellFolder(0x1c), "/data/share");
  testsupport::RemoveTree(home);
}

TEST(FileAccess, ReadableFilesAndFolders) {
  std::string dir = testsupport::MakeTempDir("access");
  testsupport::WriteFile(dir + "/file", "12345");
  EXPECT_TRUE(platform::IsReadableFile(dir + "/file"));
  EXPECT_FALSE(platform::IsReadableFile(dir));
  EXPECT_FALSE(platform::IsReadableFile(dir + "/none"));
  EXPECT_FALSE(platform::IsReadableFile(""));
  EXPECT_TRUE(platform::IsReadableDirectory(dir));
  EXPECT_FALSE(platform::IsReadableDirectory(dir + "/file"));
  std::string text;
  EXPECT_TRUE(platform::ReadWholeFile(dir + "/file", text, 5));
  EXPECT_EQ(text, "12345");
  EXPECT_FALSE(platform::ReadWholeFile(dir + "/file", text, 4));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(platform::ReadWholeFile(dir, text, 100));
  if (geteuid() != 0) {  // root reads everything
    chmod((dir + "/file").c_str(), 0);
    EXPECT_FALSE(platform::IsReadableFile(dir + "/file"));
  }
  testsupport::RemoveTree(dir);
}

}  // namespace
