/*
 * Keeps two process-wide structures: a table of documents and one sorted list of keywords whose
 * targets name a document by its position in the table. Docurra_Init has to run first, since it
 * finds the INI file that Collect_Documents reads. Collect_Documents then resolves the [DOC]
 * entries to paths and adds them, and a label that is new brings in the keywords of the .ddf file
 * lying beside its document. The names from the word index are appended last. Because targets hold
 * positions, records must not be reordered or removed one by one while keywords refer to them.
 */
#include "docurra/catalogue.h"

#include <unistd.h>

#include <cstring>
#include <unordered_map>
#include <strings.h>

#include "Parvex.h"
#include "docurra/log.h"
#include "platform/ini.h"

namespace docurra {

namespace {

// Folds ASCII letters alone, whatever the locale, so the order of the keyword list cannot change
// with the user's language.
int Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Gives the order in which Add_Keyword sorts and Find_Keyword matches. The terminating zero takes
// part in the comparison, so a prefix comes first: "Page" against "pages" meets 0 and 's' and
// yields -1.
int Compare_Keywords(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int x = Lower(static_cast<unsigned char>(*a)), y = Lower(static_cast<unsigned char>(*b));
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

// The extra byte carries the terminating zero, so an empty text still takes one byte. A null
// result means the allocation failed, and callers have to test for it.
const char* Copy_Text(const std::string& text) {
  char* p = static_cast<char*>(Chunk_Alloc(1, static_cast<int>(text.size()) + 1));
  if (p) std::memcpy(p, text.c_str(), text.size() + 1);
  return p;
}

// The list's head (keyword "") and its end: a null next.
Keyword_Node& Head() {
  static Keyword_Node head{nullptr, "", nullptr};
  return head;
}

// Compares whole path parts, with both kinds of slash as separators: "a/../b" and "..\\a" match,
// while "a..b" does not.
bool HasDotDot(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

void Trace(const char* first, const std::string& second) {
  if (Settings().trace) Log_Message(messages::Severity::Trace, first, second.c_str());
}

}  // namespace

// A function-local static is built at first use, so code running during static initialisation can
// call this too. Callers share the one object and may write to it.
Catalogue_Settings& Settings() {
  static Catalogue_Settings settings;
  return settings;
}

std::vector<Doc_Record>& Documents() {
  static std::vector<Doc_Record> documents;
  return documents;
}

namespace {

// The top folders of the documentation format ("a//;b//" of the common TEXMF.INI), expanded,
// existing ones only.
const std::vector<std::string>& Doc_Roots() {
  static const std::vector<std::string> roots = [] {
    std::vector<std::string> out;
    const char* common = TNSINIFile(0);
    std::string definition;
    // Any failure up to the search leaves the list empty. As the list is static, that outcome
    // stays for the whole run, and Find_Document then relies on the library's search alone.
    if (!common || !platform::Ini_Get(common, "TNS", "TeX system documentation", definition)) return out;
    // Everything from the first '+' on is dropped; without one, find gives npos and the whole
    // definition stays.
    definition = definition.substr(0, definition.find('+'));
    // The search restarts at the beginning after each removal. "a//;b//" becomes "a;b", which
    // names the top folders without their recursive mark.
    for (size_t at; (at = definition.find("//")) != std::string::npos;) definition.erase(at, 2);
    const std::string request = "?" "?<" + definition + ">";
    const char* folders = TNSFind(request.c_str());
    if (!folders || *folders == '[') return out;
    std::string list = folders;
    size_t start = 0;
    while (start < list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      // Empty pieces, as in "a;;b", are skipped; an empty root would turn a relative name into an
      // absolute path.
      if (end > start) out.push_back(list.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }();
  return roots;
}

}  // namespace

// Returns the path of a document, or an empty string when the name is empty, has a ".." part or is
// not found. The first root holding the name wins, in the order of the format's definition.
std::string Find_Document(const std::string& name) {
  if (name.empty() || HasDotDot(name)) return {};
  // A name with folders is first looked for right below each top folder of the format: the
  // library's search would visit every folder of the trees for it.
  if (name.find('/') != std::string::npos && name[0] != '/') {
    for (const std::string& root : Doc_Roots()) {
      const std::string path = root + "/" + name;
      if (access(path.c_str(), F_OK) == 0) return path;
    }
  }
  const char* found = TNSearchUntrusted("TeX system documentation", name.c_str());
  // A result starting with '[' counts as not found, like null and an empty string.
  if (!found || !*found || *found == '[') return {};
  return found;
}

// Fills the settings that the rest of the catalogue reads, then opens the word index if one was
// located. A missing INI file or index does not stop it: the result is 1 in either case.
int Docurra_Init() {
  Log_Message(messages::Severity::Trace, "Docurra_Init --- ", "Start");
  Catalogue_Settings& s = Settings();
  const char* ini = TNSearch("$TEXMF/Docurra//", "Docurra.ini");
  s.iniPath = ini && *ini && *ini != '[' ? ini : "Docurra.INI";
  Log_Message(messages::Severity::Trace, "Private INI file: ", s.iniPath.c_str());
  char buffer[128];
  platform::Ini_ReadString(s.iniPath, "Setup", "Trace", "0", buffer, sizeof buffer);
  s.trace = std::atoi(buffer);
  platform::Ini_ReadString(s.iniPath, "Setup", "Root", "", buffer, sizeof buffer);
  s.root = buffer;
  // Takes out every "%s", including one formed by an earlier removal: "%%ss" becomes "%s" and then
  // an empty string.
  for (size_t at; (at = s.root.find("%s")) != std::string::npos;) s.root.erase(at, 2);
  const std::string index = Locate_WordIndex();
  Log_Message(messages::Severity::Trace, "Docurra_Init --- WXFileName=", index.c_str());
  if (!index.empty()) Open_WordIndex(index);
  Log_Message(messages::Severity::Trace, "Docurra --- ", "End");
  return 1;
}

// Rebuilds the table from nothing. The [DOC] entries go in first, so they get the lowest
// positions, and the documents of the word index follow.
void Collect_Documents(const WordIndex& index) {
  std::vector<Doc_Record>& docs = Documents();
  docs.clear();
  // the file is read once: [DOC] may hold thousands of entries
  platform::IniText ini;
  platform::Ini_Load(platform::Ini_ResolvePath(Settings().iniPath), ini);
  for (const std::string& key : platform::Ini_KeyNames(ini, "DOC")) {
    Trace("Collect Document:", key);
    const platform::IniLine* line = platform::Ini_FindEntry(ini, "DOC", key.c_str());
    const std::string value = line ? line->value : "";
    if (value.empty()) continue;
    const std::string path = Find_Document(value);
    if (path.empty()) {
      if (Settings().trace) Log_Message(messages::Severity::Trace, value.c_str());
      continue;
    }
    // Existing is not enough: a file that is found but cannot be read is reported and left out,
    // while the other entries go on.
    if (access(path.c_str(), R_OK) != 0) {
      Log_Message(messages::Severity::Error, "ERROR: There is not Accesible Document file: ", path.c_str());
      continue;
    }
    Trace("Attach document: ", path);
    Add_Document(key, value, path, "ENG");
  }
  // The word index numbers its documents from 1. These records bypass Add_Document, so they are
  // not checked for duplicates and load no keywords.
  for (int i = 1; index.IsOpen() && i <= index.Documents(); ++i) {
    const std::string name = index.Doc_Name(i);
    if (docs.size() >= static_cast<size_t>(kMaxDocuments)) {
      Log_Message(messages::Severity::Error, "ERROR: Too many documents when try to add: ", name.c_str());
      break;
    }
    Doc_Record r;
    r.Label = name;
    // Gives the names the label form of the [DOC] entries: "latex/ae/ae.pdf" becomes
    // "latex>ae>ae.pdf".
    for (char& c : r.Label)
      if (c == '/' || c == '\\') c = '>';
    r.File = r.fileName = name;
    docs.push_back(std::move(r));
  }
}

namespace {

// The records of each label (folded to lower case), in table order: the table is searched by label
// for every document added, and a catalogue of thousands must not cost a comparison with every
// record each time.  Kept in step with the table lazily, since others may append to it or clear it.
struct LabelIndex {
  std::unordered_map<std::string, std::vector<int>> records;
  size_t indexed = 0;
};

std::string Folded(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Returns the positions of all records with this label, creating an empty list for an unknown one.
// The reference survives later insertions, since an unordered_map does not move its elements when
// it grows.
std::vector<int>& Records_Of(const std::string& label) {
  static LabelIndex index;
  const std::vector<Doc_Record>& docs = Documents();
  // A table shorter than what was indexed must have been cleared, so the positions held here are
  // void and the index starts again from zero.
  if (docs.size() < index.indexed) {
    index.records.clear();
    index.indexed = 0;
  }
  for (; index.indexed < docs.size(); ++index.indexed)
    index.records[Folded(docs[index.indexed].Label)].push_back(static_cast<int>(index.indexed));
  return index.records[Folded(label)];
}

}  // namespace

// Returns the position of a new record, or that of an existing one with the same label and
// language. For a label known in another language it returns the parent, not the new record. A
// full table gives -1.
int Add_Document(const std::string& label, const std::string& file, const std::string& path,
                 const std::string& language) {
  std::vector<Doc_Record>& docs = Documents();
  // This is the live list inside the index, not a copy. The parent has to be taken from its end
  // before the index is brought up to date, because afterwards the last entry is the new record
  // itself.
  std::vector<int>& same = Records_Of(label);
  for (int j : same)
    if (strcasecmp(docs[static_cast<size_t>(j)].Language.c_str(), language.c_str()) == 0) return j;
  if (docs.size() >= static_cast<size_t>(kMaxDocuments)) {
    Log_Message(messages::Severity::Error, "ERROR: Too many documents when try to add: ", label.c_str());
    return -1;
  }
  const int n = static_cast<int>(docs.size());
  Doc_Record r;
  r.Label = label;
  r.File = file;
  r.fileName = path;
  r.Language = language;
  docs.push_back(std::move(r));
  // the latest earlier record of the same label is the parent
  const int parent = same.empty() ? -1 : same.back();
  Records_Of(label);  // takes the new record in
  // A further language of a known label is linked to its parent and loads no keywords of its own.
  if (parent >= 0) {
    docs[static_cast<size_t>(n)].Parent = parent;
    return parent;
  }
  if (Load_Document_Index(n, true) == 1) {
    // the user's configuration, read once
    static const platform::IniText user = [] {
      platform::IniText text;
      const char* path = TNSINIFile(1);
      if (path && *path) platform::Ini_Load(path, text);
      return text;
    }();
    const platform::IniLine* line = platform::Ini_FindEntry(user, "Docurra.Search", label.c_str());
    // No entry for the label counts as 'Y', but an entry with an empty value gives 0. So 'Y' means
    // 1, 'P' means 2 and anything else 0, and a label starting with '*' gets 2 regardless.
    const char first = line ? (line->value.empty() ? '\0' : line->value[0]) : 'Y';
    int flag = first == 'Y' || first == 'y' ? 1 : first == 'P' || first == 'p' ? 2 : 0;
    if (!label.empty() && label[0] == '*') flag = 2;
    docs[static_cast<size_t>(n)].Search = flag;
  }
  return n;
}

// Returns 1 if the document has a .ddf file with at least one key under [Keywords], otherwise 0.
// The index must be a valid position; it is not checked.
int Load_Document_Index(int index, bool loadKeys) {
  Doc_Record& r = Documents()[static_cast<size_t>(index)];
  Trace("INFO: Load_Document_Index - ", r.File);
  std::string name = r.File;
  const size_t dot = name.rfind('.');
  const size_t slash = name.find_last_of("/\\");
  // A dot counts as the start of an extension only after the last slash: "ae/ae.pdf" gives
  // "ae/ae.ddf", while "v1.2/readme" gives "v1.2/readme.ddf".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
  name += ".ddf";
  const std::string path = Find_Document(name);
  if (path.empty()) return 0;
  platform::IniText ddf;
  if (!platform::Ini_Load(path, ddf) || platform::Ini_KeyNames(ddf, "Keywords").empty()) return 0;
  r.KeyFile = path;
  if (loadKeys) Load_Keywords(ddf, path, index);
  return 1;
}

// Reverses Encode_Key: '#' and two hex digits make one byte, so "a#26b" becomes "a&b". Output
// stops at 63 bytes. A digit that is not hex counts as 0, a single digit at the end stands for its
// own value, and a lone '#' at the end is dropped.
std::string Decode_Key(const std::string& key) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  std::string out;
  for (size_t i = 0; i < key.size() && out.size() < 63; ++i) {
    if (key[i] != '#') {
      out.push_back(key[i]);
    } else if (i + 1 >= key.size()) {
      break;
    } else if (i + 2 >= key.size()) {
      out.push_back(static_cast<char>(digit(key[i + 1])));
      break;
    } else {
      out.push_back(static_cast<char>(digit(key[i + 1]) * 16 + digit(key[i + 2])));
      i += 2;
    }
  }
  return out;
}

void Load_Keywords(const std::string& path, int document) {
  platform::IniText ini;
  if (platform::Ini_Load(path, ini)) Load_Keywords(ini, path, document);
}

// Turns each key into one keyword with one target per '#'-separated part of its value, so
// "intro#usage" adds "intro" and then "usage". Values are cut to 127 bytes before splitting. An
// empty value makes the key, still encoded, the target.
void Load_Keywords(const platform::IniText& ini, const std::string& path, int document) {
  Trace("Loads Keys from file: ", path);
  for (const std::string& key : platform::Ini_KeyNames(ini, "Keywords")) {
    const std::string keyword = Decode_Key(key);
    const platform::IniLine* line = platform::Ini_FindEntry(ini, "Keywords", key.c_str());
    std::string value = line ? line->value : key;
    if (value.size() > 127) value.resize(127);
    if (value.empty()) {
      Add_Keyword(keyword, key, document);
      continue;
    }
    size_t start = 0;
    for (;;) {
      const size_t hash = value.find('#', start);
      Add_Keyword(keyword, value.substr(start, hash == std::string::npos ? std::string::npos : hash - start),
                  document);
      if (hash == std::string::npos) break;
      start = hash + 1;
    }
  }
}

// Inserts the keyword at its sorted place, or reuses the node that matches without regard to case,
// and puts the target in front of that node's others. A node's targets therefore run from newest
// to oldest, which Docurra_Command depends on. An empty keyword matches the head itself, which
// First_Keyword skips.
void Add_Keyword(const std::string& keyword, const std::string& target, int document) {
  Keyword_Node* prev = &Head();
  Keyword_Node* cur = &Head();
  while (cur) {
    const int c = Compare_Keywords(cur->Keyword, keyword.c_str());
    if (c == 0) break;
    if (c > 0) break;
    prev = cur;
    cur = cur->next;
  }
  if (!cur || Compare_Keywords(cur->Keyword, keyword.c_str()) != 0) {
    auto* node = static_cast<Keyword_Node*>(Chunk_Alloc(1, sizeof(Keyword_Node)));
    const char* text = Copy_Text(keyword);
    // Both allocations are tested before anything is linked, so a failure leaves the list as it
    // was.
    if (!node || !text) return;
    node->Keyword = text;
    node->Targets = nullptr;
    node->next = cur;
    prev->next = node;
    cur = node;
  }
  auto* t = static_cast<Keyword_Target*>(Chunk_Alloc(1, sizeof(Keyword_Target)));
  const char* text = Copy_Text(target);
  if (!t || !text) return;
  t->Target = text;
  t->Doc = document;
  t->next = cur->Targets;
  cur->Targets = t;
}

Keyword_Node* First_Keyword() { return Head().next; }

// Walks from the first node to a match, so the cost grows with the number of keywords; the sorted
// order is not used to stop early.
Keyword_Node* Find_Keyword(const std::string& text) {
  for (Keyword_Node* n = First_Keyword(); n; n = n->next)
    if (Compare_Keywords(n->Keyword, text.c_str()) == 0) return n;
  return nullptr;
}

// Empties the table and the list together, since targets left behind would point at positions that
// later belong to other documents. The head stays, as it is static.
void Reset_Catalogue() {
  Documents().clear();
  Head().next = nullptr;
  Head().Targets = nullptr;
}

}  // namespace docurra
