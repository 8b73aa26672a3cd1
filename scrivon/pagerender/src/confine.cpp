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

const char kRestrictedUsage[] =
    "Restricted mode: the PostScript of every document (the file itself, DVI specials and headers,\n"
    "pictures, fonts) runs restricted.  It may read the document's folder, the TeX trees, the\n"
    "installation and the system's Type 1 fonts, not the temporary folder; it may write nothing\n"
    "and start no program.  Below those checks the process confines itself with Landlock before\n"
    "the document runs (when the kernel has it): it reads only those folders and the system's\n"
    "fonts and libraries, writes only in the folders of the outputs asked for (PNG, PDF, SVG page\n"
    "and image files, PostScript) and starts no program; --printer, which hands its PDF to lp,\n"
    "runs with the interpreter's checks only.  The fonts a DVI file names are found without\n"
    "running a generator or a download.  SVG drawn from a document's svg: specials is active\n"
    "content, written as the document gives it.\n";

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
