// Paths, flattening and clipping.
//
// The current path and the clip path of GC are flat arrays of PathElem in device space.  A clip
// path is a run of parts, each closed by one marker element (kind 5 or 6) whose kind is the part's
// fill rule; the clip region is the intersection of the parts, and an empty clip path means the
// whole device.  Fill rules travel as the same integers: 5 nonzero winding, 6 even-odd.
#pragma once

#include <cstdint>

enum PathKind : int32_t {
  PATH_MOVETO = 0,
  PATH_LINETO = 1,
  PATH_CONTROL = 2,  // a curve is CONTROL, CONTROL, CURVEEND
  PATH_CURVEEND = 3,
  PATH_CLOSE = 4,    // its point: the start of the sub-path it closes
  PATH_CLIP_NONZERO = 5,
  PATH_CLIP_EVENODD = 6,
};

struct PathElem {
  int32_t kind;
  float x;
  float y;
};
static_assert(sizeof(PathElem) == 12, "PathElem is {i32 kind; f32 x; f32 y}");

enum {
  PATH_BUFFER_SIZE = 0x40000,  // elements of all current paths of all gsave levels
  CLIP_BUFFER_SIZE = 32768,    // elements of all clip paths
  FLAT_MAXPOINTS = 4096,
  FLAT_MAXSUBPATHS = 750,
  // Halving a curve deeper than this gains nothing in float precision; it also ends NaN curves.
  FLAT_MAXDEPTH = 16,
};

// Each returns 1, or 0 when the path has no room (nothing changed).  Points go through CTM.
int PS_moveto(float x, float y, int relative);
int PS_lineto(float x, float y, int relative);
int PS_curveto(float x1, float y1, float x2, float y2, float x3, float y3, int relative);
int PS_closepath(void);
// Angles in degrees; negative 1 for arcn.  Elements that do not fit are dropped; returns 1.
int PS_arc(float xc, float yc, float r, float angle1, float angle2, int negative);
// 0 without a current point; else 1 with the tangent points (user space) in the four in/out floats.
int PS_arcto(float* x1, float* y1, float* x2, float* y2, float r);
void PS_newpath(void);
void PS_initclip(void);
// rule 5 (clip) or 6 (eoclip): 0 or limitcheck (nothing changed then).
int PS_clip(int rule);
int PS_stroke(void);
// Fills the current path (rule 5 or 6) through the driver, or paints the current pattern in it.
// 0; undefinedresult for a faulty pattern dictionary; rangecheck for a tiling step that is 0 or
// not finite; limitcheck when the state stack has no room for the pattern's state.
int PS_fill(int rule);
int PS_flattenpath(void);
void PS_reversepath(void);

// The box of the points of kinds 0 to 3 (control points included), taken into the user space of
// matrix when one is given.  box (x0, y0, x1, y1) is left untouched when there is no such point.
void Path_BBox(const PathElem* elements, int count, const float* matrix, float* box);

// The flattening scratch list, shared with drivers that build polygons.
struct FlatPoint {
  int32_t x, y;
};
extern FlatPoint* FlatPoints;          // FLAT_MAXPOINTS + 1
extern int FlatPointCount;
extern int32_t* FlatSubpathStarts;     // FLAT_MAXSUBPATHS + 1
extern int FlatSubpathCount;
extern float FlatToleranceSq;          // squared tolerance in device units (100 until set)
// Appends the flattened points of one cubic (after p0) to FlatPoints.  The tolerance is clamped
// where it is used (no zero or NaN), halving stops at FLAT_MAXDEPTH; a curve that ends where it
// starts is flattened about its control points.
void Bezier_Flatten(const float* p0, const float* p1, const float* p2, const float* p3);

// The page rectangle in device space: (0,0) (W,0) (W,-H) (0,-H) closed, W and H the page size in
// points times 1000/72, appended without CTM.  0 when it does not fit.
int Path_AppendPageRect(void);
