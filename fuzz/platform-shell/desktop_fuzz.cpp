// The desktop-entry reader and the Exec splitter on any text: no crash, and every vector that
// comes out has a program and passes the file on whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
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
