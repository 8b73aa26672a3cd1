/*
 * Reads and edits INI text while leaving the untouched parts byte for byte as they were. Ini_Parse
 * cuts the text into lines that hold offsets into it, and lookups walk those lines; Ini_Edit
 * splices the text and parses it again, so the offsets fit the text it leaves. Files are read
 * whole on each call, with nothing cached. Writing goes from Ini_WriteString through Ini_EditFile,
 * which runs the edit under a lock and swaps in a new file by rename, while the reading functions
 * take no lock. Section and key names are trimmed and compared without regard to case.
 */
#include "platform/ini.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/filehandle.h"
#include "platform/system.h"

namespace platform {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string Trimmed(const char* s) {
  const char* a = s;
  const char* b = s + strlen(s);
  while (a < b && IsBlank(*a)) a++;
  while (b > a && IsBlank(b[-1])) b--;
  return std::string(a, b);
}

// The end of a line's text without its carriage return.
size_t ContentEnd(const std::string& t, const IniLine& line) {
  size_t b = line.end;
  while (b > line.begin && t[b - 1] == '\r') b--;
  return b;
}

// Calls visit(line) for every line that lies in a section of the name (its header excluded).
template <typename Visit>
void ForSectionLines(const IniText& ini, const char* section, Visit visit) {
  // A section may occur in several blocks, and each is walked in file order; lines before the
  // first header belong to none. A visit that returns false ends the walk.
  std::string name = Trimmed(section);
  bool inside = false;
  for (const IniLine& line : ini.lines) {
    if (line.kind == IniLineKind::Section) {
      inside = SameName(line.name, name.c_str());
      continue;
    }
    if (inside && !visit(line)) return;
  }
}

// Makes up for what Ini_Parse does, which trims blanks and strips one pair of matching quotes. A
// value with a blank at either end is stored inside quotes, and a value that is itself quoted gets
// a second pair.
std::string EncodedValue(const std::string& value) {
  if (value.empty()) return value;
  char first = value.front(), last = value.back();
  bool quoted = value.size() >= 2 && (first == '"' || first == '\'') && last == first;
  if (IsBlank(first) || IsBlank(last) || quoted) return '"' + value + '"';
  return value;
}

bool HasLineBreak(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

bool Refuse(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

// Refuses names that would not read back the same: a ']' would end the header early, a '=' would
// end the key, and a leading '[' or ';' would turn the line into a header or a comment. A null
// section, key or value is allowed, and what follows it is not checked.
bool ValidChange(const char* section, const char* key, const char* value, std::string* error) {
  if (!section) return true;
  std::string s = Trimmed(section);
  if (s.empty()) return Refuse(error, "empty section name");
  if (HasLineBreak(section) || s.find(']') != std::string::npos) return Refuse(error, "invalid section name");
  if (!key) return true;
  std::string k = Trimmed(key);
  if (k.empty()) return Refuse(error, "empty key name");
  if (HasLineBreak(key) || k.find('=') != std::string::npos || k[0] == '[' || k[0] == ';')
    return Refuse(error, "invalid key name");
  if (value && HasLineBreak(value)) return Refuse(error, "a value cannot hold a line break");
  return true;
}

// Removes the byte ranges [first, second) from the text, which must be sorted and disjoint.
std::string Without(const std::string& t, const std::vector<std::pair<size_t, size_t>>& ranges) {
  // For "abcdef" without [1,3) and [4,5) the pieces "a", "d" and "f" remain, giving "adf".
  std::string out;
  size_t at = 0;
  for (auto [from, to] : ranges) {
    out.append(t, at, from - at);
    at = to;
  }
  out.append(t, at, std::string::npos);
  return out;
}

bool ReadAll(int fd, std::string& out) {
  out.clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (out.size() + static_cast<size_t>(n) > kIniMaxFileSize) return false;
    out.append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t w = write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// Reads errno, so it has to be called before anything else can change it.
std::string SystemError(const std::string& what) { return what + ": " + strerror(errno); }

// Writes the names each closed by a zero, with one more zero at the end, and returns the length
// without that last one. "a" and "bc" need 6 bytes and return 5. Into 5 bytes go the first 3, cut
// inside "bc", then two zeros, and the result is size - 2 = 3. The size must be at least 1.
size_t WriteList(const std::vector<std::string>& names, char* out, size_t size) {
  std::string all;
  for (const std::string& name : names) {
    all += name;
    all += '\0';
  }
  if (all.size() + 1 <= size) {
    memcpy(out, all.data(), all.size());
    out[all.size()] = 0;
    if (all.empty() && size >= 2) out[1] = 0;
    return all.size();
  }
  if (size < 2) {
    out[0] = 0;
    return 0;
  }
  memcpy(out, all.data(), size - 2);
  out[size - 2] = 0;
  out[size - 1] = 0;
  return size - 2;
}

}  // namespace

// The text is kept whole, and line offsets count from its start, so they are valid only as long as
// ini.text is unchanged. A line's end stands before the line feed and its next after it; they are
// equal only for a last line without one.
IniText Ini_Parse(std::string text) {
  IniText ini;
  ini.text = std::move(text);
  const std::string& t = ini.text;
  // A byte order mark is stepped over but stays in the text, so a later write keeps it.
  size_t pos = t.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  bool firstBreak = true;
  while (pos < t.size()) {
    IniLine line;
    size_t nl = t.find('\n', pos);
    line.begin = pos;
    line.end = nl == std::string::npos ? t.size() : nl;
    line.next = nl == std::string::npos ? t.size() : nl + 1;
    if (firstBreak && nl != std::string::npos) {
      ini.crlf = nl > pos && t[nl - 1] == '\r';
      firstBreak = false;
    }
    size_t a = line.begin, b = ContentEnd(t, line);
    while (a < b && IsBlank(t[a])) a++;
    while (b > a && IsBlank(t[b - 1])) b--;
    if (a == b) {
      line.kind = IniLineKind::Blank;
    } else if (t[a] == ';') {
      line.kind = IniLineKind::Comment;
    } else if (t[a] == '[') {
      line.kind = IniLineKind::Section;
      // The search can run on into later lines, so a ']' beyond this one does not count: "[Main"
      // is named "Main". Text after the ']' is ignored.
      size_t close = t.find(']', a + 1);
      if (close == std::string::npos || close > b) close = b;
      line.name = Trimmed(t.substr(a + 1, close - a - 1).c_str());
    } else {
      size_t eq = t.find('=', a);
      std::string key = eq < b ? Trimmed(t.substr(a, eq - a).c_str()) : std::string();
      if (key.empty()) {
        line.kind = IniLineKind::Other;
      } else {
        line.kind = IniLineKind::Entry;
        line.name = key;
        size_t v = eq + 1;
        while (v < b && IsBlank(t[v])) v++;
        // Points at the opening quote, if there is one, so that an edit replaces the quotes as
        // well. A ';' after the value starts no comment: "a=1 ;x" has the value "1 ;x".
        line.valueBegin = v;
        line.value = t.substr(v, b - v);
        const std::string& value = line.value;
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
          line.value = value.substr(1, value.size() - 2);
      }
    }
    // A zero byte ends the name or value, as it would in any C caller.
    line.name = line.name.c_str();
    line.value = line.value.c_str();
    ini.lines.push_back(std::move(line));
    pos = ini.lines.back().next;
  }
  return ini;
}

// The first match counts when a key is repeated. The pointer leads into ini.lines and must not be
// used after ini changes.
const IniLine* Ini_FindEntry(const IniText& ini, const char* section, const char* key) {
  if (!section || !key) return nullptr;
  std::string k = Trimmed(key);
  const IniLine* found = nullptr;
  ForSectionLines(ini, section, [&](const IniLine& line) {
    if (line.kind == IniLineKind::Entry && SameName(line.name, k.c_str())) {
      found = &line;
      return false;
    }
    return true;
  });
  return found;
}

std::vector<std::string> Ini_SectionNames(const IniText& ini) {
  std::vector<std::string> names;
  for (const IniLine& line : ini.lines) {
    if (line.kind != IniLineKind::Section || line.name.empty()) continue;
    bool seen = false;
    for (const std::string& n : names) seen = seen || SameName(n, line.name.c_str());
    if (!seen) names.push_back(line.name);
  }
  return names;
}

std::vector<std::string> Ini_KeyNames(const IniText& ini, const char* section) {
  std::vector<std::string> names;
  if (!section) return names;
  ForSectionLines(ini, section, [&](const IniLine& line) {
    if (line.kind != IniLineKind::Entry) return true;
    for (const std::string& n : names)
      if (SameName(n, line.name.c_str())) return true;
    names.push_back(line.name);
    return true;
  });
  return names;
}

bool Ini_HasSection(const IniText& ini, const char* section) {
  if (!section) return false;
  std::string name = Trimmed(section);
  for (const IniLine& line : ini.lines)
    if (line.kind == IniLineKind::Section && SameName(line.name, name.c_str())) return true;
  return false;
}

// A null key removes the section, a null value removes the key, and a null section changes
// nothing. Removing what does not exist succeeds. On a refusal ini is left as it was.
bool Ini_Edit(IniText& ini, const char* section, const char* key, const char* value, std::string* error) {
  if (!ValidChange(section, key, value, error)) return false;
  if (!section) return true;
  std::string s = Trimmed(section);
  const std::string& t = ini.text;
  const char* eol = ini.crlf ? "\r\n" : "\n";

  if (!key) {
    // Every block of the section: its header up to the next header.
    std::vector<std::pair<size_t, size_t>> ranges;
    for (size_t i = 0; i < ini.lines.size(); i++) {
      const IniLine& line = ini.lines[i];
      if (line.kind != IniLineKind::Section || !SameName(line.name, s.c_str())) continue;
      size_t j = i + 1;
      while (j < ini.lines.size() && ini.lines[j].kind != IniLineKind::Section) j++;
      ranges.push_back({line.begin, j < ini.lines.size() ? ini.lines[j].begin : t.size()});
      // The loop's own step then lands on the next header, which may open another block of the
      // same section.
      i = j - 1;
    }
    if (!ranges.empty()) ini = Ini_Parse(Without(t, ranges));
    return true;
  }

  std::string k = Trimmed(key);
  if (!value) {
    std::vector<std::pair<size_t, size_t>> ranges;
    ForSectionLines(ini, s.c_str(), [&](const IniLine& line) {
      // Repeated entries go too; removing only the first would bring the next one to light.
      if (line.kind == IniLineKind::Entry && SameName(line.name, k.c_str())) ranges.push_back({line.begin, line.next});
      return true;
    });
    if (!ranges.empty()) ini = Ini_Parse(Without(t, ranges));
    return true;
  }

  std::string encoded = EncodedValue(value);
  std::string text = t;
  if (const IniLine* entry = Ini_FindEntry(ini, s.c_str(), k.c_str())) {
    if (entry->value == value) return true;  // it already reads back as asked
    // Stops before the carriage return: "k = old\r\n" becomes "k = new\r\n", keeping the spacing
    // around the '='. Only the first of repeated entries changes, the one that lookups find.
    size_t to = ContentEnd(t, *entry);
    text.replace(entry->valueBegin, to - entry->valueBegin, encoded);
  } else {
    // After the last key line of the first block of the section (comments and blank lines after
    // it lead to the next section), else after its header, else in a new section.
    const IniLine* last = nullptr;
    bool inside = false, done = false;
    for (const IniLine& line : ini.lines) {
      if (line.kind == IniLineKind::Section) {
        if (inside) done = true;
        if (done) break;
        inside = SameName(line.name, s.c_str());
        if (inside) last = &line;
        continue;
      }
      if (inside && (line.kind == IniLineKind::Entry || line.kind == IniLineKind::Other)) last = &line;
    }
    std::string entryLine = k + "=" + encoded + eol;
    if (last) {
      // next equals end only when the file's last line has no line break, which must then be added
      // before the new entry.
      std::string insert = last->next == last->end ? eol + entryLine : entryLine;
      text.insert(last->next, insert);
    } else {
      std::string add;
      // A new section is set off by a blank line: "[A]\nx=1" receives one break to end its line,
      // one for the blank line, then the new header and the entry.
      if (!text.empty() && text.back() != '\n') add += eol;
      bool endsBlank = text.empty() || (ini.lines.size() && ini.lines.back().kind == IniLineKind::Blank &&
                                        ini.lines.back().next != ini.lines.back().end);
      if (!endsBlank) add += eol;
      add += "[" + s + "]" + eol + entryLine;
      text += add;
    }
  }
  ini = Ini_Parse(std::move(text));
  return true;
}

std::string Ini_ResolvePath(const std::string& path) {
  // A bare name means a file in the system folder; "./a.ini" holds a slash and is used as it is.
  if (path.empty() || path.find('/') != std::string::npos) return path;
  return SystemFolder() + "/" + path;
}

bool Ini_Load(const std::string& path, IniText& ini) {
  // Cleared first, so that after a failure ini is empty. Callers such as Ini_ReadString rely on it
  // and treat a missing file as one without sections.
  ini = IniText();
  std::string file = Ini_ResolvePath(path);
  if (file.empty()) return false;
  FileHandle fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  struct stat st;
  std::string text;
  bool ok = fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kIniMaxFileSize &&
            ReadAll(fd.Get(), text);
  if (ok) ini = Ini_Parse(std::move(text));
  return ok;
}

size_t Ini_ReadString(const std::string& path, const char* section, const char* key, const char* fallback, char* out,
                      size_t size) {
  if (!out || size == 0) return 0;
  IniText ini;
  Ini_Load(path, ini);
  // A null section asks for the section names and a null key for the section's keys, both as lists
  // closed by an extra zero.
  if (!section) return WriteList(Ini_SectionNames(ini), out, size);
  if (!key) return WriteList(Ini_KeyNames(ini, section), out, size);
  std::string value;
  if (const IniLine* entry = Ini_FindEntry(ini, section, key)) {
    value = entry->value;
  } else if (fallback) {
    value = fallback;
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
  }
  // Room is kept for the closing zero: "hello" into 4 bytes gives "hel" and returns 3.
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  memcpy(out, value.data(), n);
  out[n] = 0;
  return n;
}

bool Ini_Get(const std::string& path, const char* section, const char* key, std::string& value) {
  IniText ini;
  if (!Ini_Load(path, ini)) return false;
  const IniLine* entry = Ini_FindEntry(ini, section, key);
  if (!entry) return false;
  value = entry->value;
  return true;
}

std::vector<std::string> Ini_Keys(const std::string& path, const char* section) {
  IniText ini;
  Ini_Load(path, ini);
  return Ini_KeyNames(ini, section);
}

std::vector<std::string> Ini_Sections(const std::string& path) {
  IniText ini;
  Ini_Load(path, ini);
  return Ini_SectionNames(ini);
}

IniFileEdit Ini_EditFile(const std::string& path, unsigned createMode, const std::function<bool(IniText&)>& edit,
                         std::string* error) {
  std::string file = path;
  char resolved[PATH_MAX];
  // With a symbolic link the target is edited; the rename below would otherwise replace the link
  // by a file.
  if (realpath(file.c_str(), resolved)) file = resolved;
  size_t slash = file.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  static std::atomic<unsigned> counter{0};
  auto failed = [error](const std::string& what) {
    if (error) *error = SystemError(what);
    return IniFileEdit::Failed;
  };

  for (int attempt = 0; attempt < 1000; attempt++) {
    FileHandle held(open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, createMode));
    if (!held.Valid()) return failed(file);
    int rc;
    do rc = flock(held.Get(), LOCK_EX);
    while (rc != 0 && errno == EINTR);
    struct stat locked, now;
    if (rc != 0 || fstat(held.Get(), &locked) != 0) return failed(file);
    // While this call waited, another writer may have renamed a new file into place, and the lock
    // would then be on the old one. Differing device or inode numbers show that, and the loop
    // starts over.
    if (stat(file.c_str(), &now) != 0 || now.st_ino != locked.st_ino || now.st_dev != locked.st_dev) continue;
    std::string text;
    if (!S_ISREG(locked.st_mode) || !ReadAll(held.Get(), text)) {
      if (error) *error = file + ": not a readable INI file";
      return IniFileEdit::Failed;
    }
    IniText ini = Ini_Parse(text);
    if (!edit(ini)) return IniFileEdit::Declined;
    if (ini.text == text) return IniFileEdit::Unchanged;
    if (ini.text.size() > kIniMaxFileSize) return IniFileEdit::TooLarge;

    // In the same folder, since rename cannot cross file systems. The process id and the counter
    // keep the names of processes and threads apart.
    std::string temp = folder + "/." + base + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    FileHandle out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.Valid()) return failed(temp);
    // The new file takes over the mode of the old one. It is synced before the rename, so that a
    // crash does not leave the name on a file whose bytes never reached the disk.
    bool written = WriteAll(out.Get(), ini.text) && fchmod(out.Get(), locked.st_mode & 07777) == 0 &&
                   fsync(out.Get()) == 0;
    std::string why = written ? std::string() : SystemError(temp);
    if (!out.Close() && written) {
      written = false;
      why = SystemError(temp);
    }
    if (written && rename(temp.c_str(), file.c_str()) != 0) {
      written = false;
      why = SystemError(file);
    }
    if (!written) {
      unlink(temp.c_str());
      if (error) *error = why;
      return IniFileEdit::Failed;
    }
    // The rename itself must reach the disk too.
    FileHandle dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid()) fsync(dir.Get());
    return IniFileEdit::Written;
  }
  if (error) *error = file + ": replaced too often while waiting for its lock";
  return IniFileEdit::Failed;
}

bool Ini_WriteString(const std::string& path, const char* section, const char* key, const char* value,
                     std::string* error) {
  // Checked here as well as in Ini_Edit, so that a refused name does not lead to the file being
  // created.
  if (!ValidChange(section, key, value, error)) return false;
  if (!section) return true;
  std::string file = Ini_ResolvePath(path);
  if (file.empty()) return Refuse(error, "no file name");
  bool removal = !key || !value;
  if (removal && access(file.c_str(), F_OK) != 0) return true;  // nothing to remove
  std::string why;
  // Both callees report into why. TooLarge comes without a text, so the switch supplies one.
  IniFileEdit done = Ini_EditFile(file, 0644, [&](IniText& ini) { return Ini_Edit(ini, section, key, value, &why); },
                                  &why);
  switch (done) {
    case IniFileEdit::Written:
    case IniFileEdit::Unchanged: return true;
    case IniFileEdit::TooLarge: why = file + ": file too large"; break;
    case IniFileEdit::Declined:
    case IniFileEdit::Failed: break;
  }
  return Refuse(error, why.c_str());
}

}  // namespace platform
