// Float matrices and the bounding-box accumulators.
//
// A matrix is six single-precision floats [a b c d tx ty]; a point (x, y) maps to
// (a x + c y + tx, b x + d y + ty).  The graphics module, the drivers, the DVI renderer and the vector
// writer share these helpers.  The fifteen accumulators are module-wide device-space boxes that
// painting code widens with every point it paints; they survive gsave, grestore and initgraphics.
#pragma once

#include <cstdint>

#include "pskernel/psobject.h"

typedef float PSMatrix[6];

void Matrix_Identity(float* m);
// m := translate(tx, ty) x m.
void Matrix_Translate(float* m, float tx, float ty);
// The row (a, b) times sx, (c, d) times sy.
void Matrix_Scale(float* m, float sx, float sy);
// m := rotate(angle degrees) x m; sine and cosine in double.
void Matrix_Rotate(float* m, float angle);
// m := a x m.
void Matrix_Concat(float* m, const float* a);
void Matrix_Transform(const float* m, float* x, float* y);
void Matrix_DTransform(const float* m, float* dx, float* dy);
// x -= tx, y -= ty always; then through the inverse linear part unless the determinant is 0.
void Matrix_ITransform(const float* m, float* x, float* y);
// Through the inverse linear part; unchanged when the determinant is 0.
void Matrix_IDTransform(const float* m, float* dx, float* dy);
// In place, single precision; unchanged when singular.
void Matrix_Invert(float* m);

// In place: 0, or undefinedresult for a singular matrix (m unchanged).
int PS_invertmatrix(float* m);
// The first min(length, 6) elements of an array or packed array; entries that are not numbers and
// missing ones are 0.  0, or typecheck for another object.
int PS_GetMatrix(const PSObject* obj, float* m);
// Pops the top operand into m: 0, stackunderflow or typecheck (the operand is popped only on 0).
int PS_PopMatrix(float* m);
// Stores reals into the first min(length, 6) elements: 0, typecheck, or the store's error.
int PS_StoreMatrix(PSObject* array, const float* m);

// Float to integer that saturates: NaN gives 0, values beyond the int range its bounds.  Every
// float the module turns into an integer (flattening, device points, traces) goes through it.
int32_t Float_ToInt(double v);

// ---- Bounding-box accumulators -----------------------------------------------------------------

enum { BBOX_COUNT = 15 };
struct BBoxBox {
  float x0, y0, x1, y1;
};
struct BBoxAccumulators {
  BBoxBox box[BBOX_COUNT];
  uint32_t enable;  // bit n enables box n; callers may save and restore the whole word
};
extern BBoxAccumulators BBoxAcc;

// Sets or clears bit n: 1, or 0 when n is not 0..14.
int BBox_Enable(int n, int on);
// Stores the box: 1, or 0 when n is not 0..14.  An empty box is {1e32, 1e32, -1e32, -1e32}.
int BBox_Set(int n, float x0, float y0, float x1, float y1);
// Widens every enabled box to hold the device point.
void BBox_AddPoint(float x, float y);
