// The message store as the messages window reads it: the texts copied out of their shared slots,
// the counters read and cleared atomically, and the pure pieces of the view's work (row layout,
// colours, export text, scroll steps, the frame's geometry), so that tests and the fuzz target
// reach them without a display.
//
// The store's texts lie in shared memory that every process of the installation rewrites at any
// time.  Nothing here keeps a pointer into it past Read_Messages: each text is copied within its
// slot (at most kSlotTextMax bytes and the NUL, never past the slot) right after the library
// hands out the pointers.  A slot rewritten meanwhile may give a mixed text, never a read out of
// bounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace messages {

constexpr int kMaxAsked = 1030;      // the view always asks the library for at most this many
constexpr int kSlotTextMax = 100;    // characters of a slot's text (sender prefix included)
constexpr int kSlotHead = 4;         // colour bytes 0-2 and the kind byte 3, before the text
constexpr int kHorizontalRange = 100;  // columns: the longest text a slot holds
constexpr int kExplicitColour = 255;   // a kind byte that carries its own colour

// One held message, copied: its text (no NUL inside), its kind byte and, for kind 255, its colour.
struct TDSMessage {
  std::string text;
  unsigned char kind = 0;
  unsigned char red = 0, green = 0, blue = 0;
};

// Copies n texts whose pointers the library gave (each preceded by its 4-byte head).  A null
// pointer gives an empty message of kind 0.
std::vector<TDSMessage> Copy_Messages(char* const* texts, int n);

// Where the view reads the store: the library's TNSGetMessages and TNSMsgInfo, or a stand-in
// for tests (a store of their own making, an empty one).
struct StoreSource {
  int (*getMessages)(char** out, int max);
  int* (*counters)();
};
// Null: the library again.
void Set_StoreSource(const StoreSource* source);
// The number of held messages (at most kMaxAsked) as the library reports them.
int Held_Count();

// TNSGetMessages for at most kMaxAsked, then Copy_Messages: newest first.  Empty when the
// process has no store.
std::vector<TDSMessage> Read_Messages();

// All messages oldest first, each text followed by a line feed.  No prefix, kind or colour.
std::string Export_Text(const std::vector<TDSMessage>& newestFirst);

// The counters of the store (TNSMsgInfo): [0] held, [1] posted, [2] warnings, [3] errors.  Every
// access is one atomic 32-bit load or store; null counters read 0 and clear nothing.
struct Counters {
  int* words = nullptr;
  int Get(int i) const;
  void Clear(int i) const;
  // Writes 0 and returns what was there, in one step (0 for null counters).
  int Take(int i) const;
};
Counters Store_Counters();

// An RGB colour as the view keeps it (0xRRGGBB).
using Rgb = uint32_t;
constexpr int kColourCount = 256;
constexpr int kConfigurableColours = 6;
struct ColourTable {
  Rgb colours[kColourCount] = {};
};
// Indexes 0 to 5 as their defaults, all others black.
void Init_Colors(ColourTable& table);
// The label of a configurable colour (0 to 5), else null.
const char* Colour_Label(int index);
// The colour a message is drawn in: its own for kind 255, colour 1 for kind 0, else colours[kind].
Rgb Message_Colour(const TDSMessage& m, const ColourTable& table);

// One row of a paint, top to bottom: index into the newest-first list (possibly outside it, then
// the row is empty), its top, and whether it holds a message.
struct TDSRow {
  int index = 0;
  int y = 0;
  bool filled = false;
};
// The rows for a client height h: from y = h - lineHeight upwards while y > -lineHeight, the
// bottom row showing index vrange - vthumb - vpos and each row above the next older one.
std::vector<TDSRow> Layout_Rows(int messageCount, int h, int lineHeight, int vrange, int vthumb, int vpos);

// One scroll axis as the view keeps it (the platform's scroll bar mirrors it).
struct ScrollAxis {
  int pos = 0, thumb = 0, range = 0;
  int Last() const { return range - thumb; }
};
// The new position for a scroll step (-3 first, -2 page up, -1 n back, 0 to n, 1 n on, 2 page
// down, 3 last) with `page` lines or columns a page; clamped to 0 .. last.  Vertically nothing
// moves when last < 2 or the change is 0: the position stays.
int Scroll_Target(const ScrollAxis& axis, bool horizontal, int step, int n, int page);

// A page of the horizontal axis: the client width in whole columns, at least 1.
int Horizontal_Page(int clientWidth, int charWidth);

// The frame's place on creation, all in device-independent pixels: the work area W x H, the
// virtual screen VW x VH and the stored keys (absent: the defaults).
struct StoredGeometry {
  bool hasX = false, hasY = false, hasW = false, hasH = false;
  long x = 0, y = 0, w = 0, h = 0;
};
struct Placement {
  long x = 0, y = 0, w = 0, h = 0;
};
Placement Messages_Geometry(int workW, int workH, int virtualW, int virtualH, const StoredGeometry& stored);

// The toolbar's bitmap size for a TOOLSIZE value (null: none): the value + 4 when it is above 16,
// else 16.
int Toolbar_Size(const char* toolsize);

}  // namespace messages
