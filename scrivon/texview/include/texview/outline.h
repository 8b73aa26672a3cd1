// The document outline: the tree of titled destinations (chapters, sections, bookmarks) that the
// start-up scripts build with the outline operators, that the frame shows and that the PDF
// writer stores as the document's /Outlines.
//
// One outline per process, on the interpreter's thread.  Items are never freed one by one: a
// reset frees them all, and every pointer into the outline (items, titles, destinations, the
// strings OutlineForAll pushed) is valid until the next reset.
#pragma once

#include <cstdint>

#include "pskernel/psopsets.h"
#include "pskernel/psoptable.h"

struct OutlineItem {
  OutlineItem* first_child;   // the first item one level deeper, or null
  OutlineItem* next_sibling;  // the next item at the same level, or null
  uint32_t title_length;      // bytes of title
  // The title's bytes followed by two zero bytes.  A title that begins with FE FF or FF FE is
  // UTF-16 (a 16-bit string operand is kept as big-endian UTF-16 behind FE FF); any other is
  // 8-bit text.
  const uint8_t* title;
  const char* destination;    // zero-ended: the name a link to the item's target uses
};

enum { OUTLINE_LEVELS = 32 };
// The outline's bound: items, and bytes of titles and destinations together.
enum : unsigned { OUTLINE_MAX_ITEMS = 100000, OUTLINE_MAX_TEXT = 16u << 20 };

// The first top-level item, or null when the outline is empty.
const OutlineItem* Outline_Root(void);

// The outline empty and the builder state cleared; returns 0.
int Init_Outline_Ops(void);
// Frees every item and clears the builder state (the work of resetoutline).
void Reset_Outline(void);

// Adds an item.  Normal mode (pdf 0): n is the item's level 0..31; an item below the first item's
// level puts the tree so far under a "(unnamed)" placeholder at the new level, a missing parent
// level gets a "(unnamed)" placeholder.  Pdf mode (pdf 1): the item goes at the current depth, and
// n is its number of children (negative: a closed item, |n| children) that the next items fill.
// 1 added, 0 refused (a level outside 0..31, a depth of 31 or more, the outline full: 100,000
// items or 16 MB of titles and destinations).  An item whose parent cannot
// be bound is logged ("ERROR: Can't add an outline item of ", "WARNING: Can't bind outline: ")
// and stays unlinked.
int Add_Outline_Item(int n, const uint8_t* title, uint32_t length, const char* destination, int pdf);

// Runs proc for every item along the sibling chain from item, depth first, with depth, title and
// destination (read-only strings over the outline) pushed.  0, or the first error of proc.
int Outline_Walk(int depth, const OutlineItem* item, const PSObject* proc, PSExecFrame* frame);

// What refreshoutline does: the host's outline tree refilled from Outline_Root() (null: nothing,
// a host without a frame).
extern void (*Outline_RefreshHook)(void);

// The operator set (resetoutline, refreshoutline, appendoutline, pdfoutline, OutlineForAll), for
// a host's array of sets.
extern const PSOperatorSet Outline_Set;

enum OutlineOp {
#define PS_OP PS_OPERATOR_ENUM
#include "texview/outline_ops.def"
#undef PS_OP
};
