// kernova's PostScript text (see psout.h for the quoting rules).
#include "fontinfo/psout.h"

#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fontinfo {

namespace {

// PostScript's regular characters, limited to printable ASCII: bytes from 128 on may begin binary
// tokens, and control bytes do not survive every text path.
bool RegularNameByte(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return false;
    default:
      return true;
  }
}

void Append(std::string& out, const char* format, long a) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, format, a);
  out.append(buf, static_cast<size_t>(n));
}

std::string TextOrNull(const AFMText& t) { return PS_String(t ? *t : std::string("null")); }

}  // namespace

std::string PS_String(const std::string& text) {
  std::string out = "(";
  for (unsigned char c : text) {
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c >= 127) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += ')';
  return out;
}

std::string PS_Name(const std::string& name) {
  for (unsigned char c : name)
    if (!RegularNameByte(c)) return PS_String(name) + " cvn";
  return "/" + name;
}

std::string Kernova_Output(const AFMFontInfo& fi, const KernovaMode& mode) {
  std::string out;
  const bool full = !mode.encoding && !mode.metrics;
  if (full) {
    static const AFMGlobalInfo kNone;
    const AFMGlobalInfo& g = fi.gfi ? *fi.gfi : kNone;
    out += "<<\n";
    out += "/Copyright " + TextOrNull(g.notice) + "\n";
    out += "/Family    " + TextOrNull(g.familyName) + "\n";
    out += "/Weight    " + TextOrNull(g.weight) + "\n";
    out += "/FullName  " + TextOrNull(g.fullName) + "\n";
    out += "/Version   " + TextOrNull(g.version) + "\n";
    out += "/FontName  " + TextOrNull(g.fontName) + "\n";
    out += g.italicAngle != 0 ? "/isItalic  true\n" : "/isItalic  false\n";
    out += "/FontUnits 1000\n";
    out += "/FontBBox [";
    for (int i = 0; i < 4; ++i) Append(out, i ? " %ld" : "%ld", g.fontBBox[i]);
    out += "]\n";
  }
  if (mode.encoding || full) {
    // An empty -e name stays "/", PostScript's empty name.
    out += mode.encoding ? (mode.encodingName.empty() ? std::string("/") : PS_Name(mode.encodingName))
                         : std::string("/Encoding");
    out += " 256 array \n0 1 255 {1 index exch /.notdef put} for\n";
  }
  if (!mode.metrics) {
    for (const AFMCharMetric& c : fi.cmi) {
      if (c.code < 0 || c.code > 255 || !c.name) continue;
      Append(out, "dup %ld ", c.code);
      out += PS_Name(*c.name) + " put\n";
    }
  }
  if (mode.encoding) {
    out += "readonly def\n";
    return out;
  }
  if (full) out += "readonly\n";
  out += mode.metrics ? "/FontMatrix [0.001 0 0 0.001 0 0] def\n" : "/FontMatrix [0.001 0 0 0.001 0 0]\n";
  // The dictionary is sized by the records actually read, not by the file's count.
  Append(out, "/Metrics %ld dict begin\n", static_cast<long>(fi.cmi.size()));

  std::unordered_map<std::string_view, std::vector<const AFMPairKern*>> pairsOf;
  if (!mode.metrics)
    for (const AFMPairKern& p : fi.pkd) pairsOf[p.name1].push_back(&p);
  for (const AFMCharMetric& c : fi.cmi) {
    if (!c.name) continue;
    const std::string name = PS_Name(*c.name);
    if (mode.metrics) {
      out += name;
      Append(out, " %ld def\n", c.wx);
      continue;
    }
    out += name + " <<\n";
    Append(out, "   /Width %ld\n", c.wx);
    out += "   /BBox [";
    for (int i = 0; i < 4; ++i) Append(out, i ? " %ld" : "%ld", c.charBBox[i]);
    out += "]\n";
    // Each successor once: a dictionary literal with a repeated key means different things to
    // different interpreters.  The first entry stays, as "<< >>" gives it by the book: a pair
    // amount before a ligature of the same successor.
    std::unordered_set<std::string_view> seen;
    auto entry = [&](const std::string& successor) {
      if (!seen.insert(successor).second) return false;
      if (seen.size() == 1) out += "   /Kerns <<";
      out += PS_Name(successor);
      return true;
    };
    if (auto it = pairsOf.find(*c.name); it != pairsOf.end()) {
      for (const AFMPairKern* p : it->second)
        if (entry(p->name2)) Append(out, " %ld ", p->xamt);
    }
    for (const AFMLigature& l : c.ligatures)
      if (entry(l.successor)) {
        out += ' ';
        out += PS_Name(l.ligature);
        out += ' ';
      }
    if (!seen.empty()) out += ">>\n";
    out += ">> def\n";
  }
  out += mode.metrics ? "currentdict end def\n" : "currentdict end\n>>\n";
  return out;
}

}  // namespace fontinfo
