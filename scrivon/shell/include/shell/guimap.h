// The GUI text mappings: how an 8-bit script string becomes the text of a control (the input
// direction) and how a control's text comes back into a script string (the output direction).
//
// Two tables of 258 16-bit units each: entries 0..255 (the code byte b stands for), the mode in
// unit 256 (0 local code page, 1 byte map then local code page, 2 UTF-8, 3 16-bit codes), unit
// 257 spare.  They live as long as the process; the operator guimappings hands the script
// 16-bit strings over their own storage, so that a put into such a string changes the table at
// once.  They take no part in save and restore.
//
// The local code page of this platform is UTF-8 (the console code page of the suite is 65001);
// a byte sequence that is not UTF-8 is taken byte by byte as Latin-1, so that no byte is lost.
// Control texts are 16-bit units (UTF-16), as the controls of the GUI library take them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum { GUIMAP_ENTRIES = 256, GUIMAP_MODE = 256, GUIMAP_UNITS = 258 };

struct GuiMappingTable {
  uint16_t units[GUIMAP_UNITS];
};

extern GuiMappingTable GuiInputMapping;   // script -> control
extern GuiMappingTable GuiOutputMapping;  // control -> script

// Both tables the identity (entry b holds b), both modes 0.
void Reset_GuiMappings();

// The input conversion.  wide: bytes are 16-bit codes (native order) and length counts codes;
// they pass unmapped.  Otherwise, unless the input mode is 2, FF FE starts UTF-16 little-endian
// and FE FF big-endian text (an odd last byte is dropped); else the mode decides.  A mode above
// 3 gives an empty text.
std::u16string Make_ControlString(const void* bytes, size_t length, int wide);

// The output conversion into a script string's storage: capacity counts bytes, or 16-bit codes
// when wide.  At most capacity - 1 units are written, then a zero unit; the answer is the units
// written before the zero (0 for a capacity of 0, which receives nothing).  A cut never splits a
// character: neither a UTF-8 sequence nor a surrogate pair is written in part.  A mode above 3
// writes nothing and answers 0.
int Put_ControlString(const std::u16string& text, void* buffer, size_t capacity, int wide);

// The UTF-8 and UTF-16 forms of this platform's local code page (see above).
std::u16string LocalToControl(const uint8_t* bytes, size_t length);
std::string ControlToLocal(const std::u16string& text);
