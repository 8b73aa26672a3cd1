// A value written by Write_Value and read back by btparse: the text always parses, and a value
// whose literal braces were balanced comes back byte for byte.
#include <btparse.h>

#include <string>

#include "quorvel/bib.h"
#include "quorvel/writer.h"

// btparse keeps a byte of every entry it post-processes (its own leak, harmless in the editor's
// parser child, which ends after one file).
extern "C" const char* __lsan_default_suppressions() { return "leak:bt_postprocess_value\n"; }

namespace {

// The input as a value: printable text, and macro names of letters between the marks.
std::string MakeValue(const uint8_t* data, size_t size, bool& balanced) {
  std::string value;
  bool inMacro = false;
  size_t nameStart = 0;
  int depth = 0;
  balanced = true;
  for (size_t i = 0; i < size && value.size() < 512; ++i) {
    uint8_t b = data[i];
    if (b == 0x02 && !inMacro) {
      if (depth != 0) balanced = false;
      depth = 0;
      value += '\x02';
      inMacro = true;
      nameStart = value.size();
    } else if (b == 0x05 && inMacro) {
      if (value.size() == nameStart) value += 'm';
      value += '\x05';
      inMacro = false;
    } else if (inMacro) {
      value += static_cast<char>('a' + b % 26);
    } else {
      char c = static_cast<char>(0x20 + b % 95);
      if (c == '{') ++depth;
      if (c == '}' && --depth < 0) balanced = false;
      value += c;
    }
  }
  if (inMacro) {
    if (value.size() == nameStart) value += 'm';
    value += '\x05';
  }
  if (depth != 0) balanced = false;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    bt_initialize();
    for (int m = BTE_REGULAR; m <= BTE_MACRODEF; ++m) bt_set_stringopts(static_cast<bt_metatype>(m), 0);
    started = true;
  }
  bool balanced;
  std::string value = MakeValue(data, size, balanced);
  std::string written;
  quorvel::Write_Value(value, written);
  std::string text = "@misc{k, f = " + written + "}\n";
  boolean status = 1;
  AST* entry = bt_parse_entry_s(text.data(), const_cast<char*>("fuzz"), 1, BTO_NOSTORE, &status);
  if (!entry || !status) __builtin_trap();
  std::string back;
  int fields = 0;
  for (AST* node = entry->down; node; node = node->right) {
    if (node->nodetype != BTAST_FIELD) continue;
    ++fields;
    for (AST* part = node->down; part; part = part->right) {
      std::string t = part->text ? part->text : "";
      if (part->nodetype == BTAST_MACRO) back += '\x02' + t + '\x05';
      else back += t;
    }
  }
  bt_free_ast(entry);
  bt_parse_entry_s(nullptr, nullptr, 1, 0, nullptr);  // resets the parser for the next string
  if (fields != 1) __builtin_trap();
  if (balanced && back != value) __builtin_trap();
  return 0;
}
