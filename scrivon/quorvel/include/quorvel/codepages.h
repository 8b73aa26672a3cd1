// The 51 single-byte code pages between the model's stored bytes and the text the window shows.
// The macro marks 0x02 and 0x05 show as U+00AB and U+00BB under every code page.
#pragma once

#include <cstdint>
#include <string>


namespace quorvel {

struct CodePage {
  const char* Name;         // "CP" and the Windows number; null in the terminating record
  const char* Description;
  uint32_t Map[256];        // the character that byte b stands for
};

constexpr int kCodePageCount = 51;

// 51 code pages and a terminating record of nulls, complete before main runs.
const CodePage* Code_Page_Table();
// The map selected by the last successful Select_Encoding; null before.
const uint32_t* Current_Code_Page();
// Selects the first page whose name equals `name` ignoring ASCII case; an unknown name logs
// "ERROR: Can't select unknown encoding: " and keeps the selection.  True when selected.
bool Select_Encoding(const char* name);
// The page of that name (ignoring case), or null.
const CodePage* Find_Code_Page(const char* name);

// Text to bytes of the selected page (CP1252 when none is selected): U+00AB 0x02, U+00BB 0x05,
// else the lowest byte 0 to 254 that stands for the character, else 0xFF.
std::string To_CodePage(const std::u32string& text);
// Bytes to text: 0x02 U+00AB, 0x05 U+00BB, else the map's character.  Ends at a NUL.
std::u32string From_CodePage(const std::string& bytes);

// UTF-8 to code points and back (malformed bytes become U+FFFD).
std::u32string Utf8_Decode(const std::string& text);
std::string Utf8_Encode(const std::u32string& text);

}  // namespace quorvel
