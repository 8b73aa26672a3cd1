// Mesh data given as a PostScript array, packed into the bit stream PDF requires: 16-bit
// coordinates, 8-bit colour values and 8-bit flags, most significant byte first, with Decode
// ranges taken from the extent of the data.  Two passes over the array (extent and size, then
// the bytes) and one allocation.
#include <algorithm>
#include <cmath>

#include "pdfwrite/pdfshading.h"
#include "pskernel/psmessage.h"

namespace {

// An element as a float: integers converted, anything else 0.
float Number(const PSObject& o) {
  switch (PS_type(&o)) {
    case PS_INTEGER:
      return static_cast<float>(o.value.i);
    case PS_REAL:
      return o.value.r;
    default:
      return 0;
  }
}

// A flag: an integer's low byte; a real truncated toward zero first.
uint8_t Flag(const PSObject& o) {
  if (PS_type(&o) == PS_REAL) {
    float r = o.value.r;
    if (!(std::fabs(r) < 2147483648.0f)) return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(r) & 0xFF);
  }
  return static_cast<uint8_t>(static_cast<int32_t>(Number(o)) & 0xFF);
}

// The walk over the array's vertices or patches, shared by both passes.  visit(first element,
// points, colours, has flag) sees each complete piece.
template <typename Visit>
void Walk(const ShadingDesc* s, int nv, Visit visit) {
  const PSObject* e = s->DataSource.value.elements;
  const size_t len = e ? s->DataSource.length : 0;
  const int type = s->ShadingType;
  if (type == 4 || type == 5) {
    const size_t per = 2 + static_cast<size_t>(nv) + (type == 4 ? 1 : 0);
    for (size_t at = 0; at + per <= len; at += per) visit(e + at, 1, 1, type == 4);
    return;
  }
  for (size_t at = 0; at < len;) {
    const int f = static_cast<int32_t>(Flag(e[at]));
    const int points = type == 6 ? (f == 0 ? 12 : 8) : (f == 0 ? 16 : 12);
    const int colours = f == 0 ? 4 : 2;
    const size_t need = 2 * static_cast<size_t>(points) + static_cast<size_t>(colours) * nv;
    if (len - at - 1 < need) break;
    visit(e + at, points, colours, true);
    at += 1 + need;
  }
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// trunc((v - lo) / (hi - lo) * 65535) in single precision, its low 16 bits.
uint32_t Coordinate(float v, float lo, float hi) {
  float q = (v - lo) / (hi - lo) * 65535.0f;
  if (!(q >= 0)) return 0;
  if (q > 65535.0f) q = 65535.0f;
  return static_cast<uint32_t>(q) & 0xFFFF;
}

uint8_t Component(float c, float lo, float hi) {
  float q = (c - lo) / (hi - lo);
  double v = static_cast<double>(q) * 255.0;
  if (!(v >= 0)) return 0;
  if (v > 255.0) v = 255.0;
  return static_cast<uint8_t>(static_cast<int>(v));
}

}  // namespace

void PDFWrite_PackMeshArray(const ShadingDesc* s, PDFMeshData* out) {
  const int nv = s->FunctionCount ? 1 : std::clamp(static_cast<int>(Shading_Components(s)), 1, 4);
  float xmin = 1e30f, xmax = -1e30f, ymin = 1e30f, ymax = -1e30f, cmin = 1e30f, cmax = -1e30f;
  size_t size = 0;
  // Pass 1: extents and the packed size.
  Walk(s, nv, [&](const PSObject* e, int points, int colours, bool flag) {
    const PSObject* p = e + (flag ? 1 : 0);
    for (int i = 0; i < points; i++) {
      float x = Number(p[2 * i]), y = Number(p[2 * i + 1]);
      xmin = std::min(xmin, x), xmax = std::max(xmax, x);
      ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    }
    const PSObject* c = p + 2 * points;
    for (int i = 0; i < colours * nv; i++) {
      float v = Number(c[i]);
      cmin = std::min(cmin, v), cmax = std::max(cmax, v);
    }
    size += (flag ? 1 : 0) + 4 * static_cast<size_t>(points) + static_cast<size_t>(colours) * nv;
  });
  if (size == 0) xmin = xmax = ymin = ymax = cmin = cmax = 0;
  if (cmin >= 0 && cmax <= 1) {
    cmin = 0, cmax = 1;
  } else if (cmax == cmin) {
    cmax = cmin + 255;
  }
  if (xmax == xmin) xmax = xmin + 100;
  if (ymax == ymin) ymax = ymin + 100;
  // Pass 2: the bytes.
  out->bytes.clear();
  out->bytes.reserve(size);
  Walk(s, nv, [&](const PSObject* e, int points, int colours, bool flag) {
    if (flag) out->bytes.push_back(Flag(e[0]));
    const PSObject* p = e + (flag ? 1 : 0);
    for (int i = 0; i < points; i++) {
      Put16(out->bytes, Coordinate(Number(p[2 * i]), xmin, xmax));
      Put16(out->bytes, Coordinate(Number(p[2 * i + 1]), ymin, ymax));
    }
    const PSObject* c = p + 2 * points;
    for (int i = 0; i < colours * nv; i++) out->bytes.push_back(Component(Number(c[i]), cmin, cmax));
  });
  if (out->bytes.size() != size) PS_message("PDFWrite_RegisterShading: ", "Mismatched data length");
  out->bits_coordinate = 16, out->bits_component = 8, out->bits_flag = 8;
  float* d = out->decode;
  d[0] = xmin, d[1] = xmax, d[2] = ymin, d[3] = ymax;
  for (int i = 0; i < nv; i++) d[4 + 2 * i] = cmin, d[5 + 2 * i] = cmax;
}
