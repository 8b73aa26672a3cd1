// The system operators over the file system, the environment, the clock and the file-search
// library.
//
// Paths from scripts may carry Windows separators; they are made native before use.  Results
// that land in a buffer come back as a substring of it; a buffer that may not be written is
// refused before anything is written.  Texts handed out by the library or the C library are
// copied into the interpreter's memory, never pointed at: they change under the script at the
// next search, reload or call.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "Parvex.h"
#include "sysops.h"

using namespace kops;

namespace {

namespace fs = std::filesystem;

int Rangecheck() { return Err(PS_Errors.rangecheck); }
int Access() { return Err(PS_Errors.invalidaccess); }
int IoError() { return Err(PS_Errors.ioerror); }


// A text operand as the system sees it: its bytes up to the first NUL.
std::string Text(const PSObject* s) {
  const char* bytes = reinterpret_cast<const char*>(s->value.bytes);
  if (!bytes || !s->length) return std::string();
  return std::string(bytes, strnlen(bytes, s->length));
}

std::string NativePath(const PSObject* s) {
  std::string path = Text(s);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

PSObject Substring(PSObject buffer, size_t n) {
  buffer.length = static_cast<uint16_t>(n);
  return buffer;
}

// Writes text into the buffer `below` operands down, drops the operands above it and leaves the
// substring.  A text longer than the buffer is cut when `cut`, else refused with rangecheck.
int IntoBuffer(int below, const std::string& text, bool cut) {
  PSObject buffer = *Top(below);
  size_t n = text.size();
  if (n > buffer.length) {
    if (!cut) return Rangecheck();
    n = buffer.length;
  }
  if (n) memcpy(buffer.value.bytes, text.data(), n);
  PS_VStackCount -= below;
  *Top(0) = Substring(buffer, n);
  return 0;
}

bool Writable(const PSObject* buffer) { return !(buffer->tag & PS_NOWRITE); }

}  // namespace

// ---- Folders and files -----------------------------------------------------------------------

bool SysOp_WildcardMatch(const char* name, const char* pattern) {
  if (strcmp(pattern, "*.*") == 0) return true;
  // Greedy with one point to go back to: linear in practice, never exponential.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern == '?' ||
               (*pattern && tolower(static_cast<unsigned char>(*pattern)) == tolower(static_cast<unsigned char>(*name)))) {
      pattern++;
      name++;
    } else if (star) {
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') pattern++;
  return *pattern == 0;
}

// template proc buffer ->
int KOp_filenameforall(PSExecFrame* frame, const PSObject*) {
  PSObject operands[3] = {*Top(2), *Top(1), *Top(0)};
  const PSObject& proc = operands[1];
  const PSObject& buffer = operands[2];
  if (!Writable(&buffer)) return Access();
  std::string templ = NativePath(&operands[0]);
  size_t slash = templ.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : templ.substr(0, slash));
  std::string pattern = slash == std::string::npos ? templ : templ.substr(slash + 1);

  // The names are taken first, so that the procedure may make, rename or delete files.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name != "." && name != ".." && SysOp_WildcardMatch(name.c_str(), pattern.c_str())) names.push_back(name);
  }
  std::sort(names.begin(), names.end());

  int base = PS_VStackCount - 3;
  PS_VStackCount = base;
  // A restore inside the procedure may not take the buffer away under the walk.
  PSRunningGuard keep(PS_bodylevel(&buffer));
  for (const std::string& name : names) {
    size_t n = std::min<size_t>(name.size(), buffer.length);
    if (n) memcpy(buffer.value.bytes, name.data(), n);
    if (PS_VStackCount >= PS_VSTACK_MARGIN) return Err(PS_Errors.stackoverflow);
    Push(Substring(buffer, n));
    int r = PS_runbody(&proc, frame);
    if (r == 0) continue;
    if (r == Err(PS_Errors.invalidexit)) return 0;
    if (r == Access()) {
      // Raised again for filenameforall itself, with its operands as they came.
      PS_VStackCount = base;
      for (const PSObject& o : operands) Push(o);
      return Access();
    }
    return Pass(r);
  }
  return 0;
}

// buffer -> buffer'
int KOp_getcwd(PSExecFrame*, const PSObject*) {
  if (!Writable(Top(0))) return Access();
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  if (ec) return IoError();
  // A path that does not fit is refused rather than cut: a cut path names another folder.
  return IntoBuffer(0, cwd, false);
}

// string ->
int KOp_chdir(PSExecFrame*, const PSObject*) {
  std::string path = NativePath(Top(0));
  std::error_code ec;
  if (!path.empty()) fs::current_path(path, ec);  // a failure leaves the folder as it was
  PS_VStackCount--;
  return 0;
}

// string ->
int KOp_mkdir(PSExecFrame*, const PSObject*) {
  std::string path = NativePath(Top(0));
  if (path.empty() || Make_Dirs(path.data()) != 0) return Access();
  PS_VStackCount--;
  return 0;
}

// string ->
int KOp_deletefile(PSExecFrame*, const PSObject*) {
  std::string path = NativePath(Top(0));
  std::error_code ec;
  // Only files: remove would also take an empty folder.
  if (path.empty() || fs::is_directory(fs::symlink_status(path, ec)) || !fs::remove(path, ec) || ec) return IoError();
  PS_VStackCount--;
  return 0;
}

// old new ->
int KOp_renamefile(PSExecFrame*, const PSObject*) {
  std::string from = NativePath(Top(1)), to = NativePath(Top(0));
  std::error_code ec;
  if (from.empty() || to.empty() || fs::exists(fs::symlink_status(to, ec))) return IoError();
  if (!fs::exists(fs::symlink_status(from, ec))) return IoError();
  fs::rename(from, to, ec);
  if (ec) return IoError();
  PS_VStackCount -= 2;
  return 0;
}

// ---- The environment and the clock -----------------------------------------------------------

namespace {

// The blocks handed to the environment, by variable name: the environment keeps the block itself,
// so a block is freed only once a later setenv of the same name has replaced it.
std::map<std::string, char*>& EnvironmentBlocks() {
  static std::map<std::string, char*> blocks;
  return blocks;
}

}  // namespace

// value name ->
int KOp_setenv(PSExecFrame*, const PSObject*) {
  std::string value = Text(Top(1)), name = Text(Top(0));
  // An equals sign in the name would set another variable than the one named.
  if (name.empty() || name.find('=') != std::string::npos) return Rangecheck();
  std::string entry = name + "=" + value;
  char* block = static_cast<char*>(xmalloc(entry.size() + 1, "setenv"));
  if (!block) return Err(PS_Errors.limitcheck);
  memcpy(block, entry.c_str(), entry.size() + 1);
  if (putenv(block) != 0) {
    xfree(block, "setenv");
    return Err(PS_Errors.limitcheck);
  }
  char*& previous = EnvironmentBlocks()[name];
  if (previous) xfree(previous, "setenv");
  previous = block;
  PS_VStackCount -= 2;
  return 0;
}

// -> string
int KOp_gettime(PSExecFrame*, const PSObject*) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = time(nullptr);
  struct tm t {};
  if (const struct tm* local = localtime(&now)) t = *local;
  // The C library's 25-character form with the day of the month in two digits, in English
  // whatever the locale; the script gets its own copy.
  char text[64];
  snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d\n", kDays[(t.tm_wday % 7 + 7) % 7],
           kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
  if (PS_pushstring(text, 1)) return Err(PS_Errors.VMerror);
  return 0;
}

// ---- The file-search library -----------------------------------------------------------------

// buffer request -> buffer'
int KOp_TNSFind(PSExecFrame*, const PSObject*) {
  if (!Writable(Top(1))) return Access();
  std::string request = Text(Top(0));
  const char* answer = TNSFind(request.c_str());
  return IntoBuffer(1, answer ? answer : "", true);
}

// value key section ->
int KOp_TNSetValue(PSExecFrame*, const PSObject*) {
  std::string value = Text(Top(2)), key = Text(Top(1)), section = Text(Top(0));
  TNSetValue(section.c_str(), key.c_str(), value.c_str());
  PS_VStackCount -= 3;
  return 0;
}

// string ->
int KOp_TNSNewFile(PSExecFrame*, const PSObject*) {
  std::string path = NativePath(Top(0));
  TNSNewFile(path.c_str());
  PS_VStackCount--;
  return 0;
}
