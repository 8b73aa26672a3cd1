// Opening documents: finding the file (an absolute path, the documentation tree, or the local
// copy below "$VARTEX/doc") and starting a viewer for it (the default PDF application's own
// option for the target's page or named destination, an [Extensions] command template, or the
// desktop's default application).  Programs start from argument vectors, never a shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace docurra {

// What an opening did (or, dry, would do).
struct Open_Outcome {
  std::vector<std::string> run;  // the command started, or empty
  std::string defaultPath;       // the file handed to the default application, or empty
  bool accessible = false;       // the document was found
};

struct Open_Options {
  bool dryRun = false;  // start nothing (downloads still happen)
  std::function<bool(int value)> progress;  // a download's progress, 0 .. 100; false stops it
  // Around a download (the window's progress dialog): told the document's name before the
  // transfer starts and called once after it ended, however it ended.
  std::function<void(const std::string& name)> downloadBegins;
  std::function<void()> downloadEnds;
};

// 1 when a command was run (a viewer or a template), 0 otherwise (the default application too).
int Open_File(const std::string& name, const char* target, const Open_Options& options, Open_Outcome& outcome);

// 1 when the file starts with "%PDF-1" and its last 1024 bytes hold "startxref".
int Check_PDF(const std::string& path);

// The command words of a template: '^' the file without its extension, '#' the target,
// "{...}" only with a target, '~' protects the next character, "<name>" a program's path.  The
// texts that '^', '#' and "<name>" insert are quoted as single arguments; the result is split by
// the Windows rules.  False when it cannot be split (error).
bool Template_Walk(const std::string& expansion, const std::string& file, const char* target,
                   std::vector<std::string>& argv, std::string& error, std::string* line = nullptr);

// The command of a known viewer (evince, okular, zathura, qpdfview, mupdf, xpdf) for the file at
// the target ("page=12", "nameddest=intro"); empty for an unknown one.
std::vector<std::string> Viewer_Command(const std::string& program, const std::string& file,
                                        const std::string& target);

// The folder of the local copies ("$VARTEX/doc"), without the final '/'.
std::string Local_Folder();

}  // namespace docurra
