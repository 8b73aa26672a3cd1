/*
 * Recognises an installation medium next to or inside the running program and takes the run from
 * there to a destination holding its boot files. Start_Installation_Mode drives it: it fills the
 * shared Mode() state with the source, control file and boot section, checks that the boot files
 * are present, then either updates an installation it found or shows the welcome form.
 * Welcome_Next judges the chosen options and creates the destination, and both paths copy through
 * Copy_BootFiles. The order matters, because the boot helpers read the control file and section
 * from Mode(), the version checks need the new version and XRef read first, and copying needs the
 * root set.
 */
#include "setupmode.h"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/folders.h"
#include "platform/ini.h"
#include "platform/savefile.h"
#include "platform/msgbox.h"
#include "seam.h"
#include "vrp/archive.h"
#include "vrp/groups.h"
#include "vrp/index.h"
#include "vrp/install.h"
#include "vrp/profile.h"
#include "vrp/select.h"
#include "vrp/setuplog.h"
#include "vrp/szdd.h"

namespace setupmode {

namespace {

constexpr const char* kCrash = "Lgsigq HbV INSTALLATION Crash";
constexpr const char* kWarning = "Lgsigq HbV INSTALLATION Warning";
constexpr const char* kError = "Lgsigq HbV INSTALLATION Error";
constexpr const char* kModuleError = "Lgsigq HbV Installation Error";
constexpr const char* kSingleUserHint =
    "Only single-user install possible.\nFor an all-users installation, abort now and re-run as administrator.";

std::string g_welcomeHint = "Please choose the destination directory and the kind of installation.";

// Callers compare the result with 1, which stands for yes in a question and for retry in a warning
// with cancel; any other answer counts as a refusal.
int Box(const std::string& text, const char* caption, int icon, int yesNo = 0, int cancel = 0) {
  return platform::MessageBox(text.c_str(), caption, yesNo, cancel, icon);
}

// Uses lstat, so a link whose target is gone still counts as existing and its name is not taken
// for a new file or folder.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Follows links, unlike Exists: a link to a plain file passes, while a folder, a device or a
// dangling link does not.
bool Is_Regular(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Slashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

// A bare name such as "setup" gives ".", "/setup" gives "/", and "/opt/x" gives "/opt". Because
// "/" gives itself, a loop climbing with this must stop there on its own.
std::string Folder_Of(const std::string& path) {
  size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string(".") : cut == 0 ? std::string("/") : path.substr(0, cut);
}

// The boot section's keys with their destination paths, in file order.
std::vector<std::pair<std::string, std::string>> Boot_Entries() {
  Install_Mode& m = Mode();
  // The buffer is two bytes longer than the size passed to the reader and starts zeroed, so the
  // zero-separated key list is ended even when it fills the 4096 bytes. The null key asks for the
  // names of the section's keys instead of a value.
  std::vector<char> keys(4098, 0);
  size_t n = vrp::Read_Profile_String(m.bootSection.c_str(), nullptr, "", keys.data(), 4096, m.auxIni);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& key : vrp::Split_Zero_List(keys.data(), n))
    entries.push_back({key, vrp::Profile_String(m.bootSection.c_str(), key.c_str(), "", m.auxIni, 64)});
  return entries;
}

// The source file of a boot key on a distribution folder.
std::string Folder_Source(const std::string& key) {
  Install_Mode& m = Mode();
  // The key "-STUB-" names no file of the medium; it stands for the running program itself.
  if (key == "-STUB-") return m.self;
  std::string found = vrp::Find_Name_Any_Case(m.source, Slashes(key));
  // The lookup ignores case. When it finds nothing, the plain joined path is returned, so callers
  // have a name to show in their message and a path that fails on stat.
  return found.empty() ? m.source + Slashes(key) : found;
}

// Needs auxIni and bootSection in Mode(). It checks the boot entries before any destination is
// touched, so an incomplete medium ends the run with nothing half copied; the first missing entry
// stops the check.
bool Read_Control_File() {
  Install_Mode& m = Mode();
  if (m.auxIni.empty()) {
    Box("There is no Installation control file.", kCrash, platform::IconError);
    return false;
  }
  m.newVersionText = vrp::Profile_String("Info", "Version", "0.0", m.auxIni, 64);
  // Versions are compared as decimal numbers, not part by part: "4.10" reads as 4.1, and text that
  // does not begin with a number reads as 0.
  m.newVersion = atof(m.newVersionText.c_str());
  m.xref = vrp::Profile_String("Info", "XRef", "", m.auxIni, 128);
  for (const auto& entry : Boot_Entries()) {
    const std::string& key = entry.first;
    bool present;
    std::string path;
    if (key == "-STUB-") {
      present = true;
    } else if (m.fromModule) {
      present = vrp::Find_Member(key) != nullptr;
      path = m.source + "+" + key;
    } else {
      // A key names a file of the medium: nothing outside its folder is copied.
      bool inside = vrp::Is_Safe_Entry_Name(key);
      // For a name that is not accepted no lookup is made; the path is joined only so that the
      // message can show it.
      path = inside ? Folder_Source(key) : m.source + key;
      present = inside && Is_Regular(path);
    }
    if (!present) {
      Box("Can't find file:\n[" + m.bootSection + "]" + key + "\n'" + path + "',\nIt is probably that distributive is corrupt,",
          kCrash, platform::IconError);
      return false;
    }
  }
  return true;
}

std::string Warning_Found(const std::string& tail) {
  Install_Mode& m = Mode();
  return "I have found that Lgsigq HbV " + m.installedVersionText + "\nis already installed in '" + m.root +
         "' directory.\n\nHowever, " + tail + "\n\nIn this reason, the system must be installed into another directory.";
}

// Returns 1 only when a usable installation exists and the user agrees to update it; every other
// outcome is 0 and leads to a fresh installation. It may leave root filled on a 0 result, which is
// why the caller clears it. Read_Control_File must have run, since newVersion and xref are
// compared here.
int Find_Installed_Version() {
  Install_Mode& m = Mode();
  char root[256];
  if (!vrp::Read_Setup_Value("TeXRoot", root, sizeof root)) return 0;
  m.root = root;
  std::string ini = m.root + "/SETUP.INI";
  if (!Is_Regular(ini)) return 0;
  m.installedVersionText = vrp::Profile_String("Info", "Version", "", ini, 128);
  if (m.installedVersionText.empty()) return 0;
  m.installedVersion = atof(m.installedVersionText.c_str());
  std::string xref = vrp::Profile_String("Info", "XRef", "", ini, 128);
  char text[64];
  // Two cases are refused: the installed version is newer, as with 4.5 against a new 4.2, or it is
  // older than 4.0. Equal versions pass, so installing the same version again counts as an update.
  if (m.newVersion < m.installedVersion || m.installedVersion < 4.0) {
    snprintf(text, sizeof text, "%.2f", m.newVersion);
    Box(Warning_Found(std::string("downgrade to version ") + text + " is unsupported."), kWarning, platform::IconWarning);
    return 0;
  }
  // Compared without regard to case. A key absent on both sides reads as empty on both and
  // matches.
  if (strcasecmp(xref.c_str(), m.xref.c_str()) != 0) {
    snprintf(text, sizeof text, "%.2f", m.newVersion);
    Box(Warning_Found(std::string("upgrade to version ") + text + " is unsupported."), kWarning, platform::IconWarning);
    return 0;
  }
  // The root comes from a stored setting, so it must meet the same rules as a folder chosen on the
  // welcome form before anything is written below it.
  std::string rule = Check_Destination(m.root);
  if (!rule.empty()) {
    Box(Warning_Found("there is " + rule), kWarning, platform::IconWarning);
    return 0;
  }
  std::string program = m.root + "/bin/setup";
  if (Is_Regular(program)) {
    m.installedSetup = program;
    return Box("I have found that Lgsigq HbV " + m.installedVersionText + "\nis already installed in '" + m.root +
                   "' directory\nThis version can be updated.\n\nDo you want update already installed version ?",
               "Lgsigq HbV INSTALLATION Question", platform::IconQuestion, 1) == 1
               ? 1
               : 0;
  }
  Box("I have found that Lgsigq HbV " + m.installedVersionText + " is already installed in " + m.root +
          " directory.\nHowever, update is unavailable, because of installed version is corrupt.\n\nIn this reason, the "
          "system must be installed into another directory.",
      kWarning, platform::IconWarning);
  return 0;
}

// Checks again after each retry, so it returns true only once a check finds nothing running; any
// answer other than retry gives up.
bool Running_Programs_Ended(const char* text) {
  while (vrp::Check_Running_Programs()) {
    if (Box(text, kWarning, platform::IconWarning, 0, 1) != 1) return false;
  }
  return true;
}

// The run's paths below the destination, and the judge of its writes.
bool Point_At(const std::string& root) {
  vrp::Setup().installDir = root;
  vrp::Setup().controlIni = root + "/SETUP.INI";
  // Begun only after both paths name the new tree. Callers stop on false before they open the log
  // or copy anything.
  return vrp::Begin_Run();
}

int Start_Update() {
  Install_Mode& m = Mode();
  // Set before the check for running programs, as Welcome_Next does too; Point_At sets it again
  // together with the control file's path.
  vrp::Setup().installDir = m.root;
  if (!Running_Programs_Ended(
          "Lgsigq HbV SETUP program is starting in UPDATE mode.\nIt is very IMPORTANT now to exit all Lgsigq HbV "
          "programs.\nHowever, there are running Lgsigq HbV programs.\n\nYou can terminate a programs now and then press "
          "[RETRY] button."))
    return 0;
  vrp::Write_Setup_Value("Source", m.fromModule ? m.source.c_str() : "");
  if (!Point_At(m.root)) return 0;
  vrp::Open_Setup_Log(m.root, "Update");
  vrp::Log_Printf("Updating Ver=%g to New Ver=%g\n", m.installedVersion, m.newVersion);
  // Find_Installed_Version fills installedSetup before it can return 1, so on the update path the
  // copy also runs when the versions are equal. The 1 keeps the first boot entry from being copied
  // over.
  if (m.newVersion > m.installedVersion || !m.installedSetup.empty()) return Copy_BootFiles(1);
  return 1;
}

// Stores the switches twice, in the given ini file and among the setup values. DistDir goes to the
// ini file only.
void Save_Config(const std::string& file) {
  Install_Mode& m = Mode();
  const char* icons = m.options.icons ? "1" : "0";
  vrp::Judged_Ini_Write(file, "Config", "DistDir", m.source.c_str());
  vrp::Judged_Ini_Write(file, "Config", "PreserveTime", "1");
  vrp::Judged_Ini_Write(file, "Config", "TruncateLFN", "0");
  vrp::Judged_Ini_Write(file, "Config", "CreateIcons", icons);
  vrp::Write_Setup_Value("PreserveTime", "1");
  vrp::Write_Setup_Value("TruncateLFN", "0");
  vrp::Write_Setup_Value("CreateIcons", icons);
}

// The start-menu icon of the installation: an XDG desktop entry of the package manager in the
// user's applications folder (the root's characters need no quoting in it).
void Create_Icons(const std::string& root) {
  std::string folder = platform::ShellFolder(platform::kCsidlPrograms);
  if (folder.empty()) return;
  // Creates each missing level in turn: "/a/b" makes "/a", then "/a/b". Results are ignored
  // because existing levels fail too; a folder that really could not be made shows up when the
  // file is saved below.
  for (size_t at = 1; at <= folder.size(); at++)
    if (at == folder.size() || folder[at] == '/') mkdir(folder.substr(0, at).c_str(), 0755);
  std::string name = root.substr(root.find_last_of('/') + 1);
  std::string path = folder + "/varnel-setup-" + name + ".desktop";
  std::string text = "[Desktop Entry]\nType=Application\nName=Lgsigq HbV Setup (" + root + ")\nExec=" + root +
                     "/bin/setup\nTerminal=false\nCategories=Settings;\n";
  platform::SaveFile save;
  // A missing icon is only logged; the installation goes on without it.
  if (!save.Begin(path) || !save.Write(text.data(), text.size()) || !save.Commit(std::string()))
    vrp::Log_Printf("WARNING: Can't create the icon '%s': %s\n", path.c_str(), save.Error().c_str());
  else
    vrp::Log_Printf("INFO: Icon '%s'\n", path.c_str());
}

// Returns 1 when the tree is ready, 0 when the folder could not be made or the run could not
// begin, and -1 when copying the boot files failed after the folder was made.
int Create_Destination() {
  Install_Mode& m = Mode();
  const std::string& root = m.options.destination;
  // An empty folder is removed so that mkdir can make it anew. A folder with contents stays and
  // makes mkdir fail, so a new installation is never mixed with existing files. Only the last
  // level is created, so the parent must exist.
  rmdir(root.c_str());  // only an empty folder goes
  if (mkdir(root.c_str(), 0755) != 0) {
    Box("I can't create directory: \n'" + root + "',\nI think that this directory is already exist or drive is absent.",
        kWarning, platform::IconWarning);
    return 0;
  }
  m.root = root;
  if (!Point_At(root)) return 0;
  vrp::Open_Setup_Log(root, "StartUp");
  vrp::Log_Printf("Installing into New folder '%s'\n", root.c_str());
  if (!Copy_BootFiles(0)) {
    setupui::Current_Form().Background_Close();
    return -1;
  }
  // Comes after the boot copy. A boot entry with this same target would otherwise be skipped as
  // existing, or could replace the values written here.
  Save_Config(root + "/SETUP.INI");
  vrp::Write_Setup_Value("Source", m.source.c_str());
  vrp::Write_Setup_Value("TeXRoot", root.c_str());
  std::string options = m.options.allUsers ? "-a " : "-u ";
  if (m.options.icons) options += "-i ";
  if (m.options.win64) options += "-w64 ";
  // Each switch is added with a trailing space and the first is always present, so exactly one
  // space is left to drop: all users with icons gives "-a -i".
  options.pop_back();
  m.postParameters = options;
  if (m.options.icons) Create_Icons(root);
  return 1;
}

// Writes a boot file below the destination (judged: no link leads the write outside it).
bool Write_Boot_File(const std::string& target, const std::string& data) {
  if (vrp::Make_File_Directories(target) != 0) return false;
  int fd = vrp::Create_Output_File(target);
  if (fd < 0) return false;
  const char* p = data.data();
  size_t left = data.size();
  // A write may take only part of the data, so the loop continues from where it stopped. An
  // interrupted call is repeated; an error or a write of zero bytes ends in failure.
  while (left > 0) {
    ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      close(fd);
      return false;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  // Some file systems report a failed write only on close, so its result counts as part of the
  // write.
  return close(fd) == 0;
}

}  // namespace

// One instance, made on first use and shared by all functions here and by the form's callers.
Install_Mode& Mode() {
  static Install_Mode mode;
  return mode;
}

// Returns an empty string for an acceptable folder, otherwise the text to show. The tests run from
// the plain form of the name to its real place on disk, and the first broken rule is reported.
std::string Check_Destination(const std::string& folder) {
  if (folder.empty() || folder[0] != '/')
    return "Invalid Destination Directory\nPlease specify full name for directory, like following: `/opt/Varnel.TeX'";
  // The scan starts after the leading slash, already checked. Bytes outside ASCII, spaces and
  // hyphens are all refused, which also keeps the root usable unquoted in the desktop entry.
  for (size_t i = 1; i < folder.size(); i++) {
    unsigned char c = static_cast<unsigned char>(folder[i]);
    bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!letter && c != '.' && c != '_' && c != '/')
      return "Invalid Destination Directory\nThere are invalid character(s) in directory name.Use only latin letters "
             "(A-Z), digits (0-9), period ('.') and underscore ('_'). Don't use other special symbols and international "
             "letters.";
  }
  // The limit counts every character, slashes included: "/opt/Varnel.TeX" has 15 of the 31
  // allowed.
  if (folder.size() > 31)
    return "Invalid Destination Directory\nToo long path of Destination Directory\nPlease choose directory with path "
           "length < 32 symbols.";
  // "/", "//", "." and ".." parts name another folder than they seem to.
  size_t at = 1;
  bool parts = false;
  // Walks the parts between slashes. In "/opt//a" the empty part lies before the end and is
  // refused, while the one after the slash in "/opt/a/" reaches the end and is allowed. For "/"
  // only that last empty part exists, so parts stays false and the root itself is refused below.
  while (at <= folder.size()) {
    size_t end = folder.find('/', at);
    if (end == std::string::npos) end = folder.size();
    std::string part = folder.substr(at, end - at);
    if ((part.empty() && end != folder.size()) || part == "." || part == "..")
      return "Invalid Destination Directory\nPlease specify full name for directory, like following: `/opt/Varnel.TeX'";
    if (!part.empty()) parts = true;
    at = end + 1;
  }
  if (!parts)
    return "Invalid Destination Directory\nPlease specify full name for directory, like following: `/opt/Varnel.TeX'";
  // The folder as named, and the real place of its nearest existing folder.
  std::string real;
  std::string probe = folder;
  while (probe.size() > 1 && probe.back() == '/') probe.pop_back();
  // realpath needs an existing path, so the probe climbs until one resolves and the rest of the
  // name is put back. If "/opt" links to "/usr/local", "/opt/x/y" climbs to "/opt" and becomes
  // "/usr/local/x/y", which the system list then refuses.
  for (;;) {
    char resolved[PATH_MAX];
    if (realpath(probe.c_str(), resolved)) {
      real = resolved;
      if (probe.size() < folder.size()) real += folder.substr(probe.size());
      break;
    }
    // If not even "/" resolves, real stays empty and matches no system folder; the name as given
    // is still judged.
    if (probe == "/") break;
    probe = Folder_Of(probe);
  }
  static const char* kSystem[] = {"/usr", "/bin", "/sbin", "/lib", "/etc", "/boot", "/dev", "/proc", "/sys"};
  for (const std::string& place : {folder, real}) {
    for (const char* system : kSystem) {
      size_t n = strlen(system);
      // Matches whole parts only: "/usr" and "/usr/x" are refused, "/usr2" is not.
      if (place.compare(0, n, system) == 0 && (place.size() == n || place[n] == '/'))
        return std::string("'") + system +
               "' system directory.\nIt is prohibited for installation.\nPlease choose another directory.";
    }
  }
  return std::string();
}

// Takes the given base, else "/opt" for all users, else the home folder from HOME or the user
// database, and proposes the first name below it that does not exist yet.
std::string Default_Destination(bool allUsers, const std::string& given) {
  std::string base = given;
  if (base.empty()) {
    if (allUsers) {
      base = "/opt";
    } else if (const char* home = getenv("HOME"); home && *home) {
      base = home;
    } else if (const passwd* pw = getpwuid(getuid())) {
      base = pw->pw_dir;
    }
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // Reached when no base could be found at all; the control file then supplies the whole path.
  if (base.empty()) return vrp::Profile_String("Info", "DefaultDst", "/opt/Varnel.TeX", Mode().auxIni, 256);
  char version[32];
  snprintf(version, sizeof version, "%g", Mode().newVersion);
  // For version 4.20, which %g prints as 4.2, the order is Varnel.TeX, Varnel.4.2, then
  // Varnel.4.2A to Varnel.4.2Z.
  std::vector<std::string> tries = {base + "/Varnel.TeX", base + "/Varnel." + version};
  for (char c = 'A'; c <= 'Z'; c++) tries.push_back(base + "/Varnel." + version + c);
  for (const std::string& candidate : tries)
    if (!Exists(candidate)) return candidate;
  // With all 28 names taken the first is proposed again; Create_Destination accepts it only if it
  // is an empty folder.
  return base + "/Varnel.TeX";
}

std::string Title() {
  const std::string& ini = Mode().auxIni;
  return "Installation of the " + vrp::Profile_String("Info", "Product", "Unknown", ini, 32) + " " +
         vrp::Profile_String("Info", "Version", "0.0", ini, 64) + " (" +
         vrp::Profile_String("Info", "IssueDate", "1998", ini, 64) + ") " +
         vrp::Profile_String("Info", "Target", "for Lgsigq HbV", ini, 128);
}

std::string Welcome_Hint() { return Mode().admin ? g_welcomeHint : kSingleUserHint; }

std::string Welcome_Free_Text(const std::string& destination) {
  std::string saved = vrp::Setup().installDir;
  // The free space is asked for with installDir pointing at the candidate, then the old value is
  // put back, so showing a figure does not change the run's destination.
  vrp::Setup().installDir = destination;
  std::string text = vrp::Format_KiB(vrp::Free_Target_KiB());
  vrp::Setup().installDir = saved;
  return text;
}

int Welcome_Next(const Welcome_Options& options) {
  Install_Mode& m = Mode();
  m.options = options;
  // The form's choices are corrected here: an all-users installation needs administrator rights,
  // and the full set can be chosen only from a distribution folder.
  if (!m.admin) m.options.allUsers = false;
  if (m.fromModule) m.options.full = false;
  std::string rule = Check_Destination(options.destination);
  if (!rule.empty()) {
    Box(rule, kWarning, platform::IconWarning);
    return 0;
  }
  vrp::Setup().installDir = options.destination;
  if (vrp::Check_Running_Programs()) {
    Box("There is already running Lgsigq HbV\n\nPlease terminate all running programs to continue installation", kWarning,
        platform::IconWarning);
    return 0;
  }
  // Read through the profile reader, which serves a module's control file from memory.
  double required = atof(vrp::Profile_String("Info", "RequiredSize", "20", m.auxIni, 32).c_str());
  vrp::Free_Target_KiB();
  // The size is in MB and defaults to 20; exactly enough space passes. The refusal comes before
  // the folder is created, so the user can choose again with nothing to undo.
  if (required > vrp::Free_Target_MiB()) {
    char text[160];
    snprintf(text, sizeof text, "Installation of Lgsigq HbV requires as minimum %g MB of free disk space", required);
    Box(text, kWarning, platform::IconWarning);
    return 0;
  }
  return Create_Destination();
}

// Returns 1 when the list is done and 0 when the run must stop. The first skip entries are not
// copied. A module source stops at the first failure, while a folder source asks whether to go on
// without the file and sets the run's abort mark if not.
int Copy_BootFiles(int skip) {
  Install_Mode& m = Mode();
  const std::string& root = m.root;
  vrp::Log_Printf("INFO: Copy_BootFiles from %s[%s]\n", m.auxIni.c_str(), m.bootSection.c_str());
  for (const auto& [key, value] : Boot_Entries()) {
    std::string relative = Slashes(value);
    std::string target = root + "/" + relative;
    // The target comes from the control file, so it must be a relative name that stays below the
    // root. A value such as "\bin\setup" becomes "/bin/setup" and is refused.
    if (relative.empty() || relative[0] == '/' || !vrp::Lexically_Inside_Tree(target)) {
      vrp::Log_Printf("ERROR: Invalid Destination File: `%s'\n", value.c_str());
      Box("Can't create file", kModuleError, platform::IconError);
      return 0;
    }
    // Counts down per entry, so with 1 only the first key of the boot section takes this path and
    // the order of keys matters. The existing target is kept as an ini file, and only its Setup
    // program entry is brought up to date from the control file.
    if (skip >= 1) {
      vrp::Log_Printf("INFO: Skipped(%d) file '%s'\n", skip, key.c_str());
      skip--;
      std::string program = vrp::Profile_String("Program", "Setup", "", m.auxIni, 512);
      vrp::Log_Printf("%s[Setup]Program -> %s\n", m.auxIni.c_str(), program.c_str());
      vrp::Judged_Ini_Write(target, "Program", "Setup", program.c_str());
      vrp::Log_Printf("%s[Setup]Program <- %s\n", target.c_str(), program.c_str());
      continue;
    }
    if (m.fromModule) {
      std::string data, why;
      bool read;
      if (key == "-STUB-") {
        read = vrp::Read_Stub(data, why);
      } else {
        const vrp::Archive_Member* member = vrp::Find_Member(key);
        if (!member) {
          Box("Can't locate archive file", kModuleError, platform::IconError);
          return 0;
        }
        vrp::Log_Printf("INFO: Copy '[Arc]%s' -> '%s'\n", member->name.c_str(), target.c_str());
        read = vrp::Read_Member(*member, data, why);
        if (!read) {
          vrp::Log_Printf("ERROR: %s: %s\n", member->name.c_str(), why.c_str());
          Box("Archive file `" + member->name + "' in installation module '" + m.source +
                  "' has wrong check sum.\nIt is probably, the archive was corrupt when downloading via network or "
                  "infected by a virus.",
              kModuleError, platform::IconError);
          return 0;
        }
      }
      // A failed archive member has already returned above, so this answers only for the stub.
      if (!read) {
        Box("Can't locate archive file", kModuleError, platform::IconError);
        return 0;
      }
      // A trailing underscore marks a file compressed in the SZDD format. It is expanded in memory
      // before writing; the target name comes from the entry's value, so it needs no change.
      if (!key.empty() && key.back() == '_') {
        vrp::Log_Printf("INFO: Copy '%s' -> '%s'\n", key.c_str(), target.c_str());
        std::string expanded;
        if (!vrp::Expand_SZDD(data, expanded, why)) {
          vrp::Log_Printf("ERROR: %s: %s\n", key.c_str(), why.c_str());
          Box("Can't open to read file:\n'" + m.source + "+" + key + "', I can't continue installation.", kError,
              platform::IconError);
          return 0;
        }
        data.swap(expanded);
      }
      if (!Write_Boot_File(target, data)) {
        Box("Can't create file", kModuleError, platform::IconError);
        return 0;
      }
      if (key == "-STUB-") chmod(target.c_str(), 0755);
      continue;
    }
    // From a folder: copied as it stands, never over an existing file.
    std::string from = Folder_Source(key);
    vrp::Log_Printf("%s -> %s\n", from.c_str(), target.c_str());
    if (Exists(target)) {
      vrp::Log_Printf("File '%s' already exists\n", target.c_str());
      continue;
    }
    std::string data;
    struct stat st;
    if (stat(from.c_str(), &st) != 0) {
      vrp::Log_Printf("File '%s' is absent\n", from.c_str());
      if (Box("I can't found file: '" + from + "'\nIt is some incosistence in distributive.\nDo you want continue Installation ?",
              kError, platform::IconQuestion, 1) == 1)
        continue;
      vrp::Run().abort = 1;
      return 0;
    }
    // Only plain files up to 1 GiB are read; a pipe or device could block or never end.
    if (!S_ISREG(st.st_mode) || !platform::ReadWholeFile(from, data, size_t(1) << 30)) {
      vrp::Log_Printf("ERROR: can't open for read file: '%s'\n", from.c_str());
      if (Box("I can't open file: '" + from + "'\nIt is some SYSTEM ERROR.\nDo you want continue Installation ?", kError,
              platform::IconQuestion, 1) == 1)
        continue;
      vrp::Run().abort = 1;
      return 0;
    }
    if (!Write_Boot_File(target, data)) {
      vrp::Log_Printf("ERROR: In writing file: '%s'\n", target.c_str());
      if (Box("ERROR in writing file: '" + target + "'\nIt is some SYSTEM ERROR.\nDo you want continue Installation ?",
              kError, platform::IconQuestion, 1) == 1)
        continue;
      vrp::Run().abort = 1;
      return 0;
    }
    // An execute bit for owner, group or others is enough to make the copy 0755; other bits of the
    // source mode are not carried over.
    if (key == "-STUB-" || (st.st_mode & 0111)) chmod(target.c_str(), 0755);
    // Set after the data is written, since writing would move the time again. The access time also
    // gets the source's modification time, and a failure is only logged.
    struct timespec times[2] = {st.st_mtim, st.st_mtim};
    if (utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      vrp::Log_Printf("Can't set time %ld for file: '%s'\n", static_cast<long>(st.st_mtime), target.c_str());
  }
  return 1;
}

// Returns 0 when the program does not lie on an installation medium, -1 when it does but the run
// failed or was given up, and 1 when the boot files are in place and the settings for the
// following steps are filled.
int Start_Installation_Mode(const std::string& self, bool background) {
  Install_Mode& m = Mode();
  m.self = self;
  struct stat st;
  if (self.empty() || stat(self.c_str(), &st) != 0) return 0;
  if (vrp::Holds_Module_Signature(self)) {
    m.fromModule = true;
    m.source = self;
    m.bootSection = "Boot";
  } else {
    std::string folder = Folder_Of(self) + "/";
    if (vrp::Find_Name_Any_Case(folder, "autorun.inf").empty()) return 0;
    std::string aux;
    // aux is assigned only if the index file was found, and the medium counts only when both index
    // and control file exist. If either is missing, the same pair is looked for below ".varnel/",
    // which then becomes the source.
    if (!vrp::Find_Name_Any_Case(folder, "update/Ls-R.net").empty() &&
        !(aux = vrp::Find_Name_Any_Case(folder, "auto/setupall.ini")).empty()) {
      m.source = folder;
    } else if (!vrp::Find_Name_Any_Case(folder, ".varnel/update/Ls-R.net").empty() &&
               !(aux = vrp::Find_Name_Any_Case(folder, ".varnel/auto/setupall.ini")).empty()) {
      m.source = folder + ".varnel/";
    } else {
      return 0;
    }
    m.auxIni = aux;
    m.bootSection = "Boot.CD";
  }
  // Set only once a medium has been recognised, so the returns of 0 above leave it untouched.
  m.on = true;
  setupui::Form& form = setupui::Current_Form();
  if (background) form.Background_Open();
  m.admin = geteuid() == 0;
  if (!form.Check_Open()) {
    Box("Can't create checking dialog", kModuleError, platform::IconError);
    return -1;
  }
  if (m.fromModule) {
    // The callback is installed just for opening the archive and removed before the result is
    // examined, so no later work reports to the checking dialog.
    vrp::Set_Check_Progress([](const std::string& text, int64_t position, int64_t total) {
      setupui::Current_Form().Check_Progress(text, position, total);
    });
    int opened = vrp::Open_Source_Archive(m.source, true);
    vrp::Set_Check_Progress(nullptr);
    if (!opened) {
      form.Check_Close();
      Box("Archive file is corrupt", kModuleError, platform::IconError);
      return -1;
    }
    // A module's control file lives in memory and is known only after the archive is open. Without
    // one auxIni is empty, which Read_Control_File reports.
    const char* control = vrp::Module().controlIni.empty() ? nullptr : vrp::Find_Memory_File(vrp::Module().controlIni);
    m.auxIni = control ? control : "";
  }
  if (!Read_Control_File()) {
    form.Check_Close();
    Box("Distribution is corrupt", kModuleError, platform::IconError);
    return -1;
  }
  form.Check_Close();
  if (Find_Installed_Version() == 0) {
    // Drops the root of an installation that was refused or not chosen for update;
    // Create_Destination sets the new one.
    m.root.clear();
    int welcomed = form.Welcome();
    vrp::Log_Printf("After DialogBox(Welcome)  Src='%s'\n", m.source.c_str());
    if (welcomed != 1) return -1;
  } else if (!Start_Update()) {
    return -1;
  }
  vrp::Setup().sourcePath = m.source;
  vrp::Load_Group_Description(m.auxIni);
  vrp::Log_Printf("After Load_Group_Description(AuxINI); Src='%s'\n", m.source.c_str());
  // A folder source gets either the full list or "Required". A module names itself as the list,
  // but only when groups are in use; otherwise list and listDownload keep their values.
  if (!m.fromModule) {
    m.listDownload = 1;
    m.list = m.options.full ? ".vrp+.all.vrp+.win32.vrp+.win64.vrp" : "Required";
    vrp::Setup().distRoot = m.source;
    vrp::Setup().distRootFound = false;
  } else if (vrp::Groups_In_Use()) {
    m.listDownload = 2;
    m.list = m.source;
  }
  vrp::Setup().archiveMode = m.fromModule;
  return 1;
}

}  // namespace setupmode
