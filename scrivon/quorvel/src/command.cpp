// The command language, the start-up names, SaveAll, the citation text and the entry index.
#include "quorvel/command.h"

#include <errno.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Parvex.h"
#include "platform/errtext.h"
#include "platform/savefile.h"
#include "platform/system.h"
#include "quorvel/codepages.h"
#include "quorvel/log.h"
#include "quorvel/writer.h"

namespace quorvel {

// Made on the first call and shared by everyone who asks; callers get a reference and change the
// one state directly.
AppState& App_State() {
  static AppState state;
  return state;
}

namespace {
std::string& Ini_Override() {
  static std::string path;
  return path;
}
}  // namespace

// A path that was set wins; setting an empty one goes back to the name derived from the program's
// own path.
std::string Program_Ini() { return Ini_Override().empty() ? Ini_Path_For(platform::ProgramPath()) : Ini_Override(); }
void Set_Program_Ini(const std::string& path) { Ini_Override() = path; }

// The locks are keyed by file addresses, so they go first, whatever the order in which the members
// are declared.
PanelModel::~PanelModel() { Locks.clear(); }

namespace {

// Zero is no blank, so the skipping loops stop at the end of the text. The unsigned argument keeps
// bytes above 127 from counting as blanks.
inline bool Blank(unsigned char c) { return c >= 1 && c <= 32; }
inline char Ascii_Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string Backslashes_To_Slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

bool Ends_With_Bib(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".bib") == 0;
}

// Empty when the path can't be resolved. The library allocates the answer, so it is copied and
// then freed.
std::string Real_Path(const std::string& path) {
  std::string out;
  if (char* real = realpath(path.c_str(), nullptr)) {
    out = real;
    free(real);
  }
  return out;
}

// The file's identity as the reuse rule compares it: its real path, else its path.
std::string Identity(const BibFile& bib) { return bib.RealPath.empty() ? bib.Path : bib.RealPath; }

// The map entry and the flag change together: a nonzero LockHandle means that Locks holds an entry
// for this file.
void Release_Lock(PanelModel& panel, BibFile& bib) {
  panel.Locks.erase(&bib);
  bib.LockHandle = 0;
}

// Closes a file that the command no longer names: lock, save when modified, free.
void Close_File(PanelModel& panel, std::unique_ptr<BibFile> bib) {
  Log_Message(messages::Severity::Trace, "Close Unused Bib file: ", bib->Path.c_str());
  Release_Lock(panel, *bib);
  // The lock is already gone at this point, the same order as in SaveAll. The file itself is freed
  // on return, since this function owns it.
  if (bib->Modified) Save_Bib(*bib);
}

// Resolves a file word to a path; empty when the word names no file.
std::string Resolve_Word(const std::string& typed, const AppState& state) {
  std::string word = Backslashes_To_Slashes(typed);
  std::string path;
  if (!word.empty() && word[0] == '/') {
    path = word;
    // An absolute word gets the extension unless it has it already, in either case: "/a/refs" is
    // checked as "/a/refs.bib", and so "/a/refs.tex" as "/a/refs.tex.bib".
    if (path.size() <= 4 || !Ends_With_Bib(path)) path += ".bib";
    Log_Message(messages::Severity::Trace, "Check: ", path.c_str());
    return platform::FileExists(path) ? path : std::string();
  }
  const std::string& base = state.Base_Dir;
  // The base counts up to its last slash, so it may name a document: "/home/u/doc/main.tex" and
  // "/home/u/doc/" both turn "refs" into "/home/u/doc/refs.bib", while "/home/u/doc" gives
  // "/home/u/refs.bib".
  size_t cut = base.find_last_of("/\\");
  if (cut != std::string::npos) path = Backslashes_To_Slashes(base.substr(0, cut + 1));
  path += word;
  // Here a dot anywhere in the word, even in a directory name, keeps the extension from being
  // added.
  if (word.find('.') == std::string::npos) path += ".bib";
  Log_Message(messages::Severity::Trace, "Check: ", path.c_str());
  if (platform::FileExists(path)) return path;
  const char* found = TNSearch("bib", word.c_str());
  // An answer that starts with a bracket counts as not found, like an empty one.
  if (!found || !found[0] || found[0] == '[') return std::string();
  std::string copy = found;  // the library's answer stays the library's
  return platform::FileExists(copy) ? copy : std::string();
}

}  // namespace

// Copies the next word and returns the place after it and its blanks, or null when no word is
// left. After the last word the result points at the closing zero, not null, so a loop still
// handles that word and stops on the next call. An empty pair of quotes is a word too, an empty
// one.
const char* Read_Word(const char* text, char* buffer, size_t size) {
  if (size == 0) return nullptr;
  buffer[0] = 0;
  if (!text) return nullptr;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (Blank(*p)) ++p;
  if (!*p) return nullptr;
  size_t n = 0;
  // A quote counts only as the first character of a word. `"my refs" x` gives `my refs` and then
  // `x`; a quote that is never closed takes the rest of the line.
  if (*p == '"' || *p == '\'') {
    unsigned char quote = *p++;
    while (*p && *p != quote) {
      // One place is kept for the zero. A longer word is cut in the buffer but still read to its
      // end, so its tail doesn't turn up as the next word.
      if (n + 1 < size) buffer[n++] = static_cast<char>(*p);
      ++p;
    }
    if (*p == quote) ++p;
  } else {
    while (*p && !Blank(*p)) {
      if (n + 1 < size) buffer[n++] = static_cast<char>(*p);
      ++p;
    }
  }
  buffer[n] = 0;
  while (Blank(*p)) ++p;
  return reinterpret_cast<const char*>(p);
}

// Splits a leading -d word from the line and derives the names from it: "-d/home/u refs" sets
// Base_Dir to "/home/u" and Instance_Name to "Quorvel-/home/u", and returns "refs". Any other line
// is returned whole, with the base cleared.
std::string Start_Command(const std::string& line, AppState& state) {
  char word[kBaseDirMax + 1];
  const char* rest = Read_Word(line.c_str(), word, sizeof word);
  std::string command;
  if (!rest || word[0] != '-' || (word[1] != 'd' && word[1] != 'D')) {
    state.Base_Dir.clear();
    state.Instance_Name = "Quorvel";
    command = line;
  } else {
    state.Base_Dir = word + 2;
    state.Instance_Name = "Quorvel-" + Backslashes_To_Slashes(state.Base_Dir);
    command = rest;
  }
  state.Service_Name = kServicePrefix + state.Instance_Name;
  // Cut after the prefix is added, so the limit covers the full name.
  if (state.Service_Name.size() > kServiceNameMax) state.Service_Name.resize(kServiceNameMax);
  return command;
}

// The result has no slash. The percent sign is escaped as well, otherwise a name that already
// contains "%2F" would become equal to one with a slash. "Quorvel-/tmp" for login "ann" gives
// "Varnel-Quorvel-%2Ftmp-ann".
std::string Instance_Lock_Name(const AppState& state, const std::string& login) {
  std::string name = "Varnel-" + state.Instance_Name + "-" + login, out;
  for (char c : name) {
    if (c == '%') out += "%25";
    else if (c == '/') out += "%2F";
    else out += c;
  }
  return out;
}

void Process_Command_Line(PanelModel& panel, const char* command, AppState& state) {
  // The old list: every file as no longer named until a word names it again.
  std::vector<std::unique_ptr<BibFile>> old = std::move(panel.Files);
  panel.Files.clear();
  // Remembered by address, as its index may change below. It is only compared later, never read
  // through. Old files are closed after the new ones are loaded, so a new file can't have received
  // the same address.
  const BibFile* currentFile =
      panel.Current.FileIndex >= 0 && panel.Current.FileIndex < static_cast<int>(old.size()) ? old[panel.Current.FileIndex].get() : nullptr;
  std::vector<const BibFile*> oldOrder;
  for (auto& bib : old) {
    bib->InUse = 0;
    oldOrder.push_back(bib.get());
  }
  Log_Message(messages::Severity::Trace, "Command: ", command ? command : "");
  int errors = 0, changes = 0;

  // The words first: options take effect in order, file words become the list of files named
  // (a file named twice stands once; -i forgets the files named before it).
  struct Named {
    std::string path, identity;
  };
  std::vector<Named> named;
  char word[kWordBuffer];
  const char* rest = command;
  // A null or blank command yields no words, so it names nothing and closes every open file.
  while ((rest = Read_Word(rest, word, sizeof word)) != nullptr) {
    if (word[0] == '-') {
      switch (word[1]) {
        case 'a':
        case 'b':
          break;
        case 'd':
          // Affects the words after it, since each file word is resolved as it is read.
          state.Base_Dir = std::string(word + 2).substr(0, kBaseDirMax);
          break;
        case 'e':
          Select_Encoding(word + 2);
          break;
        case 'i':
          // The files named so far are no longer named: saved and closed unless a later word
          // names them again.
          named.clear();
          break;
        case 'w': {
          // "-w1234/Name" gives window 1234 and service "Name", because the number ends at the
          // slash. Without a slash the earlier service stays.
          state.Caller_Window = isdigit(static_cast<unsigned char>(word[2])) ? strtoull(word + 2, nullptr, 10) : 0;
          if (const char* slash = strchr(word + 2, '/')) state.Caller_Service = slash + 1;
          break;
        }
        default:
          Log_Message(messages::Severity::Trace, "Unknown argument: ", word);
      }
      continue;
    }
    std::string path = Resolve_Word(word, state);
    if (path.empty()) {
      Log_Message(messages::Severity::Error, "ERROR: Can't locate Bib-file: ", word);
      ++errors;
      // Kept apart from the log for the messages window; Messages_Text puts these lines before
      // those of the files.
      panel.Command_Messages += std::string("ERROR: The file '") + word + "' not found\n";
      continue;
    }
    // Two names for one file, such as a symbolic link and its target, have the same real path and
    // count once.
    std::string real = Real_Path(path);
    std::string identity = real.empty() ? path : real;
    if (std::any_of(named.begin(), named.end(), [&](const Named& n) { return n.identity == identity; })) {
      Log_Message(messages::Severity::Trace, "Reused Bib file: ", path.c_str());
      continue;
    }
    // Checked after the duplicates, so naming a listed file again is no error even when the list
    // is full.
    if (named.size() >= static_cast<size_t>(kMaxFiles)) {
      std::string text = "Too many BIB files (at most 64): `" + path + "'";
      Log_Message(messages::Severity::Error, "ERROR: ", text.c_str());
      ++errors;
      panel.Command_Messages += "ERROR: " + text + "\n";
      continue;
    }
    named.push_back({path, identity});
  }

  // Files open already keep their state; the others are locked, then loaded together (their
  // parsers run at the same time).
  std::vector<std::unique_ptr<BibFile>> slots(named.size());
  // Slots and locks run parallel to the named list, so the panel gets its files in command order,
  // whichever were reused or loaded.
  std::vector<std::unique_ptr<platform::FileLock>> locks(named.size());
  std::vector<std::string> loads;
  std::vector<size_t> loadSlots;
  for (size_t i = 0; i < named.size(); i++) {
    auto reused = std::find_if(old.begin(), old.end(), [&](const std::unique_ptr<BibFile>& bib) { return bib && Identity(*bib) == named[i].identity; });
    if (reused != old.end()) {
      (*reused)->InUse = 1;
      Log_Message(messages::Severity::Trace, "Reused Bib file: ", (*reused)->Path.c_str());
      slots[i] = std::move(*reused);
      // What is taken out here survives; whatever remains in the old list is closed below.
      old.erase(reused);
      continue;
    }
    const std::string& path = named[i].path;
    // A file that can't be written is loaded without a lock. One whose lock fails is not loaded at
    // all, and its slot stays null.
    if (platform::IsWritable(path)) {
      auto lock = std::make_unique<platform::FileLock>();
      if (!lock->Take(path)) {
        std::string text = "File: `" + path + "'\n" + Last_Error_Text();
        if (panel.Hooks.WarningBox) panel.Hooks.WarningBox("Openning BIB file", text);
        Log_Message(messages::Severity::Error, "ERROR: ", text.c_str());
        ++errors;
        panel.Command_Messages += "ERROR: " + text + "\n";
        continue;
      }
      locks[i] = std::move(lock);
    }
    Log_Message(messages::Severity::Trace, "Loading: ", path.c_str());
    loads.push_back(path);
    loadSlots.push_back(i);
  }
  size_t next = 0;
  Load_Bibs(loads, [&](const std::string& path, std::unique_ptr<BibFile> bib) {
    // Relies on Load_Bibs reporting once per path and in the order of the list, failures included;
    // otherwise files would land in the wrong slots with the wrong locks.
    size_t i = loadSlots[next++];
    if (!bib) {
      ++errors;
      panel.Command_Messages += "ERROR: The file '" + path + "' not found\n";
      locks[i].reset();
      return;
    }
    bib->InUse = 1;
    if (locks[i]) {
      bib->LockHandle = 1;
      // The key is the object's address, which stays the same when the owning pointer moves into
      // its slot and then into the panel.
      panel.Locks[bib.get()] = std::move(locks[i]);
    }
    if (bib->ErrorCount > 0 && !bib->ReadOnly) {
      // A file that did not load cleanly is never rewritten.
      bib->ReadOnly = 1;
      Release_Lock(panel, *bib);
    }
    errors += bib->ErrorCount;
    slots[i] = std::move(bib);
    ++changes;
  });
  for (auto& bib : slots)
    if (bib) panel.Files.push_back(std::move(bib));

  for (auto& bib : old) {
    if (!bib) continue;
    Close_File(panel, std::move(bib));
    ++changes;
  }
  // A new order of the same files changes every row's file index as well.
  if (!changes) {
    for (size_t i = 0; i < panel.Files.size(); i++)
      if (i >= oldOrder.size() || oldOrder[i] != panel.Files[i].get()) changes = 1;
  }
  // The current entry follows its file, or is gone with it.
  panel.Current.FileIndex = -1;
  // Done after closing, when the new list is final, and before RefreshIndex, so the hook sees a
  // current entry that fits the list.
  for (size_t i = 0; i < panel.Files.size(); i++)
    if (panel.Files[i].get() == currentFile) panel.Current.FileIndex = static_cast<int>(i);
  if (panel.Current.FileIndex < 0) {
    panel.Current = {};
    panel.Crossref_Parent = nullptr;
  }

  if (changes && panel.Hooks.RefreshIndex) panel.Hooks.RefreshIndex();
  // Includes the parse errors of newly loaded files, so a file that opened with faults also brings
  // up the messages.
  if (errors) {
    Log_Text(2, "INFO: Forcing displayign messages box. ");
    if (panel.Hooks.QueueMessages) panel.Hooks.QueueMessages();
  }
}

// Answers 1 only when something was modified and every save succeeded. Nothing to save gives 0 as
// well, so 0 alone doesn't mean failure.
int SaveAll(PanelModel& panel) {
  Log_Text(3, "INFO: Quorvel::SaveAll");
  bool any = false;
  for (auto& bib : panel.Files)
    if (bib->Modified) any = true;
  if (!any) return 0;
  int failures = 0;
  for (auto& bib : panel.Files) {
    if (!bib->Modified) continue;
    // The lock is dropped for the save and taken again even if the save failed, because the file
    // stays open. LockHandle keeps its value in between and is zeroed only when relocking fails;
    // later saves of that file then leave locks alone.
    bool relock = bib->LockHandle != 0;
    if (relock) panel.Locks.erase(bib.get());
    if (!Save_Bib(*bib)) ++failures;
    if (relock) {
      auto lock = std::make_unique<platform::FileLock>();
      if (lock->Take(bib->Path)) {
        panel.Locks[bib.get()] = std::move(lock);
      } else {
        std::string text = "File: `" + bib->Path + "'\n" + Last_Error_Text();
        if (panel.Hooks.WarningBox) panel.Hooks.WarningBox("ReLocking BIB file", text);
        Log_Message(messages::Severity::Error, "ERROR: ", text.c_str());
        bib->LockHandle = 0;
      }
    }
  }
  if (failures) return 0;
  if (panel.Hooks.EnableSave) panel.Hooks.EnableSave(false);
  return 1;
}

// The list is emptied before the first save, so the panel no longer shows files that are being
// freed.
void Close_All(PanelModel& panel) {
  std::vector<std::unique_ptr<BibFile>> files = std::move(panel.Files);
  panel.Files.clear();
  for (auto& bib : files) Close_File(panel, std::move(bib));
  panel.Current = {};
  panel.Crossref_Parent = nullptr;
}

// Backslashes and parentheses in the key are escaped so that they can't end the string early:
// "a(1)" gives "-s (a\(1\)) ...InsCite".
std::string Cite_Text(const std::string& key) {
  std::string escaped;
  for (char c : key) {
    if (c == '\\' || c == '(' || c == ')') escaped += '\\';
    escaped += c;
  }
  return "-s (" + Display_Text(escaped) + ") ...InsCite";
}

// ---- the index --------------------------------------------------------------------------------

int Compare_Keys(const std::string& a, const std::string& b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a.c_str());
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b.c_str());
  // One leading backslash or brace is passed over, so "{Abc" and "abc" compare equal. Bytes are
  // taken unsigned, which sorts non-ASCII letters after the ASCII ones.
  if (*p == '\\' || *p == '{') ++p;
  if (*q == '\\' || *q == '{') ++q;
  for (;; ++p, ++q) {
    int x = *p, y = *q;
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x - y;
    if (!x) return 0;
  }
}

// An empty search takes every entry. The items point into the files' own entries, so the index has
// to be built again when files are closed or entries change.
void Build_Index(const PanelModel& panel, const std::string& search, std::vector<Index_Item>& items) {
  size_t total = 0;
  for (const auto& bib : panel.Files) total += bib->Entries.size();
  items.clear();
  items.reserve(total);
  for (size_t f = 0; f < panel.Files.size(); f++)
    for (BibEntry& entry : panel.Files[f]->Entries)
      if (search.empty() || Entry_Matches(entry, search)) items.push_back({&entry, static_cast<int>(f)});
  // Entries with equal keys, in one file or in several, come in no fixed order among themselves.
  std::sort(items.begin(), items.end(),
            [](const Index_Item& x, const Index_Item& y) { return Compare_Keys(x.Entry->Key, y.Entry->Key) < 0; });
}

std::string Row_Text(const PanelModel& panel, const Index_Item& item) {
  if (!item.Entry) return std::string();
  // An index outside the list is shown as a number in place of the file name, as in "smith (7)".
  if (item.FileIndex < 0 || item.FileIndex >= panel.File_Count()) return item.Entry->Key + " (" + std::to_string(item.FileIndex) + ")";
  return item.Entry->Key + " (" + panel.Files[item.FileIndex]->BaseName + ")";
}

// Matches the row as displayed, so a long prefix may run on into the file name. An empty prefix
// matches the first row; no match gives -1.
int Find_Prefix(const PanelModel& panel, const std::vector<Index_Item>& items, const std::string& prefix) {
  for (size_t i = 0; i < items.size(); i++) {
    std::string text = Row_Text(panel, items[i]);
    if (text.size() < prefix.size()) continue;
    size_t k = 0;
    while (k < prefix.size() && Ascii_Lower(text[k]) == Ascii_Lower(prefix[k])) ++k;
    if (k == prefix.size()) return static_cast<int>(i);
  }
  return -1;
}

// Valid UTF-8 passes unchanged. Otherwise the whole text is read in the selected code page: a lone
// byte E9 fails as UTF-8 and, under CP1252, comes back as C3 A9.
std::string Display_Text(const std::string& bytes) {
  std::u32string decoded = Utf8_Decode(bytes);
  if (decoded.find(U'\uFFFD') == std::u32string::npos) return bytes;
  return Utf8_Encode(From_CodePage(bytes));
}

}  // namespace quorvel
