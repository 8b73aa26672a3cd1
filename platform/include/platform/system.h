// Process, path and folder services of the host system.
//
// Every function here is safe to call before main() (the shared library attaches from a
// constructor) and reports failure through its result, never by exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The private per-user folder for shared objects: $XDG_RUNTIME_DIR when it is set, owned by the
// user and mode 0700; else /tmp/Varnel-<uid>, created 0700 and checked for owner and mode.
// Returns false (and fills `error`) when no folder can be trusted.
bool RuntimeDir(std::string& dir, std::string& error);

// Full path of the running program (/proc/self/exe), empty when it cannot be read.
std::string ProgramPath();

// Full, symlink-resolved path of the shared object or program that contains `address`.
std::string ModulePath(const void* address);

// Start time of a process in clock ticks since boot, 0 when the process does not exist.
uint64_t ProcessStartTime(int pid);

// True when `pid` runs and started at `startTime` (so a reused id is not taken for it).
bool ProcessAlive(int pid, uint64_t startTime);

int CurrentProcessId();

bool FileExists(const std::string& path);       // a regular file (or a link to one)
bool DirectoryExists(const std::string& path);
// Makes the folder and its missing parents (mode 0777 less the umask).
bool MakeDirectories(const std::string& path);

enum class CopyResult { Ok, NoSource, CannotRead, CannotWrite };
// Copies a file byte for byte; the target appears whole or not at all.
CopyResult CopyFile(const std::string& from, const std::string& to);

// The user's profile folder: $APPDATA when set, else $XDG_CONFIG_HOME, else ~/.config.
// Empty when none of them can be found.
std::string ProfileFolder();

// The system-wide configuration folder that stands for the Windows folder:
// $VARNEL_SYSCONFDIR when set, else /etc/xdg/Varnel.
std::string SystemFolder();

// The folder for temporary files: $TMPDIR when set and not empty, else /tmp.
std::string TemporaryFolder();

// True when this process has a standard error stream (descriptor 2 is open).
bool HasStandardError();

// Ends the process at once with `code`: no exit handlers, no destructors of statics, no flush of
// stdio buffers (flush what must get out first).  For a start that must not go on.
[[noreturn]] void ExitAtOnce(int code);

// getenv that treats an empty value as unset.
const char* GetEnv(const char* name);

}  // namespace platform
