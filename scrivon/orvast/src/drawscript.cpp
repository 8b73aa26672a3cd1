// Script labels on the drawing context of a button's bitmap (see drawscript.h).
#include "orvast/drawscript.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <wx/settings.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "pskernel/pskernel.h"
#include "shell/shell.h"
#include "orvast/script.h"

namespace orvast {

// Draws a button's label script on a wxDC. Draw_Script paints the button's key letter, sets a
// starting font and colour, and gives the script to Run_Script, which works on the context through
// a DcTarget. A font request goes through Match_Face, which asks fontconfig for a family and
// remembers the answer; Face_HasPrivateUse reads the same memory. Install_DrawScript hands
// Draw_Script to the shell as its drawing function.
struct FaceMatch {
  std::string family;
  bool privateUse = false;
};
FaceMatch Match_Face(const std::string& face, int weight, bool italic);

namespace {

// The largest em a script may ask for: beyond it the font is refused (the drawing would take
// the font rasteriser's time and memory for nothing a button shows).
constexpr int kLargestEm = 4096;

// Zero units are dropped, so a text of nothing but zeros comes out empty and DrawText then draws
// nothing.
wxString FromUnits(const std::u16string& units) {
  wxString s;
  for (char16_t u : units) {
    if (u == 0) continue;
    // A lone half of a surrogate pair is no character.
    s += (u >= 0xD800 && u <= 0xDFFF) ? wxUniChar(0xFFFD) : wxUniChar(static_cast<unsigned>(u));
  }
  return s;
}

class DcTarget : public ScriptTarget {
 public:
  explicit DcTarget(wxDC& dc) : dc_(dc) {}

  void Log(int route, const char* prefix, const std::string& text) override {
    if (route == 0) {
      PS_message(prefix, text.c_str());
    } else {
      Shell_Log(prefix, text.c_str(), route);
    }
  }
  void SetColour(uint8_t red, uint8_t green, uint8_t blue) override {
    // Kept here as well as in the context, because FillRectangle makes its brush from it: one
    // colour serves both text and fills.
    colour_ = wxColour(red, green, blue);
    dc_.SetTextForeground(colour_);
  }
  void FillRectangle(int x, int y, int w, int h) override {
    // Worked in 64 bits so that x + w cannot overflow. A negative size reaches back from the
    // start: x = 10 with w = -4 covers 6 to 10 after the swap.
    long long x0 = x, y0 = y, x1 = x0 + w, y1 = y0 + h;
    if (x1 < x0) std::swap(x0, x1);
    if (y1 < y0) std::swap(y0, y1);
    // Nothing a drawing context could show lies beyond a 16-bit coordinate.
    auto clip = [](long long v) { return std::clamp(v, -32768LL, 32767LL); };
    x0 = clip(x0), x1 = clip(x1), y0 = clip(y0), y1 = clip(y1);
    // Catches an empty size and also a rectangle wholly out of range: 40000 to 50000 is clipped to
    // 32767 at both ends.
    if (x1 == x0 || y1 == y0) return;
    dc_.SetPen(*wxTRANSPARENT_PEN);
    dc_.SetBrush(wxBrush(colour_));
    dc_.DrawRectangle(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
    dc_.SetBrush(wxNullBrush);
    dc_.SetPen(wxNullPen);
  }
  // On every false return the context's font and *privateUse are left as they were, since both are
  // set only after the last check.
  bool SelectFont(const ScriptFont& font, bool* privateUse) override {
    if (font.face.empty() || font.em < 1 || font.em > kLargestEm) return false;
    int weight = font.weight >= 1 && font.weight <= 1000 ? font.weight : 400;
    // The family fontconfig gives for the face (the toolkit takes only installed families: a
    // name such as "Symbol" stands for the family its aliases choose).
    FaceMatch match = Match_Face(font.face, weight, font.italic);
    // The 10 points are only a placeholder; the size is replaced in the description below.
    wxFont f(wxFontInfo(10).FaceName(wxString::FromUTF8(match.family.c_str())).Italic(font.italic));
    if (!f.IsOk()) return false;
    // Must come before the description is read, so that the weight is carried over into it.
    f.SetNumericWeight(weight);
    // The em in pixels: the toolkit's description with an absolute size in place of the points
    // (the library's pixel sizes are line heights).
    wxString description = f.GetNativeFontInfoDesc();
    // The size is the last word of the description, so the search runs from the end, past blanks
    // in the family name. With an em of 12, "DejaVu Sans Bold 10" becomes "DejaVu Sans Bold 12px".
    int blank = description.Find(' ', true);
    if (blank == wxNOT_FOUND) return false;
    description = description.Left(static_cast<size_t>(blank) + 1) + wxString::Format("%dpx", font.em);
    if (!f.SetNativeFontInfo(description) || !f.IsOk()) return false;
    dc_.SetFont(f);
    *privateUse = match.privateUse;
    return true;
  }
  void TextExtent(const std::u16string& text, int* width, int* height, int* descent) override {
    wxCoord w = 0, h = 0, d = 0;
    dc_.GetTextExtent(FromUnits(text), &w, &h, &d);
    *width = w, *height = h, *descent = d;
  }
  void DrawText(const std::u16string& text, int x, int baseline) override {
    wxString s = FromUnits(text);
    if (s.empty()) return;
    wxCoord w = 0, h = 0, d = 0;
    dc_.GetTextExtent(s, &w, &h, &d);
    // The toolkit places text by its top edge, so the ascent is taken off the baseline: baseline
    // 20, height 15 and descent 3 give a top of 8.
    dc_.DrawText(s, x, baseline - (h - d));
  }

 private:
  wxDC& dc_;
  wxColour colour_ = *wxBLACK;
};

}  // namespace

FaceMatch Match_Face(const std::string& face, int weight, bool italic) {
  // Lives as long as the program and has no lock of its own. Weight and slant belong to the key
  // because they can change the match.
  static std::map<std::tuple<std::string, int, bool>, FaceMatch> known;
  auto key = std::make_tuple(face, weight, italic);
  auto it = known.find(key);
  if (it != known.end()) return it->second;
  FaceMatch m;
  if (FcPattern* pattern = FcPatternCreate()) {
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Both substitutions have to precede FcFontMatch: the first applies the configured aliases,
    // the second fills in what the pattern leaves open.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
      // The string belongs to the match, so it is copied into m before the match is destroyed.
      FcChar8* family = nullptr;
      if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
        m.family = reinterpret_cast<const char*>(family);
      FcCharSet* set = nullptr;
      if (FcPatternGetCharSet(match, FC_CHARSET, 0, &set) == FcResultMatch && set) {
        int covered = 0;
        // The range has 224 code points; a font that covers at least 112 of them counts as private
        // use.
        for (FcChar32 c = 0xF020; c <= 0xF0FF; c++) covered += FcCharSetHasChar(set, c) ? 1 : 0;
        m.privateUse = covered >= (0xF0FF - 0xF020 + 1) / 2;
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
  }
  // Without an answer from fontconfig the face's own name is tried as the family.
  if (m.family.empty()) m.family = face;
  // Once 256 entries are held, new faces are looked up each time; nothing is evicted.
  if (known.size() < 256) known[key] = m;
  return m;
}

bool Face_HasPrivateUse(const std::string& face, int weight, bool italic) {
  return Match_Face(face, weight, italic).privateUse;
}

void Draw_Script(VRLButton* button, wxDC& dc, const wxRect& rect, const std::string& script, const wxColour& background,
                 const ButtonFontList* fonts) {
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextBackground(background);
  int right = rect.x + rect.width, bottom = rect.y + rect.height;
  // The button may be null: then there is no key letter, and the system's GUI font is used below.
  if (button && button->KeyLetter()) {
    int key = button->KeyLetter();
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    wxString letter(static_cast<wxUniChar>(static_cast<unsigned>(key)));
    dc.SetFont(button->KeyLetterFont());
    dc.SetTextForeground(wxColour(0, 0, 255));
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(letter, &w, &h);
    // Set in the bottom right corner, with a tenth of its height below the edge: a height of 20
    // puts the top 18 above the bottom.
    dc.DrawText(letter, right - w, bottom - h * 9 / 10);
  }
  // Undoes the key letter's blue and its font; black is also the colour a new DcTarget starts
  // with.
  dc.SetTextForeground(*wxBLACK);
  dc.SetFont(button ? button->GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
  std::vector<ScriptFontEntry> list;
  if (fonts)
    for (const ButtonFontEntry& e : *fonts) list.push_back({e.id, e.text});
  DcTarget target(dc);
  Run_Script(script, rect.width, rect.height, fonts ? &list : nullptr, &target);
}

void Install_DrawScript() { Set_DrawScriptFunction(Draw_Script); }

}  // namespace orvast
