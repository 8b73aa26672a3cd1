// Paths and clips: the graphics module's device-space paths as PDF content operators (the same
// text serves PostScript output, whose prolog defines the operator names) or as SVG path
// elements, and the page's clip kept in step with the graphics state before anything is drawn.
//
// The clip last written is kept (the stored clip); a drawing under the same clip writes nothing
// more, a changed clip closes the group of the old one ("Q", or the "</g>" of SVG) and opens a
// new one.  WrittenState is saved when a clip group opens and put back when it closes, because
// the reader's "Q" forgets what was set inside the group.
#include <cmath>
#include <cstring>
#include <vector>

#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/psgstate.h"
#include "pskernel/psmessage.h"

namespace {

enum { STROKE = 1, FILL = 2 };
constexpr float kEpsilon = 0.0001f;
constexpr float kPenLimit = 31000.0f;

std::vector<PathElem> g_clip;  // the stored clip: what the page's output is clipped by now
WrittenState g_savedState;     // taken when a clip group opens
bool g_pdfGroupOpen = false;   // PDF and PostScript: a "q" of a clip group is open

bool IsMarker(int kind) { return kind == PATH_CLIP_NONZERO || kind == PATH_CLIP_EVENODD; }
bool HasPoint(int kind) { return kind >= PATH_MOVETO && kind <= PATH_CURVEEND; }
bool IsSVG() { return PDFW.kind == PDF_KIND_SVG; }

// The index of the last clip marker of the path; 0 counts as none (a path cannot start with a
// clip part that has anything in it).
int LastClipMarker(const PathElem* path, int count) {
  int last = 0;
  for (int i = 0; i < count; i++)
    if (IsMarker(path[i].kind)) last = i;
  return last;
}

void Write(PSFile* s, const char* text) { PDFWrite_String(s, text); }
void Number(PSFile* s, float v) { PDFWrite_Real(s, v); }
void NumberBlank(PSFile* s, float v) { PDFWrite_RealBlank(s, v); }

// A bounding box that starts empty; the first point sets it.
struct Box {
  bool empty = true;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  void Add(float x, float y) {
    if (empty) {
      x0 = x1 = x, y0 = y1 = y;
      empty = false;
      return;
    }
    x0 = std::fmin(x0, x), x1 = std::fmax(x1, x);
    y0 = std::fmin(y0, y), y1 = std::fmax(y1, y);
  }
};

// The elliptical pen: when the CTM does not scale both axes alike, the stroke is written in the
// space of the CTM normalised to determinant +-1, so that the reader's circular pen becomes the
// right ellipse.  inverse maps written points into that space.
struct Pen {
  bool on = false;
  float matrix[6] = {1, 0, 0, 1, 0, 0};   // the pen matrix written with cm / transform
  float inverse[4] = {1, 0, 0, 1};
  void Map(float* x, float* y) const {
    float u = *x * inverse[0] + *y * inverse[2];
    float v = *x * inverse[1] + *y * inverse[3];
    *x = u, *y = v;
  }
};

// The line scale: device units to points, times the CTM's scale.
float LineScale() { return 0.072f * std::sqrt(std::fabs(GC.CTM[0] * GC.CTM[3] - GC.CTM[1] * GC.CTM[2])); }

Pen MakePen(const PathElem* path, int count) {
  Pen pen;
  const float a = GC.CTM[0], b = GC.CTM[1], c = GC.CTM[2], d = GC.CTM[3];
  if ((a == d && b == -c) || (a == -d && b == c)) return pen;
  const float det = a * d - b * c;
  if (!(std::fabs(det) > 0)) {
    PS_message("PDFWrite_Path WARNING: ", "Elliptical Pen rounded because of rudimental matrix");
    return pen;
  }
  const float r = std::sqrt(std::fabs(det));
  const float flip = IsSVG() ? -1.0f : 1.0f;  // SVG's y grows downwards
  float p[4] = {a / r, flip * b / r, c / r, flip * d / r};
  float pdet = p[0] * p[3] - p[1] * p[2];
  if (!(std::fabs(pdet) > 0) || !std::isfinite(pdet)) {
    PS_message("PDFWrite_Path WARNING: ", "Elliptical Pen rounded because of rudimental matrix");
    return pen;
  }
  pen.matrix[0] = p[0], pen.matrix[1] = p[1], pen.matrix[2] = p[2], pen.matrix[3] = p[3];
  pen.inverse[0] = p[3] / pdet, pen.inverse[1] = -p[1] / pdet;
  pen.inverse[2] = -p[2] / pdet, pen.inverse[3] = p[0] / pdet;
  for (int i = 0; i < count; i++) {
    if (!HasPoint(path[i].kind)) continue;
    float x = path[i].x * 0.072f, y = path[i].y * 0.072f;
    pen.Map(&x, &y);
    if (!(x >= -kPenLimit && x <= kPenLimit && y >= -kPenLimit && y <= kPenLimit)) {
      PS_message("PDFWrite_Path WARNING: ", "Elliptical Pen rounded because of matrix underflow");
      return Pen{};
    }
  }
  pen.on = true;
  return pen;
}

// The line parameters of the graphics state in points.
struct LineParams {
  float width, miter, offset;
  uint16_t cap, join;
  int16_t count;
  float dash[11];
};

LineParams CurrentLine() {
  LineParams p{};
  const float s = LineScale();
  p.width = s * std::fabs(GC.LineWidth);
  p.miter = GC.MiterLimit;
  p.cap = GC.LineCap;
  p.join = GC.LineJoin;
  p.count = GC.DashCount < 0 ? 0 : GC.DashCount > 11 ? 11 : GC.DashCount;
  p.offset = GC.DashOffset * s;
  for (int i = 0; i < p.count; i++) p.dash[i] = GC.Dash[i] * s;
  return p;
}

bool DashDiffers(const LineParams& p, const WrittenState& w) {
  if (p.count != w.dash_count || std::fabs(p.offset - w.dash_offset) > kEpsilon) return true;
  for (int i = 0; i < p.count; i++)
    if (std::fabs(p.dash[i] - w.dash[i]) > kEpsilon) return true;
  return false;
}

// PDF: the line parameters that differ from what the page carries, written and recorded.
void WritePDFLineParams(PSFile* s) {
  const LineParams p = CurrentLine();
  WrittenState& w = PDFW.written;
  if (std::fabs(p.width - w.line_width) > kEpsilon) {
    w.line_width = p.width;
    Number(s, p.width);
    Write(s, " w\n");
  }
  // A limit below 1 means nothing to a reader; it is written (and kept) as 1.
  const float miter = std::fmax(p.miter, 1.0f);
  if (std::fabs(miter - w.miter_limit) > kEpsilon) {
    w.miter_limit = miter;
    Number(s, miter);
    Write(s, " M\n");
  }
  if (p.cap != w.line_cap) {
    w.line_cap = p.cap;
    PDFWrite_Int(s, p.cap);
    Write(s, " J\n");
  }
  if (p.join != w.line_join) {
    w.line_join = p.join;
    PDFWrite_Int(s, p.join);
    Write(s, " j\n");
  }
  if (DashDiffers(p, w)) {
    w.dash_count = p.count;
    w.dash_offset = p.offset;
    Write(s, "[");
    for (int i = 0; i < p.count; i++) {
      w.dash[i] = p.dash[i];
      NumberBlank(s, p.dash[i]);
    }
    Write(s, "]");
    Number(s, p.offset);
    Write(s, " d\n");
  }
}

// "x y " of a device point in PDF page space (through the pen when it is on).
void PDFPoint(PSFile* s, const PathElem& e, const Pen* pen, Box* box) {
  float x, y;
  PDFWrite_ToPDF(e.x, e.y, &x, &y);
  if (pen && pen->on) pen->Map(&x, &y);
  NumberBlank(s, x);
  NumberBlank(s, y);
  if (box) box->Add(x, y);
}

void WritePDFPath(const PathElem* path, int count, int op, int rule, const Pen& pen) {
  PSFile* s = PDFW.cur_stream;
  if (op & STROKE) WritePDFLineParams(s);
  const int last = LastClipMarker(path, count);
  const bool clipFill = last > 0 && op == FILL;
  if (clipFill || pen.on) Write(s, "q\n");
  if (pen.on) {
    for (int i = 0; i < 6; i++) NumberBlank(s, pen.matrix[i]);
    Write(s, "cm\n");
  }
  // A closed rectangle with its sides along the axes (a rule, a box): one "re".  Going right or
  // left first, then up or down, it is re's own path; the other way round only a fill, whose
  // area does not depend on where the sides begin.
  if (!clipFill && count == 5 && path[0].kind == PATH_MOVETO && path[1].kind == PATH_LINETO &&
      path[2].kind == PATH_LINETO && path[3].kind == PATH_LINETO && path[4].kind == PATH_CLOSE) {
    float x[4], y[4];
    for (int i = 0; i < 4; i++) {
      PDFWrite_ToPDF(path[i].x, path[i].y, &x[i], &y[i]);
      if (pen.on) pen.Map(&x[i], &y[i]);
    }
    const bool across = y[0] == y[1] && x[1] == x[2] && y[2] == y[3] && x[3] == x[0];
    const bool upward = x[0] == x[1] && y[1] == y[2] && x[2] == x[3] && y[3] == y[0];
    const bool eo = rule == PATH_CLIP_EVENODD;
    const char* paint = op == 1 ? "S\n" : op == 2 ? (eo ? "f*\n" : "f\n") : op == 3 ? (eo ? "B*\n" : "B\n") : nullptr;
    if (paint && (across || (upward && op == 2)) && x[0] != x[2] && y[0] != y[2]) {
      NumberBlank(s, x[0]);
      NumberBlank(s, y[0]);
      NumberBlank(s, x[2] - x[0]);
      NumberBlank(s, y[2] - y[0]);
      Write(s, "re\n");
      Write(s, paint);
      if (pen.on) Write(s, "Q\n");
      return;
    }
  }
  int drawn = 0;
  int segments = 0;  // m, l and c since the last clip marker
  bool clipActive = clipFill;
  Box box;
  for (int i = 0; i < count; i++) {
    const PathElem& e = path[i];
    if (HasPoint(e.kind)) PDFPoint(s, e, &pen, clipActive ? &box : nullptr);
    switch (e.kind) {
      case PATH_MOVETO: Write(s, "m\n"); break;
      case PATH_LINETO: Write(s, "l\n"); break;
      case PATH_CURVEEND: Write(s, "c\n"); break;
      case PATH_CLOSE: Write(s, "h\n"); break;
      default: break;
    }
    if (e.kind == PATH_MOVETO || e.kind == PATH_LINETO || e.kind == PATH_CURVEEND) segments++;
    if (e.kind == PATH_MOVETO || e.kind == PATH_LINETO || e.kind == PATH_CURVEEND || e.kind == PATH_CLOSE) drawn++;
    if (!IsMarker(e.kind) || !clipActive) continue;
    // A clip part of a fill: the sub-paths before the marker clip; at the last marker their
    // intersection is filled as the box of their points.
    if (segments == 0) Write(s, "0 0 m ");
    Write(s, e.kind == PATH_CLIP_EVENODD ? "W* n\n" : "W n\n");
    drawn = 0;
    segments = 0;
    if (i == last) {
      if (!box.empty) {
        NumberBlank(s, box.x0);
        Number(s, box.y0);
        Write(s, " m ");
        NumberBlank(s, box.x1);
        Number(s, box.y0);
        Write(s, " l ");
        NumberBlank(s, box.x1);
        Number(s, box.y1);
        Write(s, " l ");
        NumberBlank(s, box.x0);
        Number(s, box.y1);
        Write(s, " l h f\n");
      }
      Write(s, "Q\n");
      clipActive = false;
    }
  }
  if (drawn != 0) {
    const bool eo = rule == PATH_CLIP_EVENODD;
    switch (op) {
      case 1: Write(s, "S\n"); break;
      case 2: Write(s, eo ? "f*\n" : "f\n"); break;
      case 3: Write(s, eo ? "B*\n" : "B\n"); break;
      case 4: Write(s, eo ? "W*\n" : "W\n"); break;
      default: PS_message("PDFWrite_Path ERROR: ", "improper operation code"); break;
    }
  }
  if (pen.on) Write(s, "Q\n");
}

// ---- SVG ------------------------------------------------------------------------------------------

// "x y " of a device point on the SVG page (through the pen when it is on).
void SVGPoint(PSFile* s, const PathElem& e, const Pen* pen, Box* box) {
  float x, y;
  PDFWrite_ToSVG(e.x, e.y, &x, &y);
  if (pen && pen->on) pen->Map(&x, &y);
  NumberBlank(s, x);
  NumberBlank(s, y);
  if (box) box->Add(x, y);
}

// The letter and point of element i of a path's d attribute (markers write nothing).
void SVGElement(PSFile* s, const PathElem* path, int count, int i, const Pen* pen, Box* box) {
  const PathElem& e = path[i];
  switch (e.kind) {
    case PATH_MOVETO: Write(s, "M"); break;
    case PATH_LINETO: Write(s, "L"); break;
    case PATH_CONTROL:
      if (i + 1 < count && path[i + 1].kind == PATH_CONTROL) Write(s, "C");
      break;
    case PATH_CLOSE: Write(s, "Z"); break;
    default: break;
  }
  if (HasPoint(e.kind)) SVGPoint(s, e, pen, box);
}

// The paint of the current colour with its opacity part: #RRGGBB[" opacity="alpha].
void SVGPaint(PSFile* s, float alpha) {
  SVGWrite_Color(s);
  if (alpha < 1) {
    Write(s, "\" opacity=\"");
    Number(s, alpha);
  }
}

void OpenSVGClipPath(PSFile* defs, int id) {
  Write(defs, "  <clipPath id=\"Clip");
  PDFWrite_Int(defs, id);
  Write(defs, "\">\n    <path d=\"");
}

void CloseSVGClipPath(PSFile* defs) { Write(defs, "\"/>\n  </clipPath>\n"); }

void OpenSVGClipGroup(PSFile* body, int id, bool newline) {
  Write(body, "<g clip-path=\"url(#Clip");
  PDFWrite_Int(body, id);
  Write(body, newline ? ")\">\n" : ")\">");
}

void WriteSVGPath(const PathElem* path, int count, int op, int rule, const Pen& pen) {
  PSFile* s = PDFW.cur_stream;
  const int last = LastClipMarker(path, count);
  if (last > 0 && (op & FILL)) {
    PS_message("SVGwrite-Warning: ", "Complex Path is unsupported yet");
    SVGWrite_ClippedFill(path, count, rule);
    op &= ~FILL;
    if (op == 0) return;
  }
  Write(s, "<path ");
  if (op & STROKE) {
    Write(s, "stroke=\"");
    SVGPaint(s, GC.StrokeAlpha);
    Write(s, "\" ");
    // The SVG form leaves WrittenState alone: every path carries what differs from the page's
    // first values.
    const LineParams p = CurrentLine();
    const WrittenState& w = PDFW.written;
    if (std::fabs(p.width - w.line_width) > kEpsilon) {
      Write(s, "stroke-width=\"");
      Number(s, p.width);
      Write(s, "\" ");
    }
    static const char* const kCaps[] = {"butt", "round", "square"};
    static const char* const kJoins[] = {"miter", "round", "bevel"};
    if (p.cap != w.line_cap && p.cap < 3) {
      Write(s, "stroke-linecap=\"");
      Write(s, kCaps[p.cap]);
      Write(s, "\" ");
    }
    if (p.join != w.line_join && p.join < 3) {
      Write(s, "stroke-linejoin=\"");
      Write(s, kJoins[p.join]);
      Write(s, "\" ");
    }
    if (std::fabs(p.miter - w.miter_limit) > kEpsilon) {
      Write(s, "stroke-miterlimit=\"");
      Number(s, p.miter < 0 ? 1.0f : std::fmax(p.miter, 1.0f));
      Write(s, "\" ");
    }
    if (DashDiffers(p, w)) {
      Write(s, "stroke-dasharray=\"");
      for (int i = 0; i < p.count; i++) {
        if (i) Write(s, ",");
        Number(s, p.dash[i]);
      }
      if (p.count == 0) Write(s, "none");
      Write(s, "\" stroke-dashoffset=\"");
      Number(s, p.offset);
      Write(s, "\" ");
    }
  } else {
    Write(s, "stroke=\"none\" ");
  }
  if (op & FILL) {
    Write(s, "fill=\"");
    SVGPaint(s, GC.FillAlpha);
    Write(s, "\" ");
    if (rule == PATH_CLIP_EVENODD) Write(s, "fill-rule=\"evenodd\" ");
  } else {
    Write(s, "fill=\"none\" ");
  }
  if (pen.on) {
    Write(s, "transform=\"");
    SVGWrite_Matrix(s, pen.matrix);
    Write(s, "\" ");
  }
  Write(s, "d=\"");
  for (int i = 0; i < count; i++) SVGElement(s, path, count, i, &pen, nullptr);
  Write(s, "\"/>\n");
}

// The clip path written into the page's definitions, one clipPath per part, each part but the
// first opening one more nested group in the body.
void WriteSVGClip(const PathElem* clip, int count) {
  PSFile* defs = PDFW.main_stream;
  OpenSVGClipPath(defs, PDFW.svg_clip_id);
  for (int i = 0; i < count; i++) {
    const PathElem& e = clip[i];
    if (!IsMarker(e.kind)) {
      SVGElement(defs, clip, count, i, nullptr, nullptr);
      continue;
    }
    if (e.kind == PATH_CLIP_EVENODD) Write(defs, "\" clip-rule=\"evenodd");
    if (i + 1 < count) {
      CloseSVGClipPath(defs);
      PDFWrite_BeginClip();
      OpenSVGClipPath(defs, PDFW.svg_clip_id);
    }
  }
  CloseSVGClipPath(defs);
}

void WritePDFClip(const PathElem* clip, int count) {
  PSFile* s = PDFW.cur_stream;
  int segments = 0;
  for (int i = 0; i < count; i++) {
    const PathElem& e = clip[i];
    if (HasPoint(e.kind)) PDFPoint(s, e, nullptr, nullptr);
    switch (e.kind) {
      case PATH_MOVETO: Write(s, "m\n"); segments++; break;
      case PATH_LINETO: Write(s, "l\n"); segments++; break;
      case PATH_CURVEEND: Write(s, "c\n"); segments++; break;
      case PATH_CLOSE: Write(s, "h\n"); break;
      case PATH_CLIP_NONZERO:
      case PATH_CLIP_EVENODD:
        // "W n" needs a current path: a part without segments clips to nothing.
        if (segments == 0) Write(s, "0 0 m ");
        Write(s, e.kind == PATH_CLIP_EVENODD ? "W* n\n" : "W n\n");
        segments = 0;
        break;
      default: break;
    }
  }
}

}  // namespace

int PDFWrite_Stroke(const PathElem* path, int count) {
  if (PDFWrite_Open()) PDFWrite_Path(path, count, STROKE, 0);
  return 1;
}

int PDFWrite_Fill(const PathElem* path, int count, int rule) {
  if (PDFWrite_Open()) PDFWrite_Path(path, count, FILL, rule);
  return 1;
}

int PDFWrite_Path(const PathElem* path, int count, int op, int rule) {
  if (!PDFWrite_Open() || !PDFW.cur_stream) return 0;
  if (!path || count < 0) count = 0;
  PDFWrite_EndText();
  PDFWrite_SyncClip();
  if (IsSVG()) SVGWrite_OpenPendingLink();
  PDFWrite_SetColor(op);
  const Pen pen = (op & STROKE) ? MakePen(path, count) : Pen{};
  if (IsSVG())
    WriteSVGPath(path, count, op, rule, pen);
  else
    WritePDFPath(path, count, op, rule, pen);
  return 1;
}

void SVGWrite_ClippedFill(const PathElem* path, int count, int rule) {
  if (!PDFWrite_Open() || !PDFW.cur_stream || !PDFW.main_stream || !path) return;
  PSFile* body = PDFW.cur_stream;
  PSFile* defs = PDFW.main_stream;
  const int last = LastClipMarker(path, count);
  if (last > 0) {
    int groups = 1;
    OpenSVGClipGroup(body, ++PDFW.svg_clip_id, false);
    OpenSVGClipPath(defs, PDFW.svg_clip_id);
    Box box;  // of the points only: a leading marker leaves it empty
    for (int i = 0; i <= last; i++) {
      const PathElem& e = path[i];
      if (!IsMarker(e.kind)) {
        SVGElement(defs, path, count, i, nullptr, &box);
        continue;
      }
      if (e.kind == PATH_CLIP_EVENODD) Write(defs, "\" clip-rule=\"evenodd");
      if (i < last) {
        CloseSVGClipPath(defs);
        OpenSVGClipGroup(body, ++PDFW.svg_clip_id, false);
        groups++;
        OpenSVGClipPath(defs, PDFW.svg_clip_id);
      }
    }
    CloseSVGClipPath(defs);
    if (!box.empty) {
      Write(body, "\n   <rect fill=\"");
      SVGPaint(body, GC.FillAlpha);
      Write(body, "\" x=\"");
      Number(body, box.x0);
      Write(body, "\" y=\"");
      Number(body, box.y0);
      Write(body, "\" width=\"");
      Number(body, box.x1 - box.x0);
      Write(body, "\" height=\"");
      Number(body, box.y1 - box.y0);
      Write(body, "\"/>\n");
    }
    for (int g = 0; g < groups; g++) Write(body, "</g>");
    Write(body, "\n");
  }
  const int first = last > 0 ? last + 1 : 0;
  if (first < count) {
    Write(body, "<path fill=\"");
    SVGPaint(body, GC.FillAlpha);
    Write(body, "\" ");
    if (rule == PATH_CLIP_EVENODD) Write(body, "fill-rule=\"evenodd\" ");
    Write(body, "d=\"");
    for (int i = first; i < count; i++) SVGElement(body, path, count, i, nullptr, nullptr);
    Write(body, "\"/>\n");
  }
}

void PDFWrite_SyncClip(void) {
  if (!PDFWrite_Open() || !PDFW.cur_stream) return;
  const int count = GC.Clip ? GC.ClipCount : 0;
  if (count > 0) {
    if (static_cast<int>(g_clip.size()) == count &&
        std::memcmp(g_clip.data(), GC.Clip, sizeof(PathElem) * static_cast<size_t>(count)) == 0)
      return;
    if (!g_clip.empty()) PDFWrite_EndClip();
    g_clip.assign(GC.Clip, GC.Clip + count);
    PDFWrite_BeginClip();
    if (IsSVG()) {
      if (PDFW.main_stream) WriteSVGClip(g_clip.data(), count);
    } else {
      WritePDFClip(g_clip.data(), count);
    }
    return;
  }
  if (!g_clip.empty()) PDFWrite_EndClip();
}

void PDFWrite_BeginClip(void) {
  if (!PDFWrite_Open() || !PDFW.cur_stream) return;
  PDFWrite_EndText();
  PSFile* s = PDFW.cur_stream;
  if (IsSVG()) {
    ++PDFW.svg_clip_id;
    if (PDFW.svg_link_open) {
      Write(s, " </a>\n");
      PDFW.svg_link_open = false;
    }
    OpenSVGClipGroup(s, PDFW.svg_clip_id, true);
    PDFW.svg_clip_groups++;
  } else {
    Write(s, "q\n");
    g_pdfGroupOpen = true;
  }
  g_savedState = PDFW.written;
}

void PDFWrite_EndClip(void) {
  // The stored clip goes with its group: the next drawing under a clip writes it again.
  g_clip.clear();
  if (!PDFWrite_Open() || !PDFW.cur_stream) return;
  PDFWrite_EndText();
  PSFile* s = PDFW.cur_stream;
  bool closed = false;
  if (IsSVG()) {
    if (PDFW.svg_link_open) {
      Write(s, " </a>\n");
      PDFW.svg_link_open = false;
    }
    closed = PDFW.svg_clip_groups > 0;
    for (; PDFW.svg_clip_groups > 0; PDFW.svg_clip_groups--) Write(s, "</g>\n");
  } else if (g_pdfGroupOpen) {
    // Without an open group a "Q" would undo what the page itself set.
    Write(s, "Q\n");
    g_pdfGroupOpen = false;
    closed = true;
  }
  if (closed) PDFW.written = g_savedState;
}

void SVGWrite_Matrix(PSFile* stream, const float m[6]) {
  Write(stream, "matrix(");
  for (int i = 0; i < 6; i++) {
    Number(stream, m[i]);
    if (i < 5) Write(stream, " ");
  }
  Write(stream, ")");
}

int PDFWrite_InitGraphics(void) {
  // initgraphics removes the clip: an open group is closed so that what follows is not drawn
  // under the old clip.
  if (PDFWrite_Open() && (g_pdfGroupOpen || PDFW.svg_clip_groups > 0)) PDFWrite_EndClip();
  g_clip.clear();
  return 1;
}

void PDFPaths_StartDoc(void) {
  g_clip.clear();
  g_clip.reserve(CLIP_BUFFER_SIZE);
  g_savedState = WrittenState{};
  g_pdfGroupOpen = false;
}

void PDFPaths_BeginPage(void) {
  g_clip.clear();
  g_savedState = PDFW.written;
  g_pdfGroupOpen = false;
  PDFW.svg_clip_id = 0;
  PDFW.svg_clip_groups = 0;
}

void PDFPaths_EndPage(void) {
  if (g_pdfGroupOpen || PDFW.svg_clip_groups > 0) PDFWrite_EndClip();
  g_clip.clear();
}

void PDFPaths_EndDoc(void) {
  std::vector<PathElem>().swap(g_clip);
  g_pdfGroupOpen = false;
}
