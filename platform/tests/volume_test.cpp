/*
 * Checks how mount tables are read and what is told about volumes. The table tests use fixed text,
 * so they give the same answer on any machine: lines are parsed, the entry holding a path is
 * chosen, and its file system is turned into a drive type. The volume tests ask about the running
 * system and compare the answers with those of findmnt and stat, so they need these tools, and
 * some expectations apply only if the machine has a matching file system.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/volume.h"
#include "testsupport.h"

namespace {

using namespace platform;

// Output of a command of the system (util-linux, coreutils) that judges our reading.
std::string Command(const std::string& line) {
  // Trailing newlines and spaces are cut so that the output compares directly with a field. A
  // command that cannot run gives an empty string.
  std::string out;
  FILE* p = popen(line.c_str(), "r");
  if (!p) return out;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p)) out += buffer;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

TEST(MountTable, LinesOfTheKernelsForm) {
  struct Case {
    const char* line;
    bool ok;
    const char* mountPoint;
    const char* fsType;
    const char* source;
  };
  // The number of optional fields before " - " varies, from none to three in these rows, so type
  // and source can only be found by looking for the separator. Octal escapes become bytes: \040 is
  // a space, \134 a backslash and \011 a tab. \777 would be 511, more than a byte holds, so it
  // stays as written.
  const Case cases[] = {
      {"28 1 254:0 / / rw,relatime - ext4 /dev/vda rw,discard", true, "/", "ext4", "/dev/vda"},
      {"36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", true, "/mnt2", "ext3",
       "/dev/root"},
      {"40 28 0:40 / /media/My\\040Disk rw shared:5 master:2 propagate_from:1 - vfat /dev/sdb1 rw", true,
       "/media/My Disk", "vfat", "/dev/sdb1"},
      {"41 28 0:41 / /a\\134b\\011c rw - tmpfs none rw", true, "/a\\b\tc", "tmpfs", "none"},
      {"42 28 0:42 / /srv rw - nfs4 host:/export", true, "/srv", "nfs4", "host:/export"},  // no super options
      {"43 28 0:43 / /x\\9 rw - tmpfs t rw", true, "/x\\9", "tmpfs", "t"},  // not an escape
      {"44 28 0:44 / /x\\777 rw - tmpfs t rw", true, "/x\\777", "tmpfs", "t"},  // beyond a byte
      {"28 1 254:0 / / rw,relatime ext4 /dev/vda rw", false, nullptr, nullptr, nullptr},  // no separator
      {"28 1 254:0 / / rw - ext4", false, nullptr, nullptr, nullptr},  // no source
      {"28 1 2540 / / rw - ext4 /dev/vda rw", false, nullptr, nullptr, nullptr},
      {"x 1 254:0 / / rw - ext4 /dev/vda rw", false, nullptr, nullptr, nullptr},
      {"28 1 254:0 / relative rw - ext4 /dev/vda rw", false, nullptr, nullptr, nullptr},
      {"28 1 99999999999:0 / / rw - ext4 /dev/vda rw", false, nullptr, nullptr, nullptr},
      {"", false, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    MountEntry e;
    ASSERT_EQ(ParseMountInfoLine(c.line, e), c.ok) << c.line;
    // The rows that must fail have null pointers for the expected texts, which must not reach the
    // comparisons below.
    if (!c.ok) continue;
    EXPECT_EQ(e.mountPoint, c.mountPoint);
    EXPECT_EQ(e.fsType, c.fsType);
    EXPECT_EQ(e.source, c.source);
  }
  MountEntry e;
  ASSERT_TRUE(ParseMountInfoLine("36 35 98:7 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue", e));
  EXPECT_EQ(e.id, 36);
  EXPECT_EQ(e.parent, 35);
  EXPECT_EQ(e.major, 98u);
  EXPECT_EQ(e.minor, 7u);
  EXPECT_EQ(e.root, "/mnt1");
  EXPECT_EQ(e.options, "rw,noatime");
  EXPECT_EQ(e.superOptions, "rw,errors=continue");
  // A table keeps the lines that parse.
  EXPECT_EQ(ParseMountInfo("1 0 8:1 / / rw - ext4 a rw\ndamaged\n2 1 0:5 / /tmp rw - tmpfs t rw").size(), 2u);
}

TEST(MountTable, TheEntryThatHoldsAPath) {
  std::vector<MountEntry> table = ParseMountInfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n"
      "3 1 0:30 / /home/user/net rw - nfs srv:/x rw\n"
      "4 2 0:31 / /tmp rw - tmpfs tmpfs rw\n"
      "5 1 0:32 / /tmp rw - tmpfs tmpfs rw\n"         // mounted over the first /tmp
      "6 1 8:1 /data /srv/data rw - ext4 /dev/sda1 rw\n");  // a bind mount of the root's device
  struct Case {
    const char* path;
    uint64_t device;
    int id;  // 0: none
  };
  // A mount point must match whole path components. Among the matches the file's device decides
  // first, then the deeper mount point, then the later line. For /srv/data/f on 8:1 both entry 1
  // and entry 6 fit the device, and 6 wins as the deeper one; for /home/user/net/a on 8:2 the
  // deeper entry 3 loses because its device is 0:30.
  const Case cases[] = {
      {"/", makedev(8, 1), 1},
      {"/etc/passwd", makedev(8, 1), 1},
      {"/home", makedev(8, 2), 2},
      {"/homework", makedev(8, 1), 1},  // a name that merely begins like a mount point
      {"/home/user/file", makedev(8, 2), 2},
      {"/home/user/net/a", makedev(0, 30), 3},
      {"/tmp/x", makedev(0, 32), 5},       // the later of two at one place
      {"/tmp/x", makedev(0, 31), 4},       // ... unless the file lies on the earlier one's device
      {"/srv/data/f", makedev(8, 1), 6},
      {"/home/user/net/a", makedev(8, 2), 2},  // the device decides before the depth
      {"relative", makedev(8, 1), 0},
  };
  for (const Case& c : cases) {
    MountEntry e;
    bool found = FindMount(table, c.path, c.device, e);
    EXPECT_EQ(found, c.id != 0) << c.path;
    if (found) {
      EXPECT_EQ(e.id, c.id) << c.path;
    }
  }
}

TEST(MountTable, DriveTypesByFileSystem) {
  struct Case {
    const char* type;
    const char* source;
    int drive;
  };
  // A FUSE type that is not known by name is judged by its source: host:/dir looks like a network
  // path and counts as remote, while "portal" does not and falls to fixed.
  const Case cases[] = {
      {"nfs4", "srv:/x", kDriveRemote},        {"cifs", "//srv/share", kDriveRemote},
      {"fuse.sshfs", "u@h:/", kDriveRemote},   {"fuse.other", "host:/dir", kDriveRemote},
      {"iso9660", "/dev/sr0", kDriveCdrom},    {"udf", "/dev/sr0", kDriveCdrom},
      {"tmpfs", "tmpfs", kDriveRamdisk},       {"ramfs", "none", kDriveRamdisk},
      {"proc", "proc", kDriveUnknown},         {"cgroup2", "cgroup2", kDriveUnknown},
      {"ext4", "/dev/x", kDriveFixed},         {"fuse.portal", "portal", kDriveFixed},
  };
  for (const Case& c : cases) {
    MountEntry e;
    e.fsType = c.type;
    e.source = c.source;
    EXPECT_EQ(DriveTypeOf(e), c.drive) << c.type;
  }
}

TEST(Volume, PathsOfScripts) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Any letter stands for the root, in either case, but a digit is no drive, so "1:\\" only has
  // its slash turned.
  const Case cases[] = {
      {"C:", "/"}, {"C:\\", "/"}, {"c:/", "/"}, {"Z:\\", "/"},
      {"C:\\Users", "C:/Users"},  // only a bare drive root stands for "/"
      {"\\tmp\\x", "/tmp/x"},     {"rel\\dir", "rel/dir"}, {"1:\\", "1:/"},
  };
  for (const Case& c : cases) EXPECT_EQ(VolumePath(c.in), c.out) << c.in;
}

TEST(Volume, TheRootAsTheSystemTellsIt) {
  VolumeInfo info;
  std::string error;
  ASSERT_TRUE(GetVolumeInfo("/", info, &error)) << error;
  EXPECT_EQ(info.mountPoint, "/");
  EXPECT_EQ(info.fileSystemName, Command("findmnt -n -o FSTYPE --target /"));
  EXPECT_EQ(info.device, Command("findmnt -n -o SOURCE --target /"));
  EXPECT_EQ(std::to_string(info.maxComponentLength), Command("stat -f -c %l /"));
  // stat prints the file system id as hexadecimal digits; the serial number folds its halves.
  std::string id = Command("stat -f -c %i /");
  // Sixteen digits are two halves of 32 bits, and the serial number is their exclusive or:
  // 00000001 and 00000003 would give 2.
  ASSERT_EQ(id.size(), 16u);
  uint32_t a = static_cast<uint32_t>(std::stoul(id.substr(0, 8), nullptr, 16));
  uint32_t b = static_cast<uint32_t>(std::stoul(id.substr(8), nullptr, 16));
  // When both halves are zero there is no id to compare with, so the serial number is not checked.
  if (a | b) {
    EXPECT_EQ(info.serialNumber, a ^ b);
  }
  EXPECT_NE(info.flags & kFileUnicodeOnDisk, 0u);
  // The drive-root form of the scripts is the same volume.
  VolumeInfo drive;
  ASSERT_TRUE(GetVolumeInfo("C:\\", drive));
  EXPECT_EQ(drive.serialNumber, info.serialNumber);
  EXPECT_EQ(drive.fileSystemName, info.fileSystemName);
}

TEST(Volume, AnyPathOnAVolumeAndMissingOnes) {
  std::string dir = testsupport::MakeTempDir("volume");
  testsupport::WriteFile(dir + "/file", "x");
  VolumeInfo folder, file;
  ASSERT_TRUE(GetVolumeInfo(dir, folder));
  ASSERT_TRUE(GetVolumeInfo(dir + "\\file", file));  // '\' read as '/'
  EXPECT_EQ(folder.mountPoint, file.mountPoint);
  EXPECT_EQ(folder.serialNumber, file.serialNumber);
  EXPECT_EQ(folder.mountPoint, Command("findmnt -n -o TARGET --target '" + dir + "'"));
  EXPECT_EQ(folder.fileSystemName, Command("findmnt -n -o FSTYPE --target '" + dir + "'"));

  // Through a link: the volume of what it names.
  std::string link = dir + "/link";
  // The link points into another file system, so an answer for the temporary folder's volume would
  // show that the link was not followed.
  ASSERT_EQ(symlink("/proc", link.c_str()), 0);
  VolumeInfo proc;
  ASSERT_TRUE(GetVolumeInfo(link + "/self", proc));
  EXPECT_EQ(proc.fileSystemName, "proc");
  EXPECT_EQ(proc.driveType, kDriveUnknown);

  VolumeInfo none;
  std::string error;
  EXPECT_FALSE(GetVolumeInfo(dir + "/missing", none, &error));
  // The message must name the path that failed.
  EXPECT_NE(error.find("missing"), std::string::npos);
  EXPECT_FALSE(GetVolumeInfo("", none));
  // A path that does not exist has its own drive type, distinct from kDriveUnknown, which /proc
  // gets.
  EXPECT_EQ(GetDriveType(dir + "/missing"), kDriveNoRootDir);
  testsupport::RemoveTree(dir);
}

TEST(Volume, DriveTypesOfThisMachine) {
  EXPECT_EQ(GetDriveType("/proc"), kDriveUnknown);
  // The expectation holds only where /dev/shm really is a tmpfs; elsewhere it is passed over.
  if (Command("findmnt -n -o FSTYPE --target /dev/shm") == "tmpfs") {
    EXPECT_EQ(GetDriveType("/dev/shm"), kDriveRamdisk);
  }
  std::string rootType = Command("findmnt -n -o FSTYPE --target /");
  if (rootType == "ext4" || rootType == "xfs" || rootType == "btrfs") {
    // A root on a fixed disk (the kernel does not mark it removable).
    std::string majmin = Command("findmnt -n -o MAJ:MIN --target /");
    // Partitions and devices without a disk of their own have no such file under their number. The
    // output is then empty and the check is passed over.
    std::string removable = Command("cat /sys/dev/block/" + majmin + "/removable 2>/dev/null");
    if (removable == "0") {
      EXPECT_EQ(GetDriveType("/"), kDriveFixed);
    }
  }
}

}  // namespace
