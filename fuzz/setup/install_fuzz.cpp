// Any bytes as a package stream (the own form for an even size, the tar form for an odd one)
// installed into a scratch tree: the entry loop checks, maps and
// stages every entry, then the staged files are renamed into place as a run does.  Every staged
// file lies in the staging folder, every destination in the tree, and nothing is made outside.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/judgedopen.h"
#include "platform/msgbox.h"
#include "vrp/archive.h"
#include "vrp/install.h"
#include "vrp/setuplog.h"

namespace {

int Quiet(const char*, const char*, int, int, int) { return 0; }

const std::string& Tree() {
  static std::string root;
  if (root.empty()) {
    char pattern[] = "/tmp/varnel-fuzz-install-XXXXXX";
    if (!mkdtemp(pattern)) abort();
    root = pattern;
    atexit([] { vrp::Remove_Tree(root); });
  }
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  platform::SetMessageBoxHook(Quiet);
  vrp::Set_Setup_Log(nullptr);
  const std::string& root = Tree();
  std::string inst = root + "/inst";
  vrp::Remove_Tree(inst);
  if (mkdir(inst.c_str(), 0700) != 0) abort();
  // A folder map, so that mapped names are checked too.
  FILE* ini = fopen((inst + "/SETUP.INI").c_str(), "w");
  if (!ini) abort();
  fputs("[Config]\nTDS=Map\n[Map]\ntexmf\\doc=!docs\ntexmf\\Fonts=/fonts\nup=\\..\n", ini);
  fclose(ini);
  vrp::Setup().installDir = inst;
  vrp::Setup().controlIni = inst + "/SETUP.INI";
  if (!vrp::Begin_Run()) abort();
  std::string stage = inst + "/" + vrp::kStageFolder;
  if (mkdir(stage.c_str(), 0700) != 0) abort();
  FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!in) return 0;
  vrp::Package_Stream s;
  std::vector<vrp::Staged_File> files;
  platform::IniText vestiges = platform::Ini_Parse(std::string());
  FILE* err = stderr;
  stderr = fopen("/dev/null", "w");
  if (vrp::Open_Package_Stream(s, in, static_cast<int64_t>(size), vrp::kStreamLzma) &&
      vrp::Stage_Package_Entries(s, "fuzz.vrp", size % 2 == 1, stage, int64_t(1) << 24, files, vestiges)) {
    for (const auto& f : files) {
      if (f.staged.compare(0, stage.size() + 1, stage + "/") != 0) abort();
      if (!vrp::Lexically_Inside_Tree(inst + "/" + f.name)) abort();
      std::string dest = inst + "/" + f.name;
      if (vrp::Make_File_Directories(dest) == 0 &&
          platform::Rename_Judged(f.staged, dest, vrp::Inside_Tree, nullptr) == platform::JudgedResult::Ok) {
        char real[PATH_MAX];
        if (!realpath(dest.c_str(), real) || !vrp::Inside_Tree(real, true, nullptr)) abort();
      }
    }
  }
  fclose(stderr);
  stderr = err;
  fclose(in);
  // Nothing beside the installation.
  struct stat st;
  if (lstat((root + "/x").c_str(), &st) == 0) abort();
  return 0;
}
