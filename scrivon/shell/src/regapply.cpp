// The registry-script importer.
#include "shell/regapply.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "Parvex.h"
#include "platform/registry.h"
#include "shell/shell.h"

namespace {

// Imports a registry script into the store file of the platform registry. Reg_Apply splits the
// text into lines, checks the heading on the first one, then walks the rest in order: a "[" line
// goes to OpenKey, and a line with "=" goes to SetValue for the key opened last. The open flag in
// Reg_Apply joins the two, so a value line counts only after a key line that succeeded. Errors in
// single lines are logged and the walk goes on.
constexpr const char kHeader[] = "Windows Registry Editor";

struct Root {
  const char* name;
  uint32_t hkey;
};
// Only these full names match; a short form such as HKCU is refused as an unsupported root.
constexpr Root kRoots[] = {
    {"HKEY_CLASSES_ROOT", platform::kHkeyClassesRoot},
    {"HKEY_CURRENT_USER", platform::kHkeyCurrentUser},
    {"HKEY_LOCAL_MACHINE", platform::kHkeyLocalMachine},
    {"HKEY_USERS", platform::kHkeyUsers},
    {"HKEY_CURRENT_CONFIG", platform::kHkeyCurrentConfig},
};

std::vector<std::string> SplitLines(const char* text, size_t length) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The loop runs one step past the end so that a last line without a break is stored too.
  for (size_t i = 0; i <= length; i++) {
    if (i < length && text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text + start, i - start);
    // A '\n' right after a break belongs to that break, so "a\r\nb" gives "a" and "b" with no
    // empty line between.
    if (i + 1 < length && text[i + 1] == '\n') i++;
    start = i + 1;
  }
  // A text that ends with its break has no empty line after it.
  if (!lines.empty() && lines.back().empty() && length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n'))
    lines.pop_back();
  return lines;
}

bool SameNoCase(const std::string& a, const char* b) {
  // The sizes are compared first, since strncasecmp over a.size() characters alone would accept a
  // mere beginning of b.
  return a.size() == strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// A key line: the key opened (true) or the line's errors logged.
bool OpenKey(const std::string& store, const std::string& line, platform::RegistryKey& key) {
  size_t slash = line.find('\\');
  std::string path;
  if (slash != std::string::npos) {
    size_t close = line.rfind(']');
    // The last ']' ends the path, so a ']' inside a key name is kept; without one the path runs to
    // the end of the line.
    size_t end = close != std::string::npos && close > slash ? close : line.size();
    path = line.substr(slash + 1, end - slash - 1);
    // For "[HKEY_CURRENT_USER\Software\X]" the slash is at 18, so the root is the 17 characters
    // from 1 and the path is "Software\X".
    std::string root = line.substr(1, slash - 1);
    const Root* found = nullptr;
    for (const Root& r : kRoots)
      if (SameNoCase(root, r.name)) found = &r;
    if (!found) {
      Shell_Log("ERROR: Unsupported HKEY Root ", root.c_str(), 5);
    } else if (platform::Registry_CreateKey(store, static_cast<int32_t>(found->hkey), path.c_str(), key) !=
               platform::kRegOk) {
      Shell_Log("ERROR: Can't open create RegKey ", path.c_str(), 5);
    } else {
      return true;
    }
  }
  Shell_Log("ERROR: Not opened key ", path.c_str(), 5);
  return false;
}

// A 32-bit number from decimal digits with an optional '-', saturated at the int32 range.
uint32_t Number(const std::string& text) {
  errno = 0;
  long long v = strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  // Negative numbers keep their two's complement bits: "-1" gives 0xFFFFFFFF, while "3000000000"
  // has been cut to 0x7FFFFFFF.
  return static_cast<uint32_t>(static_cast<int32_t>(v));
}

void SetValue(const std::string& store, const platform::RegistryKey& key, const std::string& line) {
  size_t eq;
  std::string name;
  // A quoted name ends at the first quote followed by '=', so it may hold '=' itself: "a=b"=5
  // gives the name a=b and the value 5.
  size_t quoteEq = line.size() > 1 && line[0] == '"' ? line.find("\"=", 1) : std::string::npos;
  if (quoteEq != std::string::npos) {
    name = line.substr(1, quoteEq - 1);
    eq = quoteEq + 1;
  } else {
    // The caller has checked that the line holds a '=', so eq is a valid position here.
    eq = line.find('=');
    name = line.substr(0, eq);
    if (name == "@") name.clear();
  }
  std::string value = line.substr(eq + 1);
  long r = platform::kRegOk;
  if (!value.empty() && value[0] == '"') {
    size_t end = value.find('"', 1);
    std::string text = value.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    // The size passed counts the terminating zero.
    r = platform::Registry_SetValueEx(store, key, name.c_str(), platform::kRegSz, text.c_str(), text.size() + 1);
  } else if (!value.empty() && (isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-')) {
    uint32_t n = Number(value);
    // The lowest byte goes first: 1000 (0x3E8) is stored as E8 03 00 00.
    uint8_t bytes[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                        static_cast<uint8_t>(n >> 24)};
    r = platform::Registry_SetValueEx(store, key, name.c_str(), platform::kRegDword, bytes, 4);
  } else {
    return;  // another value form: skipped without a message
  }
  if (r != platform::kRegOk) Shell_Log("ERROR: Can't set the registry value ", name.c_str(), 5);
}

}  // namespace

std::string Reg_StorePath() {
  const char* ini = TNSINIFile(1);
  return ini && ini[0] ? platform::Registry_PathBeside(ini) : platform::Registry_DefaultPath();
}

int Reg_Apply(const char* text, size_t length, const std::string& storePath) {
  if (!text || length >= REG_SCRIPT_LIMIT) return 0;
  const std::string store = storePath.empty() ? Reg_StorePath() : storePath;
  std::vector<std::string> lines = SplitLines(text, length);
  platform::RegistryKey key;
  bool open = false;
  for (size_t i = 0; i < lines.size(); i++) {
    const std::string& line = lines[i];
    Shell_Log("INFO: AppLine ", line.c_str(), 2);
    if (i == 0) {
      // Only the beginning of the first line is compared, with case, so any text may follow the
      // heading.
      if (line.compare(0, sizeof kHeader - 1, kHeader) != 0) return 0;
      continue;
    }
    if (!line.empty() && line[0] == '[') {
      // A failed key line clears the flag, so the values below it are skipped and do not land in
      // the key opened before.
      open = OpenKey(store, line, key);
    } else if (open && line.find('=') != std::string::npos) {
      SetValue(store, key, line);
    } else {
      Shell_Log("WARNING: Skipped Line ", line.c_str(), 4);
    }
  }
  return lines.empty() ? 0 : 1;
}
