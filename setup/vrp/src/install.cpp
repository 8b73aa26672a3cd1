/*
 * Installs, updates and removes the marked packages of the shared index inside one installation
 * directory. Install_Collection first unpacks and checks everything in a staging folder, and only
 * when all of it succeeds does it remove old versions, rename the staged files into place and
 * write the trace files that a later removal reads. Begin_Run must come first, since it resolves
 * the real root that Inside_Tree, the callback of the judged file operations, compares with. Names
 * pass through a folder map and a long-name table from the control INI on the way. At the end the
 * ls-R listings are extended or rebuilt and a configured command may run.
 */
#include "vrp/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "platform/judgedopen.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "vrp/crc.h"
#include "vrp/groups.h"
#include "vrp/lsr.h"
#include "vrp/profile.h"
#include "vrp/select.h"
#include "vrp/setuplog.h"

namespace vrp {

namespace {

std::string Slashes(std::string text) {
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

bool Starts_Case(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// Replaces at most `count` "%s" by the installation directory; other text stays as it is.
std::string Expand_Root(const std::string& text, int count) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    // Works by plain replacement, not as a printf format, so other percent signs stay. The
    // inserted directory is not scanned again, and with a count of 3 a fourth "%s" is left as
    // text.
    if (count > 0 && text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
      out += Setup().installDir;
      i++;
      count--;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string Tree_Path(const std::string& relative) { return Setup().installDir + "/" + relative; }

// Continues after short writes and interrupted calls. A write of 0 bytes counts as failure, since
// repeating it might never end.
bool Write_All(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Hashes from the current position to the end, so the caller rewinds first. When the digest cannot
// be set up the result is empty, which cannot equal a recorded sum.
std::string Sha256_Hex(FILE* file) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
  unsigned char piece[65536];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, file)) > 0) EVP_DigestUpdate(ctx.get(), piece, n);
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; i++) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// The TDS map's cache: the section's name and the last folder mapped.
struct Tds_Map {
  // Tells a section name not looked up yet from one that was looked up and is empty, so the
  // control INI is asked only once.
  bool read = false;
  std::string section, lastFolder, lastTarget;
};
Tds_Map& Map() {
  static Tds_Map map;
  return map;
}

}  // namespace

namespace {
// Folders of the run found to lie inside the tree.  Only the checks before a change use it: every
// change itself is judged again by the real path of the folder it happens in.
std::set<std::string>& Checked_Folders() {
  static std::set<std::string> folders;
  return folders;
}

// True when the existing folder lies inside the installation directory (or is it).
bool Folder_Inside(const std::string& folder) {
  if (Checked_Folders().count(folder)) return true;
  char real[PATH_MAX];
  if (!realpath(folder.c_str(), real)) return false;
  // The root itself is compared separately because Inside_Tree accepts only paths strictly below
  // it. Only positive answers are remembered; a folder that was refused is examined again next
  // time.
  if (Run().realRoot != real && !Inside_Tree(real, true, nullptr)) return false;
  Checked_Folders().insert(folder);
  return true;
}

// Measures first, because Free_Target_MiB only converts the last measured figure.
double Free_MB() {
  Free_Target_KiB();
  return Free_Target_MiB();
}
}  // namespace

Install_State& Run() {
  static Install_State state;
  return state;
}

// Prepares the state a run depends on. When the directory does not resolve, the real root is left
// empty, which makes Inside_Tree refuse every path, and false is returned.
bool Begin_Run() {
  Install_State& r = Run();
  r.errors = 0;
  r.outsideCount = r.removedCount = 0;
  r.destinationRoots.clear();
  char real[PATH_MAX];
  if (!realpath(Setup().installDir.c_str(), real)) {
    r.realRoot.clear();
    return false;
  }
  r.realRoot = real;
  // Remembered folders and the map belong to the previous root and settings, so both are forgotten
  // here.
  Checked_Folders().clear();
  Reset_TDS_Map();
  r.preserveTime = Profile_String("Config", "PreserveTime", "1", Setup().controlIni, 16) == "1";
  r.truncateLfn = Profile_String("Config", "TruncateLFN", "0", Setup().controlIni, 16) == "1";
  r.iniChanges.clear();
  return true;
}

// Changes the last part of a backslash path in up to two steps: a shortened name is restored from
// [LongFileNames], then, if the option asks for it, a long one is cut to 8.3 form. A path without
// a backslash is left alone. It runs while packages are still being staged, so the INI entries it
// wants are only queued in iniChanges and written after the files are in place.
void Fix_File_Name(std::string& path) {
  size_t cut = path.rfind('\\');
  if (cut == std::string::npos) return;
  std::string name = path.substr(cut + 1);
  std::string restored = Profile_String("LongFileNames", name.c_str(), "", Setup().controlIni, 4096);
  if (!restored.empty()) {
    // The restored text must be a bare file name; a separator or a dot name could move the file to
    // another folder.
    if (restored == "." || restored == ".." || restored.find_first_of("/\\") != std::string::npos) {
      Log_Printf("ERROR: Refused long file name `%s' for `%s'\n", restored.c_str(), path.c_str());
    } else {
      Run().iniChanges.push_back({Setup().controlIni, "LongFiles", path, restored});
      Log_Printf("Recovering Truncated File Name `%s' -> `%s'\n", name.c_str(), restored.c_str());
      name = restored;
    }
  }
  if (Run().truncateLfn) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot), extension;
    // The extension ends at the second dot. "archive.tar.gz" has base "archive" and extension
    // "tar"; because of its second dot it is not a short form and becomes "archive.tar".
    // "longfilename.conf" becomes "longfile.con".
    if (dot != std::string::npos) extension = name.substr(dot + 1, name.find('.', dot + 1) - dot - 1);
    bool shortForm = base.size() <= 8 && (dot == std::string::npos ||
                                          (name.find('.', dot + 1) == std::string::npos && extension.size() <= 3));
    if (!shortForm) {
      std::string shortName = base.substr(0, 8);
      if (dot != std::string::npos) shortName += "." + extension.substr(0, 3);
      Log_Printf("Normalize file Name '%s' -> '%s'\n", name.c_str(), shortName.c_str());
      // Records which long name the short one stands for, keyed by the short name.
      Run().iniChanges.push_back({Setup().installDir + "/TEXMF/Aliases.INI", "Truncated", shortName, name});
      name = shortName;
    }
  }
  path = path.substr(0, cut + 1) + name;
}

// Prints, logs and counts the error, but does not stop anything; the caller decides whether to go
// on.
void Report_Error(const std::string& text) {
  fprintf(stderr, "ERROR: %s\n", text.c_str());
  Log_Printf("ERROR: %s\n", text.c_str());
  Run().errors++;
}

// Expects a path whose links are already resolved, since it only compares text. The two unnamed
// parameters are there to fit the callback type of the judged operations.
bool Inside_Tree(const std::string& real, bool, void*) {
  const std::string& root = Run().realRoot;
  if (root.empty()) return false;
  if (root == "/") return true;
  // The separator test keeps siblings out: with root "/opt/tex", the path "/opt/tex2/a" shares the
  // prefix but has "2" where the slash must be. The root itself fails the size test.
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

// Compares the text of the path with the directory as configured and follows no links. It sorts
// out INI targets early; the operations on them are still judged by the real path.
bool Lexically_Inside_Tree(const std::string& path) {
  const std::string& root = Setup().installDir;
  if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/')
    return false;
  return Is_Safe_Entry_Name(path.substr(root.size() + 1));
}

// ---- judged helpers -------------------------------------------------------------------------

int Make_Directories(const std::string& folder) {
  struct stat st;
  if (lstat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Folder_Inside(folder) ? 0 : 1;
    return 1;
  }
  platform::JudgedResult r = platform::MakeDir_Judged(folder, Inside_Tree, nullptr);
  if (r == platform::JudgedResult::Ok) return 0;
  if (r != platform::JudgedResult::Missing) return 1;
  size_t cut = folder.find_last_of('/');
  if (cut == std::string::npos || cut == 0) return 1;
  if (Make_Directories(folder.substr(0, cut)) != 0) return 1;
  return platform::MakeDir_Judged(folder, Inside_Tree, nullptr) == platform::JudgedResult::Ok ? 0 : 1;
}

int Make_File_Directories(const std::string& file) {
  size_t cut = file.find_last_of('/');
  // A bare name or a file directly below "/" needs no folder, which counts as success.
  if (cut == std::string::npos || cut == 0) return 0;
  return Make_Directories(file.substr(0, cut));
}

// Returns a descriptor the caller must close, or a negative value after the error has been
// reported. The open is tried before any folder is made, so the folders are touched only when the
// parent is absent.
int Create_Output_File(const std::string& given) {
  std::string path = Slashes(given);
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) Log_Printf("WARNING: Overwrite file: '%s'\n", path.c_str());
  platform::JudgedResult result;
  int fd = platform::Open_Judged(path, platform::JudgedAccess::Write, Inside_Tree, nullptr, result);
  if (fd < 0 && result == platform::JudgedResult::Missing && Make_File_Directories(path) == 0)
    fd = platform::Open_Judged(path, platform::JudgedAccess::Write, Inside_Tree, nullptr, result);
  if (fd < 0) Report_Error("Can't open for write file: '" + path + "'");
  return fd;
}

// A file that does not exist counts as an empty INI and gives true, so an entry can be written
// into a new file. False means that it exists but could not be read, was refused or exceeds the
// size limit; ini is then empty, because it is reset first.
bool Judged_Load_Ini(const std::string& path, platform::IniText& ini) {
  ini = platform::Ini_Parse(std::string());
  platform::JudgedResult result;
  int fd = platform::Open_Judged(path, platform::JudgedAccess::Read, Inside_Tree, nullptr, result);
  if (fd < 0) return result == platform::JudgedResult::Missing;
  std::string text;
  char piece[65536];
  ssize_t n;
  while ((n = read(fd, piece, sizeof piece)) > 0) {
    text.append(piece, static_cast<size_t>(n));
    if (text.size() > platform::kIniMaxFileSize) {
      close(fd);
      return false;
    }
  }
  close(fd);
  if (n < 0) return false;
  ini = platform::Ini_Parse(std::move(text));
  return true;
}

// First half of replacing a file: the whole text goes into a temporary neighbour, and save names
// the pair for Judged_Place_Temp. On failure the temporary file is removed and save is left as it
// was.
bool Judged_Write_Temp(const std::string& given, const std::string& text, bool sync, Pending_Save& save) {
  // A link inside the tree is followed to the file it names (the link stays).
  struct stat st;
  if (lstat(given.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (!realpath(given.c_str(), real) || !Inside_Tree(real, true, nullptr)) return false;
    // The resolved path contains no link any more, so the recursion goes one level deep.
    return Judged_Write_Temp(real, text, sync, save);
  }
  const std::string& path = given;
  size_t cut = path.find_last_of('/');
  // The temporary file sits in the target's own folder so that the later rename stays within one
  // file system. For "/r/a/x.ini" and process 4711 it is "/r/a/.vrp-4711-x.ini".
  std::string temp = (cut == std::string::npos ? std::string() : path.substr(0, cut + 1)) + ".vrp-" +
                     std::to_string(getpid()) + "-" + (cut == std::string::npos ? path : path.substr(cut + 1));
  if (Make_File_Directories(path) != 0) return false;
  // Takes away a leftover of the same name before the file is opened for writing.
  platform::Remove_Judged(temp, Inside_Tree, nullptr);
  platform::JudgedResult result;
  int fd = platform::Open_Judged(temp, platform::JudgedAccess::Write, Inside_Tree, nullptr, result);
  if (fd < 0) return false;
  bool ok = Write_All(fd, text.data(), text.size()) && (!sync || fsync(fd) == 0);
  // close comes first in the expression so that the descriptor is released even after a failed
  // write; an error it reports counts too.
  ok = close(fd) == 0 && ok;
  if (!ok) {
    platform::Remove_Judged(temp, Inside_Tree, nullptr);
    return false;
  }
  save.temp = temp;
  save.path = path;
  return true;
}

// Second half of the replacement. The temporary file is used up either way: renamed over the
// target on success, removed on failure.
bool Judged_Place_Temp(const Pending_Save& save) {
  struct stat st;
  // A folder or device in the way is not replaced.
  bool ok = !(lstat(save.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
  if (ok) ok = platform::Rename_Judged(save.temp, save.path, Inside_Tree, nullptr) == platform::JudgedResult::Ok;
  if (!ok) platform::Remove_Judged(save.temp, Inside_Tree, nullptr);
  return ok;
}

// The text is flushed before the rename, so that a crash should leave the old or the new file
// under the name rather than a partly written one.
bool Judged_Save_File(const std::string& path, const std::string& text) {
  Pending_Save save;
  return Judged_Write_Temp(path, text, true, save) && Judged_Place_Temp(save);
}

bool Judged_Ini_Write(const std::string& path, const char* section, const char* key, const char* value) {
  platform::IniText ini;
  if (!Judged_Load_Ini(path, ini)) return false;
  std::string before = ini.text;
  if (!platform::Ini_Edit(ini, section, key, value)) return false;
  // An edit that changes nothing leaves the file untouched, including its time.
  if (ini.text == before) return true;
  return Judged_Save_File(path, ini.text);
}

// Deletes a folder with all its contents without following links below it. Errors are not
// reported; the run notices a staging folder that is left when its mkdir fails.
void Remove_Tree(const std::string& folder) {
  // O_NOFOLLOW and O_DIRECTORY make this fail for a link or a plain file, which is then removed as
  // a single name.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    platform::Remove_Judged(folder, Inside_Tree, nullptr);
    return;
  }
  // From here on the stream owns the descriptor and closedir releases it; only when fdopendir
  // fails is it closed by hand.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  // The names are collected before anything is deleted, because changing a folder while readdir
  // walks it may skip entries.
  std::vector<std::pair<std::string, bool>> entries;
  while (dirent* e = readdir(dir)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    struct stat st;
    // A link to a folder is not counted as a folder here, so the link is unlinked and its target
    // is not entered.
    bool folderEntry = fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    entries.emplace_back(e->d_name, folderEntry);
  }
  for (const auto& [name, isFolder] : entries) {
    if (isFolder)
      Remove_Tree(folder + "/" + name);
    else
      unlinkat(dirfd(dir), name.c_str(), 0);
  }
  closedir(dir);
  size_t cut = folder.find_last_of('/');
  if (cut != std::string::npos) {
    // For a folder directly below the root the cut is 0, and one character is kept so that the
    // parent is "/" and not an empty name.
    int parent = open(folder.substr(0, cut == 0 ? 1 : cut).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent >= 0) {
      unlinkat(parent, folder.c_str() + cut + 1, AT_REMOVEDIR);
      close(parent);
    }
  }
}

// ---- mapping and roots --------------------------------------------------------------------------

void Reset_TDS_Map() { Map() = Tds_Map(); }

// Replaces the folder of a backslash path according to the section named by [Config] TDS; the file
// name stays. The folder is looked up whole, then with its last part removed, until an entry is
// found. With the entry texmf\tex=texmf\new, the path texmf\tex\latex\a.sty becomes
// texmf\new\latex\a.sty. Without a section, a backslash or an entry the path is unchanged.
void Map_TDS_Path(std::string& path, bool console) {
  Tds_Map& m = Map();
  if (!m.read) {
    m.section = Profile_String("Config", "TDS", "", Setup().controlIni, 31);
    m.read = true;
    m.lastFolder.clear();
  }
  if (m.section.empty()) return;
  size_t cut = path.find_last_of('\\');
  if (cut == std::string::npos) return;
  // The file part keeps its leading backslash, so target and file can simply be joined at the end.
  std::string folder = path.substr(0, cut), file = path.substr(cut);
  std::string target;
  // Files of one folder tend to follow each other, so the last result is kept and spares them the
  // search through the parents.
  if (!m.lastFolder.empty() && strcasecmp(folder.c_str(), m.lastFolder.c_str()) == 0) {
    target = m.lastTarget;
  } else {
    std::string key = folder, value;
    for (;;) {
      value = Profile_String(m.section.c_str(), key.c_str(), "", Setup().controlIni, 256);
      if (!value.empty()) break;
      size_t up = key.find_last_of('\\');
      if (up == std::string::npos) return;
      key.resize(up);
    }
    // A leading "!" names the complete target: the subfolders below the matched key are dropped,
    // so several folders can be gathered in one.
    if (value[0] == '!') {
      target = value.substr(1);
    } else {
      if (value[0] == '\\') value.erase(0, 1);
      // What remains of the folder after the matched key, either empty or starting with a
      // backslash, is carried over to the new place.
      std::string below = folder.substr(key.size());
      // In console mode a leading slash in the entry is a flag: it is removed, and the ASCII
      // letters of the carried-over part become lower case.
      if (console && !value.empty() && value[0] == '/') {
        value.erase(0, 1);
        for (char& c : below)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      target = value + below;
    }
    m.lastFolder = folder;
    m.lastTarget = target;
    if (!console || target != folder) Log_Printf("Map %s -> %s\n", folder.c_str(), target.c_str());
  }
  path = target + file;
}

// Collects the first path parts of files put in or removed, without regard to case:
// "texmf/tex/a.sty" gives "texmf". The full finalization writes an ls-R for each of them.
void Add_Destination_Root(const std::string& name) {
  size_t cut = name.find_first_of("\\/");
  std::string root = name.substr(0, cut).substr(0, kDestinationRootMax);
  auto& roots = Run().destinationRoots;
  for (const auto& r : roots)
    if (strcasecmp(r.c_str(), root.c_str()) == 0) return;
  if (static_cast<int>(roots.size()) >= kMaxDestinationRoots) {
    Log_Printf("ERROR: too many destination roots > %d \n", kMaxDestinationRoots);
    return;
  }
  roots.push_back(root);
}

// ---- archives -------------------------------------------------------------------------------------

bool Check_Archive(FILE* file, const Package_Record& p, std::string& why) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a file";
    return false;
  }
  // An archive the user named has no index line to be checked against; its entries still are.
  if (p.namedByUser) {
    rewind(file);
    return true;
  }
  if (st.st_size != p.archiveSize) {
    why = "size " + std::to_string(st.st_size) + " != " + std::to_string(p.archiveSize);
    return false;
  }
  // A record marked fromAuto has no checksum to compare with, so the size is the last test;
  // Prepare_Package decides whether such a package is accepted at all.
  if (p.fromAuto) {
    rewind(file);
    return true;
  }
  rewind(file);
  uint32_t crc = 0;
  unsigned char piece[65536];
  size_t n;
  while ((n = fread(piece, 1, sizeof piece, file)) > 0) crc = CRC32_Update(crc, piece, n);
  if (ferror(file) || crc != p.crc) {
    char text[64];
    snprintf(text, sizeof text, "crc %x != %x", crc, p.crc);
    why = text;
    return false;
  }
  if (!p.sha256.empty()) {
    rewind(file);
    if (Sha256_Hex(file) != p.sha256) {
      why = "SHA-256 differs";
      return false;
    }
  }
  rewind(file);
  return !ferror(file);
}

bool Matches_Index(const std::string& path, const Package_Record& p) {
  if (Setup().distRootFound && p.sha256.empty()) return false;  // a medium found, not named: only SHA-256 vouches
  FILE* f = fopen(path.c_str(), "rbe");
  if (!f) return false;
  std::string why;
  bool ok = Check_Archive(f, p, why);
  fclose(f);
  return ok;
}

namespace {
// The member the last located package came from ("module+member"), empty for a file.
std::string g_locatedMember;
}  // namespace

// A package of the open module: its member (by folder and name, else by name), its bytes checked
// against the member's CRC-32 and put into the staging folder, so that the run reads it like any
// other package file.  The record takes the member's size and CRC.
int Locate_Module_Package(Package_Record& p, std::string& out) {
  const Archive_Member* member = Find_Member(p.name);
  std::string display = p.path.empty() ? p.name : p.path + "\\" + p.name;
  if (!member) {
    platform::MessageBox((display + " - I Can't find this file\nin archive " + Module().path +
                          "\nIt is probably, You have inconsistent distributive.").c_str(),
                         "Lgsigq HbV INSTALLATION Error", 0, 0, platform::IconError);
    Report_Error("Can't find '" + display + "' in '" + Module().path + "'");
    return 0;
  }
  std::string data, why;
  if (!Read_Member(*member, data, why)) {
    Report_Error("Archive file `" + member->name + "' in installation module '" + Module().path + "': " + why);
    return 0;
  }
  // The prefix keeps the copy apart from the numbered package folders in the same staging folder.
  std::string file = Setup().installDir + "/" + kStageFolder + "/member-" + p.name;
  int fd = Create_Output_File(file);
  if (fd < 0) return 0;
  bool written = Write_All(fd, data.data(), data.size());
  close(fd);
  if (!written) {
    Report_Error("ERROR: In writing file: '" + file + "'");
    return 0;
  }
  // Check_Archive later compares the staged copy with these two values, so they must describe the
  // member and not what the index said.
  p.archiveSize = static_cast<int32_t>(data.size());
  p.crc = member->crc;
  g_locatedMember = Module().path + "+" + member->name;
  out = file;
  return 1;
}

// Looks in the open module if there is one, else in the distribution root, then below the source
// path. A distribution file counts only if it matches its record; otherwise the search goes on to
// the source path. Returns 1 with the path in out, or 0 after reporting the last place tried.
int Locate_Package_File(Package_Record& p, std::string& out) {
  g_locatedMember.clear();
  if (Setup().archiveMode && Module().file) return Locate_Module_Package(p, out);
  std::string relative = Slashes(p.path.empty() ? p.name : p.path + "/" + p.name);
  const std::string& root = Setup().distRoot;
  if (!root.empty() && !p.namedByUser) {
    std::string file = Find_Name_Any_Case(root, relative);
    if (!file.empty() && Matches_Index(file, p)) {
      out = file;
      return 1;
    }
  }
  std::string source = Slashes(Setup().sourcePath);
  std::string tried;
  // A package that no index line vouches for is taken from the distribution alone.
  if (!source.empty() && !p.fromAuto) {
    if (source.back() != '/') source += '/';
    struct stat st;
    // The package's folder is tried first, then the source folder itself, for archives stored side
    // by side. Only existence is tested here; the content is checked after opening in
    // Prepare_Package.
    for (const std::string& candidate : {source + relative, source + Slashes(p.name)}) {
      tried = candidate;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        out = candidate;
        return 1;
      }
    }
  } else {
    tried = root + relative;
  }
  Report_Error("Can't find file:\n" + tried + "\n\nIt is probably download error.");
  return 0;
}

std::string Vestiges_Path(const std::string& name) { return Setup().installDir + "/Update/Vestiges/" + name + ".Vestiges"; }

// ---- INI updates ----------------------------------------------------------------------------------

namespace {

// A profile read of a file inside the tree (judged), or of a memory or outside file when `any`.
std::vector<std::string> Keys_Of(const platform::IniText& ini, const char* section) {
  return platform::Ini_KeyNames(ini, section);
}
std::string Value_Of(const platform::IniText& ini, const char* section, const std::string& key, size_t room) {
  const platform::IniLine* line = platform::Ini_FindEntry(ini, section, key.c_str());
  // The room counts a closing zero as a C buffer would, so 256 returns at most 255 characters. An
  // absent entry and an empty one look the same to the caller.
  return line ? line->value.substr(0, room - 1) : std::string();
}

// "{folder}" parts of a value, each mapped as a folder of a file.
std::string Map_Braces(const std::string& value) {
  std::string out;
  size_t at = 0;
  while (at < value.size()) {
    // Without a complete pair of braces both searches end in npos, and the rest of the text is
    // copied as it is.
    size_t open = value.find('{', at), close = open == std::string::npos ? open : value.find('}', open);
    if (close == std::string::npos) {
      out += value.substr(at);
      break;
    }
    out += value.substr(at, open + 1 - at);
    // Map_TDS_Path changes only what stands before the last backslash, so a made-up file name is
    // attached. Its 9 characters, backslash included, are cut off again after the mapping.
    std::string folder = value.substr(open + 1, close - open - 1) + "\\name.ext";
    Map_TDS_Path(folder);
    out += folder.substr(0, folder.size() - 9);
    out += '}';
    at = close + 1;
  }
  return out;
}

}  // namespace

// Carries out INI edits described on two levels. Each key of the given section names a further
// section with the entries to write, and its value lists the targets as file,section pairs
// separated by semicolons. So [Update] a=%s/x.ini,Main with [a] k=1 writes k=1 into [Main] of
// x.ini in the root. With vestiges given, the same structure is recorded there with the old
// values, so running this function on that record during removal puts them back.
void Realize_INI_Update(const std::string& file, const char* section, platform::IniText* vestiges) {
  platform::IniText ini;
  if (!Judged_Load_Ini(file, ini)) {
    Log_Printf("ERROR: can't read INI updates of '%s'\n", file.c_str());
    return;
  }
  std::vector<std::string> keys = Keys_Of(ini, section);
  // Counts the entries of all named sections first; with none there is nothing to do, and vestiges
  // gets no [Update] record either.
  size_t total = 0;
  for (const auto& k : keys)
    if (!Value_Of(ini, section, k, 256).empty()) total += Keys_Of(ini, k.c_str()).size();
  if (total == 0) return;
  for (const auto& k : keys) {
    std::string v = Value_Of(ini, section, k, 256);
    if (vestiges) platform::Ini_Edit(*vestiges, "Update", k.c_str(), v.c_str());
    if (v.empty()) continue;
    // The control INI can redirect a target list; without an entry in [MapUpdate] the value stands
    // for itself.
    std::string mapped = Profile_String("MapUpdate", v.c_str(), v.c_str(), Setup().controlIni, 256);
    mapped = Expand_Root(mapped, 3);
    size_t at = 0;
    while (at <= mapped.size()) {
      size_t semi = mapped.find(';', at);
      if (semi == std::string::npos) semi = mapped.size();
      std::string item = mapped.substr(at, semi - at);
      at = semi + 1;
      size_t comma = item.find(',');
      if (comma == std::string::npos) continue;
      std::string target = Slashes(item.substr(0, comma)), targetSection = item.substr(comma + 1);
      for (const auto& x : Keys_Of(ini, k.c_str())) {
        std::string value = Value_Of(ini, k.c_str(), x, 255);
        // Folders in braces are mapped only when both the section and the key begin with "^". The
        // mark is taken off the key before writing, and the record for the removal holds the key
        // without it, so restored values are not mapped again.
        if (k[0] == '^' && x[0] == '^') value = Map_Braces(value);
        size_t slash = target.find_last_of('/');
        std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        if (strcasecmp(base.c_str(), "atm.ini") == 0 && strcasecmp(targetSection.c_str(), "fonts") == 0) continue;
        std::string key = x[0] == '^' ? x.substr(1) : x;
        std::string expanded = Expand_Root(value, 4);
        // Targets outside the installation are logged and left alone; the DDE names are not files
        // and get a milder message.
        if (!Lexically_Inside_Tree(target)) {
          if (strcasecmp(target.c_str(), "DDEWX") == 0 || strcasecmp(target.c_str(), "DDE") == 0)
            Log_Printf("INFO: Skipped DDE: '%s[%s]%s=%s'\n", target.c_str(), targetSection.c_str(), key.c_str(), value.c_str());
          else
            Log_Printf("ERROR: Supressed INI record: %s[%s]%s=%s\n", target.c_str(), targetSection.c_str(), key.c_str(),
                       value.c_str());
          continue;
        }
        if (vestiges) {
          platform::IniText present;
          // The old value has to be read before the write below replaces it. A target that does
          // not exist yet gives an empty old value.
          Judged_Load_Ini(target, present);
          platform::Ini_Edit(*vestiges, k.c_str(), key.c_str(), Value_Of(present, targetSection.c_str(), key, 256).c_str());
        }
        // An empty value is passed on as null, which is also what happens on removal when there
        // was no old value.
        if (!Judged_Ini_Write(target, targetSection.c_str(), key.c_str(), value.empty() ? nullptr : expanded.c_str()))
          Log_Printf("ERROR: Supressed INI record: %s[%s]%s=%s\n", target.c_str(), targetSection.c_str(), key.c_str(),
                     value.c_str());
      }
    }
  }
}

// ---- removal --------------------------------------------------------------------------------------

namespace {

// The [Files] keys of a `.Vestiges` file as destinations ('/' form); false when one is invalid.
bool Vestiges_Files(const platform::IniText& ini, std::vector<std::string>& files, std::string& bad) {
  files.clear();
  for (const auto& key : platform::Ini_KeyNames(ini, "Files")) {
    std::string name = key;
    for (char& c : name)
      if (c == '/') c = '\\';
    if (!Is_Valid_Entry_Name(name.data(), name.size()) || !Is_Safe_Entry_Name(name)) {
      bad = key;
      return false;
    }
    files.push_back(Slashes(key));
  }
  return true;
}

}  // namespace

// Undoes a package by its trace file: deletes the listed files, reverts the INI updates, then
// drops the trace file. Returns 1 when that was carried through and 0 when the trace is absent,
// unreadable or invalid, or the name has no extension. A file that cannot be deleted is only
// logged.
int Remove_Previous_Version(const std::string& name) {
  std::string vestiges = Vestiges_Path(name);
  struct stat st;
  // Warnings only: the new version goes over the old one, and the run's outcome stays.
  if (lstat(vestiges.c_str(), &st) != 0) {
    fprintf(stderr, "ERROR: I can't remove previous version of archive %s\nbecause it's vestiges (%s) are absent.\n"
            "I will install new version over the old.\n", name.c_str(), vestiges.c_str());
    return 0;
  }
  if (name.find('.') == std::string::npos) {
    fprintf(stderr, "ERROR: I can't remove previous version of archive %s\nbecause I don't understand type of it.\n"
            "I will install new version over the old.\n", name.c_str());
    return 0;
  }
  platform::IniText ini;
  if (!Judged_Load_Ini(vestiges, ini)) {
    Report_Error("Can't read '" + vestiges + "'");
    return 0;
  }
  // A definitions package installed no files of its own, so only its INI updates are reverted.
  bool isIni = name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".ini") == 0;
  if (!isIni) {
    std::vector<std::string> files;
    std::string bad;
    // The whole list is validated before the first deletion, so one invalid key leaves every file
    // in place.
    if (!Vestiges_Files(ini, files, bad)) {
      Report_Error("Invalid Destination File: `" + bad + "' in " + vestiges);
      return 0;
    }
    for (const auto& f : files) {
      std::string path = Tree_Path(f);
      platform::JudgedResult r = platform::Remove_Judged(path, Inside_Tree, nullptr);
      if (r == platform::JudgedResult::Ok)
        Log_Printf("Removed `%s'\n", path.c_str());
      else
        Log_Printf("Can't remove file: `%s'\n", path.c_str());
      // The folder lost a file, so its root belongs among those whose listing is rebuilt.
      Add_Destination_Root(f);
    }
    if (!platform::Ini_KeyNames(ini, "Update").empty()) {
      Log_Printf("Realize_INI_Update - Start\n");
      Realize_INI_Update(vestiges, "Update", nullptr);
      Log_Printf("Realize_INI_Update - End\n");
    }
  } else {
    Realize_INI_Update(vestiges, "Update", nullptr);
  }
  // Comes last, because the updates above are read from this very file.
  platform::Remove_Judged(vestiges, Inside_Tree, nullptr);
  return 1;
}

// ---- staging --------------------------------------------------------------------------------------

bool Check_Destination(const std::string& name, std::string& why) {
  std::string path = Tree_Path(name);
  struct stat st;
  // A file there is replaced by a rename: only its name changes, never what a link or a second
  // name of it leads to.  A folder there cannot be replaced.
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    why = "a folder";
    return false;
  }
  // The nearest existing folder above it must lie inside the tree (a link there leads out).
  std::string folder = path;
  // Climbs until something exists. For "texmf/new/dir/a.sty" with only texmf present, dir and new
  // are passed over and texmf is the one examined; the others will be created below it.
  for (;;) {
    size_t cut = folder.find_last_of('/');
    if (cut == std::string::npos || cut == 0) {
      why = "outside the installation";
      return false;
    }
    folder.resize(cut);
    if (lstat(folder.c_str(), &st) == 0) break;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) {
    why = "a file where a folder must be";
    return false;
  }
  if (!Folder_Inside(folder)) {
    why = "leads outside the installation";
    return false;
  }
  return true;
}

// The rest of a tar-form stream after its end block: only zeros (tar fills its last record).
static bool Only_Zeros_Left(Package_Stream& s) {
  uint8_t piece[4096];
  for (long got; (got = Read_Package_Stream(s, piece, sizeof piece)) != 0;) {
    if (got < 0) return false;
    for (long i = 0; i < got; i++)
      if (piece[i]) return false;
  }
  return true;
}

// Unpacks all entries of one archive into numbered files of the staging folder and lists each with
// its final name. Returns 1 only after a proper end of the archive; 0 means the error has been
// reported and the whole run has to stop. The destination is examined but not touched, and [Files]
// of vestiges is filled along the way.
int Stage_Package_Entries(Package_Stream& s, const std::string& archive, bool tar, const std::string& stageFolder,
                          int64_t freeBytes, std::vector<Staged_File>& files, platform::IniText& vestiges) {
  int64_t written = 0;
  for (int n = 0;; n++) {
    if (Run().abort) {
      Report_Error("Interrupted.");
      return 0;
    }
    Package_Entry e;
    int got = tar ? Read_Tar_Entry(s, e) : Read_Own_Entry(s, e);
    if (got == kEntryOk && e.folder) continue;  // a tar folder entry writes nothing
    if (got == kEntryEnd) {
      // The end must be a real one: a tar stream may continue with zeros only, and the own form
      // must have neither unpacked bytes due nor bytes waiting in the buffer.
      if (tar ? !Only_Zeros_Left(s) : (s.unpackedLeft > 0 || s.outPos < s.outFill)) {
        Report_Error("Decompression error: '" + archive + "': data after the last entry");
        return 0;
      }
      return 1;
    }
    if (got != kEntryOk || !Is_Valid_Entry_Name(e.name.data(), e.name.size())) {
      // An entry that was read but has a bad name is reported by that name; a failed read without
      // any name means a damaged archive.
      if (!e.name.empty() || got == kEntryOk) {
        Log_Printf("ERROR: Invalid Destination File: `%s'\n", e.name.c_str());
        Report_Error(e.name + "\n\nInvalid Destination File Name.\n\nAnyway, continuing installation is imposible.");
      } else {
        Report_Error("Decompression error: '" + archive + "': a broken entry");
      }
      return 0;
    }
    std::string name = e.name;
    for (char& c : name)
      if (c == '/') c = '\\';
    // The map and the long-name table expect backslashes. The folder is mapped first, so the file
    // name is restored or shortened in its new place; names starting with "Varnel" keep their file
    // name.
    Map_TDS_Path(name);
    if (!Starts_Case(name, "Varnel")) Fix_File_Name(name);
    // Checked again, because the mapping and the restored name come from the control INI and may
    // have changed the path since the first check.
    if (!Is_Safe_Entry_Name(name)) {
      Log_Printf("ERROR: Invalid Destination File: `%s'\n", name.c_str());
      Report_Error(name + "\n\nInvalid Destination File Name.\n\nAnyway, continuing installation is imposible.");
      return 0;
    }
    name = Slashes(name);
    std::string why;
    if (!Check_Destination(name, why)) {
      Report_Error("Can't open for write file: '" + Tree_Path(name) + "': " + why);
      return 0;
    }
    // Counts the announced length before anything is written, so an entry that would exceed the
    // free space is refused without filling the disk.
    written += e.length;
    if (written > freeBytes) {
      Report_Error("There is not enought disk space to unpack '" + archive + "'");
      return 0;
    }
    // The number of the entry serves as its name, so neither long names nor duplicates matter
    // here. Tar folder entries use up numbers too, which leaves harmless gaps.
    std::string staged = stageFolder + "/" + std::to_string(n);
    // O_EXCL insists on a new file. The file is later renamed into the tree and keeps its mode,
    // hence the ordinary 0666 reduced by the umask.
    int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      Report_Error("Can't open for write file: '" + staged + "'");
      return 0;
    }
    FILE* out = fdopen(fd, "wb");
    if (!out) {
      close(fd);
      Report_Error("Can't open for write file: '" + staged + "'");
      return 0;
    }
    bool font = name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".pfb") == 0;
    int ok = font ? Copy_Font_Member(s, s.start, s.packed, e.length, out)
                  : Copy_Member(s, s.start, s.packed, e.length, out);
    // The buffer is flushed before the time is set; otherwise the last write at fclose would
    // change the time again.
    if (ok && Run().preserveTime && fflush(out) == 0) {
      struct timespec times[2] = {{static_cast<time_t>(e.time), 0}, {static_cast<time_t>(e.time), 0}};
      if (futimens(fileno(out), times) != 0) {
        Log_Printf("Can't set time '%lx for file: '%s'\n", static_cast<unsigned long>(e.time), name.c_str());
        Log_Printf("Preserve_Time option is now disabled.\n");
        // One failure switches the option off for the rest of the run, so the message does not
        // come back for every file.
        Run().preserveTime = false;
      }
    }
    // Late write errors such as a full disk may show only here, so the result of fclose counts.
    if (fclose(out) != 0 && ok) {
      Report_Error("Error in writing file");
      ok = 0;
    }
    // Tar fills each entry up to a multiple of 512 bytes: 700 bytes are followed by 324 of
    // padding, which must be skipped to reach the next header.
    if (ok && tar && !Skip_Tar_Padding(s, e.length)) ok = 0;
    if (!ok) {
      Report_Error("Decompression error: '" + archive + "': entry '" + name + "' breaks off");
      return 0;
    }
    char value[48];
    // Stored as length,time under the file's name. The removal uses only the names.
    snprintf(value, sizeof value, "%lld,%u", static_cast<long long>(e.length), e.time);
    if (!platform::Ini_Edit(vestiges, "Files", name.c_str(), value)) {
      Log_Printf("ERROR: Invalid Destination File: `%s'\n", name.c_str());
      Report_Error(name + "\n\nInvalid Destination File Name.\n\nAnyway, continuing installation is imposible.");
      return 0;
    }
    // A later entry of the same name replaces the earlier one.
    files.erase(std::remove_if(files.begin(), files.end(), [&](const Staged_File& f) { return f.name == name; }),
                files.end());
    files.push_back({name, staged, e.length, e.time});
  }
}

// ---- the run ---------------------------------------------------------------------------------------

namespace {

// All that is known about one package between staging and commit. Jobs are complete before the
// first change to the tree, so the commit needs no further look into the archives.
struct Prepared {
  // Position in Index().packages, so that table must not be reordered or shortened while jobs
  // exist.
  int index = 0;
  std::string archive;
  std::string kind;  // "VRP", "INI" or another extension
  std::vector<Staged_File> files;
  platform::IniText vestiges;
  std::string definitions;  // the entry under "Update/", relative
  std::string iniText;      // an INI package's definitions
  int64_t bytes = 0;
};

// The kinds a run unpacks: the own form, the tar forms and definitions packages.
bool Is_Tar_Kind(const std::string& kind) { return kind == "TGZ" || kind == "TAZ"; }
bool Is_Installable_Kind(const std::string& kind) { return kind == "VRP" || kind == "INI" || Is_Tar_Kind(kind); }

// The upper-case extension of the last path part. "a/x.vrp" gives "VRP", while the dot in "a.d/x"
// lies before the slash and gives an empty kind.
std::string Kind_Of(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string kind = path.substr(dot + 1);
  for (char& c : kind) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return kind;
}

// Locates, checks and stages one package without changing anything outside the staging folder.
// False means that the error is reported and the run must stop. A file of an unknown kind gives
// true with no files, and the commit loop prints a message about it.
bool Prepare_Package(Prepared& job, const std::string& stage, int64_t& freeBytes) {
  Package_Record& p = Index().packages[job.index];
  Log_Printf("Preparing File '%s'\n", p.name.c_str());
  if (!Locate_Package_File(p, job.archive)) return false;
  job.kind = Kind_Of(job.archive);
  job.vestiges = platform::Ini_Parse(std::string());
  platform::Ini_Edit(job.vestiges, "Info", "Source", (g_locatedMember.empty() ? job.archive : g_locatedMember).c_str());
  if (!Is_Installable_Kind(job.kind)) return true;
  FILE* file = fopen(job.archive.c_str(), "rbe");
  if (!file) {
    Report_Error("Can't open for reading file: '" + job.archive + "'");
    return false;
  }
  // Closes the file on every return. The stream declared further down is destroyed before it, so
  // it does not outlive the file it reads.
  std::unique_ptr<FILE, decltype(&fclose)> closer(file, fclose);
  std::string why;
  // Without a checksum a package is accepted only from a distribution root the user gave, not from
  // one that was found, and even then with a warning.
  if (p.fromAuto) {
    if (Setup().distRoot.empty() || Setup().distRootFound) {
      Report_Error("No checksum is known for '" + job.archive + "': refused");
      return false;
    }
    fprintf(stderr, "WARNING: No checksum is known for '%s'\n", job.archive.c_str());
    Log_Printf("WARNING: No checksum is known for '%s'\n", job.archive.c_str());
  }
  // The check reads through the same open file that is unpacked afterwards, so replacing the name
  // in between does not change what gets installed.
  if (!Check_Archive(file, p, why)) {
    Report_Error("Incorrect archive '" + job.archive + "': " + why);
    return false;
  }
  if (job.kind == "INI") {
    // The definitions are taken from the descriptor just checked.
    char piece[4096];
    size_t n;
    while ((n = fread(piece, 1, sizeof piece, file)) > 0 && job.iniText.size() < platform::kIniMaxFileSize)
      job.iniText.append(piece, n);
    return true;
  }
  fprintf(stderr, "Installing %s...\n", p.name.c_str());
  if (p.archiveSize <= 0) {
    Report_Error("Bad size(" + std::to_string(p.archiveSize) + ") of file: '" + job.archive + "'");
    return false;
  }
  // The first two bytes tell the stream's kind (a gzip stream is refused with its own box).
  long start = ftell(file);
  int streamKind = Has_GZIP_Magic(file) ? kStreamGzip : kStreamLzma;
  // Looking for the gzip mark moves the position, so it is set back before the stream is opened.
  if (start < 0 || fseek(file, start, SEEK_SET) != 0) {
    Report_Error("Can't open for reading file: '" + job.archive + "'");
    return false;
  }
  Package_Stream s;
  if (!Open_Package_Stream(s, file, p.archiveSize, streamKind)) {
    Report_Error("Can't open for reading file: '" + job.archive + "'");
    return false;
  }
  Log_Printf("%s archive %s, size=%d, Disk Free=%g, ticks=%d\n", "Unpacking", job.archive.c_str(), p.archiveSize,
             static_cast<double>(freeBytes) / (1024.0 * 1024.0), 0);
  // An early refusal by the announced total; the staging counts the entries again as it goes.
  if (s.unpackedSize > freeBytes) {
    Report_Error("There is not enought disk space to unpack '" + job.archive + "'");
    return false;
  }
  std::string folder = stage + "/" + std::to_string(job.index);
  if (mkdir(folder.c_str(), 0700) != 0) {
    Report_Error("Can't create directory for file: '" + folder + "'");
    return false;
  }
  if (!Stage_Package_Entries(s, job.archive, Is_Tar_Kind(job.kind), folder, freeBytes, job.files, job.vestiges))
    return false;
  for (const auto& f : job.files) {
    job.bytes += f.size;
    // Remembers the entry that carries INI updates; if there are several under Update/, the last
    // one is used.
    if (Starts_Case(f.name, "Update/")) job.definitions = f.name;
  }
  // Reduces the caller's figure, so that the next package is measured against what this one has
  // left.
  freeBytes -= job.bytes;
  return true;
}

// Every key of the `.Vestiges` files the removal pass will read must be a valid name.
bool Check_Removals(const std::vector<int>& removals) {
  for (int n : removals) {
    std::string path = Vestiges_Path(Index().packages[n].name);
    struct stat st;
    // A package without a trace file is passed over, as Remove_Previous_Version only warns about
    // it.
    if (lstat(path.c_str(), &st) != 0) continue;
    platform::IniText ini;
    std::vector<std::string> files;
    std::string bad;
    if (!Judged_Load_Ini(path, ini)) {
      Report_Error("Can't read '" + path + "'");
      return false;
    }
    if (!Vestiges_Files(ini, files, bad)) {
      Log_Printf("ERROR: Invalid Destination File: `%s'\n", bad.c_str());
      Report_Error(bad + "\n\nInvalid Destination File Name.\n\nAnyway, continuing installation is imposible.");
      return false;
    }
    for (const auto& f : files) {
      std::string why;
      // A folder under a recorded name is left (and logged) by the removal; a way out is not.
      if (!Check_Destination(f, why) && why != "a folder") {
        Report_Error("Can't remove file: '" + Tree_Path(f) + "': " + why);
        return false;
      }
    }
  }
  return true;
}

// Moves the staged files of one package to their places, applies its INI updates and writes its
// trace into a temporary file. The tree is already being changed at this point, so a failure is
// reported and counted, and the remaining files still go in.
void Commit_Package(Prepared& job, std::vector<Pending_Save>& saves) {
  Package_Record& p = Index().packages[job.index];
  for (const auto& f : job.files) {
    std::string dest = Tree_Path(f.name);
    if (Make_File_Directories(dest) != 0 ||
        platform::Rename_Judged(f.staged, dest, Inside_Tree, nullptr) != platform::JudgedResult::Ok) {
      Report_Error("Can't open for write file: '" + dest + "'");
      continue;
    }
    Add_Destination_Root(f.name);
    // Files outside Update/ and texmf/ are counted because the listing in the index covers the
    // main tree only; one such file forces the full finalization.
    if (!Starts_Case(f.name, "Update/") && !Starts_Case(f.name, "texmf/")) Run().outsideCount++;
  }
  if (job.kind == "INI") {
    Log_Printf("Utilize definitions: %s\n", job.archive.c_str());
    platform::IniText ini = platform::Ini_Parse(job.iniText);
    if (!platform::Ini_KeyNames(ini, "Update").empty()) {
      // The definitions are read from a copy inside the tree, so that their reading is judged too.
      std::string copy = Setup().installDir + "/" + kStageFolder + "/definitions.ini";
      if (Judged_Save_File(copy, ini.text)) Realize_INI_Update(copy, "Update", &job.vestiges);
    }
  } else if (!job.definitions.empty()) {
    // Reads the definitions from their final place, so the files must have been renamed before.
    Realize_INI_Update(Tree_Path(job.definitions), "Update", &job.vestiges);
  }
  char version[64];
  // The size in MiB and the revision: 2621440 bytes of revision 3 give "2.5,3". AddPackage reads
  // this text back as the installed state.
  snprintf(version, sizeof version, "%.4g,%d", static_cast<double>(job.bytes) / (1024.0 * 1024.0), p.revision);
  platform::Ini_Edit(job.vestiges, "Info", "Version", version);
  Pending_Save save;
  // Comes after the INI updates, since those add the old values to the trace. The file gets its
  // real name only in Place_Vestiges.
  if (Judged_Write_Temp(Vestiges_Path(p.name), job.vestiges.text, false, save))
    saves.push_back(save);
  else
    Report_Error("Can't open for write file: '" + Vestiges_Path(p.name) + "'");
}

// The `.Vestiges` files of the run, each renamed whole into place once every file of the run is
// in.  They are flushed no harder than the files they list: a rename keeps a crash from leaving
// half a file, and a flush per package would cost more than the packages' files.
void Place_Vestiges(std::vector<Pending_Save>& saves) {
  for (const auto& save : saves)
    if (!Judged_Place_Temp(save)) Report_Error("Can't open for write file: '" + save.path + "'");
  saves.clear();
}

}  // namespace

// Runs the whole job on the marks in the index: mark, installed and revision decide what happens
// to each package. Returns 0 when it stopped before the first change and 1 when there was nothing
// to do or the run went through. Errors after the first change do not alter the result, so the
// caller has to look at the error count as well.
int Install_Collection() {
  Package_Index& ix = Index();
  Install_State& run = Run();
  double freeMB = Free_MB();
  double total = 0;
  int work = 0;
  run.outsideCount = run.removedCount = 0;
  run.iniChanges.clear();
  for (const auto& p : ix.packages) {
    // A marked package with an older revision or none installed is work that needs space; an
    // unmarked installed one is a removal and needs none.
    if (p.mark && p.installed < p.revision) {
      total += p.size;
      work++;
    } else if (!p.mark && p.installed > 0) {
      work++;
    }
  }
  if (work == 0) {
    fprintf(stderr, "ERROR: There is no new selected items.\nAll installed files are up to date.\n\nNothing to do.\n");
    return 1;
  }
  // A rough test with the sizes from the index, before anything is unpacked.
  if (total > freeMB) {
    fprintf(stderr, "ERROR: There is not enought disk space to install all selected packages\n");
    Log_Printf("ERROR: There is not enought disk space (%g MB) to install selected packages (%g MB)\n", freeMB, total);
    run.errors++;
    return 0;
  }
  // One run at a time per installation: a second one would take the first one's staging
  // folder away under it.  The lock lasts as long as the process.
  static int lock = -1;
  if (lock < 0) {
    std::string lockPath = Setup().installDir + "/" + kLockFile;
    platform::JudgedResult result;
    lock = platform::Open_Judged(lockPath, platform::JudgedAccess::Append, Inside_Tree, nullptr, result);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
      if (lock >= 0) close(lock);
      lock = -1;
      Report_Error("Another installation run is busy in '" + Setup().installDir + "'");
      return 0;
    }
  }
  std::string stage = Setup().installDir + "/" + kStageFolder;
  // Remains of an interrupted run are removed. This must follow the lock, or it could delete the
  // files of a run still at work. If something cannot be removed, mkdir fails and the run stops.
  Remove_Tree(stage);
  if (mkdir(stage.c_str(), 0700) != 0) {
    Report_Error("Can't create directory for file: '" + stage + "'");
    return 0;
  }
  // What the run will do: the removals and the installations in their order (by folder, then
  // in table order).
  std::vector<int> removals, installs;
  for (size_t i = 0; i < ix.packages.size(); i++) {
    const auto& p = ix.packages[i];
    // An update appears in both lists: marked, installed 2, revision 3 is removed and then
    // installed. Unmarked with installed 2 is only removed, marked with installed 0 is only
    // installed, and marked with 3 of 3 is left alone.
    if ((p.mark && p.installed > 0 && p.installed < p.revision) || (!p.mark && p.installed > 0))
      removals.push_back(static_cast<int>(i));
    if (p.mark && (p.installed < p.revision || p.installed == 0)) installs.push_back(static_cast<int>(i));
  }
  // Groups the packages by folder, so that each disk or folder is visited once. The stable sort
  // keeps the table order within a folder.
  std::stable_sort(installs.begin(), installs.end(), [&](int a, int b) {
    return strcasecmp(ix.packages[a].path.c_str(), ix.packages[b].path.c_str()) < 0;
  });
  int64_t freeBytes = static_cast<int64_t>(freeMB * 1024.0 * 1024.0);
  std::vector<Prepared> jobs;
  // The removals are checked before any unpacking, so an unusable trace file ends the run early.
  // From here ok carries the result, and the first failure skips the remaining preparation.
  bool ok = Check_Removals(removals);
  std::string lastPath;
  for (size_t k = 0; ok && k < installs.size(); k++) {
    const auto& p = ix.packages[installs[k]];
    if (k == 0 || strcasecmp(p.path.c_str(), lastPath.c_str()) != 0) Log_Printf("Preparing Disk '%s'\n", p.path.c_str());
    lastPath = p.path;
    Prepared job;
    job.index = installs[k];
    Set_Install_Share(static_cast<int>(k), static_cast<int>(installs.size()));
    ok = Prepare_Package(job, stage, freeBytes);
    if (ok) jobs.push_back(std::move(job));
  }
  // A file of one entry where another entry needs a folder would stop the renames half-way.
  if (ok) {
    std::set<std::string> names;
    for (const auto& job : jobs)
      for (const auto& f : job.files) names.insert(f.name);
    for (const auto& name : names) {
      // Tests each leading part of a name: for "texmf/a/b" it looks up "texmf" and "texmf/a". If
      // one of them is itself a file of the run, creating the folder would fail in the middle of
      // the commit.
      for (size_t cut = name.find('/'); ok && cut != std::string::npos; cut = name.find('/', cut + 1)) {
        if (names.count(name.substr(0, cut))) {
          Report_Error("Can't create directory for file: '" + Tree_Path(name) + "': a file of the run is there");
          ok = false;
        }
      }
      if (!ok) break;
    }
  }
  if (ok && run.abort) {
    Report_Error("Interrupted.");
    ok = false;
  }
  if (!ok) {
    // Up to here only the staging folder was written, apart from the lock file, so removing it is
    // enough to back out.
    Remove_Tree(stage);
    Log_Printf("Nothing was changed: the run stopped before its first change.\n");
    return 0;
  }
  // From here on the run changes the tree.
  for (auto& p : ix.packages) p.runState = 0;
  for (int n : removals) {
    auto& p = ix.packages[n];
    Log_Printf("Archive %s V %d will be updated by V %d\n", p.name.c_str(), p.installed, p.revision);
    // Set to 0 before the removal; the commit loop gives the new revision to packages that are
    // installed again.
    p.installed = 0;
    // The value -1 marks packages that had an old version. The commit loop turns only 0 into 1, so
    // an updated package keeps -1 and Append_Listings takes just the fresh ones.
    p.runState = -1;
    fprintf(stderr, "Removing: %s...\n", p.name.c_str());
    Remove_Previous_Version(p.name);
    run.removedCount++;
  }
  std::vector<Pending_Save> saves;
  for (auto& job : jobs) {
    auto& p = ix.packages[job.index];
    if (Is_Installable_Kind(job.kind))
      Commit_Package(job, saves);
    else
      fprintf(stderr, "ERROR: I found unknown type of installation file '%s'.\n Continue INSTALLATION now ?\n",
              job.archive.c_str());
    p.installed = p.revision;
    if (p.runState == 0) p.runState = 1;
  }
  // The trace files get their names only after the files of all packages are in place, and before
  // the queued INI entries are written.
  Place_Vestiges(saves);
  for (const auto& change : run.iniChanges)
    if (Make_File_Directories(change.file) != 0 ||
        !Judged_Ini_Write(change.file, change.section.c_str(), change.key.c_str(), change.value.c_str()))
      Report_Error("Can't write [" + change.section + "] " + change.key + " into '" + change.file + "'");
  run.iniChanges.clear();
  Remove_Tree(stage);
  // Needs the run states, the counters and the destination roots of the steps above, so it comes
  // after them.
  Setup_windows_Environment();
  if (Setup().indexPath.empty() || !ix.loaded)
    fprintf(stderr, "INSTALLATION Successfully completed.\nGood luck.\n");
  return 1;
}

namespace {

// A folder line of an index listing ("./tex/latex/a:", without its line feed) passed through
// the folder map, as the
// folder of a file below "texmf\"; a folder the map sends out of "texmf\" keeps its line.
std::string Map_Folder_Line(const std::string& line) {
  size_t colon = line.find_last_of(':');
  std::string text = "texmf" + line.substr(1, colon == std::string::npos ? std::string::npos : colon - 1) + "/name.ext";
  for (char& c : text)
    if (c == '/') c = '\\';
  Map_TDS_Path(text);
  // The map's entries may be written with slashes, so the result is brought to one form before the
  // prefix is tested.
  for (char& c : text)
    if (c == '/') c = '\\';
  if (!Starts_Case(text, "texmf\\")) return line;
  std::string mapped = "." + Slashes(text.substr(5));
  mapped.resize(mapped.find_last_of('/'));
  mapped += ":";
  if (mapped != line) Log_Printf("INFO: ls-R folder map: '%s' -> '%s'\n", line.c_str(), mapped.c_str());
  return mapped;
}

// The listings of the packages installed in this run, from the index, appended to the main
// tree's ls-R.  False when the full form must run instead.
bool Append_Listings() {
  std::string lsr = Setup().installDir + "/texmf/ls-R";
  const std::string& indexPath = Setup().indexPath;
  struct stat st;
  // An ls-R that is not there yet is written whole, never begun by a portion.
  if (lstat(lsr.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  platform::JudgedResult result;
  int fd = platform::Open_Judged(lsr, platform::JudgedAccess::Append, Inside_Tree, nullptr, result);
  if (fd < 0) {
    Log_Printf("ERROR: can't open to update ls-R file: '%s'\n", lsr.c_str());
    return false;
  }
  Log_Printf("Updating %s files by portions from %s\n", lsr.c_str(), indexPath.c_str());
  FILE* in = fopen(indexPath.c_str(), "rbe");
  if (!in) {
    Log_Printf("ERROR: can't open '%s' to update '%s'\n", indexPath.c_str(), lsr.c_str());
    close(fd);
    return false;
  }
  std::string portion;
  for (const auto& p : Index().packages) {
    if (p.runState != 1) continue;
    Log_Printf("Adding '%s'\n", p.name.c_str());
    // The offset was noted by AddPackage just behind the package's own line, so reading starts
    // with its listing and ends at the next line that begins with a colon.
    if (fseek(in, p.listingOffset, SEEK_SET) != 0) continue;
    char line[kIndexLineRoom];
    while (fgets(line, sizeof line, in) && line[0] != ':') {
      std::string text = line;
      // Removes up to two control characters, enough for a carriage return and a line feed, so
      // that each line ends in a single line feed.
      for (int k = 0; k < 2 && !text.empty() && static_cast<unsigned char>(text.back()) < ' '; k++) text.pop_back();
      text += '\n';
      // Lines starting with a dot name a folder and go through the same map as the installed
      // files, so the listing agrees with where those files went.
      if (text[0] == '.') text = Map_Folder_Line(text.substr(0, text.size() - 1)) + "\n";
      portion += text;
    }
  }
  fclose(in);
  bool ok = Write_All(fd, portion.data(), portion.size());
  ok = close(fd) == 0 && ok;
  if (!ok) Log_Printf("ERROR: can't open to update ls-R file: '%s'\n", lsr.c_str());
  return true;
}

}  // namespace

// Runs the command of [Setup] in the control INI, if there is one, and shows its output on the
// console and in the log. Its exit code is logged but does not count as an error of the run.
void Run_Environment_Command() {
  const char* key = "LINUX.CMD";  // WIN32.CMD and WIN16.CMD hold commands of another system
  std::string command = Profile_String("Setup", key, "", Setup().controlIni, 4096);
  Log_Printf("Invoking command '%s' got from %s[Setup]%s\n", command.c_str(), Setup().controlIni.c_str(), key);
  if (command.empty()) return;
  // Split into words first, then each word expanded: a root with a blank stays one word, and no
  // shell ever reads the line.
  std::vector<std::string> argv;
  std::string why;
  if (!platform::SplitCommandLine(command, argv, why) || argv.empty()) {
    Report_Error("Can't run '" + command + "': " + (why.empty() ? "no program" : why));
    return;
  }
  for (auto& word : argv) word = Expand_Root(word, 4);
  std::string shown = platform::JoinCommandLine(argv);
  Log_Printf("Run: '%s'\n", shown.c_str());
  fprintf(stderr, "Environment: %s\n", shown.c_str());
  platform::SpawnOptions options;
  options.searchPath = true;
  FILE* pipe = platform::Pipe_OpenArgv(argv, "r", platform::kPipeMergeStderr | platform::kPipeNewConsole, &options);
  if (pipe) {
    Log_Printf("Running: '%s'\n", shown.c_str());
    // At most 250 lines of 127 characters are shown; closing the pipe then ends a talkative one.
    char line[128];
    for (int n = 0; n < 250 && fgets(line, sizeof line, pipe); n++) {
      // A full buffer of 127 characters without a line feed means that the line goes on; the loop
      // below then reads up to its end, so the rest is not shown as a new line.
      bool cut = strchr(line, '\n') == nullptr && strlen(line) == sizeof line - 1;
      line[strcspn(line, "\n")] = 0;
      Log_Printf(">> %s\n", line);
      fprintf(stderr, ">> %s\n", line);
      for (int c = 0; cut && (c = fgetc(pipe)) != EOF && c != '\n';) {
      }  // the rest of a long line is not shown
    }
    int code = platform::Pipe_Close(pipe);
    if (code != 0) Log_Printf("The command ended with code %d\n", code);
    return;
  }
  // Without a pipe the user is told why, and the command is started once more directly, with its
  // output no longer collected here.
  std::string error = platform::Pipe_Error();
  platform::MessageBox((error + ":\n" + shown).c_str(), "Lgsigq HbV INSTALLATION Error", 0, 0, platform::IconWarning);
  Log_Printf("Retry Run '%s'\n", shown.c_str());
  platform::ChildProcess child;
  if (!platform::Spawn(argv, options, child, why)) {
    platform::MessageBox(shown.c_str(), "Lgsigq HbV INSTALLATION: Can't Run", 0, 0, platform::IconWarning);
    return;
  }
  platform::Process_Close(child);
}

// Brings the file listings up to date after a run. The short form appends the new listings to the
// main ls-R; the full form writes an ls-R for each recorded root and then runs the configured
// command, which the short form leaves out.
void Setup_windows_Environment() {
  Install_State& run = Run();
  Log_Printf("Setup_windows_Environment...\n");
  // The short form can only add lines for the main tree. Files elsewhere, removed packages or an
  // index that was not loaded therefore call for the full form.
  bool full = run.caseSensitive;
  if (!full && run.outsideCount) {
    Log_Printf("There are %d files out of main texmf tree.\n", run.outsideCount);
    full = true;
  } else if (!full && run.removedCount) {
    Log_Printf("There was %d removed packages.\n", run.removedCount);
    full = true;
  } else if (!full && (Setup().indexPath.empty() || !Index().loaded)) {
    full = true;
  }
  // Append_Listings is tried only when nothing else asks for the full form, and its refusal, for
  // example because there is no ls-R yet, leads there as well.
  if (full || !Append_Listings()) {
    Log_Printf("Update_Full_Finalization...\n");
    for (const auto& root : run.destinationRoots)
      Generate_LsR(Setup().installDir + "/" + root + "/ls-R", Inside_Tree, nullptr);
    Run_Environment_Command();
  }
  Log_Printf("End of Installation, Free Disk space %g\n", Free_MB());
}

}  // namespace vrp
