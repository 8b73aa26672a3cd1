// setup: the package manager program.  It installs the system from a medium, installs a
// collection (-i), removes a package (-r), brings the installation up to date (-u, -U), installs
// modules and package files and serves the library's downloads (-d).  Its dialogs meet the user
// through one form per run (seam.h): the windows, an answers file, or the console, where a
// dialog says it needs a display and ends the run.
//
// Every argument word is one token of the command line, never split again; an option's value
// stays in its word.  Exit status: 1 for -a, a mutex that cannot be made, no SETUP.INI, a missing
// target, a dialog that needs a display, or a first installation that did not get to its
// packages; 0 otherwise (cancelled questions and failed
// installations included).
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/ini.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/setupchannel.h"
#include "platform/shm.h"
#include "platform/signals.h"
#include "vrp/archive.h"
#include "vrp/crc.h"
#include "vrp/download.h"
#include "vrp/groups.h"
#include "vrp/index.h"
#include "vrp/install.h"
#include "vrp/profile.h"
#include "vrp/select.h"
#include "vrp/setuplog.h"
#include "vrp/wget.h"
#include "dialogs.h"
#include "seam.h"
#include "setupmode.h"

namespace {

const char* kUsage =
    "usage: setup [Options] [Target]\n"
    "  (no option)      the package manager (needs a display or an answers file)\n"
    "  -i               install the collection Target (a section of SETUP.INI, \"Required\" by\n"
    "                   default, or suffixes such as \".vrp+.doc.vrp\" of a distribution)\n"
    "  -r               remove the package Target (one file name)\n"
    "  -U               install the updates of the present index\n"
    "  -u               check for a newer index first ([Info] XRef of SETUP.INI), then as -U\n"
    "  -d               download and install the module Target (\"INDEX+NAME\" or NAME), then serve\n"
    "                   further requests as the download server until SIGTERM or SIGINT\n"
    "  -S<folder>       the distribution root\n"
    "  -p<text>         more arguments for the environment command\n"
    "  -w<number>       the owner window; -b, -n the background window on or off\n"
    "  -h               this text\n"
    "Started from an installation module, or from a distribution folder (autorun.inf beside it),\n"
    "setup installs the system into a new folder or updates the installed one.\n"
    "With a display the dialogs are windows; VARNEL_SETUP_ANSWERS=FILE takes every answer from the\n"
    "INI file FILE instead ([Welcome], [Choose], [PM_Frame], [Boxes]; see the README), display or\n"
    "not.  Without either, boxes are written to standard error as \"caption: text\", questions are\n"
    "answered No or Cancel, and a dialog ends the run.\n";

const char* kMutexName = "Lgsigq HbV 9 SETUP Mutex";

struct Start_State {
  std::string target;
  std::string distRoot;
  std::string postParameters;
  long long ownerWindow = 0;
  bool interactive = true;
  int updateMode = 0;
  bool obsolete = false;
  bool download = false;
  int installMode = 0;
  bool remove = false;
  bool background = false;
};
Start_State g_start;

void On_Interrupt() {
  vrp::Run().abort = 1;
  vrp::WGet_Cancel();
}

// SIGTERM is the dialogs' close request: an open dialog (not one that installs) ends with 0 and
// the run goes on as after its Cancel; anywhere else it stops the run as Ctrl-C does, and a
// dialog that opens after it (the run was about to show one) ends at once rather than wait for
// a user who asked the program to end.
volatile sig_atomic_t g_terminated = 0;
void On_Terminate(int) {
  setupui::Dialog_State& d = setupui::Dialogs();
  d.closeRequested = 1;
  if (d.dialogOpen && !d.busy) return;
  g_terminated = 1;
  On_Interrupt();
}

// The console form of every box and question: "caption: text" on standard error.  Yes/No
// questions are answered No, OK/Cancel and Retry/Cancel Cancel (a Retry loop would spin).
int Console_Box(const char* text, const char* caption, int yesNo, int cancel, int) {
  fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  vrp::Log_Printf("%s: %s\n", caption ? caption : "", text ? text : "");
  if (yesNo) return 0;
  if (cancel) return -1;
  return 1;
}

int Box(const std::string& text, const char* caption, int icon, bool cancel = false) {
  return platform::MessageBox(text.c_str(), caption, 0, cancel ? 1 : 0, icon);
}

// Applies the argument words in order; a word not starting with '-' is the target.
void Setup_Command_Line(const std::vector<std::string>& tokens) {
  for (const std::string& token : tokens) {
    if (token.empty() || token[0] != '-') {
      g_start.target = token;
      continue;
    }
    std::string value = token.size() > 2 ? token.substr(2) : std::string();
    switch (token.size() > 1 ? token[1] : '\0') {
      case 'S': {
        while (!value.empty() && (value.back() == '\\' || value.back() == '/')) value.pop_back();
        g_start.distRoot = value + "/";
        break;
      }
      case 'U':
        g_start.updateMode = 2;
        g_start.interactive = false;
        break;
      case 'a':
        g_start.obsolete = true;
        g_start.interactive = false;
        break;
      case 'b': g_start.background = true; break;
      case 'd':
        g_start.download = true;
        g_start.interactive = false;
        break;
      case 'i':
        g_start.installMode = 1;
        g_start.interactive = false;
        break;
      case 'n': g_start.background = false; break;
      case 'p':
        if (!g_start.postParameters.empty()) g_start.postParameters += ' ';
        g_start.postParameters += value;
        break;
      case 'r':
        g_start.remove = true;
        g_start.interactive = false;
        break;
      case 'u':
        g_start.updateMode = 1;
        g_start.interactive = false;
        break;
      case 'w': g_start.ownerWindow = strtoll(value.c_str(), nullptr, 10); break;
      default: vrp::Setup_Message("Unknown argument: ", token);
    }
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The index path: [Info] TEXMFNETMAP with the installation directory for its first three "%s".
std::string Index_Path(const std::string& installDir, const std::string& controlIni) {
  std::string map = vrp::Profile_String("Info", "TEXMFNETMAP", "%s\\Update\\ls-R.net", controlIni, 256);
  std::string index;
  int expand = 3;
  for (size_t i = 0; i < map.size(); i++) {
    if (expand > 0 && map[i] == '%' && i + 1 < map.size() && map[i + 1] == 's') {
      index += installDir;
      i++;
      expand--;
    } else {
      index += map[i] == '\\' ? '/' : map[i];
    }
  }
  return index;
}

// Package downloads through the program's own downloader.
int Wget_Fetch(const std::string& url, const std::string& file, int32_t size, bool haveSha256, uint32_t* crc) {
  std::string arguments = "-a -s" + std::to_string(size) + " \"" + url + "\" \"-o" + file + "\"";
  vrp::Log_Printf("WGet '%s'\n", arguments.c_str());
  vrp::WGet(arguments, haveSha256);
  *crc = vrp::Download_CRC();
  return 0;
}

// The console form of the download display: a line when a download starts and at most one a
// second while it runs.
class Console_Download_View : public vrp::Download_View {
 public:
  void Begin(const std::string& name) override {
    fprintf(stderr, "Downloading: %s\n", name.c_str());
    last_ = time(nullptr);
  }
  void Progress(int64_t, const std::string& transferred) override {
    time_t now = time(nullptr);
    if (now == last_) return;
    last_ = now;
    fprintf(stderr, "Transfered: %s\n", transferred.c_str());
  }
  void End() override {}

 private:
  time_t last_ = 0;
};

// The Progress dialog of the form over the marks of the table; the distribution root is
// forgotten afterwards.
void Run_Progress() {
  setupui::Current_Form().Progress();
  vrp::Setup().distRoot.clear();
  vrp::Setup().distRootFound = false;
}

// Marks a collection with what it requires and makes its archives available; false when
// nothing is to be done or the archives are not all at hand.
bool Select_Collection(const std::string& collection) {
  vrp::Log_Printf("Downloading section: '%s'\n", collection.c_str());
  vrp::Log_Flush();
  vrp::Load_TEXMFNET_Index();
  int count;
  if (collection.empty() || collection[0] == '.') {
    count = vrp::Mark_Dist_Files(collection.empty() ? ".vrp" : collection);
    vrp::Mark_Module("cfgfiles.vrp", false);
  } else {
    count = vrp::Mark_Section(collection, false);
  }
  for (auto& p : vrp::Index().packages) {
    if (p.installed > 0 && !p.mark) {
      p.mark = 1;
      if (p.revision > p.installed) count++;
    }
  }
  if (count <= 0) return false;
  if (vrp::Download_Marked_Packages() < 1) return false;
  for (auto& p : vrp::Index().packages)
    if (p.installed > 0) p.mark = 1;
  return true;
}

// A -r target is one file name of the tree: entry-name characters and no separator.
bool Is_Single_File_Name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string::npos) return false;
  return vrp::Is_Valid_Entry_Name(name.c_str(), name.size()) != 0;
}

int Remove_Package(const std::string& target) {
  vrp::Log_Printf("Removing Package: '%s'\n", target.c_str());
  if (!Is_Single_File_Name(target)) {
    vrp::Report_Error("Refused package name '" + target + "': it must be one file name");
    return 0;
  }
  vrp::Package_Index& ix = vrp::Index();
  ix.packages.clear();
  vrp::Package_Record r;
  r.name = target;
  r.mark = 0;
  r.revision = 1;
  r.installed = 1;
  ix.packages.push_back(r);
  ix.loaded = true;
  Run_Progress();
  return 0;
}

// A package file by its extension (".vrp", ".ini", the tar forms ".tgz" and ".taz").
bool Is_Package_File(const std::string& path) {
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string kind = path.substr(dot + 1);
  for (char& c : kind) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return kind == "VRP" || kind == "INI" || kind == "TGZ" || kind == "TAZ";
}

// One archive named on the command line: no index line vouches for it, it is taken where the
// user named it.
int Install_Single_Archive(const std::string& target) {
  vrp::Log_Printf("Installing Single VRP: '%s'\n", target.c_str());
  size_t cut = target.find_last_of('/');
  std::string name = cut == std::string::npos ? target : target.substr(cut + 1);
  if (!Is_Single_File_Name(name)) {
    vrp::Report_Error("Refused package name '" + name + "': it must be one file name");
    return 0;
  }
  // The table holds this archive alone: nothing else is installed or removed.
  vrp::Package_Index& ix = vrp::Index();
  ix.packages.clear();
  vrp::Package_Record r;
  r.name = name;
  r.path = "varnel";
  r.revision = 12345;
  r.installed = 0;
  r.mark = 1;
  r.namedByUser = true;
  struct stat st;
  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= INT32_MAX)
    r.archiveSize = static_cast<int32_t>(st.st_size);
  ix.packages.push_back(r);
  ix.loaded = true;
  vrp::Setup().sourcePath = cut == std::string::npos ? std::string() : target.substr(0, cut);
  Run_Progress();
  return 0;
}

// -d "INDEX+NAME" (or NAME with the configured index): the module and what it requires, made
// available and installed with everything installed kept.  The download server comes later.
int Download_Module(const std::string& target) {
  vrp::Log_Printf("Donwloading: '%s'\n", target.c_str());
  vrp::Log_Flush();
  std::string name = target;
  size_t plus = target.find('+');
  if (plus != std::string::npos) {
    std::string index = target.substr(0, plus);
    name = target.substr(plus + 1);
    FILE* probe = fopen(index.c_str(), "rbe");
    if (!probe) {
      vrp::Log_Printf("ERROR: can't locate TEXMFNET Index: '%s'\n", index.c_str());
      Box("Can't locate TEXMFNET Index (see setup.log FOR DETAILS)", "Lgsigq HbV SETUP Error", platform::IconWarning);
      return 0;
    }
    fclose(probe);
    vrp::Setup().indexPath = index;
  }
  if (!Is_Single_File_Name(name)) {
    vrp::Report_Error("Refused module name '" + name + "': it must be one file name");
    return 0;
  }
  if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, ".vrp") != 0) name += ".vrp";
  vrp::Load_TEXMFNET_Index();
  for (auto& p : vrp::Index().packages) p.mark = 0;
  if (vrp::Mark_Module(name, false) <= 0) return 0;
  if (vrp::Download_Marked_Packages() < 1) return 0;
  for (auto& p : vrp::Index().packages)
    if (p.installed != 0) p.mark = 1;
  Run_Progress();
  return 0;
}

// The module part of a -d target: the text after its first "+", or all of it.
std::string Module_Part(const std::string& target) {
  size_t plus = target.find('+');
  return plus == std::string::npos ? target : target.substr(plus + 1);
}

// One request of the download server: the item as a module of the loaded table (".vrp" added
// unless there), made available and installed.  The table is not loaded again.
void Serve_Request(const TNSSetupRequest& request) {
  std::string item(request.item, strnlen(request.item, sizeof request.item));
  if (item.size() < 4 || strcasecmp(item.c_str() + item.size() - 4, ".vrp") != 0) item += ".vrp";
  vrp::Log_Printf("INFO: Download Server ( %d -> %d ) '%s'\n", request.window, static_cast<int>(getpid()), item.c_str());
  if (item.size() > 127 || !Is_Single_File_Name(item)) {
    vrp::Log_Printf("ERROR: Refused request '%s': it must be one file name of at most 127 characters\n", item.c_str());
    return;
  }
  g_start.ownerWindow = request.window;
  if (!vrp::Begin_Run()) return;
  for (auto& p : vrp::Index().packages) p.mark = 0;
  if (vrp::Mark_Module(item, false) <= 0) return;
  if (vrp::Download_Marked_Packages() < 1) return;
  for (auto& p : vrp::Index().packages)
    if (p.installed != 0) p.mark = 1;
  Run_Progress();
}

// After the first -d run: tell the requester that started us, then serve the channel one request
// at a time until SIGTERM or SIGINT (asked between requests: 0).
int Download_Server() {
  vrp::Log_Printf("Entering Download Server mode ...\n");
  vrp::Log_Flush();
  platform::NamedEvent done;
  std::string error;
  if (!platform::NamedEvent_OpenExisting(done, platform::kSetupCompletionEvent, error)) {
    vrp::Log_Printf("ERROR: Can't OpenEvent(%x,FALSE,%s);\n", 0x1f0003, platform::kSetupCompletionEvent);
    vrp::Log_Flush();
    return 0;
  }
  platform::NamedEvent_Set(done);
  platform::SetupServer server;
  bool open = platform::SetupServer_Open(server, error);
  if (!open) vrp::Log_Printf("We are going to simple wait loop...\n");
  vrp::Log_Flush();
  setupui::Form& form = setupui::Current_Form();
  form.Server_Open();
  while (!vrp::Run().abort && !form.Server_Exit()) {
    form.Server_Pump();
    if (!open) {
      usleep(50000);
      continue;
    }
    platform::SetupConnection requester;
    TNSSetupRequest request;
    if (platform::SetupServer_Next(server, requester, request, 50) != 1) continue;
    Serve_Request(request);
    vrp::Log_Flush();
    platform::NamedEvent_Set(done);
    platform::SetupServer_Complete(requester, request);
  }
  form.Server_Close();
  vrp::Log_Printf("Download Server ends.\n");
  vrp::Log_Flush();
  if (open) platform::SetupServer_Close(server);
  platform::NamedEvent_Close(done);
  return 0;
}

// Another setup holds the mutex.  When it is a download server: a -d request is handed to it
// (1: this process is done), anything else closes it (SIGTERM to the process behind the socket,
// SIGKILL a second later) until the mutex is ours (2).  0: no server answers.
int Meet_Running_Setup(platform::NamedMutex& mutex) {
  platform::SetupConnection connection;
  std::string error;
  if (platform::SetupRequest_Connect(connection, error) != 1) return 0;
  if (g_start.download) {
    bool sent = platform::SetupRequest_WaitReady(connection, 100) == 1 &&
                platform::SetupRequest_Send(connection, static_cast<int32_t>(g_start.ownerWindow),
                                            Module_Part(g_start.target).c_str());
    platform::SetupRequest_Close(connection);
    return sent ? 1 : 0;
  }
  int pid = connection.serverPid;
  platform::SetupRequest_Close(connection);
  platform::ChildProcess server;
  if (pid <= 0 || pid == getpid() || !platform::Process_Open(pid, server)) return 0;
  vrp::Log_Printf("Closing the download server %d\n", pid);
  kill(pid, SIGTERM);
  if (!platform::NamedMutex_TryLockFor(mutex, 1000)) {
    kill(pid, SIGKILL);
    platform::Process_Wait(server, -1);
    while (!platform::NamedMutex_TryLockFor(mutex, 1000)) {
    }
  }
  platform::Process_Close(server);
  return 2;
}

// What the update check leaves: go on with the mode, end the run (a -d run still serves), or
// exit at once.
enum class Checked { GoOn, EndRun, Exit };

// The text after `tag` in the reply, up to `end` (or to the end of the reply); npos-safe.
bool Reply_Field(const std::string& reply, const char* tag, const char* end, std::string* value) {
  size_t at = reply.find(tag);
  if (at == std::string::npos) return false;
  at += strlen(tag);
  size_t stop = end ? reply.find(end, at) : std::string::npos;
  *value = reply.substr(at, stop == std::string::npos ? std::string::npos : stop - at);
  return true;
}

// The "%revision=" of the index's header lines ("%" lines at its start); 0 when it has none or
// cannot be read.
int Local_Revision(const std::string& index) {
  FILE* f = fopen(index.c_str(), "rbe");
  if (!f) {
    vrp::Log_Printf("ERROR: can't open TEXMFNET Index: '%s'\n", index.c_str());
    return 0;
  }
  int revision = 0;
  char line[256];
  while (fgets(line, sizeof line, f) && line[0] == '%') {
    if (strncmp(line, "%revision=", 10) == 0) {
      revision = atoi(line + 10);
      break;
    }
  }
  fclose(f);
  return revision;
}

// Asks the update server ([Info] XRef) for the revision of its index and, when it is newer than
// the local one, replaces the index with the new one, checked by size and CRC-32 first.  Both
// addresses are fetched only over https or from a loopback host (the downloader refuses the
// rest before connecting): the index is what every package is checked against.
Checked Update_Check() {
  const std::string& ini = vrp::Setup().controlIni;
  std::string xref = vrp::Profile_String("Info", "XRef", "", ini, 128);
  if (xref.empty()) {
    vrp::Report_Error("No update server: [Info] XRef of '" + ini + "' is empty; the present index is used");
    g_start.updateMode = 2;
    return Checked::GoOn;
  }
  vrp::Log_Printf("Checking Updates at XREF = '%s'\n", xref.c_str());
  // An empty output file: the reply lands in memory.
  std::string arguments = "-a -s1024 \"" + xref + "\" -o";
  vrp::Log_Printf("WGet '%s'\n", arguments.c_str());
  vrp::Log_Flush();
  std::string reply;
  if (vrp::WGet(arguments) == vrp::kWGetDone) reply.assign(vrp::Download_Buffer(), strlen(vrp::Download_Buffer()));
  if (reply.find("<varnel") == std::string::npos || reply.find("<xref") == std::string::npos) {
    Box(reply, "Incorrect XRef Responce:", platform::IconError);
    return Checked::Exit;
  }
  std::string field;
  int network;
  if (Reply_Field(reply, "<revision>", nullptr, &field)) {
    network = atoi(field.c_str());
  } else if (Reply_Field(reply, "<error>", "</error>", &field)) {
    std::string text = "Lgsigq HbV Update has been rejected by server because of\n\n'" + field + "'\n\n";
    std::string support = vrp::Profile_String("Info", "Support", "", ini, 128);
    if (!support.empty()) text += "Please contact " + support + " for help.";
    Box(text, "Lgsigq HbV SETUP Error", platform::IconError);
    return Checked::Exit;
  } else {
    Box(reply, "Incorrect XRef Responce:", platform::IconError);
    return Checked::Exit;
  }
  const std::string index = vrp::Setup().indexPath;
  int local = Local_Revision(index);
  vrp::Log_Printf("TEXMFNETMAP Revision Local=%d, Network=%d\n", local, network);
  if (local >= network) return Checked::GoOn;

  long long size = Reply_Field(reply, "<size>", nullptr, &field) ? atoll(field.c_str()) : 0;
  unsigned high = 0, low = 0;
  if (Reply_Field(reply, "<crc32>", nullptr, &field)) sscanf(field.c_str(), "%x-%x", &high, &low);
  uint32_t crc = (high << 16) | (low & 0xffff);
  std::string link;
  Reply_Field(reply, "<link>", "</link>", &link);
  if (link.size() > 127) link.resize(127);
  std::string temporary = index + ".tmp";
  arguments = "-a -s" + std::to_string(size) + " \"" + link + "\" \"-o" + temporary + "\"";
  vrp::Log_Printf("WGet '%s' to '%s'\n", arguments.c_str(), temporary.c_str());
  vrp::Log_Flush();
  if (link.empty() || vrp::WGet(arguments) != vrp::kWGetDone) return Checked::EndRun;
  struct stat st;
  if (stat(temporary.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Checked::EndRun;
  if (static_cast<long long>(st.st_size) != size) {
    char text[1024];
    snprintf(text, sizeof text, "Invalid size of file '%s'\n actual size (%lld) != valid size (%lld)", temporary.c_str(),
             static_cast<long long>(st.st_size), size);
    Box(text, "Varnel SETUP Error", platform::IconError);
    return Checked::EndRun;
  }
  if (vrp::Download_CRC() != crc) {
    char text[1024];
    snprintf(text, sizeof text, "Incorrect checksum of file '%s'\n actual crc (%x) != valid crc (%x)", temporary.c_str(),
             vrp::Download_CRC(), crc);
    Box(text, "Varnel SETUP Error", platform::IconError);
    return Checked::EndRun;
  }
  // One rename: the old index stays whole until the new one takes its name.
  if (rename(temporary.c_str(), index.c_str()) != 0) {
    vrp::Report_Error("Can't replace '" + index + "' with '" + temporary + "': " + strerror(errno));
    return Checked::EndRun;
  }
  vrp::Log_Printf("TEXMFNET Index updated to revision %d\n", network);
  return Checked::GoOn;
}

// An installation module on the command line, or a first installation from a module without
// setup groups: the version it needs, the run's options, then Choose and Progress.
int Module_Installation() {
  vrp::Setup_Paths& s = vrp::Setup();
  const std::string& control = vrp::Module().controlIni;
  std::string required = vrp::Profile_String("Info", "RequiredVersion", "2.30", control, 16);
  std::string installed = vrp::Profile_String("Info", "Version", "1.00", s.controlIni, 128);
  if (atof(installed.c_str()) < atof(required.c_str())) {
    Box("I can't Install this complement,\nbecause of version of installed Lgsigq HbV is " + installed +
            ",\nbut this module requires at least version " + required,
        "Lgsigq HbV Complement INSTALLATION", platform::IconError);
    return 0;
  }
  vrp::Write_Setup_Value("Source", s.sourcePath.c_str());
  char source[256];
  if (vrp::Read_Setup_Value("Source", source, sizeof source)) s.sourcePath = source;
  bool preserve = atoi(vrp::Profile_String("Config", "PreserveTime", "1", s.controlIni, 16).c_str()) != 0;
  bool truncate = atoi(vrp::Profile_String("Config", "TruncateLFN", "0", s.controlIni, 16).c_str()) != 0;
  vrp::Log_Printf("Preserving of File Creation Time is switched %s\n", preserve ? "On" : "Off");
  vrp::Log_Printf("Truncation of Long file names is switched %s\n", truncate ? "On" : "Off");
  vrp::Log_Printf("Installation module is: '%s'\n", s.sourcePath.c_str());
  s.archiveMode = true;
  int chosen = setupui::Current_Form().Choose();
  if (chosen == setupui::kNeedsDisplay) return 1;
  if (chosen == 1) Run_Progress();
  return 0;
}

int Dispatch() {
  setupmode::Install_Mode& mode = setupmode::Mode();
  if (mode.on && mode.listDownload == 0) return Module_Installation();
  if (g_start.interactive || g_start.updateMode) {
    int updates = vrp::Load_TEXMFNET_Index();
    if (g_start.updateMode && updates < 1) {
      if (g_start.updateMode == 2)
        Box("There is no updated packages.\nAll installed files are up to date.\n\nNothing to do.", "Lgsigq HbV INSTALLATION Info",
            platform::IconInformation);
      return 0;
    }
    vrp::Log_Printf("\nPackage Manager is started...\n\n");
    vrp::Log_Flush();
    setupui::Dialogs().updateMode = g_start.updateMode != 0;
    int result = setupui::Current_Form().PM_Frame(g_start.updateMode != 0);
    if (result == setupui::kNeedsDisplay) return 1;
    vrp::Log_Printf("Package Manager is closed(%x) - %s", result, "Success");
    return 0;
  }
  std::string target = g_start.target;
  vrp::Setup().sourcePath = target;
  if (g_start.download) return Download_Module(target);
  if (g_start.installMode) {
    if (g_start.installMode == 2 && vrp::Groups_In_Use()) {
      vrp::Log_Printf("ListDownload == 2 && Topics > 0 -> goto Install_Files;\nSrc='%s'\n", target.c_str());
      vrp::Selected_Size_KiB();
      Run_Progress();
      return 0;
    }
    if (Select_Collection(target.empty() ? "Required" : target)) Run_Progress();
    return 0;
  }
  if (g_start.remove) return Remove_Package(target);
  if (target.empty() || !Exists(target)) {
    Box(target + "  ---  It is BAD Source.\nSuch directory or archive is absent.\nPlease specify another source.",
        "Lgsigq HbV INSTALLATION Error", platform::IconError);
    return 1;
  }
  if (!Is_Package_File(target)) {
    if (vrp::Open_Source_Archive(target)) return Module_Installation();
    return 0;
  }
  return Install_Single_Archive(target);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
      fputs(kUsage, stdout);
      return 0;
    }
  platform::Signals_Install(On_Interrupt);
  struct sigaction term {};
  term.sa_handler = On_Terminate;
  sigemptyset(&term.sa_mask);
  sigaction(SIGTERM, &term, nullptr);
  platform::SetMessageBoxHook(Console_Box);
  vrp::Set_Package_Fetcher(Wget_Fetch);
  Console_Download_View view;
  vrp::Set_Download_View(&view);

  // 1-2: the command line.  A target named without a mode is a module or an archive to install
  // (the package manager opens only without one).
  Setup_Command_Line(std::vector<std::string>(argv + 1, argv + argc));
  // The form of the dialogs: the answers file of an unattended run, display or not; else the
  // windows when there is a display; else the console.
  if (const char* answers = getenv("VARNEL_SETUP_ANSWERS"); answers && *answers) {
    setupui::Form* form = setupui::Answers_Form(answers);
    if (!form) {
      Box(std::string("Can't read the answers file '") + answers + "'", "Lgsigq HbV Setup Error", platform::IconError);
      return 1;
    }
    setupui::Set_Form(form);
  } else if (const char* display = getenv("DISPLAY"); display && *display) {
    if (setupui::Form* form = setupui::Window_Form()) setupui::Set_Form(form);
  }
  if (!g_start.target.empty() && g_start.interactive && !g_start.updateMode) g_start.interactive = false;
  // 3: the obsolete option.
  if (g_start.obsolete) {
    Box("VRP based extensions are not supported by Lgsigq HbV 9.*\nNow all extensions are downloaded throught internet "
        "automatically.\nYou needn't to have care about them now.",
        "Lgsigq HbV Setup Error", platform::IconError);
    return 1;
  }
  // 4: the update modes want the system's programs ended.
  if (g_start.updateMode) {
    while (vrp::Check_Running_Programs()) {
      if (Box("Lgsigq HbV SETUP program is starting in UPDATE mode.\nIt is very IMPORTANT now to exit all Lgsigq HbV "
              "programs.\nHowever, there are running Lgsigq HbV programs.\n\nYou can terminate a programs now and then press "
              "[RETRY] button.",
              "Lgsigq HbV INSTALLATION Warning", platform::IconWarning, true) != 1)
        return 0;
    }
  }
  // 5: one setup at a time; the mutex is held to the end of the process.
  platform::NamedMutex mutex;
  std::string error;
  if (!platform::NamedMutex_Open(mutex, kMutexName, error)) {
    Box(kMutexName, "Lgsigq HbV Setup can't create synchronization object", platform::IconError);
    return 1;
  }
  while (!platform::NamedMutex_TryLockFor(mutex, 100)) {
    int met = Meet_Running_Setup(mutex);
    if (met == 1) return 0;
    if (met == 2) break;
    if (Box("There is already running another copy of 'Lgsigq HbV SETUP' program\nYou must wait termination of already "
            "running Lgsigq HbV SETUP program.\n\nYou can terminate a programs now and then press [RETRY] button.",
            "Lgsigq HbV Setup Error", platform::IconWarning, true) != 1)
      return 0;
  }
  // 6-9: the installation.
  vrp::Setup_Paths& s = vrp::Setup();
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  s.sourcePath = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
  int medium = setupmode::Start_Installation_Mode(s.sourcePath, g_start.background && !g_start.ownerWindow);
  if (medium < 0) {
    setupui::Current_Form().Background_Close();
    vrp::Log_Flush();
    return 1;
  }
  setupmode::Install_Mode& mode = setupmode::Mode();
  if (medium == 1) {
    g_start.interactive = false;
    g_start.updateMode = 0;
    g_start.installMode = mode.listDownload;
    g_start.target = mode.list;
    if (!mode.postParameters.empty()) {
      if (!g_start.postParameters.empty()) g_start.postParameters += ' ';
      g_start.postParameters += mode.postParameters;
    }
  } else {
    s.installDir = vrp::Find_Installation();
    if (!s.installDir.empty()) s.controlIni = s.installDir + "/SETUP.INI";
  }
  if (g_start.interactive && !s.installDir.empty()) vrp::Index().criticalAllowed = vrp::Check_Running_Programs() != nullptr;
  if (s.installDir.empty() || !vrp::Begin_Run()) {
    Box("I Can't find SETUP.INI file:\nIt is very strange trouble.", "Lgsigq HbV INSTALLATION Crash", platform::IconError);
    return 1;
  }
  vrp::Run().caseSensitive = !Exists(s.installDir + "/SeTuP.InI");
  if (medium != 1) s.distRoot = g_start.distRoot;
  // 10-11: the log and the index path.
  vrp::Open_Setup_Log(s.installDir, "Setup");
  s.indexPath = Index_Path(s.installDir, s.controlIni);
  vrp::Log_Printf("TEXMF NET MAP = '%s'\n", s.indexPath.c_str());
  // 13: the update check; 14-15: the mode.
  int status = 0;
  Checked checked = g_start.updateMode == 1 ? Update_Check() : Checked::GoOn;
  if (checked == Checked::Exit) return 0;
  if (checked == Checked::GoOn) status = Dispatch();
  setupui::Current_Form().Background_Close();
  vrp::Log_Flush();
  if (g_start.download && !vrp::Run().abort) {
    status = Download_Server();
    vrp::Set_Download_View(nullptr);
    return status;
  }
  vrp::Set_Download_View(nullptr);
  if (vrp::Run().abort) return g_terminated ? platform::kTerminateStatus : platform::kInterruptStatus;
  return status;
}
