/*
 * Answers volume questions about a path (file system, label, serial number, drive type) from Linux
 * sources. Resolve turns the path into a canonical one and finds its device; FindMount uses both
 * to pick an entry from the table that ReadMountTable parses out of /proc/self/mountinfo.
 * DriveTypeOf and FlagsFor then judge mainly by the file system type, with sysfs consulted for
 * removable devices and udev's links for labels. The table is read afresh for each query, so
 * nothing is cached between calls.
 */
#include "platform/volume.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

#include "platform/folders.h"

namespace platform {

namespace {

constexpr size_t kMountTableLimit = 16u << 20;  // no real table comes near it

// The fields of a mountinfo line, split at blanks.
std::vector<std::string_view> Fields(std::string_view line) {
  // The fields are views into the line and hold no copies: the text behind it must outlive them.
  // Runs of blanks give no empty fields.
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') i++;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') i++;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

// The kernel writes blank, tab, line break and backslash in paths as a backslash and three
// octal digits; anything else after a backslash is taken as it stands.
std::string Unoctal(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      bool octal = true;
      for (size_t k = 1; k <= 3 && octal; k++) octal = text[i + k] >= '0' && text[i + k] <= '7';
      if (octal) {
        // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. "\777" would be 511, which fits no byte,
        // so it stays as written. Decoded characters aren't scanned again: "\134040" becomes the
        // text "\040".
        int v = (text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
        if (v < 256) {
          out += static_cast<char>(v);
          i += 3;
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}

bool ParseInt(std::string_view text, long long limit, long long& value) {
  // Ten digits hold the largest limit used, 4294967295, and can't overflow a long long. The value
  // may have been changed even when the result is false.
  if (text.empty() || text.size() > 10) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= limit;
}

// The match must end at a component border: "/mnt/ab" isn't under "/mnt/a", as the character after
// the prefix is 'b'. The root needs its own case because its name already ends in the slash.
bool IsUnder(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool IsOneOf(const std::string& text, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (text == n) return true;
  return false;
}

// These names must match exactly; DriveTypeOf catches further FUSE network types by their source.
bool IsRemoteType(const std::string& type) {
  return IsOneOf(type, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "9p", "ceph", "glusterfs", "lustre",
                        "davfs", "sshfs", "fuse.sshfs", "fuse.davfs2", "fuse.rclone", "fuse.glusterfs",
                        "fuse.s3fs", "fuse.gvfsd-fuse"});
}

bool IsKernelType(const std::string& type) {
  return IsOneOf(type, {"proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs",
                        "tracefs", "pstore", "bpf", "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs",
                        "binfmt_misc", "efivarfs", "selinuxfs", "nsfs", "rpc_pipefs"});
}

// File systems that ignore the case of names, or keep none.
bool IsFatLike(const std::string& type) { return IsOneOf(type, {"vfat", "msdos", "exfat", "fat"}); }
bool IsDiscType(const std::string& type) { return IsOneOf(type, {"iso9660", "udf"}); }

bool ReadSmallFile(const std::string& path, std::string& text) { return ReadWholeFile(path, text, 4096); }

// The block device's removable mark, on the device or (for a partition) on its disk.
bool IsRemovableDevice(unsigned major, unsigned minor) {
  std::string base = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
  // The entry in /sys/dev/block is a link, so ".." leads to the parent of the real device folder:
  // for a partition such as 8:1, its disk. The first file that can be read decides; if neither
  // can, the device counts as not removable.
  for (const char* file : {"/removable", "/../removable"}) {
    std::string text;
    if (ReadSmallFile(base + file, text)) return !text.empty() && text[0] == '1';
  }
  return false;
}

// "\x20" and the like of udev's link names.
std::string Unhex(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); i++) {
    // Both digits are checked first, so stoi can't throw. "My\x20Disk" becomes "My Disk"; an
    // incomplete escape is copied unchanged.
    if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && isxdigit(static_cast<unsigned char>(name[i + 2])) &&
        isxdigit(static_cast<unsigned char>(name[i + 3]))) {
      out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
      i += 3;
      continue;
    }
    out += name[i];
  }
  return out;
}

// The label of the block device major:minor, from udev's links; empty when none names it.
std::string LabelOf(unsigned major, unsigned minor) {
  const char* folder = "/dev/disk/by-label";
  DIR* dir = opendir(folder);
  if (!dir) return std::string();
  std::string label;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    std::string link = std::string(folder) + "/" + e->d_name;
    // stat follows the link to the device node. st_rdev is the device that the node stands for,
    // while st_dev would be the file system holding the node.
    if (stat(link.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && ::major(st.st_rdev) == major &&
        ::minor(st.st_rdev) == minor) {
      label = Unhex(e->d_name);
      break;
    }
  }
  closedir(dir);
  return label;
}

// A read-only vfat volume gets Unicode, case-preserved and read-only; msdos lacks case-preserved.
// Types that are neither FAT-like nor disc, network ones included, get the full set in the last
// branch.
uint32_t FlagsFor(const std::string& type, bool readOnly) {
  uint32_t flags = kFileUnicodeOnDisk;
  if (IsFatLike(type)) {
    if (type != "msdos") flags |= kFileCasePreservedNames;
  } else if (IsDiscType(type)) {
    flags |= kFileCasePreservedNames;
  } else {
    flags |= kFileCaseSensitiveSearch | kFileCasePreservedNames | kFilePersistentAcls | kFileSupportsSparseFiles |
             kFileSupportsReparsePoints | kFileSupportsHardLinks;
  }
  if (readOnly) flags |= kFileReadOnlyVolume;
  return flags;
}

// Returns false so that a caller can set the message and fail in one statement; a null error drops
// the message.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

// The canonical form of a path that exists, and its device.
bool Resolve(const std::string& path, std::string& canonical, struct stat& st) {
  // Links must be resolved here, since FindMount compares path prefixes. The stat result supplies
  // the device that it prefers.
  std::string native = VolumePath(path);
  if (native.empty()) return false;
  char resolved[PATH_MAX];
  if (!realpath(native.c_str(), resolved) || stat(resolved, &st) != 0) return false;
  canonical = resolved;
  return true;
}

}  // namespace

bool ParseMountInfoLine(std::string_view line, MountEntry& entry) {
  std::vector<std::string_view> f = Fields(line);
  // id parent major:minor root mountpoint options [optional fields] - type source superoptions
  size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") dash++;
  // Passing this also proves that the six fixed fields exist, because the search starts at 6. For
  // "25 1 8:2 / /home rw shared:1 - ext4 /dev/sda2 rw" dash is 7, the type is field 8 and the
  // source field 9.
  if (dash + 2 >= f.size()) return false;  // no separator, or no type and source after it
  long long id, parent, major, minor;
  size_t colon = f[2].find(':');
  // The limits match the casts below: ids must fit an int, device numbers an unsigned. A failure
  // here leaves the caller's entry untouched.
  if (colon == std::string_view::npos || !ParseInt(f[0], INT32_MAX, id) || !ParseInt(f[1], INT32_MAX, parent) ||
      !ParseInt(f[2].substr(0, colon), 0xFFFFFFFF, major) || !ParseInt(f[2].substr(colon + 1), 0xFFFFFFFF, minor))
    return false;
  entry = MountEntry{};
  entry.id = static_cast<int>(id);
  entry.parent = static_cast<int>(parent);
  entry.major = static_cast<unsigned>(major);
  entry.minor = static_cast<unsigned>(minor);
  entry.root = Unoctal(f[3]);
  entry.mountPoint = Unoctal(f[4]);
  entry.options = std::string(f[5]);
  entry.fsType = Unoctal(f[dash + 1]);
  entry.source = Unoctal(f[dash + 2]);
  if (dash + 3 < f.size()) entry.superOptions = std::string(f[dash + 3]);
  // IsUnder compares absolute paths, so another mount point is refused. The entry is already
  // filled by now; callers must go by the result.
  return !entry.mountPoint.empty() && entry.mountPoint[0] == '/';
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> table;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    MountEntry entry;
    // A line that doesn't parse is skipped and the rest is kept. The order of the lines is
    // preserved, as FindMount settles ties by it.
    if (ParseMountInfoLine(text.substr(start, end - start), entry)) table.push_back(std::move(entry));
    start = end + 1;
  }
  return table;
}

std::vector<MountEntry> ReadMountTable() {
  std::string text;
  // An unreadable table comes back empty, and FindMount then finds nothing.
  if (!ReadWholeFile("/proc/self/mountinfo", text, kMountTableLimit)) return {};
  return ParseMountInfo(text);
}

bool FindMount(const std::vector<MountEntry>& table, const std::string& canonicalPath, uint64_t device,
               MountEntry& entry) {
  const MountEntry* best = nullptr;
  bool bestSameDevice = false;
  for (const MountEntry& e : table) {
    if (!IsUnder(canonicalPath, e.mountPoint)) continue;
    bool same = makedev(e.major, e.minor) == device;
    // An entry on the path's own device beats one that isn't, whatever the lengths; among equals
    // the longer mount point wins. For "/mnt/usb/x" on 8:17, "/mnt/usb" on 8:17 replaces "/" on
    // 8:2. With >= the later of two mounts on the same folder wins, the one that covers the other.
    // If no entry has the device, the longest prefix is taken.
    bool better = !best || (same && !bestSameDevice) ||
                  (same == bestSameDevice && e.mountPoint.size() >= best->mountPoint.size());
    if (better) {
      best = &e;
      bestSameDevice = same;
    }
  }
  if (!best) return false;
  entry = *best;
  return true;
}

int DriveTypeOf(const MountEntry& entry) {
  const std::string& type = entry.fsType;
  // The colon catches sources like "host:/dir" for FUSE types that IsRemoteType doesn't list.
  if (IsRemoteType(type) || (type.rfind("fuse.", 0) == 0 && entry.source.find(':') != std::string::npos))
    return kDriveRemote;
  // Tested before the removable mark, so a disc in a removable drive is still reported as a disc.
  if (IsDiscType(type)) return kDriveCdrom;
  if (type == "tmpfs" || type == "ramfs") return kDriveRamdisk;
  if (IsKernelType(type)) return kDriveUnknown;
  // Major 0 means no block device stands behind the mount, so sysfs has nothing to ask; such a
  // mount ends up as fixed.
  if (entry.major != 0 && IsRemovableDevice(entry.major, entry.minor)) return kDriveRemovable;
  return kDriveFixed;
}

std::string VolumePath(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  bool letter = p.size() >= 2 && isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
  // "C:" and "C:\" both become "/", there being one root here. Other paths just have their
  // backslashes turned into slashes.
  if (letter && (p.size() == 2 || (p.size() == 3 && p[2] == '/'))) return "/";
  return p;
}

bool GetVolumeInfo(const std::string& path, VolumeInfo& info, std::string* error) {
  std::string canonical;
  struct stat st;
  if (!Resolve(path, canonical, st)) return Fail(error, path + ": " + strerror(errno));
  struct statvfs vfs;
  if (statvfs(canonical.c_str(), &vfs) != 0) return Fail(error, canonical + ": " + strerror(errno));
  MountEntry mount;
  if (!FindMount(ReadMountTable(), canonical, st.st_dev, mount)) return Fail(error, canonical + ": not in the mount table");

  // Reset only after each lookup that can fail has succeeded, so on failure the caller's info is
  // unchanged.
  info = VolumeInfo{};
  info.fileSystemName = mount.fsType;
  info.mountPoint = mount.mountPoint;
  info.device = mount.source;
  info.maxComponentLength = static_cast<uint32_t>(vfs.f_namemax);
  info.flags = FlagsFor(mount.fsType, (vfs.f_flag & ST_RDONLY) != 0);
  info.driveType = DriveTypeOf(mount);
  // The file system id is the serial number's counterpart; a file system without one has its
  // device number instead (stable while it is mounted).
  uint64_t id = vfs.f_fsid ? static_cast<uint64_t>(vfs.f_fsid) : static_cast<uint64_t>(st.st_dev);
  // Folds both halves into 32 bits: 0x0000000100000002 gives 2 ^ 1 = 3. A plain cast would ignore
  // the upper half.
  info.serialNumber = static_cast<uint32_t>(id ^ (id >> 32));
  if (mount.major != 0) info.volumeName = LabelOf(mount.major, mount.minor);
  return true;
}

int GetDriveType(const std::string& path) {
  std::string canonical;
  struct stat st;
  // A path that doesn't resolve is reported as having no root; one that resolves but matches no
  // mount entry is unknown.
  if (!Resolve(path, canonical, st)) return kDriveNoRootDir;
  MountEntry mount;
  if (!FindMount(ReadMountTable(), canonical, st.st_dev, mount)) return kDriveUnknown;
  return DriveTypeOf(mount);
}

}  // namespace platform
