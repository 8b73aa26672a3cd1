// The application font pool: one record per font name, sorted in plain byte order.
#include <unistd.h>

#include <cstring>
#include <string>

#include "Parvex.h"
#include "dvi/dvicalls.h"
#include "dvi/dvifont.h"
#include "metricfile.h"
#include "pskernel/psmessage.h"
#include "pskernel/psrestrict.h"
#include "pskernel/psutil.h"

uint32_t AppFont_DefaultWidths[256];

namespace {

AppFont** g_pool = nullptr;
int g_count = 0;
DVIMetricSearch g_search = nullptr;

const char* Search(const char* format, const char* name) { return DVI_FindFontFile(format, name); }

int CompareNames(const char* a, const char* b) {
  return strcmp(a, b);  // strcmp compares as unsigned char
}

}  // namespace

namespace dvi {

const char* FindMetricFile(const char* format, const char* name) { return Search(format, name); }

namespace {

bool ReadWhole(FILE* f, std::vector<uint8_t>& bytes, size_t limit) {
  bytes.clear();
  uint8_t block[65536];
  size_t n;
  bool ok = true;
  while ((n = fread(block, 1, sizeof block, f)) > 0) {
    if (bytes.size() + n > limit) {
      ok = false;
      break;
    }
    bytes.insert(bytes.end(), block, block + n);
  }
  if (ferror(f)) ok = false;
  fclose(f);
  return ok;
}

}  // namespace

bool ReadMetricFile(const char* path, std::vector<uint8_t>& bytes, size_t limit) {
  FILE* f = fopen(path, "rb");
  return f && ReadWhole(f, bytes, limit);
}

bool ReadFontFile(const char* path, std::vector<uint8_t>& bytes, size_t limit) {
  // Entered untrusted so that the read set is the one of the document's own PostScript.
  PS_EnterUntrusted();
  int fd = -1;
  int refused = PS_OpenJudged(path, 'r', &fd);
  PS_LeaveUntrusted();
  if (refused) {
    if (fd >= 0) close(fd);
    PS_message("ERROR: A font file outside the folders a document may read: ", path);
    return false;
  }
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return false;
  }
  return ReadWhole(f, bytes, limit);
}

void Log(const char* prefix, const std::string& text) { PS_message(prefix, text.c_str()); }

}  // namespace dvi

void Init_AppFontPool(void) {
  if (g_pool) return;
  for (uint32_t& w : AppFont_DefaultWidths) w = DEFAULT_WIDTH;
  g_pool = static_cast<AppFont**>(xmalloc(sizeof(AppFont*) * APPFONT_POOL_SIZE, "AppFont pool"));
}

AppFont* AppFont_Lookup(const char* name) {
  Init_AppFontPool();
  if (!g_pool) return nullptr;
  if (!name) name = "";
  int lo = -1, hi = g_count, probe = -1, last = 1;
  while (hi - lo > 1) {
    probe = (lo + hi) / 2;
    last = CompareNames(name, g_pool[probe]->name);
    if (last == 0) return g_pool[probe];
    if (last < 0)
      hi = probe;
    else
      lo = probe;
  }
  int at = probe < 0 ? 0 : probe + (last > 0 ? 1 : 0);
  if (g_count >= APPFONT_POOL_SIZE) {
    PS_message("IPS ERROR: Application Font mapping Pool overfull on: ", name);
    return g_pool[0];
  }
  AppFont* font = static_cast<AppFont*>(xmalloc(sizeof(AppFont), "AppFont"));
  if (!font) return g_count ? g_pool[0] : nullptr;
  size_t len = strlen(name);
  font->name = static_cast<char*>(xmalloc(len + 1, "AppFont name"));
  if (!font->name) {
    xfree(font, "AppFont");
    return g_count ? g_pool[0] : nullptr;
  }
  memcpy(font->name, name, len + 1);
  font->designsize = 1000;
  memmove(g_pool + at + 1, g_pool + at, sizeof(AppFont*) * (g_count - at));
  g_pool[at] = font;
  g_count++;
  return font;
}

AppFont* APP_RegisterFont(const char* name, uint32_t, uint32_t, uint32_t native) {
  PS_message("INFO: APP_RegisterFont ", name);
  AppFont* font = AppFont_Lookup(name);
  if (!font) return nullptr;
  font->native = native;
  if (native) {
    // A native font keeps no metrics of its own: its glyph arrays carry their positions.
    font->widths = AppFont_DefaultWidths;
  } else if (!font->widths) {
    Load_Font_Metrics(font);
  }
  PS_message("INFO: APP_RegisterFont ", "OK");
  return font;
}

int Load_Font_Metrics(AppFont* font) {
  static const struct {
    const char* format;
    int (*load)(AppFont*, const char*);
  } kKinds[] = {{"ovf", Load_VF}, {"vf", Load_VF}, {"tfm", Load_TFM}};
  for (const auto& kind : kKinds) {
    const char* found = Search(kind.format, font->name);
    if (!found) continue;
    std::string path = found;  // the search's buffer is reused by the loaders' own searches
    if (kind.load(font, path.c_str())) return 1;
    break;  // the kind found failed: the others are not tried
  }
  PS_message("ERROR: I can't find metric information (TFM,VF) for font: ", font->name);
  font->widths = AppFont_DefaultWidths;
  return 1;
}

void Select_DVI_Font(AppFont* font, float size) {
  if (DVI_Calls.Select_DVI_Font) DVI_Calls.Select_DVI_Font(font, size);
}

uint8_t** AppFont_Packets(const AppFont* font, uint32_t plane) {
  if (plane == 0) return font->vf_packets;
  if (plane > 255 || !font->vf_super) return nullptr;
  return font->vf_super[plane];
}

const uint32_t* AppFont_Widths(const AppFont* font, uint32_t plane) {
  if (plane == 0 || plane > 255 || !font->width_super || !font->width_super[plane]) return font->widths;
  return font->width_super[plane];
}

void DVI_SetMetricSearch(DVIMetricSearch search) { g_search = search; }

// The fonts a DVI file names are the document's: their search never downloads or makes a file,
// and a name that climbs out with ".." is not found.
const char* DVI_FindFontFile(const char* format, const char* name) {
  if (g_search) return g_search(format, name);
  const char* found = TNSearchUntrusted(format, name);
  // A bracketed text is the library's answer for "cannot tell", not a path.
  if (found && found[0] == '[') return nullptr;
  return found;
}

int AppFontPool_Count(void) { return g_count; }
AppFont* AppFontPool_At(int index) { return index >= 0 && index < g_count ? g_pool[index] : nullptr; }

void AppFont_FreeMetrics(AppFont* font);  // vf.cpp

void AppFontPool_Clear(void) {
  for (int i = 0; i < g_count; i++) {
    AppFont_FreeMetrics(g_pool[i]);
    xfree(g_pool[i]->name, "AppFont name");
    xfree(g_pool[i], "AppFont");
  }
  g_count = 0;
}
