// Text showing: PS_show by the font's kind, the spacing of the a/widthshow family, and the DVI
// renderer's entry PS_ShowAt.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "font_internal.h"
#include "glyphcache.h"
#include "psgraph/pspage.h"

float CharWidth[2] = {0, 0};
int MeasureDepth = 0;
int Show_NestedError = 0;
float SelectedCTM[6] = {0, 0, 0, 0, 0, 0};
StopPoint* ShowStopPoints = nullptr;
int32_t* ShowStopIndex = nullptr;

namespace {

int CompositeDepth = 0;

bool IsArrayObj(const PSObject* o) { return o && (PS_type(o) == PS_ARRAY || PS_type(o) == PS_PACKEDARRAY); }

// Device distance through the inverse linear part of CTM (left as it is when singular).
void DeviceToUser(float* x, float* y) { Matrix_IDTransform(GC.CTM, x, y); }

int Limit() { return ErrorId(PS_Errors.limitcheck); }

void StopAt(int k, float X, float Y, int width) {
  if (!GC.Dev || !ShowStopPoints) return;
  int p[2] = {Float_ToInt(X), Float_ToInt(Y)};
  if (GC.Dev->ToDevice) GC.Dev->ToDevice(p, 1);
  ShowStopPoints[k].x = p[0], ShowStopPoints[k].y = p[1];
  if (width >= 0) ShowStopPoints[k].width = static_cast<uint16_t>(width);
}

// The code of a glyph name in the dictionary's Encoding (63 with a message when absent).
int GlyphCode(PSDict* dict, uint32_t name) {
  const PSObject* enc = dict ? Dict_Get(dict, PS_FontKeys.Encoding) : nullptr;
  if (!enc) {
    PS_message("WARNING-glyphshow: ", "Font has no Encoding vector.");
    return 63;
  }
  if (!IsArrayObj(enc) || enc->length != 256) {
    PS_message("WARNING-glyphshow: ", "Unsupported type of font Encoding vector");
    return 63;
  }
  for (int i = 0; i < 256; i++)
    if (PS_type(&enc->value.elements[i]) == PS_NAME && enc->value.elements[i].value.u == name) return i;
  PS_message("INFO-glyphshow: ", "required glyph isn't mapped in encoding.");
  return 63;
}

// The extra spacing of awidthshow after each code of a composite string.
struct Spacing {
  int c;
  float cx, cy, ax, ay;
};

int ShowComposite(FontIdRecord* rec, const uint8_t* run, int count, int paint, float* dx, float* dy,
                  const Spacing* spacing = nullptr) {
  if (CompositeDepth >= FONT_COMPOSITE_DEPTH) {
    PS_message("WARNING: composite fonts nest too deep, text skipped", nullptr);
    return 0;
  }
  PSDict* root = GC.Font;
  float R[6];
  memcpy(R, GC.FontMatrix, sizeof R);
  const bool out = dx && dy;
  if (out) *dx = *dy = 0;
  uint32_t font = 0;
  int32_t pos = 0;
  while (pos < count) {
    uint32_t code = 0;
    pos = Font_CompositeMap(rec, run, count, pos, &font, &code);
    if (pos < 0) break;
    const PSObject& enc = rec->Encoding;
    const PSObject& dep = rec->FDepVector;
    if (font >= enc.length || PS_type(&enc.value.elements[font]) != PS_INTEGER) continue;
    int e = enc.value.elements[font].value.i;
    if (e < 0 || e >= dep.length || PS_type(&dep.value.elements[e]) != PS_DICT) continue;
    int level = PS_save();
    if (level < 0) return Limit();  // nothing was saved: nothing to undo
    float cpX = GC.CurrentPoint[0], cpY = GC.CurrentPoint[1];
    bool made = PS_setfont(dep.value.elements[e].value.dict) == 0;
    float ddx = 0, ddy = 0;
    if (made) {
      // The descendant's glyph space, then the root's.
      float m[6];
      memcpy(m, R, sizeof m);
      Matrix_Concat(m, GC.FontMatrix);
      memcpy(GC.FontMatrix, m, sizeof m);
      GC.RootFont = root;
      uint8_t c8 = static_cast<uint8_t>(code & 0xFF);
      CompositeDepth++;
      PS_show(&c8, 1, paint, &ddx, &ddy, 0);
      CompositeDepth--;
      cpX = GC.CurrentPoint[0], cpY = GC.CurrentPoint[1];
    }
    PS_restore(level, 1);
    Font_SetCurrentPoint(cpX, cpY);
    if (out) *dx += ddx, *dy += ddy;
    if (spacing) {
      if (static_cast<int>(code) == spacing->c)
        PS_moveto(spacing->cx + spacing->ax, spacing->cy + spacing->ay, 1);
      else if (spacing->ax != 0 || spacing->ay != 0)
        PS_moveto(spacing->ax, spacing->ay, 1);
    }
    if (pos >= count) break;
  }
  return 0;
}

// ---- Rendered outline glyphs ---------------------------------------------------------------------

uint64_t ObjectWord(const PSObject* o) {
  return o ? static_cast<uint64_t>(o->tag) | static_cast<uint64_t>(o->length) << 8 | uint64_t{1} << 40 : 0;
}
uint64_t ValueWord(const PSObject* o) {
  uint64_t v = 0;
  if (o) memcpy(&v, &o->value, sizeof v);
  return v;
}

// A digest of what an outline font's glyphs are made from: the dictionary, its FontType, Encoding,
// CharStrings, Private (with Subrs and lenIV), Metrics and sfnts objects.  A font whose dictionary
// gets another of these (a document is free to put into a font dictionary after definefont) gets
// other glyphs.
uint64_t OutlineState(FontIdRecord* rec) {
  const FontKeyIds& k = Font_Keys();
  PSDict* d = rec->Dict;
  const uint32_t keys[] = {PS_FontKeys.FontType, PS_FontKeys.Encoding, k.CharStrings, k.Private, k.Metrics, k.sfnts};
  uint64_t w[2 + 2 * (sizeof keys / sizeof keys[0]) + 4] = {reinterpret_cast<uintptr_t>(d), 0};
  size_t n = 2;
  for (uint32_t key : keys) {
    const PSObject* o = Font_Get(d, key);
    w[n++] = ObjectWord(o), w[n++] = ValueWord(o);
  }
  const PSObject* priv = Font_Get(d, k.Private);
  if (priv && PS_type(priv) == PS_DICT) {
    const PSObject* subrs = Font_Get(priv->value.dict, k.Subrs);
    const PSObject* leniv = Font_Get(priv->value.dict, k.lenIV);
    w[n++] = ObjectWord(subrs), w[n++] = ValueWord(subrs);
    w[n++] = ObjectWord(leniv), w[n++] = ValueWord(leniv);
  }
  return GlyphCache_Digest(w, n);
}

// Glyph origins fall on a grid of phases, a quarter pixel both ways, so a glyph stands at most 1/8
// pixel off its place: the peers put glyphs on whole pixels, and a finer grid makes every glyph of a
// document of many fonts and sizes again for each of its many phases (each made glyph costs as much
// as some hundred painted ones).  Procedure glyphs too: the PK fonts of DVI pages are bitmaps of
// four times the resolution of a 150 dpi page, so a quarter pixel is one of their pixels.
constexpr int kOutlinePhasesX = 4, kOutlinePhasesY = 4, kProcedurePhases = 4;

uint8_t RecordSaveLevel(const FontIdRecord* rec) { return (rec->header.flags & PS_GLOBAL) ? 0 : rec->header.savelevel; }

// Shows one outline glyph (a code of the run, or a glyph name) from the rendered glyphs, making it
// when it is new: its outline is made once, relative to a device origin of (0, 0), so the glyph is
// the same wherever it stands; a hit paints the kept mask.  Blind (nothing can be painted: a
// measured string, a page drawn nowhere) only the advance is kept and used.  1 when the glyph was
// shown (or the error of its outline is in *error), 0 when the glyph cannot be kept (the caller
// shows it).
int ShowRenderedOutline(FontIdRecord* rec, uint64_t state, const uint8_t* code, uint32_t glyph, bool blind, int* error) {
  PSDict* d = rec->Dict;
  uint32_t name = glyph;
  if (code) {
    const PSObject* enc = Font_Get(d, PS_FontKeys.Encoding);
    if (!IsArrayObj(enc) || *code >= enc->length || PS_type(&enc->value.elements[*code]) != PS_NAME) return 0;
    name = enc->value.elements[*code].value.u;
  }
  const PSObject* cs = Font_Get(d, Font_Keys().CharStrings);
  const PSObject* source = cs && PS_type(cs) == PS_DICT ? Dict_Get(cs->value.dict, name) : nullptr;
  if (!source) return 0;
  GlyphKey key;
  key.font = Font_CacheId(rec);
  key.state = state;
  key.glyph = name;
  key.source = ValueWord(source);
  key.sourceLength = static_cast<uint32_t>(ObjectWord(source));
  key.kind = blind ? 2 : 1;
  memcpy(key.fontMatrix, GC.FontMatrix, sizeof key.fontMatrix);
  memcpy(key.ctm, GC.CTM, sizeof key.ctm);
  const float originX = GC.CurrentPoint[0], originY = GC.CurrentPoint[1];
  double px = 0, py = 0;
  if (!blind && !Win32_GlyphPlace(originX, originY, &key, &px, &py, kOutlinePhasesX, kOutlinePhasesY)) return 0;
  GlyphCache& cache = GlyphCache_Get();
  const GlyphRender* found = cache.Find(key);
  GlyphRender made;
  if (!found) {
    const float tx = GC.CTM[4], ty = GC.CTM[5];
    Path_Reset();
    GC.CTM[4] = GC.CTM[5] = 0;
    Font_SetCurrentPoint(0, 0);
    const int e = code ? Font_GlyphPath(d, GC.FontMatrix, code, 1) : Font_GlyphPath(d, GC.FontMatrix, nullptr, glyph);
    GC.CTM[4] = tx, GC.CTM[5] = ty;
    if (e) {
      Path_Reset();
      GC.CurrentPoint[0] = originX, GC.CurrentPoint[1] = originY;
      *error = e;
      return 1;
    }
    made.advance[0] = GC.CurrentPoint[0], made.advance[1] = GC.CurrentPoint[1];
    int32_t end = GC.PathCount;
    while (end > 0 && GC.Path[end - 1].kind == PATH_MOVETO) end--;
    if (end > 0 && !blind) {
      Path_BBox(GC.Path, end, nullptr, made.box);
      made.hasBox = true;
      if (!Win32_GlyphOutlineMask(GC.Path, end, key, &made)) {
        // Too large for a mask: filled in its place, not kept.
        for (int32_t i = 0; i < GC.PathCount; i++) GC.Path[i].x += originX, GC.Path[i].y += originY;
        if (BBoxAcc.enable) {
          BBox_AddPoint(made.box[0] + originX, made.box[1] + originY);
          BBox_AddPoint(made.box[2] + originX, made.box[3] + originY);
        }
        GC.PathCount = end;
        PS_fill(PATH_CLIP_NONZERO);
        Path_Reset();
        GC.CurrentPoint[0] = originX + made.advance[0], GC.CurrentPoint[1] = originY + made.advance[1];
        return 1;
      }
    }
    Path_Reset();
    found = cache.Put(key, made, RecordSaveLevel(rec));
    if (!found) found = &made;  // the cache is off: this glyph is ours
  }
  if (BBoxAcc.enable && found->hasBox) {
    BBox_AddPoint(found->box[0] + originX, found->box[1] + originY);
    BBox_AddPoint(found->box[2] + originX, found->box[3] + originY);
  }
  if (!blind) Win32_GlyphPaint(*found, px, py);
  GC.CurrentPoint[0] = originX + found->advance[0], GC.CurrentPoint[1] = originY + found->advance[1];
  if (found == &made && made.surface) cairo_surface_destroy(made.surface);
  return 1;
}

// Seven tenths of the current font's em, in the driver's pixels: the height of a stop point.
int OutlineStopHeight() {
  float ux = GC.FontMatrix[2] * 700, uy = GC.FontMatrix[3] * 700;
  Matrix_DTransform(GC.CTM, &ux, &uy);
  int p[4] = {Float_ToInt(GC.CurrentPoint[0]), Float_ToInt(GC.CurrentPoint[1]),
              Float_ToInt(GC.CurrentPoint[0] + ux), Float_ToInt(GC.CurrentPoint[1] + uy)};
  if (GC.Dev->ToDevice) GC.Dev->ToDevice(p, 2);
  const double h = std::hypot(static_cast<double>(p[2] - p[0]), static_cast<double>(p[3] - p[1]));
  return static_cast<int>(std::min(h, 65535.0));
}

int ShowOutline(FontIdRecord* rec, const uint8_t* run, int count, uint32_t glyph, int paint, float* dx, float* dy) {
  const float startX = GC.CurrentPoint[0], startY = GC.CurrentPoint[1];
  if (!PS_gsave()) return Limit();
  GC.LineWidth = 0.001f, GC.Flatness = 0.5f, GC.DashCount = 0;
  const bool stroked = rec->StrokeWidth >= 0;
  if (rec->StrokeWidth > 0) GC.LineWidth = rec->StrokeWidth;
  int error = 0;
  const int n = run ? count : 1;
  // Filled glyphs of one string go to the driver as one path (one Fill for the run, or for each
  // part that fills half the path buffer): the same ink as a fill per glyph, at a fraction of the
  // driver's cost.  Stroked glyphs are stroked one by one, each under its own font matrix.
  // On the screen driver, plainly coloured glyphs are painted from masks kept per shape.
  const bool masks = paint && !stroked && GC.Dev == &Win32_Driver && !GC.ColorSpace.Pattern && GC.FillAlpha > 0;
  // On raster pages each glyph is made once for its font, size and phase (glyphcache.h).
  // Where nothing can be painted (a measured string, a page drawn nowhere, the null device), only
  // the advances are needed: they are kept the same way.
  const bool blind = !stroked && !BBoxAcc.enable && !Win32_CaptureActive() &&
                     (!paint || GC.Dev == &Null_Driver || (GC.Dev == &Win32_Driver && !Win32_PageDraws()));
  const bool rendered = blind || (masks && Win32_GlyphCacheReady());
  const uint64_t state = rendered ? OutlineState(rec) : 0;
  Path_Reset();
  // The page view's stop points: each glyph's origin, and the run's end after its last glyph, with
  // the glyph height (seven tenths of the em) in device pixels.
  const bool stops = GC.Dev && ShowStopPoints && ShowStopIndex && run;
  const int stopHeight = stops ? OutlineStopHeight() : -1;
  auto stopAfter = [&](int i) {
    const int s = ShowStopIndex[i];
    if (s >= 0 && s + 1 < STOPPOINT_MAX && ShowStopPoints[s + 1].code == 0xFFFF)
      StopAt(s + 1, GC.CurrentPoint[0], GC.CurrentPoint[1], stopHeight);
  };
  for (int i = 0; i < n; i++) {
    if (stops && ShowStopIndex[i] >= 0 && ShowStopIndex[i] < STOPPOINT_MAX)
      StopAt(ShowStopIndex[i], GC.CurrentPoint[0], GC.CurrentPoint[1], stopHeight);
    if (rendered && ShowRenderedOutline(rec, state, run ? &run[i] : nullptr, glyph, blind, &error)) {
      if (error) break;
      if (stops) stopAfter(i);
      continue;
    }
    if (stroked || masks || GC.PathCount > GC.PathCapacity / 2) Path_Reset();
    const float originX = GC.CurrentPoint[0], originY = GC.CurrentPoint[1];
    const int32_t start = GC.PathCount;
    error = run ? Font_GlyphPath(rec->Dict, GC.FontMatrix, &run[i], 1) : Font_GlyphPath(rec->Dict, GC.FontMatrix, nullptr, glyph);
    if (error) break;
    float X = GC.CurrentPoint[0], Y = GC.CurrentPoint[1];
    if (masks) {
      // The glyph's own elements: the moveto of the advance that ends the path is left out.
      int32_t end = GC.PathCount;
      while (end > start && GC.Path[end - 1].kind == PATH_MOVETO) end--;
      if (end > start) {
        if (BBoxAcc.enable) {
          float box[4] = {0, 0, 0, 0};
          Path_BBox(GC.Path + start, end - start, nullptr, box);
          BBox_AddPoint(box[0], box[1]);
          BBox_AddPoint(box[2], box[3]);
        }
        uint32_t name = run ? 0 : glyph;
        const PSObject* enc = run ? Dict_Get(rec->Dict, PS_FontKeys.Encoding) : nullptr;
        if (enc && IsArrayObj(enc) && run[i] < enc->length && PS_type(&enc->value.elements[run[i]]) == PS_NAME)
          name = enc->value.elements[run[i]].value.u;
        Win32_NextGlyph(name, X, Y);
        if (!Win32_GlyphFill(GC.Path + start, end - start, originX, originY)) PS_fill(PATH_CLIP_NONZERO);
      }
    } else if (paint && stroked) {
      float ctm[6];
      memcpy(ctm, GC.CTM, sizeof ctm);
      Matrix_Concat(GC.CTM, GC.FontMatrix);
      PS_stroke();
      memcpy(GC.CTM, ctm, sizeof ctm);
    } else if (paint && (GC.PathCount > GC.PathCapacity / 2 || i == n - 1)) {
      PS_fill(PATH_CLIP_NONZERO);
    }
    if (stroked || masks || GC.PathCount > GC.PathCapacity / 2 || i == n - 1) Path_Reset();
    GC.CurrentPoint[0] = X, GC.CurrentPoint[1] = Y;
    if (stops) stopAfter(i);
  }
  if (paint && !stroked && !masks && GC.PathCount > 0) PS_fill(PATH_CLIP_NONZERO);  // the glyphs before an error
  if (masks) Win32_FlushPrinted();
  Path_Reset();
  const float endX = GC.CurrentPoint[0], endY = GC.CurrentPoint[1];
  PS_grestore();
  Font_SetCurrentPoint(endX, endY);
  if (dx && dy) {
    *dx = endX - startX, *dy = endY - startY;
    DeviceToUser(dx, dy);
  }
  return error;
}

int ShowDriver(FontIdRecord* rec, const uint8_t* run, int count, uint32_t n, int paint, float* dx, float* dy,
               float advance) {
  InvUnits = rec->Units != 0 ? 1.0f / rec->Units : 1000.0f;
  if (GC.ColorSpace.Pattern || rec->StrokeWidth >= 0) {
    PSObject s{};
    if (int e = Font_NewString(run, static_cast<uint32_t>(count), &s)) return e;
    if (PS_push(&s)) return ErrorId(PS_Errors.stackoverflow);
    PSObject name = PS_makename(Font_Keys().SmartShow, 1);
    int e = PS_exec(&name, 1, nullptr);
    if (e) Show_NestedError = 1;  // raised already, inside the procedure
    return e;
  }
  if (GC.Dev && (FontSelectPending || memcmp(GC.CTM, SelectedCTM, 4 * sizeof(float)) != 0)) {
    if (GC.Dev->SelectFont) GC.Dev->SelectFont();
    memcpy(SelectedCTM, GC.CTM, sizeof SelectedCTM);
    FontSelectPending = 0;
  }
  float ax = advance > 0 ? advance : 0, ay = 0;
  if (rec->Widths && !(advance > 0)) {
    int64_t s = 0;
    for (int i = 0; i < count; i++) s += rec->Widths[run[i]];
    if (s == 0) PS_message("WARNING: Zero Character widthes in width vector of: ", rec->Dict ? PS_getfontname(rec->Dict) : "");
    float w = static_cast<float>(static_cast<double>(s) * InvUnits / 65536.0);
    ax = GC.FontMatrix[0] * w, ay = GC.FontMatrix[1] * w;
    if (ax == 0 && ay == 0) {
      char text[160];
      snprintf(text, sizeof text, "width=%d, xx = %g, FUnit = %g, xadv=%g, yadv=%g", static_cast<int>(s),
               static_cast<double>(GC.FontMatrix[0]), static_cast<double>(InvUnits), static_cast<double>(ax),
               static_cast<double>(ay));
      PS_message("WARNING: Strange: ", text);
    }
  } else if (!rec->Widths) {
    const char* name = rec->Dict ? PS_getfontname(rec->Dict) : rec->FaceName;
    PS_message("WARNING: Character widthes are missed in font: ", name ? name : "");
  }
  if (!paint) {
    if (dx && dy) *dx = ax, *dy = ay;
    return 0;
  }
  auto above = [&](float* X, float* Y) {
    float ux = 0, uy = 0.7f * InvUnits;
    Matrix_DTransform(GC.FontMatrix, &ux, &uy);
    Matrix_DTransform(GC.CTM, &ux, &uy);
    *X = GC.CurrentPoint[0] + ux, *Y = GC.CurrentPoint[1] + uy;
  };
  if (GC.Dev && GC.Dev->ShowText) GC.Dev->ShowText(GC.CurrentPoint[0], GC.CurrentPoint[1], run, n, ax, ay);
  if (BBoxAcc.enable) {
    float X, Y;
    above(&X, &Y);
    BBox_AddPoint(GC.CurrentPoint[0], GC.CurrentPoint[1]);
    BBox_AddPoint(X, Y);
  }
  if (ax == 0 && ay == 0)
    PS_moveto(500 * GC.FontMatrix[0], 0, 1);
  else
    PS_moveto(ax, ay, 1);
  if (BBoxAcc.enable) {
    float X, Y;
    above(&X, &Y);
    BBox_AddPoint(GC.CurrentPoint[0], GC.CurrentPoint[1]);
    BBox_AddPoint(X, Y);
  }
  if (dx && dy) *dx = ax, *dy = ay;
  return 0;
}

// The vector writer takes the runs of outline fonts as text, not as filled glyphs: it embeds the
// fonts themselves.  The advance comes from the caller, the record's widths, or the outlines.
int ShowOutlineText(FontIdRecord* rec, const uint8_t* run, int count, uint32_t n, float* dx, float* dy,
                    float advance) {
  if (advance > 0 || rec->Widths) return ShowDriver(rec, run, count, n, 1, dx, dy, advance);
  const float x = GC.CurrentPoint[0], y = GC.CurrentPoint[1];
  float ax = 0, ay = 0;
  if (int e = ShowOutline(rec, run, count, 0, 0, &ax, &ay)) return e;
  Font_SetCurrentPoint(x, y);
  if (FontSelectPending || memcmp(GC.CTM, SelectedCTM, 4 * sizeof(float)) != 0) {
    if (GC.Dev->SelectFont) GC.Dev->SelectFont();
    memcpy(SelectedCTM, GC.CTM, sizeof SelectedCTM);
    FontSelectPending = 0;
  }
  if (GC.Dev->ShowText) GC.Dev->ShowText(x, y, run, n, ax, ay);
  PS_moveto(ax, ay, 1);
  if (dx && dy) *dx = ax, *dy = ay;
  return 0;
}

// ---- Rendered procedure glyphs --------------------------------------------------------------------
// A Type 3 glyph on a raster page is kept when its procedure declares its box with setcachedevice
// (what PostScript lets a device cache): shown again in the same font, size and phase, its mask is
// painted and the procedure does not run.  The glyph is drawn with its origin on the quarter-pixel
// grid, so the kept mask is the one the procedure makes at every such origin.

// The glyph whose procedure runs now, while setcachedevice may still open its group.
struct ArmedGlyph {
  double px = 0, py = 0;
  bool declared = false;   // setcachedevice was met
  bool capturing = false;  // its group is open
};
ArmedGlyph* g_armed = nullptr;

uint64_t ProcedureState(FontIdRecord* rec, PSDict* dict) {
  const uint32_t keys[] = {PS_FontKeys.Encoding, PS_name("CharProcs", 0), PS_name("Glyphs", 0), Font_Keys().Metrics};
  uint64_t w[4 + 2 * (sizeof keys / sizeof keys[0])] = {
      reinterpret_cast<uintptr_t>(dict), dict ? dict->count : 0u, ValueWord(&rec->BuildChar) ^ ObjectWord(&rec->BuildChar),
      ValueWord(&rec->BuildGlyph) ^ ObjectWord(&rec->BuildGlyph)};
  size_t n = 4;
  for (uint32_t key : keys) {
    const PSObject* o = Font_Get(dict, key);
    w[n++] = ObjectWord(o), w[n++] = ValueWord(o);
  }
  return GlyphCache_Digest(w, n);
}

// The device point whose pixel is the whole pixel plus the key's phase.
void PhaseOrigin(const GlyphKey& key, double px, double py, float* X, float* Y) {
  double x0, y0, x1, y1;
  Win32_ToPixelsOf(0, 0, &x0, &y0);
  Win32_ToPixelsOf(1, 1, &x1, &y1);
  const double sx = x1 - x0, sy = y1 - y0;
  if (sx == 0 || sy == 0) return;
  *X = static_cast<float>((px + key.phase[0] / 64.0 - x0) / sx);
  *Y = static_cast<float>((py + key.phase[1] / 64.0 - y0) / sy);
}

int ShowProcedure(FontIdRecord* rec, const uint8_t* run, int count, uint32_t glyph, int paint, float* dx, float* dy) {
  const FontKeyIds& k = Font_Keys();
  const bool out = dx && dy;
  float sumX = 0, sumY = 0;
  PSDict* dict = GC.Font ? GC.Font : rec->Dict;
  const int n = run ? count : 1;
  // A glyph shown from inside a procedure glyph is never kept by itself.
  struct Disarm {
    ArmedGlyph* outer = g_armed;
    Disarm() { g_armed = nullptr; }
    ~Disarm() { g_armed = outer; }
  } disarm;
  const bool rendered = paint && !disarm.outer && !Win32_CaptureActive() && PathKeepDepth == 0 &&
                        GC.Dev == &Win32_Driver && !GC.ColorSpace.Pattern && GC.FillAlpha > 0 && Win32_GlyphCacheReady();
  // The record's own dictionary: scalefont's copies of it differ only in the matrix, which is keyed.
  const uint64_t state = rendered ? ProcedureState(rec, rec->Dict ? rec->Dict : dict) : 0;
  for (int i = 0; i < n; i++) {
    const bool stops = GC.Dev && ShowStopPoints && ShowStopIndex && run;
    bool useGlyph = PS_type(&rec->BuildGlyph) != PS_NULL;
    uint32_t name = glyph;
    if (useGlyph && run) {
      const PSObject* enc = dict ? Dict_Get(dict, PS_FontKeys.Encoding) : nullptr;
      if (!enc || !IsArrayObj(enc) || enc->length != 256) {
        PS_message("WARNING-glyphshow: ", enc ? "Unsupported type of font Encoding vector" : "Font has no Encoding vector.");
        useGlyph = false;
      } else if (PS_type(&enc->value.elements[run[i]]) == PS_NAME) {
        name = enc->value.elements[run[i]].value.u;
      } else {
        name = k.notdef;
      }
    }
    const int code = useGlyph ? -1 : run ? run[i] : GlyphCode(dict, glyph);
    const float originX = GC.CurrentPoint[0], originY = GC.CurrentPoint[1];
    GlyphKey key;
    ArmedGlyph armed;
    const DevColor color = rendered ? Win32_Color() : 0;
    const float alpha = GC.FillAlpha;
    bool keyed = false;
    if (rendered) {
      key.font = Font_CacheId(rec);
      key.state = state;
      key.glyph = useGlyph ? name : (static_cast<uint64_t>(code & 0xFF) | uint64_t{1} << 40);
      key.kind = 3;
      memcpy(key.fontMatrix, GC.FontMatrix, sizeof key.fontMatrix);
      memcpy(key.ctm, GC.CTM, sizeof key.ctm);
      keyed = Win32_GlyphPlace(originX, originY, &key, &armed.px, &armed.py, kProcedurePhases, kProcedurePhases) != 0;
    }
    if (keyed) {
      if (const GlyphRender* found = GlyphCache_Get().Find(key)) {
        if (stops && ShowStopIndex[i] >= 0 && ShowStopIndex[i] < STOPPOINT_MAX) StopAt(ShowStopIndex[i], originX, originY, -1);
        Win32_GlyphPaint(*found, armed.px, armed.py);
        CharWidth[0] = found->advance[0], CharWidth[1] = found->advance[1];
      } else {
        // Drawn from the origin on the grid; the advance is taken from the true origin below.
        float X = originX, Y = originY;
        PhaseOrigin(key, armed.px, armed.py, &X, &Y);
        Font_SetCurrentPoint(X, Y);
        g_armed = &armed;
        keyed = false;
      }
    }
    if (!keyed) {
      int level = -1;
      if (paint) {
        if (!PS_gsave()) return Limit();
      } else {
        level = PS_save();
        if (level < 0) return Limit();
      }
      Matrix_Concat(GC.CTM, GC.FontMatrix);
      Font_OriginAtCurrentPoint(GC.CTM);
      if (stops && ShowStopIndex[i] >= 0 && ShowStopIndex[i] < STOPPOINT_MAX) StopAt(ShowStopIndex[i], originX, originY, -1);
      int operands = PS_VStackCount, dicts = PS_DictStack.depth;
      if (!paint) MeasureDepth++;
      OutputDriver* dev = GC.Dev;
      PSObject fontObj = PS_makedict(dict);
      int e = 0;
      if (PS_push(&fontObj)) {
        e = ErrorId(PS_Errors.stackoverflow);
      } else {
        const PSObject* proc = &rec->BuildChar;
        if (useGlyph) {
          PSObject nm = PS_makename(name, 0);
          PS_push(&nm);
          proc = &rec->BuildGlyph;
        } else {
          PS_pushint(code);
        }
        e = PS_exec(proc->value.elements, proc->length, nullptr);
      }
      if (g_armed == &armed) {
        g_armed = nullptr;
        if (armed.capturing) {
          GlyphRender made;
          made.advance[0] = CharWidth[0], made.advance[1] = CharWidth[1];
          const bool keep = !e && Win32_CaptureActive();
          if (Win32_CaptureEnd(keep, color, alpha, armed.px, armed.py, &made) && keep) {
            if (!GlyphCache_Get().Put(key, made, RecordSaveLevel(rec)) && made.surface) cairo_surface_destroy(made.surface);
          }
        }
      }
      if (!paint) {
        if (PS_DictStack.depth > dicts) PS_DictStack.depth = dicts;
        if (e == ErrorId(PS_Errors.invalidexit)) e = 0;
        MeasureDepth--;
        PS_cutdepth(operands);
      }
      if (e) Show_NestedError = 1;  // raised already, inside the procedure
      GC.Dev = dev;
      if (paint)
        PS_grestore();
      else
        PS_restore(level, 1);
      if (e) return e;
    }
    float X = originX + CharWidth[0], Y = originY + CharWidth[1];
    Font_SetCurrentPoint(X, Y);
    sumX += CharWidth[0], sumY += CharWidth[1];
    if (stops && ShowStopIndex[i] >= 0 && ShowStopIndex[i] < STOPPOINT_MAX) {
      int s = ShowStopIndex[i];
      ShowStopPoints[s].width = 10;
      if (s + 1 < STOPPOINT_MAX && ShowStopPoints[s + 1].code == 0xFFFF) StopAt(s + 1, X, Y, 10);
    }
  }
  if (out) {
    DeviceToUser(&sumX, &sumY);
    *dx = sumX, *dy = sumY;
  }
  return 0;
}

}  // namespace

void Show_CacheDevice(float llx, float lly, float urx, float ury) {
  ArmedGlyph* a = g_armed;
  if (!a || a->declared || MeasureDepth > 0) return;
  a->declared = true;
  if (!(urx > llx && ury > lly) || GC.Dev != &Win32_Driver) return;  // no box: drawn, not kept
  double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
  const float corners[4][2] = {{llx, lly}, {urx, lly}, {llx, ury}, {urx, ury}};
  for (const auto& c : corners) {
    float X, Y;
    UserToDevice(c[0], c[1], &X, &Y);
    double x, y;
    Win32_ToPixelsOf(X, Y, &x, &y);
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
  a->capturing = Win32_CaptureBegin(x0, y0, x1, y1) != 0;
}

int Font_NewString(const uint8_t* bytes, uint32_t n, PSObject* out) {
  if (PS_newstring(out, bytes, n > 65535 ? 65535 : n) != 0) return ErrorId(PS_Errors.VMerror);
  return 0;
}

int PS_show(const uint8_t* codes, uint32_t n, int paint, float* dx, float* dy, float advance) {
  FontIdRecord* rec = static_cast<FontIdRecord*>(GC.FontRec);
  if (!rec) return ErrorId(PS_Errors.invalidfont);
  uint8_t run[256];
  int count;
  uint32_t glyph = 0;
  if (codes) {
    count = static_cast<int>(n & 0xFFFF);
    if (count > 256) count = 256;
    memcpy(run, codes, static_cast<size_t>(count));
  } else {
    glyph = n;
    PSDict* dict = GC.Font ? GC.Font : rec->Dict;
    count = 1;
    // Outline and procedure fonts draw the named glyph itself; the others its code.
    if (rec->Kind == FONT_DRIVER || rec->Kind == FONT_COMPOSITE) run[0] = static_cast<uint8_t>(GlyphCode(dict, glyph));
  }
  const bool byName = !codes && (rec->Kind == FONT_OUTLINE || rec->Kind == FONT_PROCEDURE);
  if (ClipBoxEmpty()) paint = 0;
  switch (rec->Kind) {
    case FONT_COMPOSITE:
      return ShowComposite(rec, run, count, paint, dx, dy);
    case FONT_OUTLINE:
      if (paint && codes && Dev_Real(GC.Dev) == &PDFWrite_Driver && rec->StrokeWidth < 0 && !GC.ColorSpace.Pattern)
        return ShowOutlineText(rec, run, count, n, dx, dy, advance);
      return ShowOutline(rec, byName ? nullptr : run, count, glyph, paint, dx, dy);
    case FONT_DRIVER:
      return ShowDriver(rec, run, count, codes ? n : 1u, paint, dx, dy, advance);
    case FONT_PROCEDURE:
      return ShowProcedure(rec, byName ? nullptr : run, count, glyph, paint, dx, dy);
    default: {
      char text[16];
      snprintf(text, sizeof text, "%d", rec->Kind);
      PS_message("WARNING: Invalid font type: ", text);
      return 0;
    }
  }
}

int PS_awidthshow(const uint8_t* codes, uint32_t n, int c, float cx, float cy, float ax, float ay) {
  FontIdRecord* rec = static_cast<FontIdRecord*>(GC.FontRec);
  if (!rec) return ErrorId(PS_Errors.invalidfont);
  int count = static_cast<int>(n & 0xFFFF);
  if (rec->Kind == FONT_COMPOSITE) {
    if (count > 256) count = 256;
    Spacing sp{c, cx, cy, ax, ay};
    ShowComposite(rec, codes, count, 1, nullptr, nullptr, &sp);
    return 0;
  }
  if (ax == 0 && ay == 0) {
    int start = 0;
    for (int i = 0; i < count; i++) {
      bool hit = codes[i] == static_cast<uint8_t>(c) && c >= 0 && c <= 255;
      if (hit || i == count - 1) {
        if (int e = PS_show(codes + start, static_cast<uint32_t>(i + 1 - start), 1, nullptr, nullptr, 0)) return e;
        if (hit) PS_moveto(cx, cy, 1);
        start = i + 1;
      }
    }
    return 0;
  }
  for (int i = 0; i < count; i++) {
    if (int e = PS_show(codes + i, 1, 1, nullptr, nullptr, 0)) return e;
    if (codes[i] == static_cast<uint8_t>(c) && c >= 0 && c <= 255)
      PS_moveto(cx + ax, cy + ay, 1);
    else
      PS_moveto(ax, ay, 1);
  }
  return 0;
}

int PS_ShowAt(float x, float y, const uint8_t* codes, uint32_t n, float advance, StopPoint* stops, int32_t* index) {
  const FontKeyIds& k = Font_Keys();
  uint32_t len = n & 0xFFFF;
  if (xlevel > 0) {
    PSObject s{};
    if (Font_NewString(codes, len, &s)) return 1;
    PS_pushreal(x);
    PS_pushreal(y);
    PSObject moveto = PS_makename(k.moveto, 1);
    PS_push(&moveto);
    PS_push(&s);
    PSObject show = PS_makename(PSGraph_Ids.show, 1);
    PS_push(&show);
    return 1;
  }
  float X, Y;
  UserToDevice(x, y, &X, &Y);
  if (!Font_SetCurrentPoint(X, Y)) return 0;
  ShowStopPoints = stops;
  ShowStopIndex = index;
  if (PS_ShowRedefined) {
    PSObject s{};
    if (Font_NewString(codes, len, &s) == 0 && PS_push(&s) == 0) {
      PSObject show = PS_makename(PSGraph_Ids.show, 1);
      int e = PS_exec(&show, 1, nullptr);
      if (e) PS_handleerror(e);
    }
  } else {
    Show_NestedError = 0;
    int e = PS_show(codes, n, 1, nullptr, nullptr, advance);
    if (e && !Show_NestedError) PS_handleerror(e);
    Show_NestedError = 0;
  }
  ShowStopPoints = nullptr;
  ShowStopIndex = nullptr;
  return 1;
}
