// The graphics operators of the state, line parameters, colours and matrices.
#include <cmath>
#include <cstring>

#include "ops_internal.h"

namespace {

// Moves values between the value stack and GC, the current graphics state. Setters test the
// operand where a range or type matters, store it in GC and drop it; the matching current
// operators push the stored value back. The device colour setters first select a space in
// GC.ColorSpace, then set its components and the RGB form. Matrix operators work on GC.CTM or,
// where the operator takes a matrix operand, on that array. Results are 0 or an error id, and a
// test made before the drop leaves the operands on the stack.
int Push(const PSObject& o) { return PS_push(&o) ? ErrorId(PS_Errors.stackoverflow) : 0; }
int PushReal(float v) { return PS_pushreal(v) ? ErrorId(PS_Errors.stackoverflow) : 0; }
int PushInt(int v) { return PS_pushint(v) ? ErrorId(PS_Errors.stackoverflow) : 0; }
int PushDict(PSDict* d) { return Push(PS_makedict(d)); }
// Lets an operator with several results refuse before its first push, so that no partial result is
// left on the stack.
int NeedRoom(int n) { return PS_VStackCount + n > PS_VSTACK_SIZE ? ErrorId(PS_Errors.stackoverflow) : 0; }

// The access bit is read from the object on the stack, not from the array body, so two objects
// that share one body can differ in access.
int Writable(const PSObject* a) { return (a->tag & PS_NOWRITE) ? ErrorId(PS_Errors.invalidaccess) : 0; }

PSObject ExtendedObject(GCState* g) { return PS_makeextended(&g->header); }

}  // namespace

// Searches downwards and returns an index counted from the bottom of the stack, not a depth from
// the top. With mark 5 6 as the whole stack and above 0, it tests indexes 2 and 1 and returns 0.
// The entries passed over by above are not tested, even if one of them is a mark.
int FindMark(int above) {
  for (int i = PS_VStackCount - 1 - above; i >= 0; i--)
    if (PS_type(&PS_VStack[i]) == PS_MARK) return i;
  return -1;
}

// ---- gsave stack -----------------------------------------------------------------------------

// gsave: - -> -
int Op_gsave(PSExecFrame*, const PSObject*) { return PS_gsave() ? 0 : ErrorId(PS_Errors.limitcheck); }
// grestore: - -> -
int Op_grestore(PSExecFrame*, const PSObject*) {
  PS_grestore();
  return 0;
}
int Op_grestoreall(PSExecFrame*, const PSObject*) {
  PS_grestoreall();
  return 0;
}
int Op_clipsave(PSExecFrame*, const PSObject*) { return PS_clipsave(); }
int Op_cliprestore(PSExecFrame*, const PSObject*) {
  PS_cliprestore();
  return 0;
}
int Op_initgraphics(PSExecFrame*, const PSObject*) {
  PS_initgraphics();
  return 0;
}

// ---- Line and rendering parameters -----------------------------------------------------------

// setlinewidth: num -> -
int Op_setlinewidth(PSExecFrame*, const PSObject*) {
  // PS_popnumber takes the operand off the stack itself, so no PS_drop follows.
  GC.LineWidth = PS_popnumber("setlinewidth");
  return 0;
}
int Op_currentlinewidth(PSExecFrame*, const PSObject*) { return PushReal(GC.LineWidth); }

namespace {
// Shared by line cap and line join, which both accept 0, 1 and 2. The range is tested on the int
// before it is narrowed to a byte; 256 would otherwise turn into 0 and pass.
int SetSmallInt(uint8_t* field) {
  int v = Top()->value.i;
  if (v < 0 || v > 2) return ErrorId(PS_Errors.rangecheck);
  *field = static_cast<uint8_t>(v);
  PS_drop(1);
  return 0;
}
}  // namespace

// setlinecap: int -> -
int Op_setlinecap(PSExecFrame*, const PSObject*) { return SetSmallInt(&GC.LineCap); }
int Op_currentlinecap(PSExecFrame*, const PSObject*) { return PushInt(GC.LineCap); }
int Op_setlinejoin(PSExecFrame*, const PSObject*) { return SetSmallInt(&GC.LineJoin); }
int Op_currentlinejoin(PSExecFrame*, const PSObject*) { return PushInt(GC.LineJoin); }

// setmiterlimit: num -> -
int Op_setmiterlimit(PSExecFrame*, const PSObject*) {
  float v = Num(0);
  // Written as a negation so that NaN, which fails every comparison, is refused as well.
  if (!(v >= 1)) return ErrorId(PS_Errors.rangecheck);
  GC.MiterLimit = v;
  PS_drop(1);
  return 0;
}
int Op_currentmiterlimit(PSExecFrame*, const PSObject*) { return PushReal(GC.MiterLimit); }

// setdash: array offset -> -   (checked whole before anything is stored)
int Op_setdash(PSExecFrame*, const PSObject*) {
  const PSObject* a = Top(1);
  // The local buffer holds 11 lengths, so a longer array is refused before its elements are read.
  if (a->length >= 12) return ErrorId(PS_Errors.limitcheck);
  float dash[11], sum = 0;
  for (int i = 0; i < a->length; i++) {
    const PSObject* e = &a->value.elements[i];
    if (!IsNumber(e)) return ErrorId(PS_Errors.typecheck);
    dash[i] = NumberOf(e);
    if (!(dash[i] >= 0)) return ErrorId(PS_Errors.rangecheck);
    sum += dash[i];
  }
  // A pattern of zeros alone, such as [0 0], would make no progress along a line. An empty array
  // is accepted and means a solid line.
  if (a->length > 0 && !(sum > 0)) return ErrorId(PS_Errors.rangecheck);
  GC.DashOffset = Num(0);
  GC.DashCount = static_cast<int16_t>(a->length);
  memcpy(GC.Dash, dash, static_cast<size_t>(a->length) * sizeof(float));
  PS_drop(2);
  return 0;
}

// currentdash: - -> array offset
int Op_currentdash(PSExecFrame*, const PSObject*) {
  PSObject a{};
  // A new array for each call, so a program that changes the result does not change GC.Dash.
  int r = PS_newarray(&a, GC.DashCount);
  if (r) return r;
  for (int i = 0; i < GC.DashCount; i++) a.value.elements[i] = PS_makereal(GC.Dash[i]);
  if ((r = Push(a))) return r;
  return PushReal(GC.DashOffset);
}

int Op_setflat(PSExecFrame*, const PSObject*) {
  GC.Flatness = PS_popnumber("setflat");
  return 0;
}
int Op_currentflat(PSExecFrame*, const PSObject*) { return PushReal(GC.Flatness); }

int Op_setsmoothness(PSExecFrame*, const PSObject*) {
  float v = Num(0);
  // Out of range values are brought into 0 to 1 without an error: 3 becomes 1 and -2 becomes 0.
  // NaN fails v > 0 and becomes 0 too.
  GC.Smoothness = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;
  PS_drop(1);
  return 0;
}
int Op_currentsmoothness(PSExecFrame*, const PSObject*) { return PushReal(GC.Smoothness); }

int Op_setstrokeadjust(PSExecFrame*, const PSObject*) {
  GC.StrokeAdjust = static_cast<uint8_t>(Top()->value.i != 0);
  PS_drop(1);
  return 0;
}
int Op_currentstrokeadjust(PSExecFrame*, const PSObject*) {
  PS_pushbool(GC.StrokeAdjust);
  return 0;
}
int Op_setoverprint(PSExecFrame*, const PSObject*) {
  GC.Overprint = static_cast<uint8_t>(Top()->value.i != 0);
  PS_drop(1);
  return 0;
}
int Op_currentoverprint(PSExecFrame*, const PSObject*) {
  PS_pushbool(GC.Overprint);
  return 0;
}

// ---- Procedures and dictionaries of the state ----------------------------------------------

int Op_setblackgeneration(PSExecFrame*, const PSObject*) {
  // The object has to be copied before the drop, since Top points into the stack.
  GC.BlackGeneration = *Top();
  PS_drop(1);
  return 0;
}
int Op_currentblackgeneration(PSExecFrame*, const PSObject*) { return Push(GC.BlackGeneration); }
int Op_setundercolorremoval(PSExecFrame*, const PSObject*) {
  GC.UnderColorRemoval = *Top();
  PS_drop(1);
  return 0;
}
int Op_currentundercolorremoval(PSExecFrame*, const PSObject*) { return Push(GC.UnderColorRemoval); }
// settransfer: proc -> -   (all four)
int Op_settransfer(PSExecFrame*, const PSObject*) {
  // One procedure serves red, green, blue and gray, so the same object is copied into the four
  // slots before it is dropped.
  for (PSObject& t : GC.Transfer) t = *Top();
  PS_drop(1);
  return 0;
}
// Slot 3 is the gray one, as filled by setcolortransfer. After a setcolortransfer with different
// procedures, the other three do not show here.
int Op_currenttransfer(PSExecFrame*, const PSObject*) { return Push(GC.Transfer[3]); }
// setcolortransfer: red green blue gray -> -
int Op_setcolortransfer(PSExecFrame*, const PSObject*) {
  // Red lies deepest, at Top(3), and goes to slot 0; gray is on top and goes to slot 3.
  for (int i = 0; i < 4; i++) GC.Transfer[i] = *Top(3 - i);
  PS_drop(4);
  return 0;
}
int Op_currentcolortransfer(PSExecFrame*, const PSObject*) {
  int r = NeedRoom(4);
  for (int i = 0; i < 4 && !r; i++) r = Push(GC.Transfer[i]);
  return r;
}
int Op_setcolorrendering(PSExecFrame*, const PSObject*) {
  // GC keeps the bare dictionary pointer, which says nothing about the save level, so the level is
  // stored beside it while the operand is still on the stack. For a global dictionary it is 0.
  GC.ColorRendering = Top()->value.dict;
  GC.ColorRenderingLevel = BodyLevel(Top());
  PS_drop(1);
  return 0;
}
namespace {
// A state that never had one answers with a new empty dictionary.
int PushDictOrEmpty(PSDict* d) {
  // The new dictionary is not stored in GC: entries put into it do not reach the state, and the
  // next call makes another one.
  if (!d && !(d = PS_dict(0))) return ErrorId(PS_Errors.VMerror);
  return PushDict(d);
}
}  // namespace
int Op_currentcolorrendering(PSExecFrame*, const PSObject*) { return PushDictOrEmpty(GC.ColorRendering); }
int Op_sethalftone(PSExecFrame*, const PSObject*) {
  GC.Halftone = Top()->value.dict;
  GC.HalftoneLevel = BodyLevel(Top());
  PS_drop(1);
  return 0;
}
int Op_currenthalftone(PSExecFrame*, const PSObject*) { return PushDictOrEmpty(GC.Halftone); }

// ---- gstate objects ------------------------------------------------------------------------------

// gstate: - -> gstate
int Op_gstate(PSExecFrame*, const PSObject*) {
  // Refused in global mode before anything is allocated.
  if (PS_GlobalMode) return ErrorId(PS_Errors.invalidaccess);
  GCState* g = PS_gstate();
  if (!g) return ErrorId(PS_Errors.VMerror);
  // The state is copied in before the object is pushed, so a failure leaves no half-filled gstate
  // on the stack.
  int r = PS_currentgstate(g);
  if (r) return r;
  return Push(ExtendedObject(g));
}
// setgstate: gstate -> -
int Op_setgstate(PSExecFrame*, const PSObject*) {
  GCState* g = GC_FromObject(Top());
  if (!g) return ErrorId(PS_Errors.typecheck);
  PS_drop(1);
  return PS_setgstate(g);
}
// currentgstate: gstate -> gstate
int Op_currentgstate(PSExecFrame*, const PSObject*) {
  GCState* g = GC_FromObject(Top());
  // The operand stays where it is and serves as the result; its body takes on the current state.
  return g ? PS_currentgstate(g) : ErrorId(PS_Errors.typecheck);
}

// ---- Colour ----------------------------------------------------------------------------------------

namespace {
// Selects a device colour space as the current one. The CS_ names have to be interned before they
// are passed in, so callers run ColorSpace_InternNames first.
void SetDeviceSpace(const PSObject& name) { Parse_ColorSpace(&name, &GC.ColorSpace, 0); }
}  // namespace

// setgray: num -> -
int Op_setgray(PSExecFrame*, const PSObject*) {
  float g = Num(0);
  PS_drop(1);
  ColorSpace_InternNames();
  SetDeviceSpace(CS_DeviceGrayName);
  GC.ColorSpace.Color[0] = g;
  GC_SetRGB(g, g, g);
  return 0;
}
int Op_currentgray(PSExecFrame*, const PSObject*) {
  // The weights add up to 1, so equal parts give back their own value. RGB 1, 0.5, 0 gives 0.3 +
  // 0.295 + 0 = 0.595.
  return PushReal(static_cast<float>(0.3 * GC.RGB[0] + 0.59 * GC.RGB[1] + 0.11 * GC.RGB[2]));
}
// sethsbcolor: h s b -> -
int Op_sethsbcolor(PSExecFrame*, const PSObject*) {
  float h = Num(2), s = Num(1), b = Num(0);
  PS_drop(3);
  ColorSpace_InternNames();
  SetDeviceSpace(CS_DeviceRGBName);
  PS_sethsbcolor(h, s, b);
  // The space is DeviceRGB, so its components are the converted RGB values and not h, s and b. The
  // copy therefore has to follow the conversion.
  memcpy(GC.ColorSpace.Color, GC.RGB, sizeof GC.RGB);
  return 0;
}
int Op_currenthsbcolor(PSExecFrame*, const PSObject*) {
  float h, s, b;
  PS_currenthsbcolor(&h, &s, &b);
  PS_pushreal(h);
  PS_pushreal(s);
  PS_pushreal(b);
  return 0;
}
// setrgbcolor: r g b -> -
int Op_setrgbcolor(PSExecFrame*, const PSObject*) {
  float c[3] = {Num(2), Num(1), Num(0)};
  PS_drop(3);
  ColorSpace_InternNames();
  SetDeviceSpace(CS_DeviceRGBName);
  memcpy(GC.ColorSpace.Color, c, sizeof c);
  GC_SetRGB(c[0], c[1], c[2]);
  return 0;
}
int Op_currentrgbcolor(PSExecFrame*, const PSObject*) {
  for (float v : GC.RGB) PS_pushreal(v);
  return 0;
}
// setcmykcolor: c m y k -> -
int Op_setcmykcolor(PSExecFrame*, const PSObject*) {
  float c[4] = {Num(3), Num(2), Num(1), Num(0)};
  PS_drop(4);
  ColorSpace_InternNames();
  SetDeviceSpace(CS_DeviceCMYKName);
  memcpy(GC.ColorSpace.Color, c, sizeof c);
  PS_setcmykcolor(c[0], c[1], c[2], c[3]);
  return 0;
}
int Op_currentcmykcolor(PSExecFrame*, const PSObject*) {
  float c = static_cast<float>(1.0 - GC.RGB[0]), m = static_cast<float>(1.0 - GC.RGB[1]),
        y = static_cast<float>(1.0 - GC.RGB[2]);
  float k = c < m ? (c < y ? c : y) : (m < y ? m : y);
  PS_pushreal(c - k);
  PS_pushreal(m - k);
  PS_pushreal(y - k);
  PS_pushreal(k);
  return 0;
}

// setcolorspace: name|array -> -
int Op_setcolorspace(PSExecFrame*, const PSObject*) {
  if (Operands() < 1) return ErrorId(PS_Errors.stackunderflow);
  if (PS_type(Top()) == PS_PACKEDARRAY) return ErrorId(PS_Errors.typecheck);
  PSObject space = *Top();
  // The operand is dropped after the parse has succeeded, so a refused space is still on the stack
  // when the error is raised.
  int r = Parse_ColorSpace(&space, &GC.ColorSpace, 0);
  if (r) return r;
  PS_drop(1);
  return 0;
}
// currentcolorspace: - -> array
int Op_currentcolorspace(PSExecFrame*, const PSObject*) {
  const PSObject& o = GC.ColorSpace.Object;
  if (IsArray(&o)) return Push(o);
  return ErrorId(PS_Errors.undefinedresult);
}

// setcolor: comp ... [pattern] -> -
int Op_setcolor(PSExecFrame*, const PSObject*) {
  ColorSpaceRec& cs = GC.ColorSpace;
  // The number of components to read from the stack. The pattern branch below sets it to 0 for
  // patterns that bring their own colour.
  int n = cs.NComp[0];
  PSDict* pattern = nullptr;
  uint8_t patternLevel = 0;
  int above = 0;
  if (cs.Family[0] == CS_PATTERN) {
    if (Operands() < 1) return ErrorId(PS_Errors.stackunderflow);
    if (PS_type(Top()) != PS_DICT) return ErrorId(PS_Errors.typecheck);
    pattern = Top()->value.dict;
    patternLevel = BodyLevel(Top());
    // The two names are looked up on the first pattern and kept for later calls.
    static uint32_t kPatternType = PS_name("PatternType", 0), kPaintType = PS_name("PaintType", 0);
    const PSObject* type = Dict_Get(pattern, kPatternType);
    if (!type) return ErrorId(PS_Errors.undefined);
    if (PS_type(type) != PS_INTEGER) return ErrorId(PS_Errors.typecheck);
    if (type->value.i == 1) {
      const PSObject* paint = Dict_Get(pattern, kPaintType);
      if (!paint) return ErrorId(PS_Errors.undefined);
      if (PS_type(paint) != PS_INTEGER) return ErrorId(PS_Errors.typecheck);
      // An uncoloured tiling pattern, PaintType 2, is painted in the colour given by the
      // components, so a space without components cannot serve it. Other tiling patterns take no
      // components.
      if (paint->value.i == 2) {
        if (n == 0) return ErrorId(PS_Errors.rangecheck);
      } else {
        n = 0;
      }
    } else if (type->value.i == 2) {
      // A shading pattern defines its own colours.
      n = 0;
    } else {
      return ErrorId(PS_Errors.rangecheck);
    }
    above = 1;
  }
  // The operand count depends on the space and the pattern, so it is tested here: an uncoloured
  // pattern over three components needs 3 + 1 operands.
  if (Operands() < n + above) return ErrorId(PS_Errors.stackunderflow);
  float c[CS_MAXCOMPONENTS] = {};
  for (int i = 0; i < n; i++) {
    // The first component lies deepest. With n 3 and a pattern on top, i 0 reads Top(3) and i 2
    // reads Top(1); without a pattern these are Top(2) and Top(0).
    const PSObject* o = Top(above + n - 1 - i);
    if (!IsNumber(o)) return ErrorId(PS_Errors.typecheck);
    c[i] = NumberOf(o);
  }
  PS_drop(n + above);
  if (pattern) GC.PatternLevel = patternLevel;
  return PS_setcolor(&cs, 0, pattern, c);
}

// currentcolor: - -> comp ... [pattern]
int Op_currentcolor(PSExecFrame*, const PSObject*) {
  const ColorSpaceRec& cs = GC.ColorSpace;
  int n = cs.NComp[0];
  // A pattern space in which no pattern has been set answers with a single null and no components.
  if (cs.Family[0] == CS_PATTERN && !cs.Pattern) return Push(PS_makenull());
  // Asks for the components and a possible pattern in one test, because the pushes in the loop
  // below are not tested one by one.
  int r = NeedRoom(n + 1);
  if (r) return r;
  for (int i = 0; i < n; i++) PS_pushreal(cs.Color[i]);
  if (cs.Family[0] == CS_PATTERN) return PushDict(cs.Pattern);
  return 0;
}

// ---- Matrices ----------------------------------------------------------------------------------

// matrix: - -> matrix
int Op_matrix(PSExecFrame*, const PSObject*) {
  PSObject a{};
  int r = PS_newarray(&a, 6);
  if (r) return r;
  float m[6];
  Matrix_Identity(m);
  for (int i = 0; i < 6; i++) a.value.elements[i] = PS_makereal(m[i]);
  return Push(a);
}
int Op_initmatrix(PSExecFrame*, const PSObject*) {
  memcpy(GC.CTM, GC_DefaultMatrix, sizeof GC.CTM);
  return 0;
}

namespace {
// Stores m into the array on top, which stays there as the result.
int StoreTop(const float* m) {
  // The access test has to come before the store, or a read-only array would be overwritten.
  int r = Writable(Top());
  return r ? r : PS_StoreMatrix(Top(), m);
}
}  // namespace

// identmatrix: matrix -> matrix
int Op_identmatrix(PSExecFrame*, const PSObject*) {
  float m[6];
  Matrix_Identity(m);
  return StoreTop(m);
}
int Op_defaultmatrix(PSExecFrame*, const PSObject*) { return StoreTop(GC_DefaultMatrix); }
int Op_currentmatrix(PSExecFrame*, const PSObject*) { return StoreTop(GC.CTM); }
// setmatrix: matrix -> -
int Op_setmatrix(PSExecFrame*, const PSObject*) {
  PS_GetMatrix(Top(), GC.CTM);
  PS_drop(1);
  return 0;
}

namespace {

// The operand form with a matrix on top: whether the top is one (a packed array is refused).
int MatrixOnTop(bool* withMatrix) {
  *withMatrix = false;
  if (Operands() < 1) return ErrorId(PS_Errors.stackunderflow);
  // A top operand that is neither kind of array passes with withMatrix false; NumbersBelow then
  // refuses it if it is not a number.
  if (PS_type(Top()) == PS_PACKEDARRAY) return ErrorId(PS_Errors.typecheck);
  *withMatrix = PS_type(Top()) == PS_ARRAY;
  return 0;
}

// Tests n operands below the top above ones. The depth comes first, because Top would otherwise
// reach below the bottom of the stack.
int NumbersBelow(int above, int n) {
  if (Operands() < above + n) return ErrorId(PS_Errors.stackunderflow);
  for (int k = 0; k < n; k++)
    if (!IsNumber(Top(above + k))) return ErrorId(PS_Errors.typecheck);
  return 0;
}

// Stores m into the matrix operand and leaves it in place of its n number operands.
int ReplaceWithMatrix(int n, const float* m) {
  int r = Writable(Top());
  if (r || (r = PS_StoreMatrix(Top(), m))) return r;
  // The object is copied and not its body, so the program gets back the same array it passed in.
  // The push fits, as n + 1 places have just been freed.
  PSObject a = *Top();
  PS_drop(n + 1);
  PS_push(&a);
  return 0;
}

}  // namespace

// translate: tx ty [matrix] -> [matrix]
int Op_translate(PSExecFrame*, const PSObject*) {
  bool withMatrix;
  int r = MatrixOnTop(&withMatrix);
  int above = withMatrix ? 1 : 0;
  if (r || (r = NumbersBelow(above, 2))) return r;
  // With 10 20 and a matrix on the stack, above is 1: tx is read from Top(2) as 10 and ty from
  // Top(1) as 20.
  float tx = Num(above + 1), ty = Num(above);
  if (withMatrix) {
    // The array receives a plain translation whatever it held before, and the CTM stays as it is.
    float m[6] = {1, 0, 0, 1, tx, ty};
    return ReplaceWithMatrix(2, m);
  }
  Matrix_Translate(GC.CTM, tx, ty);
  PS_drop(2);
  return 0;
}

// scale: sx sy [matrix] -> [matrix]
int Op_scale(PSExecFrame*, const PSObject*) {
  bool withMatrix;
  int r = MatrixOnTop(&withMatrix);
  int above = withMatrix ? 1 : 0;
  if (r || (r = NumbersBelow(above, 2))) return r;
  float sx = Num(above + 1), sy = Num(above);
  if (withMatrix) {
    float m[6] = {sx, 0, 0, sy, 0, 0};
    return ReplaceWithMatrix(2, m);
  }
  Matrix_Scale(GC.CTM, sx, sy);
  PS_drop(2);
  return 0;
}

// rotate: angle [matrix] -> [matrix]
int Op_rotate(PSExecFrame*, const PSObject*) {
  bool withMatrix;
  int r = MatrixOnTop(&withMatrix);
  int above = withMatrix ? 1 : 0;
  if (r || (r = NumbersBelow(above, 1))) return r;
  float angle = Num(above);
  if (withMatrix) {
    float m[6];
    // Starting from the identity makes the result a pure rotation, independent of the array's old
    // contents.
    Matrix_Identity(m);
    Matrix_Rotate(m, angle);
    return ReplaceWithMatrix(1, m);
  }
  Matrix_Rotate(GC.CTM, angle);
  PS_drop(1);
  return 0;
}

// concat: matrix -> -
int Op_concat(PSExecFrame*, const PSObject*) {
  float m[6];
  PS_GetMatrix(Top(), m);
  // The operand is applied in front: a user point passes through m first and then through the
  // former CTM.
  Matrix_Concat(GC.CTM, m);
  PS_drop(1);
  return 0;
}

// concatmatrix: m1 m2 m3 -> m3   (m3 := m1 x m2)
int Op_concatmatrix(PSExecFrame*, const PSObject*) {
  float m1[6], m2[6];
  PS_GetMatrix(Top(2), m1);
  PS_GetMatrix(Top(1), m2);
  // Matrix_Concat leaves the product in its first argument, hence m2 before m1. Both factors are
  // local copies, so m3 may be the same array as m1 or m2.
  Matrix_Concat(m2, m1);
  int r = Writable(Top());
  if (r || (r = PS_StoreMatrix(Top(), m2))) return r;
  PSObject a = *Top();
  PS_drop(3);
  PS_push(&a);
  return 0;
}

namespace {

enum TransformKind { kTransform, kDTransform, kITransform, kIDTransform };

int TransformOp(TransformKind kind) {
  bool withMatrix;
  int r = MatrixOnTop(&withMatrix);
  int above = withMatrix ? 1 : 0;
  if (r || (r = NumbersBelow(above, 2))) return r;
  float m[6];
  if (withMatrix) PS_GetMatrix(Top(), m);
  else memcpy(m, GC.CTM, sizeof m);
  float x = Num(above + 1), y = Num(above);
  switch (kind) {
    case kTransform: Matrix_Transform(m, &x, &y); break;
    case kDTransform: Matrix_DTransform(m, &x, &y); break;
    case kITransform: Matrix_ITransform(m, &x, &y); break;
    case kIDTransform: Matrix_IDTransform(m, &x, &y); break;
  }
  // At least two places are freed here, so both results fit.
  PS_drop(2 + above);
  PS_pushreal(x);
  PS_pushreal(y);
  return 0;
}

}  // namespace

int Op_transform(PSExecFrame*, const PSObject*) { return TransformOp(kTransform); }
int Op_dtransform(PSExecFrame*, const PSObject*) { return TransformOp(kDTransform); }
int Op_itransform(PSExecFrame*, const PSObject*) { return TransformOp(kITransform); }
int Op_idtransform(PSExecFrame*, const PSObject*) { return TransformOp(kIDTransform); }

// invertmatrix: m1 m2 -> m2
int Op_invertmatrix(PSExecFrame*, const PSObject*) {
  float m[6];
  PS_GetMatrix(Top(1), m);
  int r = PS_invertmatrix(m);
  // The inversion comes before the access test and the store, so a matrix that cannot be inverted
  // leaves m2 unchanged.
  if (r || (r = Writable(Top())) || (r = PS_StoreMatrix(Top(), m))) return r;
  PSObject a = *Top();
  PS_drop(2);
  PS_push(&a);
  return 0;
}
