// Printing a PDF file through lp.
#include "platform/printing.h"

#include <vector>

#include "platform/process.h"

namespace platform {

bool Print_PdfFile(const std::string& printer, const std::string& document, const std::string& path,
                   std::string& error) {
  // Long titles keep their last 31 bytes, so a document given by its path still ends in its file
  // name.
  std::string title = document.size() > 31 ? document.substr(document.size() - 31) : document;
  std::vector<std::string> argv = {"lp", "-d", printer, "-t", title, path};
  SpawnOptions options;
  options.searchPath = true;
  options.nullStreams = true;
  ChildProcess child;
  if (!Spawn(argv, options, child, error)) return false;
  // Only an lp that ends within 60 seconds with code 0 counts; after a timeout it runs on and
  // Process_Close leaves it for later reaping.
  int r = Process_Wait(child, 60000);
  bool taken = r == 1 && child.exitCode == 0;
  if (!taken) error = "lp did not take the document";
  Process_Close(child);
  return taken;
}

}  // namespace platform
