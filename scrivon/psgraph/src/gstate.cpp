// The graphics state, the gsave stack, gstate objects, initgraphics and the module's start.
#include <cstdio>
#include <cstring>

#include "Parvex.h"
#include "internal.h"
#include "psgraph/psfont.h"

GCState GC;
// Entries 0 to GSaveDepth - 1 are saved states; the state in force is GC itself and has no entry
// here.
GCState* GSaveStack = nullptr;
int GSaveDepth = 0;
// While this is above 0, a pop leaves the current path in place instead of bringing back the saved
// one.
int PathKeepDepth = 0;
int FontSelectPending = 0;
int PaintingDisplay = 0;
DevColor InitialColor = 0;
uint32_t FontIdCounter = 0;
PSDict* DefaultPageDevice = nullptr;
int ColorTransformOn = 0;
int ColorTransformColor = 0xFF0000;
int ColorTransformAlpha = 255;
int ColorTransformInvert = 0;
char DisplayDriverName[32] = "Display";
float GC_DefaultMatrix[6] = {1, 0, 0, -1, 0, 0};
float PageSize[2] = {595, 595};
PSGraphIds PSGraph_Ids;

// Both buffers are shared by all gsave levels: a level adds its elements after those of its
// parent, so saving a state copies pointers and counts but no path elements.
PathElem* PathBuffer = nullptr;
PathElem* ClipBuffer = nullptr;

namespace {

// What a save recorded, per save level.  pushed: whether the save's gsave took a level, so that
// the restore pops only a level the save made.
struct SaveLevelMark {
  uint32_t FontIdCounter;
  int32_t GSaveDepth;
  int32_t ShowRedefined;
  int32_t pushed;
};
SaveLevelMark* SaveLevelMarks = nullptr;

// Only the pointers, counts and box are copied. The entry goes on sharing its elements with the
// clip in force, so it holds good only while those elements are left as they are.
void ClipGroupToEntry(ClipSaveEntry& e) {
  e.Clip = GC.Clip, e.ClipCount = GC.ClipCount, e.ClipCapacity = GC.ClipCapacity;
  e.ClipBase = GC.ClipBase, e.ClipBaseCapacity = GC.ClipBaseCapacity;
  memcpy(e.ClipBox, GC.ClipBox, sizeof e.ClipBox);
}

void EntryToClipGroup(const ClipSaveEntry& e) {
  GC.Clip = e.Clip, GC.ClipCount = e.ClipCount, GC.ClipCapacity = e.ClipCapacity;
  GC.ClipBase = e.ClipBase, GC.ClipBaseCapacity = e.ClipBaseCapacity;
  memcpy(GC.ClipBox, e.ClipBox, sizeof GC.ClipBox);
}

// clipsave without its warning: gsave and initgraphics record the clip as the level's entry 0.
int ClipSaveQuiet() {
  // The depth is the index of the last entry used and is -1 when there is none, so the highest
  // index given out is CLIPSAVE_SIZE - 1.
  if (GC.ClipSaveDepth + 1 >= CLIPSAVE_SIZE) return static_cast<int>(PS_Errors.limitcheck);
  GC.ClipSaveDepth++;
  ClipGroupToEntry(GC.ClipSave[GC.ClipSaveDepth]);
  return 0;
}

// The clip is compared by address and count, not element by element. This is enough for a pop, but
// code that writes a new clip into the same place has to call the driver itself, as PS_setgstate
// does.
void SendClipIfChanged(const PathElem* clip, int count) {
  if (GC.Dev && GC.Dev->Clip && (GC.Clip != clip || GC.ClipCount != count)) GC.Dev->Clip(GC.Clip, GC.ClipCount, 0);
}

// Steps 2 to 6 of grestore: pops one level into GC.
void PopLevel() {
  PathElem* clip = GC.Clip;
  int clipCount = GC.ClipCount;
  GSaveDepth--;
  bool keep = PathKeepDepth > 0;
  if (keep) {
    // With the depth already lowered, this is the slot just above the one being restored. It is
    // free to hold the path while GC is overwritten; for a full stack it is slot GSAVE_LEVELS, one
    // reason the stack is allocated with one entry more than its limit.
    GCState& scratch = GSaveStack[GSaveDepth + 1];
    scratch.Path = GC.Path, scratch.PathCount = GC.PathCount, scratch.PathCapacity = GC.PathCapacity;
    scratch.PathBase = GC.PathBase, scratch.PathBaseCapacity = GC.PathBaseCapacity;
    GC = GSaveStack[GSaveDepth];
    GC.Path = scratch.Path, GC.PathCount = scratch.PathCount, GC.PathCapacity = scratch.PathCapacity;
    GC.PathBase = scratch.PathBase, GC.PathBaseCapacity = scratch.PathBaseCapacity;
  } else {
    GC = GSaveStack[GSaveDepth];
  }
  FontSelectPending = 1;
  if (!keep && GC.PathCount > 0) {
    // A child level that replaced the parent's trailing moveto wrote into the shared element.
    PathElem& last = GC.Path[GC.PathCount - 1];
    // CurrentPoint was saved by value, so it still has the parent's point. If the parent ended
    // with a moveto to (10, 20) and the child moved to (30, 40) in the same element, the element
    // is set back to (10, 20) here.
    if (last.kind == PATH_MOVETO && (last.x != GC.CurrentPoint[0] || last.y != GC.CurrentPoint[1]))
      last.x = GC.CurrentPoint[0], last.y = GC.CurrentPoint[1];
  }
  if (GC.Dev) {
    GC_SetDeviceColor(GC.DevColor);
    SendClipIfChanged(clip, clipCount);
  }
}

const char kKeepWarning[] = "WARNING: keep on stack top level gsave made with 'save' ... ";

}  // namespace

int PS_gsave(void) {
  // A full stack is reported by 0 with nothing changed; PSGraph_SaveHook records that answer so
  // that the matching restore does not pop a level that was not pushed.
  if (GSaveDepth >= GSAVE_LEVELS) return 0;
  GC.header.savelevel = static_cast<uint8_t>(PS_currentlevel());
  GSaveStack[GSaveDepth++] = GC;
  // The new level still sees the parent's path through GC.Path, but its own part starts after it.
  // With 5 elements in a capacity of 100, PathBase is Path + 5 and 95 elements are left to the
  // level. The clip is split the same way.
  GC.PathBase = GC.Path + GC.PathCount;
  GC.PathBaseCapacity = GC.PathCapacity - GC.PathCount;
  GC.ClipBase = GC.Clip + GC.ClipCount;
  GC.ClipBaseCapacity = GC.ClipCapacity - GC.ClipCount;
  // The new level starts its own clipsave entries, and entry 0 is the clip it inherits, the one
  // PS_cliprestore falls back to.
  GC.ClipSaveDepth = -1;
  ClipSaveQuiet();
  return 1;
}

int PS_grestore(void) {
  if (GSaveDepth < 1) return 0;
  int level = PS_currentlevel();
  // An entry stamped with a lower save level was pushed before the current save, and a plain
  // grestore must not go past that save.
  if (GSaveStack[GSaveDepth - 1].header.savelevel < level) return 0;
  PopLevel();
  // If the entry below belongs to an older save level, the one just popped was the lowest of the
  // current level. Its state stays in GC, and raising the depth puts it back on the stack, which
  // works because PopLevel reads the slot without changing it.
  if (GSaveDepth >= 1 && GSaveStack[GSaveDepth - 1].header.savelevel < level) {
    PS_message(kKeepWarning, nullptr);
    GSaveDepth++;
    return 0;
  }
  return 1;
}

void PS_grestoreall(void) {
  int level = PS_currentlevel();
  bool popped = false;
  while (GSaveDepth > 0 && GSaveStack[GSaveDepth - 1].header.savelevel >= level) {
    PopLevel();
    popped = true;
  }
  // The loop stopped at an entry of an older level, so the last state popped was the lowest one of
  // this save level; it goes back on the stack as in PS_grestore.
  if (popped && GSaveDepth > 0) {
    PS_message(kKeepWarning, nullptr);
    GSaveDepth++;
  }
}

int PS_clipsave(void) {
  if (GC.ClipSaveDepth >= 0) PS_message("WARNING: there is use of not well tested Level 3 operator ", "clipsave");
  return ClipSaveQuiet();
}

int PS_cliprestore(void) {
  PS_message("WARNING: there is use of not well tested Level 3 operator ", "cliprestore");
  PathElem* clip = GC.Clip;
  int count = GC.ClipCount;
  // Entry 0 is used but not taken away. After one clipsave the first cliprestore loads entry 1 and
  // lowers the depth to 0; each further one loads entry 0, the clip the level began with.
  int depth = GC.ClipSaveDepth < 1 ? 0 : GC.ClipSaveDepth;
  EntryToClipGroup(GC.ClipSave[depth]);
  if (GC.ClipSaveDepth >= 1) GC.ClipSaveDepth--;
  SendClipIfChanged(clip, count);
  return 1;
}

void PSGraph_SaveHook(int level) {
  int pushed = PS_gsave();
  // PS_gsave stamped the entry with the interpreter's current level; the level of the save being
  // made replaces it, since PS_grestore and PS_grestoreall compare against this stamp.
  if (pushed) GSaveStack[GSaveDepth - 1].header.savelevel = static_cast<uint8_t>(level < 0 ? 0 : level);
  if (level < 0 || level >= SAVE_MARKS) return;
  // The depth is recorded after the push, so it counts the save's own entry and the restore finds
  // that entry on top.
  SaveLevelMarks[level] = {FontIdCounter, GSaveDepth, PS_ShowRedefined, pushed};
}

namespace {

// Whether an object's body went with a restore to level.
bool Gone(const PSObject& o, int level) {
  switch (PS_type(&o)) {
    case PS_STRING:
    case PS_ARRAY:
    case PS_PACKEDARRAY:
    case PS_DICT:
    case PS_EXTENDED:
    case PS_UNICODESTRING:
      // Objects in global VM outlive a restore. Of the local ones, those stamped above the level
      // go: a restore to level 2 takes a body made at 3 and leaves one made at 2.
      return !(o.tag & PS_GLOBAL) && o.savelevel > level;
    default:
      return false;
  }
}
// A dictionary's header may be gone already: its level is kept beside it.
bool Gone(const PSDict* d, uint8_t madeAt, int level) { return d && madeAt > level; }

PSObject EmptyProcedure();

// A state kept across a restore that could not bring back the state of its save (initgraphics
// emptied the stack meanwhile) may still refer to what the restore took away: such references
// go back to the defaults, so that nothing reads freed memory.
void DropNewer(GCState& g, int level) {
  for (PSObject& t : g.Transfer)
    if (Gone(t, level)) t = EmptyProcedure();
  if (Gone(g.BlackGeneration, level)) g.BlackGeneration = EmptyProcedure();
  if (Gone(g.UnderColorRemoval, level)) g.UnderColorRemoval = EmptyProcedure();
  ColorSpaceRec& cs = g.ColorSpace;
  bool space = Gone(cs.Object, level) || Gone(cs.Lookup, level) || Gone(cs.Colorants, level) ||
               Gone(cs.TintTransform, level) || Gone(cs.DecodeA, level) || Gone(cs.Table, level) ||
               Gone(cs.Pattern, g.PatternLevel, level);
  for (int i = 0; i < 3; i++)
    space = space || Gone(cs.DecodeLMN[i], level) || Gone(cs.DecodeABC[i], level) || Gone(cs.DecodeDEF[i], level);
  for (const PSObject& d : cs.DecodeDEFG) space = space || Gone(d, level);
  if (space) {
    // The parts of a colour space belong together, so when one of them is gone the whole record is
    // replaced by DeviceGray and not patched.
    cs = ColorSpaceRec{};
    Parse_ColorSpace(&CS_DeviceGrayName, &cs, 0);
  }
  if (Gone(g.Font, g.FontLevel, level) || Gone(g.RootFont, g.FontLevel, level) ||
      (g.FontRec && g.FontLevel > level)) {
    // FontLevel covers all three font fields, so they are cleared together and no record is left
    // without its font.
    g.Font = g.RootFont = nullptr;
    g.FontRec = nullptr;
  }
  if (Gone(g.PageDevice, g.PageDeviceLevel, level)) g.PageDevice = DefaultPageDevice, g.PageDeviceLevel = 0;
  if (Gone(g.ColorRendering, g.ColorRenderingLevel, level)) g.ColorRendering = nullptr;
  if (Gone(g.Halftone, g.HalftoneLevel, level)) g.Halftone = nullptr;
}

}  // namespace

void PSGraph_RestoreHook(int level) {
  if (level < 0 || level >= SAVE_MARKS) return;
  const SaveLevelMark& mark = SaveLevelMarks[level];
  // This happens when PS_initgraphics set the depth to 0 after the save. The state of the save
  // can't be reached any more, so GC stays as it is and DropNewer below takes out what the restore
  // frees.
  if (mark.GSaveDepth > GSaveDepth) {
    PS_message("WARNING: PS_restore, PS_grestore is ignored, because gsave stack underflow", nullptr);
  } else {
    // Levels pushed since the save are dropped by lowering the depth, without passing through GC;
    // only the save's own entry is then popped, and only if it was pushed.
    GSaveDepth = mark.GSaveDepth;
    FontIdCounter = mark.FontIdCounter;
    PS_ShowRedefined = mark.ShowRedefined;
    if (mark.pushed) PS_grestore();
  }
  DropNewer(GC, level);
  // The saved states are gone through as well: after an underflow the stack may hold levels pushed
  // since the save, with references to objects made after it.
  for (int i = 0; i < GSaveDepth; i++) DropNewer(GSaveStack[i], level);
  Font_RestoreHook(level);
}

// ---- gstate objects --------------------------------------------------------------------------

GCState* GC_FromObject(const PSObject* obj) {
  if (PS_type(obj) != PS_EXTENDED || !obj->value.ptr) return nullptr;
  GCState* g = static_cast<GCState*>(obj->value.ptr);
  return g->header.kind == PSGraph_Ids.gstatetype ? g : nullptr;
}

GCState* PS_gstate(void) {
  GCState* g = static_cast<GCState*>(PS_alloc(1, sizeof(GCState)));
  if (!g) return nullptr;
  g->header.kind = PSGraph_Ids.gstatetype;
  // The global flag is kept in the header because PS_currentgstate reads it later to allocate the
  // record's arrays in the same kind of memory as the record.
  g->header.flags = static_cast<uint8_t>(PS_NOWRITE | (PS_GlobalMode ? PS_GLOBAL : 0));
  g->header.savelevel = static_cast<uint8_t>(PS_stamplevel());
  return g;
}

namespace {

// Copies count elements into g's own array, growing it in g's memory when it is too small.
int CopyElements(PathElem*& array, int32_t& capacity, uint8_t& level, const PathElem* from, int count,
                 const char* what) {
  // An array that is large enough is used again and is not shrunk. With a capacity of 10, a path
  // of 12 elements gets a new array of exactly 12, and a later one of 8 goes into that.
  if (capacity < count) {
    PS_message("PS_currentgstate: ", what);
    PathElem* grown = static_cast<PathElem*>(PS_alloc(static_cast<uint32_t>(count), sizeof(PathElem)));
    if (!grown) return static_cast<int>(PS_Errors.VMerror);
    array = grown;
    capacity = count;
    int now = PS_stamplevel();
    // One level stands for both arrays of the record, so it is only raised: it has to tell of a
    // restore that takes either of them.
    if (now > level) level = static_cast<uint8_t>(now);
  }
  if (count > 0) memcpy(array, from, static_cast<size_t>(count) * sizeof(PathElem));
  return 0;
}

}  // namespace

int PS_currentgstate(GCState* g) {
  // The record's header and arrays are set aside because the copy of GC below overwrites them with
  // those of the current state; they are then put back and filled with copies of the elements.
  PSExtendedHeader header = g->header;
  uint8_t arrayLevel = g->ArrayLevel;
  PathElem* path = g->Path;
  int32_t pathCapacity = g->PathCapacity;
  PathElem* clip = g->Clip;
  int32_t clipCapacity = g->ClipCapacity;
  if (arrayLevel > PS_currentlevel()) {
    // The record's arrays went with a restore: new ones are made.
    path = clip = nullptr;
    pathCapacity = clipCapacity = 0;
    arrayLevel = header.savelevel;
  }
  *g = GC;
  g->header = header;
  g->ArrayLevel = arrayLevel;
  g->Path = g->PathBase = path;
  g->PathCapacity = g->PathBaseCapacity = pathCapacity;
  g->Clip = g->ClipBase = clip;
  g->ClipCapacity = g->ClipBaseCapacity = clipCapacity;
  // The counts stay 0 until the elements are in place, so a record whose allocation fails has an
  // empty path or clip, not a count larger than its array.
  g->PathCount = 0;
  g->ClipCount = 0;
  PSAllocationMode mode((header.flags & PS_GLOBAL) != 0 ? 1 : 0);
  int r = CopyElements(g->Path, g->PathCapacity, g->ArrayLevel, GC.Path, GC.PathCount, "Reallocate Current Path");
  if (r) return r;
  g->PathBase = g->Path, g->PathBaseCapacity = g->PathCapacity, g->PathCount = GC.PathCount;
  r = CopyElements(g->Clip, g->ClipCapacity, g->ArrayLevel, GC.Clip, GC.ClipCount, "Reallocate Clip Path");
  if (r) return r;
  g->ClipBase = g->Clip, g->ClipBaseCapacity = g->ClipCapacity, g->ClipCount = GC.ClipCount;
  return 0;
}

int PS_setgstate(GCState* g) {
  // A record filled by currentgstate after a save that is undone now keeps what was filled in,
  // but its arrays (and the objects it referred to) went with the restore.
  const int level = PS_currentlevel();
  const bool arraysGone = g->ArrayLevel > level;
  const int pathCount = arraysGone ? 0 : g->PathCount, clipCount = arraysGone ? 0 : g->ClipCount;
  // Tested before GC is touched, so a limitcheck leaves the state unchanged. The limit is the
  // level's own part of the buffers, since the elements are copied there and the parent's must
  // stay.
  if (pathCount > GC.PathBaseCapacity || clipCount > GC.ClipBaseCapacity)
    return static_cast<int>(PS_Errors.limitcheck);
  OutputDriver* dev = GC.Dev;
  PSExtendedHeader header = GC.header;
  PathElem* pathBase = GC.PathBase;
  int32_t pathBaseCapacity = GC.PathBaseCapacity;
  PathElem* clipBase = GC.ClipBase;
  int32_t clipBaseCapacity = GC.ClipBaseCapacity;
  GC = *g;
  GC.header = header;
  GC.Dev = dev;
  GC.Path = GC.PathBase = pathBase;
  GC.PathCapacity = GC.PathBaseCapacity = pathBaseCapacity;
  GC.Clip = GC.ClipBase = clipBase;
  GC.ClipCapacity = GC.ClipBaseCapacity = clipBaseCapacity;
  GC.PathCount = pathCount;
  GC.ClipCount = clipCount;
  if (pathCount > 0) memmove(GC.Path, g->Path, static_cast<size_t>(pathCount) * sizeof(PathElem));
  if (clipCount > 0) memmove(GC.Clip, g->Clip, static_cast<size_t>(clipCount) * sizeof(PathElem));
  DropNewer(GC, level);
  // The record's clipsave entries point at clip paths of the state it was taken from; the
  // installed clip becomes this level's entry 0 instead.
  GC.ClipSaveDepth = -1;
  ClipSaveQuiet();
  FontSelectPending = 1;
  // Both are sent without comparing: the clip may have the same address and count as before and
  // yet hold other elements.
  if (GC.Dev) {
    GC_SetDeviceColor(GC.DevColor);
    if (GC.Dev->Clip) GC.Dev->Clip(GC.Clip, GC.ClipCount, PATH_CLIP_NONZERO);
  }
  return 0;
}

// ---- initgraphics and the page reset -----------------------------------------------------------

namespace {

PSObject EmptyProc() {
  PSObject o{};
  PS_array(&o, 0);
  return PS_makeexecutable(o);
}

PSObject EmptyProcedure() { return EmptyProc(); }

}  // namespace

int PS_initgraphics(void) {
  // All saved states are dropped, including those pushed by saves, which is why
  // PSGraph_RestoreHook must be ready to find fewer levels than it recorded.
  GSaveDepth = 0;
  memcpy(GC.CTM, GC_DefaultMatrix, sizeof GC.CTM);
  GC.Font = GC.RootFont = nullptr;
  GC.FontRec = nullptr;
  GC.HatchType = -1;
  PSObject empty = EmptyProc();
  for (PSObject& t : GC.Transfer) t = empty;
  GC.BlackGeneration = GC.UnderColorRemoval = empty;
  ColorSpace_InternNames();
  Parse_ColorSpace(&CS_DeviceGrayName, &GC.ColorSpace, 0);
  GC.LineWidth = 1.0f;
  GC.LineCap = GC.LineJoin = 0;
  GC.Flatness = 5.0f;
  GC.MiterLimit = 10.0f;
  GC_SetPackedColor(InitialColor);
  GC.StrokeAdjust = 1;
  GC.Overprint = 0;
  GC.PathCount = 0;
  GC.FillAlpha = GC.StrokeAlpha = 1.0f;
  GC.Path = GC.PathBase = PathBuffer;
  GC.PathCapacity = GC.PathBaseCapacity = PATH_BUFFER_SIZE;
  GC.Clip = GC.ClipBase = ClipBuffer;
  GC.ClipCount = 0;
  GC.ClipCapacity = GC.ClipBaseCapacity = CLIP_BUFFER_SIZE;
  if (GC.Dev && GC.Dev->InitGraphics) GC.Dev->InitGraphics();
  // Entry 0 is recorded after the driver's hook has run, so it holds the clip as the hook left it.
  GC.ClipSaveDepth = -1;
  ClipSaveQuiet();
  GC.DashOffset = 0.0f;
  GC.Smoothness = 0.025f;
  GC.DashCount = 0;
  if (GC.Dev) return GC_SetDeviceColor(GC.DevColor);
  return 0;
}

int PS_pagegraphics(void) {
  // The path and clip of the current state may share the buffers with the saved states: they keep
  // their places, and only the current state's own part is emptied.
  const int depth = GSaveDepth;
  PSDict* font = GC.Font;
  PSDict* root = GC.RootFont;
  void* record = GC.FontRec;
  PathElem* path = GC.Path;
  PathElem* pathBase = GC.PathBase;
  int pathCapacity = GC.PathCapacity, pathBaseCapacity = GC.PathBaseCapacity;
  PathElem* clip = GC.Clip;
  PathElem* clipBase = GC.ClipBase;
  int clipCapacity = GC.ClipCapacity, clipBaseCapacity = GC.ClipBaseCapacity;
  // PS_initgraphics would send the path and clip back to the start of the buffers, over the
  // elements of saved states. The depth, font and pointers are put back first, and only then are
  // the path and clip emptied, within the level's own part.
  int r = PS_initgraphics();
  GSaveDepth = depth;
  GC.Font = font;
  GC.RootFont = root;
  GC.FontRec = record;
  GC.Path = path;
  GC.PathBase = pathBase;
  GC.PathCapacity = pathCapacity;
  GC.PathBaseCapacity = pathBaseCapacity;
  GC.Clip = clip;
  GC.ClipBase = clipBase;
  GC.ClipCapacity = clipCapacity;
  GC.ClipBaseCapacity = clipBaseCapacity;
  PS_newpath();
  PS_initclip();
  return r;
}

int GC_Reset(OutputDriver* driver, DevColor initialColor, DevColor background) {
  GC.Background = background;
  // Stored before PS_initgraphics, which takes the current colour from it. A null driver keeps the
  // one already installed.
  InitialColor = initialColor;
  if (driver) GC.Dev = driver;
  PS_resetstacks();
  PS_initgraphics();
  return 0;
}

void GC_ClearDevice(void) {
  GC.Dev = nullptr;
  // Saved states carry their own driver pointer, and a later grestore would bring it back. The
  // loop includes the extra slot at GSAVE_LEVELS, and the test allows a call before the stack is
  // allocated.
  if (GSaveStack)
    for (int i = 0; i <= GSAVE_LEVELS; i++) GSaveStack[i].Dev = nullptr;
}

// ---- Colour to the driver ----------------------------------------------------------------------

int GC_SetDeviceColor(DevColor color) {
  if (!GC.Dev || !GC.Dev->SetColor) return 0;
  // Only the value sent to the driver is changed; GC.DevColor keeps the untransformed colour, so
  // sending it again does not apply the transform twice.
  if (PaintingDisplay) {
    if (ColorTransformOn) {
      // The option parameter may hold anything a script stored; the blend needs 0..255.
      int a = ColorTransformAlpha < 0 ? 0 : ColorTransformAlpha > 255 ? 255 : ColorTransformAlpha;
      DevColor mixed = 0;
      // Each of the three channels is blended by itself. A channel of 0 with a target of 255 and
      // an alpha of 128 gives (0 * 127 + 255 * 128) / 255 = 128.
      for (int shift = 0; shift < 24; shift += 8) {
        int c = static_cast<int>((color >> shift) & 0xFF);
        int t = (ColorTransformColor >> shift) & 0xFF;
        mixed |= static_cast<DevColor>((c * (255 - a) + t * a) / 255) << shift;
      }
      color = mixed;
    }
    if (ColorTransformInvert) color = ~color & 0xFFFFFF;
  }
  return GC.Dev->SetColor(color);
}

// Returns the earlier setting so that a caller can put it back, and sends the colour again only
// when the setting changes.
int GC_EnableColorTransform(int on) {
  int previous = ColorTransformOn;
  ColorTransformOn = on;
  if (previous != on) GC_SetDeviceColor(GC.DevColor);
  return previous;
}

void GC_SetTransformColor(DevColor color) { ColorTransformColor = static_cast<int>(color); }

int GC_SetTransparency(uint32_t feature, const PSObject* pairs, int count) {
  if (feature != PSGraph_Ids.SetTransparency) {
    PS_message("ERROR: Unknown .devicemark feature: ", PS_namestring(feature));
    return 0;
  }
  // All keys are checked before a value is stored, so a typecheck leaves both alphas as they were.
  // A last element without a partner is passed over.
  for (int i = 0; i + 1 < count; i += 2)
    if (PS_type(&pairs[i]) != PS_NAME) return static_cast<int>(PS_Errors.typecheck);
  bool stored = false;
  for (int i = 0; i + 1 < count; i += 2) {
    uint32_t key = pairs[i].value.u;
    if (key != PSGraph_Ids.CA && key != PSGraph_Ids.ca) {
      PS_message("WARNING: SetTransparency pdfmark ignores the key: ", PS_namestring(key));
      continue;
    }
    const PSObject& v = pairs[i + 1];
    float value = PS_type(&v) == PS_INTEGER ? static_cast<float>(v.value.i) : PS_type(&v) == PS_REAL ? v.value.r : 0.0f;
    bool stroke = key == PSGraph_Ids.CA;
    // Written as a negation so that NaN is reported too. The message is for information, and the
    // value is stored as given.
    if (!(value >= 0 && value <= 1)) {
      char text[96];
      snprintf(text, sizeof text, "( alpha.%s = %g )", stroke ? "stroke" : "fill", static_cast<double>(value));
      TNSMessage("INFO: SetTransparency ", text, 2);
    }
    (stroke ? GC.StrokeAlpha : GC.FillAlpha) = value;
    stored = true;
  }
  if (GC.Dev && stored) GC_SetDeviceColor(GC.DevColor);
  return 0;
}

// ---- The module's start ------------------------------------------------------------------------

int PSGraph_Init(void) {
  static bool interned = false;
  if (!interned) {
    PSGraph_Ids.SetTransparency = PS_name("SetTransparency", 0);
    PSGraph_Ids.CA = PS_name("CA", 0);
    PSGraph_Ids.ca = PS_name("ca", 0);
    interned = true;
  }
  PSGraph_Ids.fonttype = PS_name("fonttype", 0);
  PSGraph_Ids.gstatetype = PS_name("gstatetype", 0);
  // The module's arrays live as long as the process: tagged memory, not the interpreter's VM,
  // which a restore to level 0 would not take back but a host's VM_free would.
  GSaveStack = static_cast<GCState*>(xmalloc((GSAVE_LEVELS + 1) * sizeof(GCState), "PSGRAPH"));
  PathBuffer = static_cast<PathElem*>(xmalloc(PATH_BUFFER_SIZE * sizeof(PathElem), "PSGRAPH"));
  ClipBuffer = static_cast<PathElem*>(xmalloc(CLIP_BUFFER_SIZE * sizeof(PathElem), "PSGRAPH"));
  FlatPoints = static_cast<FlatPoint*>(xmalloc((FLAT_MAXPOINTS + 1) * sizeof(FlatPoint), "PSGRAPH"));
  FlatSubpathStarts = static_cast<int32_t*>(xmalloc((FLAT_MAXSUBPATHS + 1) * sizeof(int32_t), "PSGRAPH"));
  SaveLevelMarks = static_cast<SaveLevelMark*>(xmalloc(SAVE_MARKS * sizeof(SaveLevelMark), "PSGRAPH"));
  if (!GSaveStack || !PathBuffer || !ClipBuffer || !FlatPoints || !FlatSubpathStarts || !SaveLevelMarks) {
    PS_message("PS CRASH: Can't allocate memory for some arrays", nullptr);
    return 1;
  }
  // Zeroed slots have a null driver and null pointers, so code that walks the whole stack can read
  // entries that were never pushed.
  memset(GSaveStack, 0, (GSAVE_LEVELS + 1) * sizeof(GCState));
  memset(SaveLevelMarks, 0, SAVE_MARKS * sizeof(SaveLevelMark));
  PSGraph_Ids.show = PS_name("show", 0);
  PS_ShowRedefined = 0;
  GC.header.kind = PSGraph_Ids.gstatetype;
  if (!DefaultPageDevice) {
    // Made in global VM and only once, so it outlives each restore; DropNewer relies on this when
    // it falls back to it.
    PSAllocationMode global;
    DefaultPageDevice = PS_dict(8);
  }
  GC.Background = 0xFFFFFF;
  InitialColor = 0;
  if (!GC.PageDevice) GC.PageDevice = DefaultPageDevice;
  PS_resetstacks();
  PS_initgraphics();
  GC.Dev = nullptr;
  PS_intoptparam("ColorTransform.Color", &ColorTransformColor);
  PS_intoptparam("ColorTransform.Alpha", &ColorTransformAlpha);
  PS_stringoptparam("Display.Driver", DisplayDriverName, sizeof DisplayDriverName);
  PS_intoptparam("ColorTransform.Invert", &ColorTransformInvert);
  return Font_Init();
}
