// The Landlock confinement of a pagerender run.
#include "confine.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "pskernel/psrestrict.h"

namespace {

namespace fs = std::filesystem;

// The absolute folder of a file named on the command line.
std::string FolderOf(const std::string& file) {
  std::error_code ec;
  fs::path path = fs::absolute(fs::path(file), ec);
  if (ec) return ".";
  fs::path parent = path.parent_path();
  return parent.empty() ? std::string("/") : parent.string();
}

}  // namespace

void Pagerender_Confine(const std::string& document, std::initializer_list<std::string> outputs) {
  const std::string folder = FolderOf(document);
  PS_AllowReadFolder((folder + "/").c_str());
  PS_HideTemporaryFolder();
  // The system's fonts and their configuration, and the libraries loaded on demand.
  std::vector<const char*> read = {folder.c_str(), "/usr/share/fonts", "/etc/fonts", "/var/cache/fontconfig",
                                   "/usr/lib", nullptr};
  std::vector<std::string> folders;
  for (const std::string& out : outputs)
    if (!out.empty() && out != "-") folders.push_back(FolderOf(out));
  std::vector<const char*> write;
  for (const std::string& f : folders) write.push_back(f.c_str());
  write.push_back(nullptr);
  if (PS_ConfineProcessWriting(read.data(), write.data()) == 3)
    fputs("pagerender: the kernel refused the Landlock rules: the document runs with the interpreter's checks only\n",
          stderr);
}
