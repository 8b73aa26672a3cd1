/*
 * Holds the program's shared paths and log stream, and keeps its settings in a registry store.
 * Log_Printf and Log_Flush do nothing until Open_Setup_Log or Set_Setup_Log supplies a stream, so
 * they may be called at any time. The setting functions open their key anew on each call and
 * choose its root by the effective user.
 */
#include "vrp/setuplog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <ctime>

#include "platform/msgbox.h"

namespace vrp {

namespace {
FILE* g_log = nullptr;
// Left to us: the build label of the header's program line.
constexpr const char* kBuildLabel = "Linux-x64";
}  // namespace

Setup_Paths& Setup() {
  static Setup_Paths paths;
  return paths;
}

std::string Find_Installation() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string folder(self, static_cast<size_t>(n));
  // Cuts one component per round: '/opt/a/setup' tests '/opt/a', '/opt' and then the root, where
  // folder is empty and '/' is returned.
  for (;;) {
    size_t cut = folder.find_last_of('/');
    if (cut == std::string::npos) return {};
    folder.resize(cut);
    struct stat st;
    if (stat((folder + "/SETUP.INI").c_str(), &st) == 0) return folder.empty() ? "/" : folder;
    if (folder.empty()) return {};
  }
}

FILE* Setup_Log() { return g_log; }
// The previous stream is neither flushed nor closed here; that stays with the caller.
void Set_Setup_Log(FILE* stream) { g_log = stream; }

void Log_Printf(const char* format, ...) {
  if (!g_log) return;
  va_list args;
  va_start(args, format);
  vfprintf(g_log, format, args);
  va_end(args);
}

void Log_Flush() {
  if (g_log) fflush(g_log);
}

std::string Log_Time_Text(long long seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm local;
  if (!localtime_r(&t, &local)) return "??? ??? ?? ??:??:?? ????";
  char text[64];
  strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
  return text;
}

bool Open_Setup_Log(const std::string& folder, const char* label) {
  if (!g_log) {
    std::string path = folder;
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
    path += "SETUP.LOG";
    // Appending keeps the entries of earlier runs, and 'e' keeps the descriptor out of programs
    // started with exec.
    g_log = fopen(path.c_str(), "ae");
    if (!g_log) {
      platform::MessageBox(path.c_str(), "Can't open Log file.", 0, 0, platform::IconNone);
      return false;
    }
  }
  const Setup_Paths& s = Setup();
  fprintf(g_log, "\nLgsigq HbV 11.80 Setup (%s/%s) (2018/08/18) has been started %s\n", kBuildLabel, label,
          Log_Time_Text(time(nullptr)).c_str());
  fprintf(g_log, "Installation Source: '%s'\n", s.sourcePath.c_str());
  fprintf(g_log, "Distribution Root: '%s'\n", s.distRoot.c_str());
  fprintf(g_log, "Installation Directory: '%s'\n", folder.c_str());
  fprintf(g_log, "Control INI File is: '%s'\n", s.controlIni.empty() ? "(none)" : s.controlIni.c_str());
  fflush(g_log);
  return true;
}

}  // namespace vrp

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/registry.h"

namespace vrp {

namespace {
std::string g_store;
std::string Store() { return g_store.empty() ? platform::Registry_DefaultPath() : g_store; }
// Reads and writes make the same choice, so a value written as root is not looked up there by an
// ordinary user's run.
int64_t SetupRoot() { return geteuid() == 0 ? platform::kHkeyLocalMachine : platform::kHkeyCurrentUser; }
}  // namespace

void Set_Setup_Store(const std::string& store) { g_store = store; }

int Write_Setup_Value(const char* name, const char* text) {
  platform::RegistryKey key;
  std::string store = Store();
  if (store.empty() || platform::Registry_CreateKey(store, SetupRoot(), kSetupKey, key) != platform::kRegOk) return 0;
  const char* t = text ? text : "";
  // The length includes the closing zero, and a null text is stored as an empty string.
  return platform::Registry_SetValueEx(store, key, name, platform::kRegSz, t, strlen(t) + 1) == platform::kRegOk;
}

// Empties the buffer first, so a failure leaves a valid empty string when size is above 0. A long
// value is cut to size - 1 bytes, and an empty value returns 0 just like a missing one.
int Read_Setup_Value(const char* name, char* buffer, size_t size) {
  if (size) buffer[0] = 0;
  platform::RegistryKey key;
  std::string store = Store(), text;
  if (store.empty() || platform::Registry_OpenKey(store, SetupRoot(), kSetupKey, key) != platform::kRegOk) return 0;
  if (platform::Registry_GetString(store, key, name, text) != platform::kRegOk || size == 0) return 0;
  size_t n = std::min(text.size(), size - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return n > 0;
}

int Read_Setup_Int(const char* name, int fallback) {
  char text[32];
  if (!Read_Setup_Value(name, text, sizeof text)) return fallback;
  // Text that does not start with a number gives 0, not the fallback, which covers only a missing
  // or empty value.
  return atoi(text);
}

}  // namespace vrp
