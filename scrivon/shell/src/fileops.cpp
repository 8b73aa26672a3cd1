// The file, process and archive rows of the GUI set.
#include "shell/fileops.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/shell.h"
#include "pskernel/pskernel.h"
#include "pskernel/psutil.h"
#include "shell/archive.h"
#include "shell/shell.h"

GuiConsoleServices GUI_Console;

namespace {

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
int Err(uint32_t error) { return static_cast<int>(error); }
std::string Text(const PSObject* o) { return std::string(reinterpret_cast<const char*>(o->value.bytes), o->length); }
// A path of the script with the native separators.
std::string NativePath(const PSObject* o) {
  std::string s = Text(o);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}
void PushBool(bool b) {
  PSObject o = PS_makebool(b);
  PS_push(&o);
}

int SmartShell(const std::string& command, int notifyWindow, int notifyCommand) {
  if (!GUI_Console.Execute || !GUI_Console.Execute(command, notifyWindow, notifyCommand))
    return Err(PS_Errors.undefinedresult);
  return 0;
}

}  // namespace

// path -> -
int GUI_DeleteFile(PSExecFrame*, const PSObject*) {
  std::string path = NativePath(Top(0));
  if (!Delete_File(path.c_str())) return Err(PS_Errors.undefinedfilename);
  PS_drop(1);
  return 0;
}

// old new -> -
int GUI_RenameFile(PSExecFrame*, const PSObject*) {
  std::string from = NativePath(Top(1)), to = NativePath(Top(0));
  if (!Rename_File(from.c_str(), to.c_str())) return Err(PS_Errors.undefinedfilename);
  PS_drop(2);
  return 0;
}

// command -> -
int GUI_SmartShell(PSExecFrame*, const PSObject*) {
  if (int r = SmartShell(Text(Top(0)), 0, 0)) return r;
  PS_drop(1);
  return 0;
}

// command int -> -: the int is the command sent to the CurrentDialog when the child ends (1 and
// 2 the OK and Cancel ids).
int GUI_SmartShellStar(PSExecFrame*, const PSObject*) {
  int id = Top(0)->value.i;
  if (id == 1) id = 5100;
  if (id == 2) id = 5101;
  int window = GUI_Console.CurrentDialogId ? GUI_Console.CurrentDialogId() : 0;
  if (int r = SmartShell(Text(Top(1)), window, id)) return r;
  PS_drop(2);
  return 0;
}

// archive folder int -> int
int GUI_WxUnzip(PSExecFrame*, const PSObject*) {
  int flags = Top(0)->value.i;
  std::string folder = Text(Top(1)), archive = NativePath(Top(2));
  int n = GUI_Unzip ? GUI_Unzip(archive, folder, flags) : 0;
  PS_drop(3);
  PS_pushint(n);
  return 0;
}

int Execute_NoWait(const std::string& command) {
  platform::CommandLine line;
  std::string error;
  if (!platform::ParseCommandLine(command, false, line, error) || line.argv.empty()) {
    Shell_Log("ERROR: wxExecute: ", error.empty() ? "empty command line" : error.c_str(), 4);
    return 0;
  }
  platform::SpawnOptions options;
  options.searchPath = true;
  platform::ChildProcess child;
  if (!platform::Spawn(line.argv, options, child, error)) {
    Shell_Log("ERROR: wxExecute: ", error.c_str(), 4);
    return 0;
  }
  int pid = child.pid;
  platform::Process_Close(child);  // nothing waits; it is reaped when it ends
  return pid;
}

bool Launch_Document(const std::string& path) {
  platform::ShellRequest request;
  request.operation = "open";
  request.file = path;
  request.allowPrograms = false;  // a path that names a program is not run
  platform::ShellOutcome outcome;
  int r = platform::ShellExecute(request, &outcome);
  if (r <= 32 && !outcome.note.empty()) Shell_Log("WARNING: wxLaunchDefaultApplication: ", outcome.note.c_str(), 4);
  return r > 32;
}

bool Launch_Url(const std::string& url) {
  if (platform::UrlScheme(url).empty()) return false;
  return Launch_Document(url);
}

// path int -> bool
int GUI_WxLaunchApplication(PSExecFrame*, const PSObject*) {
  std::string path = NativePath(Top(1));
  PS_drop(2);
  PushBool(Launch_Document(path));
  return 0;
}

// url int -> bool
int GUI_WxLaunchBrowser(PSExecFrame*, const PSObject*) {
  std::string url = Text(Top(1));
  PS_drop(2);
  PushBool(Launch_Url(url));
  return 0;
}

// command int -> pid
int GUI_WxExecute(PSExecFrame*, const PSObject*) {
  std::string command = Text(Top(1));
  PS_drop(2);
  PS_pushint(Execute_NoWait(command));
  return 0;
}

// - -> pid
int GUI_WxGetProcessId(PSExecFrame*, const PSObject*) {
  PS_pushint(static_cast<int>(getpid()));
  return 0;
}
