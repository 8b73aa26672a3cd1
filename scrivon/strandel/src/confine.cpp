// The Landlock confinement of a restricted run: applied before the first untrusted file or code
// runs, for the rest of the process.
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "pskernel/psrestrict.h"
#include "strandel/strandel.h"

namespace strandel {

namespace {

// The folders of the files named on the command line: the untrusted runs read them, and the
// confinement cannot be widened once applied.
std::vector<std::string> g_argumentFolders;

}  // namespace

void NoteArgumentFolders(int argc, char** argv) {
  namespace fs = std::filesystem;
  for (int i = 1; i < argc; i++) {
    std::error_code ec;
    if (!fs::is_regular_file(argv[i], ec)) continue;
    fs::path folder = fs::absolute(argv[i], ec).parent_path();
    if (!ec) g_argumentFolders.push_back(folder.string());
  }
}

void Confine() {
  std::vector<const char*> list;
  for (const std::string& f : g_argumentFolders) list.push_back(f.c_str());
  list.push_back(nullptr);
  PS_ConfineProcess(list.data());
}

}  // namespace strandel
