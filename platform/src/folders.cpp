#include "platform/folders.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/system.h"

namespace platform {

namespace {

std::string Home() {
  if (const char* home = GetEnv("HOME")) return home;
  struct passwd* pw = getpwuid(getuid());
  if (pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An XDG base folder: the variable when it holds an absolute path, else home + fallback.
std::string BaseFolder(const char* variable, const char* fallback) {
  const char* value = GetEnv(variable);
  if (value && value[0] == '/') return WithoutTrailingSlash(value);
  std::string home = Home();
  return home.empty() ? home : home + fallback;
}

// The value of NAME in user-dirs.dirs: NAME="$HOME/path" or NAME="/path"; empty when absent.
std::string UserDirsEntry(const char* name) {
  std::string config = BaseFolder("XDG_CONFIG_HOME", "/.config");
  std::string text;
  if (config.empty() || !ReadWholeFile(config + "/user-dirs.dirs", text, 1 << 20)) return {};
  size_t length = strlen(name);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    size_t a = line.find_first_not_of(" \t");
    if (a == std::string::npos || line[a] == '#') continue;
    if (line.compare(a, length, name) != 0 || line.compare(a + length, 2, "=\"") != 0) continue;
    size_t begin = a + length + 2;
    size_t end = line.find('"', begin);
    if (end == std::string::npos) continue;
    std::string value = line.substr(begin, end - begin);
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      std::string home = Home();
      if (home.empty()) return {};
      return WithoutTrailingSlash(home + value.substr(5));
    }
    if (!value.empty() && value[0] == '/') return WithoutTrailingSlash(value);
  }
  return {};
}

// A user folder: the environment, user-dirs.dirs, then the default below home.
std::string UserFolder(const char* name, const char* fallback) {
  const char* value = GetEnv(name);
  if (value && value[0] == '/') return WithoutTrailingSlash(value);
  std::string entry = UserDirsEntry(name);
  if (!entry.empty()) return entry;
  std::string home = Home();
  return home.empty() ? home : home + fallback;
}

std::string Below(const std::string& base, const char* sub) { return base.empty() ? base : base + sub; }

}  // namespace

std::string ShellFolder(int id) {
  switch (id) {
    case kCsidlDesktop:
    case kCsidlDesktopDirectory: return UserFolder("XDG_DESKTOP_DIR", "/Desktop");
    case kCsidlPrograms: return Below(BaseFolder("XDG_DATA_HOME", "/.local/share"), "/applications");
    case kCsidlPersonal: return UserFolder("XDG_DOCUMENTS_DIR", "");
    case kCsidlStartup: return Below(BaseFolder("XDG_CONFIG_HOME", "/.config"), "/autostart");
    case kCsidlMyMusic: return UserFolder("XDG_MUSIC_DIR", "");
    case kCsidlMyVideo: return UserFolder("XDG_VIDEOS_DIR", "");
    case kCsidlFonts: return Below(BaseFolder("XDG_DATA_HOME", "/.local/share"), "/fonts");
    case kCsidlTemplates: return UserFolder("XDG_TEMPLATES_DIR", "");
    case kCsidlAppData: return WithoutTrailingSlash(ProfileFolder());
    case kCsidlLocalAppData: return BaseFolder("XDG_DATA_HOME", "/.local/share");
    case kCsidlInternetCache: return BaseFolder("XDG_CACHE_HOME", "/.cache");
    case kCsidlWindows: return WithoutTrailingSlash(SystemFolder());
    case kCsidlMyPictures: return UserFolder("XDG_PICTURES_DIR", "");
    case kCsidlProfile: return Home();
    case kCsidlCommonDocuments: return UserFolder("XDG_PUBLICSHARE_DIR", "");
    default: return {};
  }
}

namespace {

// Whether the permission bits let this process read: the owner's, the group's or the others' bits
// as access() judges them (with the real ids).  When the bits say no, access() has the last word,
// so privileges and access lists that add rights are honoured; an access list that takes away
// what the bits give is not seen (the open that follows a search then fails with its own error).
bool BitsAllowReading(const struct stat& st) {
  static const uid_t uid = getuid();
  static const std::vector<gid_t> groups = [] {
    std::vector<gid_t> ids(1, getgid());
    int n = getgroups(0, nullptr);
    if (n > 0) {
      std::vector<gid_t> more(static_cast<size_t>(n));
      n = getgroups(n, more.data());
      if (n > 0) ids.insert(ids.end(), more.begin(), more.begin() + n);
    }
    return ids;
  }();
  if (st.st_uid == uid) return (st.st_mode & S_IRUSR) != 0;
  for (gid_t g : groups)
    if (st.st_gid == g) return (st.st_mode & S_IRGRP) != 0;
  return (st.st_mode & S_IROTH) != 0;
}

}  // namespace

// The file searches confirm every hit with this, so it costs one system call when the bits allow.
bool IsReadableFile(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return BitsAllowReading(st) || access(path.c_str(), R_OK) == 0;
}

bool IsReadableDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         access(path.c_str(), R_OK | X_OK) == 0;
}

bool ReadWholeFile(const std::string& path, std::string& text, size_t limit) {
  text.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > limit) {
    close(fd);
    return false;
  }
  text.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (text.size() + static_cast<size_t>(n) > limit) {
      ok = false;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (!ok) text.clear();
  return ok;
}

std::string WorkingFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
    if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
    buffer.resize(buffer.size() * 2);
  }
}

bool SetWorkingFolder(const std::string& folder) { return !folder.empty() && chdir(folder.c_str()) == 0; }

}  // namespace platform
