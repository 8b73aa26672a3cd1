// Colours: the device families, transfer procedures, colour-space parsing and conversion.
#include <cmath>
#include <cstring>

#include "internal.h"

// Set by ColorSpace_InternNames, which Parse_ColorSpace calls first; code that uses them earlier
// must call it itself.
PSObject CS_DeviceGrayName, CS_DeviceRGBName, CS_DeviceCMYKName, CS_PatternName;

namespace {

// ColorSpace_InternNames fills these ids by walking a pointer from the first member of each group,
// so the order here must match its two string lists, and the loop counts 11 and 18 must match the
// number of members.
struct ColorNames {
  uint32_t DeviceGray, DeviceRGB, DeviceCMYK, Pattern, Indexed, Separation, DeviceN, CIEBasedA, CIEBasedABC,
      CIEBasedDEF, CIEBasedDEFG;
  uint32_t WhitePoint, BlackPoint, RangeA, DecodeA, MatrixA, RangeABC, DecodeABC, MatrixABC, RangeLMN, DecodeLMN,
      MatrixLMN, RangeDEF, DecodeDEF, RangeHIJ, Table, RangeDEFG, DecodeDEFG, RangeHIJK;
};
ColorNames N;
bool g_interned = false;
// One-element arrays of the device family names: the Object of a space given by name.
PSObject g_nameArray[4];

float Clamp01(float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; }  // NaN gives 0

// 0.5 gives 127.5 + 0.5 = 128. Clamping first keeps the result within a byte for out-of-range and
// NaN input.
uint8_t ToByte(float c) { return static_cast<uint8_t>(Float_ToInt(Clamp01(c) * 255.0f + 0.5f)); }

bool IsProcArray(const PSObject* o) { return PS_type(o) == PS_ARRAY || PS_type(o) == PS_PACKEDARRAY; }
bool NonEmptyProc(const PSObject* o) { return IsProcArray(o) && o->length > 0; }

}  // namespace

// Runs once; later calls return at the flag. Besides the ids it builds the one-element arrays that
// Parse_ColorSpace hands out as the Object of a space given by name.
void ColorSpace_InternNames(void) {
  if (g_interned) return;
  const char* families[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "Pattern", "Indexed", "Separation",
                            "DeviceN", "CIEBasedA", "CIEBasedABC", "CIEBasedDEF", "CIEBasedDEFG"};
  uint32_t* f = &N.DeviceGray;
  for (int i = 0; i < 11; i++) f[i] = PS_name(families[i], 0);
  const char* keys[] = {"WhitePoint", "BlackPoint", "RangeA",    "DecodeA",   "MatrixA",   "RangeABC",  "DecodeABC",
                        "MatrixABC",  "RangeLMN",   "DecodeLMN", "MatrixLMN", "RangeDEF",  "DecodeDEF", "RangeHIJ",
                        "Table",      "RangeDEFG",  "DecodeDEFG", "RangeHIJK"};
  uint32_t* k = &N.WhitePoint;
  for (int i = 0; i < 18; i++) k[i] = PS_name(keys[i], 0);
  CS_DeviceGrayName = PS_makename(N.DeviceGray, 0);
  CS_DeviceRGBName = PS_makename(N.DeviceRGB, 0);
  CS_DeviceCMYKName = PS_makename(N.DeviceCMYK, 0);
  CS_PatternName = PS_makename(N.Pattern, 0);
  const PSObject* names[4] = {&CS_DeviceGrayName, &CS_DeviceRGBName, &CS_DeviceCMYKName, &CS_PatternName};
  PSAllocationMode global;
  for (int i = 0; i < 4; i++) {
    PS_array(&g_nameArray[i], 1);
    if (g_nameArray[i].length == 1) g_nameArray[i].value.elements[0] = *names[i];
    g_nameArray[i] = PS_makereadonly(g_nameArray[i]);
  }
  g_interned = true;
}

// ---- Device colours --------------------------------------------------------------------------

DevColor Transfer_Apply(const float* rgb, PSExecFrame* caller) {
  DevColor packed = 0;
  for (int i = 0; i < 3; i++) {
    uint8_t byte = ToByte(rgb[i]);
    const PSObject& proc = GC.Transfer[i];
    if (NonEmptyProc(&proc) && PS_VStackCount < PS_VSTACK_SIZE - 8) {
      // Taken before the push, so a count above depth.depth() afterwards means the procedure left
      // a result.
      PSStackDepth depth;
      PS_pushreal(rgb[i]);
      int r = PS_exec(proc.value.elements, proc.length, caller);
      if (r) {
        PS_handleerror(r);
      } else if (PS_VStackCount > depth.depth()) {
        PS_PopErrors = 0;
        float v = PS_popnumber("Transfer");
        if (!PS_PopErrors) byte = ToByte(v);
      }
    }
    packed |= static_cast<DevColor>(byte) << (8 * i);
  }
  return packed;
}

// Entry i is the gray i / (n - 1) after transfer: for n = 5 the steps are 0, 0.25, 0.5, 0.75 and
// 1. A single entry takes gray 0, which avoids dividing by zero. Bytes are stored blue, green,
// red, 0, the reverse of the order in DevColor.
void Transfer_GrayRamp(int n, uint8_t* palette, PSExecFrame* caller) {
  if (n > 256) n = 256;
  for (int i = 0; i < n; i++) {
    float g = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
    float rgb[3] = {g, g, g};
    DevColor c = Transfer_Apply(rgb, caller);
    palette[4 * i] = static_cast<uint8_t>(c >> 16);
    palette[4 * i + 1] = static_cast<uint8_t>(c >> 8);
    palette[4 * i + 2] = static_cast<uint8_t>(c);
    palette[4 * i + 3] = 0;
  }
}

// GC.RGB keeps the clamped colour before transfer, which GC_CurrentRGB reads back; the transferred
// value goes into GC.DevColor. Without a device the state is still updated and 0 returned.
int GC_SetRGB(float r, float g, float b) {
  GC.RGB[0] = Clamp01(r), GC.RGB[1] = Clamp01(g), GC.RGB[2] = Clamp01(b);
  GC.DevColor = Transfer_Apply(GC.RGB, nullptr);
  if (GC.Dev) return GC_SetDeviceColor(GC.DevColor);
  return 0;
}

void GC_CurrentRGB(float* r, float* g, float* b) { *r = GC.RGB[0], *g = GC.RGB[1], *b = GC.RGB[2]; }

// Takes a colour already in device form: the transfer procedures are not run, and GC.RGB is
// derived from the bytes, so 0x0000FF sets red to 1.
void GC_SetPackedColor(DevColor color) {
  GC.DevColor = color & 0xFFFFFF;
  for (int i = 0; i < 3; i++) GC.RGB[i] = static_cast<float>(((color >> (8 * i)) & 0xFF) / 255.0);
  if (GC.Dev && GC.Dev->SetColor) GC_SetDeviceColor(GC.DevColor);
}

namespace {

// Fixed-point 1.0 for the HSB conversions. A product of two values up to this size is at most
// 1,073,217,600 and fits a 32-bit long; the 65520, 131040 and 196560 below are 2, 4 and 6 times
// it.
const int kOne = 32760;
int Fixed(float v) { return Float_ToInt((static_cast<double>(v) + 0.5 / kOne) * kOne); }

}  // namespace

void PS_sethsbcolor(float h, float s, float b) {
  h = Clamp01(h), s = Clamp01(s), b = Clamp01(b);
  if (s == 0) {
    GC_SetRGB(b, b, b);
    return;
  }
  int I = Float_ToInt(6.0 * h);
  long V = Fixed(b), S = Fixed(s), F = Fixed(6.0f * h - static_cast<float>(I));
  long M = V * (kOne - S) / kOne;
  long Nn = V * (kOne - S * F / kOne) / kOne;
  // Same as V * (1 - S * (1 - F)), obtained without another product.
  long K = M - Nn + V;
  long r, g, bl;
  switch (I) {
    case 1: r = Nn, g = V, bl = M; break;
    case 2: r = M, g = V, bl = K; break;
    case 3: r = M, g = Nn, bl = V; break;
    case 4: r = K, g = M, bl = V; break;
    case 5: r = V, g = M, bl = Nn; break;
    // Also takes I = 6, which hue 1 gives: F is 0 there, K equals M, and the colour is the same as
    // for hue 0.
    default: r = V, g = K, bl = M; break;
  }
  GC_SetRGB(static_cast<float>(r) / kOne, static_cast<float>(g) / kOne, static_cast<float>(bl) / kOne);
}

void PS_currenthsbcolor(float* h, float* s, float* b) {
  long R = Fixed(GC.RGB[0]), G = Fixed(GC.RGB[1]), B = Fixed(GC.RGB[2]);
  // Gray has no hue, and leaving here keeps diff and V from being zero in the divisions below.
  if (R == G && G == B) {
    *h = 0, *s = 0, *b = GC.RGB[0];
    return;
  }
  long V = R > G ? (R > B ? R : B) : (G > B ? G : B);
  long mn = R < G ? (R < B ? R : B) : (G < B ? G : B);
  long diff = V - mn, H;
  if (V == R) H = (G - B) * kOne / diff;
  else if (V == G) H = (B - R) * kOne / diff + 65520;
  else H = (R - G) * kOne / diff + 131040;
  // Hues between magenta and red come out negative: (1, 0, 1) gives -32760, which wraps to 163800,
  // or 5/6.
  if (H < 0) H += 196560;
  *h = static_cast<float>(H) / 196560.0f;
  *s = static_cast<float>(diff) / static_cast<float>(V);
  *b = static_cast<float>(V) / kOne;
}

// Black is added to each ink and the sum capped at 1: c = 0.75 with k = 0.5 gives red 0, and m = 0
// gives green 0.5.
void PS_setcmykcolor(float c, float m, float y, float k) {
  c = Clamp01(c), m = Clamp01(m), y = Clamp01(y), k = Clamp01(k);
  auto one = [](float v) { return v < 1 ? v : 1.0f; };
  GC_SetRGB(1 - one(c + k), 1 - one(m + k), 1 - one(y + k));
}

// ---- Parsing -------------------------------------------------------------------------------------

int Array_GetFloats(const PSObject* obj, int n, float* out) {
  if (!IsProcArray(obj)) return ErrorId(PS_Errors.typecheck);
  if (obj->length != n) return ErrorId(PS_Errors.rangecheck);
  for (int i = 0; i < n; i++) {
    const PSObject& e = obj->value.elements[i];
    if (PS_type(&e) == PS_INTEGER) out[i] = static_cast<float>(e.value.i);
    else if (PS_type(&e) == PS_REAL) out[i] = e.value.r;
    else return ErrorId(PS_Errors.typecheck);
  }
  return 0;
}

// Gives null for a null or dead dictionary and for a missing key, so callers can test one result.
// The pointer goes into the dictionary's own entries and is not a copy.
const PSObject* Dict_Get(const PSDict* dict, uint32_t key) {
  if (!dict || PS_dictdead(dict) || !dict->entries) return nullptr;
  int i = PS_known(dict, key);
  return i >= 0 ? &dict->entries[i].value : nullptr;
}

namespace {

PSObject EmptyProcObject() {
  PSObject o{};
  PS_array(&o, 0);
  return PS_makeexecutable(o);
}

// An optional number array of exactly n values; absent keeps the default.
int OptFloats(const PSDict* d, uint32_t key, int n, float* out) {
  const PSObject* v = Dict_Get(d, key);
  return v ? Array_GetFloats(v, n, out) : 0;
}

// An optional array of n procedures; absent gives empty ones.
int OptProcs(const PSDict* d, uint32_t key, int n, PSObject* out) {
  for (int i = 0; i < n; i++) out[i] = EmptyProcObject();
  const PSObject* v = Dict_Get(d, key);
  if (!v) return 0;
  if (!IsProcArray(v)) return ErrorId(PS_Errors.typecheck);
  if (v->length != n) return ErrorId(PS_Errors.rangecheck);
  for (int i = 0; i < n; i++) {
    if (!IsProcArray(&v->value.elements[i])) return ErrorId(PS_Errors.typecheck);
    out[i] = v->value.elements[i];
  }
  return 0;
}

void SetRange(float* r, int pairs) {
  for (int i = 0; i < pairs; i++) r[2 * i] = 0, r[2 * i + 1] = 1;
}
void SetIdentity3(float* m) {
  for (int i = 0; i < 9; i++) m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
}

bool IsInt(const PSObject& o) { return PS_type(&o) == PS_INTEGER; }

// Checks the layout that FromTable indexes: ncomp sizes of at least 2, then the data. With three
// inputs the data holds one string per step of the first size; with four it holds an array of
// strings per step. [2 3 4 data] needs 2 strings of 3 * 4 * 3 = 36 bytes.
int CheckTable(const PSObject* table, int ncomp) {
  if (!IsProcArray(table)) return ErrorId(PS_Errors.typecheck);
  if (table->length != ncomp + 1) return ErrorId(PS_Errors.rangecheck);
  const PSObject* e = table->value.elements;
  int dims[4];
  for (int i = 0; i < ncomp; i++) {
    if (!IsInt(e[i])) return ErrorId(PS_Errors.typecheck);
    if (e[i].value.i < 2) return ErrorId(PS_Errors.rangecheck);
    dims[i] = e[i].value.i;
  }
  const PSObject& outer = e[ncomp];
  if (!IsProcArray(&outer)) return ErrorId(PS_Errors.typecheck);
  if (outer.length != dims[0]) return ErrorId(PS_Errors.rangecheck);
  for (int h = 0; h < dims[0]; h++) {
    const PSObject& s = outer.value.elements[h];
    if (ncomp == 3) {
      if (PS_type(&s) != PS_STRING) return ErrorId(PS_Errors.typecheck);
      if (static_cast<long>(s.length) != static_cast<long>(dims[1]) * dims[2] * 3) return ErrorId(PS_Errors.rangecheck);
    } else {
      if (!IsProcArray(&s)) return ErrorId(PS_Errors.typecheck);
      if (s.length != dims[1]) return ErrorId(PS_Errors.rangecheck);
      for (int i = 0; i < dims[1]; i++) {
        const PSObject& t = s.value.elements[i];
        if (PS_type(&t) != PS_STRING) return ErrorId(PS_Errors.typecheck);
        if (static_cast<long>(t.length) != static_cast<long>(dims[2]) * dims[3] * 3) return ErrorId(PS_Errors.rangecheck);
      }
    }
  }
  return 0;
}

// Reads the dictionary of a CIE-based space. WhitePoint is required, and Table too for the DEF and
// DEFG families; the other keys have defaults. These fields exist once per record, whatever the
// level, and Family and NComp are written last, after the checks have passed.
int ParseCIE(uint32_t family, const PSObject* arr, ColorSpaceRec* rec, int level) {
  if (arr->length != 2) return ErrorId(PS_Errors.rangecheck);
  const PSObject& d = arr->value.elements[1];
  if (PS_type(&d) != PS_DICT) return ErrorId(PS_Errors.typecheck);
  const PSDict* dict = d.value.dict;
  const PSObject* wp = Dict_Get(dict, N.WhitePoint);
  if (!wp) return ErrorId(PS_Errors.undefined);
  int r = Array_GetFloats(wp, 3, rec->WhitePoint);
  if (r) return r;
  // Defaults go in first because OptFloats leaves its output untouched when the key is absent.
  memset(rec->BlackPoint, 0, sizeof rec->BlackPoint);
  SetRange(rec->RangeLMN, 3);
  SetIdentity3(rec->MatrixLMN);
  SetRange(rec->RangeA, 1);
  rec->MatrixA[0] = rec->MatrixA[1] = rec->MatrixA[2] = 1;
  SetRange(rec->RangeABC, 3);
  SetIdentity3(rec->MatrixABC);
  SetRange(rec->RangeDEFG, 4);
  SetRange(rec->RangeHIJ, 3);
  SetRange(rec->RangeHIJK, 4);
  rec->DecodeA = EmptyProcObject();
  if ((r = OptFloats(dict, N.BlackPoint, 3, rec->BlackPoint)) || (r = OptFloats(dict, N.RangeLMN, 6, rec->RangeLMN)) ||
      (r = OptProcs(dict, N.DecodeLMN, 3, rec->DecodeLMN)) || (r = OptFloats(dict, N.MatrixLMN, 9, rec->MatrixLMN)))
    return r;
  int ncomp = 3;
  if (family == CS_CIEBASEDA) {
    ncomp = 1;
    if ((r = OptFloats(dict, N.RangeA, 2, rec->RangeA)) || (r = OptFloats(dict, N.MatrixA, 3, rec->MatrixA))) return r;
    const PSObject* da = Dict_Get(dict, N.DecodeA);
    if (da) {
      if (!IsProcArray(da)) return ErrorId(PS_Errors.typecheck);
      rec->DecodeA = *da;
    }
  } else {
    // Also read for the DEF and DEFG families, whose table yields ABC values that go on through
    // FromABC.
    if ((r = OptFloats(dict, N.RangeABC, 6, rec->RangeABC)) || (r = OptProcs(dict, N.DecodeABC, 3, rec->DecodeABC)) ||
        (r = OptFloats(dict, N.MatrixABC, 9, rec->MatrixABC)))
      return r;
  }
  if (family == CS_CIEBASEDDEF || family == CS_CIEBASEDDEFG) {
    bool g = family == CS_CIEBASEDDEFG;
    ncomp = g ? 4 : 3;
    // Both families keep their input range in RangeDEFG; the three-input one fills just the first
    // six numbers.
    if ((r = OptFloats(dict, g ? N.RangeDEFG : N.RangeDEF, g ? 8 : 6, rec->RangeDEFG)) ||
        (r = g ? OptProcs(dict, N.DecodeDEFG, 4, rec->DecodeDEFG) : OptProcs(dict, N.DecodeDEF, 3, rec->DecodeDEF)) ||
        (r = g ? OptFloats(dict, N.RangeHIJK, 8, rec->RangeHIJK) : OptFloats(dict, N.RangeHIJ, 6, rec->RangeHIJ)))
      return r;
    const PSObject* table = Dict_Get(dict, N.Table);
    if (!table) return ErrorId(PS_Errors.undefined);
    if ((r = CheckTable(table, ncomp))) return r;
    rec->Table = *table;
  }
  rec->Family[level] = family;
  rec->NComp[level] = static_cast<uint8_t>(ncomp);
  return 0;
}

// Where a family may stand below its parent.  Separation and DeviceN take device or CIE-based
// alternates only: a special space as the alternate of another has no parameter slots of its own.
bool NestingAllowed(uint32_t family, uint32_t parent) {
  switch (family) {
    case CS_PATTERN: return false;
    case CS_INDEXED: return parent == CS_PATTERN;
    case CS_SEPARATION:
    case CS_DEVICEN: return parent == CS_PATTERN || parent == CS_INDEXED;
    default: return true;
  }
}

// Pattern counts here too, with no components, since the bare name has no underlying space;
// Parse_ColorSpace keeps the array form of Pattern away from this function.
int DeviceFamily(uint32_t name, uint32_t* family, int* ncomp) {
  if (name == N.DeviceGray) *family = CS_DEVICEGRAY, *ncomp = 1;
  else if (name == N.DeviceRGB) *family = CS_DEVICERGB, *ncomp = 3;
  else if (name == N.DeviceCMYK) *family = CS_DEVICECMYK, *ncomp = 4;
  else if (name == N.Pattern) *family = CS_PATTERN, *ncomp = 0;
  else return 0;
  return 1;
}

}  // namespace

// Fills rec level by level: a space goes into slot level, and its base or alternate space is
// parsed into level + 1. Object keeps the outermost space. On an error rec may be partly filled.
int Parse_ColorSpace(const PSObject* obj, ColorSpaceRec* rec, int level) {
  ColorSpace_InternNames();
  if (level >= CS_LEVELS) return ErrorId(PS_Errors.limitcheck);
  if (level == 0) {
    rec->Object = *obj;
    rec->Pattern = nullptr;
  }
  int type = PS_type(obj);
  if (type == PS_NAME) {
    uint32_t family;
    int ncomp;
    if (!DeviceFamily(obj->value.u, &family, &ncomp)) return ErrorId(PS_Errors.undefined);
    if (level > 0 && !NestingAllowed(family, rec->Family[level - 1])) return ErrorId(PS_Errors.undefined);
    rec->Family[level] = family;
    rec->NComp[level] = static_cast<uint8_t>(ncomp);
    // Relies on gray, RGB and CMYK being consecutive family numbers, in the order of g_nameArray.
    if (level == 0) rec->Object = g_nameArray[family == CS_PATTERN ? 3 : family - CS_DEVICEGRAY];
    return 0;
  }
  if (type != PS_ARRAY && type != PS_PACKEDARRAY) {
    PS_message("Parse_ColorSpace ERROR: ", "unsupported type of color space");
    return ErrorId(PS_Errors.typecheck);
  }
  if (obj->length == 0) return ErrorId(PS_Errors.rangecheck);
  const PSObject* e = obj->value.elements;
  if (PS_type(&e[0]) != PS_NAME) return ErrorId(PS_Errors.typecheck);
  uint32_t name = e[0].value.u;
  uint32_t family;
  int ncomp;
  // An array that starts with a device name counts as that device space. Pattern is kept out
  // because its array form may carry an underlying space.
  if (name != N.Pattern && DeviceFamily(name, &family, &ncomp)) {
    if (level > 0 && !NestingAllowed(family, rec->Family[level - 1])) return ErrorId(PS_Errors.undefined);
    rec->Family[level] = family;
    rec->NComp[level] = static_cast<uint8_t>(ncomp);
    return 0;
  }
  if (name == N.CIEBasedA) return ParseCIE(CS_CIEBASEDA, obj, rec, level);
  if (name == N.CIEBasedABC) return ParseCIE(CS_CIEBASEDABC, obj, rec, level);
  if (name == N.CIEBasedDEF) return ParseCIE(CS_CIEBASEDDEF, obj, rec, level);
  if (name == N.CIEBasedDEFG) return ParseCIE(CS_CIEBASEDDEFG, obj, rec, level);
  if (name == N.Separation) family = CS_SEPARATION;
  else if (name == N.DeviceN) family = CS_DEVICEN;
  else if (name == N.Indexed) family = CS_INDEXED;
  else if (name == N.Pattern) family = CS_PATTERN;
  else return ErrorId(PS_Errors.undefined);
  if (level > 0 && !NestingAllowed(family, rec->Family[level - 1])) return ErrorId(PS_Errors.undefined);
  rec->Family[level] = family;
  int r;
  switch (family) {
    case CS_SEPARATION:
    case CS_DEVICEN: {
      if (obj->length != 4) return ErrorId(PS_Errors.rangecheck);
      const PSObject& names = e[1];
      PSObject colorants = names;
      if (family == CS_SEPARATION) {
        if (PS_type(&names) == PS_STRING) colorants = PS_makename(PS_cvn(&names, 1), 0);
        else if (PS_type(&names) != PS_NAME) return ErrorId(PS_Errors.typecheck);
        rec->NComp[level] = 1;
      } else {
        if (!IsProcArray(&names)) return ErrorId(PS_Errors.typecheck);
        if (names.length > CS_MAXCOMPONENTS) return ErrorId(PS_Errors.limitcheck);
        rec->NComp[level] = static_cast<uint8_t>(names.length);
      }
      if (!IsProcArray(&e[3])) return ErrorId(PS_Errors.typecheck);
      rec->Colorants = colorants;
      rec->TintTransform = e[3];
      return Parse_ColorSpace(&e[2], rec, level + 1);
    }
    case CS_INDEXED: {
      if (obj->length != 4) return ErrorId(PS_Errors.rangecheck);
      if (!IsInt(e[2])) return ErrorId(PS_Errors.typecheck);
      // An index past 4095 is beyond what any lookup string can hold.
      if (e[2].value.i < 0 || e[2].value.i > 4095) return ErrorId(PS_Errors.rangecheck);
      rec->NComp[level] = 1;
      // Must come before the length test, which needs the base's component count: a HiVal of 255
      // over RGB asks for 256 * 3 = 768 bytes. A lookup procedure has no length to test.
      if ((r = Parse_ColorSpace(&e[1], rec, level + 1))) return r;
      const PSObject& lookup = e[3];
      if (PS_type(&lookup) != PS_STRING && !IsProcArray(&lookup)) return ErrorId(PS_Errors.typecheck);
      if (PS_type(&lookup) == PS_STRING &&
          static_cast<long>(lookup.length) < static_cast<long>(e[2].value.i + 1) * rec->NComp[level + 1]) {
        PS_message("Parse_ColorSpace ERROR: ", "Too short lookup string in colorspace");
        return ErrorId(PS_Errors.rangecheck);
      }
      rec->HiVal = e[2].value.i;
      rec->Lookup = lookup;
      return 0;
    }
    default:  // Pattern
      if (obj->length == 1) {
        rec->NComp[level] = 0;
        return 0;
      }
      if (obj->length != 2) return ErrorId(PS_Errors.rangecheck);
      if ((r = Parse_ColorSpace(&e[1], rec, level + 1))) return r;
      // An underlying space lends the pattern its component count; with 0, PS_setcolor takes the
      // pattern alone and reads no colour.
      rec->NComp[level] = rec->NComp[level + 1];
      return 0;
  }
}

// ---- Setting a colour ----------------------------------------------------------------------------

int Color_CallProc(const PSObject* proc, const char* name, int n, const float* in, int m, float* out) {
  // Zeroed first because callers such as Decode1 and PS_setcolor ignore the result code and go on
  // with out.
  for (int i = 0; i < m; i++) out[i] = 0;
  const int depth = PS_VStackCount;
  if (depth + n + 8 >= PS_VSTACK_SIZE) return ErrorId(PS_Errors.stackoverflow);
  PSStackDepth guard;
  for (int i = 0; i < n; i++) PS_pushreal(in[i]);
  // With nothing to run, the inputs stand as the results, which passes the count test when n
  // equals m.
  int r = IsProcArray(proc) ? PS_exec(proc->value.elements, proc->length, nullptr) : 0;
  if (r) {
    PS_handleerror(r);
    return r;
  }
  // More or fewer values than m is an error, with out left at zeros; a single value of the wrong
  // type just stays 0.
  if (PS_VStackCount != depth + m) {
    PS_message("ERROR: invalid number of components in ", name);
    return ErrorId(PS_Errors.rangecheck);
  }
  for (int i = 0; i < m; i++) {
    const PSObject& v = PS_VStack[depth + i];
    if (PS_type(&v) == PS_REAL) out[i] = v.value.r;
    else if (PS_type(&v) == PS_INTEGER) out[i] = static_cast<float>(v.value.i);
    else PS_message("ERROR: Invalid type of result in ", name);
  }
  return 0;
}

namespace {

// NaN fails both comparisons and is caught by v == v, giving lo.
float ClampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : (v == v ? v : lo)); }

void Decode1(const PSObject& proc, const char* name, float* v) {
  if (!NonEmptyProc(&proc)) return;
  float out;
  Color_CallProc(&proc, name, 1, v, 1, &out);
  *v = out;
}

// A 0..1 position within a range: zero-width ranges (and NaN) give 0.
float Normalise(float v, float lo, float hi) {
  float w = hi - lo;
  if (!(w > 0)) return 0;
  return Clamp01((v - lo) / w);
}

// Picks a grid point without interpolating between neighbours. t must lie in 0..1 for the index to
// stay within 0..n-1: n = 5 and t = 0.5 give 2.
int GridIndex(float t, int n) { return Float_ToInt(static_cast<double>(n - 1) * t); }

// Last stage for the CIE families: clamp and decode L, M and N, apply MatrixLMN for X, Y and Z,
// convert to RGB and set the colour through GC_SetRGB, whose transfer procedures then apply.
void FromLMN(ColorSpaceRec* rec, float L, float M, float Nv) {
  const char* names[3] = {"DecodeLMN-L", "DecodeLMN-M", "DecodeLMN-N"};
  float v[3] = {L, M, Nv};
  for (int i = 0; i < 3; i++) {
    v[i] = ClampTo(v[i], rec->RangeLMN[2 * i], rec->RangeLMN[2 * i + 1]);
    Decode1(rec->DecodeLMN[i], names[i], &v[i]);
  }
  const float* p = rec->MatrixLMN;
  float X = v[0] * p[0] + v[1] * p[3] + v[2] * p[6];
  float Y = v[0] * p[1] + v[1] * p[4] + v[2] * p[7];
  float Z = v[0] * p[2] + v[1] * p[5] + v[2] * p[8];
  float rgb[3] = {3.24063f * X - 1.53721f * Y - 0.49863f * Z, -0.96893f * X + 1.87576f * Y + 0.04152f * Z,
                  0.05571f * X - 0.20402f * Y + 1.057f * Z};
  // Clamped before pow, since a negative base with this exponent would give NaN.
  for (float& c : rgb) c = std::pow(Clamp01(c), 0.45f);
  GC_SetRGB(rgb[0], rgb[1], rgb[2]);
}

// Middle stage, entered directly for ABC spaces and from FromTable for the table-based ones; the
// matrix product is passed on as L, M and N.
void FromABC(ColorSpaceRec* rec, float A, float B, float C) {
  const char* names[3] = {"DecodeABC-A", "DecodeABC-B", "DecodeABC-C"};
  float v[3] = {A, B, C};
  for (int i = 0; i < 3; i++) {
    v[i] = ClampTo(v[i], rec->RangeABC[2 * i], rec->RangeABC[2 * i + 1]);
    Decode1(rec->DecodeABC[i], names[i], &v[i]);
  }
  const float* m = rec->MatrixABC;
  FromLMN(rec, v[0] * m[0] + v[1] * m[3] + v[2] * m[6], v[0] * m[1] + v[1] * m[4] + v[2] * m[7],
          v[0] * m[2] + v[1] * m[5] + v[2] * m[8]);
}

// Decodes the inputs, turns them into 0..1 positions, looks up three bytes and continues as an ABC
// colour. If the table no longer passes CheckTable, the current colour is left as it was.
void FromTable(ColorSpaceRec* rec, const float* in, int ncomp) {
  static const char* defNames[3] = {"DecodeDEF-D", "DecodeDEF-E", "DecodeDEF-F"};
  static const char* defgNames[4] = {"DecodeDEFG-D", "DecodeDEFG-E", "DecodeDEFG-F", "DecodeDEFG-G"};
  const float* range = rec->RangeDEFG;
  const float* hij = ncomp == 3 ? rec->RangeHIJ : rec->RangeHIJK;
  float t[4];
  for (int i = 0; i < ncomp; i++) {
    float v = ClampTo(in[i], range[2 * i], range[2 * i + 1]);
    Decode1(ncomp == 3 ? rec->DecodeDEF[i] : rec->DecodeDEFG[i], ncomp == 3 ? defNames[i] : defgNames[i], &v);
    v = ClampTo(v, hij[2 * i], hij[2 * i + 1]);
    t[i] = Normalise(v, hij[2 * i], hij[2 * i + 1]);
  }
  // The table's arrays may have been changed since the space was set.
  if (CheckTable(&rec->Table, ncomp)) return;
  const PSObject* e = rec->Table.value.elements;
  int d[4];
  for (int i = 0; i < ncomp; i++) d[i] = e[i].value.i;
  const PSObject& outer = e[ncomp];
  const PSObject* s = &outer.value.elements[GridIndex(t[0], d[0])];
  long offset;
  if (ncomp == 3) {
    // Three bytes per grid point, with the last input running fastest. Sizes 2, 3, 4 and positions
    // 1, 0.5, 1 give string 1 and offset (1 * 4 + 3) * 3 = 21.
    offset = (static_cast<long>(GridIndex(t[1], d[1])) * d[2] + GridIndex(t[2], d[2])) * 3;
  } else {
    s = &s->value.elements[GridIndex(t[1], d[1])];
    offset = (static_cast<long>(GridIndex(t[2], d[2])) * d[3] + GridIndex(t[3], d[3])) * 3;
  }
  float abc[3];
  for (int i = 0; i < 3; i++) {
    float byte = s->value.bytes[offset + i] / 255.0f;
    // Byte 0 maps to the low end of RangeABC and 255 to the high end.
    abc[i] = rec->RangeABC[2 * i] + byte * (rec->RangeABC[2 * i + 1] - rec->RangeABC[2 * i]);
  }
  FromABC(rec, abc[0], abc[1], abc[2]);
}

}  // namespace

// Works down the levels of rec: a special space turns c into components of its base and calls this
// function with level + 1, until a device or CIE family sets the colour. The result codes of
// procedures and inner calls are not passed on.
int PS_setcolor(ColorSpaceRec* rec, int level, PSDict* pattern, const float* c) {
  if (level >= CS_LEVELS) return ErrorId(PS_Errors.limitcheck);
  uint32_t family = rec->Family[level];
  int n = rec->NComp[level];
  // Indexed, Separation and DeviceN read the slot of level + 1, so it has to exist. The range test
  // relies on the three numbers lying together.
  if (family >= CS_INDEXED && family <= CS_DEVICEN && level + 1 >= CS_LEVELS) return ErrorId(PS_Errors.limitcheck);
  float base[CS_MAXCOMPONENTS] = {};
  switch (family) {
    case CS_PATTERN:
      if (!pattern) return ErrorId(PS_Errors.typecheck);
      rec->Pattern = pattern;
      if (n > 0 && level + 1 < CS_LEVELS) {
        PS_setcolor(rec, level + 1, nullptr, c);
        if (level == 0) memcpy(rec->Color, c, static_cast<size_t>(n) * sizeof(float));
      }
      return 0;
    case CS_INDEXED: {
      // Clamped into 0..HiVal, and at level 0 the clamped index is what rec->Color keeps.
      int index = Float_ToInt(c[0]);
      if (index < 0) index = 0;
      if (index > rec->HiVal) index = rec->HiVal;
      int m = rec->NComp[level + 1];
      if (PS_type(&rec->Lookup) == PS_STRING) {
        for (int i = 0; i < m; i++) {
          // Entry 2 of an RGB base takes bytes 6 to 8; a byte beyond the string counts as 0.
          long at = static_cast<long>(index) * m + i;
          base[i] = at < rec->Lookup.length ? rec->Lookup.value.bytes[at] / 255.0f : 0.0f;
        }
      } else {
        float in = static_cast<float>(index);
        Color_CallProc(&rec->Lookup, "Index Lookup", 1, &in, m, base);
      }
      PS_setcolor(rec, level + 1, nullptr, base);
      if (level == 0) rec->Color[0] = static_cast<float>(index);
      return 0;
    }
    case CS_SEPARATION: {
      float tint = Clamp01(c[0]);
      Color_CallProc(&rec->TintTransform, "Separation Transform", 1, &tint, rec->NComp[level + 1], base);
      PS_setcolor(rec, level + 1, nullptr, base);
      if (level == 0) rec->Color[0] = tint;
      return 0;
    }
    case CS_DEVICEN: {
      float in[CS_MAXCOMPONENTS];
      for (int i = 0; i < n; i++) in[i] = Clamp01(c[i]);
      Color_CallProc(&rec->TintTransform, "DeviceN Transform", n, in, rec->NComp[level + 1], base);
      PS_setcolor(rec, level + 1, nullptr, base);
      if (level == 0) memcpy(rec->Color, in, static_cast<size_t>(n) * sizeof(float));
      return 0;
    }
    case CS_DEVICEGRAY:
    case CS_DEVICERGB:
    case CS_DEVICECMYK:
      if (level == 0) memcpy(rec->Color, c, static_cast<size_t>(n) * sizeof(float));
      if (family == CS_DEVICEGRAY) GC_SetRGB(c[0], c[0], c[0]);
      else if (family == CS_DEVICERGB) GC_SetRGB(c[0], c[1], c[2]);
      else PS_setcmykcolor(c[0], c[1], c[2], c[3]);
      return 0;
    case CS_CIEBASEDA: {
      float A = ClampTo(c[0], rec->RangeA[0], rec->RangeA[1]);
      Decode1(rec->DecodeA, "CIEBasedA-DecodeA", &A);
      FromLMN(rec, A * rec->MatrixA[0], A * rec->MatrixA[1], A * rec->MatrixA[2]);
      return 0;
    }
    case CS_CIEBASEDABC: FromABC(rec, c[0], c[1], c[2]); return 0;
    case CS_CIEBASEDDEF: FromTable(rec, c, 3); return 0;
    case CS_CIEBASEDDEFG: FromTable(rec, c, 4); return 0;
    default: return ErrorId(PS_Errors.unregistered);
  }
}

void Image_IndexedPalette(int n, int count, const PSObject* lookup, uint8_t* palette) {
  memset(palette, 0, 1024);
  bool isString = PS_type(lookup) == PS_STRING;
  long at = 0;
  int limit = count < 256 ? count : 256;
  for (int i = 0; i < limit; i++) {
    int v[4] = {0, 0, 0, 0};
    // v has four slots, while the string still advances by n bytes per entry.
    int m = n < 4 ? n : 4;
    if (isString) {
      if (at + n > lookup->length) break;
      for (int k = 0; k < m; k++) v[k] = lookup->value.bytes[at + k];
      at += n;
    } else if (IsProcArray(lookup)) {
      const int depth = PS_VStackCount;
      if (depth + 8 >= PS_VSTACK_SIZE) break;
      PSStackDepth guard;
      PS_pushint(i);
      int r = PS_exec(lookup->value.elements, lookup->length, nullptr);
      if (r) PS_handleerror(r);
      // A failed procedure leaves v at zeros, which is black for one or three components and white
      // for four.
      if (!r && PS_VStackCount != depth + n) {
        PS_message("image-ERROR: ", "invalid number returned by lookup procedure");
      } else if (!r) {
        for (int k = 0; k < m; k++) {
          const PSObject& o = PS_VStack[depth + k];
          // Procedures give 0..1 where strings give bytes, so the value is scaled and then
          // clamped.
          if (PS_type(&o) == PS_INTEGER) v[k] = Float_ToInt(o.value.i * 255.0);
          else if (PS_type(&o) == PS_REAL) v[k] = Float_ToInt(o.value.r * 255.0);
          else PS_message("image-ERROR: ", "invalid type returned by lookup procedure");
          v[k] = v[k] < 0 ? 0 : v[k] > 255 ? 255 : v[k];
        }
      }
    }
    uint8_t* p = palette + 4 * i;
    if (n == 1) p[0] = p[1] = p[2] = static_cast<uint8_t>(v[0]);
    else if (n == 3) p[0] = static_cast<uint8_t>(v[2]), p[1] = static_cast<uint8_t>(v[1]), p[2] = static_cast<uint8_t>(v[0]);
    else if (n == 4) {
      auto sub = [](int x) { return static_cast<uint8_t>(x < 0 ? 0 : x); };
      // c = 200 with k = 100 gives -45, which is held at 0.
      p[2] = sub(255 - v[0] - v[3]), p[1] = sub(255 - v[1] - v[3]), p[0] = sub(255 - v[2] - v[3]);
    }
  }
}
