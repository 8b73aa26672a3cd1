// The colour stack of the page being drawn, the colour setter and the page background.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvipage.h"
#include "dvi/dviview.h"
#include "pskernel/psdict.h"
#include "pskernel/psexec.h"
#include "pskernel/psmessage.h"
#include "pskernel/psobject.h"
#include "pskernel/psstack.h"
#include "pskernel/psutil.h"

namespace {

// Slot k starts right after slot k-1's text and NUL; the top is the colour in force.
char g_area[COLOR_STACK_AREA];
// Null until the first reset; DVI_ColorSpecial tests slot 0 to see whether the stack was ever set
// up.
const char* g_slots[COLOR_STACK_SLOTS];
int g_depth = 0;

// The signed comparison makes bytes from 128 up negative, so they separate words just as blanks
// and control characters do.
inline bool Separator(char c) { return static_cast<signed char>(c) <= 32; }
const char* Skip(const char* s) {
  while (*s && Separator(*s)) s++;
  return s;
}

size_t Top() { return static_cast<size_t>(g_slots[g_depth] - g_area); }

// Stores text (cut at length n) at the slot's start when it fits the area: true.
bool Store(int slot, const char* text, size_t n) {
  // The start comes from the slot below, which must be set already. "Default" in slot 0 fills
  // bytes 0 to 7 with its NUL, so slot 1 starts at 8. Writing a slot may overwrite the texts of
  // the slots above it.
  size_t start = slot == 0 ? 0 : static_cast<size_t>(g_slots[slot - 1] - g_area) + strlen(g_slots[slot - 1]) + 1;
  if (start + n + 1 > sizeof g_area) return false;
  memcpy(g_area + start, text, n);
  g_area[start + n] = 0;
  g_slots[slot] = g_area + start;
  return true;
}

// Runs document text: TeXDict on the dictionary stack, the stacks put back afterwards.
void RunDocumentText(const char* text) {
  // The whole dictionary stack record is copied, and operands left above the old depth are
  // dropped, so a colour text that fails halfway leaves nothing behind for the page.
  PSDictStack dicts = PS_DictStack;
  int depth = PS_VStackCount;
  if (PS_pushstring(text, 1) == 0) {
    int r = PS_exec_StringEx(".TeXrun", 1);
    (void)r;
  }
  PS_DictStack = dicts;
  PS_cutdepth(depth);
}

}  // namespace

void Set_TeX_Color(const char* colour) {
  if (!colour) return;
  const char* s = Skip(colour);
  if (!*s) return;
  int depth = PS_VStackCount;
  if (strcmp(s, "Default") == 0) {
    // Slot 1 of the view's colours is packed with red in the low byte: 0x0000FF gives 1 0 0
    // setrgbcolor.
    uint32_t c = Get_DVI_Color(1);
    PS_pushreal((c & 0xFF) / 255.0f);
    PS_pushreal((c >> 8 & 0xFF) / 255.0f);
    PS_pushreal((c >> 16 & 0xFF) / 255.0f);
    PS_exec_StringEx("setrgbcolor", 1);
    PS_cutdepth(depth);
    return;
  }
  if (*s == '"') {
    RunDocumentText(s + 1);
    return;
  }
  const char* word_end = s;
  while (*word_end && !Separator(*word_end)) word_end++;
  const char* rest = Skip(word_end);
  // A single word, such as a colour name, has no arguments and is run as it stands.
  if (!*rest) {
    RunDocumentText(std::string(s, word_end).c_str());
    return;
  }
  size_t n = static_cast<size_t>(word_end - s);
  // The 8 is the length of "TeXcolor": a model name of up to 103 characters passes, which with the
  // prefix and a NUL makes 112.
  if (n + 8 >= COLOR_MODEL_NAME) {
    PS_message("WARNING: colour model name too long: ", s);
    return;
  }
  // The arguments, then the model's procedure by its name (never text of the document's).
  std::string text(rest);
  // "rgb 1 0 0" becomes "1 0 0 TeXcolorrgb".
  text += " TeXcolor";
  text.append(s, n);
  // A delimiter in the name would end the procedure's name early and start another token, so only
  // letters and digits pass.
  for (size_t i = text.size() - n; i < text.size(); i++)
    if (!isalnum(static_cast<unsigned char>(text[i]))) {
      PS_message("WARNING: not a colour model: ", s);
      return;
    }
  RunDocumentText(text.c_str());
}

// Rebuilds the slots only; the colour in force is not set here. "Default:rgb 1 0 0" gives two
// entries and depth 1. Slot 0 is filled first, so null or empty text still leaves a valid stack.
void DVI_ColorStackReset(const char* text) {
  g_depth = 0;
  Store(0, "Default", 7);
  if (!text || !*text) return;
  int slot = 0;
  const char* p = text;
  while (true) {
    const char* colon = strchr(p, ':');
    size_t n = colon ? static_cast<size_t>(colon - p) : strlen(p);
    if (slot >= COLOR_STACK_SLOTS || !Store(slot, p, n)) {
      PS_message("WARNING: ", "Color Stack Overflow");
      break;
    }
    // Moves only after the entry is stored, so an overflow keeps the entries that fitted.
    g_depth = slot;
    if (!colon) break;
    p = colon + 1;
    slot++;
  }
}

int DVI_ColorStackDepth(void) { return g_depth; }
const char* DVI_ColorStackEntry(int i) { return i >= 0 && i <= g_depth ? g_slots[i] : nullptr; }

void DVI_ColorSpecial(const char* colour) {
  if (!g_slots[0]) DVI_ColorStackReset(nullptr);
  const char* s = Skip(colour);
  if (strncasecmp(s, "push", 4) == 0) {
    s = Skip(s + 4);
    size_t n = strlen(s);
    // The room is checked before the depth changes, since g_depth must always index a stored
    // entry.
    size_t next = Top() + strlen(g_slots[g_depth]) + 1;
    if (g_depth < COLOR_STACK_SLOTS - 1 && next + n + 1 <= sizeof g_area) {
      g_depth++;
      Store(g_depth, s, n);
    } else {
      PS_message("WARNING: ", "Color Stack Overflow");
      // The top entry is replaced when the text fits there.
      if (!Store(g_depth, s, n)) return;
    }
  } else if (strncasecmp(s, "pop", 3) == 0) {
    if (g_depth < 1) {
      PS_message("WARNING: ", "Color Stack Underflow");
      return;
    }
    g_depth--;
  } else {
    // A plain colour replaces the top entry and adds no level, so a later pop returns to the entry
    // beneath it.
    if (!Store(g_depth, s, strlen(s))) {
      PS_message("WARNING: ", "Color Stack Overflow");
      return;
    }
  }
  Set_TeX_Color(g_slots[g_depth]);
}

void DVI_BackgroundSpecial(const char* colour, const char* whole) {
  // A first byte of 1 means the prescanned background is already applied, and the special is then
  // ignored.
  if (DVI_Background[0] == 1) return;
  const char* s = Skip(colour);
  if (!*s) {
    PS_message("WARNING: missing color specification in special: ", whole);
    return;
  }
  size_t n = strnlen(s, sizeof DVI_Background - 1);
  memcpy(DVI_Background, s, n);
  DVI_Background[n] = 0;
}

void DVI_ColorStackText(char* out, int size) {
  if (!out || size < 1) return;
  out[0] = 0;
  size_t used = 0;
  for (int i = 0; i <= g_depth && g_slots[i]; i++) {
    // Counts the ':' before every entry but the first. "Default" and "rgb 1 0 0" need 7 + 10 + 1 =
    // 18 bytes; with 17, only "Default" is written.
    size_t n = strlen(g_slots[i]) + (i ? 1 : 0);
    if (used + n + 1 > static_cast<size_t>(size)) break;  // cut at an entry
    if (i) out[used++] = ':';
    memcpy(out + used, g_slots[i], strlen(g_slots[i]));
    used += strlen(g_slots[i]);
    out[used] = 0;
  }
}

// Follows the push, pop and replace rules of DVI_ColorSpecial on the caller's text, without
// touching the slots or running PostScript. The smallest size accepted, 8, just holds "Default"
// and its NUL.
int DVI_ColorTextApply(char* stack, int size, const char* colour) {
  if (!stack || size < 8) return 0;
  std::string text(stack);
  const char* s = Skip(colour);
  std::string before = text;
  if (strncasecmp(s, "push", 4) == 0) {
    std::string entry = Skip(s + 4);
    size_t entries = 1;
    for (char c : text) entries += c == ':';
    if (entries < COLOR_STACK_SLOTS && text.size() + 1 + entry.size() + 1 <= static_cast<size_t>(size)) {
      text += ':' + entry;
    } else {
      size_t colon = text.rfind(':');
      std::string replaced = (colon == std::string::npos ? std::string() : text.substr(0, colon + 1)) + entry;
      if (replaced.size() + 1 <= static_cast<size_t>(size)) text = replaced;
    }
  } else if (strncasecmp(s, "pop", 3) == 0) {
    size_t colon = text.rfind(':');
    // With a single entry there is no colon, so the pop changes nothing and the result is 0.
    if (colon != std::string::npos) text.resize(colon);
  } else {
    size_t colon = text.rfind(':');
    std::string replaced = (colon == std::string::npos ? std::string() : text.substr(0, colon + 1)) + s;
    if (replaced.size() + 1 <= static_cast<size_t>(size)) text = replaced;
  }
  if (text == before) return 0;
  // Fits because each branch either checked the new length against size or shortened the text.
  memcpy(stack, text.c_str(), text.size() + 1);
  return 1;
}
