// Links, the page-turning bar's parts and the table of contents of SVG exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pskernel/psfile.h"

// The opening a element of a link target on the current page ("" when nothing is pending); a
// local reference to a missing destination sets *unresolved (logged).
std::string SVG_LinkElement(const char* target, bool* unresolved = nullptr);

// One node of the document outline as the table of contents reads it.
struct SVGOutlineNode {
  const SVGOutlineNode* first_child;
  const SVGOutlineNode* next;
  uint32_t title_length;
  const char* title;
  const char* dest;  // destination name, null or empty for none
};
// The outline's root list, null when the document has none.  Null hook: no outline.
extern const SVGOutlineNode* (*SVGWrite_OutlineRoot)(void);
// The outline as nested HTML lists; the number of entries written.
int SVGWrite_OutlineList(PSFile* stream, const SVGOutlineNode* list, const SVGOutlineNode* parent);
// The page index of a label or page specification of the document shown, -1 when none (the page
// view fills the hook).
extern int (*SVGWrite_LabelPageHook)(const char* name);
