// The graphics state GC, the gsave stack and its ties to save and restore.
//
// One current state, the global record GC, and GSaveStack of 33 saved copies (at most 32 open
// gsave levels; the 33rd entry is grestore's scratch).  Each level owns the tail of the shared
// PathBuffer and ClipBuffer behind the elements its parent had, so gsave copies no elements and
// allocates nothing.  A gstate object is an extended object whose record is a whole GC copy with
// path and clip arrays of its own.
#pragma once

#include <cstdint>

#include "psgraph/pscolor.h"
#include "psgraph/psdriver.h"
#include "psgraph/pspath.h"
#include "pskernel/psobject.h"

struct PSDict;

struct ClipSaveEntry {
  PathElem* Clip;
  int32_t ClipCount, ClipCapacity;
  PathElem* ClipBase;
  int32_t ClipBaseCapacity;
  float ClipBox[4];
};
enum { CLIPSAVE_SIZE = 32, GSAVE_LEVELS = 32, SAVE_MARKS = 31 };

struct GCState {
  PSExtendedHeader header;  // kind gstatetype; savelevel: the save level when gsave pushed it
  float CTM[6];
  OutputDriver* Dev;
  PSDict* PageDevice;
  PSDict* Font;
  void* FontRec;
  float FontMatrix[6];
  float TextMatrix[6];  // the text matrix drawing scripts set
  PSDict* RootFont;
  int16_t HatchType;
  PSObject Transfer[4];  // red, green, blue, gray
  PSObject BlackGeneration;
  PSObject UnderColorRemoval;
  ColorSpaceRec ColorSpace;
  ::DevColor DevColor;
  ::DevColor Background;
  float RGB[3];
  float FillAlpha, StrokeAlpha;
  float CurrentPoint[2];  // device space; meaningful while PathCount > 0
  float LineWidth, MiterLimit, Flatness, Smoothness;
  uint8_t LineCap, LineJoin, StrokeAdjust, Overprint;
  int16_t DashCount;
  float DashOffset;
  float Dash[11];
  PathElem* Path;
  int32_t PathCount, PathCapacity;
  PathElem* PathBase;
  int32_t PathBaseCapacity;
  PathElem* Clip;
  int32_t ClipCount, ClipCapacity;
  PathElem* ClipBase;
  int32_t ClipBaseCapacity;
  float ClipBox[4];
  int32_t ClipSaveDepth;
  ClipSaveEntry ClipSave[CLIPSAVE_SIZE];
  PSDict* ColorRendering;
  PSDict* Halftone;
  // The save levels of the dictionaries above (0 for global ones), for restore: the state kept
  // across a restore must not refer to what the restore took away.  Whoever stores one of the
  // dictionaries stores its level.
  uint8_t PatternLevel, FontLevel, PageDeviceLevel, ColorRenderingLevel, HalftoneLevel;
  // In a gstate record: the save level at which its own path and clip arrays were made.
  uint8_t ArrayLevel;
};
extern GCState GC;

extern GCState* GSaveStack;  // GSAVE_LEVELS + 1 entries
extern int GSaveDepth;
extern int PathKeepDepth;      // above 0: painting operators leave the path alone (charpath)
extern int FontSelectPending;  // the font or the whole state may have changed
extern int PaintingDisplay;    // 1 while the screen is painted, 2 while a page is saved as PNG
extern DevColor InitialColor;
extern uint32_t FontIdCounter;
extern PSDict* DefaultPageDevice;
// The screen colour transform (ColorTransform.Color / .Alpha / .Invert are option parameters).
extern int ColorTransformOn;
extern int ColorTransformColor, ColorTransformAlpha, ColorTransformInvert;
extern char DisplayDriverName[32];  // the option parameter Display.Driver
// The default matrix of initmatrix, defaultmatrix and initgraphics: [1 0 0 -1 0 0] (points onto
// the screen's logical space) unless the host sets the page's own.
extern float GC_DefaultMatrix[6];
// The page size in points (595 x 595 at start).
extern float PageSize[2];

// The names interned by PSGraph_Init.
struct PSGraphIds {
  uint32_t SetTransparency, CA, ca, fonttype, gstatetype, show;
};
extern PSGraphIds PSGraph_Ids;

int PSGraph_Init(void);
void PSGraph_SaveHook(int level);
void PSGraph_RestoreHook(int level);

// 1, or 0 when 32 levels are open (the operator reports limitcheck).
int PS_gsave(void);
// 1 when a level was popped and stays popped.
int PS_grestore(void);
void PS_grestoreall(void);
int PS_clipsave(void);     // 0 or limitcheck
int PS_cliprestore(void);  // 1
// A new zeroed gstate record in the current VM, or null.
GCState* PS_gstate(void);
int PS_currentgstate(GCState* g);  // 0 or VMerror
int PS_setgstate(GCState* g);      // 0 or limitcheck
int PS_initgraphics(void);
// What a new page resets (showpage): initgraphics' parameters, an empty path and the page's clip,
// while the gsave stack and the current font stay as the running file left them.
int PS_pagegraphics(void);
// Before each page: Background, InitialColor, Dev (unless null), the stacks reset, initgraphics.
int GC_Reset(OutputDriver* driver, DevColor initialColor, DevColor background);
int GC_SetDeviceColor(DevColor color);
int GC_EnableColorTransform(int on);
void GC_SetTransformColor(DevColor color);
int GC_SetTransparency(uint32_t feature, const PSObject* pairs, int count);
// Clears Dev in GC and in every saved copy (the end of a drawing).
void GC_ClearDevice(void);

// The extended object of a gstate record, or null when obj is not one.
GCState* GC_FromObject(const PSObject* obj);
