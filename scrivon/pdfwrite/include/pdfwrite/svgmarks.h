// SVG pages' own markup: the page-turning bar, links, the table of contents, "svg:" specials,
// svgmark elements and animation frames, and the SVG path data of the current path.
#pragma once

#include <cstdint>
#include <string>

#include "psgraph/pspath.h"
#include "pskernel/psfile.h"
#include "pskernel/psopsets.h"

// The page-turning bar (setsvgbarprops): flags bit 0 x from the right edge, bit 1 y from the
// bottom edge, bit 2 draw the bar; colours 0xRRGGBB; the scale is height / 30.
struct SVGBarProps {
  int flags = 0;
  int x_offset = 60, y_offset = 60;
  uint32_t bar_color = 0xB0B0B0, button_color = 0x000080;
  int height = 30;
};
extern SVGBarProps SVGBar;
enum { SVGBAR_FROM_RIGHT = 1, SVGBAR_FROM_BOTTOM = 2, SVGBAR_DRAW = 4 };

// One path element of the bar at (x, y) in bar units, filled with colour (0xRRGGBB); raised
// buttons (and every linked one) carry the bar's filter.
void SVGWrite_Button(float x, float y, const char* path, uint32_t colour, int raised);

// Path elements (device space) as SVG path data: "M x,y L x,y C x1,y1 x2,y2 x3,y3 Z".
void SVGWrite_PathData(PSFile* stream, const PathElem* path, int count);
std::string SVG_PathData(const PathElem* path, int count);

// The svgmark element: name id, operands above the mark, mode 1 open, 0 empty, -1 close.  0, or
// the error of a procedure value (nothing is written then), or unregistered for SetTransparency.
int SVGWrite_svgmark(uint32_t name, const PSObject* operands, int count, int mode, PSExecFrame* frame);
// Animation frames: 1 when ignored (no sequence open), 2 when done; StartFrames gives 1.
int SVGWrite_StartFrames(void);
int SVGWrite_FrameParams(uint32_t key, const PSObject* value);
int SVGWrite_NextFrame(void);
int SVGWrite_EndFrames(void);

// The text of an "svg:" special with its $ escapes replaced ($x $y $-x $-y: the current point in
// SVG coordinates, $p the current path), as it goes into the page.
std::string SVG_ExpandSpecial(const char* text);
