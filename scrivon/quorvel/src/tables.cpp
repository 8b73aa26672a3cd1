// The name tables, the .ini's entry types, new entries and the entry search.
#include <cstring>
#include <strings.h>

#include "platform/ini.h"
#include "quorvel/bib.h"
#include "quorvel/log.h"

namespace quorvel {

namespace {
std::vector<std::string> types = {"** UNKNOWN **", "COMMENT", "PREAMBLE", "STRING"};
std::vector<std::string> fields;

int Lookup(std::vector<std::string>& table, size_t slots, const char* name) {
  for (size_t i = 0; i < table.size(); ++i)
    if (strcasecmp(table[i].c_str(), name) == 0) return static_cast<int>(i);
  if (table.size() >= slots) return -1;
  table.emplace_back(name);
  return static_cast<int>(table.size() - 1);
}
}  // namespace

void Init_Tables() {
  types = {"** UNKNOWN **", "COMMENT", "PREAMBLE", "STRING"};
  fields.clear();
}

const std::vector<std::string>& Type_Table() { return types; }
const std::vector<std::string>& Field_Table() { return fields; }

int Lookup_Type(const char* name) {
  if (!name || !*name) return 0;
  return Lookup(types, kTypeSlots, name);
}

int Lookup_Field(const char* name) { return Lookup(fields, kFieldSlots, name ? name : ""); }

void Truncate_Tables(size_t typeCount, size_t fieldCount) {
  if (typeCount >= 4 && typeCount < types.size()) types.resize(typeCount);
  if (fieldCount < fields.size()) fields.resize(fieldCount);
}

std::string Ini_Path_For(const std::string& programPath) {
  size_t slash = programPath.rfind('/');
  size_t dot = programPath.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
    return programPath.substr(0, dot) + ".ini";
  return programPath + ".ini";
}

bool Register_Ini_Types(const std::string& iniPath) {
  platform::IniText ini;
  if (!platform::Ini_Load(iniPath, ini)) return false;
  for (const std::string& section : platform::Ini_SectionNames(ini)) {
    if (section.empty() || section[0] == '*') continue;
    if (Lookup_Type(section.c_str()) < 0) {
      Log_Message("ERROR: Type Table full at adding type: ", section.c_str());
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
  cut = name.find('.');
  if (cut != std::string::npos) name.resize(cut);
  return name;
}

BibEntry* New_Entry(BibFile& bib, const std::string& key, const std::string& type,
                    const std::vector<std::string>& templ, bool allFields) {
  Log_Message("Adding Entry: ", key.c_str());
  size_t typeCount = Type_Table().size(), fieldCount = Field_Table().size();
  BibEntry entry;
  entry.Key = key;
  entry.TypeIndex = Lookup_Type(type.c_str());
  if (entry.TypeIndex < 0) {
    Log_Message("ERROR: Type Table full at adding type: ", type.c_str());
    return nullptr;
  }
  for (const std::string& line : templ) {
    if (line.empty()) break;  // the list ends with an empty line
    Log_Message("Count: ", line.c_str());
    size_t eq = line.find('=');
    if (line[0] == '*' || eq == std::string::npos) continue;
    if (!allFields && (eq + 1 >= line.size() || line[eq + 1] != '*')) continue;
    std::string name = line.substr(0, eq);
    Log_Message("Adding empty field: ", name.c_str());
    int slot = Lookup_Field(name.c_str());
    if (slot < 0) {
      Log_Message("ERROR: Field Table full at adding field: ", name.c_str());
      Truncate_Tables(typeCount, fieldCount);
      return nullptr;
    }
    entry.Fields.push_back({slot, std::string()});
  }
  bib.Entries.insert(bib.Entries.begin(), std::move(entry));
  return &bib.Entries.front();
}

int Entry_Matches(const BibEntry& entry, const std::string& text) {
  for (const BibField& field : entry.Fields) {
    const std::string& v = field.Value;
    if (v.empty() || text.size() > v.size()) continue;
    for (size_t start = 0; start + text.size() <= v.size(); ++start)
      if (strncasecmp(v.c_str() + start, text.c_str(), text.size()) == 0) return 1;
  }
  return 0;
}

void Bib_Error(BibFile& bib, int errclass, int line, const std::string& message) {
  const char* kind = "INFO";
  switch (errclass) {
    case 1: case 2: case 3: kind = "WARNING"; bib.WarningCount++; break;
    case 4: kind = "ERROR"; bib.ErrorCount++; break;
    case 5: kind = "SYNTAX ERROR"; bib.ErrorCount++; break;
    case 6: kind = "FATAL ERROR"; bib.ErrorCount++; break;
    case 7: kind = "INTERNAL ERROR"; bib.ErrorCount++; break;
    default: break;
  }
  std::string prefix = std::string(kind) + ": line " + std::to_string(line) + ": ";
  Log_Message(prefix.c_str(), message.c_str());
  if (bib.Messages.size() + prefix.size() + message.size() < kMessageBytes - 4) {
    bib.Messages += prefix + message + "\r\n";
  } else {
    Log_Message("WARNIG: ", "Too many errors/warnings, forget last messages.");
  }
}

}  // namespace quorvel
