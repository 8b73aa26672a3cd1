/*
 * Keeps a registry of keys and typed values in an INI text file: a section is a key path, an entry
 * a value name, and its text the type and bytes. A handle and subkey are first turned into a path
 * below one of the fixed roots. Reads parse a fresh copy of the file, while writes go through one
 * locked read-edit-write step that first makes the key if needed. Names compare without case, and
 * new text takes the spelling already in the store. No parsed state is kept between calls; an open
 * key holds just its path.
 */
#include "platform/registry.h"

#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "platform/system.h"

namespace platform {

namespace {

constexpr const char* kProfileSubfolder = "/Lgsigq HbV";
// The entry name that stands for a key's unnamed value; a real name starting with this character
// is escaped, so the two cannot collide.
constexpr const char* kDefaultValueName = "@";

// Ties a predefined handle, as its 32-bit value, to the path under which its keys are stored.
struct Root {
  uint32_t value;
  const char* section;
};

// The store's roots.  The classes root is the user's view of it, the current configuration the
// profile it stands for, as on the system the scripts were written for.
const Root kRoots[] = {
    {kHkeyClassesRoot, "HKEY_CURRENT_USER\\Software\\Classes"},
    {kHkeyCurrentUser, "HKEY_CURRENT_USER"},
    {kHkeyLocalMachine, "HKEY_LOCAL_MACHINE"},
    {kHkeyUsers, "HKEY_USERS"},
    {kHkeyCurrentConfig, "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current"},
    {kHkeyCurrentUserLocalSettings, "HKEY_CURRENT_USER\\Software\\Classes\\Local Settings"},
};

const char kHex[] = "0123456789ABCDEF";

// Gives -1 for a character that is no hexadecimal digit; callers test for a negative result before
// they combine two digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsControl(unsigned char c) { return c < 32 || c == 127; }

// Writes a byte as '%' and two upper-case digits: '%' itself, 0x25, becomes "%25". The argument is
// unsigned so that bytes from 128 up index the digit table correctly.
void AppendEscape(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// '%XX' back into bytes; false for a '%' without two hexadecimal digits.
bool Unescape(const std::string& text, std::string& out) {
  // `out` is cleared before `text` is read, so the two must not be the same string. After a false
  // return it holds the part decoded so far.
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: in "%4" i is 0 and i + 2 equals the size, so it is
    // refused.
    if (i + 2 >= text.size()) return false;
    int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// One key name of a section: what a section header would not keep is escaped.
std::string EncodeKeyName(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size(); i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // Blanks need escaping just at the ends of a name: " My Key" becomes "%20My Key", with the
    // inner blank left readable.
    bool edge = (i == 0 || i + 1 == name.size()) && IsBlank(name[i]);
    if (c == '%' || c == ']' || c == '[' || IsControl(c) || edge) AppendEscape(out, c);
    else out += name[i];
  }
  return out;
}

// The result has at least one part: an empty path gives one empty name, and a leading, doubled or
// trailing backslash gives an empty name at its place. Registry_KeyPath relies on this to find bad
// paths.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    parts.push_back(path.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

bool SameName(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// True when `path` lies strictly below `parent` (names compared without case).
bool IsBelow(const std::string& path, const std::string& parent) {
  // The length test comes first, so that the index is in range and at least one character follows
  // the backslash. With parent "A", "A\B" passes (3 > 2), while "A\" and "AB" do not.
  return path.size() > parent.size() + 1 && path[parent.size()] == '\\' &&
         strncasecmp(path.c_str(), parent.c_str(), parent.size()) == 0;
}

// The key paths of the store's sections, decoded; sections that are no key (a damaged escape)
// are left out.
std::vector<std::string> KeyPaths(const IniText& ini) {
  std::vector<std::string> paths;
  for (const std::string& section : Ini_SectionNames(ini)) {
    std::string path;
    if (Registry_DecodeKeyPath(section, path)) paths.push_back(std::move(path));
  }
  return paths;
}

// The path as the store already spells it: each name takes the case of the first section that
// holds it, so that one key is not written under two spellings.
std::string Spelled(const IniText& ini, const std::string& path) {
  // Works level by level: with a section "HKEY_CURRENT_USER\Software\Foo", the path
  // "HKEY_CURRENT_USER\SOFTWARE\foo\Bar" comes out as "HKEY_CURRENT_USER\Software\Foo\Bar".
  std::vector<std::string> wanted = SplitPath(path);
  std::vector<std::vector<std::string>> known;
  for (const std::string& p : KeyPaths(ini)) known.push_back(SplitPath(p));
  std::vector<std::string> result;
  for (size_t level = 0; level < wanted.size(); level++) {
    // A name that no section holds at this level keeps the caller's spelling.
    std::string name = wanted[level];
    for (const auto& parts : known) {
      if (parts.size() <= level) continue;
      bool same = true;
      // A section counts only when its names above this level match those already chosen; the same
      // name under another parent must not lend its case.
      for (size_t i = 0; i < level && same; i++) same = SameName(parts[i], result[i]);
      if (same && SameName(parts[level], wanted[level])) {
        name = parts[level];
        break;
      }
    }
    result.push_back(name);
  }
  std::string joined;
  for (size_t i = 0; i < result.size(); i++) joined += (i ? "\\" : "") + result[i];
  return joined;
}

// Loads the store: a missing file is an empty store.
long LoadStore(const std::string& store, IniText& ini) {
  if (Ini_Load(store, ini)) return kRegOk;
  ini = IniText();
  // Only a file that is really absent counts as empty. One that exists but cannot be loaded is an
  // error, so that its content is not mistaken for nothing.
  if (access(store.c_str(), F_OK) != 0 && errno == ENOENT) return kRegOk;
  return kRegIoFailed;
}

// Reads the store under its lock, lets `edit` change the parsed text and writes the result
// safely (Ini_EditFile); the store's folder is made when missing.
long Transact(const std::string& store, const std::function<long(IniText&)>& edit) {
  // Every change to the store goes through here. The callback's result code decides: kRegOk lets
  // the text be written, any other code declines the write and is handed back to the caller.
  if (store.empty()) return kRegIoFailed;
  size_t slash = store.find_last_of('/');
  // A bare file name belongs to the current folder, and "/name" to the root folder, where cutting
  // at the slash would leave an empty string.
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : store.substr(0, slash));
  if (!DirectoryExists(folder) && !MakeDirectories(folder)) return kRegIoFailed;
  long result = kRegOk;
  IniFileEdit done = Ini_EditFile(store, 0600, [&](IniText& ini) {
    // Kept outside the callback because Ini_EditFile learns only yes or no; the Declined case
    // below returns the exact code.
    result = edit(ini);
    return result == kRegOk;
  });
  switch (done) {
    case IniFileEdit::Written:
    case IniFileEdit::Unchanged: return kRegOk;
    case IniFileEdit::Declined: return result;
    case IniFileEdit::TooLarge: return kRegInvalidParameter;
    case IniFileEdit::Failed: break;
  }
  return kRegIoFailed;
}

// Adds an empty section at the end of the text, in the text's own line-break style.
void AppendSection(IniText& ini, const std::string& section) {
  // Completes an unfinished last line, then leaves one blank line before the header: "a=1" becomes
  // "a=1", an empty line and "[K]". An empty text gets the header alone.
  std::string eol = ini.crlf ? "\r\n" : "\n";
  std::string text = ini.text;
  if (!text.empty() && text.back() != '\n') text += eol;
  if (!text.empty()) text += eol;
  text += "[" + section + "]" + eol;
  // Parsed again from the whole text, so that lookups and edits that follow in the same
  // transaction find the new section.
  ini = Ini_Parse(std::move(text));
}

// Makes the key in the parsed store unless it exists; `path` becomes its spelling there.
void EnsureKey(IniText& ini, std::string& path) {
  // The spelling is settled before the header is written; otherwise a key differing only in case
  // could get a second section. Callers must go on with the changed `path`.
  path = Spelled(ini, path);
  if (!Registry_KeyExists(ini, path)) AppendSection(ini, Registry_EncodeKeyPath(path));
}

// Expects the path as EnsureKey left it, so that the entry lands in the section already there. A
// refused edit returns an error code, which makes Transact decline the write.
long SetInText(IniText& ini, const std::string& path, const std::string& name, uint32_t type, const std::string& bytes) {
  std::string section = Registry_EncodeKeyPath(path);
  std::string entry = Registry_EncodeValueName(name);
  std::string value = Registry_EncodeValue(type, bytes);
  return Ini_Edit(ini, section.c_str(), entry.c_str(), value.c_str()) ? kRegOk : kRegInvalidParameter;
}

// A null name is accepted, as it means the default value. The limit is counted in bytes.
long CheckValueName(const char* name) {
  return name && strlen(name) > kRegMaxValueNameLength ? kRegInvalidParameter : kRegOk;
}

// A root handle is a 32-bit number with its top bit set, and it may arrive widened either way:
// -2147483647 and 2147483649 both give 0x80000001. Anything else, such as a small positive number,
// is refused.
bool RootOf(int64_t hkey, uint32_t& value) {
  bool signExtended = hkey >= INT32_MIN && hkey < 0;
  bool zeroExtended = hkey >= 0x80000000LL && hkey <= 0xFFFFFFFFLL;
  if (!signExtended && !zeroExtended) return false;
  value = static_cast<uint32_t>(hkey);
  return true;
}

// Lets the roots count as existing keys even when the store has no section for them.
bool IsRootPath(const std::string& path) {
  for (const Root& root : kRoots)
    if (SameName(path, root.section)) return true;
  return false;
}

// An open key's path lies at or below a root of the store.
bool IsStorePath(const std::string& path) {
  // Guards the calls that take an open key: a RegistryKey whose path is empty or was never filled
  // by create or open matches no root.
  for (const Root& root : kRoots)
    if (SameName(path, root.section) || IsBelow(path, root.section)) return true;
  return false;
}

// Copies bytes into the caller's buffer by the query rules.
long GiveBytes(const std::string& bytes, void* data, size_t* size) {
  // `size` is the buffer's room on entry and the data's length on return. A null `data` just asks
  // for the length.
  if (!size) return kRegInvalidParameter;
  if (!data) {
    *size = bytes.size();
    return kRegOk;
  }
  // Nothing is copied in part: with 5 bytes to give and room for 3, the buffer stays as it was,
  // `*size` becomes 5 and the caller can retry.
  if (*size < bytes.size()) {
    *size = bytes.size();
    return kRegMoreData;
  }
  if (!bytes.empty()) memcpy(data, bytes.data(), bytes.size());
  *size = bytes.size();
  return kRegOk;
}

// Reads pairs of digits parted by single commas. For "0A,FF" the index goes 0, 2 (the comma), 3, 5
// and ends at the size; "0A," fails, since a pair must follow a comma. Empty text is a valid value
// of no bytes.
bool ParseHexBytes(const std::string& body, std::string& bytes) {
  bytes.clear();
  if (body.empty()) return true;
  size_t i = 0;
  for (;;) {
    if (i + 2 > body.size()) return false;
    int hi = HexDigit(body[i]), lo = HexDigit(body[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi * 16 + lo);
    i += 2;
    if (i == body.size()) return true;
    if (body[i] != ',') return false;
    i++;
  }
}

// The inverse of ParseHexBytes: commas stand only between pairs, and no bytes give an empty
// string.
std::string HexBytes(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i++) {
    if (i) out += ',';
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// A number of exactly `digits` hexadecimal digits.
bool ParseHexNumber(const std::string& body, size_t digits, uint64_t& value) {
  // The exact length also keeps the shift below from losing digits, as callers ask for 8 or 16 and
  // 16 digits fill the 64 bits.
  if (body.size() != digits) return false;
  value = 0;
  for (char c : body) {
    int d = HexDigit(c);
    if (d < 0) return false;
    value = value << 4 | static_cast<uint64_t>(d);
  }
  return true;
}

std::string HexNumber(uint64_t value, size_t digits) {
  std::string out(digits, '0');
  // Fills from the last digit backwards, so unused places keep their '0': 513 in 8 digits is
  // "00000201".
  for (size_t i = digits; i-- > 0; value >>= 4) out[i] = kHex[value & 15];
  return out;
}

// The types whose bytes are stored as readable text; the same table drives encoding and decoding,
// so a type added here works both ways.
struct TextPrefix {
  const char* prefix;
  uint32_t type;
};

const TextPrefix kTextTypes[] = {{"sz:", kRegSz}, {"expand_sz:", kRegExpandSz}, {"multi_sz:", kRegMultiSz}};

// A text shorter than the prefix simply compares unequal. The match is at the start, so
// "expand_sz:" is not taken for "sz:".
bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

}  // namespace

// ---- the store's file -----------------------------------------------------------------------

std::string Registry_DefaultPath(const std::string& profileFolder) {
  std::string folder = profileFolder.empty() ? ProfileFolder() : profileFolder;
  // An empty result tells that no profile folder is known; Transact refuses an empty store path.
  if (folder.empty()) return std::string();
  return folder + kProfileSubfolder + "/" + kRegistryFileName;
}

std::string Registry_PathBeside(const std::string& userIniPath) {
  size_t slash = userIniPath.find_last_of('/');
  if (slash == std::string::npos) return kRegistryFileName;
  // The slash is kept with the folder, so a file directly under "/" works too.
  return userIniPath.substr(0, slash + 1) + kRegistryFileName;
}

// ---- the file format ------------------------------------------------------------------------

std::string Registry_EncodeValue(uint32_t type, const std::string& bytes) {
  // Text keeps every byte, with control characters escaped, so a terminating zero is stored
  // visibly: the three bytes of "Hi" and its zero become "sz:Hi%00".
  for (const TextPrefix& t : kTextTypes) {
    if (t.type != type) continue;
    std::string out = t.prefix;
    for (char ch : bytes) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c == '%' || IsControl(c)) AppendEscape(out, c);
      else out += ch;
    }
    return out;
  }
  // The number form is used only for the exact size; a value of this type with another length
  // falls through to the hex form with its type number, so its bytes are not lost.
  if (type == kRegDword && bytes.size() == 4) {
    uint32_t v = 0;
    // The bytes are little-endian, so the loop starts from the highest: 01 02 00 00 gives
    // 0x00000201 and "dword:00000201".
    for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(bytes[i]);
    return "dword:" + HexNumber(v, 8);
  }
  if (type == kRegQword && bytes.size() == 8) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(bytes[i]);
    return "qword:" + HexNumber(v, 16);
  }
  if (type == kRegBinary) return "hex:" + HexBytes(bytes);
  return "hex(" + std::to_string(type) + "):" + HexBytes(bytes);
}

// Reverses Registry_EncodeValue. False means a known prefix with a damaged body; `type` and
// `bytes` may have been changed by then, so callers must not use them.
bool Registry_DecodeValue(const std::string& text, uint32_t& type, std::string& bytes) {
  for (const TextPrefix& t : kTextTypes) {
    if (!StartsWith(text, t.prefix)) continue;
    type = t.type;
    return Unescape(text.substr(strlen(t.prefix)), bytes);
  }
  uint64_t v = 0;
  if (StartsWith(text, "dword:") || StartsWith(text, "qword:")) {
    bool dword = text[0] == 'd';
    if (!ParseHexNumber(text.substr(6), dword ? 8 : 16, v)) return false;
    type = dword ? kRegDword : kRegQword;
    bytes.clear();
    // Takes the low byte first, which restores the little-endian order that the encoder read.
    for (int i = 0; i < (dword ? 4 : 8); i++, v >>= 8) bytes += static_cast<char>(v & 0xFF);
    return true;
  }
  if (StartsWith(text, "hex:")) {
    type = kRegBinary;
    return ParseHexBytes(text.substr(4), bytes);
  }
  if (StartsWith(text, "hex(")) {
    size_t close = text.find("):", 4);
    // The type number starts at index 4 and may have 1 to 10 digits. That bound keeps the sum far
    // inside 64 bits, so the range check after the loop sees the true number.
    if (close == std::string::npos || close == 4 || close > 14) return false;
    uint64_t n = 0;
    for (size_t i = 4; i < close; i++) {
      if (text[i] < '0' || text[i] > '9') return false;
      n = n * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (n > 0xFFFFFFFFu) return false;
    type = static_cast<uint32_t>(n);
    return ParseHexBytes(text.substr(close + 2), bytes);
  }
  type = kRegSz;  // written by hand: the text as it stands
  bytes = text;
  return true;
}

std::string Registry_EncodeKeyPath(const std::string& path) {
  // The root's own prefix holds nothing to escape, so the whole path goes name by name.
  std::string out;
  std::vector<std::string> parts = SplitPath(path);
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += '\\';
    out += EncodeKeyName(parts[i]);
  }
  return out;
}

// The path can be decoded in one go because encoding leaves the separators alone, and a name cut
// out by SplitPath holds no backslash to escape.
bool Registry_DecodeKeyPath(const std::string& section, std::string& path) { return Unescape(section, path); }

std::string Registry_EncodeValueName(const std::string& name) {
  if (name.empty()) return kDefaultValueName;
  std::string out;
  for (size_t i = 0; i < name.size(); i++) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // These matter only in first place: '[' and ';' would make the line look like a header or a
    // comment, and '@' is the default value's mark. A value named "@" is stored as "%40".
    bool lead = i == 0 && (c == '[' || c == ';' || c == '@');
    bool edge = (i == 0 || i + 1 == name.size()) && IsBlank(name[i]);
    // '=' is escaped anywhere, since it ends the name in an entry: "a=b" becomes "a%3Db".
    if (c == '%' || c == '=' || IsControl(c) || lead || edge) AppendEscape(out, c);
    else out += name[i];
  }
  return out;
}

bool Registry_DecodeValueName(const std::string& entry, std::string& name) {
  // Tested before unescaping, so that a bare "@" is the default value while "%40" gives a value
  // really named "@".
  if (entry == kDefaultValueName) {
    name.clear();
    return true;
  }
  return Unescape(entry, name);
}

bool Registry_KeyExists(const IniText& ini, const std::string& keyPath) {
  // A key exists as a root, through its own section, or because a section lies below it: "A\B\C"
  // alone makes "A\B" exist as well.
  if (IsRootPath(keyPath)) return true;
  for (const std::string& path : KeyPaths(ini))
    if (SameName(path, keyPath) || IsBelow(path, keyPath)) return true;
  return false;
}

// Tells an absent entry (kRegNotFound) from one whose text cannot be decoded (kRegCorrupt). Name
// and path are encoded first, because the parsed text holds them in escaped form.
long Registry_FindValue(const IniText& ini, const std::string& keyPath, const std::string& name, uint32_t& type,
                        std::string& bytes) {
  std::string section = Registry_EncodeKeyPath(keyPath);
  std::string entry = Registry_EncodeValueName(name);
  const IniLine* line = Ini_FindEntry(ini, section.c_str(), entry.c_str());
  if (!line) return kRegNotFound;
  return Registry_DecodeValue(line->value, type, bytes) ? kRegOk : kRegCorrupt;
}

// ---- the operations -------------------------------------------------------------------------

const char* Registry_RootSection(int64_t hkey) {
  uint32_t value;
  // A number in the handle range that matches no table entry also gives nullptr, which callers
  // report as an invalid handle.
  if (!RootOf(hkey, value)) return nullptr;
  for (const Root& root : kRoots)
    if (root.value == value) return root.section;
  return nullptr;
}

// Builds the full path without looking into the store. A null or empty subkey means the root
// itself, and `path` is meaningful only when kRegOk is returned.
long Registry_KeyPath(int64_t hkey, const char* subkey, std::string& path) {
  const char* root = Registry_RootSection(hkey);
  if (!root) return kRegInvalidHandle;
  std::string sub = subkey ? subkey : "";
  while (!sub.empty() && sub.back() == '\\') sub.pop_back();
  path = root;
  // Trailing backslashes are gone by now, so an empty rest with a leading backslash was a subkey
  // of nothing else, such as "\", and is refused.
  if (sub.empty()) return subkey && subkey[0] == '\\' ? kRegBadPathname : kRegOk;
  for (const std::string& name : SplitPath(sub)) {
    // An empty name comes from a leading or doubled backslash, as in "A\\B" with two of them in a
    // row.
    if (name.empty()) return kRegBadPathname;
    if (name.size() > kRegMaxNameLength) return kRegInvalidParameter;
  }
  path += "\\" + sub;
  return kRegOk;
}

long Registry_CreateKey(const std::string& store, int64_t hkey, const char* subkey, RegistryKey& key) {
  std::string path;
  long result = Registry_KeyPath(hkey, subkey, path);
  if (result != kRegOk) return result;
  IniText ini;
  // A key already there is answered from a plain read, with no lock or write. If loading fails,
  // the transaction below is tried and reports the result.
  if (LoadStore(store, ini) == kRegOk && Registry_KeyExists(ini, path)) {
    key.path = Spelled(ini, path);
    return kRegOk;
  }
  result = Transact(store, [&](IniText& text) {
    // Checks for the key again under the lock, since another process may have made it after the
    // first read. `path` is captured by reference and comes back in the store's spelling.
    EnsureKey(text, path);
    return kRegOk;
  });
  if (result == kRegOk) key.path = path;
  return result;
}

long Registry_OpenKey(const std::string& store, int64_t hkey, const char* subkey, RegistryKey& key) {
  std::string path;
  long result = Registry_KeyPath(hkey, subkey, path);
  if (result != kRegOk) return result;
  IniText ini;
  if ((result = LoadStore(store, ini)) != kRegOk) return result;
  // Unlike create, a missing key is an error here and the file is not touched; `key` changes only
  // on success.
  if (!Registry_KeyExists(ini, path)) return kRegNotFound;
  key.path = Spelled(ini, path);
  return kRegOk;
}

long Registry_SetValueEx(const std::string& store, const RegistryKey& key, const char* name, uint32_t type,
                         const void* data, size_t size) {
  if (!IsStorePath(key.path)) return kRegInvalidHandle;
  if (size > 0 && !data) return kRegInvalidParameter;
  if (CheckValueName(name) != kRegOk || size > kRegMaxDataSize) return kRegInvalidParameter;
  std::string bytes(static_cast<const char*>(data), size);
  // A copy, because EnsureKey respells it while the caller's key is const.
  std::string path = key.path;
  return Transact(store, [&](IniText& text) {
    // The key may have vanished from the file since it was opened; it is then made again so that
    // the value has a section to go to.
    EnsureKey(text, path);
    return SetInText(text, path, name ? name : "", type, bytes);
  });
}

long Registry_QueryValueEx(const std::string& store, const RegistryKey& key, const char* name, uint32_t* type,
                           void* data, size_t* size) {
  if (!IsStorePath(key.path)) return kRegInvalidHandle;
  if (CheckValueName(name) != kRegOk) return kRegInvalidParameter;
  IniText ini;
  long result = LoadStore(store, ini);
  if (result != kRegOk) return result;
  uint32_t found = kRegNone;
  std::string bytes;
  result = Registry_FindValue(ini, key.path, name ? name : "", found, bytes);
  if (result != kRegOk) return result;
  // The type is reported before the buffer is looked at, so the caller gets it even when the
  // answer is kRegMoreData.
  if (type) *type = found;
  // Without `size` a caller may ask just for the type or for existence; a buffer of unknown length
  // is refused.
  if (!size) return data ? kRegInvalidParameter : kRegOk;
  return GiveBytes(bytes, data, size);
}

// Sets the default value of the subkey and makes that key when missing; only plain strings are
// taken.
long Registry_SetValue(const std::string& store, int64_t hkey, const char* subkey, uint32_t type, const char* text) {
  if (type != kRegSz || !text) return kRegInvalidParameter;
  std::string path;
  long result = Registry_KeyPath(hkey, subkey, path);
  if (result != kRegOk) return result;
  // The terminating zero is part of the stored data, so "Hi" is 3 bytes, and the size limit counts
  // it.
  std::string bytes(text, strlen(text) + 1);
  if (bytes.size() > kRegMaxDataSize) return kRegInvalidParameter;
  return Transact(store, [&](IniText& ini) {
    EnsureKey(ini, path);
    return SetInText(ini, path, "", kRegSz, bytes);
  });
}

long Registry_QueryValue(const std::string& store, int64_t hkey, const char* subkey, char* data, size_t* size) {
  std::string path;
  long result = Registry_KeyPath(hkey, subkey, path);
  if (result != kRegOk) return result;
  IniText ini;
  if ((result = LoadStore(store, ini)) != kRegOk) return result;
  if (!Registry_KeyExists(ini, path)) return kRegNotFound;
  uint32_t type = kRegSz;
  std::string bytes;
  result = Registry_FindValue(ini, Spelled(ini, path), "", type, bytes);
  // A key that exists without a default value reads as an empty string, not as an error; the
  // caller gets one zero byte and a size of 1.
  if (result == kRegNotFound) {
    bytes.clear();
  } else if (result != kRegOk) {
    return result;
  } else if (type != kRegSz && type != kRegExpandSz) {
    return kRegInvalidData;
  }
  // Values written by hand or by Registry_SetString may lack the zero; it is added before the size
  // is worked out, so the room asked for includes it.
  if (bytes.empty() || bytes.back() != '\0') bytes += '\0';
  return GiveBytes(bytes, data, size);
}

long Registry_SetString(const std::string& store, const RegistryKey& key, const char* name, const std::string& text) {
  // Stored without a terminating zero, unlike Registry_SetValue; the readers accept both forms.
  return Registry_SetValueEx(store, key, name, kRegSz, text.data(), text.size());
}

long Registry_SetDword(const std::string& store, const RegistryKey& key, const char* name, uint32_t value) {
  // Low byte first whatever the machine's own order, as Registry_EncodeValue and Registry_GetDword
  // expect.
  unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return Registry_SetValueEx(store, key, name, kRegDword, bytes, 4);
}

long Registry_GetString(const std::string& store, const RegistryKey& key, const char* name, std::string& text) {
  IniText ini;
  long result = LoadStore(store, ini);
  if (result != kRegOk) return result;
  uint32_t type = kRegNone;
  std::string bytes;
  if ((result = Registry_FindValue(ini, key.path, name ? name : "", type, bytes)) != kRegOk) return result;
  if (type != kRegSz && type != kRegExpandSz) return kRegInvalidData;
  // Drops one terminating zero, so text reads the same whether it was stored with or without it.
  // `text` is left alone on every error path.
  if (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  text = bytes;
  return kRegOk;
}

long Registry_GetDword(const std::string& store, const RegistryKey& key, const char* name, uint32_t& value) {
  IniText ini;
  long result = LoadStore(store, ini);
  if (result != kRegOk) return result;
  uint32_t type = kRegNone;
  std::string bytes;
  if ((result = Registry_FindValue(ini, key.path, name ? name : "", type, bytes)) != kRegOk) return result;
  // The size is checked too, because a value of this type can be stored in the hex form with
  // another length.
  if (type != kRegDword || bytes.size() != 4) return kRegInvalidData;
  value = 0;
  for (int i = 3; i >= 0; i--) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return kRegOk;
}

std::vector<std::string> Registry_SubKeys(const std::string& store, const RegistryKey& key) {
  IniText ini;
  // A failed load leaves the parsed text empty, so the caller gets an empty list and no error.
  LoadStore(store, ini);
  std::vector<std::string> names;
  for (const std::string& path : KeyPaths(ini)) {
    if (!IsBelow(path, key.path)) continue;
    // IsBelow has made sure that a backslash and at least one character follow the parent, so
    // `rest` is not empty.
    std::string rest = path.substr(key.path.size() + 1);
    std::string name = rest.substr(0, rest.find('\\'));
    bool seen = false;
    // Several sections can share a child: below "A", the sections "A\B\C" and "A\b" give "B" once,
    // in the spelling met first.
    for (const std::string& n : names) seen = seen || SameName(n, name);
    if (!seen) names.push_back(name);
  }
  return names;
}

std::vector<std::string> Registry_ValueNames(const std::string& store, const RegistryKey& key) {
  IniText ini;
  LoadStore(store, ini);
  std::vector<std::string> names;
  for (const std::string& entry : Ini_KeyNames(ini, Registry_EncodeKeyPath(key.path).c_str())) {
    std::string name;
    // Entries with a damaged escape are left out; the default value appears as an empty name.
    if (Registry_DecodeValueName(entry, name)) names.push_back(name);
  }
  return names;
}

}  // namespace platform
