// The labels of owner-drawn buttons written as drawing scripts, drawn with the GUI library's
// drawing context and system fonts (the program has no graphics module): the key letter in blue
// at the bottom right, then the script (script.h) with the button's own font, each font of the
// script made from a native description of the owning dialog's table of static texts.
//
// A description becomes a wxFont of the face, the weight and italic whose em is the script's
// pixel size; the drawing context has no baseline alignment, so a text is drawn its ascent above
// its baseline.  A face whose characters cover U+F020 to U+F0FF gets the private-use codes under
// the symbol mode; any other face gets the codes themselves (fontconfig gives URW's "Standard
// Symbols PS" for "Symbol", which maps the Symbol encoding's bytes directly).
#pragma once

#include <string>

#include <wx/dc.h>

#include "shell/vrlbutton.h"

namespace orvast {

// Draws the script into dc for the rectangle (positions relative to dc's origin).  button may be
// null (no key letter, the GUI's default font); fonts null: the button has no dialog.
void Draw_Script(VRLButton* button, wxDC& dc, const wxRect& rect, const std::string& script, const wxColour& background,
                 const ButtonFontList* fonts);

// The shell's VRLButton renderer draws every script label through Draw_Script above.
void Install_DrawScript();

// Whether fontconfig's face for the family, weight and italic covers U+F020 to U+F0FF (at least
// half of them).
bool Face_HasPrivateUse(const std::string& face, int weight, bool italic);

}  // namespace orvast
