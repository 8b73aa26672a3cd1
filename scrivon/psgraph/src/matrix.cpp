// Float matrices, matrix arrays and the bounding-box accumulators.
#include <cmath>
#include <limits>

#include "psgraph/psmatrix.h"
#include "pskernel/pskernel.h"

// Does the arithmetic on six-element float matrices, moves them between C arrays and PostScript
// arrays, and gathers bounding boxes. A matrix maps x, y to m[0]*x + m[2]*y + m[4] and m[1]*x +
// m[3]*y + m[5], and the routines that change one work in place. The boxes live in the shared
// BBoxAcc, where BBox_AddPoint widens those whose enable bit is set.
BBoxAccumulators BBoxAcc = {};

// Cuts towards zero, so -1.7 gives -1. NaN and values beyond the range are caught first because
// casting them is undefined in C++; 3e9 gives the largest int32_t.
int32_t Float_ToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

void Matrix_Identity(float* m) {
  m[0] = 1, m[1] = 0, m[2] = 0, m[3] = 1, m[4] = 0, m[5] = 0;
}

// The offset is in the matrix's own input units: with scale 2 and m[4] = 10, a tx of 3 gives 10 +
// 3 * 2 = 16.
void Matrix_Translate(float* m, float tx, float ty) {
  m[4] += tx * m[0] + ty * m[2];
  m[5] += tx * m[1] + ty * m[3];
}

void Matrix_Scale(float* m, float sx, float sy) {
  m[0] *= sx, m[1] *= sx;
  m[2] *= sy, m[3] *= sy;
}

void Matrix_Rotate(float* m, float angle) {
  double rad = angle * M_PI / 180.0;
  double c = std::cos(rad), s = std::sin(rad);
  // All four old values are needed after m[0] is overwritten. Rotating the identity by 90 gives
  // about 0, 1, -1, 0.
  float a = m[0], b = m[1], cc = m[2], d = m[3];
  m[0] = static_cast<float>(a * c + cc * s);
  m[1] = static_cast<float>(b * c + d * s);
  m[2] = static_cast<float>(cc * c - a * s);
  m[3] = static_cast<float>(d * c - b * s);
}

// The result applies a first and then the old m. It is built in r, so a may even be m itself.
void Matrix_Concat(float* m, const float* a) {
  float r[6];
  r[0] = a[0] * m[0] + a[1] * m[2];
  r[1] = a[0] * m[1] + a[1] * m[3];
  r[2] = a[2] * m[0] + a[3] * m[2];
  r[3] = a[2] * m[1] + a[3] * m[3];
  r[4] = a[4] * m[0] + a[5] * m[2] + m[4];
  r[5] = a[4] * m[1] + a[5] * m[3] + m[5];
  for (int i = 0; i < 6; i++) m[i] = r[i];
}

void Matrix_Transform(const float* m, float* x, float* y) {
  float px = *x, py = *y;
  *x = m[0] * px + m[2] * py + m[4];
  *y = m[1] * px + m[3] * py + m[5];
}

void Matrix_DTransform(const float* m, float* dx, float* dy) {
  float px = *dx, py = *dy;
  *dx = m[0] * px + m[2] * py;
  *dy = m[1] * px + m[3] * py;
}

void Matrix_IDTransform(const float* m, float* dx, float* dy) {
  float det = m[0] * m[3] - m[1] * m[2];
  // A singular matrix leaves the vector as it was, with no error reported.
  if (det == 0) return;
  float px = *dx, py = *dy;
  *dx = (m[3] * px - m[2] * py) / det;
  *dy = (m[0] * py - m[1] * px) / det;
}

void Matrix_ITransform(const float* m, float* x, float* y) {
  *x -= m[4];
  *y -= m[5];
  Matrix_IDTransform(m, x, y);
}

// A singular matrix is left unchanged without notice, whereas PS_invertmatrix reports it. For
// example 2, 0, 0, 4, 10, 20 becomes 0.5, 0, 0, 0.25, -5, -5.
void Matrix_Invert(float* m) {
  float det = m[0] * m[3] - m[1] * m[2];
  if (det == 0) return;
  float a = m[3] / det, b = -m[1] / det, c = -m[2] / det, d = m[0] / det;
  float tx = -(a * m[4] + c * m[5]), ty = -(b * m[4] + d * m[5]);
  m[0] = a, m[1] = b, m[2] = c, m[3] = d, m[4] = tx, m[5] = ty;
}

int PS_invertmatrix(float* m) {
  double a, b, c, d;
  // Without skew each scale is inverted alone, so tiny ones still work: 1e-30 and 1e-30 would give
  // a float determinant of 0, yet their reciprocals fit.
  if (m[1] == 0 && m[2] == 0) {
    if (m[0] == 0 || m[3] == 0) return static_cast<int>(PS_Errors.undefinedresult);
    a = 1.0 / m[0], d = 1.0 / m[3], b = 0, c = 0;
  } else {
    float det = m[0] * m[3] - m[1] * m[2];
    if (static_cast<double>(det) == 0) return static_cast<int>(PS_Errors.undefinedresult);
    a = m[3] / static_cast<double>(det), d = m[0] / static_cast<double>(det);
    b = -m[1] / static_cast<double>(det), c = -m[2] / static_cast<double>(det);
  }
  double tx = -(a * m[4] + c * m[5]), ty = -(b * m[4] + d * m[5]);
  m[0] = static_cast<float>(a), m[1] = static_cast<float>(b), m[2] = static_cast<float>(c);
  m[3] = static_cast<float>(d), m[4] = static_cast<float>(tx), m[5] = static_cast<float>(ty);
  return 0;
}

// Missing elements and those that are not numbers come out as 0, and elements past the sixth are
// ignored. m is cleared even when the type is refused.
int PS_GetMatrix(const PSObject* obj, float* m) {
  for (int i = 0; i < 6; i++) m[i] = 0;
  int type = PS_type(obj);
  if (type != PS_ARRAY && type != PS_PACKEDARRAY) return static_cast<int>(PS_Errors.typecheck);
  int n = obj->length < 6 ? obj->length : 6;
  for (int i = 0; i < n; i++) {
    const PSObject& e = obj->value.elements[i];
    if (PS_type(&e) == PS_REAL) m[i] = e.value.r;
    else if (PS_type(&e) == PS_INTEGER) m[i] = static_cast<float>(e.value.i);
  }
  return 0;
}

int PS_PopMatrix(float* m) {
  if (PS_VStackCount < 1) return static_cast<int>(PS_Errors.stackunderflow);
  int r = PS_GetMatrix(&PS_VStack[PS_VStackCount - 1], m);
  // Dropped only on success, so the operand is still there for an error.
  if (r == 0) PS_drop(1);
  return r;
}

int PS_StoreMatrix(PSObject* array, const float* m) {
  if (PS_type(array) != PS_ARRAY) return static_cast<int>(PS_Errors.typecheck);
  int n = array->length < 6 ? array->length : 6;
  for (int i = 0; i < n; i++) {
    PSObject v = PS_makereal(m[i]);
    int r = PS_put(array, i, &v);
    // A failing PS_put ends the loop with the earlier elements already stored.
    if (r) return r;
  }
  return 0;
}

int BBox_Enable(int n, int on) {
  if (n < 0 || n >= BBOX_COUNT) return 0;
  if (on) BBoxAcc.enable |= 1u << n;
  else BBoxAcc.enable &= ~(1u << n);
  return 1;
}

int BBox_Set(int n, float x0, float y0, float x1, float y1) {
  if (n < 0 || n >= BBOX_COUNT) return 0;
  BBoxAcc.box[n] = {x0, y0, x1, y1};
  return 1;
}

// The box only grows, so it must start inverted (x0 above x1) for the first point to set both
// edges; that is why the tests are independent. A box started at zeros would always include the
// origin.
void BBox_AddPoint(float x, float y) {
  for (int n = 0; n < BBOX_COUNT; n++) {
    if (!(BBoxAcc.enable & (1u << n))) continue;
    BBoxBox& b = BBoxAcc.box[n];
    if (x < b.x0) b.x0 = x;
    if (x > b.x1) b.x1 = x;
    if (y < b.y0) b.y0 = y;
    if (y > b.y1) b.y1 = y;
  }
}
