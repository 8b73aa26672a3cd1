// Installing packages into the installation directory, so that a failed run changes nothing.
//
// A run first unpacks every package it will install into a private staging folder below the
// installation directory (mode 0700, on the same file system) and checks every destination; only
// when all have unpacked are the previous versions removed and each staged file renamed into
// place, its package's `.Vestiges` file written once and its INI updates applied.  A failure before
// that point (a missing, short or bad archive, a bad entry, a refused destination, an interrupt)
// leaves every file, record and INI value as it was.  The staging folder is removed at the end of
// every run and at the start of the next; one run at a time holds the installation's lock.
//
// Every write, removal and rename below the installation directory is judged by the real path of
// the folder it happens in (platform/judgedopen.h): a link planted in the tree leads nothing
// outside it.  Entry names and `.Vestiges` keys with an empty, "." or ".." part or a leading
// separator are invalid; "\" in them becomes "/" after the checks.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "vrp/archive.h"
#include "vrp/index.h"

namespace vrp {

constexpr const char* kStageFolder = ".vrp-staging";
constexpr const char* kLockFile = ".vrp-lock";  // held (flock) while a run installs
constexpr int kMaxDestinationRoots = 32;
constexpr size_t kDestinationRootMax = 31;

struct Install_State {
  std::string realRoot;  // the real path of Setup().installDir (no links)
  int errors = 0;        // failures that withhold the success marker
  int outsideCount = 0;  // files installed outside "texmf/" and "Update/"
  int removedCount = 0;
  std::vector<std::string> destinationRoots;
  bool caseSensitive = true;
  volatile sig_atomic_t abort = 0;  // an interrupt: the run stops before it changes anything
  // Options of the control INI's [Config], read when the run begins.
  bool preserveTime = true;  // PreserveTime: installed files get the time the package stores
  bool truncateLfn = false;  // TruncateLFN: installed file names are cut to 8.3 form
  // Profile changes the unpacking asked for ([LongFiles] of the control INI, [Truncated] of
  // TEXMF/Aliases.INI): written only once the run's files are in place.
  struct Ini_Change {
    std::string file, section, key, value;
  };
  std::vector<Ini_Change> iniChanges;
};
Install_State& Run();

// Starts a run over Setup().installDir: finds its real path and forgets the counts and roots.
// False when the folder cannot be resolved.
bool Begin_Run();

// "ERROR: " and the text on the standard error stream and in the log; raises the error count.
void Report_Error(const std::string& text);

// The judge of every change below the installation directory: real paths inside it.
bool Inside_Tree(const std::string& realPath, bool write, void* context);
// True when `path` (absolute, '/' form) names a place inside the installation directory without
// "." or ".." parts.
bool Lexically_Inside_Tree(const std::string& path);

// ---- judged file helpers ----------------------------------------------------------------------
// Creates the folder and its missing parents below the installation directory; 0 on success
// (a folder that exists counts as made).
int Make_Directories(const std::string& folder);
int Make_File_Directories(const std::string& file);
// A descriptor for writing a destination (made or emptied), its folders made when missing; -1
// after the error "Can't open for write file: '%s'".
int Create_Output_File(const std::string& path);
// Reads an INI file through a judged open (a missing file gives an empty text).
bool Judged_Load_Ini(const std::string& path, platform::IniText& ini);
// Writes a whole file inside the tree: a temporary file beside it, then a judged rename (a link
// whose file lies inside the tree is followed, and stays).
bool Judged_Save_File(const std::string& path, const std::string& text);
// The same in two steps: the temporary file written (flushed to disk when `sync`), then renamed
// over the target.
struct Pending_Save {
  std::string temp, path;
};
bool Judged_Write_Temp(const std::string& path, const std::string& text, bool sync, Pending_Save& save);
bool Judged_Place_Temp(const Pending_Save& save);
// One profile change of a file inside the tree (value null deletes the key).
bool Judged_Ini_Write(const std::string& path, const char* section, const char* key, const char* value);
// Removes a folder tree below the installation directory without following links.
void Remove_Tree(const std::string& folder);

// ---- routines of the installation -------------------------------------------------------------
// Rewrites a relative entry path ('\' form) through the control INI's mapping section ([Config]
// TDS).  `console`: a value beginning (after an optional '\') with '/' loses it, and the part of
// the folder below the matched key is lower-cased.
void Map_TDS_Path(std::string& path, bool console = true);
void Reset_TDS_Map();

// Restores a truncated file name of a relative entry path ('\' form) from [LongFileNames] of the
// control INI and, with TruncateLFN, cuts the name to 8.3 form ("verylongname.texinfo" to
// "verylong.tex", "a.b.c" to "a.b"); the records this asks for join Run().iniChanges.  A path
// without '\' is left alone, and so is a name whose restored form is no single file name.
void Fix_File_Name(std::string& path);

// The first part of a (mapped) entry name joins the list of folders whose ls-R is written.
void Add_Destination_Root(const std::string& name);

// The file of a package: the distribution root (size, CRC and SHA-256 matching), then the
// installation source with and without the package's folder.  1 with the path, else 0 after the
// error "Can't find file:\n%s\n\nIt is probably download error.".  In archive mode the package
// is the module's member of its name, checked against the member's CRC-32 and put into the
// staging folder (the record takes the member's size and CRC).
int Locate_Package_File(Package_Record& package, std::string& out);

// Checks an open archive against its index record: size, CRC-32 and, when known, SHA-256.  The
// file is left at its start.  False with the reason in `why`.
bool Check_Archive(FILE* file, const Package_Record& package, std::string& why);
// The same for a file by name (a distribution copy); on a medium found rather than named
// (Setup().distRootFound) only a SHA-256 in the index vouches for a copy.
bool Matches_Index(const std::string& path, const Package_Record& package);

// The `.Vestiges` file of a package file name.
std::string Vestiges_Path(const std::string& packageName);

// Applies the [Update] records of `file`: each named section's keys go to the INI files the
// value names, but only to files inside the installation directory.  With `vestiges` the values
// replaced are recorded there, so that applying the `.Vestiges` file later restores them.
void Realize_INI_Update(const std::string& file, const char* section, platform::IniText* vestiges);

// Deletes the files a package's `.Vestiges` file lists, restores its INI records and deletes the
// file.  1 when removed, 0 after a warning.
int Remove_Previous_Version(const std::string& packageName);

// One staged file: its destination relative to the installation directory ('/' form).
struct Staged_File {
  std::string name;
  std::string staged;
  int64_t size = 0;
  uint32_t time = 0;
};

// The entry loop of one package: every entry of the open stream (own form, or with `tar` the tar
// form: folders skipped, the padding after each file read, only zeros after the end block) is
// checked, mapped and written into `stageFolder` (which exists), recorded in `files` and in
// `vestiges` [Files].  `freeBytes` bounds what may be written.  1 when the stream ended cleanly,
// 0 after an error (reported).
int Stage_Package_Entries(Package_Stream& s, const std::string& archive, bool tar, const std::string& stageFolder,
                          int64_t freeBytes, std::vector<Staged_File>& files, platform::IniText& vestiges);

// Whether a destination may be written: its nearest existing folder lies inside the tree and an
// existing file there is a plain file with one name.  False with the reason.
bool Check_Destination(const std::string& name, std::string& why);

// The whole run over the marked packages of the table.  1 when it ended normally (also with
// nothing to do), 0 after a failure (the error count has risen).
int Install_Collection();

// The end of a run: fresh ls-R files for every destination root, then the environment command.
void Setup_windows_Environment();

// The installation's environment command, [Setup] LINUX.CMD of the control INI (the only place it
// comes from): split into words, each "%s" of a word (at most four) the installation directory,
// run from PATH without a shell, its output and error lines (at most 250, of 127 characters)
// logged as ">> " lines.  The full finalization runs it after the ls-R files.
void Run_Environment_Command();

}  // namespace vrp
