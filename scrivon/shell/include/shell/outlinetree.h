// The frame's "Outline" pane: the document outline (texview/outline.h) as a tree control, with
// expand buttons, lines at the root and a hidden root item; activating an item makes the page
// view jump to the item's destination.
//
// GUI thread only.  Outline_TitleText needs no GUI library (shell_text: its fuzz target links it
// alone).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct OutlineItem;
class wxTreeCtrl;
class wxWindow;

enum { OUTLINE_TITLE_UNITS = 256 };

// An item's text from the title's bytes: FE FF starts big-endian UTF-16 and FF FE little-endian
// UTF-16, both read no further than the title's length (an odd last byte dropped), the
// little-endian form also ending at a zero unit, and both cut to 256 units; any other title is
// text in the local code page (UTF-8, see guimap.h).
std::u16string Outline_TitleText(const uint8_t* title, uint32_t length);

// The tree, child of the frame (160 x 250 DIPs); the one process-wide tree from then on.
wxTreeCtrl* Create_OutlineTree(wxWindow* frame);
wxTreeCtrl* Outline_Tree();
// Rebuilds the tree from the list (null: empty), keeping the keyboard focus where it was.
// Nothing without a tree.
void Fill_OutlineTree(const OutlineItem* first);
// The page view's jump to a destination (the page view installs it).  Null: a log line.
extern void (*Goto_Label_Hook)(const char* destination);
// Connects the outline set's refreshoutline to Fill_OutlineTree(Outline_Root()).
void Install_OutlineTree();
// --dump-windows: one line per item, depth first, top-level items at depth 0:
//   item DEPTH "TEXT" "DEST"
void Outline_DumpLines(FILE* out);
