/*
 * Keeps INI texts in memory under names and answers profile reads from them, passing a path that
 * matches no held name to the platform's INI reader. A text is added, filled and sealed; the first
 * lookup then builds its section index, which leads to the section whose lines are scanned. All
 * held texts share one list, and a lookup by full name reorders it. Listings come back as
 * zero-terminated items in one buffer, which Split_Zero_List turns into a vector.
 */
#include "vrp/profile.h"

#include <strings.h>

#include <cstring>
#include <list>
#include <memory>

#include "platform/ini.h"

namespace vrp {

namespace {

// Most recently used first.  Files are never freed before the process ends, so the stored names
// handed out by Find_Memory_File stay valid.
std::list<std::unique_ptr<Memory_INI_File>>& Files() {
  static std::list<std::unique_ptr<Memory_INI_File>> files;
  return files;
}

std::string BaseName(const std::string& name) {
  size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

bool IsBlankOrControl(unsigned char c) { return c <= ' '; }

// The section index: a '[' at the start of the text or right after a line feed.
void BuildIndex(Memory_INI_File& file) {
  if (file.indexed) return;
  const char* t = file.text.data();
  size_t end = file.length + strlen(kMemoryIniSentinel);
  for (size_t i = 0; i < end; i++)
    if (t[i] == '[' && (i == 0 || t[i - 1] == '\n')) file.sections.push_back(i);
  file.indexed = true;
}

// Needs the whole name to match, ignoring case. The splice relinks the node without moving the
// record, so pointers handed out earlier still hold. Of two equal names, the one added later is
// found.
Memory_INI_File* FindByName(const std::string& name) {
  auto& files = Files();
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (strcasecmp((*it)->name.c_str(), name.c_str()) == 0) {
      files.splice(files.begin(), files, it);
      return files.front().get();
    }
  }
  return nullptr;
}

// The start of the line after the header of `section`, or npos.
size_t FindSection(Memory_INI_File& file, const char* section) {
  BuildIndex(file);
  std::string header = std::string("[") + section + "]";
  const char* t = file.text.data();
  size_t end = file.length + strlen(kMemoryIniSentinel);
  for (size_t at : file.sections) {
    // The length check keeps the comparison inside the text. Only the bracketed name is compared,
    // so anything after the ']' on that line is ignored, and the first of several equal sections
    // wins.
    if (end - at < header.size() || strncasecmp(t + at, header.c_str(), header.size()) != 0) continue;
    const char* nl = static_cast<const char*>(memchr(t + at, '\n', end - at));
    return nl ? static_cast<size_t>(nl - t) + 1 : end;
  }
  return std::string::npos;
}

size_t CopyCut(const char* from, size_t length, char* out, size_t size) {
  if (size == 0) return 0;
  if (length > size - 1) length = size - 1;
  memcpy(out, from, length);
  out[length] = 0;
  return length;
}

// The key listing (or, whole-line, the line listing) of the lines from `at` to the next "[" line.
size_t ListLines(Memory_INI_File& file, size_t at, bool wholeLine, char* out, size_t size) {
  if (size < 2) {
    if (size) out[0] = 0;
    return 0;
  }
  out[0] = out[1] = 0;
  const char* t = file.text.data();
  size_t end = file.length + strlen(kMemoryIniSentinel);
  size_t used = 0;
  while (at < end && t[at] != '[') {
    const char* nl = static_cast<const char*>(memchr(t + at, '\n', end - at));
    size_t lineEnd = nl ? static_cast<size_t>(nl - t) : end;
    size_t next = nl ? lineEnd + 1 : end;
    const char* line = t + at;
    size_t length = lineEnd - at;
    at = next;
    if (length && line[0] == ';') continue;
    size_t entry;
    if (wholeLine) {
      entry = length;
    } else {
      const char* eq = static_cast<const char*>(memchr(line, '=', length));
      if (!eq) continue;
      entry = static_cast<size_t>(eq - line);
    }
    // Room is kept for the entry, its zero and the list's closing zero. With size 8, 'abc' passes
    // (5 < 8) and makes used 4; a second entry of that length ends the listing (5 >= 4). An entry
    // is dropped whole rather than cut, and size - used cannot fall below 2.
    if (entry + 2 >= size - used) break;
    memcpy(out + used, line, entry);
    used += entry;
    out[used++] = 0;
  }
  out[used] = 0;
  return used;
}

}  // namespace

Memory_INI_File* Add_Memory_File(const std::string& name, size_t capacity) {
  auto file = std::make_unique<Memory_INI_File>();
  file->name = name;
  file->text.assign(capacity + 10, 0);
  Files().push_front(std::move(file));
  return Files().front().get();
}

// Must run again after a change to text or length, or the stored section offsets would describe
// the old content. Readers scan length plus the sentinel, so the buffer grows when those bytes do
// not fit.
void Seal_Memory_File(Memory_INI_File& file) {
  size_t n = strlen(kMemoryIniSentinel);
  if (file.text.size() < file.length + n) file.text.resize(file.length + n);
  memcpy(file.text.data() + file.length, kMemoryIniSentinel, n);
  file.indexed = false;
  file.sections.clear();
}

Memory_INI_File* Add_Memory_Text(const std::string& name, const std::string& text) {
  Memory_INI_File* file = Add_Memory_File(name, text.size());
  // Without carriage returns the readers can treat the line feed alone as the line's end. The
  // result is never longer than the input, so the buffer made for text.size() holds it.
  for (char c : text)
    if (c != '\r') file->text[file->length++] = c;
  Seal_Memory_File(*file);
  return file;
}

const char* Find_Memory_File(const std::string& name) {
  std::string base = BaseName(name);
  for (auto& file : Files()) {
    // A match of the bare file names is enough, so a path ending in 'a.ini' finds a text stored as
    // 'A.INI'. The list order stays as it is.
    if (strcasecmp(file->name.c_str(), name.c_str()) == 0 || strcasecmp(BaseName(file->name).c_str(), base.c_str()) == 0)
      return file->name.c_str();
  }
  return nullptr;
}

void Clear_Memory_Files() { Files().clear(); }

size_t Read_Profile_String(const char* section, const char* key, const char* fallback, char* out, size_t size,
                           const std::string& path) {
  if (key)
    while (*key && IsBlankOrControl(static_cast<unsigned char>(*key))) key++;
  Memory_INI_File* file = FindByName(path);
  if (!file) return platform::Ini_ReadString(path, section, key, fallback, out, size);
  if (!section) return 0;
  if (!fallback) fallback = "";
  size_t at = FindSection(*file, section);
  if (at == std::string::npos) {
    if (!key) {
      if (size >= 2) out[0] = out[1] = 0;
      else if (size) out[0] = 0;
      return 0;
    }
    return CopyCut(fallback, strlen(fallback), out, size);
  }
  if (!key) return ListLines(*file, at, false, out, size);
  const char* t = file->text.data();
  size_t end = file->length + strlen(kMemoryIniSentinel);
  size_t keyLength = strlen(key);
  while (at < end && t[at] != '[') {
    const char* nl = static_cast<const char*>(memchr(t + at, '\n', end - at));
    size_t lineEnd = nl ? static_cast<size_t>(nl - t) : end;
    // The '=' must follow the key at once: 'ab' matches neither 'abc=1' nor 'ab =1'. The strict
    // length test makes the read at keyLength valid. The value runs to the line's end, untrimmed.
    if (lineEnd - at > keyLength && strncasecmp(t + at, key, keyLength) == 0 && t[at + keyLength] == '=') {
      size_t from = at + keyLength + 1;
      return CopyCut(t + from, lineEnd - from, out, size);
    }
    at = nl ? lineEnd + 1 : end;
  }
  return CopyCut(fallback, strlen(fallback), out, size);
}

size_t Read_Profile_Section(const char* section, char* out, size_t size, const std::string& path) {
  Memory_INI_File* file = FindByName(path);
  if (!file) {
    // The platform's reader has no whole-section call: the section's lines as "key=value".
    if (size >= 2) out[0] = out[1] = 0;
    platform::IniText ini;
    if (!section || size < 2 || !platform::Ini_Load(platform::Ini_ResolvePath(path), ini)) return 0;
    size_t used = 0;
    bool inside = false;
    for (const auto& line : ini.lines) {
      if (line.kind == platform::IniLineKind::Section) {
        // Set anew at each header, so entries of all sections with this name are joined, while the
        // in-memory path reads only the first such section.
        inside = strcasecmp(line.name.c_str(), section) == 0;
        continue;
      }
      if (!inside || line.kind != platform::IniLineKind::Entry) continue;
      std::string entry = line.name + "=" + line.value;
      if (entry.size() + 2 >= size - used) break;
      memcpy(out + used, entry.data(), entry.size());
      used += entry.size();
      out[used++] = 0;
    }
    out[used] = 0;
    return used;
  }
  if (size >= 2) out[0] = out[1] = 0;
  if (!section) return 0;
  size_t at = FindSection(*file, section);
  if (at == std::string::npos) return 0;
  return ListLines(*file, at, true, out, size);
}

std::string Profile_String(const char* section, const char* key, const char* fallback, const std::string& file,
                           size_t size) {
  // Zero-filled, so a read that returns 0 without writing still gives an empty string. Building
  // the result from n keeps the zeros inside a listing, ready for Split_Zero_List.
  std::vector<char> buffer(size + 2, 0);
  size_t n = Read_Profile_String(section, key, fallback, buffer.data(), size, file);
  return std::string(buffer.data(), n);
}

std::vector<std::string> Split_Zero_List(const char* list, size_t length) {
  std::vector<std::string> items;
  size_t at = 0;
  // Stops at length or at the first empty item: 'a', 0, 'bc', 0 with length 5 gives 'a' and 'bc',
  // with at going 0, 2, 5. strnlen bounds an unterminated last item.
  while (at < length && list[at]) {
    size_t n = strnlen(list + at, length - at);
    items.emplace_back(list + at, n);
    at += n + 1;
  }
  return items;
}

}  // namespace vrp
