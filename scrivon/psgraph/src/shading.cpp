// Shading dictionaries, shfill and the reader of mesh data.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "ops_internal.h"
#include "psgraph/psshading.h"
#include "shading_internal.h"

// Turns a shading dictionary into a ShadingRec, supplies mesh painters with decoded vertices and
// colours, and runs shfill. PS_shfill parses the dictionary, offers the record to the device and,
// when the device declines it, has Paint_Shadding pick the painter for the type. Painters of types
// 4 to 7 pull their data back through the Mesh_ functions, which share this one reader: its
// position and leftover bits carry over from value to value, so Mesh_Reset must come before the
// first read of a shading. Errors while parsing come back as error ids, while the mesh functions
// signal the end of data by 4 or -1.
MeshReaderState MeshReader;
// Counts the pieces filled so far in the current shading; the raster painters stop splitting once
// it reaches their budget.
long Shading_PieceCount = 0;
// Zero means that no pixel size is known, and then pieces are split by colour and depth alone.
float Shading_PixelSize = 0;

namespace {

// The fields are filled by position in InternKeys, so a key added here needs its name at the same
// place in that list.
struct ShadingKeys {
  uint32_t ShadingType, ColorSpace, Background, BBox, Function, Domain, Matrix, Coords, Extend, DataSource,
      BitsPerCoordinate, BitsPerComponent, BitsPerFlag, Decode, VerticesPerRow;
};
ShadingKeys K;

void InternKeys() {
  static bool done = false;
  if (done) return;
  K = {PS_name("ShadingType", 0),       PS_name("ColorSpace", 0),       PS_name("Background", 0),
       PS_name("BBox", 0),              PS_name("Function", 0),         PS_name("Domain", 0),
       PS_name("Matrix", 0),            PS_name("Coords", 0),           PS_name("Extend", 0),
       PS_name("DataSource", 0),        PS_name("BitsPerCoordinate", 0), PS_name("BitsPerComponent", 0),
       PS_name("BitsPerFlag", 0),       PS_name("Decode", 0),           PS_name("VerticesPerRow", 0)};
  done = true;
}

int Err(uint32_t e) { return ErrorId(e); }

// A plain array of exactly n numbers into out.
int Floats(const PSObject* v, int n, float* out) {
  // The type is tested first because length and elements mean something only for an array. Nothing
  // is written to out unless the whole array passes, so a default already stored there survives a
  // failure.
  if (PS_type(v) != PS_ARRAY) return Err(PS_Errors.typecheck);
  if (v->length != n) return Err(PS_Errors.rangecheck);
  if (int r = Check_NumberArray(v->value.elements, n)) return r;
  for (int i = 0; i < n; i++) out[i] = NumberOf(&v->value.elements[i]);
  return 0;
}

// Reads v as a dictionary without a test: callers check for PS_DICT first.
int ParseOneFunction(const PSObject* v, FunctionRec* f) {
  int r = Parse_Function(v->value.dict, f);
  if (r) PS_message("Parse Shading ERROR: ", "Function parsing error");
  return r;
}

// Accepts either one function giving all n components or an array of n functions giving one each.
// For an RGB space, n = 3, that is a dictionary with 3 outputs or an array of 3 dictionaries with
// 1 output.
int ParseFunctions(PSDict* dict, ShadingRec* s, int n) {
  const PSObject* v = Dict_Get(dict, K.Function);
  s->FunctionCount = 0;
  // Types 1 to 3 have no other source of colour; a mesh may carry its colours in its data, which
  // FunctionCount 0 then tells the reader.
  if (!v) return s->ShadingType <= 3 ? Err(PS_Errors.undefined) : 0;
  if (PS_type(v) == PS_DICT) {
    if (int r = ParseOneFunction(v, &s->Functions[0])) return r;
    if (s->Functions[0].Outputs != n) return Err(PS_Errors.rangecheck);
    s->FunctionCount = 1;
    return 0;
  }
  if (PS_type(v) != PS_ARRAY) return Err(PS_Errors.typecheck);
  if (v->length != n) {
    PS_message("Parse Shading ERROR: ", "invalid size of function array");
    return Err(PS_Errors.rangecheck);
  }
  for (int i = 0; i < n; i++) {
    const PSObject* e = &v->value.elements[i];
    if (PS_type(e) != PS_DICT) return Err(PS_Errors.typecheck);
    if (int r = ParseOneFunction(e, &s->Functions[i])) return r;
    if (s->Functions[i].Outputs != 1) {
      PS_message("Parse Shading ERROR: ", "Function should be 1-out");
      return Err(PS_Errors.rangecheck);
    }
  }
  s->FunctionCount = n;
  return 0;
}

// Every function must take this many inputs.
int FunctionInputs(const ShadingRec* s, int inputs) {
  // With no functions the loop passes at once, which is what a mesh with direct colours needs.
  for (int i = 0; i < s->FunctionCount; i++)
    if (s->Functions[i].Inputs != inputs) return Err(PS_Errors.rangecheck);
  return 0;
}

int Integer(PSDict* dict, uint32_t key, int* out) {
  const PSObject* v = Dict_Get(dict, key);
  if (!v) return Err(PS_Errors.undefined);
  // A real is refused even when its value is whole, so 4.0 gives typecheck.
  if (PS_type(v) != PS_INTEGER) return Err(PS_Errors.typecheck);
  *out = v->value.i;
  return 0;
}

// The allowed list ends with 0, so a width of 0 can never match and gives rangecheck.
int BitWidth(PSDict* dict, uint32_t key, const int* allowed, uint8_t* out) {
  int w = 0;
  if (int r = Integer(dict, key, &w)) return r;
  for (; *allowed; allowed++)
    if (*allowed == w) {
      *out = static_cast<uint8_t>(w);
      return 0;
    }
  return Err(PS_Errors.rangecheck);
}

// Needs FunctionCount to be set already, since the length of Decode depends on it.
int ParseMesh(PSDict* dict, ShadingRec* s, int n) {
  const PSObject* v = Dict_Get(dict, K.DataSource);
  if (!v) return Err(PS_Errors.undefined);
  const int type = PS_type(v);
  // Array elements are used as they stand, so neither bit widths nor Decode are looked up for
  // them.
  if (type == PS_ARRAY) {
    s->DataSource = *v;
  } else if (type == PS_STRING || type == PS_FILE) {
    s->DataSource = *v;
    if (type == PS_FILE) {
      PSFile* file = PS_objfile(v);
      // The mesh is read from the start of the file even if an earlier use has moved its position.
      if (file && PS_fileposition(file) > 0) PS_seek(file, 0);
    }
    static const int kCoordinate[] = {1, 2, 4, 8, 12, 16, 24, 32, 0};
    static const int kComponent[] = {1, 2, 4, 8, 12, 16, 0};
    static const int kFlag[] = {2, 4, 8, 0};
    if (int r = BitWidth(dict, K.BitsPerCoordinate, kCoordinate, &s->BitsPerCoordinate)) return r;
    if (int r = BitWidth(dict, K.BitsPerComponent, kComponent, &s->BitsPerComponent)) return r;
    // A lattice has no edge flags; its BitsPerFlag stays 0 and Mesh_ReadVertex reads no flag for
    // type 5.
    if (s->ShadingType != 5)
      if (int r = BitWidth(dict, K.BitsPerFlag, kFlag, &s->BitsPerFlag)) return r;
    // With a function each vertex carries one parameter instead of n components. Decode holds a
    // pair for x, one for y and one for each colour value: 6 numbers with a function, 10 for RGB
    // without.
    const int m = s->FunctionCount ? 1 : n;
    if (!(v = Dict_Get(dict, K.Decode))) return Err(PS_Errors.undefined);
    if (int r = Floats(v, 4 + 2 * m, s->Decode)) return r;
  } else {
    return Err(PS_Errors.typecheck);
  }
  if (s->ShadingType == 5) {
    if (int r = Integer(dict, K.VerticesPerRow, &s->VerticesPerRow)) return r;
    // A single column of vertices would enclose no triangle.
    if (s->VerticesPerRow < 2) return Err(PS_Errors.rangecheck);
    // The painter holds a row of vertices: a row beyond any real mesh is refused here.
    if (s->VerticesPerRow > SHADING_MAXVERTICESPERROW) return Err(PS_Errors.limitcheck);
  }
  return 0;
}

// The next bits of a string or file DataSource, most significant first: 0, or 4 at the end.
int ReadBits(ShadingRec* s, int width, uint32_t* value) {
  PSFile* file = nullptr;
  if (PS_type(&s->DataSource) == PS_FILE && !(file = PS_objfile(&s->DataSource))) return 4;
  // Bits left in the current byte serve the next call, so values are packed without padding
  // between them. Reading 12 bits from AB CD (hex) takes AB whole, then the upper 4 bits of CD,
  // giving ABC and leaving 4 bits for the next value.
  uint64_t v = 0;
  int need = width;
  while (need > 0) {
    if (MeshReader.bits == 0) {
      int c;
      if (file) {
        c = file->cur < file->limit ? *file->cur++ : PS_getc(file);
      } else {
        c = MeshReader.position < s->DataSource.length ? s->DataSource.value.bytes[MeshReader.position] : -1;
        if (c >= 0) MeshReader.position++;
      }
      // A value cut short by the end is dropped whole: value is not written.
      if (c < 0) return 4;
      MeshReader.byte = static_cast<uint8_t>(c);
      MeshReader.bits = 8;
    }
    const int take = need < MeshReader.bits ? need : MeshReader.bits;
    const int shift = MeshReader.bits - take;
    v = (v << take) | ((MeshReader.byte >> shift) & ((1u << take) - 1));
    MeshReader.bits -= take;
    need -= take;
  }
  *value = static_cast<uint32_t>(v);
  return 0;
}

}  // namespace

// ---- Parsing -------------------------------------------------------------------------------------

int Parse_Shading(PSDict* dict, ShadingRec* s) {
  InternKeys();
  // Optional entries that are absent rely on this: HasBBox, Extend, FunctionCount and BitsPerFlag
  // all start at zero.
  memset(s, 0, sizeof *s);
  s->Dict = dict;
  // Types 1 to 3 never set a source, and Paint_Shadding tests its type after painting any shading.
  s->DataSource = PS_makenull();
  int type = 0;
  if (int r = Integer(dict, K.ShadingType, &type)) return r;
  if (type < 1 || type > 7) return Err(PS_Errors.rangecheck);
  s->ShadingType = static_cast<uint8_t>(type);
  const PSObject* v = Dict_Get(dict, K.ColorSpace);
  if (!v) return Err(PS_Errors.undefined);
  if (int r = Parse_ColorSpace(v, &s->ColorSpace, 0)) return r;
  // A pattern has no colour of its own to shade with.
  if (s->ColorSpace.Family[0] == CS_PATTERN) return Err(PS_Errors.rangecheck);
  const int n = s->ColorSpace.NComp[0];
  // n sets how many Background values and Functions entries are written below, so it is bounded
  // before either is parsed.
  if (n > SHADING_MAXCOMPONENTS) return Err(PS_Errors.limitcheck);
  if (n < 1) return Err(PS_Errors.rangecheck);
  // A first component of -1 marks that no Background was given.
  s->Background[0] = -1.0f;
  if ((v = Dict_Get(dict, K.Background)))
    if (int r = Floats(v, n, s->Background)) return r;
  if ((v = Dict_Get(dict, K.BBox))) {
    if (int r = Floats(v, 4, s->BBox)) return r;
    s->HasBBox = 1;
  }
  // Must precede the switch: FunctionInputs and ParseMesh both work from the functions found here.
  if (int r = ParseFunctions(dict, s, n)) return r;
  Matrix_Identity(s->Matrix);
  switch (type) {
    case 1:
      if (int r = FunctionInputs(s, 2)) return r;
      // The order is x0, x1, y0, y1, as Shade_FunctionBased reads it.
      s->Domain[0] = 0, s->Domain[1] = 1, s->Domain[2] = 0, s->Domain[3] = 1;
      if ((v = Dict_Get(dict, K.Domain)))
        if (int r = Floats(v, 4, s->Domain)) return r;
      if ((v = Dict_Get(dict, K.Matrix))) {
        if (PS_type(v) != PS_ARRAY) return Err(PS_Errors.typecheck);
        if (v->length != 6) return Err(PS_Errors.rangecheck);
        if (int r = PS_GetMatrix(v, s->Matrix)) return r;
      }
      return 0;
    case 2:
    case 3: {
      if (int r = FunctionInputs(s, 1)) return r;
      if (!(v = Dict_Get(dict, K.Coords))) return Err(PS_Errors.undefined);
      // Axial coordinates are two points; radial ones are two circles, each as x, y, radius.
      if (int r = Floats(v, type == 2 ? 4 : 6, s->Coords)) return r;
      s->Domain[0] = 0, s->Domain[1] = 1;
      if ((v = Dict_Get(dict, K.Domain)))
        if (int r = Floats(v, 2, s->Domain)) return r;
      if ((v = Dict_Get(dict, K.Extend))) {
        if (PS_type(v) != PS_ARRAY) return Err(PS_Errors.typecheck);
        if (v->length != 2) return Err(PS_Errors.rangecheck);
        for (int i = 0; i < 2; i++) {
          if (PS_type(&v->value.elements[i]) != PS_BOOLEAN) return Err(PS_Errors.typecheck);
          s->Extend[i] = v->value.elements[i].value.i != 0;
        }
      }
      return 0;
    }
    default:
      if (int r = FunctionInputs(s, 1)) return r;
      return ParseMesh(dict, s, n);
  }
}

// ---- Mesh data -----------------------------------------------------------------------------------

void Mesh_Reset(void) { MeshReader = {}; }

// The index chooses the field: negative for the edge flag, 0 and 1 for x and y, 2 and up for
// colour. A null out asks for the raw integer as the result, with -1 at the end of data; otherwise
// the result is 0, or 4 at the end.
int Mesh_ReadValue(ShadingRec* s, int index, float* out) {
  const int type = PS_type(&s->DataSource);
  if (type == PS_ARRAY) {
    // For an array the position counts elements; for a string ReadBits counts bytes in the same
    // field.
    if (MeshReader.position >= s->DataSource.length) return out ? 4 : -1;
    const PSObject& e = s->DataSource.value.elements[MeshReader.position++];
    const float f = PS_type(&e) == PS_REAL ? e.value.r : static_cast<float>(e.value.i);
    if (!out) return Float_ToInt(f);
    *out = f;
    return 0;
  }
  if (type != PS_STRING && type != PS_FILE) {
    PS_message("ERROR: Shading Dictionary (shfill): ", "Strange type of DataSource");
    return out ? 4 : -1;
  }
  const int width = index < 0 ? s->BitsPerFlag : index < 2 ? s->BitsPerCoordinate : s->BitsPerComponent;
  uint32_t v;
  if (width <= 0 || ReadBits(s, width, &v)) return out ? 4 : -1;
  // Clearing the top bit keeps a 32-bit value from turning negative and being taken for the end.
  if (!out) return static_cast<int>(v & 0x7FFFFFFF);
  if (index < 0) {
    *out = static_cast<float>(v);
    return 0;
  }
  // Pairs 0 and 1 decode x and y, pairs 2 to 5 up to four colour components.
  const int pair = index < 5 ? index : 5;
  const double dmin = s->Decode[2 * pair], dmax = s->Decode[2 * pair + 1];
  // The largest raw value maps to dmax: with 8 bits and Decode -100 to 100, 0 gives -100, 51 gives
  // -60 and 255 gives 100. At 32 bits the divisor is one more than the largest value, so the
  // result falls just short of dmax before rounding to float.
  const double divisor = width == 32 ? 4294967296.0 : static_cast<double>((uint64_t{1} << width) - 1);
  *out = static_cast<float>(dmin + (dmax - dmin) * v / divisor);
  return 0;
}

// With functions, the single value read is the parameter they turn into the colour, so color
// receives components in either case.
int Mesh_ReadColor(ShadingRec* s, float* color) {
  if (s->FunctionCount) {
    float t;
    if (Mesh_ReadValue(s, 2, &t)) return 4;
    Function_Eval(s, &t, color);
    return 0;
  }
  const int n = Shading_Components(s);
  for (int i = 0; i < n; i++)
    if (Mesh_ReadValue(s, 2 + i, &color[i])) return 4;
  return 0;
}

// Returns the vertex's flag, or 4 when the data ends. Only type 4 stores a flag; for other types a
// good vertex gives 0.
int Mesh_ReadVertex(ShadingRec* s, float* vertex) {
  int flag = 0;
  if (s->ShadingType == 4) {
    flag = Mesh_ReadValue(s, -1, nullptr);
    if (flag < 0) return 4;
    // Returned before any coordinate is read; Shade_FreeForm stops at flags of 3 and above.
    if (flag > 3) return flag;
  }
  if (Mesh_ReadValue(s, 0, &vertex[0]) || Mesh_ReadValue(s, 1, &vertex[1])) return 4;
  if (Mesh_ReadColor(s, vertex + 2)) return 4;
  return flag;
}

// ---- Painting ------------------------------------------------------------------------------------

int Paint_Shadding(ShadingRec* s) {
  // A count left from the previous shading would use up the budget of this one and leave it
  // coarser.
  Shading_PieceCount = 0;
  switch (s->ShadingType) {
    case 1:
      Shade_FunctionBased(s);
      break;
    case 2:
      Shade_Axial(s);
      break;
    case 3:
      Shade_Radial(s);
      break;
    case 4:
      Shade_FreeForm(s);
      break;
    case 5:
      Shade_Lattice(s);
      break;
    case 6:
    case 7:
      Shade_PatchMesh(s);
      break;
    default:
      PS_message("ERROR: Yet not supported shading type", nullptr);
      return Err(PS_Errors.unregistered);
  }
  if (PS_type(&s->DataSource) == PS_FILE) {
    PSFile* file = PS_objfile(&s->DataSource);
    // The painter may stop before the end of its file. The rest is read off here, which leaves the
    // file at its end, and the number of bytes is reported.
    if (file && (file->cur < file->limit || !file->exhausted)) {
      long skipped = 0;
      while ((file->cur < file->limit ? *file->cur++ : PS_getc(file)) >= 0) skipped++;
      if (skipped > 0) {
        char count[24];
        snprintf(count, sizeof count, "%ld", skipped);
        PS_message("WARNING-Paint_Shadding: skipped trailing bytes: ", count);
      }
    }
  }
  return 0;
}

int PS_shfill(PSDict* dict) {
  const int level = PS_save();
  // No level left: nothing was saved, so nothing may be restored.
  if (level < 0) return Err(PS_Errors.limitcheck);
  int r;
  {
    // What the parse allocates (subfunction records, tables read from files) goes with the restore.
    PSAllocationMode local(0);
    ShadingRec s;
    r = Parse_Shading(dict, &s);
    // The dictionary is parsed even when nothing is visible, so its errors are still raised.
    if (!r && !ClipBoxEmpty()) {
      // The shading fills the clip, so the points of the clip path are what the bounding box takes
      // in.
      if (BBoxAcc.enable && GC.ClipCount > 0)
        for (int i = 0; i < GC.ClipCount; i++)
          if (GC.Clip[i].kind <= PATH_CURVEEND) BBox_AddPoint(GC.Clip[i].x, GC.Clip[i].y);
      // Set before painting because the painters take the component count and colour space from
      // GC.
      GC.ColorSpace = s.ColorSpace;
      // Cleared before the device is asked, so that a size from an earlier shading is not used for
      // this one.
      Shading_PixelSize = 0;
      // A nonzero answer means that the device has painted the shading itself. Otherwise it is
      // painted in pieces here, and a device with the hook is then called with null to mark the
      // end.
      if (GC.Dev && (!GC.Dev->Shading || !GC.Dev->Shading(&s))) {
        Paint_Shadding(&s);
        if (GC.Dev && GC.Dev->Shading) GC.Dev->Shading(nullptr);
      }
    }
  }
  // The inner block has closed by now, so the allocation mode and the record are gone before the
  // memory they refer to is released.
  PS_restore(level, 1);
  return r;
}

// shfill: dict -> -
int Op_shfill(PSExecFrame*, const PSObject*) {
  PSDict* dict = Top()->value.dict;
  PS_drop(1);
  return PS_shfill(dict);
}
