// The proposed name of a pasted picture (paste.h).
#include "shell/paste.h"

#include <sys/stat.h>

#include <climits>

#include "platform/ini.h"
#include "shell/shell.h"

// Proposes a path for a pasted picture by filling a template that holds one number and one
// extension. Paste_FreeName takes its settings from Paste_ReadIni, which replaces a template that
// Paste_TemplateValid refuses, then hands rising numbers to Paste_Format until a path is not
// taken. Paste_Format does not check the template itself, so validation has to come first.
const char* const kPasteDefaultTemplate = "image%03d.%s";

namespace {

constexpr int kMaxWidth = 32;
constexpr int kMaxCandidates = 10000;
constexpr size_t kMaxName = 511;

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// Accepts exactly one %d, with an optional width of up to 32, and after it exactly one %s; %%
// stands for a plain percent sign. "image%03d.%s" passes, while "%s%d" fails because ints is still
// 0 when the %s is met.
bool Paste_TemplateValid(const std::string& t) {
  int ints = 0, strings = 0;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] != '%') continue;
    if (++i >= t.size()) return false;
    if (t[i] == '%') continue;
    if (t[i] == 's') {
      if (ints != 1 || strings++) return false;
      continue;
    }
    if (t[i] == '0') i++;
    int width = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      width = width * 10 + (t[i] - '0');
      // Tested at each digit, so a long run of digits is refused before width can overflow.
      if (width > kMaxWidth) return false;
      i++;
    }
    if (i >= t.size() || t[i] != 'd' || ints++) return false;
  }
  return ints == 1 && strings == 1 && t.size() <= kMaxName;
}

// Needs a template that passed Paste_TemplateValid, since the steps after a % do not test for the
// end of the string. With n = 7 and type "png", "image%03d.%s" becomes "image007.png".
std::string Paste_Format(const std::string& t, long n, const std::string& type) {
  std::string out;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] != '%') {
      out += t[i];
      continue;
    }
    char c = t[++i];
    if (c == '%') {
      out += '%';
    } else if (c == 's') {
      out += type;
    } else {
      bool zero = c == '0';
      if (zero) i++;
      size_t width = 0;
      while (t[i] >= '0' && t[i] <= '9') width = width * 10 + (t[i++] - '0');
      std::string digits = std::to_string(n < 0 ? -n : n);
      std::string sign = n < 0 ? "-" : "";
      size_t len = digits.size() + sign.size();
      // Zeros go between the sign and the digits, spaces before the sign: -5 in width 4 gives
      // "-005" for %04d and "  -5" for %4d.
      if (len < width) {
        if (zero) {
          digits.insert(0, width - len, '0');
        } else {
          sign.insert(0, width - len, ' ');
        }
      }
      out += sign + digits;
    }
  }
  return out;
}

PasteSettings Paste_ReadIni(const std::string& iniPath) {
  PasteSettings s;
  Shell_Log("INFO: PasteINI: INI_File: ", iniPath.c_str(), 2);
  std::string value;
  if (!iniPath.empty()) {
    if (platform::Ini_Get(iniPath, "Pasting Images", "Count", value)) s.count = strtol(value.c_str(), nullptr, 10);
    if (platform::Ini_Get(iniPath, "Pasting Images", "Template", value)) s.templ = value.substr(0, kMaxName);
    if (platform::Ini_Get(iniPath, "Pasting Images", "Type", value)) s.type = value.substr(0, 63);
  }
  Shell_Log("INFO: PasteINI: Template: ", s.templ.c_str(), 2);
  if (!Paste_TemplateValid(s.templ)) {
    Shell_Log("WARNING: PasteINI: the template is not used: ", s.templ.c_str(), 4);
    s.templ = kPasteDefaultTemplate;
  }
  // The type is the file's extension: no folder in it.
  if (s.type.find_first_of("/\\") != std::string::npos) s.type = "png";
  return s;
}

std::string Paste_FreeName(const std::string& iniPath, const std::string& folder, bool (*exists)(const std::string&)) {
  if (!exists) exists = FileExists;
  PasteSettings s = Paste_ReadIni(iniPath);
  std::string templ = s.templ;
  bool absolute = (!templ.empty() && templ[0] == '/') || (templ.size() > 1 && templ[1] == ':');
  // A relative template is placed beside the ini file; folder counts only when there is no ini
  // path.
  if (!absolute) {
    if (!iniPath.empty()) {
      size_t slash = iniPath.find_last_of("/\\");
      if (slash != std::string::npos) templ = iniPath.substr(0, slash + 1) + templ;
    } else if (!folder.empty()) {
      templ = folder + (folder.back() == '/' ? "" : "/") + templ;
    }
  }
  std::string previous;
  for (int k = 1; k <= kMaxCandidates; k++) {
    // The search starts at count + 1 and ends before the sum would pass LONG_MAX.
    if (s.count > LONG_MAX - k) break;
    std::string candidate = Paste_Format(templ, s.count + k, s.type);
    if (candidate == previous) break;
    Shell_Log("INFO: Checking file: ", candidate.c_str(), 2);
    if (!exists(candidate)) return candidate;
    previous = candidate;
  }
  Shell_Log("WARNING: PasteINI: no free file name for the template ", templ.c_str(), 4);
  return "";
}
