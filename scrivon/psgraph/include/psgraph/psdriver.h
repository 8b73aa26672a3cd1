// The output-driver record, the registry of drivers and device parameters.
//
// Everything the graphics module draws ends in an OutputDriver: a plain table of operations, one
// per kind of primitive, selected by a device name.  GC.Dev is the current driver, null whenever
// no drawing is in progress; every caller tests it before calling a slot.  Slots return 1 for
// success and 0 for failure unless said otherwise; a null slot is "not supported" for the slots
// callers test (LinkBegin .. FindDest, Special, DeviceMark).
//
// Device space of the screen and printer drivers: thousandths of an inch, origin at the page's top
// left corner, y growing upwards (the page lies at negative y).
#pragma once

#include <cstdint>

#include "psgraph/pscolor.h"
#include "psgraph/pspath.h"
#include "pskernel/psopsets.h"

struct PSDict;
struct ShadingRec;        // a parsed shading dictionary (shadings)
struct ImageRec;          // the image record of the image operators
struct ImagePassThrough;  // encoded image data handed to a driver as it was encoded

// One named integer parameter of a device; a table ends with a null name.
struct DevParam {
  const char* name;
  int* value;
};

// The driver's page numbers; outside callers use First, Current and Last.
struct PageRange {
  int32_t First;
  int32_t FirstOwn;    // the driver's own (PDFWrite: the previous page)
  int32_t Current;     // the page being drawn, or the one proposed to the user
  int32_t CurrentOwn;  // the driver's own
  int32_t Last;
};

struct OutputDriver {
  const char* name;      // "Win32", "PDFWrite", ...
  const char* device;    // the current device: one of devices (or one StartDoc set)
  const char** devices;  // null-terminated
  // 0: binds the driver to an output context; null detaches.
  int (*Attach)(void* context);
  // 1: starts a document written to output with pages pages; 0 stops the export.
  int (*StartDoc)(const char* output, int pages);
  int (*EndDoc)(void);
  // 3: initgraphics ran; the driver drops what it caches of the state.
  int (*InitGraphics)(void);
  // 4: page number, the view's scale, origin {x, y} in pixels (null: 0, 0), extent {w, h} pixels.
  int (*BeginPage)(int page, float scale, const int* origin, const int* extent);
  int (*EndPage)(void);
  // 6, 7: a parameter of the current device, names compared without case.  GetParam with a null
  // value only tests that the name exists.
  int (*SetParam)(const char* name, int value);
  int (*GetParam)(const char* name, int* value);
  // 8: the table of a device of this driver (possibly empty; never null for one of devices).
  const DevParam* (*ParamTab)(const char* device);
  int (*SelectFont)(void);
  // 10: the new colour, packed R | G << 8 | B << 16.
  int (*SetColor)(DevColor color);
  // 11: a run of codes at the device point; count's low 16 bits the bytes, bit 16 two-byte glyph
  // ids, bit 17 their mapping through GIDMap; (dx, dy) the run's advance in user space.
  int (*ShowText)(float x, float y, const uint8_t* codes, uint32_t count, float dx, float dy);
  // 12: count points {x, y} in place from the page's logical space to device pixels.
  int (*ToDevice)(int* points, int count);
  // 13: strokes with the line parameters of GC.
  int (*Stroke)(const PathElem* path, int count);
  // 14: rule 5 nonzero winding, 6 even-odd.
  int (*Fill)(const PathElem* path, int count, int rule);
  // 15: nonzero: painted; 0: declined (the caller rasterises, then calls again with null).
  int (*Shading)(ShadingRec* shading);
  // 16: the new device clip: rule 5 or 6 with a new clip path, 0 when a saved one comes back,
  // (null, 0, 0) for initclip.
  int (*Clip)(const PathElem* clip, int count, int rule);
  // 17: 0: the driver wants decoded rows; nonzero: it takes the encoded data itself.
  int (*Image_Begin)(ImageRec* image, int encoding, ImagePassThrough* pass, const uint8_t* palette);
  int (*Image_Data)(ImageRec* image, const uint8_t* row, int length);
  int (*Image_End)(ImageRec* image, void* header, int components, int a, int b);
  // 20: background colour behind the following text; 0 turns it off.
  int (*Emphasize)(DevColor color);
  int (*SetIcon)(float x, float y, void* icon, int dx, int dy);
  // 22-24: device rectangles saved to bitmaps for the screen image cache; null: failure.
  void* (*CacheSave)(int x, int y, int w, int h);
  int (*CacheRestore)(void* bitmap, int x, int y, int w, int h);
  int (*CacheFree)(void* bitmap);
  int (*LinkBegin)(const char* target);
  int (*AddDest)(int x0, int y0, int x1, int y1, const char* target, const char* keys);
  int (*LinkEnd)(void);
  int (*FindDest)(const char* name, int page, float y);
  PageRange* pageRange;  // slot 29: data, not an operation; may be null
  int (*Special)(const char* text);
  // 31: .devicemark: name id, the count operands above the mark, flag +1/-1/0 for a trailing
  // true/false/none.  0 or an error id; unregistered: the driver does not handle this name.
  int (*DeviceMark)(uint32_t name, const PSObject* objects, int count, int flag, PSExecFrame* frame);
  void* hDC;   // the driver's output context, null while it has none
  void* data;  // private to the driver
};

// The slot that does nothing and returns 1, for every slot of that shape.
template <typename... Args>
int Dev_NoOp(Args...) {
  return 1;
}

// The PDFWrite driver's parameters (its table of the devices "PDF" and "SVG"); they live across
// documents.  Storing a nonzero AllFlags unpacks its bits into the others.
struct PDFWriteParams {
  int AllFlags;
  int PDF_Compression;     // 0 none, 1..9: content and images through FlateEncode at that level
  int Embed_Fonts;
  int PDF_CompressFonts;   // embedded Type 1 fonts converted to CFF
  int Always_RecomputeCS;
  int PDF_MirrorImage;     // 0 by default: the mapping is already upright
  int PDF_NegativeImage;
  int Generate_Cmaps;
  int PDF_CMYKOutput;
  int PDF_EmbedStdFonts;
  int NumberByPosition;    // AllFlags bit 13, kept for the page view's export
};
extern PDFWriteParams PDFWrite_Params;

// The registry: {Win32, PDFWrite, null}.
extern OutputDriver* OutputDriverList[];
extern OutputDriver Win32_Driver;
extern OutputDriver PDFWrite_Driver;

// A device name, or device.driver: the record, with the device's position in *index; null after
// "ERROR: Not found driver for device: ".
OutputDriver* Dev_Find(const char* name, int* index);
// Dev_Find, the record's device set, Attach(null).  The caller stores it into GC.Dev.
OutputDriver* Dev_Select(const char* name);
// The same for the device named by the option parameter Display.Driver, with Attach(context).
OutputDriver* Dev_SelectDisplay(void* context);
// The driver's name when it is in the registry, else null.
const char* Dev_Registered(const OutputDriver* driver);
// One SetParam / GetParam with that device current for the call.  0 when not found.
int setdevparam(const char* device, const char* name, int value);
int getdevparam(const char* device, const char* name, int* value);
// .devlist: one string per device of every registered driver, last driver first.
int PS_devlist(void);
// A new dictionary of the device's parameters and DeviceName, or null.
PSDict* PS_currentdevparams(const char* device);
// 0, undefined or typecheck; entries before a failing one stay set.
int PS_setdevparams(const char* device, const PSDict* params);

// The recording driver (outside the registry): each slot writes one line through the sink and
// answers as a driver that draws nothing would (Shading, Image_Begin and GetParam 0, DeviceMark
// unregistered, ToDevice leaves the points; others 1).  Paths are printed as their count, then
// kind, x, y per element in whole device units; colours as r g b bytes; null as "-".
extern OutputDriver Recording_Driver;
// Where its lines go (standard output when null).
void Recording_SetSink(void (*sink)(const char* line));
// The same driver counting calls and printing nothing (benchmarks).
extern OutputDriver Null_Driver;
