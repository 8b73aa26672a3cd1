// The graphics operators of the current point, path construction and queries, clips and painting.
#include <cstring>

#include "ops_internal.h"

namespace {

// Carries the path operators from the value stack to the path routines. MoveLine, Curve and ArcTo
// make their tests first, then read the numbers, drop them and call the PS_ routine, so a refusal
// leaves the operands in place. The result is 0 or an error id; pathforall negates the code of an
// error that was raised inside it. While PathKeepDepth is above zero, newpath, initclip, the two
// clips, the two fills and stroke return without touching path or clip.
int NoCurrentPoint() { return ErrorId(PS_Errors.nocurrentpoint); }
int LimitCheck() { return ErrorId(PS_Errors.limitcheck); }

int MoveLine(bool line, bool relative) {
  // A plain moveto is the one form here that may open an empty path; the other three start from
  // the current point.
  if (relative && GC.PathCount == 0) return NoCurrentPoint();
  if (line && !relative && GC.PathCount == 0) return NoCurrentPoint();
  if (GC.PathCount >= GC.PathCapacity) return LimitCheck();
  float x = Num(1), y = Num(0);
  PS_drop(2);
  if (line) PS_lineto(x, y, relative);
  else PS_moveto(x, y, relative);
  return 0;
}

int Curve(bool relative) {
  if (GC.PathCount == 0) return NoCurrentPoint();
  // A curve takes three elements, two control points and an end. With a capacity of 100, a count
  // of 97 still passes and 98 is refused.
  if (GC.PathCount >= GC.PathCapacity - 2) return LimitCheck();
  float v[6];
  // Top(0) is the last operand written, so 5 - i puts the six numbers back into the order x1 y1 x2
  // y2 x3 y3.
  for (int i = 0; i < 6; i++) v[i] = Num(5 - i);
  PS_drop(6);
  PS_curveto(v[0], v[1], v[2], v[3], v[4], v[5], relative);
  return 0;
}

// Needs no current point: on an empty path PS_arc begins with a moveto, otherwise with a lineto.
int Arc(bool negative) {
  float v[5];
  for (int i = 0; i < 5; i++) v[i] = Num(4 - i);
  PS_drop(5);
  PS_arc(v[0], v[1], v[2], v[3], v[4], negative);
  return 0;
}

int ArcTo(bool push) {
  if (GC.PathCount == 0) return NoCurrentPoint();
  float x1 = Num(4), y1 = Num(3), x2 = Num(2), y2 = Num(1), r = Num(0);
  PS_drop(5);
  // PS_arcto replaces the four coordinates with the two tangent points, which arcto returns and
  // arct discards.
  PS_arcto(&x1, &y1, &x2, &y2, r);
  if (push) {
    PS_pushreal(x1);
    PS_pushreal(y1);
    PS_pushreal(x2);
    PS_pushreal(y2);
  }
  return 0;
}

// Path elements hold device coordinates; the inverse of the CTM in force at the moment of the call
// takes them back to user space.
void UserPoint(const PathElem& e, float* x, float* y) {
  *x = e.x;
  *y = e.y;
  Matrix_ITransform(GC.CTM, x, y);
}

}  // namespace

int Op_newpath(PSExecFrame*, const PSObject*) {
  if (PathKeepDepth <= 0) PS_newpath();
  return 0;
}

// currentpoint: - -> x y
int Op_currentpoint(PSExecFrame*, const PSObject*) {
  if (GC.PathCount == 0) return NoCurrentPoint();
  float x = GC.CurrentPoint[0], y = GC.CurrentPoint[1];
  Matrix_ITransform(GC.CTM, &x, &y);
  PS_pushreal(x);
  PS_pushreal(y);
  return 0;
}

int Op_moveto(PSExecFrame*, const PSObject*) { return MoveLine(false, false); }
int Op_rmoveto(PSExecFrame*, const PSObject*) { return MoveLine(false, true); }
int Op_lineto(PSExecFrame*, const PSObject*) { return MoveLine(true, false); }
int Op_rlineto(PSExecFrame*, const PSObject*) { return MoveLine(true, true); }
int Op_curveto(PSExecFrame*, const PSObject*) { return Curve(false); }
int Op_rcurveto(PSExecFrame*, const PSObject*) { return Curve(true); }
int Op_arc(PSExecFrame*, const PSObject*) { return Arc(false); }
int Op_arcn(PSExecFrame*, const PSObject*) { return Arc(true); }
int Op_arcto(PSExecFrame*, const PSObject*) { return ArcTo(true); }
int Op_arct(PSExecFrame*, const PSObject*) { return ArcTo(false); }
int Op_closepath(PSExecFrame*, const PSObject*) {
  PS_closepath();
  return 0;
}
int Op_flattenpath(PSExecFrame*, const PSObject*) {
  PS_flattenpath();
  return 0;
}
int Op_reversepath(PSExecFrame*, const PSObject*) {
  PS_reversepath();
  return 0;
}
int Op_strokepath(PSExecFrame*, const PSObject*) {
  PS_message("WARNING: Ignored operator: ", "strokepath");
  return 0;
}

// pathbbox: - -> llx lly urx ury
int Op_pathbbox(PSExecFrame*, const PSObject*) {
  float box[4] = {0, 0, 0, 0};
  // An empty path leaves box as it was set above, so the answer is then four zeros.
  Path_BBox(GC.Path, GC.PathCount, GC.CTM, box);
  for (float v : box) PS_pushreal(v);
  return 0;
}

// pathforall: move line curve close -> -
int Op_pathforall(PSExecFrame* frame, const PSObject* op) {
  // Copied before the drop, because the coordinates pushed below reuse these stack slots.
  PSObject procs[4] = {*Top(3), *Top(2), *Top(1), *Top(0)};
  PS_drop(4);
  const int n = GC.PathCount;
  if (n == 0) return 0;
  // The procedures may change the path: walk a copy.
  PathElem* copy = static_cast<PathElem*>(xmalloc(static_cast<size_t>(n) * sizeof(PathElem), "PSGRAPH"));
  if (!copy) return ErrorId(PS_Errors.VMerror);
  memcpy(copy, GC.Path, static_cast<size_t>(n) * sizeof(PathElem));
  int result = 0;
  for (int i = 0; i < n && !result; i++) {
    const PathElem& e = copy[i];
    if (e.kind > PATH_CLOSE || e.kind < PATH_MOVETO) continue;
    // A control point pushes its coordinates and runs nothing, so at the curve's end element the
    // stack holds x1 y1 x2 y2 x3 y3 for the third procedure. A close pushes nothing.
    if (e.kind != PATH_CLOSE) {
      float x, y;
      UserPoint(e, &x, &y);
      if (PS_pushreal(x) || PS_pushreal(y)) {
        result = PS_error(ErrorId(PS_Errors.stackoverflow), frame, op);
        break;
      }
    }
    const PSObject* proc = e.kind == PATH_MOVETO   ? &procs[0]
                           : e.kind == PATH_LINETO ? &procs[1]
                           : e.kind == PATH_CURVEEND ? &procs[2]
                           : e.kind == PATH_CLOSE  ? &procs[3]
                                                   : nullptr;
    if (proc) result = PS_exec(proc->value.elements, proc->length, frame);
    // A procedure may restore a save made after the others: their bodies went with it.
    for (const PSObject& p : procs)
      if (!result && BodyLevel(&p) > PS_currentlevel()) result = PS_error(ErrorId(PS_Errors.invalidrestore), frame, op);
  }
  // Errors inside the loop end it through result instead of returning, so the copy is freed on
  // those ways too.
  xfree(copy, "PSGRAPH");
  return result ? -result : 0;  // raised already, inside the procedure
}

int Op_initclip(PSExecFrame*, const PSObject*) {
  if (PathKeepDepth <= 0) PS_initclip();
  return 0;
}

namespace {
int Clip(int rule) {
  if (PathKeepDepth > 0) return 0;
  if (GC.PathCount + GC.ClipCount > GC.ClipCapacity) return LimitCheck();
  return PS_clip(rule);
}
}  // namespace

int Op_clip(PSExecFrame*, const PSObject*) { return Clip(PATH_CLIP_NONZERO); }
int Op_eoclip(PSExecFrame*, const PSObject*) { return Clip(PATH_CLIP_EVENODD); }

// clippath: - -> -   (the clip path, markers included, becomes the current path)
int Op_clippath(PSExecFrame*, const PSObject*) {
  // The page rectangle takes five elements, hence the base capacity above four; an existing clip
  // must be shorter than that capacity.
  if (!(GC.ClipCount < GC.PathBaseCapacity && GC.PathBaseCapacity > 4)) return LimitCheck();
  Path_Reset();
  if (GC.ClipCount == 0) {
    Path_AppendPageRect();
    return 0;
  }
  memmove(GC.Path, GC.Clip, static_cast<size_t>(GC.ClipCount) * sizeof(PathElem));
  GC.PathCount = GC.ClipCount;
  // Markers give no position, so the current point comes from the last element that is not a
  // marker.
  for (int i = GC.PathCount - 1; i >= 0; i--)
    if (GC.Path[i].kind <= PATH_CLOSE) {
      GC.CurrentPoint[0] = GC.Path[i].x, GC.CurrentPoint[1] = GC.Path[i].y;
      break;
    }
  return 0;
}

// setclipstate: bool|int -> -
int Op_setclipstate(PSExecFrame*, const PSObject*) {
  if (Operands() < 1) return ErrorId(PS_Errors.stackunderflow);
  int t = PS_type(Top());
  if (t != PS_BOOLEAN && t != PS_INTEGER) return ErrorId(PS_Errors.typecheck);
  // Booleans and integers both keep their value in value.i, so one read serves either type.
  int v = Top()->value.i;
  PS_drop(1);
  if (GC.Dev && GC.Dev->SetParam) GC.Dev->SetParam("Clip", v);
  return 0;
}

namespace {
int Fill(int rule) {
  if (PathKeepDepth > 0) return 0;
  int r = PS_fill(rule);
  // A fill that fails keeps the path; one that succeeds uses it up.
  if (r == 0) Path_Reset();
  return r;
}
}  // namespace

int Op_fill(PSExecFrame*, const PSObject*) { return Fill(PATH_CLIP_NONZERO); }
int Op_eofill(PSExecFrame*, const PSObject*) { return Fill(PATH_CLIP_EVENODD); }
int Op_stroke(PSExecFrame*, const PSObject*) {
  if (PathKeepDepth > 0) return 0;
  PS_stroke();
  Path_Reset();
  return 0;
}

// definefont belongs to the font code: it only tells a short stack from the rest.
int Op_definefont(PSExecFrame*, const PSObject*) {
  return ErrorId(Operands() < 2 ? PS_Errors.stackunderflow : PS_Errors.unregistered);
}
