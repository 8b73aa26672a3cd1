// The AFM parser: one pass over the stream, a token at a time; section readers that each return
// 0, kAFMNormalEnd or a negative result (see afm.h).
#include "fontinfo/afm.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <new>

namespace fontinfo {

namespace {

constexpr std::string_view kKeywords[] = {
#define FONTINFO_AFM_TEXT(id, text) text,
    FONTINFO_AFM_KEYWORDS(FONTINFO_AFM_TEXT)
#undef FONTINFO_AFM_TEXT
};
static_assert(std::size(kKeywords) == kAFMKeywordCount);

// The shared token area and the reads over it.  A token is valid until the next read.
class Tokens {
 public:
  explicit Tokens(AFMStream& s) : s_(s) { text_.reserve(kAFMTokenBuffer); }

  // The next token; false at the end of the stream.
  bool Next() {
    if (again_) {
      again_ = false;
      return true;
    }
    int c;
    do c = s_.Get();
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';');
    text_.clear();
    if (c == EOF) return Counted(false);
    if (c == ':') {  // a lone colon is a token of its own
      text_.push_back(':');
      return Counted(true);
    }
    while (c != EOF && c != ' ' && c != '\r' && c != '\n' && c != '\t' && c != ':' && c != ';') {
      Keep(c);
      c = s_.Get();
    }
    if (c != ':') s_.PutBack(c);  // a colon that ends a token is consumed
    return Counted(true);
  }

  // The rest of the current line, without leading blanks (trailing ones are kept).
  const std::string& Line() {
    int c;
    do c = s_.Get();
    while (c == ' ' || c == '\t');
    text_.clear();
    while (c != EOF && c != '\r' && c != '\n') {
      Keep(c);
      c = s_.Get();
    }
    s_.PutBack(c);
    return text_;
  }

  // The next Next() gives the current token once more.
  void Again() { again_ = true; }
  const std::string& Text() const { return text_; }
  int Keyword() const { return AFM_Keyword_Index(text_); }
  bool FirstWasStart() const { return firstWasStart_; }

 private:
  void Keep(int c) {
    if (text_.size() < kAFMMaxToken) text_.push_back(static_cast<char>(c));  // longer: dropped
  }
  bool Counted(bool got) {
    if (count_++ == 0) firstWasStart_ = got && text_ == "StartFontMetrics";
    return got;
  }

  AFMStream& s_;
  std::string text_;
  long count_ = 0;
  bool firstWasStart_ = false;
  bool again_ = false;
};

// Numbers: the decimal number at the start of the token.  A value out of its type's range sets
// the code to kAFMParseError and reads as the nearest bound (integers) or 0 (reals).
int32_t Integer(const std::string& t, int& code) {
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  int64_t v = 0;
  bool over = false;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
    v = v * 10 + (t[i] - '0');
    if (v > int64_t{1} << 32) over = true, v = int64_t{1} << 32;
  }
  if (negative) v = -v;
  if (over || v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) {
    code = kAFMParseError;
    return v < 0 ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(v);
}

template <typename Real>
Real RealNumber(const std::string& t, int& code) {
  const char* p = t.data();
  const char* end = p + t.size();
  if (p < end && *p == '+') ++p;
  Real v = 0;
  auto r = std::from_chars(p, end, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    code = kAFMParseError;
    return 0;
  }
  return r.ec == std::errc() ? v : 0;
}

// A section's reading state: the tokens and the code so far.
struct Section {
  Tokens& t;
  int code = kAFMOk;

  // The next token as a keyword's value; a stream that ends here makes the section end early.
  bool Value() {
    if (t.Next()) return true;
    code = kAFMEarlyEnd;
    return false;
  }
  bool Int(int32_t& out) {
    if (!Value()) return false;
    out = Integer(t.Text(), code);
    return true;
  }
  bool Ints(int32_t* out, int n) {
    for (int i = 0; i < n; ++i)
      if (!Int(out[i])) return false;
    return true;
  }
  template <typename Real>
  bool RealValue(Real& out) {
    if (!Value()) return false;
    out = RealNumber<Real>(t.Text(), code);
    return true;
  }
  bool Text(AFMText& out) {
    if (!Value()) return false;
    out = t.Text();
    return true;
  }
  bool Skip(int n) {
    for (int i = 0; i < n; ++i)
      if (!Value()) return false;
    return true;
  }
  // A count after a section's start: `out` gets the count as given (0 when negative or missing)
  // and `bound` the most records the section may hold.  A negative count is a parse error and
  // bounds the section to nothing; a missing one (the token is no number: the section's first
  // keyword) is a parse error too, the token is read again, and the lines read bound the section.
  bool Count(int32_t& out, int32_t& bound) {
    if (!Value()) return false;
    const std::string& v = t.Text();
    size_t digit = !v.empty() && (v[0] == '+' || v[0] == '-') ? 1 : 0;
    if (digit >= v.size() || v[digit] < '0' || v[digit] > '9') {
      code = kAFMParseError;
      t.Again();
      out = 0;
      bound = std::numeric_limits<int32_t>::max();
      return true;
    }
    out = bound = Integer(v, code);
    if (out < 0) {
      code = kAFMParseError;
      out = bound = 0;
    }
    return true;
  }
  // With no part to fill: tokens up to one of the section's ends (0) or "EndFontMetrics".
  int SkipTo(int end1, int end2 = -1) {
    while (t.Next()) {
      int k = t.Keyword();
      if (k == kAFM_EndFontMetrics) return kAFMNormalEnd;
      if (k == end1 || k == end2) return kAFMOk;
    }
    return kAFMEarlyEnd;
  }
  // The final check of a counted section.
  int Checked(int32_t read, int32_t count) const {
    return code == kAFMOk && read != count ? kAFMParseError : code;
  }
};

int Parse_AFM_Globals(Tokens& t, AFMGlobalInfo* g) {
  Section s{t};
  if (!g) return s.SkipTo(kAFM_StartCharMetrics);
  while (true) {
    if (!t.Next()) return kAFMEarlyEnd;
    bool ok = true;
    switch (t.Keyword()) {
      case kAFM_StartFontMetrics: ok = s.Text(g->afmVersion); break;
      case kAFM_FontName: ok = s.Text(g->fontName); break;
      case kAFM_Weight: ok = s.Text(g->weight); break;
      case kAFM_Version: ok = s.Text(g->version); break;
      case kAFM_EncodingScheme: ok = s.Text(g->encodingScheme); break;
      case kAFM_FullName: g->fullName = t.Line(); break;
      case kAFM_FamilyName: g->familyName = t.Line(); break;
      case kAFM_Notice: g->notice = t.Line(); break;
      case kAFM_Comment: t.Line(); break;
      case kAFM_ItalicAngle: ok = s.RealValue(g->italicAngle); break;
      case kAFM_IsFixedPitch:
        if ((ok = s.Value())) g->isFixedPitch = t.Text() != "false";
        break;
      case kAFM_FontBBox: ok = s.Ints(g->fontBBox.data(), 4); break;
      case kAFM_UnderlinePosition: ok = s.Int(g->underlinePosition); break;
      case kAFM_UnderlineThickness: ok = s.Int(g->underlineThickness); break;
      case kAFM_CapHeight: ok = s.Int(g->capHeight); break;
      case kAFM_XHeight: ok = s.Int(g->xHeight); break;
      case kAFM_Ascender: ok = s.Int(g->ascender); break;
      case kAFM_Descender: ok = s.Int(g->descender); break;
      case kAFM_StartCharMetrics: return s.code;
      case kAFM_EndFontMetrics: return kAFMNormalEnd;
      default: s.code = kAFMParseError; break;
    }
    if (!ok) return s.code;
  }
}

// Keys before the first "C" (and every key under a count of 0) have no record and are dropped.
int Parse_AFM_Char_Metrics(Tokens& t, std::vector<AFMCharMetric>& cmi, int32_t count) {
  Section s{t};
  AFMCharMetric scratch;
  AFMCharMetric* cur = nullptr;
  while (true) {
    if (!t.Next()) return kAFMEarlyEnd;
    AFMCharMetric& r = cur ? *cur : scratch;
    bool ok = true;
    switch (t.Keyword()) {
      case kAFM_C: {
        if (static_cast<int32_t>(cmi.size()) >= count) {
          s.code = kAFMParseError;
          return s.code;
        }
        int32_t code;
        if (!(ok = s.Int(code))) break;
        cur = &cmi.emplace_back();
        cur->code = code;
        break;
      }
      case kAFM_WX: ok = s.Int(r.wx); break;
      case kAFM_W: ok = s.Int(r.wx) && s.Int(r.wy); break;
      case kAFM_N: ok = s.Text(r.name); break;
      case kAFM_B: ok = s.Ints(r.charBBox.data(), 4); break;
      case kAFM_L: {
        AFMLigature lig;
        if ((ok = s.Value())) {
          lig.successor = t.Text();
          if ((ok = s.Value())) {
            lig.ligature = t.Text();
            if (cur) cur->ligatures.push_back(std::move(lig));
          }
        }
        break;
      }
      case kAFM_Comment: t.Line(); break;
      case kAFM_EndCharMetrics: return s.Checked(static_cast<int32_t>(cmi.size()), count);
      case kAFM_EndFontMetrics: return kAFMNormalEnd;
      default: s.code = kAFMParseError; break;
    }
    if (!ok) return s.code;
    if (!cur) scratch = AFMCharMetric{};
  }
}

int Parse_AFM_Char_Widths(Tokens& t, std::array<int32_t, 256>* cwi) {
  Section s{t};
  if (!cwi) return s.SkipTo(kAFM_EndCharMetrics);
  int32_t code = -1;
  while (true) {
    if (!t.Next()) return kAFMEarlyEnd;
    bool ok = true;
    int32_t width;
    switch (t.Keyword()) {
      case kAFM_C: ok = s.Int(code); break;
      case kAFM_WX:
        if ((ok = s.Int(width)) && code >= 0 && code <= 255) (*cwi)[code] = width;
        break;
      case kAFM_W:
        ok = s.Skip(2);
        s.code = kAFMParseError;
        break;
      case kAFM_N: ok = s.Skip(1); break;
      case kAFM_B: ok = s.Skip(4); break;
      case kAFM_L: ok = s.Skip(2); break;
      case kAFM_Comment: t.Line(); break;
      case kAFM_EndCharMetrics: return s.code;
      case kAFM_EndFontMetrics: return kAFMNormalEnd;
      default: s.code = kAFMParseError; break;
    }
    if (!ok) return kAFMEarlyEnd;
  }
}

int Parse_AFM_Track_Kerns(Tokens& t, std::vector<AFMTrackKern>* tkd, int32_t count) {
  Section s{t};
  if (!tkd) return s.SkipTo(kAFM_EndTrackKern, kAFM_EndKernData);
  while (true) {
    if (!t.Next()) return kAFMEarlyEnd;
    bool ok = true;
    switch (t.Keyword()) {
      case kAFM_TrackKern: {
        if (static_cast<int32_t>(tkd->size()) >= count) return kAFMParseError;
        AFMTrackKern& k = tkd->emplace_back();
        ok = s.Int(k.degree) && s.RealValue(k.minPointSize) && s.RealValue(k.minKernAmount) &&
             s.RealValue(k.maxPointSize) && s.RealValue(k.maxKernAmount);
        break;
      }
      case kAFM_EndTrackKern:
      case kAFM_EndKernData: return s.Checked(static_cast<int32_t>(tkd->size()), count);
      case kAFM_EndFontMetrics: return kAFMNormalEnd;
      case kAFM_Comment: t.Line(); break;
      default: s.code = kAFMParseError; break;
    }
    if (!ok) return s.code;
  }
}

int Parse_AFM_Pair_Kerns(Tokens& t, std::vector<AFMPairKern>* pkd, int32_t count) {
  Section s{t};
  if (!pkd) return s.SkipTo(kAFM_EndKernPairs, kAFM_EndKernData);
  while (true) {
    if (!t.Next()) return kAFMEarlyEnd;
    bool ok = true;
    int k = t.Keyword();
    switch (k) {
      case kAFM_KP:
      case kAFM_KPX: {
        if (static_cast<int32_t>(pkd->size()) >= count) return kAFMParseError;
        AFMPairKern p;
        ok = s.Value() && (p.name1 = t.Text(), s.Value()) && (p.name2 = t.Text(), s.Int(p.xamt)) &&
             (k == kAFM_KPX || s.Int(p.yamt));
        if (ok) pkd->push_back(std::move(p));
        break;
      }
      case kAFM_EndKernPairs:
      case kAFM_EndKernData: return s.Checked(static_cast<int32_t>(pkd->size()), count);
      case kAFM_EndFontMetrics: return kAFMNormalEnd;
      case kAFM_Comment: t.Line(); break;
      default: s.code = kAFMParseError; break;
    }
    if (!ok) return s.code;
  }
}

int Parse_AFM_Composites(Tokens& t, std::vector<AFMComposite>* ccd, int32_t count) {
  Section s{t};
  if (!ccd) return s.SkipTo(kAFM_EndComposites);
  int32_t partsRead = 0, partsBound = 0;
  while (true) {
    if (!t.Next()) return kAFMEarlyEnd;
    bool ok = true;
    switch (t.Keyword()) {
      case kAFM_CC: {
        if (static_cast<int32_t>(ccd->size()) >= count) return kAFMParseError;
        if (!s.Value()) return s.code;
        if (!ccd->empty() && partsRead != ccd->back().numOfPieces) s.code = kAFMParseError;
        AFMComposite& c = ccd->emplace_back();
        c.name = t.Text();
        ok = s.Count(c.numOfPieces, partsBound);
        partsRead = 0;
        break;
      }
      case kAFM_PCC: {
        AFMCompositePart part;
        ok = s.Value() && (part.name = t.Text(), s.Int(part.xdisp)) && s.Int(part.ydisp);
        if (!ok) break;
        if (!ccd->empty() && partsRead < partsBound) {
          ccd->back().parts.push_back(std::move(part));
          ++partsRead;
        } else {
          s.code = kAFMParseError;  // more parts than the composite declared, or no composite
        }
        break;
      }
      case kAFM_EndComposites: return s.Checked(static_cast<int32_t>(ccd->size()), count);
      case kAFM_EndFontMetrics: return kAFMNormalEnd;
      case kAFM_Comment: t.Line(); break;
      default: s.code = kAFMParseError; break;
    }
    if (!ok) return s.code;
  }
}

// The overall result: an early end, once seen, stays; otherwise the latest negative code.
void Merge(int& result, int code) {
  if (code < 0 && result != kAFMEarlyEnd) result = code;
}

int ParseSections(Tokens& t, AFMFontInfo& fi, unsigned flags) {
  int code = Parse_AFM_Globals(t, fi.gfi.get());
  int result = code < 0 ? code : kAFMOk;
  if (code != kAFMNormalEnd && code != kAFMEarlyEnd) {
    Section s{t};
    int32_t bound;
    if (s.Count(fi.numOfChars, bound)) {
      Merge(result, s.code);
      if (flags & kAFMMetrics) {
        code = Parse_AFM_Char_Metrics(t, fi.cmi, bound);
      } else {
        if (flags & kAFMWidths) fi.cwi = std::make_unique<std::array<int32_t, 256>>();
        code = Parse_AFM_Char_Widths(t, fi.cwi.get());
      }
    } else {
      code = s.code;
    }
    Merge(result, code);
  }
  while (code != kAFMNormalEnd && code != kAFMEarlyEnd) {
    if (!t.Next()) {
      code = kAFMEarlyEnd;
      break;
    }
    int k = t.Keyword();
    if (k == kAFM_StartKernData || k == kAFM_EndKernData) continue;
    if (k == kAFM_EndFontMetrics) {
      code = kAFMNormalEnd;
      break;
    }
    if (k != kAFM_StartTrackKern && k != kAFM_StartKernPairs && k != kAFM_StartComposites) {
      code = kAFMParseError;
      Merge(result, code);
      continue;
    }
    Section s{t};
    int32_t given, count;
    if (!s.Count(given, count)) {
      code = s.code;
      break;
    }
    Merge(result, s.code);
    if (k == kAFM_StartTrackKern) {
      bool keep = flags & kAFMTracks;
      if (keep) fi.numOfTracks = given;
      code = Parse_AFM_Track_Kerns(t, keep ? &fi.tkd : nullptr, count);
    } else if (k == kAFM_StartKernPairs) {
      bool keep = flags & kAFMPairs;
      if (keep) fi.numOfPairs = given;
      code = Parse_AFM_Pair_Kerns(t, keep ? &fi.pkd : nullptr, count);
    } else {
      bool keep = flags & kAFMComposites;
      if (keep) fi.numOfComps = given;
      code = Parse_AFM_Composites(t, keep ? &fi.ccd : nullptr, count);
    }
    Merge(result, code);
  }
  Merge(result, code);
  return result;
}

}  // namespace

int AFM_Keyword_Index(std::string_view token) {
  const auto* end = std::end(kKeywords);
  const auto* it = std::lower_bound(std::begin(kKeywords), end, token);
  return it != end && *it == token ? static_cast<int>(it - std::begin(kKeywords)) : kAFMKeywordCount;
}

const char* AFM_Keyword_Text(int index) {
  return index >= 0 && index < kAFMKeywordCount ? kKeywords[index].data() : nullptr;
}

int Parse_AFM(AFMStream& stream, std::unique_ptr<AFMFontInfo>& fi, unsigned flags) {
  try {
    fi = std::make_unique<AFMFontInfo>();
  } catch (const std::bad_alloc&) {
    fi.reset();
    return kAFMStorage;
  }
  try {
    Tokens t(stream);
    if (flags & kAFMGlobals) fi->gfi = std::make_unique<AFMGlobalInfo>();
    int result = ParseSections(t, *fi, flags);
    fi->startsAsAFM = t.FirstWasStart();
    return result;
  } catch (const std::bad_alloc&) {
    return kAFMStorage;
  }
}

}  // namespace fontinfo
