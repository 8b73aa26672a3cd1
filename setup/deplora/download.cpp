#include "download.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"
#include "vrp/crc.h"
#include "vrp/index.h"
#include "vrp/install.h"
#include "vrp/select.h"
#include "vrp/setuplog.h"

namespace deplora {

namespace {

std::string g_downloader = "/usr/bin/wget";

std::string Program_Folder() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string path(self, static_cast<size_t>(n));
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool Is_Executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool File_Size(const std::string& path, int64_t& size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = st.st_size;
  return true;
}

}  // namespace

std::string Download_Folder() {
  std::string cache = platform::ShellFolder(platform::kCsidlInternetCache);
  if (cache.empty()) return {};
  std::string folder = cache + "/varnel";
  // The cache folder itself may be missing on a fresh account.
  for (size_t at = 1; at <= cache.size(); at++)
    if (at == cache.size() || cache[at] == '/') mkdir(cache.substr(0, at).c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ok && (st.st_mode & 077)) ok = fchmod(fd, 0700) == 0;
  close(fd);
  if (!ok) {
    vrp::Report_Error("The download folder '" + folder + "' is not the user's own");
    return {};
  }
  return folder;
}

int Run_Downloader(const std::string& url, const std::string& file, int32_t size, uint32_t* crc) {
  fprintf(stderr, "Downloading '%s' to '%s', Size=%d\n", url.c_str(), file.c_str(), size);
  // VARNEL_DOWNLOADER=curl picks curl where both programs are present (the tests run both).
  const char* prefer = getenv("VARNEL_DOWNLOADER");
  bool wantCurl = prefer && strcmp(prefer, "curl") == 0;
  std::string program;
  bool curl = false;
  for (;;) {
    if (!wantCurl && Is_Executable(g_downloader)) {
      program = g_downloader;
      break;
    }
    if (Is_Executable("/usr/bin/curl")) {
      program = "/usr/bin/curl";
      curl = true;
      break;
    }
    if (wantCurl) {
      wantCurl = false;
      continue;
    }
    if (g_downloader == "/usr/bin/wget") {
      g_downloader = Program_Folder() + "/wget";
      continue;
    }
    char text[1400];
    snprintf(text, sizeof text, "ERROR: Can't locate '%s' or '%s' or '%s'\n", "/usr/bin/wget", "/usr/bin/curl",
             g_downloader.c_str());
    fputs(text, stderr);
    fputs("ERROR: 'sudo apt-get install wget' then try again\n", stderr);
    vrp::Log_Printf("%s", text);
    vrp::Log_Printf("ERROR: 'sudo apt-get install wget' then try again\n");
    return 1;
  }
  std::vector<std::string> argv = {program, curl ? "-L" : "-nv", curl ? "-o" : "-O", file, url};
  vrp::Log_Printf("Run [%s %s \"%s\" \"%s\"]\n", program.c_str(), curl ? "-L -o" : "-nv -O", file.c_str(), url.c_str());
  vrp::Log_Flush();
  fflush(stderr);
  platform::SpawnOptions options;
  options.stdinFd = -1;
  // The program's output joins ours on the console (standard error, where every line goes).
  options.stdoutFd = 2;
  platform::ChildProcess child;
  std::string error;
  if (platform::Spawn(argv, options, child, error)) {
    while (platform::Process_Wait(child, 200) == 0) {
      // An interrupt ends the download: the file it leaves fails the checks.
      if (vrp::Run().abort) kill(child.pid, SIGTERM);
    }
    platform::Process_Close(child);
  } else {
    vrp::Log_Printf("ERROR: can't run '%s': %s\n", program.c_str(), error.c_str());
  }
  FILE* in = fopen(file.c_str(), "rbe");
  if (!in) {
    vrp::Log_Printf("ERROR: Can't compute CRC32 (because not open) of the file '%s'\n", file.c_str());
    return 0;
  }
  uint32_t value = 0;
  unsigned char piece[4096];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, in)) > 0) value = vrp::CRC32_Update(value, piece, n);
  fclose(in);
  *crc = value;
  return 0;
}

int Download_Marked_Packages() {
  vrp::Package_Index& ix = vrp::Index();
  const std::string& root = vrp::Setup().distRoot;
  if (!root.empty()) vrp::Log_Printf("Using Local Distribution at: '%s'\n", root.c_str());
  int ready = 0;
  for (auto& p : ix.packages) {
    if (!p.mark || p.installed >= p.revision) {
      vrp::Log_Flush();
      continue;
    }
    if (vrp::Run().abort) {
      vrp::Report_Error("Interrupted.");
      return -1;
    }
    std::string relative = p.path.empty() ? p.name : p.path + "/" + p.name;
    for (char& c : relative)
      if (c == '\\') c = '/';
    if (!root.empty()) {
      std::string copy = vrp::Find_Name_Any_Case(root, relative);
      // A copy is at hand only when it is the file the index describes, not merely as long.
      if (!copy.empty() && vrp::Matches_Index(copy, p)) {
        ready++;
        continue;
      }
    }
    if (p.fromAuto) {
      vrp::Report_Error("Can't find file:\n" + root + relative + "\n\nIt is probably download error.");
      return -1;
    }
    std::string folder = Download_Folder();
    if (folder.empty()) return -1;
    vrp::Setup().sourcePath = folder;
    ready++;
    std::string local = folder + "/" + p.name;
    uint32_t crc = 0;
    int status = 0;
    int64_t size = -1;
    bool good = false;
    std::set<std::string> tried;
    for (;;) {
      tried.insert(ix.currentBase);
      std::string url = ix.currentBase + "/" + relative;
      for (char& c : url)
        if (c == '\\') c = '/';
      unlink(local.c_str());
      size = -1;
      if (Address_Allowed(url, !p.sha256.empty())) {
        vrp::Log_Printf("WGet '%s', size=%d\nto '%s'\n", url.c_str(), p.archiveSize, local.c_str());
        status = Run_Downloader(url, local, p.archiveSize, &crc);
        if (!File_Size(local, size)) {
          vrp::Log_Printf("ERROR: Failed download(ST=%d) of the file '%s'\n", status, local.c_str());
        } else if (size != p.archiveSize) {
          vrp::Log_Printf("ERROR: Incomplete download(ST=%d) of the file '%s'\n actual size (%d) != valid size (%d)\n",
                          status, local.c_str(), static_cast<int>(size), p.archiveSize);
        } else if (crc != p.crc) {
          vrp::Log_Printf("ERROR: Mismatched checksum download(ST=%d) of the file '%s'\n actual crc (%x) != valid crc (%x)\n",
                          status, local.c_str(), crc, p.crc);
        } else if (!vrp::Matches_Index(local, p)) {
          vrp::Log_Printf("ERROR: Mismatched SHA-256 of the download '%s'\n", local.c_str());
        } else {
          good = true;
          break;
        }
      }
      // The next older base, each base once for this package.
      int at = -1;
      for (int i = 0; i < vrp::kBaseSlots; i++)
        if (!ix.bases[i].empty() && ix.bases[i] == ix.currentBase) {
          at = i;
          break;
        }
      std::string next;
      for (int i = at < 0 ? vrp::kBaseSlots : at + 1; i < vrp::kBaseSlots; i++)
        if (!ix.bases[i].empty() && !tried.count(ix.bases[i])) {
          next = ix.bases[i];
          break;
        }
      if (next.empty()) break;
      if (vrp::Run().abort) {
        vrp::Report_Error("Interrupted.");
        return -1;
      }
      ix.currentBase = next;
      vrp::Log_Printf("ReTry download from '%s'\n", next.c_str());
    }
    if (good) {
      vrp::Log_Flush();
      continue;
    }
    if (vrp::Run().abort) {
      vrp::Report_Error("Interrupted.");
      return -1;
    }
    char text[1200];
    if (size < 0) {
      vrp::Run().errors++;
    } else if (size != p.archiveSize) {
      snprintf(text, sizeof text, "Invalid size of file '%s'\n actual size (%d) != valid size (%d)", local.c_str(),
               static_cast<int>(size), p.archiveSize);
      vrp::Report_Error(text);
    } else if (crc != p.crc) {
      snprintf(text, sizeof text, "Incorrect checksum of file '%s'\n actual crc (%x) != valid crc (%x)", local.c_str(), crc,
               p.crc);
      vrp::Report_Error(text);
    } else {
      vrp::Report_Error("Incorrect SHA-256 of file '" + local + "'");
    }
    return -1;
  }
  return ready;
}

}  // namespace deplora
