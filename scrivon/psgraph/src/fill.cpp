// Filling: ordinary fills through the driver, tiling patterns painted cell by cell, shading
// patterns through shfill.
#include <cmath>
#include <cstring>

#include "internal.h"

namespace {

// Fills the current path of GC: plain colours go to the driver's Fill, and a pattern dictionary
// goes to TilingFill or ShadingFill by its PatternType. Both push a graphics state, take settings
// from the pattern's Implementation record, turn the path into a clip and then run the PaintProc
// or PS_shfill. After the push their exits go through PopFillLevel, so the caller's state comes
// back on errors too. PatternKeys holds the interned key names, which PS_fill has InternKeys set
// up before the first lookup.
struct PatternKeys {
  uint32_t PatternType, PaintType, TilingType, BBox, XStep, YStep, PaintProc, Implementation, Shading;
};
PatternKeys K;

// The values in the braces go to the fields by position, so a new key must take the same place in
// both lists.
void InternKeys() {
  static bool done = false;
  if (done) return;
  K = {PS_name("PatternType", 0), PS_name("PaintType", 0), PS_name("TilingType", 0),
       PS_name("BBox", 0),        PS_name("XStep", 0),     PS_name("YStep", 0),
       PS_name("PaintProc", 0),   PS_name("Implementation", 0), PS_name("Shading", 0)};
  done = true;
}

int Missing() {
  PS_message("fill ERROR: ", "Missing required keyword in pattern dictionary");
  return ErrorId(PS_Errors.undefinedresult);
}
int BadType() {
  PS_message("fill ERROR: ", "Bad object type in pattern dictionary");
  return ErrorId(PS_Errors.undefinedresult);
}

bool IsNum(const PSObject* o) { return PS_type(o) == PS_INTEGER || PS_type(o) == PS_REAL; }
// Takes whatever is not an integer as a real, so IsNum must have passed first.
float NumOf(const PSObject* o) { return PS_type(o) == PS_INTEGER ? static_cast<float>(o->value.i) : o->value.r; }

// More cells than this are not painted: a tiny step over a large area would run the PaintProc
// without end.
const long kMaxCells = 100000;

// The tiling pattern's keys, read in their order; 0 or the error after its message.
struct Tiling {
  int paintType;
  float bbox[4];
  float xstep, ystep;
  PSObject paintProc;
  GCState* implementation;
};

// On an error the fields read so far stay in *t, and the caller must not use them.
int ReadTiling(const PSDict* d, Tiling* t) {
  const PSObject* v = Dict_Get(d, K.PaintType);
  if (!v) return Missing();
  if (PS_type(v) != PS_INTEGER) return BadType();
  t->paintType = v->value.i;
  if (!(v = Dict_Get(d, K.TilingType))) return Missing();
  // TilingType must be there and be an integer, but its value is not kept and does not change the
  // painting.
  if (PS_type(v) != PS_INTEGER) return BadType();
  if (!(v = Dict_Get(d, K.BBox))) return Missing();
  if ((PS_type(v) != PS_ARRAY && PS_type(v) != PS_PACKEDARRAY) || v->length != 4) return BadType();
  for (int i = 0; i < 4; i++) {
    if (!IsNum(&v->value.elements[i])) return BadType();
    t->bbox[i] = NumOf(&v->value.elements[i]);
  }
  if (!(v = Dict_Get(d, K.XStep))) return Missing();
  if (!IsNum(v)) return BadType();
  t->xstep = NumOf(v);
  if (!(v = Dict_Get(d, K.YStep))) return Missing();
  if (!IsNum(v)) return BadType();
  t->ystep = NumOf(v);
  if (!(v = Dict_Get(d, K.PaintProc))) return Missing();
  // A literal array is refused: PaintProc is run as a procedure, so it needs the executable mark.
  if ((PS_type(v) != PS_ARRAY && PS_type(v) != PS_PACKEDARRAY) || !(v->tag & PS_EXEC)) return BadType();
  t->paintProc = *v;
  if (!(v = Dict_Get(d, K.Implementation))) return Missing();
  if (!(t->implementation = GC_FromObject(v))) return BadType();
  return 0;
}

// Pops the level the fill pushed (and any a PaintProc left open above it).
void PopFillLevel(int depth) {
  // With depth 5 and a PaintProc that left level 8 open, the depth is cut to 5 and one grestore
  // drops the fill's own level. If the PaintProc already went below 5, nothing more is popped.
  if (GSaveDepth > depth) GSaveDepth = depth;
  if (GSaveDepth == depth) PS_grestore();
}

// Installs the pattern's state for its cells: the Implementation's record over GC, keeping the
// fill's area, clip and clip stack and the driver the page is drawn with.
void InstallPatternState(const GCState& impl, bool uncoloured, DevColor color, const float* rgb) {
  // The whole state is copied first, because the next line overwrites the path and clip that must
  // be put back.
  GCState keep = GC;
  GC = impl;
  GC.header = keep.header;
  GC.Dev = keep.Dev;
  // Each pointer goes back with its count and capacity. Keeping the record's would make GC work in
  // the record's buffers with sizes that do not belong to them.
  GC.Path = keep.Path, GC.PathCount = keep.PathCount, GC.PathCapacity = keep.PathCapacity;
  GC.PathBase = keep.PathBase, GC.PathBaseCapacity = keep.PathBaseCapacity;
  GC.Clip = keep.Clip, GC.ClipCount = keep.ClipCount, GC.ClipCapacity = keep.ClipCapacity;
  GC.ClipBase = keep.ClipBase, GC.ClipBaseCapacity = keep.ClipBaseCapacity;
  memcpy(GC.ClipBox, keep.ClipBox, sizeof GC.ClipBox);
  GC.ClipSaveDepth = keep.ClipSaveDepth;
  memcpy(GC.ClipSave, keep.ClipSave, sizeof GC.ClipSave);
  GC.ColorSpace.Pattern = nullptr;
  const PSObject& space = GC.ColorSpace.Object;
  if ((PS_type(&space) == PS_ARRAY || PS_type(&space) == PS_PACKEDARRAY) && space.length >= 2) {
    // Copied to a local because space refers into GC.ColorSpace, which Parse_ColorSpace is about
    // to fill. For [/Pattern /DeviceRGB] this picks DeviceRGB.
    PSObject base = space.value.elements[1];
    Parse_ColorSpace(&base, &GC.ColorSpace, 0);
  } else {
    Parse_ColorSpace(&CS_DeviceGrayName, &GC.ColorSpace, 0);
  }
  // PaintType 2 has no colour of its own, so the cells use the one current at the fill. This
  // follows the parsing so that it is the colour sent to the device below.
  if (uncoloured) {
    GC.DevColor = color;
    memcpy(GC.RGB, rgb, sizeof GC.RGB);
  }
  if (GC.Dev) GC_SetDeviceColor(GC.DevColor);
}

// Errors in the dictionary, the steps or the clip are returned. Once cells are being painted,
// errors go to PS_handleerror instead and the fill returns 0.
int TilingFill(PSDict* pattern, uint8_t patternLevel, int rule, DevColor color, const float* rgb) {
  if (!PS_gsave()) return ErrorId(PS_Errors.limitcheck);
  const int depth = GSaveDepth;
  Tiling t{};
  int r = ReadTiling(pattern, &t);
  if (r) {
    PopFillLevel(depth);
    return r;
  }
  // A zero step would divide by zero in firstCell and keep the loops from moving on.
  if (t.xstep == 0 || t.ystep == 0 || !std::isfinite(t.xstep) || !std::isfinite(t.ystep)) {
    PopFillLevel(depth);
    return ErrorId(PS_Errors.rangecheck);
  }
  // A negative step gives the same lattice of cells.
  double xstep = std::fabs(t.xstep), ystep = std::fabs(t.ystep);
  InstallPatternState(*t.implementation, t.paintType == 2, color, rgb);
  // Must come while GC.Path is still the area to fill; the path is cleared only after its box has
  // been taken below.
  if ((r = PS_clip(rule))) {
    PopFillLevel(depth);
    return r;
  }
  float box[4] = {0, 0, 0, 0};
  Path_BBox(GC.Path, GC.PathCount, GC.CTM, box);
  const double llx = t.bbox[0], lly = t.bbox[1], urx = t.bbox[2], ury = t.bbox[3];
  // Gives a multiple of the step at or near v, never one that skips a visible cell. With step 10,
  // 23 gives 20 (one cell early, which the clip hides), 27 gives 30 and -23 gives -20.
  auto firstCell = [](double v, double step) {
    double q = v >= 0 ? v / step + 0.5 : v / step;
    return std::trunc(q) * step;
  };
  double sx = firstCell(box[0] - urx, xstep), sy = firstCell(box[1] - ury, ystep);
  if (!std::isfinite(sx) || !std::isfinite(sy)) {
    PopFillLevel(depth);
    return 0;
  }
  Path_Reset();
  Matrix_Translate(GC.CTM, static_cast<float>(sx), static_cast<float>(sy));
  PSObject dictObject = PS_makedict(pattern);
  long cells = 0, rows = 0;
  bool cut = false;
  // A cell at y starts at y + lly, so rows stop once that reaches the top of the box. With top
  // 100, lly 0, step 30 and sy 0 the rows are 0, 30, 60 and 90.
  for (double y = sy; box[3] - lly > y && !cut; y += ystep) {
    // Rows have their own limit because a row without cells would not raise the cell count, which
    // runs over the whole tiling.
    if (++rows > kMaxCells) {
      PS_message("WARNING: too many pattern cells, the tiling is cut at ", "100000");
      break;
    }
    float rowCTM[6];
    memcpy(rowCTM, GC.CTM, sizeof rowCTM);
    uint32_t mask = BBoxAcc.enable;
    BBoxAcc.enable = 0;  // the fill's own box was added already
    for (double x = sx; box[2] - llx > x; x += xstep) {
      if (++cells > kMaxCells) {
        PS_message("WARNING: too many pattern cells, the tiling is cut at ", "100000");
        cut = true;
        break;
      }
      // Taken before the dictionary is pushed: a PaintProc that consumes its one operand and
      // leaves nothing ends at this count.
      int before = PS_VStackCount;
      if (PS_push(&dictObject)) {
        BBoxAcc.enable = mask;
        PS_handleerror(ErrorId(PS_Errors.stackoverflow));
        PopFillLevel(depth);
        return 0;
      }
      float cellCTM[6];
      memcpy(cellCTM, GC.CTM, sizeof cellCTM);
      Path_Reset();
      int e = PS_exec(t.paintProc.value.elements, t.paintProc.length, nullptr);
      // The next cell is reached by moving this matrix, so changes the PaintProc made to it must
      // not carry over.
      memcpy(GC.CTM, cellCTM, sizeof cellCTM);
      if (PS_VStackCount > before) {
        PS_message("WARNING: PatternProc make garbage on stack - we are removing it.", nullptr);
        PS_restoredepth(before);
      } else if (PS_VStackCount < before) {
        PS_message("ERROR: PatternProc harsm operand stack - it is fatal error.", nullptr);
        if (!e) e = ErrorId(PS_Errors.stackunderflow);
      }
      // A PaintProc may restore a save made before the pattern: the dictionary went with it.
      if (!e && patternLevel > PS_currentlevel()) e = ErrorId(PS_Errors.invalidrestore);
      if (e) {
        BBoxAcc.enable = mask;
        PS_handleerror(e);
        PopFillLevel(depth);
        return 0;
      }
      // Moves one step along the pattern's x axis in device units: with CTM[0] = 2, CTM[1] = 0 and
      // xstep 10, CTM[4] grows by 20.
      GC.CTM[4] += static_cast<float>(GC.CTM[0] * xstep);
      GC.CTM[5] += static_cast<float>(GC.CTM[1] * xstep);
    }
    // Back to the start of the row, so the y step is not added to the end of the last one.
    memcpy(GC.CTM, rowCTM, sizeof rowCTM);
    BBoxAcc.enable = mask;
    GC.CTM[4] += static_cast<float>(GC.CTM[2] * ystep);
    GC.CTM[5] += static_cast<float>(GC.CTM[3] * ystep);
  }
  PopFillLevel(depth);
  return 0;
}

// A shading pattern: the area to fill becomes part of the clip, and the shading is painted in
// the pattern's space.
int ShadingFill(PSDict* pattern, int rule) {
  // Checked before the gsave, so these two exits have no level to pop.
  const PSObject* sh = Dict_Get(pattern, K.Shading);
  if (!sh) return Missing();
  if (PS_type(sh) != PS_DICT) return BadType();
  if (!PS_gsave()) return ErrorId(PS_Errors.limitcheck);
  const int depth = GSaveDepth;
  const PSObject* impl = Dict_Get(pattern, K.Implementation);
  GCState* g = impl ? GC_FromObject(impl) : nullptr;
  if (!g) {
    PopFillLevel(depth);
    return impl ? BadType() : Missing();
  }
  // Only the matrix comes from the record; clip, path and the rest stay those of the fill.
  memcpy(GC.CTM, g->CTM, sizeof GC.CTM);
  if (!PS_clip(rule)) {
    Path_Reset();
    PS_shfill(sh->value.dict);
  }
  PopFillLevel(depth);
  return 0;
}

}  // namespace

int PS_fill(int rule) {
  if (GC.PathCount < 1) return 0;
  if (ClipBoxEmpty()) return 0;
  // Added before the pattern is looked at, so the area counts even if the pattern then fails.
  if (BBoxAcc.enable) {
    float box[4] = {0, 0, 0, 0};
    Path_BBox(GC.Path, GC.PathCount, nullptr, box);
    BBox_AddPoint(box[0], box[1]);
    BBox_AddPoint(box[2], box[3]);
  }
  PSDict* pattern = GC.ColorSpace.Family[0] == CS_PATTERN ? GC.ColorSpace.Pattern : nullptr;
  if (!pattern) {
    if (GC.Dev && GC.Dev->Fill) GC.Dev->Fill(GC.Path, GC.PathCount, rule);
    return 0;
  }
  InternKeys();
  // Saved now because TilingFill replaces GC with the record's state, and PaintType 2 still needs
  // this colour.
  DevColor color = GC.DevColor;
  float rgb[3] = {GC.RGB[0], GC.RGB[1], GC.RGB[2]};
  const PSObject* type = Dict_Get(pattern, K.PatternType);
  if (!type) return Missing();
  if (PS_type(type) != PS_INTEGER || (type->value.i != 1 && type->value.i != 2)) {
    PS_message("fill ERROR: ", "Unknown Dictionary instead of Pattern");
    // An unknown PatternType is logged and the area is then painted as an ordinary fill, without
    // an error.
    if (GC.Dev && GC.Dev->Fill) GC.Dev->Fill(GC.Path, GC.PathCount, rule);
    return 0;
  }
  if (type->value.i == 2) return ShadingFill(pattern, rule);
  return TilingFill(pattern, GC.PatternLevel, rule, color, rgb);
}
