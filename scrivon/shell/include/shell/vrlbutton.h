// VRLButton: the owner-drawn button of the palettes.  Its label's first letter chooses the
// picture: B and b an icon description, C and c a colour swatch ("C255,0,0"), S and s a drawing
// script (drawscript.h), T and t a text; the upper-case kinds other than S have the native button
// frame.  A letter after the first "&" is the key letter, drawn in red into script pictures.
// setcontroltext gives a button a new label; a right click sends the button event id + 500.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <wx/bmpbuttn.h>

class wxDC;

class VRLButton : public wxBitmapButton {
 public:
  VRLButton() = default;
  // A size below the margins (no explicit size: the default size) takes the picture's own: the
  // icon's for B and b, else 16 x 16.
  VRLButton(wxWindow* parent, int id, const wxString& label, const wxPoint& pos, const wxSize& size, long style = 0);

  void Set_Text(const wxString& label);
  // The drawing text (the native button shows only the picture).
  wxString GetLabel() const override { return text_; }
  const wxString& DrawingText() const { return text_; }
  int KeyLetter() const { return keyLetter_; }
  int Margin() const { return margin_; }
  long ButtonStyle() const { return style_; }
  int BitmapWidth() const { return bitmapW_; }
  int BitmapHeight() const { return bitmapH_; }
  const wxFont& KeyLetterFont() const { return keyFont_; }

 private:
  void OnMouseEvent(wxMouseEvent& event);
  wxString text_;
  int margin_ = 2;
  long style_ = 0;
  int bitmapW_ = 16, bitmapH_ = 16;
  int keyLetter_ = 0;
  wxFont keyFont_;
  wxDECLARE_DYNAMIC_CLASS(VRLButton);
};

// The font list of a script picture: id and text pairs (the StaticTipTable of the nearest
// PSDialog); null: none.
struct ButtonFontEntry {
  int id;
  std::string text;  // the low bytes of the entry's 16-bit codes
};
using ButtonFontList = std::vector<ButtonFontEntry>;

// The picture of a label on w x h pixels (w and h at least 1).  button may be null (the GUI's
// default font, no font list unless one is given).  fonts: the font list to use instead of the
// button's dialog's, or null.
wxBitmap Render_ButtonBitmap(VRLButton* button, const wxString& label, int w, int h, const ButtonFontList* fonts = nullptr);
// A drawing script into dc on the rectangle (0, 0, w, h) (the key letter of the button first).
void Draw_Script(VRLButton* button, wxDC& dc, const wxRect& rect, const std::string& script, const wxColour& background,
                 const ButtonFontList* fonts);
// A program's own drawing of script labels in place of Draw_Script above (null: that one).
using DrawScriptFunction = void (*)(VRLButton* button, wxDC& dc, const wxRect& rect, const std::string& script,
                                    const wxColour& background, const ButtonFontList* fonts);
void Set_DrawScriptFunction(DrawScriptFunction function);
// Darker (p < 100) or lighter (p > 100, 200 white) by percent p, clamped to 0..200.
wxColour Adjust_Colour(const wxColour& c, int percent);
// The native drawing target behind a device context: a platform::DrawTarget over its cairo
// context (the caller frees it with platform::Draw_Free; the context stays the DC's), or null.
void* Get_DC_Handle(wxDC& dc);

// shellhost --button: the GUI library and the interpreter with the graphics set started, the
// picture of label on w x h pixels written to out as PNG (its mask as alpha).  fonts: "ID=TEXT"
// pairs of the font list ("\\n" in TEXT a line break).  0 when written, 1 otherwise (a line on
// standard error says why).
int Shell_ButtonPicture(const char* argv0, const char* label, int w, int h, const char* out,
                        const std::vector<std::string>& fonts);
