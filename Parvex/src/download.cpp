// Downloads through the package manager, the download mutex, and the process runner.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/setupchannel.h"
#include "platform/system.h"
#include "tns.h"

namespace tns {

namespace {

constexpr const char* kLockEnvironment = "VARNEL_DOWNLOAD_LOCK";
constexpr size_t kItemSize = 260;  // the record's item field, with its zero

bool g_elevationLogged = false;

std::string ProgramFolder() {
  const std::string& path = g_process.programPath;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The parent's lock, when this process runs as its generator: "fd:name", where the descriptor
// must be this installation's download lock file itself.
bool AdoptParentLock() {
  const char* marker = getenv(kLockEnvironment);
  if (!marker) return false;
  char* end = nullptr;
  long fd = strtol(marker, &end, 10);
  bool ours = end != marker && *end == ':' && fd >= 0 && fd < 1 << 20 && strcmp(end + 1, g_process.downloadName) == 0 &&
              platform::IsRuntimeFile(static_cast<int>(fd), g_process.downloadName);
  // Whatever it was, it is not handed on by accident to programs we start for other reasons.
  unsetenv(kLockEnvironment);
  if (!ours) return false;
  platform::SetCloseOnExec(static_cast<int>(fd));
  g_process.downloadLockFd = static_cast<int>(fd);
  return true;
}

// Opens the download mutex on first use; false when it cannot be made (logged).
bool OpenDownloadMutex() {
  Process& p = g_process;
  if (p.downloadMutexState != 0) return p.downloadMutexState > 0;
  if (AdoptParentLock()) {
    p.downloadMutex.fd = -1;  // our threads take turns; the flock is the parent's
    p.downloadMutexState = 2;
    return true;
  }
  std::string error;
  if (!platform::NamedMutex_Open(p.downloadMutex, p.downloadName, error)) {
    char text[512];
    snprintf(text, sizeof text, "[%s] of creating MUTEX '%s'", error.c_str(), p.downloadName);
    Log("ERROR: ", text);
    p.downloadMutexState = -1;
    return false;
  }
  p.downloadLockFd = p.downloadMutex.fd;
  p.downloadMutexState = 1;
  return true;
}

std::string NetworkIndexPath() {
  CacheLock lock;
  const char* path = StringAt(GetSlot(kSlotNetIndex));
  return path ? path : "";
}

// The package of a network path ":package:rest": between the first and the second ':'.
std::string PackageOf(const char* networkPath) {
  const char* first = strchr(networkPath, ':');
  if (!first) return {};
  const char* second = strchr(first + 1, ':');
  return second ? std::string(first + 1, second) : std::string(first + 1);
}

// A text fit for the log: control characters shown as '?'.
std::string Printable(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return out;
}

std::string SetupProgram(int runAs) {
  const char* name = runAs ? "setup" : "setup-noadm";
  std::string folder = ProgramFolder();
  std::string here = folder + "/" + name;
  if (platform::FileExists(here)) return here;
  size_t slash = folder.find_last_of('/');
  std::string parent = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
  return parent + "/WIN32/" + name;
}

// Starts setup for the item and waits for its end or its completion event.
int StartSetup(TNSWindow parent, const std::string& item, unsigned mask, int runAs) {
  std::string program = SetupProgram(runAs);
  std::string windowArg = "-w" + std::to_string(parent);
  std::string line = "\"" + program + "\" " + windowArg + " -d \"" + item + "\"";
  Log("Running ", line.c_str());
  std::vector<std::string> argv = {program, windowArg, "-d", item};

  platform::NamedEvent event;
  std::string error;
  bool haveEvent = platform::NamedEvent_Create(event, platform::kSetupCompletionEvent, error);
  if (!haveEvent) {
    char text[512];
    snprintf(text, sizeof text, "[%s] of creating EVENT '%s'", error.c_str(), platform::kSetupCompletionEvent);
    Log("ERROR: ", text);
  } else {
    // Only a completion of this request may end the wait.
    platform::NamedEvent_Reset(event);
  }

  if (!haveEvent && !mask) return Run_Process(argv, 0, 1, runAs != 0, nullptr) ? 1 : 0;

  platform::ChildProcess child;
  if (!Run_Process(argv, 0, 0, runAs != 0, &child)) {
    platform::NamedEvent_Close(event);
    return 0;
  }
  const char* what = haveEvent ? (mask ? "Event+Process+MSG" : "Event+Process") : (mask ? "Process+MSG" : "Process+");
  std::string text = what;
  if (mask && !(mask & platform::kWakePaint)) text += "-WM_PAINT";
  Log("INFO: Waiting ", text.c_str());
  platform::WaitItem items[2];
  int count = 0;
  if (haveEvent) items[count++].fd = event.fd;
  items[count++].process = &child;
  int r = mask ? LoopForMultipleObjects(count, items, mask) : platform::WaitForAny(items, count, 0, -1);
  Log("INFO: Task comleted.... ", "Closing handles...");
  platform::NamedEvent_Close(event);
  platform::Process_Close(child);
  if (r == platform::kWaitQuit) Log("WARNING: Wait for setup ended by a quit request", nullptr);
  return r >= 0 ? 1 : 0;
}

}  // namespace

void DownloadLock() {
  if (OpenDownloadMutex()) platform::NamedMutex_Lock(g_process.downloadMutex);
}

void DownloadUnlock() {
  if (g_process.downloadMutexState > 0) platform::NamedMutex_Unlock(g_process.downloadMutex);
}

void PassDownloadLock(platform::SpawnOptions& options) {
  Process& p = g_process;
  if (p.downloadMutexState <= 0 || p.downloadLockFd < 0 || p.downloadMutex.depth <= 0) return;
  int number = platform::PassDescriptor(options, p.downloadLockFd);
  options.environment.push_back(std::string(kLockEnvironment) + "=" + std::to_string(number) + ":" + p.downloadName);
}

bool AcceptableName(const char* name) {
  return name && *name && *name != '-' && !platform::HasControlCharacter(name);
}

bool Run_Process(const std::vector<std::string>& argv, int show, int wait, int elevate, platform::ChildProcess* child) {
  (void)show;  // windows are the programs' own business here
  if (argv.empty()) return false;
  std::string arguments;
  for (size_t i = 1; i < argv.size(); i++) {
    if (i > 1) arguments += ' ';
    arguments += platform::QuoteArgument(argv[i]);
  }
  Log("Running: ", argv[0].c_str());
  Log("CmdLine+: ", platform::JoinCommandLine(argv).c_str());
  Log("CmdLine*: ", arguments.c_str());
  if (elevate && !g_elevationLogged) {
    g_elevationLogged = true;
    Log("INFO: ", "Elevation is not available: programs run unelevated");
  }
  platform::SpawnOptions options;
  options.searchPath = true;
  // The program gets none of our standard streams: a setup that stays as the download server
  // must not hold the pipe of whoever reads our output.
  options.nullStreams = true;
  platform::ChildProcess started;
  std::string error;
  bool ok = platform::Spawn(argv, options, started, error);
  if (!ok) {
    Log("ERROR: ", error.c_str());
    return false;
  }
  if (wait || !child) {
    if (wait) platform::Process_Wait(started, -1);
    platform::Process_Close(started);
    return true;
  }
  *child = started;
  return true;
}

bool Run_Process(const char* commandLine, int show, int wait, int elevate, platform::ChildProcess* child) {
  platform::CommandLine parsed;
  std::string error;
  if (!platform::ParseCommandLine(commandLine ? commandLine : "", false, parsed, error)) {
    Log("ERROR: ", error.c_str());
    return false;
  }
  if (parsed.unterminatedProgram) Log("ERROR malformed command: ", commandLine);
  return Run_Process(parsed.argv, show, wait, elevate, child);
}

int Download(const char* networkPath, const char* downloadFolder, int runAs) {
  if (!networkPath) return 0;
  Log("INFO: Downloading ", Printable(networkPath).c_str());
  Log("INFO: Download Dir = ", downloadFolder ? downloadFolder : "");
  std::string package = PackageOf(networkPath);
  std::string item = NetworkIndexPath() + "+" + package;
  Log("INFO: Downloading and Installing: ", Printable(item.c_str()).c_str());
  if (!AcceptableName(package.c_str()) || platform::HasControlCharacter(item) || item.size() >= kItemSize) {
    Log("ERROR: Refused to download the package: ", Printable(package.c_str()).c_str());
    return 0;
  }

  DownloadLock();
  TNSWindow parent = ParentWindow();
  unsigned mask = WakeMask(parent);
  const char* state = NotifyState("Download");
  int result = SetupServerRunning() ? Send_SetupRequest(parent, package.c_str(), mask)
                                    : StartSetup(parent, item, mask, runAs);
  NotifyState(state);
  DownloadUnlock();
  return result;
}

}  // namespace tns
