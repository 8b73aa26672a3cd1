// "pdf:" specials: a reader of the PDF object syntax they carry (bounded in depth and size), the
// commands taken, and their work through the page's hyperlinks, the outline store and pdfmark.
#include "pdfspecials.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <strings.h>
#include <sys/stat.h>

#include "dvi/dvidoc.h"
#include "dvi/dvipage.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgstate.h"
#include "pskernel/psexec.h"
#include "pskernel/psfile.h"
#include "pskernel/psmessage.h"
#include "pskernel/psobject.h"
#include "pskernel/psstack.h"
#include "pskernel/psvm.h"
#include "specials.h"

namespace {

// Read counts the outermost value as depth 0 and refuses depth 17, so a deeper text fails as a
// whole and is not cut short. This bounds the recursion that a document's text can cause.
constexpr int kMaxDepth = 16;         // nested dictionaries and arrays
// Bytes past this size are dropped, but the scan still runs to the closing delimiter, so the
// reader stays in step with what follows.
constexpr size_t kMaxText = 4096;     // a string or name kept

// A tagged value: type says which of the fields hold something. In a dictionary keys[i] belongs to
// values[i], so the two vectors must grow together.
struct Value {
  enum Type { kNull, kNumber, kName, kString, kArray, kDict, kWord } type = kNull;
  double number = 0;
  std::string text;                   // name (without the slash), string bytes, bare word
  std::vector<Value> items;           // array elements
  std::vector<std::string> keys;      // dictionary: keys (without the slash) and their values
  std::vector<Value> values;

  // The first of several equal keys wins. The pointer leads into values and holds only while the
  // dictionary lives unchanged.
  const Value* Get(const char* key) const {
    for (size_t i = 0; i < keys.size(); i++)
      if (keys[i] == key) return &values[i];
    return nullptr;
  }
};

bool Space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0x0B; }
// strchr also finds the terminator of its string, so a zero byte counts as a delimiter here.
bool Delimiter(char c) { return strchr("()<>[]{}/%", c) != nullptr; }

// A cursor over text it does not own, which must outlive it. After a failed read, p stays where
// the reading stopped; nothing is rewound, so callers give up on the special.
struct Reader {
  const char* p;
  const char* end;

  // A comment is passed up to its line end, and the next round then takes the line end as white
  // space.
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
    // The caller has already passed the opening parenthesis, hence 1. Balanced inner parentheses
    // stay in the text: "(a(b)c)" gives a(b)c, since the inner ')' brings the count from 2 to 1
    // and is appended.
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
            // A backslash before a line end joins the lines. CR LF counts as one line end, and
            // continue goes on with the outer loop, so nothing is appended.
            if (e == '\r' && p < end && *p == '\n') p++;
            continue;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              // Up to three octal digits: \101 gives 1, then 8, then 65, the letter A. Three
              // digits can exceed a byte, so the mask below keeps the low eight bits, and \777
              // becomes 255.
              for (int k = 0; k < 2 && p < end && *p >= '0' && *p <= '7'; k++) v = v * 8 + (*p++ - '0');
              c = static_cast<char>(v & 0xFF);
            } else {
              // Another escaped character stands for itself. An escaped parenthesis comes through
              // here and so does not touch the nesting count.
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
    // The high digit waiting for its partner, or -1 when none is waiting.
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
    // With an odd number of digits the last is taken as if a 0 followed: <414> gives the bytes
    // 0x41 and 0x40.
    if (half >= 0 && out.size() < kMaxText) out += static_cast<char>(half << 4);
    return true;
  }
  // Takes the characters up to white space or a delimiter, so the result is empty when p already
  // stands at one. A # escape in a name is kept as written, not decoded.
  std::string Token() {
    const char* s = p;
    while (p < end && !Space(*p) && !Delimiter(*p)) p++;
    return std::string(s, static_cast<size_t>(p - s)).substr(0, kMaxText);
  }
  // Recursive descent on the first character, leaving p just behind the value. v must be fresh,
  // because strings, items and keys are appended to what it holds; on false it may be partly
  // filled.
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
    // Has to be tested before the single '<', which would take the second bracket for a bad hex
    // digit.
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
        // A key that is no name ends the reading. This also catches a dictionary without its
        // closing brackets, since Read fails at the end of the text.
        if (!Read(key, depth + 1) || key.type != Value::kName) return false;
        Value value;
        if (!Read(value, depth + 1)) return false;
        // Entries beyond 256 are still parsed, then dropped, so that the closing brackets are
        // found in the right place.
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
    // A closing bracket or brace where a value is due. Past this test c is an ordinary character,
    // so Token gives at least one and the loops above make progress.
    if (Delimiter(c)) return false;
    std::string word = Token();
    char* stop = nullptr;
    const double number = strtod(word.c_str(), &stop);
    // The number must fill the whole word: "12pt" stays a word. strtod also accepts "inf" and
    // "nan" and overflows to infinity; isfinite turns those into words, so a kNumber made here is
    // finite.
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
  // A null v is allowed, so the result of Get can be passed straight in. An empty name is refused.
  if (!v || (v->type != Value::kString && v->type != Value::kName) || v->text.empty()) return false;
  *out = v->text;
  return true;
}

// Where an annotation or outline entry goes: /A with GoTo (a destination of the document) or URI,
// or /Dest. Other actions (launching programs, other files, scripts) are not taken.
bool Target(const Value& dict, std::string* target, std::string* name) {
  // An /A dictionary decides alone: when its action is not one taken, the result is false even if
  // /Dest is there too. /Dest counts when /A is missing or is no dictionary.
  if (const Value* a = dict.Get("A"); a && a->type == Value::kDict) {
    const Value* s = a->Get("S");
    if (s && s->type == Value::kName && s->text == "GoTo" && DestName(a->Get("D"), name)) {
      *target = "#" + *name;
      return true;
    }
    if (s && s->type == Value::kName && s->text == "URI") {
      // A URI leaves name untouched, so an outline entry that leads to one ends with an empty
      // destination name.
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
  // Takes the first n elements and ignores more, such as the dash array in /Border [0 0 1 [3 2]].
  // On false, out may be partly written and must not be used.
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
    // %g writes at most 13 characters for a double, as in -1.23457e+308, so three of them fit the
    // buffer with room to spare.
    snprintf(text, sizeof text, "/Border[%g %g %g]", b[0], b[1], b[2]);
    keys += text;
  } else {
    // Written out because PDF draws a border one unit wide when the entry is missing.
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

}  // namespace

// Brackets are put round the entries so that Read can take them as one dictionary; null counts as
// no entries. "/C [1 0 0] /H /I" gives "/Border[0 0 0]/C[1 0 0]/H/I".
std::string DVI_PdfLinkKeys(const char* entries) {
  const std::string text = std::string("<<") + (entries ? entries : "") + ">>";
  Reader r{text.c_str(), text.c_str() + text.size()};
  Value dict;
  if (!r.Read(dict, 0) || dict.type != Value::kDict) {
    PS_message("WARNING: Anchor's link entries not read: ", entries ? entries : "");
    // A failed read may have left some entries in dict; emptying it makes LinkKeys give just the
    // default border.
    dict = Value{};
  }
  return LinkKeys(dict);
}

namespace {

// A string object of the bytes (which may hold zeros: UTF-16 titles) pushed.
bool PushBytes(const std::string& bytes) {
  PSObject o;
  return PS_newstring(&o, bytes.data(), bytes.size()) == 0 && PS_push(&o) == 0;
}

// Matches without regard to case and moves p only on success, so callers can try one word after
// another. The character after the word must end it: "bann" does not match "bannot", while
// "dest(name)" matches without a space.
bool Command(const char*& p, const char* word) {
  const size_t n = strlen(word);
  if (strncasecmp(p, word, n) != 0) return false;
  const char next = p[n];
  if (next && !Space(next) && next != '<' && next != '(' && next != '[' && next != '/' && next != '@') return false;
  p += n;
  return true;
}

}  // namespace

namespace {

// Transformation operations in order, each applied before what came before: rotate θ (degrees,
// counterclockwise), xscale s, yscale s, scale s, matrix [a b c d e f] (or its six numbers).
bool Transform(Reader& r, double* m) {
  // Multiplies the new operation in front of m, in PDF's row vector order. With m at scale 2, a
  // matrix that moves by 10 across gives 10 * 2 + 0 = 20 in m[4]. The results wait in n because
  // the products still need the old m.
  auto then = [m](double a, double b, double c, double d, double e, double f) {
    const double n[6] = {a * m[0] + b * m[2], a * m[1] + b * m[3], c * m[0] + d * m[2],
                         c * m[1] + d * m[3], e * m[0] + f * m[2] + m[4], e * m[1] + f * m[3] + m[5]};
    for (int i = 0; i < 6; i++) m[i] = n[i];
  };
  auto number = [&r](double* v) {
    Value n;
    // The limit of 1e6 keeps the products of sixteen operations far below the overflow of a
    // double.
    if (!r.Read(n, 0) || n.type != Value::kNumber || !std::isfinite(n.number) || std::fabs(n.number) > 1e6)
      return false;
    *v = n.number;
    return true;
  };
  for (int ops = 0; ops < 16; ops++) {
    r.Skip();
    // Text that ends between operations is complete; no operations at all leave m as it came.
    if (r.p >= r.end) return true;
    const std::string word = r.Token();
    double v[6];
    if (word == "rotate") {
      if (!number(v)) return false;
      const double t = v[0] * 3.14159265358979323846 / 180;
      then(std::cos(t), std::sin(t), -std::sin(t), std::cos(t), 0, 0);
    } else if (word == "xscale" || word == "yscale" || word == "scale") {
      if (!number(v)) return false;
      // xscale leaves d at 1 and yscale leaves a at 1: "xscale 2" gives [2 0 0 1 0 0], "scale 2"
      // gives [2 0 0 2 0 0].
      then(word == "yscale" ? 1 : v[0], 0, 0, word == "xscale" ? 1 : v[0], 0, 0);
    } else if (word == "matrix") {
      r.Skip();
      if (r.p < r.end && *r.p == '[') {
        Value a;
        if (!r.Read(a, 0) || a.type != Value::kArray || a.items.size() != 6) return false;
        for (int i = 0; i < 6; i++) {
          if (a.items[i].type != Value::kNumber || !std::isfinite(a.items[i].number) ||
              std::fabs(a.items[i].number) > 1e6)
            return false;
          v[i] = a.items[i].number;
        }
      } else {
        for (double& x : v)
          if (!number(&x)) return false;
      }
      then(v[0], v[1], v[2], v[3], v[4], v[5]);
    } else {
      // An unknown word refuses the whole special, though m may already hold the operations before
      // it.
      return false;
    }
  }
  // Sixteen operations were taken; more text after them is a failure, not a transformation cut
  // short.
  r.Skip();
  return r.p >= r.end;
}

}  // namespace

namespace {

// A dimension as TeX writes it ("113.81102pt", "2.5in"), in TeX points; positive and below a
// mile.
bool Dimension(const std::string& text, double* out) {
  char* end = nullptr;
  const double v = strtod(text.c_str(), &end);
  // end stays at the start when there is no number. Zero is refused because a width or height of 0
  // in PdfSpecial means that none was given.
  if (end == text.c_str() || !std::isfinite(v) || v <= 0) return false;
  // TeX points in one of the unit: an inch is 72.27 pt or 72 bp, 1157 dd are 1238 pt, and a cc is
  // 12 dd.
  static const struct {
    const char* unit;
    double points;
  } units[] = {{"pt", 1},           {"bp", 72.27 / 72},      {"in", 72.27},         {"cm", 72.27 / 2.54},
               {"mm", 72.27 / 25.4}, {"pc", 12},              {"dd", 1238.0 / 1157}, {"cc", 12 * 1238.0 / 1157},
               {"sp", 1.0 / 65536}};
  // The unit must follow the number directly, in lower case, with nothing behind it: "2.5in" gives
  // 2.5 * 72.27 = 180.675, while a bare "2.5" is refused.
  for (const auto& u : units)
    if (strcmp(end, u.unit) == 0) {
      *out = v * u.points;
      return *out < 1e5;
    }
  return false;
}

}  // namespace

// Clears out, then tries the commands in turn. kind is set last in each branch, so a failed parse
// leaves kNone even when other fields were filled.
bool DVI_ParsePdfSpecial(const char* text, PdfSpecial* out) {
  *out = PdfSpecial{};
  if (!text) return false;
  const char* p = text;
  while (*p && Space(*p)) p++;
  // p stays null until Command has passed the word; the branches that read arguments set it first.
  Reader r{nullptr, text + strlen(text)};
  if (Command(p, "bann") || Command(p, "bannot") || Command(p, "beginann")) {
    r.p = p;
    Value dict;
    if (!r.Read(dict, 0) || dict.type != Value::kDict) return false;
    const Value* subtype = dict.Get("Subtype");
    // A missing /Subtype is taken for a link; another kind of annotation is refused.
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
    // Just the name is read. The position array that may follow is ignored, since Apply uses the
    // point of the special itself.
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
    // The cast below cuts a fraction off, so a level of 2.7 becomes 2.
    if (!(level.number >= 1 && level.number <= 31)) return false;
    out->level = static_cast<int>(level.number);
    const Value* title = dict.Get("Title");
    if (title && title->type == Value::kString) out->title = title->text;
    std::string target;
    // The result is not checked on purpose of the entry's title: without a destination that Target
    // takes, the entry is kept with an empty name.
    Target(dict, &target, &out->name);
    out->kind = PdfSpecial::kOutline;
    return true;
  }
  if (Command(p, "docinfo")) {
    r.p = p;
    Value dict;
    if (!r.Read(dict, 0) || dict.type != Value::kDict) return false;
    // Entries whose value is no string are passed over without failing the special.
    for (size_t i = 0; i < dict.keys.size(); i++)
      if (dict.values[i].type == Value::kString) out->info.emplace_back(dict.keys[i], dict.values[i].text);
    out->kind = PdfSpecial::kDocInfo;
    return true;
  }
  if (Command(p, "btrans") || Command(p, "bt")) {
    r.p = p;
    if (!Transform(r, out->matrix)) return false;
    out->kind = PdfSpecial::kBeginTransform;
    return true;
  }
  if (Command(p, "etrans") || Command(p, "et")) {
    out->kind = PdfSpecial::kEndTransform;
    return true;
  }
  if (Command(p, "image") || Command(p, "img")) {
    // bbox llx lly urx ury, clip 0|1, width, height (dimensions with their unit), then the file.
    r.p = p;
    // The keys may come in any order, and a repeated one replaces the earlier value. The file's
    // opening parenthesis ends them.
    for (int keys = 0; keys < 8; keys++) {
      r.Skip();
      if (r.p < r.end && *r.p == '(') break;
      const std::string key = r.Token();
      if (key == "bbox") {
        for (double& b : out->bbox) {
          Value n;
          if (!r.Read(n, 0) || n.type != Value::kNumber || !std::isfinite(n.number) || std::fabs(n.number) > 1e6)
            return false;
          b = n.number;
        }
        // The box must have a positive width and height, because DrawPicture divides by both.
        if (!(out->bbox[2] > out->bbox[0] && out->bbox[3] > out->bbox[1])) return false;
        out->has_bbox = true;
      } else if (key == "clip") {
        Value n;
        if (!r.Read(n, 0) || n.type != Value::kNumber) return false;
        out->clip = n.number != 0;
      } else if (key == "width" || key == "height") {
        r.Skip();
        double d;
        if (!Dimension(r.Token(), &d)) return false;
        (key == "width" ? out->width : out->height) = d;
      } else {
        return false;
      }
    }
    Value file;
    // An escape such as \000 can put a zero byte in the string, and the C calls that take the path
    // would stop there.
    if (!r.Read(file, 0) || file.type != Value::kString || file.text.empty() ||
        file.text.find('\0') != std::string::npos)
      return false;
    r.Skip();
    if (r.p < r.end) return false;
    out->name = file.text;
    out->kind = PdfSpecial::kImage;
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
        // The name comes from the table; the comparison is exact, upper and lower case included.
        out->name = m;
        out->kind = PdfSpecial::kDocView;
        return true;
      }
    return false;
  }
  return false;
}

bool DVI_ParseXSpecial(const char* text, PdfSpecial* out) {
  *out = PdfSpecial{};
  const char* p = text;
  while (*p && Space(*p)) p++;
  Reader r{nullptr, text + strlen(text)};
  double v[2];
  // Reads exactly n numbers into v, which holds two, and fails if more text follows.
  auto numbers = [&r, &v](int n) {
    for (int i = 0; i < n; i++) {
      Value x;
      if (!r.Read(x, 0) || x.type != Value::kNumber || !std::isfinite(x.number) || std::fabs(x.number) > 1e6)
        return false;
      v[i] = x.number;
    }
    r.Skip();
    return r.p >= r.end;
  };
  if (Command(p, "scale")) {
    r.p = p;
    if (!numbers(2)) return false;
    out->matrix[0] = v[0];
    out->matrix[3] = v[1];
  } else if (Command(p, "rotate")) {
    r.p = p;
    if (!numbers(1)) return false;
    const double t = v[0] * 3.14159265358979323846 / 180;
    // A turn of 90 gives [0 1 -1 0], counterclockwise with y up, as in Transform.
    out->matrix[0] = out->matrix[3] = std::cos(t);
    out->matrix[1] = std::sin(t);
    out->matrix[2] = -std::sin(t);
  } else {
    return false;
  }
  out->kind = PdfSpecial::kConcat;
  return true;
}

// Walks the marker segments after the start marker up to the first frame header and returns there,
// so density and Adobe segments count only when they come before it.
bool DVI_JpegInfo(const uint8_t* d, size_t n, JpegInfo* out) {
  *out = JpegInfo{};
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t at = 2;
  // Four bytes must be left: the marker's two and the segment length's two.
  while (at + 4 <= n) {
    if (d[at] != 0xFF) return false;
    const uint8_t marker = d[at + 1];
    if (marker == 0xFF) {  // fill bytes
      at++;
      continue;
    }
    // These markers stand alone with no length behind them, so reading one would misplace the next
    // step.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    // The length is big-endian and counts its own two bytes: 00 10 means 16, so 14 bytes of
    // content, and the next marker lies 2 + 16 bytes on.
    const size_t length = static_cast<size_t>(d[at + 2]) << 8 | d[at + 3];
    if (length < 2 || at + 2 + length > n) return false;
    const uint8_t* seg = d + at + 4;
    const size_t len = length - 2;
    if (marker == 0xE0 && len >= 12 && memcmp(seg, "JFIF\0", 5) == 0) {
      const int units = seg[7];
      const int xd = seg[8] << 8 | seg[9], yd = seg[10] << 8 | seg[11];
      // Unit 1 is dots per inch and 2 dots per centimetre: 118 becomes 299.72. Unit 0 gives just
      // an aspect ratio, so 72 stays.
      if ((units == 1 || units == 2) && xd > 0 && yd > 0) {
        out->xdpi = units == 1 ? xd : xd * 2.54;
        out->ydpi = units == 1 ? yd : yd * 2.54;
      }
    } else if (marker == 0xEE && len >= 5 && memcmp(seg, "Adobe", 5) == 0) {
      out->adobe = true;
    } else if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      // Baseline, extended or progressive Huffman coding: the frame's samples and size.
      if (len < 6 || seg[0] != 8) return false;
      // The frame header holds the sample depth, then the height before the width, two bytes each,
      // then the component count.
      out->height = seg[1] << 8 | seg[2];
      out->width = seg[3] << 8 | seg[4];
      out->components = seg[5];
      return out->width > 0 && out->height > 0 && out->width <= 65535 && out->height <= 65535 &&
             (out->components == 1 || out->components == 3 || out->components == 4);
    } else if ((marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
               marker == 0xDA || marker == 0xD9) {
      // C4, C8 and CC lie in the same range but are no frame headers, so they are stepped over
      // like other segments.
      return false;  // another coding, or the data before any frame
    }
    at += 2 + length;
  }
  return false;
}

namespace {

// The picture file of an image special: as named (from the current folder), else beside the DVI
// file; a JPEG or PNG file drawn with its lower left corner at the point.
void DrawPicture(DVI_Document* doc, const PdfSpecial& s, float x, float y) {
  std::string path = s.name;
  struct stat st;
  // The folder of the DVI file is tried just for a relative name not found from the current
  // folder.
  if (stat(path.c_str(), &st) != 0 && s.name[0] != '/' && doc && doc->path) {
    const char* dir = strrchr(doc->path, '/');
    // The + 1 keeps the slash: "/a/b/doc.dvi" gives "/a/b/" before the name.
    if (dir) path = std::string(doc->path, static_cast<size_t>(dir - doc->path + 1)) + s.name;
  }
  // Asked again because the path may have changed. The limit is 256 MiB, 268435456 bytes, which
  // fits the int length that PS_stringfile is given.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (256 << 20)) {
    PS_message("ERROR: the picture cannot be read: ", s.name.c_str());
    return;
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  JpegInfo j;
  PngImage png;
  const bool jpeg = DVI_JpegInfo(data.data(), data.size(), &j);
  if (!jpeg) {
    if (!DVI_ReadPng(data.data(), data.size(), &png)) {
      PS_message("ERROR: the picture is no JPEG or PNG file this draws: ", s.name.c_str());
      return;
    }
    // The PNG's header values go into j, so the code below works from one set for both formats.
    j.width = png.width;
    j.height = png.height;
    j.components = png.components;
    j.xdpi = png.xdpi;
    j.ydpi = png.ydpi;
  }
  // The picture's own size in big points, the part shown, and that part's size on the page.
  const double pw = j.width * 72 / j.xdpi, ph = j.height * 72 / j.ydpi;
  const double bx = s.has_bbox ? s.bbox[0] : 0, by = s.has_bbox ? s.bbox[1] : 0;
  const double bw = s.has_bbox ? s.bbox[2] - s.bbox[0] : pw, bh = s.has_bbox ? s.bbox[3] - s.bbox[1] : ph;
  // From TeX points, 72.27 to the inch, to big points, 72 to the inch.
  double w = s.width * 72 / 72.27, hh = s.height * 72 / 72.27;
  if (w <= 0 && hh <= 0) {
    w = bw;
    hh = bh;
  } else if (w <= 0) {
    // The missing side follows the proportions of the part shown: a part of 200 by 100 with a
    // height of 50 gets a width of 50 * 200 / 100 = 100.
    w = hh * bw / bh;
  } else if (hh <= 0) {
    hh = w * bh / bw;
  }
  // Indexed by the number of components; 0 and 2 are just placeholders, as the readers give 1, 3
  // or 4.
  static const char* const spaces[] = {"", "/DeviceGray", "", "/DeviceRGB", "/DeviceCMYK"};
  const char* decode = j.components == 1 ? "0 1" : j.components == 3 ? "0 1 0 1 0 1"
                                                   : j.adobe            ? "1 0 1 0 1 0 1 0"
                                                                        : "0 1 0 1 0 1 0 1";
  // The part shown clips the picture: its rectangle in the picture's big points.
  char rect[160] = "";
  if (s.clip) snprintf(rect, sizeof rect, "%.9g %.9g %.9g %.9g rectclip", bx, by, bw, bh);
  char code[1024];
  // The axes go from device pixels to big points with y up, then to the part's size on the page,
  // with the box's corner at the point. The last scale makes the picture a unit square, and the
  // image matrix puts its first row at the top. The file waits on the stack under the dictionary;
  // "4 -1 roll" brings it up as /DataSource.
  snprintf(code, sizeof code,
           "gsave currentpoint translate Resolution DVImag mul 72 div VResolution DVImag mul 72 div neg scale "
           "%.9g %.9g scale %.9g %.9g translate %s %.9g %.9g scale %s setcolorspace "
           "<< /ImageType 1 /Width %d /Height %d /BitsPerComponent 8 /Decode [%s] /ImageMatrix [%d 0 0 %d 0 %d] >> "
           "dup /DataSource 4 -1 roll %s put { image } stopped "
           "{ (ERROR: the picture failed\\n) print } if grestore",
           w / bw, hh / bh, -bx, -by, rect, pw, ph, spaces[j.components], j.width, j.height, decode, j.width,
           -j.height, j.height, jpeg ? "/DCTDecode filter" : "");
  // JPEG data goes in still coded, for the DCTDecode filter; PNG samples are already decoded. Both
  // vectors live until after the file is closed.
  const std::vector<uint8_t>& bytes = jpeg ? data : png.samples;
  int slot;
  if (PS_stringfile(bytes.data(), static_cast<int>(bytes.size()), &slot)) return;
  PSObject file = PS_fileobject(slot);
  const int depth = PS_VStackCount;
  if (PS_push(&file) == 0) DVI_RunLiteralAt(code, x, y);
  // Removes whatever the code left on the stack, the file object included, before the file is
  // closed.
  PS_cutdepth(depth);
  PS_closefile(slot);
}

}  // namespace

namespace {

// Carries out a parsed special. The result is true even when the drawing fails: it says that the
// special was taken, and errors are reported on the way.
bool Apply(DVI_Document* doc, const DVIPage* page, const PdfSpecial& s, int32_t h, int32_t v, int32_t hdiv,
           int32_t vdiv) {
  // Keeps the divisions below from dividing by zero. They are integer divisions, made before the
  // cast to float: 1003 / 4 gives 250.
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
      // The operands go in the order level, title, destination. If one push fails, the operator is
      // not run, and the cut at the end clears what was pushed.
      if (PS_pushint(s.level - 1) == 0 && PushBytes(s.title) && PushBytes(s.name))
        if (int e = PS_exec(&op, 1, nullptr)) PS_handleerror(e);
      break;
    }
    case PdfSpecial::kDocInfo: {
      PSObject mark = PS_makemark(), pdfmark = PS_makename(PS_name("pdfmark", 0), 1);
      // Builds mark, key and string pairs, then /DOCINFO. Once ok is false it stays so, and
      // pdfmark is not run on a half-built list.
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
    case PdfSpecial::kBeginTransform:
    case PdfSpecial::kConcat: {
      // About the current point; the page's device space runs down, PDF's up (F m F), and a
      // translation is in big points of the magnified page.
      const double* m = s.matrix;
      char code[400];
      // The flip changes the signs of b, c and f: a turn of 90, [0 1 -1 0], becomes [0 -1 1 0]. A
      // move of 72 at Resolution 600 and DVImag 1 becomes 600 pixels. One copy of the current
      // point stays on the stack, and the negations at the end use it to move the origin back.
      snprintf(code, sizeof code,
               "%s currentpoint currentpoint translate [%.9g %.9g %.9g %.9g %.9g TeXDict /Resolution get mul "
               "TeXDict /DVImag get mul 72 div %.9g TeXDict /VResolution get mul TeXDict /DVImag get mul 72 div] "
               "concat neg exch neg exch translate",
               s.kind == PdfSpecial::kBeginTransform ? "gsave" : "", m[0], -m[1], -m[2], m[3], m[4], -m[5]);
      DVI_RunLiteralAt(code, static_cast<float>(h / hdiv), static_cast<float>(v / vdiv));
      break;
    }
    case PdfSpecial::kEndTransform:
      // Undoes the gsave of kBeginTransform, and with it the kConcat changes made since.
      DVI_RunLiteralAt("grestore", static_cast<float>(h / hdiv), static_cast<float>(v / vdiv));
      break;
    case PdfSpecial::kImage:
      DrawPicture(doc, s, static_cast<float>(h / hdiv), static_cast<float>(v / vdiv));
      break;
    case PdfSpecial::kNone:
      break;
  }
  // Brings the operand stack back to its depth at entry, also after a push or an operator that
  // failed halfway.
  PS_cutdepth(depth);
  return true;
}

}  // namespace

bool DVI_PdfSpecial(DVI_Document* doc, const DVIPage* page, const char* text, int32_t h, int32_t v, int32_t hdiv,
                    int32_t vdiv) {
  PdfSpecial s;
  // Apply runs just when the parse succeeds, so a text that is not taken has no effect on the
  // page.
  return DVI_ParsePdfSpecial(text, &s) && Apply(doc, page, s, h, v, hdiv, vdiv);
}

bool DVI_XSpecial(DVI_Document* doc, const DVIPage* page, const char* text, int32_t h, int32_t v, int32_t hdiv,
                  int32_t vdiv) {
  PdfSpecial s;
  // The parser fills the same PdfSpecial, with kConcat as its kind, so Apply serves both families.
  return DVI_ParseXSpecial(text, &s) && Apply(doc, page, s, h, v, hdiv, vdiv);
}
