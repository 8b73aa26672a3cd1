// The desktop-entry reader and the Exec splitter on any text: no crash, and every vector that
// comes out has a program and passes the file on whole.  The same text as the MIME database's
// glob list and as the desktop's association files: no crash, and only well-formed answers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace {

// A data and a configuration folder of this process's own, and no xdg-mime to ask.
const std::string& Folders() {
  static const std::string& top = *new std::string([] {
    std::string t = std::filesystem::temp_directory_path() / ("desktop-fuzz-" + std::to_string(getpid()));
    for (const char* sub : {"/mime", "/applications", "/config", "/none"}) std::filesystem::create_directories(t + sub);
    std::ofstream(t + "/applications/app.desktop") << "[Desktop Entry]\nExec=app %f\nMimeType=application/pdf;\n";
    setenv("XDG_DATA_HOME", t.c_str(), 1);
    setenv("XDG_DATA_DIRS", (t + "/none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (t + "/config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (t + "/none").c_str(), 1);
    setenv("PATH", (t + "/none").c_str(), 1);
    atexit([] { std::error_code e; std::filesystem::remove_all(Folders(), e); });
    return t;
  }());  // never freed: the removal at exit still needs it
  return top;
}

void Write(const std::string& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string top = Folders();
  Write(top + "/mime/globs2", text);
  Write(top + "/config/mimeapps.list", text);
  Write(top + "/applications/mimeinfo.cache", text);
  for (const char* name : {"/d/A.PDF", "/d/x.tar.gz", "/d/.hidden", "/d/"}) {
    std::string type = platform::MimeTypeOf(name);
    if (!type.empty() && type.find('/') == std::string::npos) abort();
  }
  std::string id = platform::DefaultApplication("application/pdf");
  if (!id.empty() && (id.find('/') != std::string::npos || id.size() < 9)) abort();
  const std::string file = "/docs/a \"b\" $(c) %f.pdf";
  platform::DesktopEntry entry;
  std::vector<std::string_view> execs = {text};
  if (platform::ParseDesktopEntry(text, entry)) execs.push_back(entry.exec);
  for (std::string_view exec : execs) {
    std::vector<std::string> argv;
    if (!platform::SplitDesktopExec(exec, file, argv)) continue;
    if (argv.empty() || argv[0].empty()) abort();
    bool passed = false;
    for (const std::string& a : argv) passed = passed || a.find(file) != std::string::npos;
    if (!passed) abort();
  }
  platform::UrlScheme(text);
  return 0;
}
