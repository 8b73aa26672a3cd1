// The Win32 driver's record: its name, devices "Display" and "Printer" and their parameter
// tables.  Its drawing slots do nothing until the driver itself is built.
#include <strings.h>

#include "Parvex.h"
#include "internal.h"

namespace {

// Keeps the driver's integer parameters in one static struct and serves them by name through a
// table per device. A get or set picks the table from the driver record's current device, looks
// the name up there, and reads or writes the struct through the pointer found. The record built at
// the end ties these functions to their slots, so changing its device field changes which
// parameters a name reaches.
const char* kWin32Devices[] = {"Display", "Printer", nullptr};

struct Win32Params {
  int TextOutMode = 0, MaxChars = 1, Clip = 1, Graph_NT = 0, Graph_Warn = 1;
  // The P fields back printer parameters whose names the display also uses: "MaxChars" reads 1 on
  // "Display" but 3 on "Printer".
  int PTextOutMode = 0, PMaxChars = 3, Print_via_Bitmap = 0, Print_Mirror = 0, Print_Negative = 0, FromPage = 0,
      ToPage = 0, PrintSetup = 0;
};
Win32Params g_win32;
// Entries point into g_win32 itself, so a write through a table is seen at once by code reading
// the struct. The null pair ends the list.
const DevParam kDisplayParams[] = {{"TextOutMode", &g_win32.TextOutMode}, {"MaxChars", &g_win32.MaxChars},
                                   {"Clip", &g_win32.Clip},               {"Graph_NT", &g_win32.Graph_NT},
                                   {"Graph_Warn", &g_win32.Graph_Warn},   {nullptr, nullptr}};
const DevParam kPrinterParams[] = {{"TextOutMode", &g_win32.PTextOutMode},
                                   {"MaxChars", &g_win32.PMaxChars},
                                   {"Print_via_Bitmap", &g_win32.Print_via_Bitmap},
                                   {"Print_Mirror", &g_win32.Print_Mirror},
                                   {"Print_Negative", &g_win32.Print_Negative},
                                   {"FromPage", &g_win32.FromPage},
                                   {"ToPage", &g_win32.ToPage},
                                   {"PrintSetup", &g_win32.PrintSetup},
                                   {nullptr, nullptr}};
PageRange g_win32Pages = {};

const DevParam* Win32_ParamTab(const char* device) {
  // Device names match without regard to case; a null device falls through to the error.
  if (device && strcasecmp(device, "Display") == 0) return kDisplayParams;
  if (device && strcasecmp(device, "Printer") == 0) return kPrinterParams;
  TNSMessage("ERROR: Win32_ParamTab not available for device: ", device ? device : "", 5);
  return nullptr;
}

int Win32_GetParam(const char* name, int* value) {
  const DevParam* table = Win32_ParamTab(Win32_Driver.device);
  if (!table) return 0;
  int* p = Dev_FindParam(table, name);
  if (!p) {
    // A null value makes this a silent test for whether the parameter exists.
    if (value) PS_message("ERROR: Win32_GetParam - no parameter name - ", name);
    return 0;
  }
  if (value) *value = *p;
  return 1;
}

int Win32_SetParam(const char* name, int value) {
  const DevParam* table = Win32_ParamTab(Win32_Driver.device);
  int* p = table ? Dev_FindParam(table, name) : nullptr;
  if (!p) {
    PS_message("ERROR: Win32_SetParam - no parameter name - ", name);
    return 0;
  }
  *p = value;
  // Comparing addresses singles out the printer's PrintSetup. The value is stored before the call,
  // and setting 0 triggers it too.
  if (p == &g_win32.PrintSetup) PSGraph_Services.Printer_Setup();
  return 1;
}

int DeclineShading(ShadingRec*) { return 0; }

}  // namespace

OutputDriver Win32_Driver = [] {
  OutputDriver d{};
  d.name = "Win32";
  d.device = kWin32Devices[0];
  d.devices = kWin32Devices;
  d.Attach = Dev_NoOp;
  d.StartDoc = Dev_NoOp;
  d.EndDoc = Dev_NoOp;
  d.InitGraphics = Dev_NoOp;
  d.BeginPage = Dev_NoOp;
  d.EndPage = Dev_NoOp;
  d.SetParam = Win32_SetParam;
  d.GetParam = Win32_GetParam;
  d.ParamTab = Win32_ParamTab;
  d.SelectFont = Dev_NoOp;
  d.SetColor = Dev_NoOp;
  d.ShowText = Dev_NoOp;
  d.ToDevice = Dev_NoOp;
  d.Stroke = Dev_NoOp;
  d.Fill = Dev_NoOp;
  // Shading has its own stub, whose 0 tells the caller that the driver declined.
  d.Shading = DeclineShading;
  d.Clip = Dev_NoOp;
  d.Image_Begin = Dev_NoOp;
  d.Image_Data = Dev_NoOp;
  d.Image_End = Dev_NoOp;
  d.Emphasize = Dev_NoOp;
  d.SetIcon = Dev_NoOp;
  d.pageRange = &g_win32Pages;
  return d;
}();

