// The record stream of the parser child, and what the model makes of each parsed entry.
#include "quorvel/records.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "quorvel/log.h"

namespace quorvel {

namespace {

// Low byte first on every machine: 258 goes out as 02 01 00 00, and Cursor::Number puts it
// together in the same order.
void PutNumber(std::string& out, uint32_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
}
void PutText(std::string& out, const std::string& text) {
  PutNumber(out, static_cast<uint32_t>(text.size()));
  out += text;
}

// Reads from a received buffer; every read is checked against what is left.
struct Cursor {
  const std::string& bytes;
  size_t at;
  bool Byte(int& value) {
    if (at >= bytes.size()) return false;
    value = static_cast<unsigned char>(bytes[at++]);
    return true;
  }
  // `at` never passes the end of the buffer, so the subtraction cannot wrap; it moves only once
  // all four bytes are there.
  bool Number(uint32_t& value) {
    if (bytes.size() - at < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    at += 4;
    return true;
  }
  // When the length has come but not all of its bytes, `at` stays behind the length. Read_Some
  // therefore works on a cursor of its own and drops it on a short read.
  bool Text(std::string& text) {
    uint32_t n;
    if (!Number(n) || bytes.size() - at < n) return false;
    text.assign(bytes, at, n);
    at += n;
    return true;
  }
  // A count of items that each take at least `least` bytes must fit in what is left.
  bool Count(uint32_t& n, size_t least) { return Number(n) && n <= (bytes.size() - at) / least; }
};

bool ValueNode(int type) { return type == kNodeString || type == kNodeNumber || type == kNodeMacro; }

// A mark byte from the file itself could not be told from the ones JoinParts puts around a macro.
bool HasMarks(const std::string& text) {
  for (char c : text)
    if (c == kMacroOpen || c == kMacroClose) return true;
  return false;
}

// A value's parts joined, a macro part between the marks.
std::string JoinParts(const std::vector<RecordPart>& parts, bool& marked) {
  std::string value;
  // `marked` is set here but never cleared, so a caller can pass one flag through all fields of an
  // entry. The test looks at the part's own text, before the marks are added.
  for (const RecordPart& part : parts) {
    if (HasMarks(part.text)) marked = true;
    if (part.type == kNodeMacro) {
      value += kMacroOpen;
      value += part.text;
      value += kMacroClose;
    } else {
      value += part.text;
    }
  }
  return value;
}

// The log line comes only while the file is not yet read-only; the Bib_Error comes for each entry
// that holds marks.
void MarkedBytes(BibFile& bib) {
  if (!bib.ReadOnly)
    Log_Message(messages::Severity::Error, "ERROR: Bib-file holds the bytes 0x02 or 0x05 and is loaded read-only: ",
                bib.Path.c_str());
  bib.ReadOnly = 1;
  Bib_Error(bib, 0, 0, "the file holds the bytes 0x02 or 0x05 (macro marks): it is read-only");
}

}  // namespace

std::string Shift_Line_Numbers(const std::string& text, int base) {
  if (!base) return text;
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 5, "line ") == 0 && i + 5 < text.size() && isdigit(static_cast<unsigned char>(text[i + 5]))) {
      size_t j = i + 5;
      long n = 0;
      while (j < text.size() && isdigit(static_cast<unsigned char>(text[j])) && n < 100000000) n = n * 10 + (text[j++] - '0');
      out += "line " + std::to_string(n + base);
      i = j;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Read_Some takes the fields back in exactly this order, with no tags between them, so a change
// here needs the same change there. Texts and lists go out behind their count.
void Put_Entry(std::string& out, const RecordEntry& entry) {
  out.push_back('E');
  out.push_back(static_cast<char>(entry.metatype));
  PutText(out, entry.type);
  PutNumber(out, static_cast<uint32_t>(entry.nodes.size()));
  for (const RecordNode& node : entry.nodes) {
    out.push_back(static_cast<char>(node.type));
    PutText(out, node.text);
    PutNumber(out, static_cast<uint32_t>(node.parts.size()));
    for (const RecordPart& part : node.parts) {
      out.push_back(static_cast<char>(part.type));
      PutText(out, part.text);
    }
  }
}

void Put_Message(std::string& out, int errclass, int line, const std::string& text) {
  out.push_back('M');
  PutNumber(out, static_cast<uint32_t>(errclass));
  PutNumber(out, static_cast<uint32_t>(line));
  PutText(out, text);
}

// Without this mark, a stream cut off between two records would look complete.
void Put_End(std::string& out) { out.push_back('Z'); }

// False means a full name table and ends the load; an entry that is merely skipped or unknown
// still gives true.
bool Add_Record(BibFile& bib, const RecordEntry& entry, std::string& why) {
  bool marked = false;
  switch (entry.metatype) {
    case kMetaRegular: {
      int crossref = Lookup_Field("crossref");
      if (crossref < 0) {
        // CompleteRun recognises the full tables by the first words of this text, so "Field Table
        // full" and "Type Table full" must stay at the start.
        why = "Field Table full at adding field: `crossref'";
        return false;
      }
      BibEntry made;
      bool haveKey = false;
      for (const RecordNode& node : entry.nodes) {
        // The first key node counts, later ones are ignored.
        if (node.type == kNodeKey && !haveKey) {
          made.Key = node.text;
          haveKey = true;
        } else if (node.type == kNodeField) {
          int slot = Lookup_Field(node.text.c_str());
          if (slot < 0) {
            why = "Field Table full at adding field: `" + node.text + "'";
            return false;
          }
          if (HasMarks(node.text)) marked = true;
          made.Fields.push_back({slot, JoinParts(node.parts, marked)});
        }
      }
      if (made.Key.empty()) {
        Log_Message(messages::Severity::Error, "ERROR: ", "invalid entry will be just skipped.");
        return true;
      }
      if (HasMarks(made.Key) || HasMarks(entry.type)) marked = true;
      made.TypeIndex = Lookup_Type(entry.type.c_str());
      if (made.TypeIndex < 0) {
        why = "Type Table full ";
        return false;
      }
      // Moves the last crossref to the front and keeps the order of the others: author, title,
      // crossref becomes crossref, author, title. The loop ends before index 0, where nothing
      // would need moving, and does not run for an empty list.
      for (size_t k = made.Fields.size(); k-- > 1;) {
        if (made.Fields[k].FieldIndex == crossref) {
          BibField moved = std::move(made.Fields[k]);
          made.Fields.erase(made.Fields.begin() + static_cast<long>(k));
          made.Fields.insert(made.Fields.begin(), std::move(moved));
          break;
        }
      }
      bib.Entries.push_back(std::move(made));
      break;
    }
    // One entry can define several strings, one for each field node.
    case kMetaMacroDef:
      for (const RecordNode& node : entry.nodes) {
        if (node.type != kNodeField) continue;
        if (HasMarks(node.text)) marked = true;
        bib.Strings.push_back({node.text, JoinParts(node.parts, marked)});
      }
      break;
    case kMetaPreamble:
      Log_Message(messages::Severity::Trace, "Preamble: ", entry.type.c_str());
      for (const RecordNode& node : entry.nodes) {
        if (!ValueNode(node.type) || node.text.empty()) continue;
        if (HasMarks(node.text)) marked = true;
        if (node.type == kNodeMacro)
          bib.Preamble += kMacroOpen + node.text + kMacroClose;
        else
          bib.Preamble += node.text;
        // Unlike in JoinParts, each part ends with its own line break: a string joined to a macro
        // gives two lines.
        bib.Preamble += "\r\n";
      }
      break;
    case kMetaComment:
      for (const RecordNode& node : entry.nodes) {
        if (!ValueNode(node.type) || node.text.empty()) continue;
        Log_Message(messages::Severity::Trace, "Comment: ", node.text.c_str());
        if (HasMarks(node.text)) marked = true;
        bib.Comments.push_back({node.text});
      }
      break;
    case kMetaUnknown:
      Log_Message(messages::Severity::Error, "ERROR: ", "There is unknown entry in BIB-file");
      break;
    default:
      Log_Message(messages::Severity::Error, "ERROR: ", "There is strange entry in BIB-file");
      break;
  }
  // Done once after the switch, so an entry with marks in several fields is reported once.
  if (marked) MarkedBytes(bib);
  return true;
}

// Returns 1 at the end mark, 0 when the next record is not yet complete, -1 with `why` set when a
// record is refused. `at` moves only past whole records, so after a 0 the caller appends more
// bytes and calls again with the same `at`.
int Read_Some(const std::string& bytes, size_t& at, BibFile& bib, std::string& why) {
  for (;;) {
    Cursor in{bytes, at};
    int kind;
    if (!in.Byte(kind)) return 0;
    if (kind == 'Z') {
      at = in.at;
      return 1;
    }
    if (kind == 'M') {
      uint32_t errclass, line;
      std::string text;
      if (!in.Number(errclass) || !in.Number(line) || !in.Text(text)) return 0;
      // Both numbers are unsigned here, so a negative one from Put_Message arrives as a huge value
      // and is refused too.
      if (errclass > 7 || line > 0x7FFFFFFF) {
        why = "a malformed message record";
        return -1;
      }
      Bib_Error(bib, static_cast<int>(errclass), static_cast<int>(line), text);
      at = in.at;
      continue;
    }
    if (kind != 'E') {
      why = "an unknown record kind " + std::to_string(kind);
      return -1;
    }
    RecordEntry entry;
    uint32_t nodes;
    // A node takes at least 9 bytes: its type, a text length and a part count. With 90 bytes left,
    // a count of 11 gives 0 before anything is resized; a part below needs at least 5.
    if (!in.Byte(entry.metatype) || !in.Text(entry.type) || !in.Count(nodes, 9)) return 0;
    if (entry.metatype > kMetaMacroDef) {
      why = "a malformed entry record";
      return -1;
    }
    entry.nodes.resize(nodes);
    for (RecordNode& node : entry.nodes) {
      uint32_t parts;
      if (!in.Byte(node.type) || !in.Text(node.text) || !in.Count(parts, 5)) return 0;
      if (node.type < kNodeKey || node.type > kNodeMacro) {
        why = "a malformed node in an entry record";
        return -1;
      }
      node.parts.resize(parts);
      for (RecordPart& part : node.parts) {
        if (!in.Byte(part.type) || !in.Text(part.text)) return 0;
        if (!ValueNode(part.type)) {
          why = "a malformed value part in an entry record";
          return -1;
        }
      }
    }
    // The model is touched only after the whole entry has been read. An entry cut short is read
    // again from its first byte on the next call and so is not added twice.
    if (!Add_Record(bib, entry, why)) return -1;
    at = in.at;
  }
}

bool Read_Records(const std::string& bytes, BibFile& bib, std::string& why) {
  size_t at = 0;
  int r = Read_Some(bytes, at, bib, why);
  if (r < 0) return false;
  // The whole stream is given here, so an incomplete record is an error and not a reason to wait.
  if (r == 0) {
    why = "the records end without their end mark";
    return false;
  }
  if (at != bytes.size()) {
    why = "bytes after the end mark";
    return false;
  }
  return true;
}

}  // namespace quorvel
