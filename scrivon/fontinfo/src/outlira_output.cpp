// outlira's description of a loaded font: the directory lookups of the tables the loader passes
// over (CFF, OS/2, GPOS), the preparation, and the PostScript text of the three modes.
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "cfftype1/cfftype1.h"
#include "fonts/cff_scan.h"
#include "fontinfo/psout.h"
#include "fontinfo/ttf.h"

namespace fontinfo {

namespace {

// Packs four characters with the first in the top byte, so Tag("GPOS") is 0x47504F53. The char[5]
// parameter admits only four characters plus the terminator, which is why the CFF tag is spelled
// with a trailing space. The casts through uint8_t stop a negative char from spreading sign bits
// over the other bytes.
constexpr uint32_t Tag(const char (&s)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}

// The first directory entry of the tag among those inside the file (the loader reported the
// others), after the "TTF Version" line when asked for.
const TTFTableEntry* FindTable(const TTFFont& font, uint32_t tag, bool versionLine) {
  if (versionLine) {
    TTFReader r{font.data.data(), 0, font.data.size(), 0};
    r.Seek(font.fontOffset);
    // The first four bytes of the font are split into two halves for the message: 0x00010000
    // prints as 1,0, while the OpenType tag OTTO prints as 20308,21583.
    uint32_t version = ttf_read_ulong(r);
    TTF_Message(font, "TTF Version %d,%d\n", static_cast<int>(version >> 16), static_cast<int>(version & 0xffff));
  }
  for (const TTFTableEntry& e : font.tables)
    if (e.tag == tag) {
      // The sum is taken in 64 bits because both fields are 32-bit values from the file: offset
      // 0xFFFFFFF0 with length 0x20 would otherwise wrap to 0x10 and pass. The first entry with
      // the tag settles the lookup, since a failed range check returns at once.
      if (static_cast<uint64_t>(e.offset) + e.length > font.data.size()) return nullptr;
      return &e;
    }
  return nullptr;
}

void Appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// For short numeric lines only: text past 127 characters is cut. Names and strings of unknown
// length are therefore appended to the output directly.
void Appendf(std::string& out, const char* format, ...) {
  char buf[128];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n > 0) out.append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

// The decimal form of v, as %d writes it (the per-glyph rows use this rather than a format).
void AppendInt(std::string& out, int v) {
  char buf[16];
  // The longest int, -2147483648, takes 11 characters, so the conversion always fits. to_chars
  // writes no terminator; r.ptr marks the end.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// "   /BBox [X0 Y0 X1 Y1]\n"
void AppendBox(std::string& out, int x0, int y0, int x1, int y1) {
  out += "   /BBox [";
  AppendInt(out, x0);
  out += ' ';
  AppendInt(out, y0);
  out += ' ';
  AppendInt(out, x1);
  out += ' ';
  AppendInt(out, y1);
  out += "]\n";
}

struct Box {
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

// The glyf box: four zeros for a glyph without outline data and for one whose data lies outside
// the glyf table.
Box GlyfBox(const TTFFont& font, size_t g) {
  Box b;
  uint32_t start = font.loca[g], next = font.loca[g + 1];
  // The order matters: start is compared with glyfLength before the subtraction, which is unsigned
  // and would wrap for a larger start. Ten bytes are the contour count and the four 16-bit box
  // values read below.
  if (start == next || !font.hasGlyf || start > font.glyfLength || font.glyfLength - start < 10) return b;
  const uint8_t* p = font.data.data() + font.glyfOffset + start + 2;  // past numberOfContours
  // Values are big-endian and signed: bytes FF 38 give 65336, which the cast turns into -200.
  auto s16 = [&](int i) { return static_cast<int16_t>(p[2 * i] << 8 | p[2 * i + 1]); };
  b.xMin = s16(0);
  b.yMin = s16(1);
  b.xMax = s16(2);
  b.yMax = s16(3);
  return b;
}

// Writes one description of one font into the caller's string. Prepare settles the cmap, glyph
// names and kerning first, and the output methods then read that state. The font, mode and output
// are held by reference and must outlive the object; the font is modified along the way.
class Describer {
 public:
  Describer(TTFFont& font, const OutliraMode& mode, std::string& out)
      : font_(font), mode_(mode), out_(out), tokens_(font.numGlyphs()) {}

  void Run() {
    Prepare();
    const bool full = !mode_.encoding && !mode_.metrics;
    if (full) FontInformation();
    if (mode_.encoding || full) {
      out_ += mode_.encoding ? (mode_.encodingName.empty() ? std::string("/") : PS_Name(mode_.encodingName))
                             : std::string("/Encoding");
      // The encoding has two levels: the outer array is indexed by a code's high byte. Filling it
      // with /.notdef gives a defined value to high bytes for which EncodingRows writes no row.
      out_ += " 256 array \n0 1 255 {1 index exch /.notdef put} for\n";
    }
    if (!mode_.metrics) EncodingRows();
    // With -e the name was pushed before the array, so def completes the definition and nothing
    // else follows. In the full description the array is a value inside the open dictionary and
    // gets no def.
    if (mode_.encoding) {
      out_ += "readonly def\n";
      return;
    }
    if (full) out_ += "readonly\n";
    // Maps font units to a one-unit em: 1000 units give 0.001, and 2048 give 0.000488281 as %g
    // prints it.
    float scale = 1.0f / static_cast<float>(font_.head.unitsPerEm);
    Appendf(out_, "/FontMatrix [%g 0 0 %g 0 0]%s\n", static_cast<double>(scale), static_cast<double>(scale),
            mode_.metrics ? " def" : "");
    Appendf(out_, "/Metrics %d dict\n", font_.numGlyphs());
    Metrics();
    // The full description ends by closing the << that FontInformation opened.
    out_ += mode_.metrics ? "def\n" : ">>\n";
  }

 private:
  void Prepare() {
    // Platform 3, encoding 1 is the Windows Unicode subtable. The result is read back from
    // selectedCmap, where a negative value means that there is none.
    Select_Cmap(font_, 3, 1);
    if (font_.selectedCmap >= 0)
      TTF_Message(font_, "Selected CMAP has format %d\n", font_.cmaps[static_cast<size_t>(font_.selectedCmap)].format);
    else
      TTF_Message(font_, "outlira: the font has no cmap subtable, the Encoding stays empty\n");
    // This must come before any Token call, because a token is kept once made and would not pick
    // up CFF names loaded later.
    if (!font_.hasLoca) {
      TTF_Message(font_, "Scanning TTF tables\n");
      uint32_t offset, length;
      if (find_cff_table(font_, &offset, &length)) {
        // The glyph names come from the CFF charset, the boxes from the charstrings.
        Load_CFF_Names(font_, offset, length);
      } else {
        TTF_Message(font_, "OUTLIRA-ERROR: Missed both GLYF and CFF tables in font\n");
      }
    }
    uint32_t offset, length;
    if (find_gpos_table(font_, &offset, &length))
      load_gpos(font_, offset, length);
    else
      TTF_Message(font_, "GPOS not found\n");
    // Only FontInformation prints the weight, so the other modes skip the lookup and its version
    // message.
    if (!mode_.encoding && !mode_.metrics) weight_ = os2_weight(font_);

    // Kerning by first glyph, each in output order: kern subtables in table order, then the GPOS
    // nodes in list order.  Pairs that name glyphs past numGlyphs are left out.
    kerns_.resize(font_.numGlyphs());
    // This bound lets Metrics index tokens_ and kerns_ by glyph without checking again.
    const uint16_t glyphs = font_.numGlyphs();
    for (const TTFKernSubtable& k : font_.kern)
      for (const TTFKernPair& p : k.pairs)
        if (p.left < glyphs && p.right < glyphs) kerns_[p.left].push_back({p.right, p.value});
    for (const GPOSPairSet& node : font_.gposPairs)
      if (node.firstGlyph < glyphs)
        for (const GPOSPairSet::Pair& p : node.pairs)
          if (p.secondGlyph < glyphs) kerns_[node.firstGlyph].push_back({p.secondGlyph, p.value});
  }

  void FontInformation() {
    // The numbers are name IDs of the font's name table. Each key carries the opening parenthesis
    // of a PostScript string, which the loop closes after the escaped text.
    static const struct {
      const char* key;
      uint16_t id;
    } kNames[] = {{"/Copyright (", 0}, {"/Family    (", 1}, {"/Style     (", 2}, {"/FullName  (", 4},
                  {"/Version   (", 5}, {"/FontName  (", 6}, {"/Trademark (", 7}};
    out_ += "<<\n";
    for (const auto& n : kNames) {
      out_ += n.key;
      out_ += escape_ps_string(ttf_name_string(font_, n.id));
      out_ += ")\n";
    }
    // In macStyle, bit 0 is bold and bit 1 is italic.
    Appendf(out_, "/isBold    %s\n", font_.head.macStyle & 1 ? "true" : "false");
    Appendf(out_, "/isItalic  %s\n", font_.head.macStyle & 2 ? "true" : "false");
    // Zero also stands for a font without a usable OS/2 table, so the line is left out.
    if (weight_ != 0) Appendf(out_, "/Weight  %d\n", weight_);
    Appendf(out_, "/FontUnits %d\n", font_.head.unitsPerEm);
    Appendf(out_, "/FontBBox [%d %d %d %d]\n", font_.head.xMin, font_.head.yMin, font_.head.xMax, font_.head.yMax);
  }

  // The glyph's name as a PostScript token, made once (a glyph's name no longer changes once it
  // was asked for).
  const std::string& Token(int g, const uint8_t* codeBytes) {
    // An empty string marks a token not made yet, which works because PS_Name returns at least
    // "/". tokens_ is never resized, so returned references stay valid while other tokens are
    // made. If several codes share a glyph, the first one asked for supplies codeBytes.
    std::string& t = tokens_[static_cast<size_t>(g)];
    if (t.empty()) t = PS_Name(ttf_glyph_name(font_, g, codeBytes));
    return t;
  }

  void EncodingRows() {
    const std::string* row[256];
    int glyphs[256];
    for (int high = 0; high < 256; ++high) {
      bool named = false;
      cmap_lookup_row(font_, static_cast<uint8_t>(high), glyphs);
      for (int low = 0; low < 256; ++low) {
        row[low] = nullptr;
        // Code 0xFFFF is a Unicode noncharacter and stays /.notdef, as do codes that map to glyph
        // 0 or past the last glyph.
        if (high == 255 && low == 255) continue;
        int g = glyphs[low];
        if (g <= 0 || g >= font_.numGlyphs()) continue;
        const uint8_t code[2] = {static_cast<uint8_t>(high), static_cast<uint8_t>(low)};
        row[low] = &Token(g, code);
        named = true;
      }
      if (!named) continue;
      // Replaces one outer element with a 256-name array: code 0x0041 is element 65 of row 0.
      Appendf(out_, "dup %d [", high);
      static const std::string kNotdef = "/.notdef";
      for (int low = 0; low < 256; ++low) {
        out_ += low % 8 == 0 ? '\n' : ' ';
        const std::string& t = row[low] ? *row[low] : kNotdef;
        out_ += t;
        // Pads to nine columns, one more than /.notdef needs; "/A" gets seven spaces. Longer names
        // are kept whole.
        if (t.size() < 9) out_.append(9 - t.size(), ' ');
      }
      out_ += "] put\n";
    }
  }

  void Metrics() {
    for (int g = 0; g < font_.numGlyphs(); ++g) {
      const std::string& name = Token(g, nullptr);
      int width = glyph_width(font_, g);
      if (mode_.metrics) {
        out_ += "dup ";
        out_ += name;
        out_ += ' ';
        AppendInt(out_, width);
        out_ += " put\n";
        continue;
      }
      out_ += "dup ";
      out_ += name;
      out_ += " <<\n   /Width ";
      AppendInt(out_, width);
      out_ += '\n';
      if (font_.hasLoca) {
        Box b = GlyfBox(font_, static_cast<size_t>(g));
        // Fonts with a loca table always get a box here, if only zeros. Otherwise the CFF boxes
        // serve, and a glyph beyond them has no /BBox line.
        AppendBox(out_, b.xMin, b.yMin, b.xMax, b.yMax);
      } else if (static_cast<size_t>(g) < font_.cffBoxes.size()) {
        const auto& b = font_.cffBoxes[static_cast<size_t>(g)];
        AppendBox(out_, b[0], b[1], b[2], b[3]);
      }
      const auto& kerns = kerns_[static_cast<size_t>(g)];
      if (!kerns.empty()) {
        out_ += "   /Kerns <<";
        for (const Kern& k : kerns) {
          out_ += Token(static_cast<int>(k.second), nullptr);
          out_ += ' ';
          AppendInt(out_, k.value);
          out_ += ' ';
        }
        out_ += ">>\n";
      }
      out_ += ">> put\n";
    }
  }

  struct Kern {
    uint32_t second;
    int32_t value;
  };

  TTFFont& font_;
  const OutliraMode& mode_;
  std::string& out_;
  std::vector<std::string> tokens_;
  std::vector<std::vector<Kern>> kerns_;
  int weight_ = 0;
};

}  // namespace

// The outputs are written only on success, so callers must test the result before using them.
bool find_cff_table(const TTFFont& font, uint32_t* offset, uint32_t* length) {
  const TTFTableEntry* e = FindTable(font, Tag("CFF "), true);
  if (!e) return false;
  *offset = e->offset;
  *length = e->length;
  return true;
}

bool find_gpos_table(const TTFFont& font, uint32_t* offset, uint32_t* length) {
  const TTFTableEntry* e = FindTable(font, Tag("GPOS"), false);
  if (!e) return false;
  *offset = e->offset;
  *length = e->length;
  return true;
}

std::string CFF_Glyph_Name(const CFFFont* cff, int fontIndex, int glyph) {
  if (fontIndex < 0 || static_cast<uint32_t>(fontIndex) >= cff->fontCount) return "Unknown";
  const CFFFontDict& f = cff->fonts[fontIndex];
  // Both counts are checked because the charset may cover fewer glyphs than there are charstrings.
  if (glyph < 0 || static_cast<uint32_t>(glyph) >= f.charStrings.count || static_cast<uint32_t>(glyph) >= f.charsetCount)
    return "Unknown";
  int32_t id = f.charset[glyph];
  if (id < 0) return "Unknown";
  // In a CID font the charset holds CIDs instead of string ids, so a name is built from the
  // number: 42 becomes cid00042.
  if (f.isCID && glyph > 0) {  // glyph 0 is .notdef in both kinds
    char buf[16];
    std::snprintf(buf, sizeof buf, "cid%05d", static_cast<int>(id));
    return buf;
  }
  return CFF_String(cff, id);
}

// Fills names and boxes from the first font of the CFF table, replacing earlier ones. The names
// are stored as separate strings, so they outlast CFF_Free.
void Load_CFF_Names(TTFFont& font, uint32_t offset, uint32_t length) {
  TTF_Message(font, "CFF table at offset=%u, size=%u\n", offset, length);
  if (static_cast<uint64_t>(offset) + length > font.data.size()) return;  // the caller checks
  CFFFont cff{};
  CFF_Scan(&cff, font.data.data() + offset, length);
  font.cffNames.clear();
  font.cffBoxes.clear();
  if (cff.fontCount > 0) {
    uint32_t n = cff.fonts[0].charStrings.count;
    font.cffNames.reserve(n);
    for (uint32_t g = 0; g < n; ++g) font.cffNames.push_back(CFF_Glyph_Name(&cff, 0, static_cast<int>(g)));
    font.cffBoxes.reserve(n);
    for (uint32_t g = 0; g < n; ++g) {
      // Each scan leaves its result in cff.glyphBox, so the box is copied out before the next
      // glyph is scanned.
      CFF_Scan_BBox(&cff, 0, static_cast<int>(g));
      std::array<int16_t, 4> box;
      for (int i = 0; i < 4; ++i) {
        // cut toward zero (saturating: a hostile outline may run far), then narrowed to 16 bits
        float v = cff.glyphBox[i];
        // Converting a NaN or out-of-range float to an integer is undefined, so those cases are
        // settled first. 2147483520 is the largest float below 2^31. An ordinary -12.7 becomes
        // -12.
        int32_t cut = std::isnan(v) ? 0 : v >= 2147483520.0f ? INT32_MAX : v <= -2147483648.0f ? INT32_MIN : static_cast<int32_t>(v);
        box[static_cast<size_t>(i)] = static_cast<int16_t>(cut);
      }
      font.cffBoxes.push_back(box);
    }
  }
  font.cffScanned = true;
  CFF_Free(&cff);
}

int os2_weight(const TTFFont& font) {
  const TTFTableEntry* e = FindTable(font, Tag("OS/2"), true);
  if (!e) return 0;
  TTFReader r{font.data.data(), e->offset, static_cast<size_t>(e->offset) + e->length, e->offset};
  // The weight class is the third 16-bit field, so the two before it are read just to advance the
  // reader.
  ttf_read_ushort(r);  // version
  ttf_read_short(r);   // xAvgCharWidth
  return ttf_read_ushort(r);
}

// Turns font errors and failed allocations into false plus a message, and clears the text so that
// no partial description is left. On success error is untouched; other exceptions pass through.
bool Outlira_Describe(TTFFont& font, const OutliraMode& mode, std::string* out, std::string* error) {
  out->clear();
  try {
    Describer(font, mode, *out).Run();
    return true;
  } catch (const TTFError& e) {
    *error = e.message;
  } catch (const std::bad_alloc&) {
    *error = "Allocation error";
  }
  out->clear();
  return false;
}

}  // namespace fontinfo
