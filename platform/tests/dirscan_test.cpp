// Folder listings for tree scans, and appends.
#include "platform/dirscan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include <chrono>
#include <map>
#include <string>

#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Builds a folder with a subfolder, a file, a good link, a dangling link and a link back to the
// folder itself, then checks how each is reported.
TEST(FolderListing, KindsFollowLinksAndIdentityTellsALoop) {
  std::string t = testsupport::MakeTempDir("dirscan");
  fs::create_directories(t + "/a/sub");
  testsupport::WriteFile(t + "/a/file", "x");
  fs::create_directory_symlink(t + "/a", t + "/a/sub/up");  // points back up the tree
  fs::create_symlink(t + "/a/file", t + "/a/filelink");
  fs::create_symlink(t + "/nowhere", t + "/a/dangling");

  platform::FolderListing a, up;
  ASSERT_EQ(platform::ListFolder(t + "/a", a), platform::ListResult::Ok);
  std::map<std::string, platform::EntryKind> kinds;
  // The map makes the order of the entries irrelevant, and comparing it whole also shows that "."
  // and ".." are not listed.
  for (const platform::FolderEntry& e : a.entries) kinds[e.name] = e.kind;
  EXPECT_EQ(kinds, (std::map<std::string, platform::EntryKind>{{"sub", platform::EntryKind::Folder},
                                                               {"file", platform::EntryKind::Other},
                                                               {"filelink", platform::EntryKind::Other},
                                                               {"dangling", platform::EntryKind::Inaccessible}}));
  // The link up is the very folder it points to.
  ASSERT_EQ(platform::ListFolder(t + "/a/sub/up", up), platform::ListResult::Ok);
  // A scan that follows links can compare stamps with the folders above it and stop here, though
  // the two paths differ.
  EXPECT_EQ(up.stamp, a.stamp);

  platform::FolderListing none;
  EXPECT_EQ(platform::ListFolder(t + "/a/file", none), platform::ListResult::NotAFolder);
  EXPECT_EQ(platform::ListFolder(t + "/missing", none), platform::ListResult::Absent);
  EXPECT_EQ(platform::ListFolder("", none), platform::ListResult::Absent);
  // Root can read a folder whatever its mode, so the Unreadable case can only be produced as
  // another user.
  if (geteuid() != 0) {
    fs::create_directory(t + "/closed");
    chmod((t + "/closed").c_str(), 0);
    EXPECT_EQ(platform::ListFolder(t + "/closed", none), platform::ListResult::Unreadable);
    // Opened again so that RemoveTree can enter it.
    chmod((t + "/closed").c_str(), 0700);
  }
  testsupport::RemoveTree(t);
}

// Takes the stamp before and after each change and expects a difference. The permissions step
// needs more than the modification time, since chmod moves only a folder's ctime.
TEST(FolderListing, TheStampMovesWithEveryChangeOfTheEntries) {
  std::string t = testsupport::MakeTempDir("stamp");
  platform::FolderStamp before, after;
  platform::FolderListing listing;
  ASSERT_EQ(platform::ListFolder(t, listing), platform::ListResult::Ok);
  ASSERT_EQ(platform::StampFolder(t, before), platform::ListResult::Ok);
  EXPECT_EQ(listing.stamp, before);
  // The folder was last changed before the listing began, so the start time must not lie behind
  // the change time.
  EXPECT_GE(listing.startedNs, before.changedNs);
  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"a file added", [&] { testsupport::WriteFile(t + "/a", "x"); }},
      {"a file renamed", [&] { fs::rename(t + "/a", t + "/b"); }},
      {"a folder added", [&] { fs::create_directory(t + "/sub"); }},
      {"a file removed", [&] { fs::remove(t + "/b"); }},
      {"permissions changed", [&] { chmod(t.c_str(), 0500); }},
  };
  // The order matters: the rename needs the file added first, the removal needs the renamed one,
  // and mode 0500 comes last because it stops further changes by an ordinary user.
  for (const Step& step : steps) {
    ASSERT_EQ(platform::StampFolder(t, before), platform::ListResult::Ok);
    // The file system's clock may tick in steps of a few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    step.change();
    ASSERT_EQ(platform::StampFolder(t, after), platform::ListResult::Ok);
    EXPECT_NE(after, before) << step.what;
  }
  // Write permission is needed again for the new file below and for the cleanup.
  chmod(t.c_str(), 0700);
  // A file's content changing leaves the folder's stamp alone.
  testsupport::WriteFile(t + "/c", "x");
  // Taken after c exists, because creating it is itself a change of the entries.
  ASSERT_EQ(platform::StampFolder(t, before), platform::ListResult::Ok);
  testsupport::WriteFile(t + "/c", "longer text");
  ASSERT_EQ(platform::StampFolder(t, after), platform::ListResult::Ok);
  EXPECT_EQ(after, before);
  EXPECT_EQ(platform::StampFolder(t + "/c", after), platform::ListResult::NotAFolder);
  EXPECT_EQ(platform::StampFolder(t + "/none", after), platform::ListResult::Absent);
  testsupport::RemoveTree(t);
}

// Appended text must follow the old content byte for byte, and a missing file must give an error
// without being created.
TEST(FolderListing, AppendKeepsWhatIsThereAndNeedsTheFile) {
  std::string t = testsupport::MakeTempDir("append");
  testsupport::WriteFile(t + "/ls-R", "first\n");
  std::string error;
  EXPECT_TRUE(platform::AppendToFile(t + "/ls-R", "\n./x:\ny\n", error)) << error;
  EXPECT_EQ(testsupport::ReadFile(t + "/ls-R"), "first\n\n./x:\ny\n");
  EXPECT_FALSE(platform::AppendToFile(t + "/none", "z", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(t + "/none"));
  testsupport::RemoveTree(t);
}

}  // namespace
