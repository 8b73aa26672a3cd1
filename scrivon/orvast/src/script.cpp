// The drawing scripts of button labels: reading, arithmetic and the commands (see script.h).
#include "orvast/script.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvast {

namespace {

// A real as an integer the way a C cast takes it, without undefined behaviour out of range
// (NaN 0, saturated).
int Trunc(double v) {
  // NaN has to go first: it fails both range tests below and would reach the cast.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

int Clamp(long long v) {
  if (v > 2147483647LL) return 2147483647;
  if (v < -2147483647LL - 1) return -2147483647 - 1;
  return static_cast<int>(v);
}

// At most `bytes` bytes, cut before a UTF-8 continuation byte.
std::string CutAtCharacter(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[n] is the first byte left out, so the cut moves back while that byte continues a
  // character. With "a", C3, A9 and a limit of 2, text[2] is A9, n drops to 1 and "a" remains.
  size_t n = bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

// The length of the UTF-8 character at text[i], 0 when the bytes there are none.
size_t CharacterLength(const std::string& text, size_t i, uint32_t* code) {
  unsigned char b = static_cast<unsigned char>(text[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > text.size()) return 0;
  uint32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
  for (size_t k = 1; k < n; k++) {
    unsigned char t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    c = c << 6 | (t & 0x3F);
  }
  // Indexed by length, the smallest code that needs that many bytes. Overlong forms are refused by
  // it: C0 80 decodes to 0, below 0x80. Surrogates and codes past 0x10FFFF are refused too.
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  *code = c;
  return n;
}

// The characters of a text: UTF-8, else each byte its own value.
std::vector<uint32_t> Characters(const std::string& text) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = 0;
    size_t n = CharacterLength(text, i, &c);
    // Only the one bad byte is consumed, so decoding resumes at the next; a lone E9 becomes code
    // 0xE9.
    if (n == 0) {
      c = static_cast<unsigned char>(text[i]);
      n = 1;
    }
    out.push_back(c);
    i += n;
  }
  return out;
}

// Only a blank field takes the fallback. A field with other text goes through atoi, so "bold"
// gives 0, not 400.
int Number(const std::string& field, int fallback) {
  size_t i = field.find_first_not_of(" \t");
  return i == std::string::npos ? fallback : atoi(field.c_str());
}

// Numbers come before their command: Run collects them in n_, and Command uses them together with
// the scale, position and font modes left by earlier commands.
class Runner {
 public:
  Runner(const std::string& script, int W, int H, const std::vector<ScriptFontEntry>* fonts, ScriptTarget* target)
      : script_(script), W_(W), H_(H), fonts_(fonts), t_(target) {}

  void Run() {
    size_t i = 0, n = script_.size();
    while (i < n) {
      unsigned char c = static_cast<unsigned char>(script_[i]);
      if (c <= ' ') {
        i++;
        continue;
      }
      // A number runs to the next blank or control byte, so a command letter needs a space before
      // it: "10w" is read as 10 and the w is swallowed. A number may follow a letter directly.
      if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
        size_t start = i;
        while (i < n && static_cast<unsigned char>(script_[i]) > ' ') i++;
        Append(atof(script_.substr(start, i - start).c_str()));
        continue;
      }
      i++;
      if (!Command(static_cast<char>(c), &i)) return;
    }
  }

 private:
  void Append(double v) {
    if (count_ < SCRIPT_NUMBERS) {
      n_[count_++] = static_cast<float>(v);
    } else if (!dropped_) {
      dropped_ = true;
      t_->Log(0, "WARNING: Draw_Script - more than 32 numbers, the rest dropped: ", script_);
    }
  }

  // One command; *at is the byte after it.  False when the script ends.
  bool Command(char c, size_t* at) {
    switch (c) {
      case 'w':
        // Takes effect only at the next h, which computes the scale and the horizontal offset from
        // it.
        u_ = n_[0];
        break;
      case 'h': {
        double range = static_cast<double>(n_[1]) - n_[0];
        // Fits the range n_[0]..n_[1] to the height and centres the width u_. With W_ 80, H_ 100
        // and "100 w 0 200 h", s is 0.5 and dx_ is 40 - 25 = 15, so x from 0 to 100 lands on 15 to
        // 65.
        double s = range != 0 ? H_ / range : 0;
        // Numbers that would make the scale or offsets infinite are refused as well, and the
        // former scale stays in force.
        if (range == 0 || !std::isfinite(s) || !std::isfinite(s * n_[0]) || !std::isfinite(u_ * s)) {
          t_->Log(0, "WARNING: Draw_Script - h with equal numbers ignored: ", script_);
          break;
        }
        s_ = s;
        dy_ = -n_[0] * s_;
        dx_ = W_ * 0.5 - u_ * s_ * 0.5;
        break;
      }
      case 'm':
        x_ = Trunc(n_[0] * s_ + dx_);
        y_ = Trunc(n_[1] * s_ + dy_);
        break;
      case 'r': {
        // The far corner is truncated, then the current position subtracted: from x_ 10, a scaled
        // 2.7 gives 12 - 10 = 2. The difference is taken in 64 bits because two ints can be too
        // far apart for an int.
        int w = Clamp(static_cast<long long>(Trunc(n_[0] * s_ + x_)) - x_);
        int h = Clamp(static_cast<long long>(Trunc(n_[1] * s_ + y_)) - y_);
        t_->FillRectangle(x_, y_, w, h);
        break;
      }
      case 'c':
        // Only the low byte counts: 256 becomes 0 and -1 becomes 255.
        t_->SetColour(static_cast<uint8_t>(Trunc(n_[0]) & 0xFF), static_cast<uint8_t>(Trunc(n_[1]) & 0xFF),
                      static_cast<uint8_t>(Trunc(n_[2]) & 0xFF));
        break;
      case 'a':
        align_ = Trunc(n_[0]);
        break;
      case 's': {
        std::u16string text;
        for (int k = 0; k < count_; k++) text += Raised(static_cast<uint32_t>(Trunc(n_[k])));
        Show(text);
        break;
      }
      case 'T': {
        // The text starts right after the T, so a space there belongs to it, and later letters are
        // text, not commands.
        std::string rest = CutAtCharacter(script_.substr(*at), SCRIPT_T_BYTES);
        count_ = 0;
        std::u16string text;
        for (uint32_t ch : Characters(rest)) {
          char16_t unit = Raised(ch);
          if (count_ < SCRIPT_NUMBERS) n_[count_++] = static_cast<float>(unit);
          text += unit;
        }
        Show(text);
        return false;
      }
      case 't':
        Text(script_.substr(*at));
        return false;
      case 'F':
      case 'f':
        Font(c == 'f', at);
        break;
      default: {
        t_->Log(0, "WARNING: Wrong Script command: ", script_.substr(*at - 1));
        t_->Log(0, "WARNING: In the script: ", script_);
        uint32_t code = 0;
        size_t n = CharacterLength(script_, *at - 1, &code);
        // Steps over the rest of a multi-byte character, so that its continuation bytes are not
        // each reported as a wrong command.
        if (n > 1) *at += n - 1;
        return true;  // the numbers stay
      }
    }
    // Only the count is reset. The values stay in n_, so a command given fewer numbers than it
    // reads sees those of earlier commands, or the initial zeros.
    count_ = 0;
    return true;
  }

  // A character code as a 16-bit unit, raised into the private-use area under the symbol mode
  // when the face has it.
  char16_t Raised(uint32_t code) const {
    if (symbol_ && privateUse_) code += 0xF000;
    return static_cast<char16_t>(code & 0xFFFF);
  }

  void Show(const std::u16string& text) {
    // Mode 6 replaces the current position, and later commands start from the new one. With H_
    // 100, h 20 and d 4, y_ is 8 + 50 = 58.
    if (align_ == 6) {
      int w = 0, h = 0, d = 0;
      t_->TextExtent(text, &w, &h, &d);
      x_ = W_ / 2 - w / 2;
      y_ = Clamp(static_cast<long long>(h - d) / 2 + H_ / 2);
    }
    if (!text.empty()) t_->DrawText(text, x_, y_);
  }

  void Text(const std::string& rest) {
    std::u16string text;
    for (uint32_t ch : Characters(rest)) text += Raised(ch);
    int w = 0, h = 0, d = 0;
    t_->TextExtent(text, &w, &h, &d);
    // The position is kept in locals: this text is centred whatever m or a set before.
    int x = W_ / 2 - w / 2;
    int y = Clamp(static_cast<long long>(h - d) / 2 + H_ / 2);
    char line[200];
    snprintf(line, sizeof line, "Code=%g, left=%d, right=%d, w=%d, x=%d", static_cast<double>(n_[0]), 0, W_, w, x);
    t_->Log(2, "INFO: Draw_Script align: ", line);
    snprintf(line, sizeof line, "bottom=%d, top=%d, h=%d, d=%d, y=%d", H_, 0, h, d, y);
    t_->Log(2, "INFO: Draw_Script align: ", line);
    if (!text.empty()) t_->DrawText(text, x, y);
  }

  void Font(bool symbol, size_t* at) {
    if (!fonts_) {
      t_->Log(0, "WARNING: Draw_Script - There is no FontList ", "");
      return;
    }
    symbol_ = symbol;
    // The optional letter must directly follow the F or f; it is consumed here so that Run does
    // not take it for a command.
    if (*at < script_.size() && (script_[*at] == 's' || script_[*at] == 'o')) (*at)++;
    int id = Trunc(n_[0]);
    const ScriptFontEntry* entry = nullptr;
    for (const ScriptFontEntry& e : *fonts_) {
      if (e.id == 0) break;  // the table's end mark
      if (e.id == id) {
        entry = &e;
        break;
      }
    }
    if (!entry) {
      t_->Log(0, "ERROR: Unspecified Font(1): ", std::to_string(id));
      t_->Log(0, "ERROR: In the script: ", script_);
      return;
    }
    std::string text = CutAtCharacter(entry->text, SCRIPT_DESCRIPTION_BYTES);
    t_->Log(2, "INFO: VRLButton Font(0): ", text);
    std::vector<std::string> fields;
    // Empty fields are kept, so "Face,,1" has the fallback weight and is italic. Even an empty
    // text yields one field, which makes fields[0] valid below.
    for (size_t start = 0;;) {
      size_t comma = text.find(',', start);
      fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    ScriptFont font;
    font.face = CutAtCharacter(fields[0], SCRIPT_FACE_BYTES);
    font.weight = fields.size() > 1 ? Number(fields[1], 400) : 400;
    font.italic = fields.size() > 2 && Number(fields[2], 0) != 0;
    font.charset = (fields.size() > 3 ? Number(fields[3], 0) : 0) & 0xFF;
    // Uses the scale in force now, so h has to come before the font command; a later h does not
    // resize the font.
    font.em = Trunc(n_[1] * s_);
    font.description = Font_Description(font);
    t_->Log(0, "INFO: Setting font: ", font.description);
    bool privateUse = false;
    // privateUse_ changes only when the selection succeeds, while symbol_ was already set above,
    // before the lookup.
    if (t_->SelectFont(font, &privateUse)) {
      privateUse_ = privateUse;
    } else {
      t_->Log(0, "ERROR: Can't set font info: ", font.description);
    }
  }

  // A reference, not a copy: the script must outlive the Runner. Run_Script keeps to this by
  // running a temporary within one statement.
  const std::string& script_;
  int W_, H_;
  const std::vector<ScriptFontEntry>* fonts_;
  ScriptTarget* t_;
  float n_[SCRIPT_NUMBERS] = {};
  int count_ = 0;
  bool dropped_ = false;
  double s_ = 1, dx_ = 0, dy_ = 0, u_ = 0;
  int x_ = 0, y_ = 0, align_ = 0;
  bool symbol_ = false, privateUse_ = false;
};

}  // namespace

std::string Font_Description(const ScriptFont& font) {
  char text[64 + SCRIPT_FACE_BYTES + 1];
  // The em size is negated, which in a Windows LOGFONT height means character height rather than
  // cell height. Em 16 and weight 400, upright with charset 0, give
  // "0;-16;0;0;0;400;0;0;0;0;0;0;2;0;" and then the face.
  snprintf(text, sizeof text, "%d;%ld;%ld;%ld;%ld;%ld;%d;%d;%d;%d;%d;%d;%d;%d;%s", 0, -static_cast<long>(font.em), 0L,
           0L, 0L, static_cast<long>(font.weight), font.italic ? 1 : 0, 0, 0, font.charset, 0, 0, 2, 0,
           font.face.c_str());
  return text;
}

void Run_Script(const std::string& script, int W, int H, const std::vector<ScriptFontEntry>* fonts, ScriptTarget* target) {
  // Runner uses the target without checking it, so null has to stop here. Null fonts may pass: the
  // font commands log a warning and change nothing.
  if (!target) return;
  Runner(script, W, H, fonts, target).Run();
}

}  // namespace orvast
