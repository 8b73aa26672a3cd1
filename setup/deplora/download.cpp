/*
 * Fetches a file by running wget or curl as a child process, then reads back what it left on disk
 * to compute a CRC-32. Use_Program_Downloader hooks this into the library as its package fetcher.
 * The child's exit status is not consulted and the size is only printed, so judging the file is
 * left to the caller. The wget path last settled on stays in g_downloader from one call to the
 * next.
 */
#include "download.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/process.h"
#include "vrp/crc.h"
#include "vrp/download.h"
#include "vrp/install.h"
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

// access alone would also accept a directory, hence the regular-file test.
bool Is_Executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}


}  // namespace

int Run_Downloader(const std::string& url, const std::string& file, int32_t size, uint32_t* crc) {
  fprintf(stderr, "Downloading '%s' to '%s', Size=%d\n", url.c_str(), file.c_str(), size);
  // VARNEL_DOWNLOADER=curl picks curl where both programs are present (the tests run both).
  const char* prefer = getenv("VARNEL_DOWNLOADER");
  bool wantCurl = prefer && strcmp(prefer, "curl") == 0;
  std::string program;
  bool curl = false;
  // The search order is wget, curl, then a wget beside this program. VARNEL_DOWNLOADER=curl puts
  // curl first; if it is absent, wantCurl is cleared and the search starts over. g_downloader is
  // rewritten only while it holds the default path, so once it names another one a further miss
  // reaches the error text.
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
  // Unlike wget, curl follows redirects only when given -L.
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
    // Zero means the child still runs. The short wait lets the abort flag be noticed, and SIGTERM
    // is repeated each round until the child ends.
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
    // *crc keeps the caller's value here.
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

void Use_Program_Downloader() {
  vrp::Set_Package_Fetcher([](const std::string& url, const std::string& file, int32_t size, bool, uint32_t* crc) {
    return Run_Downloader(url, file, size, crc);
  });
}

}  // namespace deplora
