// The setup log and the paths every part of the package manager shares.
//
// The log is one process-wide stream, "SETUP.LOG" of the installation folder, opened for
// appending on the first Open_Setup_Log and kept to the end of the process; every writer tests
// whether it is open, so the log is optional.  A tool may point the log at another stream (the
// console tool sends it to standard error).
#pragma once

#include <cstdio>
#include <string>

namespace vrp {

// The run's paths: the installation (destination root), its control INI ("SETUP.INI"), the
// package index, and the source and distribution root named in the log's header.
struct Setup_Paths {
  std::string installDir;
  std::string controlIni;
  std::string indexPath;
  std::string sourcePath;
  std::string distRoot;
  // The distribution root was found on a mounted medium, not named by the user: anybody may have
  // plugged it in, so its files count only where the index holds their SHA-256 (CRC-32 can be
  // forged), and its "Auto" folder is never read.
  bool distRootFound = false;
  // The packages are members of the open installation module (vrp/archive.h): each is read
  // from it, checked against its member's CRC-32, when the run needs it.
  bool archiveMode = false;
};
Setup_Paths& Setup();

// The installation folder: the nearest folder at or above the running program's that holds
// "SETUP.INI" ("/" for the root); empty when none does.
std::string Find_Installation();

// Opens the log on the first call (folder + "/SETUP.LOG"; a trailing '/' or '\' of the folder is
// not doubled), then appends the header: an empty line, the program line with `label` ("Setup",
// "Update", "StartUp") and the local time, the source, the distribution root, `folder` and the
// control INI ("(none)" when empty), and flushes.  A log that cannot be opened costs one box
// "Can't open Log file." naming its path; a later call tries again.  True when the log is open.
bool Open_Setup_Log(const std::string& folder, const char* label);

// The stream in use (null: no log) and a replacement for it (null closes nothing, stops logging).
FILE* Setup_Log();
void Set_Setup_Log(FILE* stream);

// printf into the log when it is open.
void Log_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log_Flush();

// The header's time: the classic 24-character local time ("Thu Dec 17 14:27:02 2026").
std::string Log_Time_Text(long long seconds);

}  // namespace vrp

namespace vrp {

// The setup values of the installation, REG_SZ texts under "SOFTWARE\Varnel\TeX\Setup" of the
// platform's registry store: HKEY_LOCAL_MACHINE when the effective user is root, else
// HKEY_CURRENT_USER.  An empty `store` is the store's default file.
constexpr const char* kSetupKey = "SOFTWARE\\Varnel\\TeX\\Setup";
void Set_Setup_Store(const std::string& store);
// 1 when stored (a null text stores an empty one), else 0.
int Write_Setup_Value(const char* name, const char* text);
// 1 when a non-empty text was read into buffer (emptied first), else 0.
int Read_Setup_Value(const char* name, char* buffer, size_t size);
// The decimal value of the text, or `fallback` when it is empty or missing.
int Read_Setup_Int(const char* name, int fallback);

}  // namespace vrp
