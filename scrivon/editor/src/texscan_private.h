// The character stream the TeX scanners share: positions, the character at one, the next one,
// and the group tokens of a line.
#pragma once

#include <cstdint>
#include <vector>

#include "editor/editor.h"

struct TexPos {
  int64_t line, col;
};
// A line below 0 (0, 0); at or past the count the last line's end; the column into the line.
TexPos TexScan_Clamp(const PSEditBuffer* b, int64_t line, int64_t col);
// The byte at p, the line-end character (10, or 32 after a soft break) at a line's end, -1 after
// the last line.
int TexScan_CharAt(const PSEditBuffer* b, TexPos p);
TexPos TexScan_Next(const PSEditBuffer* b, TexPos p);

// An opener (+1) or closer (-1) of a group: a brace (kind 1) or a command (kind 2).  start is its
// first byte, end the byte after it, at the place a region it closes ends (a closing brace: the
// brace itself; a command: after it).
struct GroupToken {
  int start, end, at;
  int delta, kind;
};
void TexScan_LineTokens(const uint8_t* t, int len, std::vector<GroupToken>* out);
