// The document catalogue: the private INI file Docurra.INI ([Setup] Trace and Root, [DOC] title
// paths and file names, [Extensions] command templates), the document table built from it and
// from the Word Index's document names, and the sorted keyword list of the documents' ".ddf"
// files ([Keywords]: keyword with "#" escapes = targets separated by "#").
#pragma once

#include <string>
#include <vector>

#include "docurra/wordindex.h"
#include "platform/ini.h"

namespace docurra {

constexpr int kMaxDocuments = 8192;

struct Doc_Record {
  std::string Label;     // title path, levels separated by '>'
  std::string File;      // the file name as the catalogue gives it
  std::string fileName;  // the path it is opened by
  std::string KeyFile;   // its ".ddf" with keywords, or empty
  std::string Language = "ENG";
  int Search = 0;  // 0, 1 or 2 from [Docurra.Search]; 0 without keywords
  int Parent = -1;
  void* TreeItem = nullptr;  // its item in the panel's document tree (Fill_Tree), or null
};

struct Keyword_Target {
  Keyword_Target* next;
  const char* Target;
  long Doc;
};
struct Keyword_Node {
  Keyword_Node* next;
  const char* Keyword;
  Keyword_Target* Targets;  // newest first
};

struct Catalogue_Settings {
  std::string iniPath;
  int trace = 0;
  std::string root;
};
Catalogue_Settings& Settings();

// The documentation search ("TeX system documentation") for a name from a file: never a name
// with a ".." component, never a download.  Empty when not found.
std::string Find_Document(const std::string& name);

// Reads Docurra.INI's settings and opens the Word Index.  Always 1.
int Docurra_Init();
// Rebuilds the document table: the catalogue, then the Word Index's documents (up to the
// table's limit).
void Collect_Documents(const WordIndex& index);
int Add_Document(const std::string& label, const std::string& file, const std::string& path,
                 const std::string& language);
int Load_Document_Index(int index, bool loadKeys);
void Load_Keywords(const std::string& path, int document);
void Load_Keywords(const platform::IniText& ini, const std::string& path, int document);
void Add_Keyword(const std::string& keyword, const std::string& target, int document);

// A [Keywords] key with its "#" escapes undone, at most 63 bytes.
std::string Decode_Key(const std::string& key);

std::vector<Doc_Record>& Documents();
// The first keyword node after the head (null at the tail); walk with ->next until null.
Keyword_Node* First_Keyword();
// The node whose keyword equals text without regard to case, or null.
Keyword_Node* Find_Keyword(const std::string& text);
// Empties the table and the keyword list (tests).
void Reset_Catalogue();

// ---- making a catalogue of the TeX tree's documentation -----------------------------------

// A package's document among the PDF files below its folder (paths relative to the doc tree,
// with their sizes): P.pdf, P-doc.pdf, Pdoc.pdf, P-manual.pdf, P-guide.pdf, P_doc.pdf, P-en.pdf,
// P-user.pdf, P-userguide.pdf, P-documentation.pdf (names without regard to case, the
// shallowest first), else the largest.  Empty when there is none.
struct DocFile {
  std::string path;
  unsigned long long size;
};
std::string Preferred_Document(const std::string& package, const std::vector<DocFile>& pdfs);

// Writes DIR/Docurra/Docurra.ini and DIR/doc/...ddf for every package folder (two levels below
// docTree; none when it is missing) with a PDF, and the suite's help pages from helpDir into
// DIR/doc/varnel.  The number of packages written, or -1 with error.
int Make_Catalogue(const std::string& docTree, const std::string& dir, const std::string& helpDir,
                   std::string& error);
// A keyword as a [Keywords] key: every byte that is no letter, digit, '.', '-' or '_' written as
// "#" and two hexadecimal digits.
std::string Encode_Key(const std::string& keyword);

}  // namespace docurra
