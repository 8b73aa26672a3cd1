// INI files with the profile semantics the suite was written against.
//
// Reading:
// - section and key names compare without regard to ASCII letter case;
// - blanks and tabs around names and values are trimmed; a value wrapped in a matching pair of
//   double quotes or apostrophes loses them (so " x " written in quotes keeps its blanks);
// - a line whose first non-blank character is ';' is a comment; lines of a section that hold no
//   '=' are not keys; lines before the first section belong to none;
// - when a section or a key appears twice, the first one wins; a section that appears twice is
//   read as one, in file order;
// - results are cut to the caller's buffer (see Ini_ReadString).
// A path without any '/' names a file in the system folder (platform::SystemFolder), as bare
// profile names did on the system this suite comes from.
//
// Writing changes one line (or adds one, or removes a key or a section) and keeps every other
// byte of the file.  A write takes an exclusive lock on the file, writes the new text to a
// temporary file beside it, flushes it to disk and renames it over the old one: readers see the
// old file or the new one, never a part, a crash leaves one of the two, and writers of several
// processes take turns, so that none loses another's change.
//
// Nothing here throws; failures are results.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// ---- a parsed text ----------------------------------------------------------------------

enum class IniLineKind { Blank, Comment, Section, Entry, Other };

// One line of an INI text, as offsets into the text.  `end` excludes the line break, `next` is
// where the following line starts.  For a Section, `name` is the section name; for an Entry the
// trimmed key, with the value (trimmed, quotes removed) and where the value's text starts.
struct IniLine {
  IniLineKind kind = IniLineKind::Blank;
  size_t begin = 0;
  size_t end = 0;
  size_t next = 0;
  size_t valueBegin = 0;
  std::string name;
  std::string value;
};

struct IniText {
  std::string text;
  std::vector<IniLine> lines;
  bool crlf = false;  // the first line break is "\r\n": new lines follow that style
};

IniText Ini_Parse(std::string text);

// The first entry of the key in the sections of that name, or null.
const IniLine* Ini_FindEntry(const IniText& ini, const char* section, const char* key);
// Section names in file order, each once (as first spelled).
std::vector<std::string> Ini_SectionNames(const IniText& ini);
// Keys of the section in file order, each once (as first spelled); empty when it is absent.
std::vector<std::string> Ini_KeyNames(const IniText& ini, const char* section);
bool Ini_HasSection(const IniText& ini, const char* section);

// Applies one change to the text (and parses it again):
//   section, key, value: sets the key (the first occurrence; added at the end of the first
//                        section of that name, or in a new section at the end of the text);
//   value null:          removes every occurrence of the key in the sections of that name;
//   key null:            removes every section of that name with all its lines.
// Values that would not read back as written (blanks at either end, quotes around) are written
// in double quotes.  Refuses (false, with `error`) names or values that hold a line break (they
// would add lines to the file), an empty section or key name, a section name with ']', a key with '=' or one that
// starts with '[' or ';'.  A change that changes nothing returns true.
bool Ini_Edit(IniText& ini, const char* section, const char* key, const char* value, std::string* error = nullptr);

// ---- files -------------------------------------------------------------------------------

// Files larger than this are not read (they are no INI files) and not written.
constexpr size_t kIniMaxFileSize = 16u << 20;

// The file behind a profile path: a path without '/' lies in the system folder.
std::string Ini_ResolvePath(const std::string& path);

// Reads the file (missing, unreadable or oversized: false, `ini` empty).
bool Ini_Load(const std::string& path, IniText& ini);

// The profile read, into out[0 .. size-1]:
//   section null: the section names, each with a zero, then one more zero;
//   key null:     the key names of the section the same way;
//   otherwise:    the value of the key, or `fallback` (trailing blanks dropped; null is "")
//                 when the file, the section or the key is absent.
// A value that does not fit is cut to size - 1 characters and the result is size - 1; a list
// that does not fit is cut, ends with two zeros, and the result is size - 2.  Otherwise the
// result is the number of characters written without the final zero.  size 0 writes nothing.
size_t Ini_ReadString(const std::string& path, const char* section, const char* key, const char* fallback, char* out,
                      size_t size);

// Convenience forms of the read: true and the value when the key is present.
bool Ini_Get(const std::string& path, const char* section, const char* key, std::string& value);
std::vector<std::string> Ini_Keys(const std::string& path, const char* section);
std::vector<std::string> Ini_Sections(const std::string& path);

// The one crash-safe edit of a file, under which the profile write and the registry store both
// run: takes an exclusive lock on the file (made with `createMode` when missing), reads it, lets
// `edit` change the parsed text, writes the result to a temporary file beside it, flushes that to
// disk, renames it over the file (keeping the file's mode) and flushes the folder.  A link is
// followed: the file it names is replaced, the link stays.  A writer that waited for the lock of
// a file that another writer has since replaced starts again on the new one.  On every outcome
// but Written the file is left as it was and no temporary file remains.
enum class IniFileEdit {
  Written,    // the new text is in place
  Unchanged,  // the edit changed nothing; nothing was written
  Declined,   // `edit` returned false; nothing was written (the edit tells why its own way)
  TooLarge,   // the new text would exceed kIniMaxFileSize; nothing was written
  Failed,     // the system refused: `error` holds its reason
};
IniFileEdit Ini_EditFile(const std::string& path, unsigned createMode, const std::function<bool(IniText&)>& edit,
                         std::string* error = nullptr);

// The profile write (the changes of Ini_Edit, safely, see above).  A missing file is created
// (mode 0644 less the umask); an existing one keeps its mode.  A link is followed: the file it
// names is replaced, the link stays.  Section and key both null do nothing and succeed.
bool Ini_WriteString(const std::string& path, const char* section, const char* key, const char* value,
                     std::string* error = nullptr);

}  // namespace platform
