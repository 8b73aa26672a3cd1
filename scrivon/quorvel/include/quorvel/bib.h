// The bibliography editor's in-memory .bib model, without any GUI.
//
// Text is kept as the file's 8-bit bytes; a macro (abbreviation) reference inside a value is its
// name between the marks kMacroOpen (0x02) and kMacroClose (0x05).  Entry types and field names
// live in two process-wide tables that only grow; entries refer to them by slot.
//
// Loading never runs the parser in this process: Load_Bib starts the program named by
// Set_Parser_Program with its internal option, restricted to reading nothing but the bytes it was
// handed, and reads the records it sends on a pipe.  A child that dies, overruns its limits or
// sends malformed records fails the load with a log line; the editor's other files are untouched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel {

constexpr char kMacroOpen = '\x02';
constexpr char kMacroClose = '\x05';

constexpr int kTypeSlots = 128;
constexpr int kFieldSlots = 512;
constexpr size_t kMessageBytes = 8192;

struct BibField {
  int FieldIndex = 0;   // slot in Field_Table
  std::string Value;    // bytes with macro marks
};

struct BibEntry {
  int TypeIndex = 0;    // slot in Type_Table
  std::string Key;
  std::vector<BibField> Fields;  // a "crossref" field stands in slot 0
};

struct BibString {
  std::string Name;
  std::string Value;
};

struct BibComment {
  std::string Text;
};

struct BibFile {
  intptr_t LockHandle = 0;  // taken and released by the command processor, never here
  int InUse = 0;
  std::string Path;         // as passed to Load_Bib
  std::string RealPath;     // Path with its links resolved at load (empty when it did not exist)
  int ReadOnly = 0;         // nonzero: Save_Bib refuses the file
  int Modified = 0;
  int BackupDone = 0;
  std::string LastBackup;   // the backup the last successful save made (empty when none)
  std::string BaseName;     // file name without folder and without everything from its first '.'
  std::vector<BibString> Strings;    // file order
  std::vector<BibEntry> Entries;     // file order (New_Entry puts new ones first)
  std::vector<BibComment> Comments;  // file order
  int ErrorCount = 0;
  int WarningCount = 0;
  std::string Messages;     // "KIND: line N: text\r\n" lines, at most kMessageBytes - 5 bytes
  std::string Preamble;     // every preamble part followed by "\r\n"; no size limit
};

// ---- name tables ----------------------------------------------------------------------------

// Presets Type_Table with "** UNKNOWN **", "COMMENT", "PREAMBLE", "STRING"; empties Field_Table.
void Init_Tables();
const std::vector<std::string>& Type_Table();
const std::vector<std::string>& Field_Table();
// 0 for a null or empty name; the first slot equal ignoring ASCII case; else a new slot.
// -1 when the table is full (128 types, 512 fields): the name is not added.
int Lookup_Type(const char* name);
int Lookup_Field(const char* name);
// Gives the slots from `types`/`fields` on back (a load that failed takes its new names back).
void Truncate_Tables(size_t types, size_t fields);

// Registers every type of the program's .ini (sections not beginning with '*'), in file order.
// False when the file cannot be read.
bool Register_Ini_Types(const std::string& iniPath);
// The .ini beside a program: its file name's extension replaced by ".ini", else ".ini" appended.
std::string Ini_Path_For(const std::string& programPath);

// ---- files ----------------------------------------------------------------------------------

// The program that parses for Load_Bib (this one's own file when never set).
void Set_Parser_Program(const std::string& path);
// How long a parser child may take (60 seconds unless set) before it is stopped and its load fails.
void Set_Parser_Seconds(int seconds);
// A file of at least twice this (512 KiB unless set; 0: never) is cut at entries into pieces of
// about this size (at most 4), parsed by children of their own at the same time; the records come
// together in file order and the messages keep the file's line numbers.  Only a file whose
// entries are all brace-delimited and balanced, with nothing but blanks between them where it is
// cut, is cut (Split_Points), so that each piece parses as it does in the whole.
void Set_Split_Bytes(size_t bytes);
// The offsets where such a file is cut (none for a file of another shape or a small one).
std::vector<size_t> Split_Points(const std::string& text, size_t pieceBytes);

// Null when the file cannot be opened ("ERROR: Can't open file: "), the parser child fails, or a
// name table is full; the tables are then as before the call.
std::unique_ptr<BibFile> Load_Bib(const std::string& path);
// Load_Bib of each file in turn, handed to `each` in the order given (null as Load_Bib gives it);
// the parsers of the next few files run meanwhile.
void Load_Bibs(const std::vector<std::string>& paths,
               const std::function<void(const std::string&, std::unique_ptr<BibFile>)>& each);

// A new entry at the head of Entries, carrying the template's mandatory fields (all of them with
// `allFields`).  `templ` holds lines "name=value"; lines beginning with '*' or without '=' are
// skipped.  Null when a name table is full.
BibEntry* New_Entry(BibFile& bib, const std::string& key, const std::string& type,
                    const std::vector<std::string>& templ, bool allFields);

// 1 when some field value holds `text` (ASCII letters without case), else 0.
int Entry_Matches(const BibEntry& entry, const std::string& text);

// The parser's message sink for the file being built: counts it and keeps its line.
// Classes as the parser numbers them: 0 notice, 1-3 warnings, 4 lexical, 5 syntax, 6 usage,
// 7 internal error.
void Bib_Error(BibFile& bib, int errclass, int line, const std::string& message);

// The base name of a path as BaseName holds it.
std::string Base_Name(const std::string& path);

}  // namespace quorvel
