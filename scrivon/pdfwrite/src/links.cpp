// Page objects, named destinations, link annotations and the document outline.
//
// The DVI interpreter reports anchors (FindDest: DefineDest) and link rectangles (AddDest:
// AddLink) while pages are drawn; the page view's target scan reports every anchor at the start
// of SVG output.  EndPage of PDF writes the page's link annotations, EndDoc the /Dests dictionary
// and the /Outlines tree of the page view's outline.  Links to outside targets and the contents of
// destination arrays come from the prolog procedures "PDF.HyperShell" and "PDF.Destination",
// which are run with the operand stack restored afterwards.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "pdfwrite/cos.h"
#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "pskernel/pserrors.h"
#include "pskernel/psexec.h"
#include "pskernel/psmessage.h"
#include "pskernel/psobject.h"
#include "pskernel/psstack.h"
#include "pskernel/psvm.h"
#include "texview/outline.h"

namespace {

// Page indices beyond the ones a document announced are accepted up to this bound while the
// page count is unknown (PostScript input: its page tables grow).
constexpr int kMaxGrownPages = 1 << 20;

struct DestRecord {
  int page = -1;    // -1 while unresolved
  float y = 0;      // PDF points from the bottom of the page
  std::string name;
};

struct LinkRecord {
  int object = 0;   // 0 until its annotation is written
  float x0, y0, x1, y1;  // PDF points
  std::string keys;      // further annotation entries, or empty
  std::string target;
};

std::vector<DestRecord> g_dests;  // in order of definition; written newest first
std::unordered_map<std::string, size_t> g_destIndex;
std::vector<LinkRecord> g_links;  // the current page's, in order of arrival

DestRecord* FindDest(const char* name) {
  auto it = g_destIndex.find(name);
  return it == g_destIndex.end() ? nullptr : &g_dests[it->second];
}

// The page of a record, asking the page view for a label of that name while it has none.
int Resolve(DestRecord& d) {
  if (d.page == -1) {
    d.page = PDFWrite_LabelPage(d.name.c_str(), 0);
    if (d.page < -1) d.page = -1;
    if (d.page == -1) PS_message("Found unresolved destination: ", d.name.c_str());
  }
  return d.page;
}

// A string in the interpreter's memory (the prolog procedures may keep what they are given).
PSObject VMString(const std::string& text) {
  const size_t n = text.size() > 65535 ? 65535 : text.size();
  auto* body = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(n + 1), 1));
  if (!body) return PS_makenull();
  memcpy(body, text.data(), n);
  PSObject o = PS_makelocalstring(body, static_cast<uint16_t>(n));
  o.savelevel = static_cast<uint8_t>(PS_stamplevel());
  return o;
}

std::string StringOf(const PSObject& o) { return std::string(reinterpret_cast<const char*>(o.value.bytes), o.length); }

void Line(PSFile* s, const char* text) {
  PDFWrite_String(s, text);
  PDFWrite_EOL(s);
}

void Reference(PSFile* s, const char* key, int object) {
  PDFWrite_String(s, key);
  PDFWrite_Int(s, object);
  PDFWrite_String(s, " 0 R");
  PDFWrite_EOL(s);
}

// Whether a page's dictionary is written into this document (a partial export leaves the others
// out, and nothing may point at them).
// EndDoc writes /Dests and the outline after the page dictionaries, so a page's dictionary tells.
bool PageInDocument(int page) {
  if (page < 0) return false;
  if (const CosObject* dict = Cos_PageObject(page)) return dict->written;
  return page < static_cast<int>(PDFW.page_objects.size()) || PDFW.page_count <= 0;
}

// The top-level entries of a PDF dictionary's body text: each key's name and the span of the
// entry (from its key to the end of its value).  Strings, hexadecimal strings, comments, arrays and
// dictionaries are skipped whole.
struct EntrySpan {
  std::string key;
  size_t begin, end;
};

bool IsDelimiter(char c) { return strchr("()<>[]{}/%", c) != nullptr; }
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }

// The end of the object that starts at i (i at its first byte).
size_t SkipObject(const std::string& t, size_t i) {
  const size_t n = t.size();
  if (t[i] == '(') {
    int depth = 0;
    for (; i < n; i++) {
      if (t[i] == '\\') {
        i++;
      } else if (t[i] == '(') {
        depth++;
      } else if (t[i] == ')' && --depth == 0) {
        return i + 1;
      }
    }
    return n;
  }
  if (t.compare(i, 2, "<<") == 0 || t[i] == '[') {
    int depth = 0;
    while (i < n) {
      if (t.compare(i, 2, "<<") == 0) {
        depth++, i += 2;
      } else if (t.compare(i, 2, ">>") == 0) {
        i += 2;
        if (--depth == 0) return i;
      } else if (t[i] == '[') {
        depth++, i++;
      } else if (t[i] == ']') {
        i++;
        if (--depth == 0) return i;
      } else if (t[i] == '(' || t[i] == '<') {
        i = t[i] == '(' ? SkipObject(t, i) : t.find('>', i) == std::string::npos ? n : t.find('>', i) + 1;
      } else {
        i++;
      }
    }
    return n;
  }
  if (t[i] == '<') {
    size_t e = t.find('>', i);
    return e == std::string::npos ? n : e + 1;
  }
  size_t j = i + 1;
  while (j < n && !IsWhite(t[j]) && !IsDelimiter(t[j])) j++;
  return j;
}

size_t SkipWhite(const std::string& t, size_t i) {
  while (i < t.size()) {
    if (IsWhite(t[i])) {
      i++;
    } else if (t[i] == '%') {
      while (i < t.size() && t[i] != '\n' && t[i] != '\r') i++;
    } else {
      break;
    }
  }
  return i;
}

std::vector<EntrySpan> Entries(const std::string& t) {
  std::vector<EntrySpan> entries;
  size_t i = SkipWhite(t, 0);
  while (i < t.size()) {
    if (t[i] != '/') {  // not a key: the text is no dictionary body past here
      break;
    }
    const size_t begin = i;
    size_t j = SkipObject(t, i);
    std::string key = t.substr(i, j - i);
    j = SkipWhite(t, j);
    if (j >= t.size()) break;
    // An operator-like word (R of a reference) belongs to the value.
    size_t end = SkipObject(t, j);
    size_t k = SkipWhite(t, end);
    if (k < t.size() && t[j] >= '0' && t[j] <= '9') {
      size_t k2 = SkipWhite(t, SkipObject(t, k));
      if (k2 < t.size() && t[k2] == 'R' && (k2 + 1 == t.size() || IsWhite(t[k2 + 1]) || IsDelimiter(t[k2 + 1])))
        end = k2 + 1, k = SkipWhite(t, end);
    }
    entries.push_back({key, begin, end});
    i = k;
  }
  return entries;
}

// The shell's entries without the keys the link's own entries set: a key may appear once in an
// annotation, and the document's (its anchor's pdf attribute) wins over the shell's defaults.
std::string WithoutKeys(const std::string& shell, const std::string& own) {
  if (own.empty()) return shell;
  std::vector<EntrySpan> mine = Entries(own);
  std::string out;
  size_t at = 0;
  for (const EntrySpan& e : Entries(shell)) {
    bool taken = false;
    for (const EntrySpan& m : mine) taken = taken || m.key == e.key;
    if (!taken) continue;
    out.append(shell, at, e.begin - at);
    at = e.end;
  }
  out.append(shell, at, std::string::npos);
  return out;
}

// An outside link: the annotation's entries come from "PDF.HyperShell".
void WriteHyperLink(LinkRecord& link) {
  PSObject args[5] = {PS_makereal(link.x0), PS_makereal(link.y0), PS_makereal(link.x1), PS_makereal(link.y1),
                      VMString(link.target)};
  if (PS_type(&args[4]) != PS_STRING) return;
  std::vector<PSObject> results;
  PDFWrite_RunNamed("PDF.HyperShell", args, 5, &results);
  if (results.empty() || PS_type(&results.back()) != PS_BOOLEAN) return;
  if (!results.back().value.i || results.size() < 2) return;
  const PSObject& entries = results[results.size() - 2];
  if (PS_type(&entries) != PS_STRING) return;
  const std::string text = WithoutKeys(StringOf(entries), link.keys);
  PSFile* s = PDFW.main_stream;
  link.object = PDFWrite_NewObject();
  PDFWrite_BeginObject(link.object);
  Line(s, "<<");
  Line(s, "/Type /Annot");
  Line(s, "/Subtype /Link");
  // The entries' strings are encrypted with the rest of the document's.
  if (!link.keys.empty()) Line(s, PDFCrypt_SealStrings(link.keys).c_str());
  const std::string sealed = PDFCrypt_SealStrings(text);
  PDFWrite_Bytes(s, sealed.data(), sealed.size());
  PDFWrite_EOL(s);
  Line(s, ">>");
  Line(s, "endobj");
}

// A link to a named destination of the document.
void WriteLocalLink(LinkRecord& link) {
  PSFile* s = PDFW.main_stream;
  link.object = PDFWrite_NewObject();
  PDFWrite_BeginObject(link.object);
  Line(s, "<<");
  Line(s, "/Type /Annot");
  Line(s, "/Subtype /Link");
  PDFWrite_String(s, "/Rect [");
  PDFWrite_RealBlank(s, link.x0);
  PDFWrite_RealBlank(s, link.y0);
  PDFWrite_RealBlank(s, link.x1);
  PDFWrite_Real(s, link.y1);
  Line(s, "]");
  if (!link.keys.empty()) Line(s, PDFCrypt_SealStrings(link.keys).c_str());
  PDFWrite_String(s, "/Dest ");
  PDFWrite_Name(s, link.target.c_str() + 1);
  PDFWrite_EOL(s);
  Line(s, ">>");
  Line(s, "endobj");
}

// ---- Outline --------------------------------------------------------------------------------

// Where an outline item points: a named destination, or a page found by label (referenced
// directly).
struct Target {
  bool found = false;
  bool named = false;
  int page_object = 0;
};

Target FindTarget(const char* name, bool warn) {
  Target t;
  if (!name || !*name) return t;
  int page = PDFWrite_DestPage(name);
  if (page >= 0 && PageInDocument(page)) {
    t.found = t.named = true;
    return t;
  }
  page = PDFWrite_LabelPage(name, 0);
  if (page >= 0 && PageInDocument(page)) {
    t.page_object = PDFWrite_PageObject(page);
    t.found = t.page_object > 0;
  }
  if (!t.found && warn) PS_message("WARNING: There is no bookmark destination: ", name);
  return t;
}

void WriteDest(PSFile* s, const Target& t, const char* name) {
  PDFWrite_String(s, "/Dest ");
  if (t.named) {
    PDFWrite_Name(s, name);
  } else {
    PDFWrite_String(s, "[");
    PDFWrite_Int(s, t.page_object);
    PDFWrite_String(s, " 0 R /FitH]");
  }
  PDFWrite_EOL(s);
}

void WriteTitle(PSFile* s, const OutlineItem* node) {
  PDFWrite_String(s, "/Title ");
  PDFWrite_TextString(s, node->title, node->title_length);
  PDFWrite_EOL(s);
}

}  // namespace

int PDFWrite_PageObject(int page) {
  if (!PDFWrite_Open() || page < 0) return 0;
  auto& objects = PDFW.page_objects;
  if (page >= static_cast<int>(objects.size())) {
    // A document that announced its pages has no others; one whose count is unknown grows.
    if (PDFW.page_count > 0 || page >= kMaxGrownPages) return 0;
    objects.resize(static_cast<size_t>(page) + 1, 0);
  }
  if (!objects[page]) objects[page] = PDFWrite_NewObject();
  return objects[page];
}

int PDFWrite_DefineDest(const char* name, int page, float y) {
  if (!PDFWrite_Open() || !name) return 1;
  DestRecord* d = FindDest(name);
  if (!d) {
    g_destIndex.emplace(name, g_dests.size());
    g_dests.push_back(DestRecord{-1, 0, name});
    d = &g_dests.back();
  }
  if (page >= 0) {
    d->page = page;
    d->y = PDFWrite_PageHeight() - 0.072f * y;
  }
  return 1;
}

bool PDFWrite_RefusedLinkTarget(const char* target) {
  if (!target) return false;
  std::string scheme;
  for (const char* p = target; *p && *p != ':' && scheme.size() < 16; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ') continue;
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  bool refused = strchr(target, ':') && (scheme == "javascript" || scheme == "vbscript" || scheme == "data");
  if (refused) {
    std::string shown(target, strnlen(target, 60));
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 32) c = '?';
    PS_message("WARNING: A link that would run code is not written: ", shown.c_str());
  }
  return refused;
}

int PDFWrite_AddLink(int x0, int y0, int x1, int y1, const char* target, const char* keys) {
  if (!PDFWrite_Open() || !target) return 1;
  if (PDFWrite_RefusedLinkTarget(target)) return 1;
  const float h = PDFWrite_PageHeight();
  LinkRecord link{0, 0.072f * x0, h + 0.072f * y0, 0.072f * x1, h + 0.072f * y1, keys ? keys : "", target};
  g_links.push_back(std::move(link));
  // The name joins /Dests even when no anchor of that name is ever seen.
  if (target[0] == '#') PDFWrite_DefineDest(target + 1, -1, 0);
  return 1;
}

int PDFWrite_DestPage(const char* name) {
  if (!name) return -1;
  DestRecord* d = FindDest(name);
  return d ? Resolve(*d) : -1;
}

void PDFLinks_StartDoc(void) {
  g_dests.clear();
  g_destIndex.clear();
  g_links.clear();
}

void PDFLinks_BeginPage(void) { g_links.clear(); }

bool PDFLinks_HasPageLinks(void) { return !g_links.empty(); }

void PDFLinks_WritePageAnnots(std::vector<int>& refs) {
  if (!PDFWrite_Open() || !PDFW.main_stream) return;
  for (auto it = g_links.rbegin(); it != g_links.rend(); ++it) {
    if (it->target.empty() || it->target[0] != '#')
      WriteHyperLink(*it);
    else
      WriteLocalLink(*it);
    if (it->object) refs.push_back(it->object);
  }
}

bool PDFLinks_HasDests(void) { return !g_dests.empty(); }

void PDFLinks_WriteDests(int object) {
  if (!PDFWrite_Open() || !PDFW.main_stream) return;
  PSFile* s = PDFW.main_stream;
  PDFWrite_BeginObject(object);
  Line(s, "<<");
  const float width = PDFWrite_PageWidth();
  for (size_t i = g_dests.size(); i-- > 0;) {
    DestRecord& d = g_dests[i];
    const int page = Resolve(d);
    if (page < 0 || !PageInDocument(page)) continue;
    const int page_object = PDFWrite_PageObject(page);
    if (!page_object) continue;
    PSObject args[6] = {PS_makereal(0),     PS_makereal(d.y - 30), PS_makereal(width),
                        PS_makereal(d.y),   PS_makeint(page_object), VMString(d.name)};
    std::vector<PSObject> results;
    PDFWrite_RunNamed("PDF.Destination", args, 6, &results);
    if (results.empty() || PS_type(&results.back()) != PS_STRING) continue;
    const std::string contents = PDFCrypt_SealStrings(StringOf(results.back()));
    PDFWrite_Name(s, d.name.c_str());
    PDFWrite_String(s, " << /D [");
    PDFWrite_Bytes(s, contents.data(), contents.size());
    PDFWrite_String(s, "] >>");
    PDFWrite_EOL(s);
  }
  Line(s, ">>");
  Line(s, "endobj");
}

int PDFWrite_Outline(const OutlineItem* list, int parent, int prev, int next, const OutlineItem* node, int up) {
  if (!PDFWrite_Open() || !PDFW.main_stream) return 0;
  PSFile* s = PDFW.main_stream;
  if (!node) PS_message("PDFWrite: ", "Store Document Outline");
  const int first = PDFW.next_object;
  PDFW.next_object += 2;
  int cur = first, nxt = first + 1, last = 0, count = 0;
  // The items of this level that get an object: every item with children, and the childless
  // ones whose destination is found.  /Next is written only towards one of them.
  struct Entry {
    const OutlineItem* item;
    Target target;
  };
  std::vector<Entry> entries;
  for (const OutlineItem* n = list; n; n = n->next_sibling) {
    if (n->first_child) {
      entries.push_back({n, Target{}});
    } else if (n->destination && n->destination[0]) {
      Target t = FindTarget(n->destination, true);
      if (t.found) entries.push_back({n, t});
    }
  }
  for (size_t i = 0; i < entries.size(); i++) {
    const OutlineItem* n = entries[i].item;
    const bool more = i + 1 < entries.size();
    if (n->first_child) {
      count += PDFWrite_Outline(n->first_child, cur, last, more ? nxt : 0, n, parent);
    } else {
      PDFWrite_BeginObject(cur);
      Line(s, "<<");
      WriteTitle(s, n);
      Reference(s, "/Parent ", parent);
      if (last > 0) Reference(s, "/Prev ", last);
      if (more) Reference(s, "/Next ", nxt);
      WriteDest(s, entries[i].target, n->destination);
      Line(s, ">>");
      Line(s, "endobj");
      count++;
    }
    last = cur;
    cur = nxt;
    nxt = more ? PDFWrite_NewObject() : 0;
  }
  PDFWrite_BeginObject(parent);
  Line(s, "<<");
  if (!node) {
    Line(s, "/Type /Outlines");
  } else {
    WriteTitle(s, node);
    Reference(s, "/Parent ", up);
    const Target t = FindTarget(node->destination, false);
    if (t.found) WriteDest(s, t, node->destination);
    if (prev) Reference(s, "/Prev ", prev);
    if (next) Reference(s, "/Next ", next);
  }
  // A level whose items all went has no /First and /Last to point at.
  if (last > 0) {
    PDFWrite_String(s, "/Count ");
    PDFWrite_Int(s, node ? -count : count);
    PDFWrite_EOL(s);
    Reference(s, "/First ", first);
    Reference(s, "/Last ", last);
  } else if (!node) {
    Line(s, "/Count 0");
  }
  Line(s, ">>");
  Line(s, "endobj");
  return count;
}

bool PDFOutline_Exists(void) { return PDFWrite_OutlineRoot() != nullptr; }

void PDFOutline_Write(int object) {
  if (const OutlineItem* root = PDFWrite_OutlineRoot()) PDFWrite_Outline(root, object, 0, 0, nullptr, 0);
}
