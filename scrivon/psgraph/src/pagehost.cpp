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

// The forwarding slots of a slot's type: PAINT, the host hears of a painting, then the real
// driver draws; PASS, handed on as it is (a slot the real driver lacks answers as "not
// supported").
template <auto Slot, typename Type = decltype(Slot)>
struct Forward;
template <auto Slot, typename R, typename... A>
struct Forward<Slot, R (*OutputDriver::*)(A...)> {
  static R PAINT(A... a) {
    Painting();
    return (g_real->*Slot)(a...);
  }
  static R PASS(A... a) { return g_real->*Slot ? (g_real->*Slot)(a...) : R{}; }
};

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
  // Every slot as its row says; a slot the real driver lacks stays null: callers test those
  // ("not supported").
#define DRIVER_SLOT(result, name, parameters, forwarding, recording, answer) \
  d.name = real->name ? Forward<&O::name>::forwarding : nullptr;
#define DRIVER_DATA(type, name)
#include "psgraph/psdriver_slots.def"
  if (hooks.hostPages) {
    d.BeginPage = [](int, float, const int*, const int*) { return 1; };
    d.EndPage = [] { return 1; };
  }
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
