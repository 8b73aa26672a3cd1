/*
 * Opens, edits, prints or runs a file in answer to a shell-style request, using the tools and
 * settings files of a Linux desktop. ShellExecute sorts the request: URLs and documents go to
 * xdg-open, printing to lp, programs are started directly, and editing uses the default
 * application for text/plain. An application is found from a MIME type through the association
 * files to a desktop entry, whose Exec line is split into arguments. FindExecutable goes the same
 * way for the file's own type, without starting the application. Results are kShell codes, with a
 * note that gives the reason for a failure.
 */
#include "platform/shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/folders.h"
#include "platform/process.h"
#include "platform/system.h"

extern char** environ;

namespace platform {

namespace {

constexpr int kQueryTimeoutMs = 5000;      // xdg-mime answers at once; a hung one is given up
constexpr size_t kQueryOutputLimit = 4096;  // an answer is one short line
// 1 MiB, the limit for desktop entries and association lists; globs2 and mimeinfo.cache are read
// with 8 MiB.
constexpr size_t kDesktopFileLimit = 1u << 20;

// ShellExecute refuses URLs of other schemes. Entries must be lower case, since UrlScheme lowers
// what it returns.
const char* const kUrlSchemes[] = {"http", "https", "ftp", "mailto", "file"};

// MIME types of source text that have no text/ name.
const char* const kTextApplicationTypes[] = {"application/x-shellscript", "application/xml",   "application/json",
                                             "application/javascript",    "application/x-tex", "application/x-latex",
                                             "application/x-perl",        "application/x-bibtex"};

// c is one of the characters of `set` (never the zero that ends it).
bool In(const char* set, char c) { return c != 0 && strchr(set, c) != nullptr; }

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char holds for bytes above 127, hence
  // the cast.
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// Turns "docs\a.txt" into "docs/a.txt". Each backslash is taken for a separator, even one that
// belongs to a file name.
std::string Native(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool IsRegular(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string CurrentFolder() {
  char buffer[PATH_MAX];
  // Falls back to "/" so that Absolute still returns an absolute path when the current folder
  // cannot be read.
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

// An absolute path for `name` taken from `folder` (or the current one).
std::string Absolute(const std::string& name, const std::string& folder) {
  if (!name.empty() && name[0] == '/') return name;
  std::string base = folder.empty() ? CurrentFolder() : folder;
  // A relative folder is itself taken from the current one: "a.txt" in "sub", run from /home/u,
  // gives /home/u/sub/a.txt. Parts such as ".." are kept as they are.
  if (!base.empty() && base[0] != '/') base = CurrentFolder() + "/" + base;
  if (base.empty() || base.back() != '/') base += '/';
  return base + name;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// ShellExecute and its helpers leave through here, so that the outcome, which may be null, agrees
// with the returned code. argv stays empty unless there is a command to show.
int Finish(ShellOutcome* outcome, int result, const std::string& note, std::vector<std::string> argv = {}) {
  if (outcome) {
    outcome->result = result;
    outcome->note = note;
    outcome->argv = std::move(argv);
  }
  return result;
}

// The result of a start that failed, by the system's reason.
int StartFailure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kShellFileNotFound;
    case EACCES:
    case EPERM:
      return kShellAccessDenied;
    case ENOEXEC:
      return kShellBadFormat;
    case ENOMEM:
    case EAGAIN:
      return kShellOutOfMemory;
    default:
      return kShellNoAssociation;
  }
}

// Starts argv (argv[0] a full path) with /dev/null as its input, in `folder` when one is given.
// The process layer starts programs in our own current folder, so a start in another folder
// takes posix_spawn here, with a change of folder among the file actions.
bool Start(const std::vector<std::string>& argv, const std::string& folder, int stdoutFd, ChildProcess& child,
           std::string& error) {
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (folder.empty()) {
    SpawnOptions options;
    options.stdinFd = devnull;
    options.stdoutFd = stdoutFd;
    bool ok = Spawn(argv, options, child, error);
    // close may change errno, and callers give the errno of a failed start to StartFailure, so it
    // is kept across the call.
    int saved = errno;
    if (devnull >= 0) close(devnull);
    errno = saved;
    return ok;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 stays open in the new program, while the original descriptor closes
  // there through O_CLOEXEC.
  if (devnull >= 0) posix_spawn_file_actions_adddup2(&actions, devnull, 0);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  // The change of folder happens before the program is loaded, and posix_spawn does not search
  // PATH, so a relative argv[0] would be looked up from the new folder. That is why a full path is
  // required.
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals are inherited by a new program. It starts with nothing blocked and
  // with SIGPIPE and SIGCHLD at their defaults, whatever this process has set.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  std::vector<char*> cargv;
  // posix_spawn takes pointers to non-const text but does not change it. The pointers are good
  // while argv lives, which covers the call.
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (devnull >= 0) close(devnull);
  if (rc != 0) {
    error = argv[0] + ": " + strerror(rc);
    // posix_spawn returns its error and need not set errno, so errno is set here for StartFailure,
    // as in the branch without a folder.
    errno = rc;
    return false;
  }
  // If the process layer cannot open the new pid, the record is filled in by hand, so that the
  // caller still has the started process to wait for.
  if (!Process_Open(pid, child)) child = ChildProcess{pid, -1, true, false, -1, 0};
  child.ours = true;  // our child: reaped by the process layer
  return true;
}

// Runs a helper for its one-line answer, waiting at most kQueryTimeoutMs.
bool Query(const std::vector<std::string>& argv, std::string& answer) {
  answer.clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  ChildProcess child;
  std::string error;
  bool started = Start(argv, std::string(), fds[1], child, error);
  // Our copy of the write end must go, or read would wait for an end of file that cannot come
  // while it is open.
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQueryTimeoutMs);
  bool timedOut = false;
  for (;;) {
    // The time left is worked out anew in each round from one fixed deadline, so a helper that
    // sends a byte now and then, or a signal, cannot stretch the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      timedOut = r == 0;
      break;
    }
    char buffer[512];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Output past the limit is still read but dropped, so that a talkative helper does not block
    // on a full pipe. The limit is tested before a chunk is added: 4095 bytes held plus a chunk of
    // 512 gives 4607.
    if (answer.size() < kQueryOutputLimit) answer.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  // The end of the output is not the end of the process, so the exit gets a wait of its own. A
  // helper that overruns either wait is killed and waited for again, so that it is collected
  // before its record is closed.
  if (timedOut || Process_Wait(child, kQueryTimeoutMs) != 1) {
    kill(child.pid, SIGKILL);
    Process_Wait(child, 1000);
    Process_Close(child);
    return false;
  }
  bool ok = child.exitCode == 0;
  Process_Close(child);
  // Without a newline find gives npos, and substr then keeps the whole answer.
  answer = answer.substr(0, answer.find('\n'));
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  return ok;
}

bool IsMimeChar(char c) {
  return isalnum(static_cast<unsigned char>(c)) || In("!#$&^_.+-", c);
}

// Needs one slash with text on both sides: "text/plain" passes, "text/" and "/plain" do not.
// "a/b/c" fails too, because a second slash is not a character IsMimeChar accepts.
bool IsWellFormedMimeType(const std::string& type) {
  size_t slash = type.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == type.size() || type.size() > 255) return false;
  for (size_t i = 0; i < type.size(); i++)
    if (i != slash && !IsMimeChar(type[i])) return false;
  return true;
}

// The 8 is the length of ".desktop", and a name of nothing else is refused. Slashes are not among
// the accepted characters, so subfolders can be meant by dashes alone, as FindDesktopIn reads
// them.
bool IsDesktopId(const std::string& id) {
  if (id.size() <= 8 || id.size() > 255 || id.compare(id.size() - 8, 8, ".desktop") != 0 || id[0] == '.' ||
      id[0] == '-')
    return false;
  for (char c : id)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

std::string FindDesktopIn(const std::string& folder, const std::string& id, int depth) {
  std::string direct = folder + "/" + id;
  if (IsRegular(direct)) return direct;
  if (depth > 8) return std::string();
  // A dash may stand for a folder boundary, so each one is tried. "vendor-my-app.desktop" is
  // sought under that name, then as vendor/my-app.desktop, vendor/my/app.desktop and
  // vendor-my/app.desktop. Folders that do not exist are skipped, and depth bounds the recursion.
  for (size_t dash = id.find('-'); dash != std::string::npos; dash = id.find('-', dash + 1)) {
    std::string sub = folder + "/" + id.substr(0, dash);
    if (!IsDirectory(sub)) continue;
    std::string found = FindDesktopIn(sub, id.substr(dash + 1), depth + 1);
    if (!found.empty()) return found;
  }
  return std::string();
}

// The order is the precedence: the user's folder comes first, and callers take the first match.
std::vector<std::string> DataFolders() {
  std::vector<std::string> folders;
  if (const char* home = GetEnv("XDG_DATA_HOME")) {
    // A relative XDG_DATA_HOME is ignored, and since the variable is set, HOME is not used in its
    // place.
    if (home[0] == '/') folders.push_back(home);
  } else if (const char* h = GetEnv("HOME")) {
    folders.push_back(std::string(h) + "/.local/share");
  }
  std::string dirs = GetEnv("XDG_DATA_DIRS") ? GetEnv("XDG_DATA_DIRS") : "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    std::string d = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!d.empty() && d[0] == '/') folders.push_back(d);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return folders;
}

std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Empty items are dropped, so callers may look at item[0] without a test, as GlobMimeType does
    // with its lines and AssociationFiles with its folders.
    if (!item.empty()) items.push_back(item);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

// ---- the shared MIME database and the desktop's associations, read in the process -----------
// Asking xdg-mime costs some forty processes a question; the files it reads are read here.

// A file's type from the glob lists ("mime/globs2": "weight:type:glob[:flags]") of the data
// folders, the first folder's lines first: the heaviest matching glob, then the longest.  Empty
// when no glob matches or two types tie (then only the contents can tell).
std::string GlobMimeType(const std::string& path) {
  // Globs apply to the last part of the path. With no slash rfind gives npos, and npos + 1 wraps
  // to 0, which takes the whole text.
  std::string name = path.substr(path.rfind('/') + 1), lower = Lower(name);
  if (name.empty()) return std::string();
  int bestWeight = -1;
  size_t bestLength = 0;
  std::string best;
  bool tie = false, anyDatabase = false;
  std::vector<std::string> cleared;  // types whose globs a folder before this one set aside (__NOGLOBS__)
  for (const std::string& folder : DataFolders()) {
    std::string text;
    if (!ReadWholeFile(folder + "/mime/globs2", text, 8u << 20)) continue;
    anyDatabase = true;
    std::vector<std::string> clearedHere;
    for (const std::string& line : SplitList(text, '\n')) {
      if (line[0] == '#') continue;
      std::vector<std::string> fields;
      size_t start = 0;
      // Splits at the first two colons and leaves the rest in the third field:
      // "50:text/x-csrc:*.c:cs" gives "50", "text/x-csrc" and "*.c:cs". The third is then cut into
      // the glob "*.c" and the flags "cs".
      for (int i = 0; i < 3; i++) {
        size_t colon = line.find(':', start);
        fields.push_back(line.substr(start, colon == std::string::npos || i == 2 ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
      }
      if (fields.size() < 3) continue;
      std::string glob = fields[2], flags;
      size_t colon = glob.find(':');
      if (colon != std::string::npos) flags = glob.substr(colon + 1), glob.resize(colon);
      const std::string& type = fields[1];
      if (glob == "__NOGLOBS__") {
        clearedHere.push_back(type);
        continue;
      }
      if (glob.empty() || !IsWellFormedMimeType(type)) continue;
      bool setAside = false;
      for (const std::string& c : cleared) setAside = setAside || c == type;
      if (setAside) continue;
      // The added commas make "cs" match as a whole flag, at the start, the middle or the end of
      // the list.
      bool caseSensitive = ("," + flags + ",").find(",cs,") != std::string::npos;
      if (fnmatch(glob.c_str(), caseSensitive ? name.c_str() : lower.c_str(), 0) != 0) continue;
      int weight = atoi(fields[0].c_str());
      // For "a.tar.gz", "*.gz" and "*.tar.gz" both match; at equal weight the second wins with 8
      // characters against 4. A better match also clears a tie found among weaker ones, and two
      // globs of the same type do not tie.
      if (weight > bestWeight || (weight == bestWeight && glob.size() > bestLength)) {
        bestWeight = weight, bestLength = glob.size(), best = Lower(type), tie = false;
      } else if (weight == bestWeight && glob.size() == bestLength && Lower(type) != best) {
        tie = true;
      }
    }
    // Added after the whole list is read, so __NOGLOBS__ sets aside the globs of later folders and
    // not those of the folder that says it, wherever the line stands.
    cleared.insert(cleared.end(), clearedHere.begin(), clearedHere.end());
  }
  // An empty answer, also after a tie, makes MimeTypeOf ask xdg-mime.
  return anyDatabase && !tie ? best : std::string();
}

// The lists of one section of a desktop association file: "type=a.desktop;b.desktop;".
std::vector<std::string> AssociationList(const std::string& text, const std::string& section, const std::string& type) {
  std::string current;
  for (std::string line : SplitList(text, '\n')) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      current = line;
      continue;
    }
    size_t eq = line.find('=');
    if (current != "[" + section + "]" || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    // The key is lowered but `type` is not, so callers must pass it in lower case.
    if (Lower(key) != type) continue;
    std::vector<std::string> ids;
    for (std::string id : SplitList(line.substr(eq + 1), ';')) {
      while (!id.empty() && id[0] == ' ') id.erase(0, 1);
      if (!id.empty()) ids.push_back(id);
    }
    // The first line with this key in the section decides; a later line for the same type is not
    // merged in.
    return ids;
  }
  return {};
}

// The association files in their order: each configuration folder and then each data folder's
// applications folder, with the current desktops' own files before the common one.
std::vector<std::string> AssociationFiles() {
  std::vector<std::string> folders;
  if (const char* home = GetEnv("XDG_CONFIG_HOME")) {
    if (home[0] == '/') folders.push_back(home);
  } else if (const char* h = GetEnv("HOME")) {
    folders.push_back(std::string(h) + "/.config");
  }
  for (const std::string& d : SplitList(GetEnv("XDG_CONFIG_DIRS") ? GetEnv("XDG_CONFIG_DIRS") : "/etc/xdg", ':'))
    if (d[0] == '/') folders.push_back(d);
  for (const std::string& d : DataFolders()) folders.push_back(d + "/applications");
  std::vector<std::string> desktops;
  // The variable is a list: "ubuntu:GNOME" gives ubuntu-mimeapps.list, gnome-mimeapps.list and
  // then mimeapps.list in each folder. Since the names become parts of paths, those with a slash
  // or a leading dot are left out.
  if (const char* current = GetEnv("XDG_CURRENT_DESKTOP"))
    for (const std::string& d : SplitList(Lower(current), ':'))
      if (d.find('/') == std::string::npos && d[0] != '.') desktops.push_back(d);
  std::vector<std::string> files;
  for (const std::string& folder : folders) {
    for (const std::string& d : desktops) files.push_back(folder + "/" + d + "-mimeapps.list");
    files.push_back(folder + "/mimeapps.list");
  }
  return files;
}

// The desktop entries below an applications folder that name `type` in their MimeType line, as
// ids ("vendor-app.desktop" for vendor/app.desktop), for folders without a mimeinfo.cache.
void ScanDesktopEntries(const std::string& folder, const std::string& prefix, const std::string& type, int depth,
                        std::vector<std::string>& ids) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dir);
  // readdir promises no order, and DefaultApplication takes the first usable id, so sorting keeps
  // the choice the same from run to run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = folder + "/" + name;
    if (IsDirectory(path)) {
      // IsDirectory follows links, so a link back to a parent could loop; the depth limit ends
      // that after four levels below the top.
      if (depth < 4) ScanDesktopEntries(path, prefix + name + "-", type, depth + 1, ids);
      continue;
    }
    std::string text;
    if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".desktop") != 0 ||
        !ReadWholeFile(path, text, kDesktopFileLimit))
      continue;
    for (const std::string& line : SplitList(text, '\n')) {
      if (line.rfind("MimeType=", 0) != 0) continue;
      for (const std::string& t : SplitList(line.substr(9), ';'))
        if (Lower(t) == type) ids.push_back(prefix + name);
      // The first MimeType line of a file is the one that counts.
      break;
    }
  }
}

// The argument vector of the default application for a MIME type, opening `file`.
// The argument vector of the default application for a MIME type, opening `file`.
bool ApplicationFor(const std::string& mimeType, const std::string& file, std::vector<std::string>& argv,
                    std::string& note) {
  std::string id = DefaultApplication(mimeType);
  if (id.empty()) {
    note = "no application for " + mimeType;
    return false;
  }
  std::string desktop = FindDesktopFile(id);
  std::string text;
  DesktopEntry entry;
  // An entry without a Type is accepted; one of another type, such as a link, or one marked hidden
  // is not. ParseDesktopEntry already fails when there is no Exec.
  if (desktop.empty() || !ReadWholeFile(desktop, text, kDesktopFileLimit) || !ParseDesktopEntry(text, entry) ||
      entry.hidden || (!entry.type.empty() && entry.type != "Application")) {
    note = "no usable desktop entry " + id;
    return false;
  }
  if (!SplitDesktopExec(entry.exec, file, argv)) {
    note = desktop + ": the Exec line cannot be read";
    return false;
  }
  std::string program = FindInPath(argv[0]);
  if (program.empty()) {
    note = desktop + ": " + argv[0] + " is not installed";
    return false;
  }
  // Start needs a full path, while an Exec line often gives a bare name.
  argv[0] = program;
  return true;
}

bool IsTextType(const std::string& type) {
  if (type.rfind("text/", 0) == 0) return true;
  for (const char* t : kTextApplicationTypes)
    if (type == t) return true;
  return false;
}

// Narrower than IsTextType: application/json can be edited as text but is not sent to the printer.
bool IsPrintableType(const std::string& type) {
  return type == "application/pdf" || type == "application/postscript" || type.rfind("text/", 0) == 0 ||
         type.rfind("image/", 0) == 0;
}

// Starts a helper that tells by its exit code whether it found an application, and waits a while
// for its verdict.
int StartHelper(const std::vector<std::string>& argv, const ShellRequest& request, ShellOutcome* outcome,
                const char* what) {
  ChildProcess child;
  std::string error;
  std::string folder = IsDirectory(request.directory) ? request.directory : std::string();
  if (!Start(argv, folder, -1, child, error)) return Finish(outcome, kShellNoAssociation, error);
  int waited = Process_Wait(child, request.waitMs < 0 ? 0 : request.waitMs);
  // A helper still running after the wait counts as a success, since some stay as long as the
  // application they opened. A negative waitMs means no waiting.
  int code = waited == 1 ? child.exitCode : 0;
  Process_Close(child);  // one that still runs is reaped later
  if (code == 0) return Finish(outcome, kShellOk, std::string(), argv);
  // xdg-open: 2 a file that does not exist, 3 a tool it needs is missing, 4 the action failed.
  int result = std::string(what) == "xdg-open" && code == 2 ? kShellFileNotFound : kShellNoAssociation;
  return Finish(outcome, result, std::string(what) + " ended with " + std::to_string(code), argv);
}

// The target is an argument of its own and no shell reads it, so spaces and quotes in a file name
// need no escaping.
int OpenWith(const char* helper, const std::string& target, const ShellRequest& request, ShellOutcome* outcome) {
  std::string program = FindInPath(helper);
  if (program.empty()) return Finish(outcome, kShellNoAssociation, std::string(helper) + " is not installed");
  return StartHelper({program, target}, request, outcome, helper);
}

// The program a request names: the file itself, or, when there is no such file, one of PATH.
std::string ProgramOf(const std::string& file, const std::string& path) {
  if (IsProgramFile(path)) return path;
  // A name with a slash, or one that exists but is no program, is not looked up in PATH. Otherwise
  // opening a document called "sort" could run the tool of that name.
  if (file.find('/') != std::string::npos || Exists(path)) return std::string();
  std::string name = file;
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  // "Notepad.EXE" is tried as "Notepad.EXE", "Notepad" and "notepad", so that names written for
  // Windows find their program here.
  for (const std::string& candidate : {file, name, Lower(name)}) {
    std::string found = FindInPath(candidate);
    if (!found.empty() && IsProgramFile(found)) return found;
  }
  return std::string();
}

int RunProgram(const std::string& program, const ShellRequest& request, ShellOutcome* outcome, const std::string& note) {
  // The parameters are the words after a program: split behind a stand-in program, so that the
  // first of them follows the rules of arguments, not of a program name.
  std::vector<std::string> argv = {program}, words;
  std::string error;
  if (!SplitCommandLine("x " + request.parameters, words, error)) return Finish(outcome, kShellBadFormat, error);
  argv.insert(argv.end(), words.begin() + 1, words.end());
  ChildProcess child;
  std::string folder = request.directory.empty() ? std::string() : Native(request.directory);
  if (!Start(argv, folder, -1, child, error)) return Finish(outcome, StartFailure(errno), error);
  Process_Close(child);  // it runs on its own; reaped when it ends
  return Finish(outcome, kShellOk, note, argv);
}

}  // namespace

// ---- pieces ---------------------------------------------------------------------------------

std::string FindInPath(const std::string& name) {
  if (name.empty()) return std::string();
  // A name with a slash is a path already: it is tested and returned unchanged, without a search.
  if (name.find('/') != std::string::npos) return IsRegular(name) && access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = GetEnv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string d = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry would mean the current folder, where a document's folder may be.
    if (!d.empty()) {
      std::string candidate = d + "/" + name;
      // A PATH entry may itself be relative, and Start can change the folder before it loads the
      // program, so the result is made absolute.
      if (IsRegular(candidate) && access(candidate.c_str(), X_OK) == 0) return Absolute(candidate, std::string());
    }
    if (colon == std::string::npos) return std::string();
    start = colon + 1;
  }
}

// The execute bit alone is not enough, as some file systems show it on all files. The file must
// also begin with the ELF mark or with "#!", which needs read permission: a program that cannot be
// read is not recognized.
bool IsProgramFile(const std::string& path) {
  if (!IsRegular(path) || access(path.c_str(), X_OK) != 0) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char head[4] = {0, 0, 0, 0};
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F') return true;
  return n >= 2 && head[0] == '#' && head[1] == '!';
}

std::string UrlScheme(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (isalnum(static_cast<unsigned char>(text[i])) || text[i] == '+' || text[i] == '.' ||
                             text[i] == '-'))
    i++;
  // A scheme starts with a letter, and one letter before ':' is a drive.
  if (i < 2 || i >= text.size() || text[i] != ':' || !isalpha(static_cast<unsigned char>(text[0]))) return std::string();
  return Lower(std::string(text.substr(0, i)));
}

bool ParseDesktopEntry(std::string_view text, DesktopEntry& entry) {
  entry = DesktopEntry{};
  bool inGroup = false, seenGroup = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t lead = line.find_first_not_of(" \t");
    if (lead == std::string_view::npos || line[lead] == '#') continue;
    line.remove_prefix(lead);
    if (line[0] == '[') {
      // Other groups, such as those for extra actions, have Exec lines of their own, which must
      // not be mixed with the main one.
      inGroup = line == "[Desktop Entry]";
      seenGroup = seenGroup || inGroup;
      continue;
    }
    if (!inGroup) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), raw = line.substr(eq + 1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
    std::string value;
    for (size_t i = 0; i < raw.size(); i++) {
      // A backslash at the very end has nothing to escape and is kept.
      if (raw[i] != '\\' || i + 1 == raw.size()) {
        value += raw[i];
        continue;
      }
      // Escapes are undone in two stages. A value with two backslashes and a dollar sign leaves
      // here with one backslash and the dollar sign; inside quotes, SplitDesktopExec then reduces
      // that to the dollar sign alone.
      char c = raw[++i];
      switch (c) {
        case 's': value += ' '; break;
        case 'n': value += '\n'; break;
        case 't': value += '\t'; break;
        case 'r': value += '\r'; break;
        case '\\': value += '\\'; break;
        default:  // not a value escape: left for the Exec rules
          value += '\\';
          value += c;
      }
    }
    // The first of a key counts.
    if (key == "Type" && entry.type.empty()) entry.type = value;
    else if (key == "Exec" && entry.exec.empty()) entry.exec = value;
    else if (key == "TryExec" && entry.tryExec.empty()) entry.tryExec = value;
    else if (key == "Hidden") entry.hidden = value == "true";
  }
  return seenGroup && !entry.exec.empty();
}

// Splits an Exec line into arguments and puts the file where its field codes stand: "view -r %f"
// with /d/a.txt gives view, -r and /d/a.txt. The path goes in as it is even for the URL codes. An
// open quote, an unknown code or a lone % at the end makes the whole line fail.
bool SplitDesktopExec(std::string_view exec, const std::string& file, std::vector<std::string>& argv) {
  argv.clear();
  bool usedFile = false;
  size_t i = 0;
  while (i < exec.size()) {
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t' || exec[i] == '\n')) i++;
    if (i == exec.size()) break;
    std::string word;
    bool any = false, dropped = false;
    while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t' && exec[i] != '\n') {
      any = true;
      char c = exec[i];
      if (c == '"') {
        // A quoted part: its field codes are text.
        i++;
        for (;;) {
          if (i == exec.size()) return false;
          char q = exec[i++];
          if (q == '"') break;
          if (q == '\\' && i < exec.size() && In("\"`$\\", exec[i])) q = exec[i++];
          word += q;
        }
        continue;
      }
      if (c != '%') {
        word += c;
        i++;
        continue;
      }
      if (i + 1 == exec.size()) return false;
      char code = exec[i + 1];
      i += 2;
      if (code == '%') {
        word += '%';
      } else if (In("fFuU", code)) {
        word += file;
        usedFile = true;
      } else if (In("ickdDnNvm", code)) {
        dropped = true;  // icon, name and entry path are not passed; the rest are deprecated
      } else {
        return false;
      }
    }
    // A word that was just a dropped code such as %i disappears, but a quoted empty word stays as
    // an empty argument.
    if (any && !(dropped && word.empty())) argv.push_back(word);
  }
  if (argv.empty() || argv[0].empty()) return false;
  // A line without a file code would start the application with no document, so the file is added
  // at the end.
  if (!usedFile) argv.push_back(file);
  return true;
}

std::string FindDesktopFile(const std::string& id) {
  if (!IsDesktopId(id)) return std::string();
  // The first folder that has the id wins, so a user's own entry hides the system's entry of the
  // same id.
  for (const std::string& folder : DataFolders()) {
    std::string found = FindDesktopIn(folder + "/applications", id, 0);
    if (!found.empty()) return found;
  }
  return std::string();
}

std::string MimeTypeOf(const std::string& path) {
  std::string globbed = GlobMimeType(Absolute(path, std::string()));
  if (!globbed.empty()) return globbed;
  std::string tool = FindInPath("xdg-mime"), answer;
  // The absolute path begins with a slash, so a file called "-x" cannot be read as an option.
  if (tool.empty() || !Query({tool, "query", "filetype", Absolute(path, std::string())}, answer)) return std::string();
  answer = answer.substr(0, answer.find(';'));  // some tools add parameters ("; charset=...")
  while (!answer.empty() && answer.back() == ' ') answer.pop_back();
  return IsWellFormedMimeType(answer) ? Lower(answer) : std::string();
}

std::string DefaultApplication(const std::string& mimeType) {
  if (!IsWellFormedMimeType(mimeType)) return std::string();
  std::string type = Lower(mimeType);
  std::vector<std::string> files = AssociationFiles(), texts(files.size());
  // The lists are gone through twice, for defaults and then for added associations, so their texts
  // are kept instead of being read again.
  for (size_t i = 0; i < files.size(); i++) ReadWholeFile(files[i], texts[i], kDesktopFileLimit);
  // An id can outlive its application, so one without a desktop file is passed over and the search
  // goes on.
  auto installed = [](const std::string& id) { return IsDesktopId(id) && !FindDesktopFile(id).empty(); };
  // The first installed default of the first file that names one; the legacy defaults.list last.
  for (const std::string& text : texts)
    for (const std::string& id : AssociationList(text, "Default Applications", type))
      if (installed(id)) return id;
  std::vector<std::string> applications;
  for (const std::string& folder : DataFolders()) applications.push_back(folder + "/applications");
  for (const std::string& folder : applications) {
    std::string text;
    if (!ReadWholeFile(folder + "/defaults.list", text, kDesktopFileLimit)) continue;
    for (const std::string& id : AssociationList(text, "Default Applications", type))
      if (installed(id)) return id;
  }
  // Else the added associations, then the applications that say they read the type, less those
  // a file of higher precedence removed.
  std::vector<std::string> removed;
  auto isRemoved = [&removed](const std::string& id) { return std::find(removed.begin(), removed.end(), id) != removed.end(); };
  for (const std::string& text : texts) {
    // Removals gather from file to file and come before the additions of the same file. So a
    // removal holds for its own file and the later ones, but not for an addition in an earlier
    // file, which has already been returned.
    for (const std::string& id : AssociationList(text, "Removed Associations", type)) removed.push_back(id);
    for (const std::string& id : AssociationList(text, "Added Associations", type))
      if (!isRemoved(id) && installed(id)) return id;
  }
  for (const std::string& folder : applications) {
    std::string text;
    std::vector<std::string> ids;
    // The cache answers for the whole folder in one read; without it the entries are opened one by
    // one.
    if (ReadWholeFile(folder + "/mimeinfo.cache", text, 8u << 20)) ids = AssociationList(text, "MIME Cache", type);
    else ScanDesktopEntries(folder, "", type, 0, ids);
    for (const std::string& id : ids)
      if (!isRemoved(id) && installed(id)) return id;
  }
  return std::string();
}

// ---- the operations -------------------------------------------------------------------------

int ShellExecute(const ShellRequest& request, ShellOutcome* outcome) {
  std::string op = Lower(request.operation);
  bool open = op.empty() || op == "open", runas = op == "runas";
  if (!open && !runas && op != "explore" && op != "edit" && op != "print")
    return Finish(outcome, kShellNoAssociation, "unknown operation \"" + request.operation + "\"");
  if (request.file.empty()) return Finish(outcome, kShellFileNotFound, "no file");

  // Tested before the path is made native and absolute, which would turn a URL into a file name
  // below the current folder.
  std::string scheme = UrlScheme(request.file);
  if (!scheme.empty()) {
    bool known = false;
    for (const char* s : kUrlSchemes) known = known || scheme == s;
    if (!open || !known) return Finish(outcome, kShellNoAssociation, "URLs of \"" + scheme + "\" are not opened");
    return OpenWith("xdg-open", request.file, request, outcome);
  }

  std::string folder = Native(request.directory);
  if (!folder.empty() && !IsDirectory(folder)) return Finish(outcome, kShellPathNotFound, folder + ": no such folder");
  std::string name = Native(request.file);
  std::string path = Absolute(name, folder);

  if (open || runas) {
    std::string program = ProgramOf(name, path);
    // An open that finds no program goes on and treats the file as a document; runas has no such
    // second meaning and ends here.
    if (!program.empty() || runas) {
      if (program.empty()) return Finish(outcome, Exists(path) ? kShellAccessDenied : kShellFileNotFound, path + ": no program");
      if (!request.allowPrograms) return Finish(outcome, kShellAccessDenied, program + ": programs may not be started here");
      return RunProgram(program, request, outcome,
                        runas ? "runas: there is no elevation here; the program runs as the user" : "");
    }
  }
  // Tells a missing file in an existing folder from a path whose folder is missing as well.
  if (!Exists(path)) return Finish(outcome, IsDirectory(ParentOf(path)) ? kShellFileNotFound : kShellPathNotFound, path + ": no such file");

  if (op == "explore") {
    if (!IsDirectory(path)) return Finish(outcome, kShellNoAssociation, path + ": not a folder");
    return OpenWith("xdg-open", path, request, outcome);
  }
  if (open) return OpenWith("xdg-open", path, request, outcome);

  if (!IsRegular(path)) return Finish(outcome, kShellNoAssociation, path + ": not a file");
  std::string type = MimeTypeOf(path);
  if (op == "edit") {
    if (!IsTextType(type)) return Finish(outcome, kShellNoAssociation, path + ": no text file (" + type + ")");
    std::vector<std::string> argv;
    std::string note;
    // The application comes from text/plain, whatever text type the file has, so that a script or
    // source file opens in an editor and not in a program that runs or shows it.
    if (!ApplicationFor("text/plain", path, argv, note)) return Finish(outcome, kShellNoAssociation, note);
    ChildProcess child;
    std::string error;
    // Started without StartHelper's wait: an editor runs for as long as it is used, so its exit
    // code tells nothing here.
    if (!Start(argv, folder, -1, child, error)) return Finish(outcome, StartFailure(errno), error);
    Process_Close(child);
    return Finish(outcome, kShellOk, std::string(), argv);
  }
  // print
  if (!IsPrintableType(type)) return Finish(outcome, kShellNoAssociation, path + ": cannot be printed (" + type + ")");
  return OpenWith("lp", path, request, outcome);
}

int FindExecutable(const std::string& file, const std::string& directory, std::string& program, std::string* note) {
  program.clear();
  std::string folder = Native(directory);
  auto fail = [&](int result, const std::string& why) {
    if (note) *note = why;
    return result;
  };
  if (!folder.empty() && !IsDirectory(folder)) return fail(kShellPathNotFound, folder + ": no such folder");
  std::string path = Absolute(Native(file), folder);
  if (file.empty() || !Exists(path))
    return fail(IsDirectory(ParentOf(path)) ? kShellFileNotFound : kShellPathNotFound, path + ": no such file");
  // A program is its own answer, and no association is looked up for it.
  if (IsProgramFile(path)) {
    program = path;
    return kShellOk;
  }
  std::string type = MimeTypeOf(path);
  if (type.empty()) return fail(kShellNoAssociation, path + ": unknown type");
  std::vector<std::string> argv;
  std::string why;
  if (!ApplicationFor(type, path, argv, why)) return fail(kShellNoAssociation, why);
  // ApplicationFor has replaced argv[0] with the full path, so the caller gets a file that was
  // found and not a bare command name. The other arguments are dropped.
  program = argv[0];
  return kShellOk;
}

}  // namespace platform
