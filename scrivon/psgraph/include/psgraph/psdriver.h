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
  // The slots and the page range, one row each in psdriver_slots.def (their comments there).
#define DRIVER_SLOT(result, name, parameters, forwarding, recording, answer) result(*name) parameters;
#define DRIVER_DATA(type, name) type name;
#include "psgraph/psdriver_slots.def"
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
// kind, x, y per element in whole device units; colours as r g b bytes; null as "-".  Stroke
// adds what it reads of the graphics state, "w" and the line width, then with a dash "d", the
// dash's count, its lengths and its offset; Fill adds "c" and the device colour.
extern OutputDriver Recording_Driver;
// Where its lines go (standard output when null).
void Recording_SetSink(void (*sink)(const char* line));
// The same driver counting calls and printing nothing (benchmarks).
extern OutputDriver Null_Driver;
