// Hyperlink specials of the page being drawn: "html:<a href=...>", "html:<a name=...>" and
// "html:</a>" become the driver's links (LinkBegin, one AddDest per line of the link's text,
// LinkEnd) and named destinations (FindDest).  The link's rectangles are measured: drawing inside
// an open anchor widens bounding-box accumulator 0, and each text run widens the accumulator of
// its baseline (accumulators 1 to 7).
#include <cstdio>
#include <cstring>

#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvipage.h"
#include "dvi/dviview.h"
#include "pdfspecials.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgstate.h"
#include "psgraph/psmatrix.h"
#include "pskernel/psmessage.h"
#include "specials.h"

namespace {

// The first four values name the kind of the open anchor and kNone means that none is open; kBoxes
// is no kind but the number of boxes, 0 to 7.
enum { kNone = 0, kCommand = 2, kNamed = 3, kLink = 4, kBoxes = 8 };

// The one anchor that can be open. Box 0 collects drawing in general, and box i from 1 up belongs
// to the baseline in baseline[i] once tagged[i] is set. count is the number of boxes in use,
// current the one that took the last text run.
struct Anchor {
  int kind = kNone;
  float x = 0, y = 0;
  char target[256] = "";
  char keys[256] = "/Border[0 0 0]";
  int count = 0, current = 0;
  bool tagged[kBoxes] = {};
  float baseline[kBoxes] = {};
} g_anchor;

// The corners are inverted, so the first point widened into the box sets both of them, and an
// untouched box fails NonEmpty.
const float kEmpty[4] = {1e32f, 1e32f, -1e32f, -1e32f};

void Empty(int n) { BBox_Set(n, kEmpty[0], kEmpty[1], kEmpty[2], kEmpty[3]); }
bool NonEmpty(const BBoxBox& b) { return b.x0 < b.x1 && b.y0 < b.y1; }
bool Contains(const BBoxBox& outer, const BBoxBox& inner) {
  return outer.x0 <= inner.x0 && outer.y0 <= inner.y0 && outer.x1 >= inner.x1 && outer.y1 >= inner.y1;
}

void Copy(char* to, const char* from) {
  // strncpy writes no terminator when the source has 255 characters or more, so longer text is cut
  // there and ended by hand.
  strncpy(to, from, 255);
  to[255] = 0;
}

// The point must already be in device coordinates: callers pass it through GC.CTM first.
void Widen(int n, float x, float y) {
  BBoxBox& b = BBoxAcc.box[n];
  if (x < b.x0) b.x0 = x;
  if (y < b.y0) b.y0 = y;
  if (x > b.x1) b.x1 = x;
  if (y > b.y1) b.y1 = y;
}

// Measures an empty link if need be, hands the boxes to the driver and forgets the anchor. x
// matters only for a link without drawing; position 0 limits the boxes handed over.
void Close(DVI_Document* doc, int64_t position, float x) {
  const int kind = g_anchor.kind;
  if (kind == kLink) {
    bool any = false;
    for (int i = 0; i < g_anchor.count; i++) any = any || NonEmpty(BBoxAcc.box[i]);
    if (!any) {
      // An empty link: a line from its start to the closing point, a quarter of the first
      // font's size (in 2^-12 of its DVI size) high.
      int32_t d = doc && doc->fonts ? doc->fonts->scaled / 4096 : 0;
      // With a first font scaled to 655360, d is 655360 / 4096 = 160, so the box reaches from the
      // anchor's y to 160 above it. Without fonts d is 0.
      float pts[2][2] = {{g_anchor.x, g_anchor.y}, {x, g_anchor.y - static_cast<float>(d)}};
      for (auto& p : pts) {
        Matrix_Transform(GC.CTM, &p[0], &p[1]);
        // This has to come before accumulator 0 is switched off below.
        BBox_AddPoint(p[0], p[1]);
      }
    }
  }
  BBox_Enable(0, 0);
  int count = g_anchor.count;
  // At the page end just the general box and the first baseline's box remain candidates.
  if (position == 0 && count > 2) count = 2;
  if (kind == kLink && GC.Dev) {
    if (GC.Dev->AddDest)
      for (int i = 0; i < count; i++) {
        const BBoxBox& b = BBoxAcc.box[i];
        if (!NonEmpty(b)) continue;
        bool inside = false;
        // A box lying within another one would repeat its area, so it is left out: if box 0 covers
        // the lines, it goes out in their place.
        for (int j = 0; j < count && !inside; j++)
          inside = j != i && NonEmpty(BBoxAcc.box[j]) && Contains(BBoxAcc.box[j], b);
        if (inside) continue;
        GC.Dev->AddDest(Float_ToInt(b.x0), Float_ToInt(b.y0), Float_ToInt(b.x1), Float_ToInt(b.y1), g_anchor.target,
                        g_anchor.keys);
      }
    // Called even when no box went out, to pair with the LinkBegin made at opening.
    if (GC.Dev->LinkEnd) GC.Dev->LinkEnd();
  }
  g_anchor.kind = kNone;
  g_anchor.count = 0;
}

// Reads the attributes of "<a ...", cutting the final '>' off in the caller's buffer, and starts
// measuring if one of them gave the anchor a kind.
void Open(const DVIPage* page, char* rest, float x, float y) {
  g_anchor.kind = kNone;
  // Keys of the previous link must not carry over to this one.
  Copy(g_anchor.keys, "/Border[0 0 0]");
  g_anchor.x = x, g_anchor.y = y;
  size_t n = strlen(rest);
  if (n && rest[n - 1] == '>') rest[n - 1] = 0;
  // Anchors are the links of drivers that take them (the page view's regions are its own).
  if (!GC.Dev || !GC.Dev->LinkBegin) return;
  char* p = rest + 2;  // after "<a"
  char *name = nullptr, *value = nullptr;
  while ((p = Next_Special_Attr(p, &name, &value))) {
    if (!value) {
      // Reading stops here, but a kind set by an earlier attribute stands.
      PS_message("Loss address/name for hyperkey:", name);
      break;
    }
    if (strcasecmp(name, "href") == 0) {
      g_anchor.kind = kLink;
      Copy(g_anchor.target, value);
      // The driver hears of the link at once, while the keys go out with AddDest in Close; a pdf
      // attribute after the href therefore still counts.
      GC.Dev->LinkBegin(g_anchor.target);
    } else if (strcasecmp(name, "name") == 0) {
      g_anchor.kind = kNamed;
      // Names containing "@line." open an anchor but are not reported as destinations.
      if (!strstr(value, "@line.") && GC.Dev->FindDest) GC.Dev->FindDest(value, page ? page->index : 0, y);
    } else if (strcasecmp(name, "do") == 0) {
      // A command anchor is measured like a link, yet Close sends nothing to the driver for it.
      g_anchor.kind = kCommand;
      break;
    } else if (strcasecmp(name, "pdf") == 0) {
      // The document's entries are read and written again: only the link's look goes out.
      Copy(g_anchor.keys, DVI_PdfLinkKeys(value).c_str());
      if (GC.Dev->FindDest && !(DVI_View.flags & 1)) Copy(g_anchor.keys, "/Border[0 0 0]");
      break;
    } else {
      PS_message("Unknown Anchor key: ", name);
      break;
    }
  }
  if (g_anchor.kind == kNone) return;
  g_anchor.current = 0;
  // A named anchor keeps the single box 0; links and commands get box 1 as well, ready for their
  // first baseline.
  g_anchor.count = 1;
  g_anchor.tagged[0] = false;
  Empty(0);
  BBox_Enable(0, 1);
  if (g_anchor.kind == kLink || g_anchor.kind == kCommand) {
    g_anchor.tagged[1] = false;
    Empty(1);
    g_anchor.count = 2;
    g_anchor.current = 1;
  }
}

}  // namespace

// Drops the anchor without telling the driver, unlike Close.
void DVI_HyperlinksReset(void) {
  g_anchor.kind = kNone;
  g_anchor.count = 0;
}

int DVI_HyperlinkOpen(void) { return g_anchor.kind != kNone; }

void DVI_HyperlinkSpecial(DVI_Document* doc, const DVIPage* page, char* text, char*, int32_t h, int32_t v,
                          int32_t hdiv, int32_t vdiv) {
  if (hdiv < 1) hdiv = 1;
  if (vdiv < 1) vdiv = 1;
  const float x = static_cast<float>(h / hdiv), y = static_cast<float>(v / vdiv);
  // "html:" takes five characters, so the tag starts at text[5]; with seven characters text[7] is
  // the terminator and can still be read.
  if (strlen(text) < 7 || text[5] != '<') return;
  char c = text[6];
  bool opening = c == 'a' || c == 'A';
  bool closing = c == '/' && (text[7] == 'a' || text[7] == 'A');
  if (opening) {
    // Anchors do not nest: a new one ends the one before it.
    if (g_anchor.kind != kNone) Close(doc, 1, x);
    Open(page, text + 5, x, y);
  } else if (closing && g_anchor.kind != kNone) {
    Close(doc, 1, x);
  }
}

// Opens a link from a ready target and keys, with the same state that Open leaves for an href.
void DVI_HyperlinkBegin(DVI_Document* doc, const DVIPage*, const char* target, const char* keys, int32_t h, int32_t v,
                        int32_t hdiv, int32_t vdiv) {
  if (hdiv < 1) hdiv = 1;
  if (vdiv < 1) vdiv = 1;
  const float x = static_cast<float>(h / hdiv), y = static_cast<float>(v / vdiv);
  if (g_anchor.kind != kNone) Close(doc, 1, x);
  g_anchor.kind = kNone;
  if (!GC.Dev || !GC.Dev->LinkBegin || !target || !*target) return;
  Copy(g_anchor.keys, keys && *keys ? keys : "/Border[0 0 0]");
  Copy(g_anchor.target, target);
  g_anchor.x = x, g_anchor.y = y;
  g_anchor.kind = kLink;
  GC.Dev->LinkBegin(g_anchor.target);
  g_anchor.tagged[0] = g_anchor.tagged[1] = false;
  Empty(0);
  Empty(1);
  BBox_Enable(0, 1);
  g_anchor.count = 2;
  g_anchor.current = 1;
}

void DVI_HyperlinkEnd(DVI_Document* doc, int32_t h, int32_t hdiv) {
  if (g_anchor.kind == kNone) return;
  if (hdiv < 1) hdiv = 1;
  Close(doc, 1, static_cast<float>(h / hdiv));
}

// The page end closes an open anchor with position 0.
void DVI_HyperlinkClose(DVI_Document* doc, int32_t h, int32_t hdiv) {
  if (g_anchor.kind == kNone) return;
  if (hdiv < 1) hdiv = 1;
  Close(doc, 0, static_cast<float>(h / hdiv));
}

void DVI_HyperlinkMeasureRun(float x, float y, float width, float height, float depth) {
  if (g_anchor.kind == kNone || g_anchor.count < 1) return;
  int n = g_anchor.current;
  if (g_anchor.count > 1) {
    // A fresh box accepts any baseline; a tagged one is kept while y equals its baseline exactly.
    if (!g_anchor.tagged[n] || g_anchor.baseline[n] == y) {
      // the current one
    } else {
      int found = -1;
      for (int i = 1; i < g_anchor.count; i++)
        if (g_anchor.tagged[i] && g_anchor.baseline[i] == y) found = i;
      if (found >= 0) {
        n = found;
      } else if (g_anchor.count < kBoxes) {
        // A new baseline takes the next box. Once the eight are used up, its run widens the
        // current box instead.
        n = g_anchor.count++;
        Empty(n);
      }
    }
    if (!g_anchor.tagged[n]) g_anchor.tagged[n] = true, g_anchor.baseline[n] = y;
    g_anchor.current = n;
  }
  // A run at (100, 200) with width 50, height 8 and depth 2 gives the corners (100, 192) and (150,
  // 202) before the transformation.
  float pts[2][2] = {{x, y - height}, {x + width, y + depth}};
  for (auto& p : pts) {
    Matrix_Transform(GC.CTM, &p[0], &p[1]);
    Widen(n, p[0], p[1]);
  }
}
