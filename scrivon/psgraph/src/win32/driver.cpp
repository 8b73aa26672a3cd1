// The Win32 driver on cairo: its record, the devices "Display" and "Printer" with their parameter
// tables, Attach, the page set-up, colours, Emphasize, ToDevice, SetIcon and the bitmap slots of
// the screen image cache.  Fills, clips and strokes are in win32_paint.cpp, the printer's
// document in win32_print.cpp; text, images and shadings in their own parts.
#include <strings.h>

#include <cmath>
#include <cstring>

#include "Parvex.h"
#include "win32.h"

// ---- State --------------------------------------------------------------------------------------

Win32Params g_win32;
// The state of the page in hand. OpenPage fills it, while ClosePage clears only the page pointer
// and the open flag, so the mapping and the colour of the last page stay readable after it has
// closed.
Win32DriverState g_w32;
// Copied from the display's or the printer's parameters when a page begins, so a parameter changed
// in the middle of a page leaves these two as they are until the next one.
int ActiveTextOutMode = 0;
int ActiveMaxChars = 1;

namespace {

const char* kWin32Devices[] = {"Display", "Printer", nullptr};

// Each entry pairs a name with the address of its field, so finding a parameter also gives the
// place to write it. The null pair ends the table.
const DevParam kDisplayParams[] = {{"TextOutMode", &g_win32.TextOutMode}, {"MaxChars", &g_win32.MaxChars},
                                   {"Clip", &g_win32.Clip},               {"Graph_NT", &g_win32.Graph_NT},
                                   {"Graph_Warn", &g_win32.Graph_Warn},   {"BackingScale", &g_win32.BackingScale},
                                   {nullptr, nullptr}};
// TextOutMode and MaxChars lead here to fields of the printer's own, so the same name keeps a
// separate value for each device.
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
// The setting for pages still to be opened; a page already open keeps its own on its target.
bool g_pageAntialias = true;

bool IsDevice(const char* name) { return Win32_Driver.device && strcasecmp(Win32_Driver.device, name) == 0; }

// Returns null after reporting an unknown or null device, so callers must test the result before
// searching it.
const DevParam* Win32_ParamTab(const char* device) {
  if (device && strcasecmp(device, "Display") == 0) return kDisplayParams;
  if (device && strcasecmp(device, "Printer") == 0) return kPrinterParams;
  TNSMessage("ERROR: Win32_ParamTab not available for device: ", device ? device : "", 5);
  return nullptr;
}

// With a null value this only asks whether the parameter exists: an unknown name then gives 0
// without a message.
int Win32_GetParam(const char* name, int* value) {
  const DevParam* table = Win32_ParamTab(Win32_Driver.device);
  if (!table) return 0;
  int* p = Dev_FindParam(table, name);
  if (!p) {
    if (value) PS_message("ERROR: Win32_GetParam - no parameter name - ", name);
    return 0;
  }
  if (value) *value = *p;
  return 1;
}

// BackingScale: 16.16 pixels of the surface per pixel of the page.  0 reads the attached
// surface's scale; another value becomes the surface's scale.
void SetBackingScale(int value) {
  platform::DrawTarget* t = Win32_Target();
  // Zero and negative values both mean "read the scale". A surface at 1.5 gives 98304 (1.5 x
  // 65536); without a surface the scale is 1.0, stored as 65536.
  if (value <= 0) {
    double s = t ? platform::Draw_DeviceScale(t) : 1.0;
    g_win32.BackingScale = static_cast<int>(std::lround(s * 65536.0));
    return;
  }
  g_win32.BackingScale = value;
  if (t) platform::Draw_SetDeviceScale(t, value / 65536.0);
}

int Win32_SetParam(const char* name, int value) {
  const DevParam* table = Win32_ParamTab(Win32_Driver.device);
  int* p = table ? Dev_FindParam(table, name) : nullptr;
  if (!p) {
    PS_message("ERROR: Win32_SetParam - no parameter name - ", name);
    return 0;
  }
  *p = value;
  // The raw value is already stored here. For 0 or less SetBackingScale replaces it with the
  // surface's scale, so a later read returns the real scale and not the 0.
  if (p == &g_win32.BackingScale) SetBackingScale(value);
  // Setting PrintSetup acts as a command: the set-up runs whatever the value is, 0 included.
  if (p == &g_win32.PrintSetup) PSGraph_Services.Printer_Setup();
  return 1;
}

int DeclineShading(ShadingRec*) { return 0; }

// ---- Attach and the page --------------------------------------------------------------------------

void ClosePage() {
  // Runs even when no page is open, so it must stay ahead of the early return.
  Win32_CaptureAbort();
  if (!g_w32.pageOpen) return;
  platform::Draw_EndPage(g_w32.page);
  g_w32.pageOpen = false;
  g_w32.page = nullptr;
}

int Win32_Attach(void* context) {
  // The page must be closed before hDC changes, since it was opened on the earlier context.
  ClosePage();
  Win32_Driver.hDC = context;
  return 1;
}

// The mapping of the page (points W x H) onto extent pixels at origin: window extent
// (trunc(W x 1000 / 72), trunc(-H x 1000 / 72)) onto the viewport's.
bool DisplayMapping(const int* origin, const int* extent, platform::DrawMapping* m) {
  if (!extent || extent[0] <= 0 || extent[1] <= 0) return false;
  // Logical units are thousandths of an inch. A page of 612 x 792 points gives 8500 and -11000; on
  // an extent of 850 x 1100 pixels sx is 0.1 and sy is -0.1. The negative height turns the y axis,
  // so logical y grows upwards while pixels grow downwards.
  const double wx = std::trunc(PageSize[0] * 1000.0 / 72.0), wy = std::trunc(-PageSize[1] * 1000.0 / 72.0);
  // Written as negated comparisons so that a NaN page size fails too. A page under one logical
  // unit is refused as well, which keeps the divisions below from dividing by zero.
  if (!(wx >= 1) || !(wy <= -1) || !std::isfinite(wx) || !std::isfinite(wy)) return false;
  m->sx = extent[0] / wx;
  m->sy = extent[1] / wy;
  m->ox = origin ? origin[0] : 0;
  m->oy = origin ? origin[1] : 0;
  return true;
}

bool OpenPage(platform::DrawTarget* target, const platform::DrawMapping& m, int width, int height) {
  // The state is touched only once the target has accepted the page; on failure nothing below has
  // changed.
  if (!target || !platform::Draw_BeginPage(target, m)) return false;
  g_w32.page = target;
  g_w32.pageOpen = true;
  g_w32.map = {m.sx, m.sy, m.ox, m.oy, platform::Draw_DeviceScale(target), width, height};
  // Antialiasing is only ever switched off here; when the setting is on, the target is left as it
  // is.
  if (!g_pageAntialias) platform::Draw_SetAntialias(target, false);
  Win32_ClipStateReset();
  g_w32.emphasize = false;
  g_w32.marked = false;
  return true;
}

int Win32_BeginPage(int, float, const int* origin, const int* extent) {
  // A page left open by an earlier call is closed first, so two calls in a row do not nest pages.
  ClosePage();
  if (IsDevice("Display")) {
    ActiveMaxChars = g_win32.MaxChars;
    ActiveTextOutMode = g_win32.TextOutMode;
    platform::DrawMapping m;
    auto* target = static_cast<platform::DrawTarget*>(Win32_Driver.hDC);
    // The order of the tests matters: DisplayMapping refuses a null extent before extent[0] and
    // extent[1] are read for OpenPage.
    if (!target || !DisplayMapping(origin, extent, &m) || !OpenPage(target, m, extent[0], extent[1])) return 0;
    g_w32.color = 0x000000;
    Win32_ResetText();
    return 1;
  }
  if (IsDevice("Printer")) {
    ActiveMaxChars = g_win32.PMaxChars;
    ActiveTextOutMode = g_win32.PTextOutMode;
    if (!Win32_PrinterBeginPage()) return 0;
    // The printer's first colour comes from the hook, not from a fixed black as on the display;
    // the default hook gives black for slot 1.
    g_w32.color = Win32_Hooks.Get_DVI_Color(1);
    Win32_ResetText();
    return 1;
  }
  PS_message("ERROR: Win32_BeginPage - incoorect device - ", Win32_Driver.device ? Win32_Driver.device : "");
  return 0;
}

int Win32_EndPage(void) {
  // Has to come before the page is closed, while there is still a page for waiting text to go to.
  Win32_FlushText();
  if (IsDevice("Display")) {
    ClosePage();
    return 1;
  }
  if (IsDevice("Printer")) {
    int r = Win32_PrinterEndPage();
    return r;
  }
  PS_message("ERROR: Win32_EndPage - incoorect device - ", Win32_Driver.device ? Win32_Driver.device : "");
  return 1;
}

// ---- Colours ------------------------------------------------------------------------------------

int Win32_SetColor(DevColor color) {
  // Text shown earlier is flushed before the colour changes, so that it does not take the new one.
  Win32_FlushText();
  g_w32.color = color & 0xFFFFFF;
  return 1;
}

int Win32_Emphasize(DevColor color) {
  Win32_FlushText();
  if (color) g_w32.emphasis = color & 0xFFFFFF;
  // Zero switches emphasis off and leaves the last emphasis colour in place, so a plain black of 0
  // cannot be asked for as an emphasis colour.
  g_w32.emphasize = color != 0;
  return 1;
}

// ---- ToDevice -----------------------------------------------------------------------------------

int Win32_ToDevice(int* points, int count) {
  // Converts in place; count is the number of points, so the array holds 2 x count integers.
  for (int i = 0; i < count; i++) {
    double px, py;
    Win32_ToPixels(points[2 * i], points[2 * i + 1], &px, &py);
    // The clamp keeps the result within a 32-bit int before the cast. A NaN becomes 2e9, because
    // fmin returns its other argument.
    points[2 * i] = static_cast<int>(std::lround(std::fmax(-2e9, std::fmin(2e9, px))));
    points[2 * i + 1] = static_cast<int>(std::lround(std::fmax(-2e9, std::fmin(2e9, py))));
  }
  return 1;
}

// ---- Icons --------------------------------------------------------------------------------------

int Win32_SetIcon(float x, float y, void* ref, int dx, int dy) {
  auto* icon = static_cast<IconRef*>(ref);
  cairo_t* cr = Win32_Cairo();
  if (!icon || !icon->name) return 0;
  // The picture is read once and kept in the caller's record; later calls reuse the handle.
  if (!icon->handle) {
    const char* path = strchr(icon->name, '/') ? icon->name : TNSearch("Icon", icon->name);
    // A path that is null, empty-handed or starts with '[' counts as not found, and the error
    // below is reported.
    cairo_surface_t* s = path && *path != '[' ? platform::Draw_ReadPNG(path) : nullptr;
    if (!s) {
      PS_message("ERROR: Can't load icon: ", icon->name);
      return 0;
    }
    icon->handle = s;
  }
  // Without an open page the call still loads the icon and succeeds, so it can serve to load icons
  // ahead of drawing.
  if (!cr) return 1;
  double px, py;
  Win32_ToPixels(std::trunc(x), std::trunc(y), &px, &py);
  // Whole pixels keep the icon's samples on the pixel grid.
  px = std::floor(px), py = std::floor(py);
  Win32_Saved saved(cr);
  cairo_identity_matrix(cr);
  // (dx, dy) is the anchor inside the icon: for the pixel (100, 50) and an anchor of (8, 8) the
  // icon's corner goes to (92, 42).
  cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(icon->handle), px - dx, py - dy);
  cairo_paint(cr);
  // The point itself in pure red, as the icon's anchor.
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, px, py, 1, 1);
  cairo_fill(cr);
  return 1;
}

// ---- The screen image cache's bitmaps -----------------------------------------------------------

void* Win32_CacheSave(int x, int y, int w, int h) {
  auto* target = static_cast<platform::DrawTarget*>(Win32_Driver.hDC);
  // Only image targets can be saved; for others the null result tells the caller that nothing was
  // kept. A returned bitmap is released through Win32_CacheFree.
  if (!target || platform::Draw_Kind(target) != platform::DrawKind::Image) return nullptr;
  return platform::Draw_CopyOut(target, x, y, w, h);
}

int Win32_CacheRestore(void* bitmap, int x, int y, int, int) {
  auto* target = static_cast<platform::DrawTarget*>(Win32_Driver.hDC);
  if (!target || !bitmap) return 0;
  return platform::Draw_CopyIn(target, static_cast<platform::DrawPixels*>(bitmap), x, y) ? 1 : 0;
}

int Win32_CacheFree(void* bitmap) {
  platform::Draw_FreePixels(static_cast<platform::DrawPixels*>(bitmap));
  return 1;
}

// ---- Hooks' defaults ------------------------------------------------------------------------------

int DefaultPrinterDialog(Win32PrintChoice* choice, int, int) {
  const char* printer = TNSValue("Printer", "Printer");
  const char* file = TNSValue("Printer", "OutputFile");
  choice->from = -32000, choice->to = 32000;
  // A configured printer wins over an output file when both are set.
  if (printer && *printer) {
    choice->printer = printer;
    return 1;
  }
  if (file && *file) {
    choice->outputFile = file;
    return 1;
  }
  PS_message("ERROR: ", "no printer and no output file configured ([Printer] Printer, OutputFile)");
  return 0;
}

DevColor DefaultDviColor(int slot) { return slot == 8 ? 0xFFFFFF : 0x000000; }
uint64_t DefaultMainWindow(void) { return 0; }
int DefaultRetry(const char*, const char*, int, int, int) { return 0; }

}  // namespace

// The entries are called without a null test, as in Win32_BeginPage, so a replacement must be a
// real function.
Win32Hooks Win32_Hooks = {DefaultPrinterDialog, DefaultDviColor, DefaultMainWindow, DefaultRetry};

// ---- Shared with the parts ------------------------------------------------------------------------

platform::DrawTarget* Win32_Target(void) {
  return g_w32.pageOpen ? g_w32.page : static_cast<platform::DrawTarget*>(Win32_Driver.hDC);
}

cairo_t* Win32_PageCairo(void) {
  // Null without an open page or when its target is in error; callers have to test for it.
  if (!g_w32.pageOpen || !g_w32.page || !platform::Draw_Ok(g_w32.page)) return nullptr;
  return platform::Draw_Cairo(g_w32.page);
}

cairo_t* Win32_Cairo(void) {
  cairo_t* cr = Win32_PageCairo();
  // Asking for the context is what marks the page, whether or not anything is then drawn. Code
  // that only needs to look should use Win32_PageCairo.
  if (cr) g_w32.marked = true;
  return cr;
}

bool Win32_PageMarked(void) { return g_w32.marked; }

// A reference to the live mapping: its values change when the next page opens.
const Win32PageMap& Win32_Map(void) { return g_w32.map; }

void Win32_ToPixels(double x, double y, double* px, double* py) {
  *px = x * g_w32.map.sx + g_w32.map.ox;
  *py = y * g_w32.map.sy + g_w32.map.oy;
}

bool Win32_MatrixUsable(const cairo_matrix_t* m) {
  const double v[6] = {m->xx, m->yx, m->xy, m->yy, m->x0, m->y0};
  for (double d : v)
    if (!std::isfinite(d) || std::fabs(d) > 1e12) return false;
  const double det = m->xx * m->yy - m->xy * m->yx;
  const double scale = std::fmax(std::fabs(m->xx) + std::fabs(m->xy), std::fabs(m->yx) + std::fabs(m->yy));
  // The determinant is measured against the square of the matrix's size, so small scales pass and
  // near-singular ones fail. A uniform scale of 0.001 has determinant 1e-6 against a limit of
  // 1e-16; scales of 1 and 1e-11 give 1e-11 against 1e-10 and are refused.
  return std::isfinite(det) && scale > 0 && std::fabs(det) > 1e-10 * scale * scale;
}

bool Win32_Antialias(void) {
  platform::DrawTarget* t = g_w32.pageOpen ? g_w32.page : nullptr;
  return t ? platform::Draw_Antialias(t) : g_pageAntialias;
}

// Remembers the setting before switching it off, so nested guards each put back what they found.
Win32_NoAntialias::Win32_NoAntialias() : previous_(Win32_Antialias()) {
  if (g_w32.pageOpen && g_w32.page) platform::Draw_SetAntialias(g_w32.page, false);
}

Win32_NoAntialias::~Win32_NoAntialias() {
  if (g_w32.pageOpen && g_w32.page) platform::Draw_SetAntialias(g_w32.page, previous_);
}

void Win32_SetPageAntialias(bool on) { g_pageAntialias = on; }

DevColor Win32_Color(void) { return g_w32.color; }

void Win32_SetSource(cairo_t* cr, DevColor color, double alpha) {
  // The negated test also turns a NaN alpha into 0.
  if (!(alpha >= 0)) alpha = 0;
  if (alpha > 1) alpha = 1;
  // Red is in the low byte: 0x0000FF is pure red and 0xFF0000 pure blue.
  const double r = (color & 0xFF) / 255.0, g = ((color >> 8) & 0xFF) / 255.0, b = ((color >> 16) & 0xFF) / 255.0;
  if (alpha >= 1)
    cairo_set_source_rgb(cr, r, g, b);
  else
    cairo_set_source_rgba(cr, r, g, b, alpha);
}

bool Win32_Emphasizing(void) { return g_w32.emphasize; }
DevColor Win32_EmphasisColor(void) { return g_w32.emphasis; }

int Win32_GraphNT(void) { return g_win32.Graph_NT; }
int Win32_GraphWarn(void) { return g_win32.Graph_Warn; }
bool Win32_OnPrinter(void) { return IsDevice("Printer"); }

void Win32_FlushText(void) {
  XXFlush();
}

void Win32_ResetText(void) {
  XXReset();
}

bool Win32_OpenPage(platform::DrawTarget* target, const platform::DrawMapping& m, int width, int height) {
  return OpenPage(target, m, width, height);
}

void Win32_ClosePage(void) { ClosePage(); }

OutputDriver Win32_Driver = [] {
  // Value-initialised, so members not assigned below start as zero or null.
  OutputDriver d{};
  d.name = "Win32";
  d.device = kWin32Devices[0];
  d.devices = kWin32Devices;
  d.Attach = Win32_Attach;
  d.StartDoc = Win32_StartDoc;
  d.EndDoc = Win32_EndDoc;
  d.InitGraphics = Dev_NoOp;
  d.BeginPage = Win32_BeginPage;
  d.EndPage = Win32_EndPage;
  d.SetParam = Win32_SetParam;
  d.GetParam = Win32_GetParam;
  d.ParamTab = Win32_ParamTab;
  d.SelectFont = Dev_NoOp;
  d.SetColor = Win32_SetColor;
  d.ShowText = Dev_NoOp;
  d.ToDevice = Win32_ToDevice;
  d.Stroke = Win32_Stroke;
  d.Fill = Win32_Fill;
  d.Shading = DeclineShading;
  d.Clip = Win32_Clip;
  d.Image_Begin = Dev_NoOp;
  d.Image_Data = Dev_NoOp;
  d.Image_End = Dev_NoOp;
  d.Emphasize = Win32_Emphasize;
  d.SetIcon = Win32_SetIcon;
  d.CacheSave = Win32_CacheSave;
  d.CacheRestore = Win32_CacheRestore;
  d.CacheFree = Win32_CacheFree;
  d.pageRange = &g_win32Pages;
  // These assignments replace the entries set for the same members above, so they must stay after
  // them.
  d.SelectFont = Win32_SelectFont;
  d.ShowText = Win32_ShowText;
  d.Image_Begin = Win32_Image_Begin;
  d.Image_Data = Win32_Image_Data;
  d.Image_End = Win32_Image_End;
  d.Shading = Win32_Shading;
  return d;
}();

// The same object the driver record's pageRange points to, so a change through either is seen by
// both.
PageRange* Win32_PageRange(void) { return &g_win32Pages; }
