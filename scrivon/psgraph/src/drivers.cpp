// The registry of output drivers, device selection and device parameters.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "internal.h"

// ---- The registered records ----------------------------------------------------------------------
// The drawing slots of both drivers come with their drivers; until then they do nothing.

namespace {

const char* kWin32Devices[] = {"Display", "Printer", nullptr};
const char* kPDFWriteDevices[] = {"PDF", "SVG", nullptr};

struct Win32Params {
  int TextOutMode = 0, MaxChars = 1, Clip = 1, Graph_NT = 0, Graph_Warn = 1;
  int PTextOutMode = 0, PMaxChars = 3, Print_via_Bitmap = 0, Print_Mirror = 0, Print_Negative = 0, FromPage = 0,
      ToPage = 0, PrintSetup = 0;
};
Win32Params g_win32;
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

struct PDFParams {
  int AllFlags = 0, PDF_Compression = 9, Embed_Fonts = 1, PDF_CompressFonts = 0, Always_RecomputeCS = 0,
      PDF_MirrorImage = 1, PDF_NegativeImage = 1, Generate_Cmaps = 0, PDF_CMYKOutput = 1, PDF_EmbedStdFonts = 0;
  int NumberByPosition = 0;  // AllFlags bit 13, kept for the export
};
PDFParams g_pdf;
const DevParam kPDFParams[] = {{"AllFlags", &g_pdf.AllFlags},
                               {"PDF_Compression", &g_pdf.PDF_Compression},
                               {"Embed_Fonts", &g_pdf.Embed_Fonts},
                               {"PDF_CompressFonts", &g_pdf.PDF_CompressFonts},
                               {"Always_RecomputeCS", &g_pdf.Always_RecomputeCS},
                               {"PDF_MirrorImage", &g_pdf.PDF_MirrorImage},
                               {"PDF_NegativeImage", &g_pdf.PDF_NegativeImage},
                               {"Generate_Cmaps", &g_pdf.Generate_Cmaps},
                               {"PDF_CMYKOutput", &g_pdf.PDF_CMYKOutput},
                               {"PDF_EmbedStdFonts", &g_pdf.PDF_EmbedStdFonts},
                               {nullptr, nullptr}};
PageRange g_pdfPages = {};

int* FindParam(const DevParam* table, const char* name) {
  for (const DevParam* p = table; p && p->name; p++)
    if (strcasecmp(p->name, name) == 0) return p->value;
  return nullptr;
}

const DevParam* Win32_ParamTab(const char* device) {
  if (device && strcasecmp(device, "Display") == 0) return kDisplayParams;
  if (device && strcasecmp(device, "Printer") == 0) return kPrinterParams;
  TNSMessage("ERROR: Win32_ParamTab not available for device: ", device ? device : "", 5);
  return nullptr;
}

int Win32_GetParam(const char* name, int* value) {
  const DevParam* table = Win32_ParamTab(Win32_Driver.device);
  if (!table) return 0;
  int* p = FindParam(table, name);
  if (!p) {
    if (value) PS_message("ERROR: Win32_GetParam - no parameter name - ", name);
    return 0;
  }
  if (value) *value = *p;
  return 1;
}

int Win32_SetParam(const char* name, int value) {
  const DevParam* table = Win32_ParamTab(Win32_Driver.device);
  int* p = table ? FindParam(table, name) : nullptr;
  if (!p) {
    PS_message("ERROR: Win32_SetParam - no parameter name - ", name);
    return 0;
  }
  *p = value;
  if (p == &g_win32.PrintSetup) PSGraph_Services.Printer_Setup();
  return 1;
}

const DevParam* PDFWrite_ParamTab(const char*) { return kPDFParams; }

int PDFWrite_GetParam(const char* name, int* value) {
  int* p = FindParam(kPDFParams, name);
  if (!p) {
    if (value) PS_message("ERROR: PDFWrite_GetParam - no parameter name - ", name);
    return 0;
  }
  if (value) *value = *p;
  return 1;
}

int PDFWrite_SetParam(const char* name, int value) {
  int* p = FindParam(kPDFParams, name);
  if (!p) {
    PS_message("ERROR: PDFWrite_SetParam - no parameter name - ", name);
    return 0;
  }
  *p = value;
  if (p == &g_pdf.AllFlags && value != 0) {
    g_pdf.PDF_Compression = value & 0xFF;
    int* bits[] = {&g_pdf.Embed_Fonts,       &g_pdf.PDF_CompressFonts, &g_pdf.Always_RecomputeCS,
                   &g_pdf.PDF_MirrorImage,   &g_pdf.PDF_NegativeImage, &g_pdf.NumberByPosition,
                   &g_pdf.Generate_Cmaps,    &g_pdf.PDF_CMYKOutput,    &g_pdf.PDF_EmbedStdFonts};
    for (int b = 0; b < 9; b++) *bits[b] = (value >> (8 + b)) & 1;
  }
  return 1;
}

int ToDeviceUnchanged(int*, int) { return 0; }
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

OutputDriver PDFWrite_Driver = [] {
  OutputDriver d{};
  d.name = "PDFWrite";
  d.device = kPDFWriteDevices[0];
  d.devices = kPDFWriteDevices;
  d.Attach = Dev_NoOp;
  d.StartDoc = Dev_NoOp;
  d.EndDoc = Dev_NoOp;
  d.InitGraphics = Dev_NoOp;
  d.BeginPage = Dev_NoOp;
  d.EndPage = Dev_NoOp;
  d.SetParam = PDFWrite_SetParam;
  d.GetParam = PDFWrite_GetParam;
  d.ParamTab = PDFWrite_ParamTab;
  d.SelectFont = Dev_NoOp;
  d.SetColor = Dev_NoOp;
  d.ShowText = Dev_NoOp;
  d.ToDevice = ToDeviceUnchanged;
  d.Stroke = Dev_NoOp;
  d.Fill = Dev_NoOp;
  d.Shading = DeclineShading;
  d.Clip = Dev_NoOp;
  d.Image_Begin = Dev_NoOp;
  d.Image_Data = Dev_NoOp;
  d.Image_End = Dev_NoOp;
  d.Emphasize = Dev_NoOp;
  d.SetIcon = Dev_NoOp;
  d.pageRange = &g_pdfPages;
  return d;
}();

OutputDriver* OutputDriverList[] = {&Win32_Driver, &PDFWrite_Driver, nullptr};

// ---- Selection -----------------------------------------------------------------------------------

OutputDriver* Dev_Find(const char* name, int* index) {
  if (!name) name = "";
  // device.driver: the part after the first dot names the driver (kept to 63 characters).
  char device[64];
  snprintf(device, sizeof device, "%s", name);
  const char* driver = nullptr;
  if (char* dot = strchr(device, '.')) {
    *dot = 0;
    driver = strchr(name, '.') + 1;
  }
  for (OutputDriver** d = OutputDriverList; *d; d++) {
    if (driver && strcasecmp((*d)->name, driver) != 0) continue;
    for (int i = 0; (*d)->devices[i]; i++) {
      if (strcasecmp((*d)->devices[i], device) != 0) continue;
      if (index) *index = i;
      return *d;
    }
  }
  PS_message("ERROR: Not found driver for device: ", name);
  return nullptr;
}

OutputDriver* Dev_Select(const char* name) {
  int i = 0;
  OutputDriver* d = Dev_Find(name, &i);
  if (!d) return nullptr;
  d->device = d->devices[i];
  if (d->Attach) d->Attach(nullptr);
  return d;
}

OutputDriver* Dev_SelectDisplay(void* context) {
  int i = 0;
  OutputDriver* d = Dev_Find(DisplayDriverName, &i);
  if (!d) return nullptr;
  d->device = d->devices[i];
  if (d->Attach) d->Attach(context);
  return d;
}

const char* Dev_Registered(const OutputDriver* driver) {
  for (OutputDriver** d = OutputDriverList; *d; d++)
    if (*d == driver) return driver->name;
  return nullptr;
}

namespace {

// Makes a device of its driver current for a scope.
class DeviceSwitch {
 public:
  DeviceSwitch(OutputDriver* d, int index) : d_(d), previous_(d->device) { d->device = d->devices[index]; }
  ~DeviceSwitch() { d_->device = previous_; }
  DeviceSwitch(const DeviceSwitch&) = delete;
  DeviceSwitch& operator=(const DeviceSwitch&) = delete;

 private:
  OutputDriver* d_;
  const char* previous_;
};

OutputDriver* FindQuiet(const char* device, int* index, const char* message) {
  // Dev_Find logs its own line too; the caller's names the operation.
  OutputDriver* d = Dev_Find(device, index);
  if (!d) PS_message(message, device ? device : "");
  return d;
}

}  // namespace

int setdevparam(const char* device, const char* name, int value) {
  int i = 0;
  OutputDriver* d = FindQuiet(device, &i, "ERROR: setdevparam can't find driver for device ");
  if (!d || !d->SetParam) return 0;
  DeviceSwitch use(d, i);
  return d->SetParam(name, value);
}

int getdevparam(const char* device, const char* name, int* value) {
  int i = 0;
  OutputDriver* d = FindQuiet(device, &i, "ERROR: getdevparam can't find driver for device ");
  if (!d || !d->GetParam) return 0;
  DeviceSwitch use(d, i);
  return d->GetParam(name, value);
}

int PS_devlist(void) {
  int drivers = 0;
  while (OutputDriverList[drivers]) drivers++;
  for (int k = drivers - 1; k >= 0; k--) {
    const OutputDriver* d = OutputDriverList[k];
    for (int i = 0; d->devices[i]; i++) {
      int owners = 0;
      for (int j = 0; j < drivers; j++)
        for (int m = 0; OutputDriverList[j]->devices[m]; m++)
          if (strcasecmp(OutputDriverList[j]->devices[m], d->devices[i]) == 0) owners++;
      std::string text = d->devices[i];
      if (owners > 1) text += std::string(".") + d->name;
      if (PS_pushstring(text.c_str(), 1)) return ErrorId(PS_Errors.stackoverflow);
    }
  }
  return 0;
}

PSDict* PS_currentdevparams(const char* device) {
  int i = 0;
  OutputDriver* d = FindQuiet(device, &i, "ERROR: currentdevparams can't find driver for device ");
  if (!d || !d->ParamTab) return nullptr;
  const DevParam* table;
  {
    DeviceSwitch use(d, i);
    table = d->ParamTab(d->devices[i]);
  }
  int n = 0;
  for (const DevParam* p = table; p && p->name; p++) n++;
  PSDict* dict = PS_dict(n + 1);
  if (!dict) return nullptr;
  for (const DevParam* p = table; p && p->name; p++) {
    PSObject v = PS_makeint(*p->value);
    PS_def(dict, PS_name(p->name, 0), &v);
  }
  PSObject name{};
  size_t len = strlen(device);
  void* bytes = PS_alloc(static_cast<uint32_t>(len + 1), 1);
  if (bytes) {
    memcpy(bytes, device, len);
    name.tag = PS_STRING;
    name.savelevel = static_cast<uint8_t>(PS_stamplevel());
    if (PS_GlobalMode) name.tag = static_cast<uint8_t>(name.tag | PS_GLOBAL);
    name.length = static_cast<uint16_t>(len > 65535 ? 65535 : len);
    name.value.bytes = static_cast<uint8_t*>(bytes);
    PS_def(dict, PS_name("DeviceName", 0), &name);
  }
  return dict;
}

int PS_setdevparams(const char* device, const PSDict* params) {
  int i = 0;
  OutputDriver* d = FindQuiet(device, &i, "ERROR: setdevparams can't find driver for device ");
  if (!d) return ErrorId(PS_Errors.undefined);
  DeviceSwitch use(d, i);
  const DevParam* table = d->ParamTab ? d->ParamTab(d->devices[i]) : nullptr;
  for (int k = 0; k < params->count; k++) {
    const PSDictEntry& e = params->entries[k];
    if (PS_isintkey(e.key)) return ErrorId(PS_Errors.undefined);
    char key[128];
    if (!PS_nametext(e.key, key, sizeof key)) return ErrorId(PS_Errors.undefined);
    if (!FindParam(table, key)) return ErrorId(PS_Errors.undefined);
    if (PS_type(&e.value) != PS_INTEGER) return ErrorId(PS_Errors.typecheck);
    if (d->SetParam) d->SetParam(key, e.value.value.i);
  }
  return 0;
}
