// Search formats: a [TNS] definition becomes a list of directories, an extension text and a
// generator, kept per program (section list) in the "[root]" list of the cache.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "tns.h"

namespace tns {

namespace {

// Brace groups nested deeper than this are taken as plain text: no real path needs them, and a
// hostile text must not exhaust the stack.
constexpr int kMaxBraceDepth = 64;

bool Tracing() { return g_process.trace != 0; }

// The section list of the process for the time of one format build.
struct SectionsFor {
  explicit SectionsFor(const std::string& sections) {
    memcpy(saved_, g_process.sections, sizeof saved_);
    snprintf(g_process.sections, sizeof g_process.sections, "%s", sections.c_str());
  }
  ~SectionsFor() { memcpy(g_process.sections, saved_, sizeof saved_); }
  SectionsFor(const SectionsFor&) = delete;
  SectionsFor& operator=(const SectionsFor&) = delete;

  char saved_[kSectionListSize];
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Scanner of brace texts: quotes, backslashes, "${" variables and lone braces (see BraceExpand).
// Calls visit(index, depthBefore) for every character that is neither quoted nor protected, and
// stops when visit returns false.  The depth counts '{' and '}' that are not lone.
template <typename Visit>
void ScanBraces(const std::string& s, size_t from, Visit visit) {
  char quote = 0;
  int depth = 0;
  for (size_t i = from; i < s.size(); i++) {
    char c = s[i];
    if (c == '\\' && quote != '\'') {
      i++;  // protects the next character (outside quotes, in "..." and `...`)
      continue;
    }
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') {
      quote = c;
      continue;
    }
    if (c == '{') {
      bool lone = (i == 0 || IsSpace(s[i - 1])) && (i + 1 == s.size() || IsSpace(s[i + 1]) || s[i + 1] == '}');
      if (lone) continue;
      if (!visit(i, depth)) return;
      depth++;
      continue;
    }
    if (c == '}' && depth > 0) {
      depth--;
      if (!visit(i, depth)) return;
      continue;
    }
    if (!visit(i, depth)) return;
  }
}

void BraceExpandInto(const std::string& text, std::vector<std::string>& out, int depth, bool& full) {
  // The first group at depth 0: a '{' that is not a variable's.
  size_t open = std::string::npos;
  ScanBraces(text, 0, [&](size_t i, int d) {
    if (text[i] == '{' && d == 0 && !(i > 0 && text[i - 1] == '$')) {
      open = i;
      return false;
    }
    return true;
  });
  if (open == std::string::npos || depth >= kMaxBraceDepth) {
    if (out.size() < static_cast<size_t>(kMaxBraceResults)) out.push_back(text);
    else full = true;
    return;
  }
  // Its closing brace, and the commas at its own level.
  size_t close = std::string::npos;
  std::vector<size_t> commas;
  ScanBraces(text, open, [&](size_t i, int d) {
    if (i == open) return true;
    if (text[i] == '}' && d == 0) {
      close = i;
      return false;
    }
    if (text[i] == ',' && d == 1) commas.push_back(i);
    return true;
  });
  if (close == std::string::npos) {
    Log(text.c_str(), ": Unmatched {");
    if (out.size() < static_cast<size_t>(kMaxBraceResults)) out.push_back(text);
    else full = true;
    return;
  }
  std::vector<std::string> items;
  size_t start = open + 1;
  commas.push_back(close);
  for (size_t comma : commas) {
    BraceExpandInto(text.substr(start, comma - start), items, depth + 1, full);
    start = comma + 1;
  }
  std::vector<std::string> tails;
  BraceExpandInto(text.substr(close + 1), tails, depth + 1, full);
  std::string head = text.substr(0, open);
  for (const std::string& tail : tails) {
    for (const std::string& item : items) {
      if (out.size() >= static_cast<size_t>(kMaxBraceResults)) {
        full = true;
        return;
      }
      out.push_back(head + item + tail);
    }
  }
}

}  // namespace

std::vector<std::string> BraceExpand(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  bool full = false;
  BraceExpandInto(text, out, 0, full);
  if (full) Log("ERROR: Too many brace expansions, kept the first ones of: ", text);
  return out;
}

bool AcceptDir(const char* entry) {
  if (!entry) return false;
  if (entry[0] == '!' && entry[1] == '!') entry += 2;
  if (entry[0] == ':') return true;
  if (entry[0] == '.') {
    if (Tracing()) Log("WARNING: pass relative directory: ", entry);
    return false;
  }
  std::string dir = entry;
  if (dir.size() > 3 && dir.compare(dir.size() - 2, 2, "//") == 0) dir.resize(dir.size() - 2);
  bool ok = platform::IsReadableDirectory(dir);
  Sources_NoteFolder(dir, ok);
  if (Tracing()) Log(ok ? "Accept directory: " : "Pass absent directory: ", entry);
  return ok;
}

std::vector<std::string> SplitPath(const char* text) {
  std::vector<std::string> dirs;
  if (!text) return dirs;
  std::string s = text;
  for (char& c : s)
    if (c == '\\') c = '/';
  std::vector<std::string> pieces;
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); i++) {
    if (i == s.size() || (s[i] == ';' && depth == 0)) {
      pieces.push_back(s.substr(start, i - start));
      start = i + 1;
    } else if (s[i] == '{') {
      depth++;
    } else if (s[i] == '}' && depth > 0) {
      depth--;
    }
  }
  bool full = false;
  for (const std::string& piece : pieces) {
    for (const std::string& dir : BraceExpand(piece.c_str())) {
      if (!AcceptDir(dir.c_str())) continue;
      if (dirs.size() >= static_cast<size_t>(kMaxDirectories)) {
        full = true;
        break;
      }
      dirs.push_back(dir);
    }
  }
  if (full) Log("WARNING: Too many directories, kept the first ones of: ", text);
  return dirs;
}

int32_t GetFormat(const char* sections, const char* format) {
  if (!format || !g_process.base) return 0;
  CacheLock lock;
  // A copy: the caller may pass the process's own section list, which the build changes.
  const std::string programName = sections && *sections ? sections : "TNS";
  const char* program = programName.c_str();
  int32_t root = GetSlot(kSlotRootList);
  if (root <= 0) return 0;
  int32_t formats = ListLookup(root, program);
  if (!formats) {
    formats = NewList(program);
    if (!formats || !ListInsert(root, program, formats)) return 0;
  }
  if (int32_t found = ListLookup(formats, format)) return found;

  bool trace = Tracing();
  if (trace) Log("Look for a Format: ", format);
  int32_t record = Alloc(kFormatSize);
  if (record == kAllocFailed) return 0;
  int32_t results = NewAnswerTable(16);
  if (!results) return 0;
  Set32(record + kFormatResults, results);
  Set32(record + kFormatPaths, 0);
  Set32(record + kFormatExtensions, 0);
  Set32(record + kFormatGenerator, 0);
  if (!ListInsert(formats, format, record)) return 0;

  SectionsFor scope(programName);
  const char* definition = GetValue("TNS", format);
  if (trace) Log("Use the path: ", definition ? definition : "(none)");
  std::string pathText = definition ? definition : format;
  if (definition) {
    std::string text = definition;
    size_t plus = text.find('+');
    if (plus != std::string::npos) {
      pathText = text.substr(0, plus);
      std::string rest = text.substr(plus + 1);
      size_t star = rest.find('*');
      std::string extensions = rest.substr(0, star);
      std::string generator = star == std::string::npos ? std::string() : rest.substr(star + 1);
      if (!extensions.empty()) Set32(record + kFormatExtensions, AllocString(extensions.c_str()));
      if (!generator.empty()) Set32(record + kFormatGenerator, AllocString(generator.c_str()));
      // A failed allocation left -1: none rather than a bad offset.
      for (int32_t field : {kFormatExtensions, kFormatGenerator})
        if (Get32(record + field) == kAllocFailed) Set32(record + field, 0);
    }
  }
  if (trace) Log("RAW Search Path: ", pathText.c_str());
  char expanded[kFormatPathSize];
  ExpandChain chain{format, nullptr};
  Expand(pathText.c_str(), expanded, sizeof expanded, &chain);
  if (trace) Log("Expanded variables: ", expanded);
  int32_t paths = 0;
  for (const std::string& dir : SplitPath(expanded)) {
    if (trace) Log("Chunk= ", dir.c_str());
    int32_t list = ListAppend(paths, dir.c_str(), 0);
    if (!list) break;
    paths = list;
  }
  Set32(record + kFormatPaths, paths);
  return record;
}

}  // namespace tns
