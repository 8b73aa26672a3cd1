// Drawing scripts of owner-drawn buttons through the graphics module (see drawscript.h).
#include "shell/drawscript.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "psgraph/psdriver.h"
#include "psgraph/psfont.h"
#include "psgraph/psgstate.h"
#include "psgraph/psmatrix.h"
#include "pskernel/pskernel.h"
#include "shell/shell.h"

namespace {

void Log(const char* prefix, const std::string& text, int level) { Shell_Log(prefix, text.c_str(), level); }

// A real as an integer the way a C cast would take it, without undefined behaviour for values
// out of range (NaN 0, saturated).
int Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// Drops the fraction and then limits the value: 127.9 gives 127, 300 gives 255 and -5 gives 0.
int Clamp255(double v) {
  int i = Trunc(v);
  return i < 0 ? 0 : i > 255 ? 255 : i;
}

// The driver records of the Windows font texts, kept while they can live (made at save level 0).
struct CachedRecord {
  std::string face;
  int weight, italic, charset;
  bool symbol;
  FontIdRecord* rec;
};
std::vector<CachedRecord> g_records;

FontIdRecord* WindowsFontRecord(const std::string& face, int weight, int italic, int charset, bool symbol) {
  // At a deeper save level the cache is neither searched nor filled, and a new record is made for
  // each call.
  bool lasting = PS_currentlevel() == 0;
  if (lasting) {
    for (const CachedRecord& c : g_records)
      if (c.face == face && c.weight == weight && c.italic == italic && c.charset == charset && c.symbol == symbol)
        return c.rec;
  }
  FontIdRecord* rec = Font_MakeDriverRecord(face.c_str(), weight, italic, 0);
  if (!rec) return nullptr;
  rec->CharSet = charset;
  rec->ClipPrecision = 0x31;
  rec->Units = 0.001f;
  // Symbol fonts have their characters at 0xF000 and up, so code 65 maps to 0xF041 there and to 65
  // otherwise.
  if (rec->CodeMap16)
    for (int c = 0; c < 256; c++) rec->CodeMap16[c] = static_cast<uint16_t>(symbol ? 0xF000 + c : c);
  // Once 64 records are kept, further ones are still returned but made anew each time.
  if (lasting && g_records.size() < 64) g_records.push_back({face, weight, italic, charset, symbol, rec});
  return rec;
}

// Runs a script in postfix order: numbers collect in ops_ until a command letter uses them. Scale,
// position, alignment and font carry over from one command to the next, so the order of commands
// matters. The script is held by reference and must outlive the runner.
class Runner {
 public:
  Runner(const std::string& script, int w, int h, DrawScriptHost* host, OutputDriver* driver)
      : script_(script), W_(w), H_(h), host_(host), dev_(driver) {}

  void Run() {
    size_t i = 0, n = script_.size();
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(script_[i]);
      if (c <= ' ') {
        i++;
        continue;
      }
      // Only a digit, '-' or '.' starts a number; a leading '+' or 'e' is taken as a command. No
      // space is needed before the command letter. "1-2" is one token, from which strtod takes
      // just the 1.
      if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
        size_t start = i;
        while (i < n && static_cast<unsigned char>(script_[i]) > ' ' && IsNumberByte(script_[i])) i++;
        std::string token = script_.substr(start, i - start);
        double v = strtod(token.c_str(), nullptr);
        // An overflow such as 1e999 becomes 0, so no infinity enters the coordinates.
        if (!std::isfinite(v)) v = 0;
        if (ops_.size() < DRAWSCRIPT_MAX_OPERANDS) {
          ops_.push_back(v);
        } else if (!warnedOperands_) {
          warnedOperands_ = true;
          Log("WARNING: Draw_Script - more than 32 operands, dropped: ", script_, 1);
        }
        continue;
      }
      // Moved past the letter before the call, so a command finds its own letter at i - 1 and its
      // text or suffix at i, and can move i on.
      i++;
      if (!Command(static_cast<char>(c), &i)) return;
    }
  }

 private:
  static bool IsNumberByte(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '+' || c == 'e' || c == 'E'; }

  // A missing operand counts as 0, so commands need not check how many they were given.
  double Op(size_t k) const { return k < ops_.size() ? ops_[k] : 0.0; }

  // One command at script_[*at - 1]; false when the script ends.
  bool Command(char c, size_t* at) {
    switch (c) {
      case 'w':
        // Must come before h, which uses this width to centre the drawing.
        width_ = Op(0);
        break;
      case 'h': {
        double range = Op(1) - Op(0);
        if (range == 0 || !std::isfinite(H_ / range)) {
          Log("WARNING: Draw_Script - h with equal bounds ignored: ", script_, 4);
          break;
        }
        // Fits the range between the two bounds to the height and centres the width. For a picture
        // 200 by 100, "40w 0 50h" gives scale 2, yo_ 0 and xo_ = 100 - 40 = 60; "10 20m" then goes
        // to x 80, y 40.
        s_ = H_ / range;
        yo_ = -Op(0) * s_;
        xo_ = W_ / 2.0 - width_ * s_ / 2.0;
        break;
      }
      case 'm':
        cx_ = Trunc(Op(0) * s_ + xo_);
        cy_ = Trunc(Op(1) * s_ + yo_);
        break;
      case 'r':
        // A size is only scaled and rounded by the added 0.5; the origin offsets apply to
        // positions alone.
        Rectangle(Trunc(Op(0) * s_ + 0.5), Trunc(Op(1) * s_ + 0.5));
        break;
      case 'c': {
        // Red is in the lowest byte: "255 128 0c" gives 0x0080FF. The host gets the colour too,
        // because the t command draws its text through the host and not the driver.
        uint32_t rgb = static_cast<uint32_t>(Clamp255(Op(0))) | static_cast<uint32_t>(Clamp255(Op(1))) << 8 |
                       static_cast<uint32_t>(Clamp255(Op(2))) << 16;
        if (dev_) dev_->SetColor(rgb);
        host_->SetTextColour(rgb);
        break;
      }
      case 'a':
        align_ = Trunc(Op(0));
        break;
      case 'F':
      case 'f':
        // Stays in force until the next F or f, and also decides how the t command maps its
        // characters.
        symbolMap_ = c == 'f';
        Font(at);
        break;
      case 'T': {
        // The rest of the script, up to DRAWSCRIPT_MAX_T bytes, replaces the operands as character
        // codes. The limit on operands does not apply here, and the script ends after it.
        std::string rest = script_.substr(*at, DRAWSCRIPT_MAX_T);
        ops_.clear();
        for (unsigned char b : rest) ops_.push_back(b);
        Show();
        return false;
      }
      case 's':
        Show();
        break;
      case 't':
        // The operands are not cleared first, since Text() logs the first one.
        Text(script_.substr(*at));
        return false;
      default:
        Log("WARNING: Wrong Script command: ", script_.substr(*at - 1), 1);
        Log("WARNING: In the script: ", script_, 1);
        return true;  // the operands stay
    }
    ops_.clear();
    return true;
  }

  void Rectangle(int w, int h) {
    if (!dev_) return;
    // Device space: y upward, the picture at negative y.
    float x0 = static_cast<float>(cx_), y0 = static_cast<float>(-static_cast<double>(cy_));
    // The height is added, so the rectangle rises from the current point: with cy_ 40 and height
    // 10 it covers y -40 to -30, which is 30 to 40 in the picture.
    float x1 = static_cast<float>(static_cast<double>(cx_) + w), y1 = static_cast<float>(-static_cast<double>(cy_) + h);
    const PathElem path[5] = {{0, x0, y0}, {1, x1, y0}, {1, x1, y1}, {1, x0, y1}, {4, x0, y0}};
    dev_->Fill(path, 5, 5);
  }

  void Font(size_t* at) {
    // A letter straight after the command picks the character set, 's' for 2 and 'o' for 255. It
    // is only a default, which a fourth field in a Windows font text overrides.
    int charset = 1;
    if (*at < script_.size() && script_[*at] == 's') {
      charset = 2;
      (*at)++;
    } else if (*at < script_.size() && script_[*at] == 'o') {
      charset = 255;
      (*at)++;
    }
    if (!host_->HasFontList()) {
      Log("WARNING: Draw_Script - There is no FontList ", "", 1);
      return;
    }
    int id = Trunc(Op(0));
    std::string text;
    // The host's font list comes first; an id it does not have is looked up as a control, whose
    // text then describes the font.
    if (!host_->FontListText(id, &text)) text = host_->ControlText(id);
    if (text.size() > DRAWSCRIPT_MAX_FONTTEXT) text.resize(DRAWSCRIPT_MAX_FONTTEXT);
    size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    if (text.empty()) {
      char number[32];
      snprintf(number, sizeof number, "%d", id);
      Log("ERROR: Unspecified Font(0): ", number, 1);
      Log("ERROR: In the script: ", text, 1);
      return;
    }
    // A line break decides the kind of font: what follows it is a PostScript font name or file,
    // and the part before it is not used. Text without a break describes a Windows font.
    size_t lf = text.find_first_of("\r\n");
    if (lf != std::string::npos) {
      size_t start = text.find_first_not_of("\r\n", lf);
      std::string name = start == std::string::npos ? std::string() : text.substr(start);
      // On failure the size and matrices stay as they were, so later text keeps the previous font.
      if (!PostScriptFont(name)) return;
    } else {
      WindowsFont(text, charset);
    }
    // The size is in script units, so h has to come before the font command for the scale to
    // count.
    fontSize_ = Op(1) * s_;
    if (!std::isfinite(fontSize_)) fontSize_ = 0;
    FontIdRecord* rec = static_cast<FontIdRecord*>(GC.FontRec);
    float scale = rec && rec->Units > 0 ? rec->Units : 0.001f;
    Matrix_Identity(GC.TextMatrix);
    float m[6];
    Matrix_Identity(m);
    // Glyph units are brought to size 1 and then to the font size: with 0.001 units and size 12
    // the factor is 0.012, and InvUnits becomes 1000.
    Matrix_Scale(m, scale, scale);
    Matrix_Scale(m, static_cast<float>(fontSize_), static_cast<float>(fontSize_));
    if (rec) GC_SetFont(rec, m);
    GC.Font = psFont_;
    InvUnits = 1.0f / scale;
    if (dev_) dev_->SelectFont();
  }

  // findfont setfont (or .findTTFfont for a file) with the name pushed as an object.
  bool PostScriptFont(const std::string& name) {
    if (name.empty()) {
      Log("ERROR: Draw_Script: can't install font: ", name, 5);
      return false;
    }
    // Kept to put the old font back after a failure, and to tell whether the PostScript code
    // installed anything.
    void* before = GC.FontRec;
    int height = PS_VStackCount;
    int error;
    bool file = name[0] == '/' || (name.size() > 1 && name[1] == ':');
    if (file) {
      if (PS_pushstring(name.c_str(), 1)) return false;
      error = PS_exec_String(".findTTFfont setfont");
    } else {
      PSObject n = PS_makename(PS_name(name.c_str(), 1), 0);
      if (PS_push(&n)) return false;
      error = PS_exec_String("findfont setfont");
    }
    // Cuts the stack back to its earlier height, since a failed findfont can leave operands
    // behind.
    PS_cutdepth(height);
    // An unchanged record counts as a failure only when there is no font dictionary either, since
    // choosing the same font again is valid.
    if (error || !GC.FontRec || (GC.FontRec == before && !GC.Font)) {
      Log("ERROR: Draw_Script: can't install font: ", name, 5);
      GC.FontRec = before;
      return false;
    }
    psFont_ = GC.Font;
    return true;
  }

  // The text reads face,weight,italic,charset, with missing or empty fields taking defaults:
  // "Arial,700,1" is bold italic in the charset of the command's suffix. If no record can be made,
  // the previous font stays.
  void WindowsFont(const std::string& text, int charset) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
      size_t comma = text.find(',', start);
      fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    auto number = [&](size_t k, int fallback) {
      if (k >= fields.size() || fields[k].empty()) return fallback;
      return atoi(fields[k].c_str());
    };
    int weight = number(1, 400), italic = number(2, 0), set = number(3, charset);
    FontIdRecord* rec = WindowsFontRecord(fields[0], weight, italic != 0 ? 1 : 0, set, symbolMap_);
    if (!rec) return;
    GC.FontRec = rec;
    psFont_ = nullptr;
  }

  void Show() {
    if (!dev_ || ops_.empty()) return;
    std::string codes;
    // Each operand gives one character code, of which the low byte counts: 65 and 321 both give
    // 'A'.
    for (double v : ops_) codes += static_cast<char>(static_cast<uint8_t>(Trunc(v)));
    int x = cx_, y = cy_;
    // Only alignment 6 has an effect: it centres the text in the picture instead of starting at
    // the current point.
    if (align_ == 6) {
      int w = 0, h = 0, d = 0;
      std::u16string text(codes.begin(), codes.end());
      FontIdRecord* rec = static_cast<FontIdRecord*>(GC.FontRec);
      if (fontSize_ <= 0 || !rec) {
        host_->TextExtent(text, &w, &h, &d);
      } else if (rec->Widths) {
        double sum = 0;
        for (unsigned char b : codes) sum += rec->Widths[b];
        // The widths are fractions of the font size in 1/65536 steps: a sum of 131072 at size 20
        // is 40 pixels. The height is estimated as 0.7 of the size, with no part below the
        // baseline.
        w = Trunc(fontSize_ * sum / 65536.0);
        h = Trunc(fontSize_ * 0.7);
        d = 0;
      } else {
        host_->TextExtent(text, &w, &h, &d);
        Log("WARNING: Draw_Script align: ", "Missed font width verctor", 4);
      }
      x = W_ / 2 - w / 2;
      // Puts the middle of the text at half the height: H_ 100 and h 14 give a baseline at 57. The
      // current point moves there as well, so later commands start from it.
      y = H_ / 2 + (h - d) / 2;
      cx_ = x;
      cy_ = y;
    }
    FontIdRecord* rec = static_cast<FontIdRecord*>(GC.FontRec);
    if (!rec) return;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(codes.data());
    uint32_t count = static_cast<uint32_t>(codes.size() & 0xFFFF);
    float dx = static_cast<float>(x), dy = static_cast<float>(-static_cast<double>(y));
    // Driver fonts, and fonts without a PostScript dictionary, are drawn by the driver itself; the
    // others go through the PostScript show.
    if (rec->Kind == FONT_DRIVER || !psFont_) {
      dev_->ShowText(dx, dy, bytes, count, 0, 0);
    } else {
      PS_ShowAt(dx, dy, bytes, count, 0, nullptr, nullptr);
    }
  }

  // Draws through the host, centred in both directions whatever the current point and alignment
  // are, and logs the measures.
  void Text(const std::string& rest) {
    std::u16string text;
    for (unsigned char b : rest) text += static_cast<char16_t>(symbolMap_ ? 0xF000 + b : b);
    int w = 0, h = 0, d = 0;
    host_->TextExtent(text, &w, &h, &d);
    int left = W_ / 2 - w / 2, baseline = H_ / 2 + (h - d) / 2;
    char line[160];
    snprintf(line, sizeof line, "Code=%g, left=%d, right=%d, w=%d, x=%d", Op(0), 0, W_, w, left);
    Log("INFO: Draw_Script align: ", line, 2);
    snprintf(line, sizeof line, "bottom=%d, top=%d, h=%d, d=%d, y=%d", H_, 0, h, d, baseline);
    Log("INFO: Draw_Script align: ", line, 2);
    host_->DrawText(text, left, baseline);
  }

  const std::string& script_;
  int W_, H_;
  DrawScriptHost* host_;
  OutputDriver* dev_;
  std::vector<double> ops_;
  bool warnedOperands_ = false;
  // Without an h command the scale is 1 and the offsets are 0, so operands are plain pixels from
  // the top left.
  double s_ = 1.0, xo_ = 0, yo_ = 0, width_ = 0, fontSize_ = 0;
  int cx_ = 0, cy_ = 0, align_ = 0;
  bool symbolMap_ = false;
  PSDict* psFont_ = nullptr;
};

}  // namespace

// True means that the page began and the script was run; wrong commands inside it are only logged
// and do not change the result.
bool Draw_Script(const std::string& script, int width, int height, DrawScriptHost* host) {
  if (!host) return false;
  // The graphics state is global and serves one output at a time, so a device already set means
  // someone is drawing. This returns before anything is changed.
  if (GC.Dev) {
    Log("ERROR: VRLButton::Draw_Page - ", "unsharable graphical resource busy", 1);
    return false;
  }
  // What the script changes of the graphics state, put back at the end.
  void* fontRec = GC.FontRec;
  PSDict* font = GC.Font;
  uint8_t fontLevel = GC.FontLevel;
  float fontMatrix[6], textMatrix[6], ctm[6];
  memcpy(fontMatrix, GC.FontMatrix, sizeof fontMatrix);
  memcpy(textMatrix, GC.TextMatrix, sizeof textMatrix);
  memcpy(ctm, GC.CTM, sizeof ctm);
  float pageSize[2] = {PageSize[0], PageSize[1]};
  float invUnits = InvUnits, fillAlpha = GC.FillAlpha;
  int16_t hatch = GC.HatchType;
  DevColor devColor = GC.DevColor;

  // The script starts without a font, so s and T draw nothing until a font command has succeeded.
  GC.FontRec = nullptr;
  GC.Font = nullptr;
  OutputDriver* driver = host->SelectDriver();
  bool ran = false;
  if (driver) {
    GC.Dev = driver;
    // Converts thousandths of an inch to points, 72 to the inch: a width of 1000 gives 72.
    PageSize[0] = static_cast<float>(width * 72.0 / 1000.0);
    PageSize[1] = static_cast<float>(height * 72.0 / 1000.0);
    Matrix_Identity(GC.CTM);
    GC.FillAlpha = 1;
    GC.HatchType = -1;
    const int extent[2] = {width, height};
    if (driver->BeginPage(0, 1.0f, nullptr, extent)) {
      driver->SetColor(0);
      Runner(script, width, height, host, driver).Run();
      driver->EndPage();
      ran = true;
    } else {
      Log("ERROR: VRLButton::Draw_Script - ", "the page does not begin", 5);
    }
    // Detached even when the page did not begin, so the driver is released on both paths.
    driver->Attach(nullptr);
  }
  // Null is the value found on entry, as the check at the top made sure, and it lets the next
  // drawing start.
  GC.Dev = nullptr;
  GC.FontRec = fontRec;
  GC.Font = font;
  GC.FontLevel = fontLevel;
  memcpy(GC.FontMatrix, fontMatrix, sizeof fontMatrix);
  memcpy(GC.TextMatrix, textMatrix, sizeof textMatrix);
  memcpy(GC.CTM, ctm, sizeof ctm);
  PageSize[0] = pageSize[0];
  PageSize[1] = pageSize[1];
  InvUnits = invUnits;
  GC.FillAlpha = fillAlpha;
  GC.HatchType = hatch;
  GC.DevColor = devColor;
  FontSelectPending = 1;
  return ran;
}
