// The editing decisions of the panel's dialogs, on the model alone: the key and value checks,
// new, renamed and removed entries, the commit of an edited entry's rows, @STRING definitions,
// the preamble's check and the text of the messages dialog.  The dialogs (window.h) show the
// boxes these answers stand for; tests and fuzz targets call them without a display.
//
// Keys, names and values are 8-bit text in the selected code page, macro references between
// kMacroOpen and kMacroClose (bib.h).
#pragma once

#include <string>
#include <vector>

#include "quorvel/command.h"

namespace quorvel {

// ---- keys and values ------------------------------------------------------------------------

// The characters a key (of an entry or a @STRING, or a field name) may not hold: double quote,
// '#', '%', '\'', '(', ')', ',', '=', '{', '}' and the blank.
bool Is_Key_Char(char c);
bool Has_Key_Chars(const std::string& key);
// Removes every key character; always 1.
int Filter_Key(std::string& key);
// A typed key or name: every byte up to 32 removed (blanks and control characters anywhere).
std::string Read_Key(const std::string& typed);
// Null when the value is well-formed, else the first finding (a static text).
const char* Check_Value(const std::string& value);

// The entry of the file with the key ignoring ASCII case, or -1.
int Find_Entry(const BibFile& bib, const std::string& key);

// ---- new and renamed entries ----------------------------------------------------------------

enum class KeyVerdict {
  Ok,
  Empty,        // nothing left of the key
  InvalidChars, // key characters in it: ask, then clean with Filter_Key
  NoFile,       // the target file is not open (or read-only)
  Unchanged,    // a rename to the very same key
  InFile,       // the target file has it (any letter case): refused
  InOther,      // another open file has it: ask whether to add a duplicate
};

// The checks of a new entry's key (already read with Read_Key) for the file at `fileIndex`.
KeyVerdict Check_New_Key(const PanelModel& panel, int fileIndex, const std::string& key);
// The checks of a new key for `entry` of the file at `fileIndex` (the entry itself counts, so a
// change of letter case alone is refused).
KeyVerdict Check_Rename(const PanelModel& panel, int fileIndex, const BibEntry& entry, const std::string& key);

// The template of a new entry: the type's section of the .ini as "name=value" lines (at most
// 2048 bytes), or the one line "crossref=*" for a crossref child.
std::vector<std::string> Entry_Template(const std::string& iniPath, const std::string& type, bool crossref);
// Adds the entry at the head of the file's entries with the template's mandatory fields; with a
// crossref key the first field (crossref) names it.  The new entry, or null (a full name table).
// Pointers into that file's entries move.
BibEntry* Add_Entry(PanelModel& panel, int fileIndex, const std::string& key, const std::string& type,
                    const std::string& crossrefKey);
// Gives the entry at `entryIndex` of the file the new key; every entry before it in the same
// file whose first crossref field named the old key (any letter case) names the new one.
void Rename_Entry(PanelModel& panel, int fileIndex, size_t entryIndex, const std::string& newKey);

// ---- removal --------------------------------------------------------------------------------

// The keys of the entries before `entryIndex` in the file whose first crossref names that entry,
// as "`k1', `k2'" (empty when none).
std::string Crossref_Referrers(const BibFile& bib, size_t entryIndex);
// The box text when the entry may not be removed (its referrers), else empty.
std::string Removal_Refusal(const BibFile& bib, size_t entryIndex);

// ---- the commit -----------------------------------------------------------------------------

// One own row of the entry pane in edit mode: the field name and value as stored bytes.
struct EditRow {
  std::string Name;
  std::string Value;
};

struct CommitChanges {
  bool TypeChanged = false;
  int Added = 0;
  int Modified = 0;
  int Removed = 0;  // shown fields with no own row any more
  bool Any() const { return TypeChanged || Added || Modified || Removed; }
};

// How many fields of the entry had a row: the first min(fields, rows) (16 in the window).
constexpr int kShownFields = 16;
// `newType` is a Type_Table slot, or -1 when no type is chosen (the entry keeps its own).
CommitChanges Count_Changes(const BibEntry& entry, const std::vector<EditRow>& rows, int newType);
// The commit question's text.
std::string Commit_Question(const CommitChanges& changes);
// The findings of the rows' values as box texts, one per faulty row, in row order.
std::vector<std::string> Commit_Findings(const std::vector<EditRow>& rows);
// The new record: the rows' fields in row order, then the entry's fields that had no row
// (beyond the shown ones) unchanged.  Null type (-1) keeps the entry's type.  False (and
// nothing built) when a name table is full.
bool Build_Committed(const BibEntry& entry, const std::vector<EditRow>& rows, int newType, BibEntry& out);

// ---- @STRING definitions --------------------------------------------------------------------

// The definition of the file with the name ignoring case, or -1.
int Find_String(const BibFile& bib, const std::string& name);
// The list item of a definition: name, " = ", value.
std::string String_Item(const BibString& s);
// The key of a list item: its text up to the first blank.
std::string Item_Key(const std::string& item);

enum class StringVerdict { Ok, Empty, InvalidChars, Exists, BadValue };
// The checks of a new definition (key read with Read_Key); `finding` gets Check_Value's text.
StringVerdict Check_New_String(const BibFile& bib, const std::string& key, const std::string& value,
                               const char** finding);

// ---- the preamble and the messages ----------------------------------------------------------

// The preamble text cut into pieces at carriage returns (a line feed right after one belongs to
// the separator).
std::vector<std::string> Preamble_Pieces(const std::string& text);
// One box text per faulty piece (empty when the text may be stored).
std::vector<std::string> Preamble_Findings(const std::string& text);

struct MessagesHeadline {
  std::string Text;
  unsigned char Red, Green, Blue;
};
MessagesHeadline Messages_Headline(const PanelModel& panel);
// The messages dialog's text: the command messages, then one part per open file.
std::string Messages_Text(const PanelModel& panel);

// The keyboard help of edit mode: the fixed lines, then the type's description, cut to 1023
// bytes at a character boundary when the text is UTF-8.
std::string Edit_Help_Text(const std::string& type, const std::string& description);

}  // namespace quorvel
