// Links, the page-turning bar's parts and the table of contents of SVG exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pskernel/psfile.h"

// The opening a element of a link target on the current page ("" when nothing is pending); a
// local reference to a missing destination sets *unresolved (logged).
std::string SVG_LinkElement(const char* target, bool* unresolved = nullptr);

struct OutlineItem;
// The outline (texview/outline.h) as nested HTML lists of the table of contents; the number of
// entries written.  parent is null at the top level.
int SVGWrite_OutlineList(PSFile* stream, const OutlineItem* list, const OutlineItem* parent);
