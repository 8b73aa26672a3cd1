// Colour and colour spaces.
//
// Every colour reaches a driver as a packed DevColor: red in bits 0-7, green 8-15, blue 16-23.
// A ColorSpaceRec is a parsed colour space with up to four nesting levels (level 0 the space
// itself, level 1 its base or alternate, ...); each family's parameter slots exist once.
#pragma once

#include <cstdint>

#include "pskernel/psopsets.h"

struct PSDict;

typedef uint32_t DevColor;

enum ColorFamily : uint32_t {
  CS_PATTERN = 0,
  CS_INDEXED = 1,
  CS_SEPARATION = 2,
  CS_DEVICEN = 3,
  CS_DEVICEGRAY = 4,
  CS_DEVICERGB = 5,
  CS_DEVICECMYK = 6,
  CS_CIEBASEDA = 7,
  CS_CIEBASEDABC = 8,
  CS_CIEBASEDDEF = 9,
  CS_CIEBASEDDEFG = 10,
};
enum { CS_LEVELS = 4, CS_MAXCOMPONENTS = 32 };

struct ColorSpaceRec {
  PSObject Object;  // as given; a bare family name is kept as a one-element array of it
  uint32_t Family[CS_LEVELS];
  uint8_t NComp[CS_LEVELS];
  PSDict* Pattern;  // the dictionary of the last setcolor in a Pattern space
  float Color[CS_MAXCOMPONENTS];  // the components of the last setcolor at level 0
  int32_t HiVal;
  PSObject Lookup;
  PSObject Colorants;
  PSObject TintTransform;
  float RangeLMN[6];
  PSObject DecodeLMN[3];
  float MatrixLMN[9];
  float WhitePoint[3];
  float BlackPoint[3];
  float RangeA[2];
  PSObject DecodeA;
  float MatrixA[3];
  float RangeABC[6];
  PSObject DecodeABC[3];
  float MatrixABC[9];
  float RangeDEFG[8];  // six values for DEF, eight for DEFG
  PSObject DecodeDEF[3];
  float RangeHIJ[6];
  PSObject Table;
  PSObject DecodeDEFG[4];
  float RangeHIJK[8];
};

// Clamps to 0..1, stores GC.RGB, packs through the transfer procedures and sends it.
int GC_SetRGB(float r, float g, float b);
void GC_CurrentRGB(float* r, float* g, float* b);
// DevColor := color, RGB := bytes / 255, sent through the screen transform; no transfer.
void GC_SetPackedColor(DevColor color);
void PS_sethsbcolor(float h, float s, float b);
void PS_currenthsbcolor(float* h, float* s, float* b);
void PS_setcmykcolor(float c, float m, float y, float k);
// RGB floats to DevColor through the red, green and blue transfer procedures; each result is
// clamped to 0..1 before it becomes a byte.
DevColor Transfer_Apply(const float* rgb, PSExecFrame* caller);
void Transfer_GrayRamp(int n, uint8_t* palette, PSExecFrame* caller);

void ColorSpace_InternNames(void);
// 0, typecheck, rangecheck.
int Array_GetFloats(const PSObject* obj, int n, float* out);
// 0 or an error id; level 0 is the caller's call.
int Parse_ColorSpace(const PSObject* obj, ColorSpaceRec* rec, int level);
// Runs proc with n real inputs, expecting m numbers back: 0 or the error (stack depth restored).
int Color_CallProc(const PSObject* proc, const char* name, int n, const float* in, int m, float* out);
// 0, typecheck or unregistered.
int PS_setcolor(ColorSpaceRec* rec, int level, PSDict* pattern, const float* components);
// 256 entries {blue, green, red, 0}.
void Image_IndexedPalette(int components, int count, const PSObject* lookup, uint8_t* palette);

// The name objects of the device families and of Pattern (after ColorSpace_InternNames).
extern PSObject CS_DeviceGrayName, CS_DeviceRGBName, CS_DeviceCMYKName, CS_PatternName;
