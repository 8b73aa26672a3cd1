// The records the parser child sends to Load_Bib, and their reader.
//
// A stream of records, each a kind byte and its fields; numbers are 32-bit little-endian,
// texts a number (their length) and their bytes:
//   'E' metatype(1 byte) type(text) count(n) and n nodes:  nodetype(1 byte) text count(m) and m
//       parts (nodetype(1 byte) text): an entry's tree one level deep below its top node;
//   'M' class(n) line(n) text: a classified parser message;
//   'Z' the end: nothing may follow.
// Node types: 2 key, 3 field, 4 string, 5 number, 6 macro.  Metatypes: 0 unknown, 1 regular,
// 2 comment, 3 preamble, 4 macro definition.
#pragma once

#include <string>
#include <vector>

#include "quorvel/bib.h"

namespace quorvel {

enum NodeType { kNodeKey = 2, kNodeField = 3, kNodeString = 4, kNodeNumber = 5, kNodeMacro = 6 };
enum MetaType { kMetaUnknown = 0, kMetaRegular = 1, kMetaComment = 2, kMetaPreamble = 3, kMetaMacroDef = 4 };

struct RecordPart {
  int type = 0;
  std::string text;
};
struct RecordNode {
  int type = 0;
  std::string text;
  std::vector<RecordPart> parts;
};
struct RecordEntry {
  int metatype = 0;
  std::string type;
  std::vector<RecordNode> nodes;
};

// Writers (the child's side).
void Put_Entry(std::string& out, const RecordEntry& entry);
void Put_Message(std::string& out, int errclass, int line, const std::string& text);
void Put_End(std::string& out);

// Reads a whole record stream into `bib` (entries, strings, comments, preamble, messages),
// checking every kind, count, length and node type against the bytes received.  False with `why`
// on malformed input or a full name table; `bib` is then to be dropped.
// Every "line N" of a message moved by `base` lines (a piece of a file parsed alone).
std::string Shift_Line_Numbers(const std::string& text, int base);

bool Read_Records(const std::string& bytes, BibFile& bib, std::string& why);

// The same on a stream that is still arriving: reads the whole records from `at` on, moving `at`
// past each.  1 after the end mark, 0 when the bytes end inside a record (or before the end
// mark), -1 with `why` on malformed input or a full name table.
int Read_Some(const std::string& bytes, size_t& at, BibFile& bib, std::string& why);

// The model's share of one parsed entry (what Make_Entry, Add_String, Add_Preamble and
// Add_Comment do).  False only when a name table is full (`why` says which).
bool Add_Record(BibFile& bib, const RecordEntry& entry, std::string& why);

}  // namespace quorvel
