// Volumes: what the scripts' system calls GetVolumeInformation and GetDriveType tell about the
// file system that holds a path, taken from statvfs and the mount table (/proc/self/mountinfo).
//
// Paths.  '\' is read as '/'.  A bare drive root of the system the scripts were written for
// ("C:", "C:\", "c:/") stands for the root folder "/"; any other path names itself (relative
// paths from the current folder) and may be any file or folder on the volume, not only its root.
//
// Nothing here throws; failures are results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- the mount table ------------------------------------------------------------------------

// One line of /proc/<pid>/mountinfo, with the octal escapes (\040 for a blank ...) of its paths
// undone.
struct MountEntry {
  int id = 0;
  int parent = 0;
  unsigned major = 0;
  unsigned minor = 0;
  std::string root;        // the folder of the file system that is mounted
  std::string mountPoint;
  std::string options;     // per-mount options (rw, nosuid, ...)
  std::string fsType;      // "ext4", "tmpfs", "fuse.sshfs" ...
  std::string source;      // "/dev/sda1", a server's share, or a name
  std::string superOptions;
};

// A line without its line break; false when it does not have the fields of a mountinfo line.
bool ParseMountInfoLine(std::string_view line, MountEntry& entry);
// All lines of a table that parse, in order; damaged lines are left out.
std::vector<MountEntry> ParseMountInfo(std::string_view text);
// This process's mount table; empty when it cannot be read.
std::vector<MountEntry> ReadMountTable();

// The entry that holds a canonical path (absolute, links resolved) whose file lies on the device
// `device` (st_dev): of the entries whose mount point is the path or a folder above it, the
// deepest, the last listed among equals (a later mount covers an earlier one); one on the same
// device is preferred to one that is not.  False when no entry holds the path.
bool FindMount(const std::vector<MountEntry>& table, const std::string& canonicalPath, uint64_t device,
               MountEntry& entry);

// ---- volume information ---------------------------------------------------------------------

// File system flags, with the values of the system the scripts were written for.
constexpr uint32_t kFileCaseSensitiveSearch = 0x00000001;
constexpr uint32_t kFileCasePreservedNames = 0x00000002;
constexpr uint32_t kFileUnicodeOnDisk = 0x00000004;
constexpr uint32_t kFilePersistentAcls = 0x00000008;
constexpr uint32_t kFileSupportsSparseFiles = 0x00000040;
constexpr uint32_t kFileSupportsReparsePoints = 0x00000080;  // symbolic links
constexpr uint32_t kFileReadOnlyVolume = 0x00080000;
constexpr uint32_t kFileSupportsHardLinks = 0x00400000;

// Drive types.
constexpr int kDriveUnknown = 0;    // a file system of the kernel's own (proc, sysfs, cgroup ...)
constexpr int kDriveNoRootDir = 1;  // the path does not exist
constexpr int kDriveRemovable = 2;  // a block device the kernel marks removable
constexpr int kDriveFixed = 3;
constexpr int kDriveRemote = 4;     // a network file system
constexpr int kDriveCdrom = 5;      // iso9660, udf
constexpr int kDriveRamdisk = 6;    // tmpfs, ramfs

struct VolumeInfo {
  std::string volumeName;      // the file system's label, empty when it has none or it cannot be told
  std::string fileSystemName;  // the mount table's type, as "ext4"
  uint32_t serialNumber = 0;   // the file system id folded to 32 bits: stable for a file system
  uint32_t maxComponentLength = 0;  // the longest file name, in bytes
  uint32_t flags = 0;          // kFile... above
  int driveType = kDriveUnknown;
  std::string mountPoint;
  std::string device;          // the mount's source
};

// The volume that holds `path`.  False (with `error`) when the path does not exist or its file
// system cannot be asked.
bool GetVolumeInfo(const std::string& path, VolumeInfo& info, std::string* error = nullptr);

// The drive type of the volume that holds `path`; kDriveNoRootDir when the path does not exist.
int GetDriveType(const std::string& path);

// The drive type that a mount entry stands for (the type of file system, then whether its block
// device is removable).
int DriveTypeOf(const MountEntry& entry);

// The path as this system names it (see the header comment).
std::string VolumePath(const std::string& path);

}  // namespace platform
