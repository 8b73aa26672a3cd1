// Hyperlink specials of the page being drawn.
#include <cstring>

#include "dvi/dvidraw.h"
#include "specials.h"

namespace {
int g_open = 0;
}

void DVI_HyperlinksReset(void) { g_open = 0; }
int DVI_HyperlinkOpen(void) { return g_open; }

void DVI_HyperlinkSpecial(DVI_Document*, const DVIPage*, char* text, char*, int32_t, int32_t, int32_t, int32_t) {
  if (strncasecmp(text, "html:<a", 7) == 0) g_open = 1;
  if (strncasecmp(text, "html:</a", 8) == 0) g_open = 0;
}
