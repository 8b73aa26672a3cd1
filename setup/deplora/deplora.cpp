// deplora: brings one installation up to date from its package index, from the command line.
// It finds the installation from its own place, selects a collection, takes the archives from a
// distribution or downloads them, installs them so that a failure changes nothing, writes fresh
// ls-R files and marks a fully successful run with SETUP.OK.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "download.h"
#include "platform/judgedopen.h"
#include "platform/msgbox.h"
#include "platform/signals.h"
#include "vrp/download.h"
#include "vrp/index.h"
#include "vrp/install.h"
#include "vrp/profile.h"
#include "vrp/select.h"
#include "vrp/setuplog.h"

namespace {

const char* kUsage =
    "This is Lgsigq HbV Setup/Console\nUsage:\n   deplora [Options] Target\n\n   Options:\n"
    "        -s...           - candidate for distribution source, which is checked.\n"
    "        -S...           - distribution source (not checked)\n"
    "\t-i <Collection> - Download/Install all modules from specified collection\n"
    "   Collections:\n"
    "        Required        - All mandatory modules (section [Required] of SETUP.INI)\n"
    "        <Section>\t- Listed in <Section> of SETUP.INI (like to [Required])\n"
    "        all/.vrp        - all modules available on medeia specified by -s/-S\n"
    "        .doc.vrp        - All modules with DOC files\n";

// Set by main once the installation directory is known, and before Open_Log, which prints it in
// the log's heading.
std::string g_texmfIni;

// Only raises a flag, so the work under way is not cut off here; main reads the flag at the end,
// withholds SETUP.OK and turns it into the exit status.
void On_Interrupt() { vrp::Run().abort = 1; }

// Boxes of the shared routines become error lines: this program shows no window.
int Console_Box(const char* text, const char*, int, int, int) {
  fprintf(stderr, "ERROR: %s\n", text);
  vrp::Log_Printf("ERROR: %s\n", text);
  // The answer is 1 whatever the box asked, so a run never waits for a user.
  return 1;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Needs the setup paths and g_texmfIni filled in first, as the heading lists them. The log is
// opened for appending, so the records of earlier runs stay. When it cannot be opened the function
// just returns and the run goes on.
void Open_Log(const std::string& dir) {
  platform::JudgedResult result;
  int fd = platform::Open_Judged(dir + "/SETUP.LOG", platform::JudgedAccess::Append, vrp::Inside_Tree, nullptr, result);
  FILE* log = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (!log) {
    // A successful fdopen takes over the descriptor; only when it fails is there still one to
    // close here.
    if (fd >= 0) close(fd);
    return;
  }
  vrp::Set_Setup_Log(log);
  time_t now = time(nullptr);
  std::string when = ctime(&now);
  // ctime ends its text with a newline; cutting at the first control character keeps the heading
  // on one line.
  size_t end = 0;
  while (end < when.size() && static_cast<unsigned char>(when[end]) >= ' ') end++;
  when.resize(end);
  const vrp::Setup_Paths& s = vrp::Setup();
  vrp::Log_Printf("\nLgsigq HbV 11.70 Setup%s (2018-06-16) has been started %s\n", "/Console", when.c_str());
  vrp::Log_Printf("Installation Source: '%s'\n", s.sourcePath.c_str());
  vrp::Log_Printf("Distribution Root: '%s'\n", s.distRoot.c_str());
  vrp::Log_Printf("Installation Directory: '%s' %s\n", s.installDir.c_str(),
                  vrp::Run().caseSensitive ? "(case-sensitive)" : "");
  vrp::Log_Printf("Control INI File is: '%s'\n", s.controlIni.c_str());
  vrp::Log_Printf("TEXMF.INI File is: '%s'\n", g_texmfIni.c_str());
  vrp::Log_Printf("TEXMF NET MAP = '%s'\n", s.indexPath.c_str());
  vrp::Log_Flush();
}

// Gives a root with forward slashes and exactly one at the end: "\dist\tex\\" becomes
// "/dist/tex/", and "/" is trimmed to nothing and comes back as "/".
std::string Trim_Root(std::string root) {
  while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
  for (char& c : root)
    if (c == '\\') c = '/';
  return root + "/";
}

// Marks the packages to install and returns false when there is nothing to do, in which case main
// skips Install_Collection.
bool Select_Collection(const std::string& collection) {
  vrp::Log_Printf("Donwloading: '%s'\n", collection.c_str());
  vrp::Index().installedFromVestiges = true;
  vrp::Load_TEXMFNET_Index();
  if (collection.empty() || collection[0] == '.') {
    // The archives lie in the distribution root: nothing is downloaded on this path, and an
    // installed package whose archive is not there is removed.
    return vrp::Mark_Dist_Files(collection) > 0;
  }
  int count = vrp::Mark_Section(collection, false);
  // Installed packages outside the section are marked too, but only outdated ones add to the
  // count: installed 5 with revision 7 counts, installed 7 with revision 7 does not. A count of 0
  // therefore ends the run before any download.
  for (auto& p : vrp::Index().packages) {
    if (p.installed > 0 && !p.mark) {
      p.mark = 1;
      if (p.installed < p.revision) count++;
    }
  }
  if (count == 0) return false;
  if (vrp::Download_Marked_Packages() <= 0) return false;
  // Every installed package carries the mark again after the download, before main goes on to
  // Install_Collection.
  for (auto& p : vrp::Index().packages)
    if (p.installed > 0) p.mark = 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs(kUsage, stderr);
    return 1;
  }
  // Help is looked for among all the arguments before anything is touched, so "Required --help"
  // prints the usage and changes nothing.
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
      fputs(kUsage, stdout);
      return 0;
    }
  }
  platform::Signals_Install(On_Interrupt);
  // Hooked in before the shared routines run, so that their boxes already reach Console_Box.
  platform::SetMessageBoxHook(Console_Box);
  deplora::Use_Program_Downloader();
  vrp::Setup_Paths& s = vrp::Setup();
  s.installDir = vrp::Find_Installation();
  if (s.installDir.empty()) {
    fputs("ERROR: I Can't find SETUP.INI file:\nIt is very strange trouble.\n", stderr);
    return 1;
  }
  s.controlIni = s.installDir + "/SETUP.INI";
  if (!vrp::Begin_Run()) {
    fputs("ERROR: I Can't find SETUP.INI file:\nIt is very strange trouble.\n", stderr);
    return 1;
  }
  // A run that fails must not leave an earlier success behind.
  platform::Remove_Judged(s.installDir + "/SETUP.OK", vrp::Inside_Tree, nullptr);
  // SETUP.INI is there, so if this odd spelling finds a file as well, the file system ignores
  // case.
  vrp::Run().caseSensitive = !Exists(s.installDir + "/SeTuP.InI");
  g_texmfIni = s.installDir + "/TEXMF.INI";
  std::string map = vrp::Profile_String("Info", "TEXMFNETMAP", "%s\\Update\\ls-R.net", s.controlIni, 256);
  std::string index;
  // At most three "%s" are replaced; a fourth stays as text. With the installation in /opt/t the
  // default gives "/opt/t/Update/ls-R.net". The setting is expanded by hand and never serves as a
  // printf format.
  int expand = 3;
  for (size_t i = 0; i < map.size(); i++) {
    if (expand > 0 && map[i] == '%' && i + 1 < map.size() && map[i + 1] == 's') {
      index += s.installDir;
      i++;
      expand--;
    } else {
      index += map[i] == '\\' ? '/' : map[i];
    }
  }
  s.indexPath = index;
  Open_Log(s.installDir);

  // The root remembered from an earlier run comes first: if it is accepted, -s has no effect,
  // while -S still replaces it.
  std::string source = vrp::Profile_String("Setup", "Source", "", g_texmfIni, 256);
  if (!source.empty()) {
    std::string root = source;
    if (vrp::Is_Dist_Root(root)) {
      s.distRoot = root;
      vrp::Log_Printf("INFO: Using Distribution mounted at '%s'\n", root.c_str());
    } else {
      vrp::Log_Printf("WARNING: Distribution is currently not available at '%s'\n", source.c_str());
    }
  }

  // The last bare word wins: "-i Base" selects Base, and "A B" selects B.
  std::string collection = "Required";
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (a[0] != '-') {
      collection = a;
    } else if (a[1] == 'S') {
      s.distRoot = Trim_Root(a + 2);
    } else if (a[1] == 's') {
      // The first acceptable candidate is kept; later -s options are not even checked.
      if (s.distRoot.empty()) {
        std::string root = a + 2;
        if (vrp::Is_Dist_Root(root)) {
          if (root.back() != '/' && root.back() != '\\') root += '/';
          s.distRoot = root;
        } else {
          vrp::Log_Printf("ERROR: not acceptable Dist Root ='%s'\n", a + 2);
        }
      }
    } else if (a[1] == 'i' && a[2] == 0) {
      // The collection is the word that follows, as any word.
    } else {
      vrp::Log_Printf("ERROR: Unsupported command line option\n'%s'", a);
    }
  }

  bool selected = Select_Collection(collection);
  bool installed = selected && vrp::Install_Collection();
  // Install_Collection's success is not enough: one counted error or an interrupt also withholds
  // the file, which was removed at the start.
  if (selected && installed && vrp::Run().errors == 0 && !vrp::Run().abort) {
    if (!vrp::Judged_Save_File(s.installDir + "/SETUP.OK", "This file signals that install is Correct.\n"))
      fputs("ERROR: Can't write SETUP.OK\n", stderr);
  }
  // Kept for the next run even if this one failed; an empty root leaves the old setting alone.
  if (!s.distRoot.empty() && !vrp::Judged_Ini_Write(g_texmfIni, "Setup", "Source", s.distRoot.c_str()))
    vrp::Log_Printf("ERROR: can't write [Setup] Source of '%s'\n", g_texmfIni.c_str());
  vrp::Log_Flush();
  if (vrp::Run().abort) return platform::Signals_Terminating() ? platform::kTerminateStatus : platform::kInterruptStatus;
  return 0;
}
