// The name tables, the .ini's entry types, new entries and the entry search.
#include <cstring>
#include <strings.h>

#include <unordered_map>

#include "platform/ini.h"
#include "quorvel/bib.h"
#include "quorvel/log.h"

namespace quorvel {

namespace {

// A table of names and its index by the name in ASCII lower case (the first spelling's slot).
struct NameTable {
  // A name's position here is its slot, the number entries store as TypeIndex or FieldIndex, so
  // names are added and removed at the end alone.
  std::vector<std::string> names;
  std::unordered_map<std::string, int> index;
  // Changes A to Z and leaves other bytes as they are, whatever the locale: "Title" and "TITLE"
  // both give "title", while accented letters must match exactly.
  static std::string Fold(const char* name) {
    std::string folded = name;
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
  }
  void Reset(std::vector<std::string> preset) {
    names.clear();
    index.clear();
    for (const std::string& name : preset) Add(name.c_str());
  }
  // Checks neither the capacity nor for duplicates; Lookup does both first. For a repeated name
  // emplace keeps the older index entry.
  int Add(const char* name) {
    names.emplace_back(name);
    int slot = static_cast<int>(names.size() - 1);
    index.emplace(Fold(name), slot);
    return slot;
  }
  // Finds the name or adds it. A full table still answers for known names; -1 means that the name
  // is new and has no room.
  int Lookup(size_t slots, const char* name) {
    auto it = index.find(Fold(name));
    if (it != index.end()) return it->second;
    if (names.size() >= slots) return -1;
    return Add(name);
  }
  void Truncate(size_t count) {
    while (names.size() > count) {
      // The index key is made from the name, so it has to be erased before the name is popped.
      index.erase(Fold(names.back().c_str()));
      names.pop_back();
    }
  }
};

NameTable& Types() {
  // Built on first use, so slots 0 to 3 hold the fixed names even if a lookup comes before
  // Init_Tables.
  static NameTable table = [] {
    NameTable t;
    t.Reset({"** UNKNOWN **", "COMMENT", "PREAMBLE", "STRING"});
    return t;
  }();
  return table;
}
NameTable& Fields() {
  static NameTable table;
  return table;
}

}  // namespace

// Field slots held by entries loaded earlier lose their names here, because the field table
// becomes empty.
void Init_Tables() {
  Types().Reset({"** UNKNOWN **", "COMMENT", "PREAMBLE", "STRING"});
  Fields().Reset({});
}

// This is the live table, not a copy: its size grows with later lookups, and a reference to one of
// its strings may not outlive an addition.
const std::vector<std::string>& Type_Table() { return Types().names; }
const std::vector<std::string>& Field_Table() { return Fields().names; }

int Lookup_Type(const char* name) {
  // No name means slot 0, "** UNKNOWN **", and adds nothing.
  if (!name || !*name) return 0;
  return Types().Lookup(kTypeSlots, name);
}

int Lookup_Field(const char* name) { return Fields().Lookup(kFieldSlots, name ? name : ""); }

void Truncate_Tables(size_t typeCount, size_t fieldCount) {
  // A count below 4 leaves the type table alone, so the four fixed names survive a rollback.
  if (typeCount >= 4) Types().Truncate(typeCount);
  Fields().Truncate(fieldCount);
}

std::string Ini_Path_For(const std::string& programPath) {
  size_t slash = programPath.rfind('/');
  size_t dot = programPath.rfind('.');
  // The dot must belong to the file name and not be its first character: "/opt/prog.exe" gives
  // "/opt/prog.ini", but "/opt/a.b/prog" and "/opt/.prog" get ".ini" appended.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
    return programPath.substr(0, dot) + ".ini";
  return programPath + ".ini";
}

// False means that the file could not be loaded or the table filled up; types added before that
// point stay.
bool Register_Ini_Types(const std::string& iniPath) {
  platform::IniText ini;
  if (!platform::Ini_Load(iniPath, ini)) return false;
  for (const std::string& section : platform::Ini_SectionNames(ini)) {
    if (section.empty() || section[0] == '*') continue;
    if (Lookup_Type(section.c_str()) < 0) {
      Log_Message(messages::Severity::Error, "ERROR: Type Table full at adding type: ", section.c_str());
      return false;
    }
  }
  return true;
}

std::string Base_Name(const std::string& path) {
  std::string name = path;
  size_t cut = name.rfind('\\');
  if (cut != std::string::npos) name = name.substr(cut + 1);
  cut = name.rfind('/');
  if (cut != std::string::npos) name = name.substr(cut + 1);
  // Cuts at the first dot, not the last: "lib/refs.old.bib" becomes "refs".
  cut = name.find('.');
  if (cut != std::string::npos) name.resize(cut);
  return name;
}

// The new entry goes in at index 0, so the index of every older entry in the file rises by one. On
// failure the result is null and bib is unchanged.
BibEntry* New_Entry(BibFile& bib, const std::string& key, const std::string& type,
                    const std::vector<std::string>& templ, bool allFields) {
  Log_Message(messages::Severity::Trace, "Adding Entry: ", key.c_str());
  // Both sizes are copied before the first lookup, so a failure further down can take back the
  // names added here.
  size_t typeCount = Type_Table().size(), fieldCount = Field_Table().size();
  BibEntry entry;
  entry.Key = key;
  entry.TypeIndex = Lookup_Type(type.c_str());
  if (entry.TypeIndex < 0) {
    Log_Message(messages::Severity::Error, "ERROR: Type Table full at adding type: ", type.c_str());
    return nullptr;
  }
  for (const std::string& line : templ) {
    if (line.empty()) break;  // the list ends with an empty line
    Log_Message(messages::Severity::Trace, "Count: ", line.c_str());
    size_t eq = line.find('=');
    if (line[0] == '*' || eq == std::string::npos) continue;
    // Without allFields a field needs a '*' right after the '=': "author=*" is taken, "note=" is
    // skipped. The length test covers a line that ends in '='.
    if (!allFields && (eq + 1 >= line.size() || line[eq + 1] != '*')) continue;
    std::string name = line.substr(0, eq);
    Log_Message(messages::Severity::Trace, "Adding empty field: ", name.c_str());
    int slot = Lookup_Field(name.c_str());
    if (slot < 0) {
      Log_Message(messages::Severity::Error, "ERROR: Field Table full at adding field: ", name.c_str());
      Truncate_Tables(typeCount, fieldCount);
      return nullptr;
    }
    entry.Fields.push_back({slot, std::string()});
  }
  bib.Entries.insert(bib.Entries.begin(), std::move(entry));
  return &bib.Entries.front();
}

// Searches the field values without regard to case; the key and the type are not looked at. An
// empty text matches as soon as one value is not empty.
int Entry_Matches(const BibEntry& entry, const std::string& text) {
  for (const BibField& field : entry.Fields) {
    const std::string& v = field.Value;
    if (v.empty() || text.size() > v.size()) continue;
    // The last start still leaves room for the whole text: "GNU" in "More gnus" tries 0 to 6 and
    // hits at 5.
    for (size_t start = 0; start + text.size() <= v.size(); ++start)
      if (strncasecmp(v.c_str() + start, text.c_str(), text.size()) == 0) return 1;
  }
  return 0;
}

void Bib_Error(BibFile& bib, int errclass, int line, const std::string& message) {
  const char* kind = "INFO";
  messages::Severity severity = messages::Severity::Trace;
  // Classes 1 to 3 count as warnings and 4 to 7 as errors. Another class stays "INFO", is logged
  // as a trace and counts as neither.
  switch (errclass) {
    case 1: case 2: case 3: kind = "WARNING"; bib.WarningCount++; break;
    case 4: kind = "ERROR"; bib.ErrorCount++; break;
    case 5: kind = "SYNTAX ERROR"; bib.ErrorCount++; break;
    case 6: kind = "FATAL ERROR"; bib.ErrorCount++; break;
    case 7: kind = "INTERNAL ERROR"; bib.ErrorCount++; break;
    default: break;
  }
  if (errclass >= 1 && errclass <= 7)
    severity = errclass <= 3 ? messages::Severity::Warning : messages::Severity::Error;
  std::string prefix = std::string(kind) + ": line " + std::to_string(line) + ": ";
  Log_Message(severity, prefix.c_str(), message.c_str());
  // The sum leaves out the line end, so after its two bytes Messages holds at most kMessageBytes -
  // 3. Counting and logging go on when the text is dropped.
  if (bib.Messages.size() + prefix.size() + message.size() < kMessageBytes - 4) {
    bib.Messages += prefix + message + "\r\n";
  } else {
    Log_Message(messages::Severity::Trace, "WARNIG: ", "Too many errors/warnings, forget last messages.");
  }
}

}  // namespace quorvel
