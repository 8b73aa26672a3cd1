// The Landlock confinement of a pagerender run.
#include "confine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/printing.h"
#include "platform/process.h"
#include "platform/system.h"
#include "pskernel/psrestrict.h"

namespace {

namespace fs = std::filesystem;

// The absolute folder of a file named on the command line.
std::string FolderOf(const std::string& file) {
  // The error_code overload reports a failure instead of throwing, and "." then stands in for the
  // folder.
  std::error_code ec;
  // The path is made absolute first because a bare name such as a.dvi has no parent of its own;
  // from /home/u it becomes /home/u/a.dvi, whose folder is /home/u.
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
    "and image files, PostScript) and starts no program; --printer has its PDF drawn by such a\n"
    "run and hands it to lp itself.  The fonts a DVI file names are found without\n"
    "running a generator or a download.  SVG drawn from a document's svg: specials is active\n"
    "content, written as the document gives it.\n";

// Relative names resolve against the current directory at the moment of this call, so a caller
// that has changed directory must pass names valid there.
void Pagerender_Confine(const std::string& document, std::initializer_list<std::string> outputs) {
  const std::string folder = FolderOf(document);
  PS_AllowReadFolder((folder + "/").c_str());
  PS_HideTemporaryFolder();
  // The system's fonts and their configuration, and the libraries loaded on demand.
  std::vector<const char*> read = {folder.c_str(), "/usr/share/fonts", "/etc/fonts", "/var/cache/fontconfig",
                                   "/usr/lib", nullptr};
  // folders owns the strings and write only points into them, so the pointers are taken after the
  // last push_back; a vector that grows moves its strings and would leave earlier pointers stale.
  std::vector<std::string> folders;
  for (const std::string& out : outputs)
    if (!out.empty() && out != "-") folders.push_back(FolderOf(out));
  std::vector<const char*> write;
  for (const std::string& f : folders) write.push_back(f.c_str());
  // The null ends the list, since no count is passed; with no outputs the list is that null alone.
  write.push_back(nullptr);
  if (PS_ConfineProcessWriting(read.data(), write.data()) == 3)
    fputs("pagerender: the kernel refused the Landlock rules: the document runs with the interpreter's checks only\n",
          stderr);
}

int Pagerender_PrintConfined(const std::vector<std::string>& args, const std::string& printer,
                             const std::string& document) {
  std::string pattern = platform::TemporaryFolder() + "/pagerender-print-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so it needs a writable, null-terminated copy; afterwards
  // buffer holds the real folder name.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data())) {
    fprintf(stderr, "pagerender: no folder for the printer's copy in %s\n", platform::TemporaryFolder().c_str());
    return 4;
  }
  const std::string folder = buffer.data(), pdf = folder + "/print.pdf";
  std::vector<std::string> argv = {platform::ProgramPath()};
  // Copies the command line from args[1] on, with the printer option swapped for a PDF output:
  // "--printer p1 a.dvi" becomes "--pdf", the temporary file, "a.dvi". Left in, --printer would
  // ask the second run to print again.
  for (size_t i = 1; i < args.size(); i++) {
    if (args[i] == "--printer" && i + 1 < args.size()) {
      argv.insert(argv.end(), {"--pdf", pdf});
      i++;
    } else {
      argv.push_back(args[i]);
    }
  }
  platform::SpawnOptions options;
  platform::ChildProcess child;
  std::string error;
  int status = 4;
  if (!platform::Spawn(argv, options, child, error)) {
    fprintf(stderr, "pagerender: the drawing run could not start: %s\n", error.c_str());
  } else {
    status = platform::Process_Wait(child, -1) == 1 ? child.exitCode : 4;
    platform::Process_Close(child);
    // Only a drawing run that ended with 0 is printed, so its own failure status reaches the
    // caller unchanged.
    if (status == 0 && !platform::Print_PdfFile(printer, document, pdf, error)) {
      fprintf(stderr, "pagerender: the printer %s did not get the document: %s\n", printer.c_str(), error.c_str());
      status = 4;
    }
  }
  std::error_code ec;
  // The folder goes on every path after its creation, and only once Print_PdfFile has returned; a
  // failure to remove it does not change the status.
  fs::remove_all(folder, ec);
  return status;
}
