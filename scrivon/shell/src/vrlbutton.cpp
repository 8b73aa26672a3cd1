// The owner-drawn button and its pictures (see vrlbutton.h).
#include "shell/vrlbutton.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/settings.h>
#include <wx/wx.h>

#include "platform/drawctx.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgraph.h"
#include "pskernel/pskernel.h"
#include "shell/drawscript.h"
#include "shell/guimap.h"
#include "shell/icons.h"
#include "shell/psdialog.h"
#include "shell/shell.h"
#include "shell/toolbars.h"
#include "shell/wxprogram.h"

// Turns a label into a bitmap button: its first character picks the kind of picture (icon, colour
// swatch, text or drawing script) and the rest of its first line is the data. The constructor
// fixes the picture size, creates the control and calls Set_Text, which renders the normal picture
// and derives the hover picture from it. Scripts reach the wx device context through ButtonHost,
// unless a g_drawScript hook takes over. Mouse releases become wxEVT_BUTTON events.
// Shell_ButtonPicture runs the same renderer without a button and writes a PNG.
wxIMPLEMENT_DYNAMIC_CLASS(VRLButton, wxBitmapButton);

namespace {

// The case of the first letter decides: "B" gets a border and a margin of 4, "b" no border and a
// margin of 2. "S" and an empty label are unframed.
bool Framed(const wxString& label) {
  if (label.empty()) return false;
  wxUniChar c = label[0];
  return c >= 'A' && c <= 'Z' && c != 'S';
}

// Searches the whole label, later lines included: "Bopen\n&Open" gives 79, the code of 'O'. Zero
// means no key letter, also when the first "&" is the last character.
int KeyLetterOf(const wxString& label) {
  int amp = label.Find('&');
  if (amp == wxNOT_FOUND || static_cast<size_t>(amp) + 1 >= label.length()) return 0;
  return static_cast<int>(label[static_cast<size_t>(amp) + 1].GetValue());
}

std::string Local(const wxString& s) { return s.utf8_str().data(); }

wxString FromUnits(const std::u16string& units) { return Dialog_Text(units); }

// The font list of the nearest PSDialog among the button's parents (at most 20 levels up).
bool DialogFonts(VRLButton* button, ButtonFontList* out) {
  wxWindow* w = button ? button->GetParent() : nullptr;
  for (int level = 0; w && level < 20; level++, w = w->GetParent()) {
    auto* dialog = dynamic_cast<PSDialog*>(w);
    if (!dialog) continue;
    for (const PSDialog::TipEntry& e : dialog->staticTips) {
      std::string text;
      for (char16_t u : e.Text()) text += static_cast<char>(u & 0xff);
      out->push_back({e.id, text});
    }
    return true;
  }
  return false;
}

// Lets the script interpreter draw on a wx device context. The context and the font list are not
// copied, so both must outlive the host; the draw target from SelectDriver is its own and is freed
// in the destructor.
class ButtonHost : public DrawScriptHost {
 public:
  ButtonHost(wxDC& dc, const ButtonFontList* fonts) : dc_(dc), fonts_(fonts) {}
  ~ButtonHost() override { platform::Draw_Free(static_cast<platform::DrawTarget*>(target_)); }
  OutputDriver* SelectDriver() override {
    target_ = Get_DC_Handle(dc_);
    OutputDriver* driver = target_ ? Dev_SelectDisplay(target_) : nullptr;
    if (!driver) Shell_Log("ERROR: VRLButton::Draw_Script - ", target_ ? "no display driver" : "no drawing context", 5);
    return driver;
  }
  bool HasFontList() override { return fonts_ != nullptr; }
  // Reads fonts_ without a null test, so HasFontList must have returned true first. The first
  // entry with the id wins.
  bool FontListText(int id, std::string* text) override {
    for (const ButtonFontEntry& e : *fonts_) {
      if (e.id != id) continue;
      *text = e.text;
      return true;
    }
    return false;
  }
  std::string ControlText(int id) override {
    char buffer[DRAWSCRIPT_MAX_FONTTEXT + 1] = {0};
    int n = GetControlText(-1, id, buffer, sizeof buffer, 0);
    return std::string(buffer, static_cast<size_t>(std::max(n, 0)));
  }
  void TextExtent(const std::u16string& text, int* width, int* height, int* descent) override {
    wxCoord w = 0, h = 0, d = 0;
    dc_.GetTextExtent(FromUnits(text), &w, &h, &d);
    *width = w, *height = h, *descent = d;
  }
  void DrawText(const std::u16string& text, int x, int baseline) override {
    wxCoord w = 0, h = 0, d = 0;
    wxString s = FromUnits(text);
    dc_.GetTextExtent(s, &w, &h, &d);
    // wx places text by its top edge, so the ascent, h - d, is taken off the baseline: with h 16,
    // d 4 and baseline 30 the text starts at y 18.
    dc_.DrawText(s, x, baseline - (h - d));
  }
  void SetTextColour(uint32_t rgb) override {
    // Red sits in the low byte: 0x0000FF is pure red and 0xFF0000 pure blue.
    dc_.SetTextForeground(wxColour(rgb & 0xff, (rgb >> 8) & 0xff, (rgb >> 16) & 0xff));
  }

 private:
  wxDC& dc_;
  const ButtonFontList* fonts_;
  void* target_ = nullptr;
};

DrawScriptFunction g_drawScript = nullptr;

wxFont ButtonFont(VRLButton* button) {
  return button ? button->GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
}

}  // namespace

// ---- The picture -------------------------------------------------------------------------------

void* Get_DC_Handle(wxDC& dc) {
  wxGraphicsContext* gc = dc.GetGraphicsContext();
  auto* cr = gc ? static_cast<cairo_t*>(gc->GetNativeContext()) : nullptr;
  return cr ? platform::Draw_Wrap(cr) : nullptr;
}

void Set_DrawScriptFunction(DrawScriptFunction function) { g_drawScript = function; }

// 0 gives black and 200 white. Above 100 the distance to 255 shrinks: a channel of 100 at 170
// percent gives 255 - 155 * 0.3 = 208.5, cut to 208. Alpha becomes 255 unless percent is 100.
wxColour Adjust_Colour(const wxColour& c, int percent) {
  if (percent == 100) return c;
  int p = std::clamp(percent, 0, 200);
  auto channel = [p](int v) {
    double r = p <= 100 ? v * p / 100.0 : 255.0 - (255.0 - v) * (2.0 - p / 100.0);
    r = std::clamp(r, 0.0, 255.0);
    return static_cast<unsigned char>(static_cast<int>(r));
  };
  return wxColour(channel(c.Red()), channel(c.Green()), channel(c.Blue()), 255);
}

void Draw_Script(VRLButton* button, wxDC& dc, const wxRect& rect, const std::string& script, const wxColour& background,
                 const ButtonFontList* fonts) {
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  dc.SetTextBackground(background);
  if (button && button->KeyLetter()) {
    wxUniChar key = static_cast<wxUniChar>(button->KeyLetter());
    wxString letter(key);
    letter.MakeUpper();
    dc.SetFont(button->KeyLetterFont());
    dc.SetTextForeground(wxColour(255, 0, 0));
    wxCoord w = 0, h = 0;
    dc.GetTextExtent(letter, &w, &h);
    // GetRight and GetBottom are the last pixels inside, hence the + 1. In a 40 x 20 rectangle at
    // 0,0 a letter of 6 x 10 lands at x 34, y 11.
    dc.DrawText(letter, rect.GetRight() + 1 - w, rect.GetBottom() + 1 - h * 9 / 10);
  }
  dc.SetTextForeground(*wxBLACK);
  dc.SetFont(ButtonFont(button));
  ButtonHost host(dc, fonts);
  Draw_Script(script, rect.width, rect.height, &host);
}

// An icon comes back in its own, possibly reduced, size, so callers must take the size from the
// bitmap and not from w and h.
wxBitmap Render_ButtonBitmap(VRLButton* button, const wxString& label, int w, int h, const ButtonFontList* fonts) {
  w = std::clamp(w, 1, 4096);
  h = std::clamp(h, 1, 4096);
  wxBitmap bitmap(w, h, 24);
  wxString line = label.BeforeFirst('\n').BeforeFirst('\r');
  wxUniChar kind = line.empty() ? wxUniChar(0) : line[0];
  wxString text = line.Mid(1);
  wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
  if (kind == 'B' || kind == 'b') {
    int dots = text.Find("...");
    if (dots != wxNOT_FOUND) text = text.Left(static_cast<size_t>(dots));
    wxImage image;
    Get_IconBitmap(image, "Icon", Local(text).c_str());
    if (!image.IsOk()) {
      wxMemoryDC dc(bitmap);
      dc.SetBackground(wxBrush(face));
      dc.Clear();
      return bitmap;
    }
    int iw = image.GetWidth(), ih = image.GetHeight();
    // Icons are shrunk, not enlarged, to leave 2 pixels on each side: 64 x 32 in 36 x 36 gives f =
    // min(32/64, 32/32) = 0.5, so 32 x 16. With w or h below 5 the icon keeps its size.
    if ((iw > w - 4 || ih > h - 4) && w - 4 >= 1 && h - 4 >= 1) {
      double f = std::min((w - 4) / static_cast<double>(iw), (h - 4) / static_cast<double>(ih));
      image.Rescale(std::max(1, static_cast<int>(iw * f)), std::max(1, static_cast<int>(ih * f)), wxIMAGE_QUALITY_HIGH);
    }
    return wxBitmap(image);
  }
  wxColour maskColour;
  {
    // The inner block ends the memory DC's hold on the bitmap before SetMask below works on it.
    wxMemoryDC dc(bitmap);
    if (kind == 'C' || kind == 'c') {
      int r = 0, g = 0, b = 0;
      // Numbers that are missing or unreadable stay 0, so "C255,128" gives 255,128,0.
      sscanf(Local(text).c_str(), "%d,%d,%d", &r, &g, &b);
      // The swatch with the default pen's outline, as whole pixels: black, the colour inside.
      dc.SetPen(*wxTRANSPARENT_PEN);
      dc.SetBrush(*wxBLACK_BRUSH);
      dc.DrawRectangle(0, 0, w, h);
      dc.SetBrush(wxBrush(wxColour(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255))));
      if (w > 2 && h > 2) dc.DrawRectangle(1, 1, w - 2, h - 2);
    } else if (kind == 'T' || kind == 't') {
      maskColour = face;
      dc.SetBackground(wxBrush(face));
      dc.Clear();
      dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
      dc.SetFont(ButtonFont(button));
      long style = button ? button->ButtonStyle() : 0;
      // 0x100 puts the text at the left and wins over 0x200, which puts it at the right. With
      // neither bit, a darker copy one pixel down and right is drawn first as a shadow.
      if (style & 0x100) {
        dc.SetTextForeground(wxColour(0, 0, 255));
        dc.DrawText(text, 0, 0);
      } else if (style & 0x200) {
        dc.SetTextForeground(wxColour(0, 0, 255));
        dc.DrawText(text, w - dc.GetTextExtent(text).x, 0);
      } else {
        dc.SetTextForeground(wxColour(0, 0, 127));
        dc.DrawText(text, 1, 1);
        dc.SetTextForeground(wxColour(0, 0, 255));
        dc.DrawText(text, 0, 0);
      }
    } else if (kind == 'S' || kind == 's') {
      maskColour = wxColour(192, 192, 192);
      dc.SetBackground(wxBrush(maskColour));
      dc.Clear();
      dc.SetFont(ButtonFont(button));
      ButtonFontList own;
      const ButtonFontList* list = fonts;
      // A list passed in takes precedence. Otherwise own must live until the script has run; with
      // no dialog, list stays null and the host reports no font list.
      if (!list) {
        if (DialogFonts(button, &own)) {
          list = &own;
        } else {
          Shell_Log("WARNING: VRLButton has no (grand)parent PSDialog", "", 3);
        }
      }
      if (g_drawScript) {
        g_drawScript(button, dc, wxRect(0, 0, w, h), Local(text), face, list);
      } else {
        Draw_Script(button, dc, wxRect(0, 0, w, h), Local(text), face, list);
      }
    } else {
      // An empty label also ends here, with kind 0. The face colour is both fill and mask, so the
      // picture is fully transparent.
      Shell_Log("ERROR: Unknown OWNERDRAW Button: ", Local(line).c_str(), 1);
      maskColour = face;
      dc.SetBackground(wxBrush(face));
      dc.Clear();
    }
  }
  // maskColour is still invalid for a swatch, which therefore stays opaque. The bitmap takes
  // ownership of the mask.
  if (maskColour.IsOk()) bitmap.SetMask(new wxMask(bitmap, maskColour));
  return bitmap;
}

// ---- The button --------------------------------------------------------------------------------

VRLButton::VRLButton(wxWindow* parent, int id, const wxString& label, const wxPoint& pos, const wxSize& size, long style) {
  bool framed = Framed(label);
  margin_ = framed ? 4 : 2;
  style_ = style;
  // A 40 x 30 framed button leaves a 32 x 22 picture. A default size of -1 comes out below 1 and
  // takes the fallback.
  bitmapW_ = size.x - 2 * margin_;
  bitmapH_ = size.y - 2 * margin_;
  if (bitmapW_ < 1 || bitmapH_ < 1) {
    // No usable size: the icon's own for a picture label, else 16 x 16.
    bitmapW_ = bitmapH_ = 16;
    wxString line = label.BeforeFirst('\n');
    if (!line.empty() && (line[0] == 'B' || line[0] == 'b')) {
      wxString text = line.Mid(1);
      int dots = text.Find("...");
      if (dots != wxNOT_FOUND) text = text.Left(static_cast<size_t>(dots));
      wxImage image;
      Get_IconBitmap(image, "Icon", Local(text).c_str());
      if (image.IsOk()) bitmapW_ = image.GetWidth(), bitmapH_ = image.GetHeight();
    }
  }
  keyFont_ = *wxSMALL_FONT;
  // Must come before Set_Text, which needs the created window for its font and parents. The bitmap
  // here is a blank placeholder of the final size.
  Create(parent, id, wxBitmapBundle(wxBitmap(bitmapW_, bitmapH_, 24)), pos, size, framed ? 0 : wxBORDER_NONE);
  Bind(wxEVT_LEFT_DOWN, &VRLButton::OnMouseEvent, this);
  Bind(wxEVT_LEFT_UP, &VRLButton::OnMouseEvent, this);
  Bind(wxEVT_LEFT_DCLICK, &VRLButton::OnMouseEvent, this);
  Bind(wxEVT_RIGHT_DOWN, &VRLButton::OnMouseEvent, this);
  Bind(wxEVT_RIGHT_UP, &VRLButton::OnMouseEvent, this);
  Set_Text(label);
  SetCursor(wxCursor(wxCURSOR_HAND));
}

// Redraws at the size worked out in the constructor; the border and margin also stay those of the
// first label.
void VRLButton::Set_Text(const wxString& label) {
  text_ = label;
  keyLetter_ = KeyLetterOf(label);
  wxBitmap normal = Render_ButtonBitmap(this, label, bitmapW_, bitmapH_);
  SetBitmapLabel(normal);
  if (Framed(label)) {
    SetBitmapCurrent(normal);
  } else {
    wxBitmap hover(normal.GetWidth(), normal.GetHeight(), 24);
    {
      wxMemoryDC dc(hover);
      wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
      dc.SetPen(wxPen(highlight, 1));
      dc.SetBrush(wxBrush(Adjust_Colour(highlight, 170)));
      dc.DrawRectangle(0, 0, normal.GetWidth(), normal.GetHeight());
      // Drawing with the mask lets the highlight show through the transparent parts.
      dc.DrawBitmap(normal, 0, 0, true);
    }
    SetBitmapCurrent(hover);
  }
  Refresh();
}

void VRLButton::OnMouseEvent(wxMouseEvent& event) {
  const char* name = nullptr;
  int send = 0;
  wxEventType type = event.GetEventType();
  if (type == wxEVT_RIGHT_DOWN) {
    name = "RBUTTONDOWN";
  } else if (type == wxEVT_RIGHT_UP) {
    name = "RBUTTONUP";
    // Right clicks are told apart by a shifted id: button 12 sends 12 on left release and 512 on
    // right release.
    send = GetId() + 500;
  } else if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK) {
    name = "LBUTTONDOWN";
  } else if (type == wxEVT_LEFT_UP) {
    name = "LBUTTONUP";
    send = GetId();
  } else {
    event.Skip();
    return;
  }
  Shell_Log("INFO: VRLButton::OnMouseEvent ", name, 2);
  if (send) {
    wxCommandEvent press(wxEVT_BUTTON, send);
    press.SetEventObject(this);
    HandleWindowEvent(press);
  }
}

// ---- shellhost --button ------------------------------------------------------------------------

int Shell_ButtonPicture(const char* argv0, const char* label, int w, int h, const char* out,
                        const std::vector<std::string>& fonts) {
  ButtonFontList list;
  // Pairs are parsed before the GUI starts, so a bad one can return with nothing to clean up. "7="
  // is valid and gives an empty text; "=x" is not.
  for (const std::string& pair : fonts) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) {
      fprintf(stderr, "shellhost: a font is ID=TEXT: %s\n", pair.c_str());
      return 1;
    }
    // "\\n" in the text is a line break.
    std::string text;
    for (size_t at = eq + 1; at < pair.size(); at++) {
      if (pair.compare(at, 2, "\\n") == 0) {
        text += '\n';
        at++;
      } else {
        text += pair[at];
      }
    }
    list.push_back({atoi(pair.substr(0, eq).c_str()), text});
  }
  WxProgram_Prepare(nullptr);
  // The app object must be set before wxEntryStart, which uses an instance that already exists;
  // wxEntryCleanup deletes it.
  wxApp::SetInstance(new wxApp);
  int argc = 1;
  char* argv[] = {const_cast<char*>(argv0), nullptr};
  if (!wxEntryStart(argc, argv)) {
    fputs("shellhost: the GUI library does not start (no display?)\n", stderr);
    return 1;
  }
  wxInitAllImageHandlers();
  static PSOperatorSet sets[] = {{}, PSGraph_Set, {}};
  if (PS_init("shellhost", sets, 0) != 1) {
    fputs("shellhost: the interpreter does not start\n", stderr);
    wxEntryCleanup();
    return 1;
  }
  // With no button there is no key letter and no style bits, and text uses the system's GUI font.
  wxImage image = Render_ButtonBitmap(nullptr, wxString::FromUTF8(label), w, h, list.empty() ? nullptr : &list)
                      .ConvertToImage();
  // Turns the mask into an alpha channel, so that masked parts can be transparent in the PNG.
  if (image.HasMask()) image.InitAlpha();
  bool ok = Icon_WritePng(image, out);
  if (!ok) fprintf(stderr, "shellhost: can't write %s\n", out);
  wxEntryCleanup();
  return ok ? 0 : 1;
}
