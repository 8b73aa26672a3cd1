/*
 * Converts text between UTF-32 and either UTF-8 or a one-byte code page. The page table is built
 * once from the included maps and stays for the life of the process, so pointers into it remain
 * valid. Select_Encoding points the shared selection at one page's map, and To_CodePage and
 * From_CodePage read it, using CP1252 until a selection has succeeded.
 */
#include "quorvel/codepages.h"

#include <strings.h>

#include "quorvel/log.h"

namespace quorvel {

namespace {

// Holds bytes 0x80 to 0xFF only; Table fills the lower half, where byte and character are equal.
struct UpperHalf {
  const char* name;
  const char* description;
  uint32_t upper[128];
};

const UpperHalf kUpper[kCodePageCount] = {
#include "codepage_maps.inc"
};

struct Table {
  // The extra page at the end has a null name, which is what stops the loop in Find_Code_Page.
  CodePage pages[kCodePageCount + 1];
  Table() {
    for (int i = 0; i < kCodePageCount; ++i) {
      pages[i].Name = kUpper[i].name;
      pages[i].Description = kUpper[i].description;
      for (int b = 0; b < 128; ++b) pages[i].Map[b] = static_cast<uint32_t>(b);
      for (int b = 0; b < 128; ++b) pages[i].Map[128 + b] = kUpper[i].upper[b];
    }
    // Must follow the loop above, which sets this slot to 0x7F.
    for (int i = 0; i < kCodePageCount; ++i)
      if (strcasecmp(pages[i].Name, "CP10021") == 0) pages[i].Map[0x7F] = 0;  // Thai: 0x7F stands for nothing
    pages[kCodePageCount] = CodePage{nullptr, nullptr, {}};
  }
};

// Built on first use, so a static initialiser elsewhere may call it before kFilled is set.
const Table& TheTable() {
  static const Table table;
  return table;
}
// Filled before main runs, as the program's start-up expects.
[[maybe_unused]] const Table& kFilled = TheTable();

// Null until a selection succeeds; a failed one leaves the earlier page in force.
const uint32_t* selected = nullptr;

}  // namespace

const CodePage* Code_Page_Table() { return TheTable().pages; }
const uint32_t* Current_Code_Page() { return selected; }

const CodePage* Find_Code_Page(const char* name) {
  if (!name) return nullptr;
  for (const CodePage* page = Code_Page_Table(); page->Name; ++page)
    if (strcasecmp(page->Name, name) == 0) return page;
  return nullptr;
}

bool Select_Encoding(const char* name) {
  const CodePage* page = Find_Code_Page(name);
  if (!page) {
    Log_Message(messages::Severity::Error, "ERROR: Can't select unknown encoding: ", name ? name : "");
    return false;
  }
  selected = page->Map;
  Log_Message(messages::Severity::Trace, "INFO: Selecting Encoding: ", name);
  return true;
}

std::string To_CodePage(const std::u32string& text) {
  const uint32_t* map = selected ? selected : Find_Code_Page("CP1252")->Map;
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // The two guillemets get bytes 0x02 and 0x05 before the map is asked, and From_CodePage turns
    // these back.
    if (c == 0xAB) {
      out += '\x02';
    } else if (c == 0xBB) {
      out += '\x05';
    } else {
      int found = 0xFF;
      // The lowest matching byte wins. Byte 255 needs no search, since 0xFF is also the answer for
      // a character not found.
      for (int b = 0; b < 255; ++b)
        if (map[b] == static_cast<uint32_t>(c)) {
          found = b;
          break;
        }
      out += static_cast<char>(found);
    }
  }
  return out;
}

std::u32string From_CodePage(const std::string& bytes) {
  const uint32_t* map = selected ? selected : Find_Code_Page("CP1252")->Map;
  std::u32string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    // A zero byte ends the text, even in the middle of the string.
    if (b == 0) break;
    if (b == 0x02)
      out += U'\u00AB';
    else if (b == 0x05)
      out += U'\u00BB';
    else
      out += static_cast<char32_t>(map[b]);
  }
  return out;
}

std::u32string Utf8_Decode(const std::string& text) {
  std::u32string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte
    // gives 0.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A bad sequence costs one U+FFFD and one byte, so decoding resumes at the very next byte; a
    // cut-off E2 82 gives two.
    if (len == 0 || i + static_cast<size_t>(len) > text.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((d >> 6) != 2) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += cp;
    i += static_cast<size_t>(len);
  }
  return out;
}

std::string Utf8_Encode(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // U+00E9 becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace quorvel
