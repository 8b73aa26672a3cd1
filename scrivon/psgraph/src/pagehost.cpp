// The page host: the page protocol of a host that draws a document's pages, its .endpage and
// .newpage operators, and the forwarding driver.
#include "psgraph/pspage.h"

#include <cstdio>
#include <cstring>

#include "psgraph/psgraph.h"
#include "psgraph/psgstate.h"
#include "pskernel/psexec.h"
#include "pskernel/psoptable.h"

// ---- The page protocol -------------------------------------------------------------------------

void PageHost_PostScriptMatrix(double x, double y, float matrix[6]) {
  const float s = 1000.0f / 72.0f;
  const float m[6] = {s, 0, 0, s, static_cast<float>(-x * s), static_cast<float>((-y - PageSize[1]) * s)};
  memcpy(matrix, m, sizeof m);
}

void PageHost_SetSize(float width, float height) {
  PageSize[0] = width;
  PageSize[1] = height;
  char text[96];
  snprintf(text, sizeof text, "%.9g %.9g currentpagedevice /PageSize get astore pop", width, height);
  PS_exec_String(text);
}

namespace {

void Style(OutputDriver* driver, const PageStyle& style) {
  memcpy(GC_DefaultMatrix, style.matrix, sizeof style.matrix);
  GC.Background = style.background;
  InitialColor = style.text;
  if (driver) GC.Dev = driver;
}

}  // namespace

int PageHost_FirstPage(OutputDriver* driver, const PageStyle& style) {
  memcpy(GC_DefaultMatrix, style.matrix, sizeof style.matrix);
  return GC_Reset(driver, style.text, style.background);
}

int PageHost_NextPage(OutputDriver* driver, const PageStyle& style) {
  Style(driver, style);
  PS_pagegraphics();
  return 0;
}

int PageHost_OwnPage(OutputDriver* driver, const PageStyle& style) {
  Style(driver, style);
  PS_initgraphics();
  return 0;
}

// ---- .endpage and .newpage ---------------------------------------------------------------------

PageHostHooks PageHost_Hooks = {nullptr, nullptr};

namespace {

int PageHost_EndPageOp(PSExecFrame*, const PSObject*) {
  if (PageHost_Hooks.EndPage) PageHost_Hooks.EndPage();
  return 0;
}

int PageHost_NewPageOp(PSExecFrame*, const PSObject*) {
  if (PageHost_Hooks.NewPage) PageHost_Hooks.NewPage();
  return 0;
}

constexpr PSOperatorRow kPageHostRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "psgraph/pagehost_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(PageHost, kPageHostRows);

}  // namespace

const PSOperatorSet PageHost_Set = {PageHost_Names, nullptr, PageHost_Dispatch, nullptr, nullptr, nullptr};

// ---- The forwarding driver ---------------------------------------------------------------------

namespace {

OutputDriver g_forward;              // the record hosts store into GC.Dev
OutputDriver* g_real = nullptr;      // where its calls go
ForwardHooks g_hooks = {nullptr, false};
PSGraphServices g_services;          // the SVG services as they were before Forward_Start
bool g_servicesWrapped = false;

void Painting() {
  if (g_hooks.Paint) g_hooks.Paint();
}

// A painting slot: the host hears of it, then the real driver draws.
template <auto Slot, typename... A>
auto Paint(A... a) {
  Painting();
  return (g_real->*Slot)(a...);
}

// Any other slot: passed on as it is (a slot the real driver lacks answers as "not supported").
template <auto Slot, typename R, typename... A>
R Pass(A... a) {
  return g_real->*Slot ? (g_real->*Slot)(a...) : R{};
}

void WrapServices() {
  g_services = PSGraph_Services;
  g_servicesWrapped = true;
  PSGraph_Services.SVGWrite_svgmark = [](uint32_t n, const PSObject* o, int c, int f, PSExecFrame* fr) {
    Painting();
    return g_services.SVGWrite_svgmark(n, o, c, f, fr);
  };
  PSGraph_Services.SVGWrite_StartFrames = [] { Painting(), g_services.SVGWrite_StartFrames(); };
  PSGraph_Services.SVGWrite_NextFrame = [] { Painting(), g_services.SVGWrite_NextFrame(); };
  PSGraph_Services.SVGWrite_EndFrames = [] { Painting(), g_services.SVGWrite_EndFrames(); };
  PSGraph_Services.SVGWrite_FrameParams = [](uint32_t k, const PSObject* v) {
    Painting(), g_services.SVGWrite_FrameParams(k, v);
  };
}

}  // namespace

OutputDriver* Forward_Start(OutputDriver* real, const ForwardHooks& hooks) {
  g_real = real;
  g_hooks = hooks;
  OutputDriver& d = g_forward;
  d = *real;  // the name, devices, page range and contexts; every slot is set below
  using O = OutputDriver;
  d.Attach = Pass<&O::Attach, int, void*>;
  d.StartDoc = Pass<&O::StartDoc, int, const char*, int>;
  d.EndDoc = Pass<&O::EndDoc, int>;
  d.InitGraphics = Pass<&O::InitGraphics, int>;
  if (hooks.hostPages) {
    d.BeginPage = [](int, float, const int*, const int*) { return 1; };
    d.EndPage = [] { return 1; };
  } else {
    d.BeginPage = Pass<&O::BeginPage, int, int, float, const int*, const int*>;
    d.EndPage = Pass<&O::EndPage, int>;
  }
  d.SetParam = Pass<&O::SetParam, int, const char*, int>;
  d.GetParam = Pass<&O::GetParam, int, const char*, int*>;
  d.ParamTab = Pass<&O::ParamTab, const DevParam*, const char*>;
  d.SelectFont = Paint<&O::SelectFont>;
  d.SetColor = Pass<&O::SetColor, int, DevColor>;
  d.ShowText = Paint<&O::ShowText, float, float, const uint8_t*, uint32_t, float, float>;
  d.ToDevice = Pass<&O::ToDevice, int, int*, int>;
  d.Stroke = Paint<&O::Stroke, const PathElem*, int>;
  d.Fill = Paint<&O::Fill, const PathElem*, int, int>;
  d.Shading = Paint<&O::Shading, ShadingRec*>;
  d.Clip = Pass<&O::Clip, int, const PathElem*, int, int>;
  d.Image_Begin = Paint<&O::Image_Begin, ImageRec*, int, ImagePassThrough*, const uint8_t*>;
  d.Image_Data = Paint<&O::Image_Data, ImageRec*, const uint8_t*, int>;
  d.Image_End = Paint<&O::Image_End, ImageRec*, void*, int, int, int>;
  d.Emphasize = Pass<&O::Emphasize, int, DevColor>;
  d.SetIcon = Pass<&O::SetIcon, int, float, float, void*, int, int>;
  d.CacheSave = Pass<&O::CacheSave, void*, int, int, int, int>;
  d.CacheRestore = Pass<&O::CacheRestore, int, void*, int, int, int, int>;
  d.CacheFree = Pass<&O::CacheFree, int, void*>;
  d.LinkBegin = Paint<&O::LinkBegin, const char*>;
  d.AddDest = Paint<&O::AddDest, int, int, int, int, const char*, const char*>;
  d.LinkEnd = Paint<&O::LinkEnd>;
  d.FindDest = Pass<&O::FindDest, int, const char*, int, float>;
  d.Special = Paint<&O::Special, const char*>;
  d.DeviceMark = Paint<&O::DeviceMark, uint32_t, const PSObject*, int, int, PSExecFrame*>;
  // A slot the real driver lacks stays null: callers test those ("not supported").
  const OutputDriver& r = *real;
  auto keepNull = [&](auto slot) {
    if (!(r.*slot)) d.*slot = nullptr;
  };
  keepNull(&O::Attach), keepNull(&O::StartDoc), keepNull(&O::EndDoc), keepNull(&O::InitGraphics);
  keepNull(&O::SetParam), keepNull(&O::GetParam), keepNull(&O::ParamTab), keepNull(&O::SelectFont);
  keepNull(&O::SetColor), keepNull(&O::ShowText), keepNull(&O::ToDevice), keepNull(&O::Stroke);
  keepNull(&O::Fill), keepNull(&O::Shading), keepNull(&O::Clip), keepNull(&O::Image_Begin);
  keepNull(&O::Image_Data), keepNull(&O::Image_End), keepNull(&O::Emphasize), keepNull(&O::SetIcon);
  keepNull(&O::CacheSave), keepNull(&O::CacheRestore), keepNull(&O::CacheFree), keepNull(&O::LinkBegin);
  keepNull(&O::AddDest), keepNull(&O::LinkEnd), keepNull(&O::FindDest), keepNull(&O::Special);
  keepNull(&O::DeviceMark);
  if (!hooks.hostPages) keepNull(&O::BeginPage), keepNull(&O::EndPage);
  if (!g_servicesWrapped) WrapServices();
  return &g_forward;
}

void Forward_Stop(void) {
  if (g_servicesWrapped) PSGraph_Services = g_services;
  g_servicesWrapped = false;
  g_hooks = {nullptr, false};
}

const OutputDriver* Dev_Real(const OutputDriver* driver) {
  return driver == &g_forward && g_real ? g_real : driver;
}
