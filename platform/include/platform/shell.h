// Shell actions: what the scripts' ShellExecute and FindExecutable mean, done with the desktop's
// own tools (xdg-open, xdg-mime, the desktop entries of applications, lp) and argument vectors.
//
// Nothing here goes through a shell, and a file name is never read as a command: it is one
// argument of a fixed program (given as an absolute path, so that no name can pass for an
// option), or, for a program file the caller allowed to run, the program itself with the
// parameters split into words by the Windows C run-time rules.  Only a few URL schemes are
// handed on (http, https, ftp, mailto, file); others would start whatever handler the desktop
// has for them.
//
// Results are ShellExecute's: above 32 means success (kShellOk); the errors are the small numbers
// the scripts test.  Paths from scripts may use '\', read as '/'.  Nothing here throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

constexpr int kShellOk = 42;                  // what a success returns (any value above 32 is one)
constexpr int kShellFileNotFound = 2;         // the file (or program) does not exist
constexpr int kShellPathNotFound = 3;         // the folder does not exist
constexpr int kShellAccessDenied = 5;         // a program the caller did not allow to run, or one we may not run
constexpr int kShellOutOfMemory = 8;
constexpr int kShellBadFormat = 11;           // a program file the system cannot run
constexpr int kShellNoAssociation = 31;       // no application for the file, the operation or the scheme

// One action.  Operations (compared without case):
//   "" or "open"  a document or folder opens in its application (xdg-open); a URL of the schemes
//                 above too; a program file (executable, starting with an ELF header or "#!")
//                 runs with `parameters` when allowPrograms is set, else kShellAccessDenied.  A
//                 program name without '/' that is no file of `directory` is looked up in PATH,
//                 also without a final ".exe" and in lower case (the names programs have here).
//   "explore"     a folder opens in the file manager (xdg-open); not a folder: kShellNoAssociation.
//   "edit"        a text file (MIME type text/..., or a few application/... types of source text)
//                 opens in the application the desktop has for text/plain.
//   "print"       a PDF, PostScript, text or image file goes to the printing system (lp).
//   "runas"       as "open" of a program: there is no elevation here, the program runs as the user
//                 (the outcome's note says so, for the caller's log).
//   anything else kShellNoAssociation: an unknown operation is never guessed at.
struct ShellRequest {
  std::string operation;
  std::string file;        // a document, folder, program or URL
  std::string parameters;  // the arguments of a program (ignored for documents, as elsewhere)
  std::string directory;   // the folder relative names are taken from, and the started program's
                           // current folder; empty: the current folder
  int show = 1;            // a window show command: there is no such thing here; ignored
  bool allowPrograms = false;
  // How long the helper (xdg-open, lp) is given to tell whether it found an application.  One
  // that still runs then is taken as a success and left to run.
  int waitMs = 3000;
};

struct ShellOutcome {
  int result = kShellNoAssociation;
  std::vector<std::string> argv;  // what was started; empty when nothing was
  std::string note;               // what went wrong, or what the caller should log
};

int ShellExecute(const ShellRequest& request, ShellOutcome* outcome = nullptr);

// The program that opens `file` (relative names from `directory`): the file itself when it is a
// program, else the program of the desktop's default application for its MIME type.  kShellOk
// with `program` as a full path, or kShellFileNotFound, kShellPathNotFound, kShellNoAssociation.
int FindExecutable(const std::string& file, const std::string& directory, std::string& program,
                   std::string* note = nullptr);

// ---- pieces, for the operations above and their tests --------------------------------------

// The full path of a program: a name with '/' names itself; else the first executable regular
// file of that name in PATH.  Empty when there is none.
std::string FindInPath(const std::string& name);

// True for a regular file that we may execute and that starts with an ELF header or "#!".
bool IsProgramFile(const std::string& path);

// The scheme of a URL ("https"), empty when the text is no URL (a drive letter "C:" is none).
std::string UrlScheme(std::string_view text);

// The keys of the "Desktop Entry" group of a desktop entry file that launching needs.
struct DesktopEntry {
  std::string type;  // "Application" ...
  std::string exec;  // with the value escapes (\s \n \t \r \\) undone
  std::string tryExec;
  bool hidden = false;
};
bool ParseDesktopEntry(std::string_view text, DesktopEntry& entry);

// The argument vector of an Exec value for one file: quoted arguments ("...", with \" \` \$ \\)
// and blanks between them; the field codes %f %F %u %U become the file (one argument, also
// inside a longer unquoted argument), %% a '%', %i %c %k and the deprecated %d %D %n %N %v %m
// nothing.  Without a file code the file is added as the last argument.  False for an
// unterminated quote, an unknown field code, or no program.
bool SplitDesktopExec(std::string_view exec, const std::string& file, std::vector<std::string>& argv);

// The file of a desktop entry id ("org.gnome.Evince.desktop", or "vendor-app.desktop" for
// "vendor/app.desktop"), searched in $XDG_DATA_HOME/applications (~/.local/share) and then in
// the applications folders of $XDG_DATA_DIRS (/usr/local/share:/usr/share).  An id that is no
// plain file name ending in ".desktop" finds nothing.  Empty when not found.
std::string FindDesktopFile(const std::string& id);

// The MIME type of a file: from the shared MIME database's globs of the data folders, else (no
// glob matches, or two types tie) by its contents through xdg-mime query filetype.  The desktop
// entry id of the default application for a MIME type, from the desktop's association files
// (mimeapps.list in the configuration and applications folders, the current desktops' own
// first), the legacy defaults.list, and the applications that list the type (mimeinfo.cache, or
// their entries' MimeType lines); only installed entries count.  Empty when unknown or not well
// formed.
std::string MimeTypeOf(const std::string& path);
std::string DefaultApplication(const std::string& mimeType);

}  // namespace platform
