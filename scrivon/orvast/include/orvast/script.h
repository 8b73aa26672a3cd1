// The drawing scripts of owner-drawn button labels as this program runs them: numbers and
// one-letter commands ("0 100 h 10 60 m 20 5 r", "1 40 F 65 s") read and worked out here, drawn
// by a target (the button bitmap's drawing context in drawscript.h, a recording one in the tests
// and the fuzz target).  No GUI library, no interpreter.
//
// Reading: bytes up to the blank (0x20) separate tokens.  A token that begins with a digit, '-'
// or '.' is a number (atof), up to the next blank, appended to the number list (32 places; more
// are dropped with a warning).  Any other byte is a one-letter command; commands may follow one
// another.  Numbers come before the command that uses it: "0 100 h 10 50 m 65 s".  A command takes
// its operands from the first three places (N1, N2, N3) and empties the list, but the places keep
// their values: a command given fewer numbers reads what earlier ones left (0 before any).
//
//   w  u = N1                      h  s = H / (N2 - N1), dy = -N1 s, dx = W/2 - u s / 2
//   m  point = (trunc(N1 s + dx), trunc(N2 s + dy))
//   r  fill from the point trunc(N1 s + x) - x wide and trunc(N2 s + y) - y high
//   c  colour (trunc(N1), trunc(N2), trunc(N3)), each modulo 256, also the text colour
//   a  alignment trunc(N1) (6 centres the text of s and T)
//   s  show the numbers as character codes at the point      T  the bytes after it (at most 30)
//   t  the rest of the script, centred, with two log lines   F, f  a font of the font list
//
// Faults taken care of: an 'h' with two equal numbers (or a scale that is no finite number) is
// ignored with a warning; the face name is cut at 31 bytes and the font description at 127, at a
// character boundary; the font number 0 is "not found" (it is the table's end mark).  The text of
// t and T is read as UTF-8 (a byte that is no part of a UTF-8 character is the character of its
// own value); a byte above 127 elsewhere is a wrong command, skipped with its whole character.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvast {

enum { SCRIPT_NUMBERS = 32, SCRIPT_FACE_BYTES = 31, SCRIPT_DESCRIPTION_BYTES = 127, SCRIPT_T_BYTES = 30 };

// One entry of the owning dialog's table of static texts: the id and the text's low bytes.
struct ScriptFontEntry {
  int id;
  std::string text;
};

// A font description of the table ("face,weight,italic,charset"), with the pixel em of the size.
struct ScriptFont {
  std::string face;  // at most 31 bytes
  int weight = 400;
  bool italic = false;
  int charset = 0;
  int em = 0;  // trunc(N2 x s): the negative height of the native description
  std::string description;  // the native description in the GUI library's Windows form
};

// What a script draws on.  Log routes: 0 the interpreter's message hook (PS_message), else a
// message of that level straight into the message store.
class ScriptTarget {
 public:
  virtual ~ScriptTarget() = default;
  virtual void Log(int route, const char* prefix, const std::string& text) = 0;
  // The current colour (also the text colour).
  virtual void SetColour(uint8_t red, uint8_t green, uint8_t blue) = 0;
  // A filled rectangle in the current colour: x and y its top-left corner, w and h may be
  // negative (the rectangle then extends the other way) or 0 (nothing).
  virtual void FillRectangle(int x, int y, int w, int h) = 0;
  // Selects the font; false when the GUI library rejects it.  privateUse: whether the face's
  // characters cover U+F020 to U+F0FF (a symbol font's private-use area).
  virtual bool SelectFont(const ScriptFont& font, bool* privateUse) = 0;
  // The current font's extent of a text (width, height, descent) and the text drawn with its
  // left edge at x and its baseline at y.
  virtual void TextExtent(const std::u16string& text, int* width, int* height, int* descent) = 0;
  virtual void DrawText(const std::u16string& text, int x, int baseline) = 0;
};

// Runs the script for a rectangle of width W and height H (positions relative to the target's
// origin).  fonts: the owning dialog's table, null when the button has no dialog.  Under the
// symbol mode (f) character codes are raised by 0xF000 when the selected face covers the
// private-use area, and stay as they are for any other face.
void Run_Script(const std::string& script, int W, int H, const std::vector<ScriptFontEntry>* fonts, ScriptTarget* target);

// The native description of a font in the GUI library's Windows form.
std::string Font_Description(const ScriptFont& font);

}  // namespace orvast
