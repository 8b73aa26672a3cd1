// "pdf:" specials: a reader of the PDF object syntax they carry (bounded in depth and size), the
// commands taken, and their work through the page's hyperlinks, the outline store and pdfmark.
#include "pdfspecials.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "dvi/dvidoc.h"
#include "dvi/dvipage.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgstate.h"
#include "pskernel/psexec.h"
#include "pskernel/psobject.h"
#include "pskernel/psstack.h"
#include "pskernel/psvm.h"
#include "specials.h"

namespace {

constexpr int kMaxDepth = 16;         // nested dictionaries and arrays
constexpr size_t kMaxText = 4096;     // a string or name kept

struct Value {
  enum Type { kNull, kNumber, kName, kString, kArray, kDict, kWord } type = kNull;
  double number = 0;
  std::string text;                   // name (without the slash), string bytes, bare word
  std::vector<Value> items;           // array elements
  std::vector<std::string> keys;      // dictionary: keys (without the slash) and their values
  std::vector<Value> values;

  const Value* Get(const char* key) const {
    for (size_t i = 0; i < keys.size(); i++)
      if (keys[i] == key) return &values[i];
    return nullptr;
  }
};

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0x0B; }
bool Delimiter(char c) { return strchr("()<>[]{}/%", c) != nullptr; }

struct Reader {
  const char* p;
  const char* end;

  void Skip() {
    while (p < end) {
      if (Space(*p)) {
        p++;
      } else if (*p == '%') {
        while (p < end && *p != '\n' && *p != '\r') p++;
      } else {
        break;
      }
    }
  }
  bool Literal(std::string& out) {  // after '('
    int nesting = 1;
    while (p < end) {
      char c = *p++;
      if (c == '\\' && p < end) {
        char e = *p++;
        switch (e) {
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case '\r':
          case '\n':
            if (e == '\r' && p < end && *p == '\n') p++;
            continue;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              for (int k = 0; k < 2 && p < end && *p >= '0' && *p <= '7'; k++) v = v * 8 + (*p++ - '0');
              c = static_cast<char>(v & 0xFF);
            } else {
              c = e;
            }
        }
      } else if (c == '(') {
        nesting++;
      } else if (c == ')' && --nesting == 0) {
        return true;
      }
      if (out.size() < kMaxText) out += c;
    }
    return false;
  }
  bool Hex(std::string& out) {  // after '<'
    int half = -1;
    while (p < end && *p != '>') {
      const char c = *p++;
      int v;
      if (c >= '0' && c <= '9') v = c - '0';
      else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
      else if (Space(c)) continue;
      else return false;
      if (half < 0) {
        half = v;
      } else {
        if (out.size() < kMaxText) out += static_cast<char>(half << 4 | v);
        half = -1;
      }
    }
    if (p >= end) return false;
    p++;
    if (half >= 0 && out.size() < kMaxText) out += static_cast<char>(half << 4);
    return true;
  }
  std::string Token() {
    const char* s = p;
    while (p < end && !Space(*p) && !Delimiter(*p)) p++;
    return std::string(s, static_cast<size_t>(p - s)).substr(0, kMaxText);
  }
  bool Read(Value& v, int depth) {
    Skip();
    if (p >= end || depth > kMaxDepth) return false;
    const char c = *p;
    if (c == '/') {
      p++;
      v.type = Value::kName;
      v.text = Token();
      return true;
    }
    if (c == '(') {
      p++;
      v.type = Value::kString;
      return Literal(v.text);
    }
    if (c == '<' && p + 1 < end && p[1] == '<') {
      p += 2;
      v.type = Value::kDict;
      for (;;) {
        Skip();
        if (p + 1 < end && p[0] == '>' && p[1] == '>') {
          p += 2;
          return true;
        }
        Value key;
        if (!Read(key, depth + 1) || key.type != Value::kName) return false;
        Value value;
        if (!Read(value, depth + 1)) return false;
        if (v.keys.size() < 256) {
          v.keys.push_back(key.text);
          v.values.push_back(std::move(value));
        }
      }
    }
    if (c == '<') {
      p++;
      v.type = Value::kString;
      return Hex(v.text);
    }
    if (c == '[') {
      p++;
      v.type = Value::kArray;
      for (;;) {
        Skip();
        if (p < end && *p == ']') {
          p++;
          return true;
        }
        Value item;
        if (!Read(item, depth + 1)) return false;
        if (v.items.size() < 256) v.items.push_back(std::move(item));
      }
    }
    if (Delimiter(c)) return false;
    std::string word = Token();
    char* stop = nullptr;
    const double number = strtod(word.c_str(), &stop);
    if (!word.empty() && stop && *stop == 0 && std::isfinite(number)) {
      v.type = Value::kNumber;
      v.number = number;
    } else {
      v.type = Value::kWord;  // null, true, @thispage, R ...
      v.text = word;
    }
    return true;
  }
};

// A destination's name: a string or a name.
bool DestName(const Value* v, std::string* out) {
  if (!v || (v->type != Value::kString && v->type != Value::kName) || v->text.empty()) return false;
  *out = v->text;
  return true;
}

// Where an annotation or outline entry goes: /A with GoTo (a destination of the document) or URI,
// or /Dest. Other actions (launching programs, other files, scripts) are not taken.
bool Target(const Value& dict, std::string* target, std::string* name) {
  if (const Value* a = dict.Get("A"); a && a->type == Value::kDict) {
    const Value* s = a->Get("S");
    if (s && s->type == Value::kName && s->text == "GoTo" && DestName(a->Get("D"), name)) {
      *target = "#" + *name;
      return true;
    }
    if (s && s->type == Value::kName && s->text == "URI") {
      const Value* uri = a->Get("URI");
      if (uri && uri->type == Value::kString && !uri->text.empty()) {
        *target = uri->text;
        return true;
      }
    }
    return false;
  }
  if (DestName(dict.Get("Dest"), name)) {
    *target = "#" + *name;
    return true;
  }
  return false;
}

// The link's look, rewritten from its numbers: /Border [h v w], /C [r g b], /H /I|N|O|P.
std::string LinkKeys(const Value& dict) {
  std::string keys;
  char text[160];
  auto numbers = [](const Value* v, size_t n, double* out) {
    if (!v || v->type != Value::kArray || v->items.size() < n) return false;
    for (size_t i = 0; i < n; i++) {
      if (v->items[i].type != Value::kNumber) return false;
      out[i] = v->items[i].number;
    }
    return true;
  };
  double b[3];
  if (numbers(dict.Get("Border"), 3, b)) {
    snprintf(text, sizeof text, "/Border[%g %g %g]", b[0], b[1], b[2]);
    keys += text;
  } else {
    keys += "/Border[0 0 0]";
  }
  double c[3];
  if (numbers(dict.Get("C"), 3, c)) {
    snprintf(text, sizeof text, "/C[%g %g %g]", c[0], c[1], c[2]);
    keys += text;
  }
  const Value* h = dict.Get("H");
  if (h && h->type == Value::kName && h->text.size() == 1 && strchr("INOP", h->text[0])) keys += "/H/" + h->text;
  return keys;
}

// A string object of the bytes (which may hold zeros: UTF-16 titles) pushed.
bool PushBytes(const std::string& bytes) {
  PSObject o;
  return PS_newstring(&o, bytes.data(), bytes.size()) == 0 && PS_push(&o) == 0;
}

bool Command(const char*& p, const char* word) {
  const size_t n = strlen(word);
  if (strncasecmp(p, word, n) != 0) return false;
  const char next = p[n];
  if (next && !Space(next) && next != '<' && next != '(' && next != '[' && next != '/' && next != '@') return false;
  p += n;
  return true;
}

}  // namespace

bool DVI_ParsePdfSpecial(const char* text, PdfSpecial* out) {
  *out = PdfSpecial{};
  if (!text) return false;
  const char* p = text;
  while (*p && Space(*p)) p++;
  Reader r{nullptr, text + strlen(text)};
  if (Command(p, "bann") || Command(p, "bannot") || Command(p, "beginann")) {
    r.p = p;
    Value dict;
    if (!r.Read(dict, 0) || dict.type != Value::kDict) return false;
    const Value* subtype = dict.Get("Subtype");
    if (subtype && !(subtype->type == Value::kName && subtype->text == "Link")) return false;
    if (!Target(dict, &out->target, &out->name)) return false;
    out->keys = LinkKeys(dict);
    out->kind = PdfSpecial::kBeginLink;
    return true;
  }
  if (Command(p, "eann") || Command(p, "eannot") || Command(p, "endann")) {
    out->kind = PdfSpecial::kEndLink;
    return true;
  }
  if (Command(p, "dest")) {
    r.p = p;
    Value name;
    if (!r.Read(name, 0) || !DestName(&name, &out->name)) return false;
    out->kind = PdfSpecial::kDest;
    return true;
  }
  if (Command(p, "outline") || Command(p, "out")) {
    r.p = p;
    r.Skip();
    // "[-]" or "[+]": the entry shown closed or open; the outline store keeps no such state.
    if (r.p < r.end && *r.p == '[') {
      Value state;
      if (!r.Read(state, 0)) return false;
    }
    Value level, dict;
    if (!r.Read(level, 0) || level.type != Value::kNumber || !r.Read(dict, 0) || dict.type != Value::kDict) return false;
    if (!(level.number >= 1 && level.number <= 31)) return false;
    out->level = static_cast<int>(level.number);
    const Value* title = dict.Get("Title");
    if (title && title->type == Value::kString) out->title = title->text;
    std::string target;
    Target(dict, &target, &out->name);
    out->kind = PdfSpecial::kOutline;
    return true;
  }
  if (Command(p, "docinfo")) {
    r.p = p;
    Value dict;
    if (!r.Read(dict, 0) || dict.type != Value::kDict) return false;
    for (size_t i = 0; i < dict.keys.size(); i++)
      if (dict.values[i].type == Value::kString) out->info.emplace_back(dict.keys[i], dict.values[i].text);
    out->kind = PdfSpecial::kDocInfo;
    return true;
  }
  if (Command(p, "docview")) {
    // Only the page mode, one of PDF's names for it (the open action and the viewer's
    // preferences stay the viewer's).
    r.p = p;
    Value dict;
    if (!r.Read(dict, 0) || dict.type != Value::kDict) return false;
    const Value* mode = dict.Get("PageMode");
    static const char* const kModes[] = {"UseNone", "UseOutlines", "UseThumbs", "FullScreen", "UseOC", "UseAttachments"};
    if (!mode || mode->type != Value::kName) return false;
    for (const char* m : kModes)
      if (mode->text == m) {
        out->name = m;
        out->kind = PdfSpecial::kDocView;
        return true;
      }
    return false;
  }
  return false;
}

bool DVI_PdfSpecial(DVI_Document* doc, const DVIPage* page, const char* text, int32_t h, int32_t v, int32_t hdiv,
                    int32_t vdiv) {
  PdfSpecial s;
  if (!DVI_ParsePdfSpecial(text, &s)) return false;
  if (hdiv < 1) hdiv = 1;
  if (vdiv < 1) vdiv = 1;
  const int depth = PS_VStackCount;
  switch (s.kind) {
    case PdfSpecial::kBeginLink:
      DVI_HyperlinkBegin(doc, page, s.target.c_str(), s.keys.c_str(), h, v, hdiv, vdiv);
      break;
    case PdfSpecial::kEndLink:
      DVI_HyperlinkEnd(doc, h, hdiv);
      break;
    case PdfSpecial::kDest:
      if (GC.Dev && GC.Dev->FindDest)
        GC.Dev->FindDest(s.name.c_str(), page ? page->index : 0, static_cast<float>(v / vdiv));
      break;
    case PdfSpecial::kOutline: {
      // The outline store's levels count from 0; the names go as strings, never as program text.
      PSObject op = PS_makename(PS_name("appendoutline", 0), 1);
      if (PS_pushint(s.level - 1) == 0 && PushBytes(s.title) && PushBytes(s.name))
        if (int e = PS_exec(&op, 1, nullptr)) PS_handleerror(e);
      break;
    }
    case PdfSpecial::kDocInfo: {
      PSObject mark = PS_makemark(), pdfmark = PS_makename(PS_name("pdfmark", 0), 1);
      bool ok = PS_push(&mark) == 0;
      for (const auto& e : s.info) {
        PSObject key = PS_makename(PS_namen(e.first.c_str(), e.first.size(), 1), 0);
        ok = ok && PS_push(&key) == 0 && PushBytes(e.second);
      }
      PSObject what = PS_makename(PS_name("DOCINFO", 0), 0);
      if (ok && PS_push(&what) == 0)
        if (int e = PS_exec(&pdfmark, 1, nullptr)) PS_handleerror(e);
      break;
    }
    case PdfSpecial::kDocView: {
      PSObject mark = PS_makemark(), pdfmark = PS_makename(PS_name("pdfmark", 0), 1);
      PSObject key = PS_makename(PS_name("PageMode", 0), 0), mode = PS_makename(PS_name(s.name.c_str(), 1), 0);
      PSObject what = PS_makename(PS_name("DOCVIEW", 0), 0);
      if (PS_push(&mark) == 0 && PS_push(&key) == 0 && PS_push(&mode) == 0 && PS_push(&what) == 0)
        if (int e = PS_exec(&pdfmark, 1, nullptr)) PS_handleerror(e);
      break;
    }
    case PdfSpecial::kNone:
      break;
  }
  if (PS_VStackCount > depth) PS_VStackCount = depth;
  return true;
}
