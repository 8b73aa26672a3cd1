// The special table, the dispatch of a drawn page's specials, and the PostScript literal and
// picture specials.
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvipage.h"
#include "dvi/dviview.h"
#include "psgraph/psgstate.h"
#include "psgraph/pspath.h"
#include "pskernel/psdict.h"
#include "pskernel/psexec.h"
#include "pskernel/psfile.h"
#include "pskernel/psmessage.h"
#include "pskernel/psobject.h"
#include "pskernel/psstack.h"
#include "pskernel/psutil.h"
#include "pdfspecials.h"
#include "specials.h"

namespace {

// Matches a DVI special's text against a sorted keyword table and runs what the code found there
// selects: a handler of the component, PostScript in the page's interpreter, or a registered
// procedure. Register_Special keeps the order that Search needs; Do_Special then looks for a
// keyword that begins the text, Lookup_Special for a whole one. An empty table makes both give up,
// so Init_Special_Table has to run first. Literals and pictures share the page's operand and
// dictionary stacks, which is why the helpers record them and put them back. The parsers cut the
// caller's text up in place by writing zeros into it.
struct Entry {
  uint32_t code;
  const char* keyword;
};

// Entries 0 to g_count - 1 are in use, ordered by folded first byte and then by strcasecmp.
// Uncopied keywords must outlive the table.
Entry g_entries[SPECIAL_TABLE_SIZE];
// g_index[c] is the first entry whose keyword starts with the folded byte c, and g_index[c + 1] is
// one past the last. The 257th element gives byte 255 an end as well.
int32_t g_index[257];
int32_t g_count = 0;
bool g_initialised = false;

// The inner cast keeps bytes above 127 inside the range tolower accepts; the outer one makes the
// result usable as a bucket number.
inline unsigned Fold(char c) { return static_cast<unsigned char>(tolower(static_cast<unsigned char>(c))); }
// As signed char, bytes from 128 up are negative and count as separators too. So does the
// terminating zero, hence the test for it before each skipping loop's call.
inline bool Separator(char c) { return static_cast<signed char>(c) <= 32; }

// The bucket search: the entry (exact match) or -1, and the insertion position.
int Search(const char* keyword, int* insert) {
  unsigned c = Fold(keyword[0]);
  // Both bounds stand just outside the bucket. An empty bucket starts with hi - lo == 1, skips the
  // loop and leaves mid at -1, so the insertion position is the bucket's start.
  int lo = g_index[c] - 1, hi = g_index[c + 1];
  int mid = -1, cmp = 0;
  while (hi - lo > 1) {
    mid = (lo + hi) / 2;
    cmp = strcasecmp(keyword, g_entries[mid].keyword);
    if (cmp == 0) {
      *insert = mid;
      return mid;
    }
    if (cmp < 0)
      hi = mid;
    else
      lo = mid;
  }
  *insert = mid < 0 ? g_index[c] : mid + (cmp > 0 ? 1 : 0);
  return -1;
}

// strtod follows the locale, and one with a decimal comma would read "0.5" as 0, so the thread is
// switched to "C" numerics for the call. Trailing text is accepted ("12pt" gives 12); no digits,
// an infinity or a NaN gives 0 with ok false.
double CNumber(const char* text, bool* ok) {
  static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  locale_t old = uselocale(c_locale);
  char* end = nullptr;
  double v = strtod(text, &end);
  uselocale(old);
  *ok = end != text && std::isfinite(v);
  return *ok ? v : 0;
}

// Document text: run restricted already (the page is); TeXDict on top, the stacks put back.
void RunLiteral(const char* text, bool toplevel) {
  PSDictStack dicts = PS_DictStack;
  int depth = PS_VStackCount;
  if (PS_pushstring(text, 1) == 0) {
    if (toplevel)
      PS_exec_String(".TeXrun");
    else
      PS_exec_StringEx(".TeXrun", 1);
  }
  PS_DictStack = dicts;
  PS_cutdepth(depth);
}

// A literal special's text: run restricted already (the page is), in the stacks the page's earlier
// literals left (picture code saves in one special and restores in a later one); the page end
// puts both stacks back, and so does a literal that fails.  The text is read as the page's program is, from a stream of no save
// level, so that its code may restore a save made before it.  With toplevel 0 a procedure brace
// left open stays open for the next literal.
void RunRaw(const char* text, int toplevel) {
  // A literal that fails leaves the stacks as they were before it: its half-done begin or save
  // operands would pile up special after special.
  const PSDictStack dicts = PS_DictStack;
  const int depth = PS_VStackCount;
  int slot;
  if (PS_stringfile(reinterpret_cast<const uint8_t*>(text), static_cast<int>(strnlen(text, 1 << 30)), &slot))
    return;
  PSFile* f = PS_fileslot(slot);
  f->savelevel = 0;
  const uint16_t generation = f->generation;
  // On success the stacks stay as the code left them, unlike in RunLiteral.
  int r = PS_exec_Stream(slot, nullptr, toplevel);
  // The code may have closed the stream itself and the slot may hold another file by now, so it is
  // closed only while open and of the same generation.
  if (f->savelevel >= 0 && f->generation == generation) PS_closefile(slot);
  if (r) {
    PS_handleerror(r);
    PS_DictStack = dicts;
    PS_cutdepth(depth);
  }
}

void Exec(const char* text) { PS_exec_StringEx(text, 1); }

void MoveTo(float x, float y) {
  // The depth is taken before the operands are pushed, so a moveto that fails leaves neither of
  // them behind.
  int depth = PS_VStackCount;
  PS_pushreal(x);
  PS_pushreal(y);
  Exec("moveto");
  PS_cutdepth(depth);
}

// ---- Picture specials ----------------------------------------------------------------------

struct PictureKey {
  const char* keyword;
  int type;  // 0 string, 1 number, 2 none
};
// The file keywords must stay the first three: Parse_PSFile_Special tells a file name from a
// placement by an index below 3.
const PictureKey kPictureKeys[] = {
    {"psfile", 0}, {"ifffile", 0}, {"tekfile", 0}, {"hsize", 1}, {"vsize", 1}, {"hoffset", 1},
    {"voffset", 1}, {"hscale", 1}, {"vscale", 1}, {"angle", 1}, {"llx", 1}, {"lly", 1},
    {"urx", 1}, {"ury", 1}, {"rwi", 1}, {"rhi", 1}, {"clip", 2},
};
constexpr int kPictureKeyCount = sizeof kPictureKeys / sizeof kPictureKeys[0];

}  // namespace

// Takes one keyword from p and returns where the next call continues, or null at the end. The
// keyword and value point into the text, which must outlive them. "hscale = 50 angle=90" gives
// hscale with 50 first, then angle with 90.
char* Next_PSFile_Keyword(char* p, PSFileKeyword* out) {
  while (*p && Separator(*p)) p++;
  if (!*p) return nullptr;
  out->keyword = p;
  out->value = const_cast<char*>("");
  out->number = 0;
  out->index = -1;
  while (*p && !Separator(*p) && *p != '=') p++;
  // The ending character is kept before a zero overwrites it, since "=" there means that a value
  // follows directly.
  char after = *p;
  if (*p) *p++ = 0;
  for (int i = 0; i < kPictureKeyCount; i++)
    if (strcasecmp(out->keyword, kPictureKeys[i].keyword) == 0) out->index = i;
  // Unknown keywords and "clip" take no value; what follows is left for the next call.
  if (out->index < 0 || kPictureKeys[out->index].type == 2) return p;
  if (Separator(after) && after) {
    while (*p && Separator(*p)) p++;
    if (*p == '=') after = *p++;
  }
  if (after == '=') {
    while (*p && Separator(*p)) p++;
    // An unquoted value ends at a blank, a quoted one at the same quote, so a quoted file name may
    // contain blanks.
    char close = ' ';
    if (*p == '\'' || *p == '"') close = *p++;
    out->value = p;
    while (*p && *p != close) p++;
    if (*p) *p++ = 0;
  }
  if (kPictureKeys[out->index].type == 1) {
    bool ok = false;
    out->number = CNumber(out->value, &ok);
    // The number becomes 0 and the keyword still counts, so its placement procedure runs with 0.
    if (!ok) {
      std::string m = std::string("Non-numeric value (") + out->value + ") given for keyword " + out->keyword;
      PS_message("special: ", m.c_str());
      out->number = 0;
    }
  }
  return p;
}

// Expects the whole special, "psfile" included, because that keyword carries the name. The first
// pass cuts text up, so the second, which runs the placements, reads the copy made before it.
void Parse_PSFile_Special(char* text, char* name, int size) {
  name[0] = 0;
  // First the file name, then the placement procedures in the special's order.
  std::string copy(text);
  PSFileKeyword k;
  int n = 0;
  for (char* p = text; (p = Next_PSFile_Keyword(p, &k)); n++) {
    if (k.index < 0) {
      // A leading word that is no keyword but names a readable file is taken as the picture's
      // name.
      if (n == 0 && !name[0] && access(k.keyword, R_OK) == 0) {
        snprintf(name, static_cast<size_t>(size), "%s", k.keyword);
      } else {
        PS_message("Unknown keyword in \\special will be ignored: ", k.keyword);
      }
    } else if (k.index <= 2) {
      // The first name holds, cut to size - 1 characters if longer.
      if (name[0])
        PS_message("More than one \\special psfile given ignored: ", k.value);
      else
        snprintf(name, static_cast<size_t>(size), "%s", k.value);
    }
  }
  for (char* p = &copy[0]; (p = Next_PSFile_Keyword(p, &k));) {
    if (k.index < 3) continue;
    int depth = PS_VStackCount;
    if (kPictureKeys[k.index].type == 1) PS_pushreal(static_cast<float>(k.number));
    // The procedure's name is the keyword as written: a name object, never program text.
    std::string proc = std::string("@") + k.keyword;
    PSObject obj = PS_makename(PS_namen(proc.c_str(), proc.size(), 1), 1);
    int r = PS_exec(&obj, 1, nullptr);
    if (r) PS_handleerror(r);
    // Whatever a placement procedure leaves on the operand stack is dropped before the next one.
    PS_cutdepth(depth);
  }
}

void Init_Special_Table(void) {
  // A second call must not register again, as that would put the built-in codes back over those a
  // script has set.
  if (g_initialised) return;
  g_initialised = true;
  static const Entry kBuiltIn[] = {
      {3, "html:"}, {4, "svg:"}, {5, "om:"}, {6, "src:"}, {7, "background"}, {8, "color"}, {9, "ps:"}, {10, "!"},
      {11, "\""}, {12, "header"}, {13, "psfile"}, {14, "papersize"}, {15, "landscape"}, {1, "em: "}, {2, "ignore:"},
  };
  // The list needs no order, since each registration inserts in place. The keywords are literals,
  // so they are not copied.
  for (const Entry& e : kBuiltIn) Register_Special(e.keyword, e.code, 0);
  DVI_ColorStackReset(nullptr);
  DVI_InstallScans();
}

// Returns the code, or 0 for a null keyword or a full table. A known keyword, compared without
// case, only gets the new code and keeps its stored text.
uint32_t Register_Special(const char* keyword, uint32_t code, int copy) {
  if (!keyword) return 0;
  if (g_count < 1) {
    g_count = 0;
    memset(g_index, 0, sizeof g_index);
  }
  int insert = 0;
  int found = Search(keyword, &insert);
  if (found >= 0) {
    g_entries[found].code = code;
    return code;
  }
  if (g_count >= SPECIAL_TABLE_SIZE) {
    PS_message("ERROR: Special Table Exceeded on: ", keyword);
    return 0;
  }
  memmove(&g_entries[insert + 1], &g_entries[insert], sizeof(Entry) * static_cast<size_t>(g_count - insert));
  g_entries[insert] = {code, copy ? xstrdup(keyword) : keyword};
  g_count++;
  // Each later bucket now starts one entry further on. Adding "src:" ('s' is 115) raises
  // g_index[116] to g_index[256], and g_index[116] is also the end of the 's' bucket.
  for (unsigned c = Fold(keyword[0]) + 1; c <= 256; c++) g_index[c]++;
  return code;
}

// The whole keyword must match, without case; 0 means not found.
uint32_t Lookup_Special(const char* keyword) {
  if (!keyword || g_count < 1) return 0;
  int insert = 0;
  int found = Search(keyword, &insert);
  return found >= 0 ? g_entries[found].code : 0;
}

// The stacks carry over from earlier literals and to later ones, as in RunRaw, and
// DVI_LiteralPoint is left alone.
void DVI_RunLiteralAt(const char* code, float x, float y) {
  PS_moveto(x, y, 0);
  RunRaw(code, 1);
}

// Returns 1 when the special was taken, even if its handler only complained, and 0 when it is
// empty or unknown. The text may be changed on the way.
int Do_Special(DVI_Document* doc, const DVIPage* page, int64_t position, char* text, int32_t h, int32_t v,
               int32_t hdiv, int32_t vdiv) {
  if (!text) return 0;
  if (GC.Dev) GC_SetDeviceColor(GC.DevColor);
  // Divisors below 1 would divide by zero or mirror the point. The division is between integers,
  // so 1005 / 10 places the special at 100.
  if (hdiv < 1) hdiv = 1;
  if (vdiv < 1) vdiv = 1;
  const float x = static_cast<float>(h / hdiv), y = static_cast<float>(v / vdiv);
  if (DVI_View.traceFlags & 1) {
    char head[48];
    snprintf(head, sizeof head, "Special(%d,%d):", h / hdiv, v / vdiv);
    PS_message(head, text);
  }
  while (*text && Separator(*text)) text++;
  if (!*text || g_count < 1) return 0;
  for (;;) {
    int insert = 0;
    int found = Search(text, &insert);
    // A special is longer than its keyword and sorts right after it, so the entry before the
    // insertion position is the candidate. "ps::[end]" falls between "ps:" and "psfile", which
    // makes "ps:" the candidate; the prefix comparison below confirms it.
    int at = found >= 0 ? found : (insert > 0 ? insert - 1 : 0);
    const Entry& e = g_entries[at];
    size_t n = strlen(e.keyword);
    if (strncasecmp(text, e.keyword, n) != 0) {
      // The PDF drivers' specials that the table does not name: links, destinations, the
      // outline and the document information (a keyword a script registers comes first).
      if (strncasecmp(text, "pdf:", 4) == 0 && DVI_PdfSpecial(doc, page, text + 4, h, v, hdiv, vdiv)) return 1;
      if (strncasecmp(text, "x:", 2) == 0 && DVI_XSpecial(doc, page, text + 2, h, v, hdiv, vdiv)) return 1;
      std::string m = std::string(text) + " Table=" + e.keyword;
      PS_message("Unknown special: ", m.c_str());
      return 0;
    }
    char* rest = text + n;
    const uint32_t code = e.code;
    // Codes above 15 are name numbers: PS_makename turns one into the executable name that is run
    // with the text, x and y as operands.
    if (code > 15) {
      // A procedure special: its own copy of the text, which it may keep.
      int depth = PS_VStackCount;
      PS_pushstring(rest, 1);
      PS_pushreal(x);
      PS_pushreal(y);
      PSObject proc = PS_makename(code, 1);
      int r = PS_exec(&proc, 1, nullptr);
      if (r) PS_handleerror(r);
      PS_cutdepth(depth);
      return 1;
    }
    switch (code) {
      case 0:
        PS_message("Undefined special: ", text);
        return 1;
      case 1:  // "em: ": the blank goes, the rest is dispatched again
        // "em: point" becomes "em:point", which is looked up whole. Each round shortens the text
        // by one character, so repeated blanks cannot keep the loop going.
        memmove(rest - 1, rest, strlen(rest) + 1);
        continue;
      case 3:
        DVI_HyperlinkSpecial(doc, page, text, rest, h, v, hdiv, vdiv);
        return 1;
      case 4:
        DVI_SvgSpecial(rest);
        return 1;
      case 5:
        DVI_OmSpecial(position, text, rest);
        return 1;
      case 6:
        DVI_SrcSpecial(position, rest, x, y);
        return 1;
      case 7:
        // One character between keyword and arguments is skipped, unless the text ends there.
        DVI_BackgroundSpecial(*rest ? rest + 1 : rest, text);
        return 1;
      case 8:
        DVI_ColorSpecial(*rest ? rest + 1 : rest);
        return 1;
      case 9:
        // "ps::" runs the code without a moveto, except after "[begin]", which sets the point
        // first.
        if (*rest == ':') {
          char* code_text = rest + 1;
          if (strncmp(code_text, "[begin]", 7) == 0) {
            PS_moveto(x, y, 0);
            RunRaw(code_text + 7, 1);
          } else if (strncmp(code_text, "[end]", 5) == 0) {
            RunRaw(code_text + 5, 1);
          } else {
            RunRaw(code_text, 1);
          }
        } else {
          MoveTo(x, y);
          RunRaw(rest, 0);
          // The literal may have moved the current point, so it is set again, and the point is
          // recorded for a following quote special.
          MoveTo(x, y);
          DVI_LiteralPoint[0] = x, DVI_LiteralPoint[1] = y;
        }
        return 1;
      case 11: {
        // Directly after a literal at the same point the moveto is left out.
        if (x != DVI_LiteralPoint[0] || y != DVI_LiteralPoint[1]) MoveTo(x, y);
        PSDictStack dicts = PS_DictStack;
        Exec("TeXDict begin @beginspecial @setspecial");
        // RunLiteral puts the stacks back itself, so "@endspecial" finds the dictionaries as
        // "@setspecial" left them.
        RunLiteral(rest, false);
        Exec("@endspecial");
        PS_DictStack = dicts;
        DVI_LiteralPoint[0] = x, DVI_LiteralPoint[1] = y;
        return 1;
      }
      case 12:
        if (page && page->index != 0)
          PS_message("Speacial must be appeared on the first page of document:", text);
        return 1;
      case 13: {
        MoveTo(x, y);
        // The frame's procedures are TeXDict's; the dictionary stack is put back afterwards.
        PSDictStack dicts = PS_DictStack;
        Exec("TeXDict begin @beginspecial");
        char name[256];
        // The placements have to run between "@beginspecial" and "@setspecial", and the picture is
        // imported only after both.
        Parse_PSFile_Special(text, name, sizeof name);
        Exec("@setspecial");
        int depth = PS_VStackCount;
        PS_pushstring(name, 1);
        Exec("ImportPSFile");
        PS_cutdepth(depth);
        Exec("@endspecial");
        PS_DictStack = dicts;
        return 1;
      }
      default:  // 2, 10, 14, 15
        // Accepted with no effect at this point, so they raise no unknown-special message.
        return 1;
    }
  }
}

// Walks the attributes of a tag in place and returns where to continue, or null at its end or a
// ">". The value is null if no "=" follows: in "ismap href=a" the first name has none.
char* Next_Special_Attr(char* p, char** name, char** value) {
  if (!p) return nullptr;
  while (*p && Separator(*p)) p++;
  if (!*p || *p == '>') return nullptr;
  *name = p;
  *value = nullptr;
  while (*p && !Separator(*p) && *p != '=') p++;
  if (!*p) return p;
  char ended = *p;
  *p++ = 0;
  // Blanks may stand before the "="; without one, p already stands at the next attribute.
  if (Separator(ended)) {
    while (*p && Separator(*p)) p++;
    if (*p == '=') ended = *p++;
  }
  if (ended != '=') return p;
  while (*p && Separator(*p)) p++;
  char close = ' ';
  if (*p == '\'' || *p == '"') close = *p++;
  *value = p;
  while (*p && *p != close) p++;
  if (*p) *p++ = 0;
  return p;
}

// Source specials: the file a "src:" or "om:" special names, in place.
int Source_Special_File(char* text, int size) {
  if (!text || size < 1) return 0;
  char* s = text;
  while (*s && static_cast<unsigned char>(*s) <= 32) s++;
  size_t len = strnlen(s, static_cast<size_t>(size) - static_cast<size_t>(s - text));
  auto empty = [&](const char* why) {
    // The message has to come first, as the next step empties the text it prints.
    if (why) PS_message(why, text);
    text[0] = 0;
    return 0;
  };
  // The name follows the third colon or, after a leading semicolon, the second: ":12:3:main.tex"
  // gives "main.tex".
  if (*s == ':' || *s == ';') {
    char* a = strchr(s + 1, ':');
    char* b = a ? strchr(a + 1, ':') : nullptr;
    if (!b) return empty("Warning: wrong special format: ");
    memmove(text, b + 1, strlen(b + 1) + 1);
    return text[0] != 0;
  }
  if (len > 3 && strncasecmp(s, "om:", 3) == 0) {
    char* p = s + 3;
    while (*p && static_cast<unsigned char>(*p) <= 32) p++;
    char* eq = strchr(p, '=');
    if (!eq || eq - p != 5 || strncasecmp(p, "lines", 5) != 0) return text[0] != 0;
    char* value = eq + 1;
    char* last = strrchr(value, ';');
    if (!last) return empty("Warning: wrong special format: ");
    *last = 0;
    // The last entry counts: in lines="a.tex",1;"b.tex",12; the final semicolon is cut off, the
    // one before it starts the entry, and the name is b.tex.
    char* prev = strrchr(value, ';');
    char* entry = prev ? prev + 1 : value;
    if (*entry != '"') return empty("Warning: wrong special format: ");
    char* close = strchr(entry + 1, '"');
    if (!close) return empty("Warning: wrong special format: ");
    *close = 0;
    memmove(text, entry + 1, strlen(entry + 1) + 1);
    PS_message("Source File: ", text);
    return text[0] != 0;
  }
  if (len >= 5 && strncasecmp(s, "src:", 4) == 0) {
    char* p = s + 4;
    while (*p && static_cast<unsigned char>(*p) <= 32) p++;
    memmove(text, p, strlen(p) + 1);
    if (isdigit(static_cast<unsigned char>(text[0]))) {
      // Line first ("src:6 h.tex", "src:6h.tex"): the name follows the number.
      char* q = text;
      while (isdigit(static_cast<unsigned char>(*q))) q++;
      while (*q && static_cast<unsigned char>(*q) <= 32) q++;
      memmove(text, q, strlen(q) + 1);
      return text[0] != 0;
    }
    // With the line number last, cutting at the last blank leaves the name: "h.tex 6" gives
    // "h.tex".
    char* blank = strrchr(text, ' ');
    if (blank) *blank = 0;
    return text[0] != 0;
  }
  return empty("WARNING: Unsupported special: ");
}
