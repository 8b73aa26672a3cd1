// The editing decisions of the dialogs, without a display (see edit.h).
#include "quorvel/edit.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "platform/ini.h"
#include "quorvel/log.h"

namespace quorvel {

namespace {

bool Same_Key(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// The value of the entry's first crossref field, or null.
std::string* First_Crossref(BibEntry& entry) {
  // The result points into the entry, so callers can rewrite the value in place; it holds until
  // the fields change.
  for (BibField& f : entry.Fields)
    if (Same_Key(Field_Table()[f.FieldIndex], "crossref")) return &f.Value;
  return nullptr;
}
// The cast only shares the search above; nothing is written, and the result is const again.
const std::string* First_Crossref(const BibEntry& entry) { return First_Crossref(const_cast<BibEntry&>(entry)); }

// The range is tested first, so callers may index the file list once this has answered true.
bool Writable(const PanelModel& panel, int fileIndex) {
  return fileIndex >= 0 && fileIndex < panel.File_Count() && !panel.Files[fileIndex]->ReadOnly;
}

int Field_Slot_Of(const std::string& name) {
  // Lookup_Field adds a new name; a full table answers -1.
  return Lookup_Field(name.c_str());
}

}  // namespace

// The zero needs its own test, because strchr also finds the end of the string when asked for a
// zero.
bool Is_Key_Char(char c) { return c != 0 && strchr("\"#%'(),={} ", c) != nullptr; }

bool Has_Key_Chars(const std::string& key) { return std::any_of(key.begin(), key.end(), Is_Key_Char); }

// Removes the characters that Has_Key_Chars would refuse, and answers 1 whether or not there were
// any.
int Filter_Key(std::string& key) {
  key.erase(std::remove_if(key.begin(), key.end(), Is_Key_Char), key.end());
  return 1;
}

// Drops blanks and control characters wherever they stand: "smith 99" becomes "smith99". The
// unsigned cast keeps bytes above 127, which would otherwise be negative and lost where char is
// signed.
std::string Read_Key(const std::string& typed) {
  std::string key;
  for (char c : typed)
    if (static_cast<unsigned char>(c) > 32) key += c;
  return key;
}

// Walks the value once with a brace depth and a flag for being inside an abbreviation, and returns
// the first fault as a fixed text, or null when there is none. The two states exclude each other:
// no abbreviation opens inside braces, and no brace is allowed inside an abbreviation. "{a{b}"
// ends at depth 1 and is refused.
const char* Check_Value(const std::string& value) {
  bool abbreviation = false;
  long depth = 0;
  for (char c : value) {
    if (c == kMacroOpen) {
      if (abbreviation) return "Recursive Abbreviation is imposible";
      if (depth > 0) return "Abbreviation can't be appeared inside braces";
      abbreviation = true;
    } else if (c == kMacroClose) {
      if (!abbreviation) return "Closing Abbreviation without an opening";
      abbreviation = false;
    } else if (c == '{') {
      if (abbreviation) return "Invalid char in abbreviation";
      ++depth;
    } else if (c == '}') {
      if (abbreviation) return "Invalid char in abbreviation";
      // Tested before counting down, so "}{" is refused although its braces are equal in number.
      if (depth == 0) return "Unbalanced braces (extra `}')";
      --depth;
    } else if (abbreviation && Is_Key_Char(c)) {
      return "Invalid char in abbreviation";
    }
  }
  if (abbreviation) return "Unclosed abbreviation";
  if (depth > 0) return "Unbalanced braces (too few closing braces)";
  return nullptr;
}

// Compares without case and returns the first match, so "Smith" and "smith" can't both be added
// through Check_New_Key.
int Find_Entry(const BibFile& bib, const std::string& key) {
  for (size_t i = 0; i < bib.Entries.size(); i++)
    if (Same_Key(bib.Entries[i].Key, key)) return static_cast<int>(i);
  return -1;
}

KeyVerdict Check_New_Key(const PanelModel& panel, int fileIndex, const std::string& key) {
  if (key.empty()) return KeyVerdict::Empty;
  if (Has_Key_Chars(key)) return KeyVerdict::InvalidChars;
  // This stands before the search because it also guards the index into the file list; a read-only
  // file answers NoFile too.
  if (!Writable(panel, fileIndex)) return KeyVerdict::NoFile;
  if (Find_Entry(*panel.Files[fileIndex], key) >= 0) return KeyVerdict::InFile;
  // The target file was searched first, so a key found both there and elsewhere is reported as
  // InFile.
  for (int f = 0; f < panel.File_Count(); f++)
    if (f != fileIndex && Find_Entry(*panel.Files[f], key) >= 0) return KeyVerdict::InOther;
  return KeyVerdict::Ok;
}

KeyVerdict Check_Rename(const PanelModel& panel, int fileIndex, const BibEntry& entry, const std::string& key) {
  if (key.empty()) return KeyVerdict::Empty;
  if (Has_Key_Chars(key)) return KeyVerdict::InvalidChars;
  if (!Writable(panel, fileIndex)) return KeyVerdict::NoFile;
  // Must come before the search, which would find the entry itself and answer InFile.
  if (key == entry.Key) return KeyVerdict::Unchanged;
  if (Find_Entry(*panel.Files[fileIndex], key) >= 0) return KeyVerdict::InFile;
  for (int f = 0; f < panel.File_Count(); f++)
    if (f != fileIndex && Find_Entry(*panel.Files[f], key) >= 0) return KeyVerdict::InOther;
  return KeyVerdict::Ok;
}

std::vector<std::string> Entry_Template(const std::string& iniPath, const std::string& type, bool crossref) {
  // A crossref entry starts with this single field and never reads the ini file; Add_Entry counts
  // on it being the first.
  if (crossref) return {"crossref=*"};
  platform::IniText ini;
  std::vector<std::string> lines;
  // An ini file that can't be loaded gives an empty template, not an error.
  if (!platform::Ini_Load(iniPath, ini)) return lines;
  size_t bytes = 0;
  for (const std::string& key : platform::Ini_KeyNames(ini, type.c_str())) {
    const platform::IniLine* line = platform::Ini_FindEntry(ini, type.c_str(), key.c_str());
    if (!line) continue;
    std::string text = key + "=" + line->value;
    // The section as a 2048-byte profile read holds it: each line with its zero, two at the end.
    if (bytes + text.size() + 1 > 2046) break;
    // "title=*" counts 7 + 1 = 8 bytes. The loop ends at the first line that doesn't fit, so the
    // template is an unbroken start of the section, even if a later line is shorter.
    bytes += text.size() + 1;
    lines.push_back(std::move(text));
  }
  return lines;
}

BibEntry* Add_Entry(PanelModel& panel, int fileIndex, const std::string& key, const std::string& type,
                    const std::string& crossrefKey) {
  if (fileIndex < 0 || fileIndex >= panel.File_Count()) return nullptr;
  BibFile& bib = *panel.Files[fileIndex];
  const bool crossref = !crossrefKey.empty();
  // The key isn't checked here; Check_New_Key gives that verdict. When no entry can be made, the
  // file is not marked as modified.
  BibEntry* entry = New_Entry(bib, key, type, Entry_Template(panel.Ini_Path, type, crossref), false);
  if (!entry) return nullptr;
  // The crossref template has one field, so field 0 is the crossref and receives the parent's key.
  if (crossref && !entry->Fields.empty()) entry->Fields[0].Value = crossrefKey;
  bib.Modified++;
  return entry;
}

// Gives the entry its new key after pointing the crossref fields of earlier entries at it. BibTeX
// wants a parent to stand after the entries that refer to it, so those before it are the ones
// searched. The new key is taken as it is; Check_Rename is the place where it is judged.
void Rename_Entry(PanelModel& panel, int fileIndex, size_t entryIndex, const std::string& newKey) {
  if (fileIndex < 0 || fileIndex >= panel.File_Count()) return;
  BibFile& bib = *panel.Files[fileIndex];
  if (entryIndex >= bib.Entries.size()) return;
  const std::string oldKey = bib.Entries[entryIndex].Key;
  Log_Message(messages::Severity::Trace, "Fix crossref's on the entry: ", oldKey.c_str());
  for (size_t i = 0; i < entryIndex; i++) {
    std::string* value = First_Crossref(bib.Entries[i]);
    if (!value) continue;
    Log_Message(messages::Severity::Trace, "crossref= ", value->c_str());
    if (Same_Key(*value, oldKey)) *value = newKey;
  }
  bib.Entries[entryIndex].Key = newKey;
  bib.Modified++;
}

std::string Crossref_Referrers(const BibFile& bib, size_t entryIndex) {
  std::string list;
  if (entryIndex >= bib.Entries.size()) return list;
  const std::string& key = bib.Entries[entryIndex].Key;
  for (size_t i = 0; i < entryIndex; i++) {
    const std::string* value = First_Crossref(bib.Entries[i]);
    if (!value) continue;
    Log_Message(messages::Severity::Trace, "crossref= ", value->c_str());
    if (Same_Key(*value, key)) list += ", `" + bib.Entries[i].Key + "'";
  }
  // Each name was added with a comma and a blank in front; dropping the first two characters gives
  // "`a', `b'".
  return list.empty() ? list : list.substr(2);
}

// An empty answer means that no earlier entry refers to this one and it may be removed. The index
// is used for the text only after the referrers were found, which proves that it is in range.
std::string Removal_Refusal(const BibFile& bib, size_t entryIndex) {
  std::string referrers = Crossref_Referrers(bib, entryIndex);
  if (referrers.empty()) return referrers;
  return "The entry `" + bib.Entries[entryIndex].Key + "' can't be removed, because following entries:\n\n" + referrers +
         ".\n\nrefer it in `crossref' field.";
}

// Compares the rows of the pane with the stored entry. With fields author and title, and rows
// title (new text) and year, the result is one added, one modified and one removed. A negative
// type means that none was chosen and doesn't count as a change.
CommitChanges Count_Changes(const BibEntry& entry, const std::vector<EditRow>& rows, int newType) {
  CommitChanges c;
  c.TypeChanged = newType >= 0 && newType != entry.TypeIndex;
  std::vector<int> rowSlots;
  for (const EditRow& row : rows) {
    // This lookup may add the name to the field table, even if the user then declines the changes.
    int slot = Field_Slot_Of(row.Name);
    rowSlots.push_back(slot);
    int found = -1;
    // Searched from the end, so when a field name occurs twice the later value is the one
    // compared.
    for (int i = static_cast<int>(entry.Fields.size()) - 1; i >= 0; i--)
      if (entry.Fields[i].FieldIndex == slot) {
        found = i;
        break;
      }
    if (found < 0) c.Added++;
    else if (entry.Fields[found].Value != row.Value) c.Modified++;
  }
  // Fields beyond the shown ones had no row to be deleted from, so they don't count as removed;
  // Build_Committed keeps them.
  const size_t shown = std::min(entry.Fields.size(), static_cast<size_t>(kShownFields));
  for (size_t i = 0; i < shown; i++)
    if (std::find(rowSlots.begin(), rowSlots.end(), entry.Fields[i].FieldIndex) == rowSlots.end()) c.Removed++;
  return c;
}

std::string Commit_Question(const CommitChanges& c) {
  char text[512];
  snprintf(text, sizeof text,
           "There are changes in this entry:\n\n\tmodified type: \t%s\n\tadded fields: \t%d\n\tmodified fields: \t%d\n"
           "\tremoved fields: \t%d\n\nDo you want to accept these changes ?",
           c.TypeChanged ? "YES" : "NO", c.Added, c.Modified, c.Removed);
  return text;
}

// One text for each faulty row, in row order; an empty list means that the entry can be accepted.
std::vector<std::string> Commit_Findings(const std::vector<EditRow>& rows) {
  std::vector<std::string> boxes;
  for (const EditRow& row : rows)
    if (const char* finding = Check_Value(row.Value))
      boxes.push_back("Wrong syntax of value in the field: `" + row.Name + "':\n\n" + finding +
                      "\n\nIn this reason modification of entire entry can't be accepted.\nFix an error and try again.");
  return boxes;
}

// Builds a fresh entry from the rows and hands it over only when complete, so a failure leaves the
// output as it was. The key is never changed here; that is Rename_Entry's work.
bool Build_Committed(const BibEntry& entry, const std::vector<EditRow>& rows, int newType, BibEntry& out) {
  BibEntry built;
  built.TypeIndex = newType >= 0 ? newType : entry.TypeIndex;
  built.Key = entry.Key;
  for (const EditRow& row : rows) {
    int slot = Field_Slot_Of(row.Name);
    if (slot < 0) {
      Log_Message(messages::Severity::Error, "ERROR: Not enought memory for allocating new entry");
      return false;
    }
    built.Fields.push_back({slot, row.Value});
  }
  // Fields beyond the rows the pane has are kept as they are (unless a row took their name).
  for (size_t i = kShownFields; i < entry.Fields.size(); i++) {
    const BibField& f = entry.Fields[i];
    // Looks only at the fields made from rows, so kept fields that share a name with each other
    // all survive. The begin iterators are taken anew each time, since push_back may move the
    // fields.
    bool taken = std::any_of(built.Fields.begin(), built.Fields.begin() + static_cast<long>(rows.size()),
                             [&](const BibField& b) { return b.FieldIndex == f.FieldIndex; });
    if (!taken) built.Fields.push_back(f);
  }
  out = std::move(built);
  return true;
}

int Find_String(const BibFile& bib, const std::string& name) {
  for (size_t i = 0; i < bib.Strings.size(); i++)
    if (Same_Key(bib.Strings[i].Name, name)) return static_cast<int>(i);
  return -1;
}

std::string String_Item(const BibString& s) { return s.Name + " = " + s.Value; }

// Undoes String_Item: "jan = January" gives "jan". This works because a valid name holds no blank;
// an item without one is returned whole.
std::string Item_Key(const std::string& item) { return item.substr(0, item.find(' ')); }

StringVerdict Check_New_String(const BibFile& bib, const std::string& key, const std::string& value,
                               const char** finding) {
  // Cleared at once, so the caller finds a text only with BadValue. It points to one of the fixed
  // texts of Check_Value and needs no freeing.
  if (finding) *finding = nullptr;
  if (key.empty()) return StringVerdict::Empty;
  if (Has_Key_Chars(key)) return StringVerdict::InvalidChars;
  if (Find_String(bib, key) >= 0) return StringVerdict::Exists;
  if (const char* f = Check_Value(value)) {
    if (finding) *finding = f;
    return StringVerdict::BadValue;
  }
  return StringVerdict::Ok;
}

// Splits at a carriage return and takes a following line feed with it: "a\r\nb\rc" gives a, b and
// c. A line feed alone doesn't split. Empty text gives one empty piece, and a return at the end
// gives an empty last piece.
std::vector<std::string> Preamble_Pieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t cr = text.find('\r', start);
    if (cr == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, cr - start));
    start = cr + 1;
    if (start < text.size() && text[start] == '\n') ++start;
  }
}

// Each piece is checked by itself, so braces and abbreviations have to close within the piece
// where they open.
std::vector<std::string> Preamble_Findings(const std::string& text) {
  std::vector<std::string> boxes;
  for (const std::string& piece : Preamble_Pieces(text))
    if (const char* finding = Check_Value(piece))
      boxes.push_back(piece + "\n:" + finding + "\n\nWrong preamble can;t be accepted.\nFix it and then try again.");
  return boxes;
}

MessagesHeadline Messages_Headline(const PanelModel& panel) {
  int errors = 0, warnings = 0;
  for (const auto& bib : panel.Files) {
    errors += bib->ErrorCount;
    warnings += bib->WarningCount;
  }
  // Errors come before warnings. Messages of the command count as errors even when no file has
  // any, for example when a named file was not found.
  if (errors > 0 || !panel.Command_Messages.empty()) return {"There are errors in loading BIB files", 200, 0, 0};
  if (warnings > 0) return {"There are warnings in loading BIB files", 0, 128, 0};
  return {"There is no any messages related with loading BIB-files", 0, 0, 128};
}

std::string Messages_Text(const PanelModel& panel) {
  std::string text = panel.Command_Messages;
  char part[64];
  for (const auto& bib : panel.Files) {
    text += "The file: '" + bib->Path + "'";
    // The heading grows with what there is: "has 1 error and 2 warnings:", only one of the two, or
    // just the colon for a file without either.
    if (bib->ErrorCount || bib->WarningCount) text += " has";
    if (bib->ErrorCount) {
      snprintf(part, sizeof part, " %d error%s", bib->ErrorCount, bib->ErrorCount == 1 ? "" : "s");
      text += part;
    }
    if (bib->ErrorCount && bib->WarningCount) text += " and";
    if (bib->WarningCount) {
      snprintf(part, sizeof part, " %d warning%s", bib->WarningCount, bib->WarningCount == 1 ? "" : "s");
      text += part;
    }
    text += ":\n" + bib->Messages + "\n";
  }
  return text;
}

std::string Edit_Help_Text(const std::string& type, const std::string& description) {
  std::string text =
      "<Entry Editing> mode Accelerators:\n\tESC\tReturn to <Entry List> mode.\n"
      "\tAlt+E\tEdits currently selected field in large window.\n"
      "\tAlt+A\tAdd new Field with key name specified in bottom combo box.\n"
      "\tAlt+D\tDelete currently selected field.\n"
      "\tAlt+N\tRename currently selected field (change field key).\n"
      "\tAlt+S\tEdit Strings. It is useful to insert into a field reference on string.\n"
      "\tAlt+P\tEdit Preamble.\n"
      "\tEnter\tInsert proper \\cite command into your document.\n";
  text += "`" + type + "' entry is for " + description;
  constexpr size_t kMax = 1023;
  if (text.size() > kMax) {
    // The byte at the cut is the first one dropped. If it continues a character, the cut moves
    // back to that character's lead byte: a two-byte letter at 1022 and 1023 is left out whole.
    size_t cut = kMax;
    // Back over UTF-8 continuation bytes so that no character is cut in two.
    size_t back = cut;
    while (back > 0 && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    // A UTF-8 character has at most three continuation bytes, so a longer run isn't UTF-8 and the
    // plain limit stays.
    if (cut - back < 4) cut = back;
    text.resize(cut);
  }
  return text;
}

}  // namespace quorvel
