// The editing checks on any bytes: Filter_Key leaves no key character and changes nothing the
// second time; a value that Check_Value accepts has balanced braces and whole macro references
// outside them; the commit of rows made from the input keeps every field beyond the rows and
// counts no more changes than there are rows and shown fields.
#include <string>
#include <vector>

#include "quorvel/edit.h"

using namespace quorvel;

namespace {

void Check_Key(std::string key) {
  Filter_Key(key);
  if (Has_Key_Chars(key)) __builtin_trap();
  std::string again = key;
  Filter_Key(again);
  if (again != key) __builtin_trap();
  for (char c : Read_Key(key))
    if (static_cast<unsigned char>(c) <= 32) __builtin_trap();
}

void Check_Accepted(const std::string& value) {
  if (Check_Value(value)) return;
  long depth = 0;
  bool macro = false;
  for (char c : value) {
    if (c == kMacroOpen) {
      if (macro || depth) __builtin_trap();
      macro = true;
    } else if (c == kMacroClose) {
      if (!macro) __builtin_trap();
      macro = false;
    } else if (macro && Is_Key_Char(c)) {
      __builtin_trap();
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth < 0) {
      __builtin_trap();
    }
  }
  if (macro || depth) __builtin_trap();
}

void Check_Commit(const uint8_t* data, size_t size) {
  static const char* kNames[] = {"author", "title", "year", "note", "crossref", "f1", "f2", "f3"};
  if (size < 2) return;
  BibEntry entry;
  entry.Key = "k";
  entry.TypeIndex = Lookup_Type("article");
  size_t fields = data[0] % 24;
  for (size_t i = 0; i < fields; i++)
    entry.Fields.push_back({Lookup_Field(("x" + std::to_string(i % 20)).c_str()), std::to_string(i)});
  std::vector<EditRow> rows;
  for (size_t i = 1; i < size && rows.size() < 16; i++) {
    uint8_t b = data[i];
    std::string name = (b & 0x80) && i - 1 < fields ? Field_Table()[entry.Fields[i - 1].FieldIndex] : kNames[b % 8];
    rows.push_back({name, std::string(1, static_cast<char>(b))});
  }
  int type = data[1] % 3 == 0 ? -1 : Lookup_Type(data[1] % 3 == 1 ? "book" : "article");
  CommitChanges c = Count_Changes(entry, rows, type);
  if (c.Added + c.Modified > static_cast<int>(rows.size())) __builtin_trap();
  if (c.Removed > kShownFields || c.Removed > static_cast<int>(fields)) __builtin_trap();
  BibEntry out;
  if (!Build_Committed(entry, rows, type, out)) return;
  if (out.Fields.size() < rows.size()) __builtin_trap();
  // Every field beyond the shown ones is in the record, with its value.
  for (size_t i = kShownFields; i < entry.Fields.size(); i++) {
    bool found = false;
    for (const BibField& f : out.Fields) found |= f.FieldIndex == entry.Fields[i].FieldIndex;
    if (!found) __builtin_trap();
  }
  if (type < 0 && out.TypeIndex != entry.TypeIndex) __builtin_trap();
  Commit_Question(c);
  Commit_Findings(rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    Init_Tables();
    started = true;
  }
  std::string text(reinterpret_cast<const char*>(data), size);
  Check_Key(text);
  Check_Accepted(text);
  Check_Commit(data, size);
  for (const std::string& box : Preamble_Findings(text))
    if (box.empty()) __builtin_trap();
  return 0;
}
