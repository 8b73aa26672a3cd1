// The drawing scripts of owner-drawn buttons: short texts of numbers and one-letter commands
// ("10 w 0 10 h 2 2 m 6 6 r", "1 12 F 65 s") run through the graphics module's one graphics state
// onto a picture of W x H pixels, with the button's own font for the text commands.
//
// The script's pixel coordinates grow to the right and downward from the top-left corner; the
// output driver's device space has its y axis upward with the picture at negative y, so a script
// point (x, y) is the device point (x, -y): `r`, which fills from the current point upward, covers
// the rows from the point's row toward row 0.
//
// The script borrows the graphics state: it refuses to run while a driver is selected (a page is
// being painted), and puts back the page size, the matrices, the font and the colour state it
// changed, and leaves no driver selected.  Bounded in every way: at most 32 operands (the others
// are dropped with a warning), font texts cut at 127 bytes, `h` with equal bounds ignored, colour
// components clamped to 0..255, a font name handed to findfont as a name object (never spliced
// into program text).  GUI thread only (the interpreter's thread).
#pragma once

#include <cstdint>
#include <string>

struct OutputDriver;

// What a script needs of the button and its dialog.
class DrawScriptHost {
 public:
  virtual ~DrawScriptHost() = default;
  // The display driver attached to the picture (Dev_SelectDisplay), or null.
  virtual OutputDriver* SelectDriver() = 0;
  // The dialog's font list: present at all, and the text of an entry (false: no such entry).
  virtual bool HasFontList() = 0;
  virtual bool FontListText(int id, std::string* text) = 0;
  // The text of control id of the CurrentDialog (getcontroltext, at most 127 bytes), or "".
  virtual std::string ControlText(int id) = 0;
  // The button's font: the extent of a text of 16-bit codes, and drawing it with its left edge at
  // x and its baseline at y in the text colour last set.
  virtual void TextExtent(const std::u16string& text, int* width, int* height, int* descent) = 0;
  virtual void DrawText(const std::u16string& text, int x, int baseline) = 0;
  virtual void SetTextColour(uint32_t rgb) = 0;  // red | green << 8 | blue << 16
};

enum { DRAWSCRIPT_MAX_OPERANDS = 32, DRAWSCRIPT_MAX_FONTTEXT = 127, DRAWSCRIPT_MAX_T = 30 };

// Runs script onto a picture of width x height pixels.  Answers false when it did not run (the
// graphics state was busy, no driver, or the page did not begin).
bool Draw_Script(const std::string& script, int width, int height, DrawScriptHost* host);
