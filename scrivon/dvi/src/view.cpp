// Stand-ins for the page view's state and the TeX engine, with their defaults.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dvi/dviview.h"
#include "dvi/dvidraw.h"
#include "dvifile/dviformat.h"
#include "metricfile.h"
#include "pskernel/psmessage.h"

DVIViewState DVI_View;

namespace {

// Zeroes the bytes a page at a time, leaving the pages that are zero already unwritten: the stop
// points and regions of a run that records none (an export) never get memory of their own.
void ClearView(void* p, size_t n) {
  constexpr size_t kPage = 4096;
  static const unsigned char zeros[kPage] = {};
  auto* b = static_cast<unsigned char*>(p);
  for (size_t at = 0; at < n; at += kPage) {
    const size_t k = n - at < kPage ? n - at : kPage;
    if (memcmp(b + at, zeros, k) != 0) memset(b + at, 0, k);
  }
}

}  // namespace

void DVI_ResetView(void) {
  ClearView(&DVI_View, sizeof DVI_View);
  DVI_View.flags = DVI_VIEW_FLAGS_DEFAULT;
  DVI_View.highlightMath = 1;
}

namespace {
struct ViewDefaults {
  ViewDefaults() { DVI_ResetView(); }
} g_viewDefaults;
}  // namespace

uint32_t Get_DVI_Color(int slot) { return slot >= 0 && slot < 64 ? DVI_View.colors[slot] : 0; }

// ---- The engine stand-in ------------------------------------------------------------------------

namespace {

struct Engine {
  DVIBUF_Header header{};
  std::vector<uint8_t> bytes;        // the buffer: pages without their font definitions
  std::vector<int64_t> offsets;      // every page's bop, then the end of the last
  std::vector<int32_t> count0;
  std::map<uint32_t, TeXFontInfo> fonts;
  int chunk = 512;
  int step = 0;
  int32_t allPages = 0;
  // The colour stack at each page's start, as the engine keeps it (null: "Default" alone).
  std::vector<std::string> stacks;
  std::vector<char*> stackTexts;
};

Engine* g_engine = nullptr;

uint32_t BE(const uint8_t* b, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | b[i];
  return v;
}

void Release(Engine& e, int32_t pages) {
  e.header.pages = pages;
  // The page being typeset is readable in part: the engine paused in its middle.
  int64_t end = e.offsets[pages];
  if (pages < e.allPages) end += (e.offsets[pages + 1] - e.offsets[pages]) / 2;
  e.header.total = end;
  e.header.pause = pages < e.allPages ? 1 : 0;
}


// The stand-in's side of the call table.
int32_t StandInGet(DVIBUF_Header* header, int64_t position, const uint8_t** out) {
  if (!g_engine || header != &g_engine->header || position < 0 || position >= header->total) return 0;
  int64_t n = std::min<int64_t>(g_engine->chunk, header->total - position);
  *out = g_engine->bytes.data() + position;
  return static_cast<int32_t>(n);
}

int StandInFontInfo(uint32_t number, TeXFontInfo* info) {
  auto it = g_engine->fonts.find(number);
  if (it == g_engine->fonts.end()) return 0;
  *info = it->second;
  return 1;
}

int StandInContinue(TeXPause*) {
  Engine& e = *g_engine;
  int32_t pages = e.step <= 0 ? e.allPages : std::min(e.allPages, e.header.pages + e.step);
  Release(e, pages);
  return e.header.pause;
}

DVIEngineCalls g_calls{};  // the engine in use; no header: none

}  // namespace

void DVI_SetEngine(const DVIEngineCalls* calls) {
  delete g_engine;
  g_engine = nullptr;
  g_calls = calls ? *calls : DVIEngineCalls{};
}

DVIBUF_Header* DVI_EngineHeader(void) { return g_calls.header; }

int32_t DVIBUF_Get(DVIBUF_Header* header, int64_t position, const uint8_t** out) {
  if (!g_calls.header || !g_calls.get) return 0;
  return g_calls.get(header, position, out);
}

int GetTeXFontInfo(uint32_t number, TeXFontInfo* info) {
  if (!g_calls.header || !g_calls.fontinfo) {
    PS_message("ERROR: Yet not inialized call of ", "GetTeXFontInfo");
    return 0;
  }
  return g_calls.fontinfo(number, info);
}

int ContinueTeX(TeXPause* pause) {
  if (!g_calls.header || !g_calls.cont) {
    PS_message("ERROR: Yet not inialized call of ", "ContinueTeX");
    return 0;
  }
  return g_calls.cont(pause);
}

void DVIEngine_Unload(void) { DVI_SetEngine(nullptr); }

// The stand-in becomes the engine of the table.
static void UseStandIn(Engine* e) {
  e->header.firstfont = -1;
  DVIEngineCalls calls{&e->header, StandInGet, StandInFontInfo, StandInContinue};
  DVI_SetEngine(&calls);
  g_engine = e;
}

void DVIEngine_LoadBytes(const uint8_t* bytes, size_t size, int chunk) {
  DVIEngine_Unload();
  auto e = new Engine;
  e->chunk = chunk < 1 ? 1 : chunk;
  if (size) e->bytes.assign(bytes, bytes + size);
  e->header.total = static_cast<int64_t>(e->bytes.size());
  UseStandIn(e);
}

int DVIEngine_Load(const char* path, int chunk, int step) {
  DVIEngine_Unload();
  std::vector<uint8_t> file;
  if (!dvi::ReadMetricFile(path, file, size_t{1} << 31)) return 0;
  if (file.size() < 15 || file[0] != DVI_OP_PRE) return 0;
  // The trailer: post_post, q, id, then at least four 223.
  size_t end = file.size();
  while (end > 0 && file[end - 1] == DVI_OP_TRAILER) end--;
  if (file.size() - end < 4 || end < 6) return 0;
  int64_t post = BE(&file[end - 5], 4);
  if (post <= 0 || post + 29 > static_cast<int64_t>(end) || file[post] != DVI_OP_POST) return 0;
  auto e = new Engine;
  e->chunk = chunk < 1 ? 1 : chunk;
  e->step = step;
  e->header.num = BE(&file[2], 4);
  e->header.den = BE(&file[6], 4);
  e->header.mag = BE(&file[10], 4);
  // The fonts of the postamble answer the engine's font questions.
  for (int64_t at = post + 29; at < static_cast<int64_t>(end);) {
    uint8_t op = file[at];
    if (op < DVI_OP_FNT_DEF1 || op > DVI_OP_FNT_DEF4) break;
    uint64_t n = DVI_CommandLength(&file[at], end - at);
    if (!n) break;
    int k = DVI_ParameterBytes(op);
    TeXFontInfo info{};
    uint32_t number = BE(&file[at + 1], k);
    info.checksum = BE(&file[at + 1 + k], 4);
    info.scaled = static_cast<int32_t>(BE(&file[at + 5 + k], 4));
    info.designsize = BE(&file[at + 9 + k], 4);  // DVI units: 2^-16 pt in a TeX file
    size_t len = file[at + 13 + k] + file[at + 14 + k];
    memcpy(info.name, &file[at + 15 + k], std::min<size_t>(len, 255));
    e->fonts[number] = info;
    at += static_cast<int64_t>(n);
  }
  // The pages, copied without their font definitions; the colour specials give each page the
  // stack it begins with.
  std::vector<char> stack(COLOR_STACK_AREA, 0);
  memcpy(stack.data(), "Default", 8);
  size_t pre = 15u + file[14];
  e->bytes.assign(file.begin(), file.begin() + std::min<size_t>(pre, file.size()));
  for (size_t at = pre; at < static_cast<size_t>(post);) {
    uint64_t n = DVI_CommandLength(&file[at], post - at);
    if (!n) break;
    uint8_t op = file[at];
    if (op == DVI_OP_BOP) {
      e->offsets.push_back(static_cast<int64_t>(e->bytes.size()));
      e->count0.push_back(static_cast<int32_t>(BE(&file[at + 1], 4)));
      e->stacks.push_back(strcmp(stack.data(), "Default") ? stack.data() : "");
    }
    if (op >= DVI_OP_XXX1 && op <= DVI_OP_XXX4) {
      int k = DVI_ParameterBytes(op);
      uint64_t length = BE(&file[at + 1], k);
      if (length >= 5 && length + 1 + k <= n && memcmp(&file[at + 1 + k], "color", 5) == 0) {
        std::string text(reinterpret_cast<const char*>(&file[at + 1 + k]), length);
        if (text.size() == 5 || static_cast<signed char>(text[5]) <= 32)
          DVI_ColorTextApply(stack.data(), COLOR_STACK_AREA, text.c_str() + (text.size() > 5 ? 6 : 5));
      }
    }
    if (!(op >= DVI_OP_FNT_DEF1 && op <= DVI_OP_FNT_DEF4)) e->bytes.insert(e->bytes.end(), file.begin() + at, file.begin() + at + n);
    at += n;
  }
  e->allPages = static_cast<int32_t>(e->offsets.size());
  e->offsets.push_back(static_cast<int64_t>(e->bytes.size()));
  e->count0.push_back(0);
  e->header.offsets = e->offsets.data();
  e->header.count0 = e->count0.data();
  bool coloured = false;
  for (const std::string& t : e->stacks) {
    e->stackTexts.push_back(t.empty() ? nullptr : const_cast<char*>(t.c_str()));
    coloured = coloured || !t.empty();
  }
  if (coloured) e->header.colorstacks = e->stackTexts.data();
  UseStandIn(e);
  Release(*e, 0);
  if (step <= 0) Release(*e, e->allPages);
  return 1;
}
