// The normalised .bib writer and the save with its backup.
#include "quorvel/writer.h"

#include <time.h>

#include <cstdio>

#include "platform/savefile.h"
#include "quorvel/log.h"

namespace quorvel {

namespace {

// Adds one brace for each still open and then the literal's own, so depth 2 ends in "}}}".
void CloseLiteral(int depth, std::string& out) {
  if (depth > 0) {
    Log_Message(messages::Severity::Warning, "WARNING: ", "unclosed braces in saved string, close them");
    out.append(static_cast<size_t>(depth), '}');
  }
  out += '}';
}

}  // namespace

// Turns the editor's form into BibTeX: text between the macro marks is written bare, other text in
// braces, and the pieces are joined by " # ". A marked jan followed by " 1990" gives "jan # {
// 1990}".
void Write_Value(const std::string& value, std::string& out) {
  if (value.empty()) {
    out += "{}";
    return;
  }
  // Digits alone need no braces in BibTeX: "1990" stays bare, "1990a" does not.
  if (value.find_first_not_of("0123456789") == std::string::npos) {
    out += value;
    return;
  }
  bool literal = false, first = true;
  int depth = 0, marks = 0;
  for (char c : value) {
    if (c == kMacroOpen) {
      if (marks > 0) Log_Message(messages::Severity::Error, "ERROR: Recursive Abbreviation: ", value.c_str());
      ++marks;
      // A literal must be balanced and closed before the macro starts, or the " # " would become
      // part of its text.
      if (literal) CloseLiteral(depth, out);
      if (!first) out += " # ";
      first = false;
      literal = false;
    } else if (c == kMacroClose) {
      --marks;
    } else {
      // Inside the marks characters are copied without opening a literal, and braces there do not
      // change the depth.
      if (marks == 0) {
        if (!literal) {
          if (!first) out += " # ";
          out += '{';
          literal = true;
          depth = 0;
        }
        if (c == '{') {
          ++depth;
        } else if (c == '}') {
          // A closing brace with no partner would end the literal early, so it gets one just
          // before it: "a}b" is written as "{a{}b}".
          if (depth == 0) {
            Log_Message(messages::Severity::Warning, "WARNING: ", "not opened extra braces, prepended by brace.");
            out += '{';
          } else {
            --depth;
          }
        }
      }
      out += c;
      first = false;
    }
  }
  if (literal) CloseLiteral(depth, out);
}

// Strings are written ahead of the entries because BibTeX must have read a macro's definition
// before its use.
std::string Write_Bib(const BibFile& bib) {
  std::string out;
  for (const BibComment& comment : bib.Comments) out += "@COMMENT{" + comment.Text + "}\n";
  if (!bib.Comments.empty()) out += "\n";
  if (!bib.Preamble.empty()) {
    out += "@PREAMBLE{";
    const std::string& text = bib.Preamble;
    size_t at = 0;
    bool firstLine = true;
    // Lines end in "\r" or "\r\n" and each is written as a value of its own: "a\r\nb" becomes
    // "{a}", a new line and "# {b}". A line end at the very end adds no empty piece.
    while (at < text.size()) {
      size_t cr = text.find('\r', at);
      std::string line = text.substr(at, cr == std::string::npos ? std::string::npos : cr - at);
      if (!firstLine) out += "\n\t# ";
      Write_Value(line, out);
      firstLine = false;
      if (cr == std::string::npos) break;
      at = cr + 1;
      if (at < text.size() && text[at] == '\n') ++at;
    }
    out += " }\n\n";
  }
  for (const BibString& string : bib.Strings) {
    out += "@STRING{" + string.Name + " = ";
    Write_Value(string.Value, out);
    out += "}\n";
  }
  if (!bib.Strings.empty()) out += "\n";
  const auto& types = Type_Table();
  const auto& fields = Field_Table();
  for (const BibEntry& entry : bib.Entries) {
    out += "@";
    // An index outside the type table falls back to "misc" instead of reading past the end.
    out += entry.TypeIndex >= 0 && static_cast<size_t>(entry.TypeIndex) < types.size() ? types[entry.TypeIndex] : "misc";
    out += "{" + entry.Key;
    for (const BibField& field : entry.Fields) {
      // The comma goes before each field, so none trails after the last one and an entry without
      // fields has none.
      out += ",\n\t";
      out += field.FieldIndex >= 0 && static_cast<size_t>(field.FieldIndex) < fields.size() ? fields[field.FieldIndex] : "";
      out += " = ";
      Write_Value(field.Value, out);
    }
    out += "\n}\n";
  }
  return out;
}

std::string Backup_Name(const BibFile& bib, int attempt, long long now) {
  // A negative time asks for the present one. Save_Bib passes a fixed time instead, so its
  // attempts differ in the letter alone.
  if (now < 0) now = static_cast<long long>(time(nullptr));
  int t[6];
  platform::LocalTime(now, t);
  char stamp[64];
  snprintf(stamp, sizeof stamp, ".Backup-%4d%02d%02d-%02d%02d%02d", t[0], t[1], t[2], t[3], t[4], t[5]);
  std::string name = (bib.RealPath.empty() ? bib.Path : bib.RealPath) + stamp;
  // The first attempt has no letter, so attempt 1 adds 'B' and attempt 25 adds 'Z'.
  if (attempt > 0) name += static_cast<char>('A' + attempt % 26);
  return name;
}

// Returns 1 when saved and 0 otherwise. The flags change after the commit, so a failed save leaves
// the file modified and its backup still due.
int Save_Bib(BibFile& bib) {
  if (bib.ReadOnly) {
    Log_Message(messages::Severity::Error, "ERROR: ReadOnly Bib-file: ", bib.Path.c_str());
    return 0;
  }
  std::string target = bib.RealPath.empty() ? bib.Path : bib.RealPath;
  std::string backup;
  // A backup is made by the first successful save, and then if the target exists; later saves hand
  // Commit an empty name.
  if (!bib.BackupDone && platform::PathExists(target)) {
    long long now = static_cast<long long>(time(nullptr));
    for (int attempt = 0; attempt < 26 && backup.empty(); ++attempt) {
      std::string name = Backup_Name(bib, attempt, now);
      if (!platform::PathExists(name)) backup = name;
    }
    if (backup.empty()) {
      Log_Message(messages::Severity::Error, "ERROR: Can't rename to BAK-file the Bib-file: ", bib.Path.c_str());
      return 0;
    }
  }
  std::string text = Write_Bib(bib);
  platform::SaveFile save;
  if (!save.Begin(target)) {
    Log_Message(messages::Severity::Error, "ERROR: Can't open file: ", (bib.Path + ": " + save.Error()).c_str());
    return 0;
  }
  save.Write(text.data(), text.size());
  if (!save.Commit(backup)) {
    // The start of the error text tells a failed backup from a failed write, so this prefix must
    // stay in step with the wording of SaveFile.
    if (save.Error().rfind("the backup", 0) == 0)
      Log_Message(messages::Severity::Error, "ERROR: Can't rename to BAK-file the Bib-file: ", bib.Path.c_str());
    else
      Log_Message(messages::Severity::Error, "ERROR: Can't write file: ", (bib.Path + ": " + save.Error()).c_str());
    return 0;
  }
  bib.LastBackup = backup;
  bib.BackupDone = 1;
  bib.Modified = 0;
  return 1;
}

}  // namespace quorvel
