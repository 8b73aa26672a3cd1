// SVG fonts of SVG pages: the glyph outlines' path data.
#pragma once

#include "psgraph/pspath.h"
#include "pskernel/psfile.h"

// d="..." of glyph-space path elements as they stand ("M x y L x y C x1 y1 x2 y2 x3 y3 Z"); 1.
int SVGWrite_GlyphPath(const PathElem* path, int n, PSFile* stream);
