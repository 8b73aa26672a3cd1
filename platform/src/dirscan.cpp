/*
 * Lists a folder's entries with their kinds, stamps folders by device, inode and change time, and
 * appends text to files. A listing carries the same stamp that StampFolder gives, so a caller can
 * compare the two without reading the entries again. Failures come back as results.
 */
#include "platform/dirscan.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// The kind of an entry of the open folder `dirFd`: the folder entry's own type when the file
// system gives one, else (links, unknown types) what the entry leads to.
EntryKind KindOf(int dirFd, const struct dirent* entry) {
  switch (entry->d_type) {
    case DT_DIR: return EntryKind::Folder;
    case DT_REG:
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK: return EntryKind::Other;
    default: break;
  }
  struct stat st;
  // Flags 0 follow links: a link to a folder counts as Folder, a dangling one as Inaccessible.
  if (fstatat(dirFd, entry->d_name, &st, 0) != 0) return EntryKind::Inaccessible;
  return S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
}

FolderStamp StampOf(const struct stat& st) {
  FolderStamp stamp;
  stamp.device = static_cast<uint64_t>(st.st_dev);
  stamp.inode = static_cast<uint64_t>(st.st_ino);
  // The change time moves when entries are added, removed or renamed; 2 s and 5 ns give
  // 2000000005.
  stamp.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return stamp;
}

int64_t NowNs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

ListResult StampFolder(const std::string& path, FolderStamp& stamp) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return ListResult::Absent;
  if (!S_ISDIR(st.st_mode)) return ListResult::NotAFolder;
  stamp = StampOf(st);
  return ListResult::Ok;
}

ListResult ListFolder(const std::string& path, FolderListing& listing) {
  listing = FolderListing();
  // Read before the stat, so the noted time does not postdate the stamp or the entries.
  int64_t started = NowNs();
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return ListResult::Absent;
  if (!S_ISDIR(st.st_mode)) return ListResult::NotAFolder;
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return ListResult::Unreadable;
  DIR* dir = fdopendir(fd);
  // On failure the descriptor is still ours to close; after success closedir closes it.
  if (!dir) {
    close(fd);
    return ListResult::Unreadable;
  }
  // This stamp predates the reading, so a change made meanwhile can show as a difference later.
  listing.stamp = StampOf(st);
  listing.startedNs = started;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (!entry) break;
    if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
    listing.entries.push_back({entry->d_name, KindOf(dirfd(dir), entry)});
  }
  closedir(dir);
  return ListResult::Ok;
}

bool AppendToFile(const std::string& path, const std::string& text, std::string& error) {
  // Without O_CREAT a missing file is an error, not a new file.
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    error = strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part: after 3 of 10 bytes, the next round offers the remaining 7.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? strerror(errno) : "nothing written";
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    error = strerror(errno);
    return false;
  }
  return true;
}

}  // namespace platform
