// The drawing scripts of button labels without a GUI library: what each script asks of a
// recording target (rectangles, colours, fonts, texts and log lines) for a table of scripts,
// the arithmetic of h, m and r, the numbers left in their places, the symbol mode's raise, and
// the faults taken care of (equal h numbers, too many numbers, long faces and descriptions, the
// font number 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "orvast/script.h"

namespace {

// Every call as one line; texts as their codes in hexadecimal.  Extents: 10 pixels a character,
// height 20, descent 5.
class Recorder : public orvast::ScriptTarget {
 public:
  std::string lines;
  bool privateUse = false;
  bool accept = true;
  void Log(int route, const char* prefix, const std::string& text) override {
    lines += "log" + std::to_string(route) + " " + prefix + text + "\n";
  }
  void SetColour(uint8_t r, uint8_t g, uint8_t b) override {
    lines += "colour " + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "\n";
  }
  void FillRectangle(int x, int y, int w, int h) override {
    char line[96];
    snprintf(line, sizeof line, "rect %d %d %d %d\n", x, y, w, h);
    lines += line;
  }
  bool SelectFont(const orvast::ScriptFont& font, bool* pua) override {
    lines += "font " + font.face + " " + std::to_string(font.weight) + " " + std::to_string(font.italic) + " " +
             std::to_string(font.charset) + " " + std::to_string(font.em) + "\n";
    *pua = privateUse;
    return accept;
  }
  void TextExtent(const std::u16string& text, int* w, int* h, int* d) override {
    *w = 10 * static_cast<int>(text.size());
    *h = 20;
    *d = 5;
  }
  void DrawText(const std::u16string& text, int x, int baseline) override {
    char line[64];
    snprintf(line, sizeof line, "text %d %d", x, baseline);
    lines += line;
    for (char16_t u : text) {
      snprintf(line, sizeof line, " %x", static_cast<unsigned>(u));
      lines += line;
    }
    lines += "\n";
  }
};

const std::vector<orvast::ScriptFontEntry> kFonts = {
    {1, "Nimbus Sans,400,0,0"}, {2, "Symbol"}, {3, "Bold Face,700,1,204"}, {4, "Mid,,,"},
    {5, "A very long face name of forty-four bytes xx,600"},
    {6, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
        "\xc3\xa9\xc3\xa9"},  // 16 two-byte characters: 32 bytes
    {0, "the end mark"},  {7, "past the end"}};

std::string Script(const std::string& script, int W = 100, int H = 50, bool pua = false, bool fonts = true) {
  Recorder r;
  r.privateUse = pua;
  orvast::Run_Script(script, W, H, fonts ? &kFonts : nullptr, &r);
  return r.lines;
}

TEST(OrvastScript, CommandsAsATable) {
  struct Case {
    const char* script;
    int W, H;
    const char* lines;
  } cases[] = {
      {"", 100, 50, ""},
      // 0..100 fills the height 50: s = 0.5, dx = 50; the point (55, 30); 20 x 5 units: 10 x 2 pixels.
      {"0 100 h 10 60 m 20 5 r", 100, 50, "rect 55 30 10 2\n"},
      // Numbers before the command that uses them: A at the mapped (10, 50).
      {"0 100 h 10 50 m 65 s", 100, 50, "text 55 25 41\n"},
      // The 24 x 24 case of the script width: s = 2.4, the band of width 10 centred.
      {"10 w 0 10 h 2 2 m 6 6 r", 24, 24, "rect 4 4 14 14\n"},
      {"0 10 h 10 w 2 2 m 6 6 r", 24, 24, "rect 16 4 14 14\n"},
      // A rectangle up and to the left of the point; nothing of width 0.
      {"20 20 m -5 -7 r 0 3 r", 100, 50, "rect 20 20 -5 -7\nrect 20 20 0 3\n"},
      // Colours modulo 256, the places keeping what earlier numbers left.
      {"300 -1 7 c 9 c", 100, 50, "colour 44,255,7\ncolour 9,255,7\n"},
      {"5 6 m 7 m 1 1 r", 100, 50, "rect 7 6 1 1\n"},
      // Centred: (W/2 - w/2, (h - d)/2 + H/2), and the point stays there.
      {"6 a 66 67 s 68 s", 101, 51, "text 40 32 42 43\ntext 45 32 44\n"},
      {"tHi", 100, 50,
       "log2 INFO: Draw_Script align: Code=0, left=0, right=100, w=20, x=40\n"
       "log2 INFO: Draw_Script align: bottom=50, top=0, h=20, d=5, y=32\ntext 40 32 48 69\n"},
      {"7 tA b", 100, 50,
       "log2 INFO: Draw_Script align: Code=7, left=0, right=100, w=30, x=35\n"
       "log2 INFO: Draw_Script align: bottom=50, top=0, h=20, d=5, y=32\ntext 35 32 41 20 62\n"},
      // T: the bytes after it, at most 30, the rest consumed.
      {"3 3 m TAB 9 9 r", 100, 50, "text 3 3 41 42 20 39 20 39 20 72\n"},
      {"TABCDEFGHIJKLMNOPQRSTUVWXYZ01234567", 100, 50,
       "text 0 0 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 51 52 53 54 55 56 57 58 59 5a 30 31 32 33\n"},
      {"T\xce\xb1z", 100, 50, "text 0 0 3b1 7a\n"},
      {"t\xff", 100, 50,
       "log2 INFO: Draw_Script align: Code=0, left=0, right=100, w=10, x=45\n"
       "log2 INFO: Draw_Script align: bottom=50, top=0, h=20, d=5, y=32\ntext 45 32 ff\n"},
      // A letter that is no command: two warnings, the numbers kept for the next command.
      {"1 2 q 3 m 5 5 r", 100, 50,
       "log0 WARNING: Wrong Script command: q 3 m 5 5 r\nlog0 WARNING: In the script: 1 2 q 3 m 5 5 r\nrect 1 2 5 5\n"},
      {"4 \xc3\xa9 m 1 1 r", 100, 50,
       "log0 WARNING: Wrong Script command: \xc3\xa9 m 1 1 r\nlog0 WARNING: In the script: 4 \xc3\xa9 m 1 1 r\n"
       "rect 4 0 1 1\n"},
      // A number runs to the next blank; atof reads what it can.
      {"10w 3 m 1 1 r", 100, 50, "rect 10 3 1 1\n"},
      {"1.5e1 -.5 m 1 1 r", 100, 50, "rect 15 0 1 1\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Script(c.script, c.W, c.H), c.lines) << c.script;
}

TEST(OrvastScript, FontsOfTheTableAndTheSymbolMode) {
  struct Case {
    const char* script;
    bool pua;
    const char* lines;
  } cases[] = {
      {"1 40 F 65 s", false,
       "log2 INFO: VRLButton Font(0): Nimbus Sans,400,0,0\nlog0 INFO: Setting font: 0;-40;0;0;0;400;0;0;0;0;0;0;2;0;Nimbus Sans\n"
       "font Nimbus Sans 400 0 0 40\ntext 0 0 41\n"},
      // The size in script units: 0..10 over 50 pixels makes 2 units 10 pixels.
      {"0 10 h 3 2 F 1 s", false,
       "log2 INFO: VRLButton Font(0): Bold Face,700,1,204\nlog0 INFO: Setting font: 0;-10;0;0;0;700;1;0;0;204;0;0;2;0;Bold Face\n"
       "font Bold Face 700 1 204 10\ntext 0 0 1\n"},
      {"4 12 F", false,
       "log2 INFO: VRLButton Font(0): Mid,,,\nlog0 INFO: Setting font: 0;-12;0;0;0;400;0;0;0;0;0;0;2;0;Mid\nfont Mid 400 0 0 12\n"},
      // f with a face that covers the private-use area: raised once, also in T; without it, not.
      {"2 24 f 97 s TA", true,
       "log2 INFO: VRLButton Font(0): Symbol\nlog0 INFO: Setting font: 0;-24;0;0;0;400;0;0;0;0;0;0;2;0;Symbol\n"
       "font Symbol 400 0 0 24\ntext 0 0 f061\ntext 0 0 f041\n"},
      {"2 24 f 97 s", false,
       "log2 INFO: VRLButton Font(0): Symbol\nlog0 INFO: Setting font: 0;-24;0;0;0;400;0;0;0;0;0;0;2;0;Symbol\n"
       "font Symbol 400 0 0 24\ntext 0 0 61\n"},
      // A modifier letter right after the command is consumed.
      {"2 24 fs 97 s", false,
       "log2 INFO: VRLButton Font(0): Symbol\nlog0 INFO: Setting font: 0;-24;0;0;0;400;0;0;0;0;0;0;2;0;Symbol\n"
       "font Symbol 400 0 0 24\ntext 0 0 61\n"},
      // A number the table lacks, the end mark 0, and ids past it: not found; the mode still applies.
      {"9 12 F", false, "log0 ERROR: Unspecified Font(1): 9\nlog0 ERROR: In the script: 9 12 F\n"},
      {"0 12 F", false, "log0 ERROR: Unspecified Font(1): 0\nlog0 ERROR: In the script: 0 12 F\n"},
      {"7 12 F", false, "log0 ERROR: Unspecified Font(1): 7\nlog0 ERROR: In the script: 7 12 F\n"},
      // Faces cut at 31 bytes, at a character boundary.
      {"5 8 F", false,
       "log2 INFO: VRLButton Font(0): A very long face name of forty-four bytes xx,600\n"
       "log0 INFO: Setting font: 0;-8;0;0;0;600;0;0;0;0;0;0;2;0;A very long face name of forty-\n"
       "font A very long face name of forty- 600 0 0 8\n"},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.privateUse = c.pua;
    orvast::Run_Script(c.script, 100, 50, &kFonts, &r);
    EXPECT_EQ(r.lines, c.lines) << c.script;
  }
  // A T under f before any face that covers it: the button's own text font, not raised.
  EXPECT_EQ(Script("9 12 f TA", 100, 50, true),
            "log0 ERROR: Unspecified Font(1): 9\nlog0 ERROR: In the script: 9 12 f TA\ntext 0 0 41\n");
  // 32 bytes of two-byte characters: the face keeps 15 whole ones.
  std::string fifteen;
  for (int i = 0; i < 15; i++) fifteen += "\xc3\xa9";
  std::string e = Script("6 8 F");
  EXPECT_NE(e.find("\nfont " + fifteen + " 400 0 0 8\n"), std::string::npos) << e;
  // No font list: the warning and nothing else (the letter after F is the next command).
  EXPECT_EQ(Script("1 12 F 65 s", 100, 50, false, false), "log0 WARNING: Draw_Script - There is no FontList \ntext 0 0 41\n");
  // A description the GUI library refuses.
  Recorder refused;
  refused.accept = false;
  orvast::Run_Script("1 0 F", 100, 50, &kFonts, &refused);
  EXPECT_NE(refused.lines.find("log0 ERROR: Can't set font info: 0;0;0;0;0;400;0;0;0;0;0;0;2;0;Nimbus Sans\n"),
            std::string::npos)
      << refused.lines;
  // A description longer than 127 bytes is cut there before it is split.
  std::vector<orvast::ScriptFontEntry> longText = {{1, "Face," + std::string(200, '7')}};
  Recorder cut;
  orvast::Run_Script("1 9 F", 10, 10, &longText, &cut);
  EXPECT_NE(cut.lines.find("Font(0): Face," + std::string(122, '7') + "\n"), std::string::npos) << cut.lines;
}

TEST(OrvastScript, FaultsTakenCareOf) {
  // h with two equal numbers: ignored with a warning, the scale stays 1.
  EXPECT_EQ(Script("5 5 h 10 10 m 2 2 r"),
            "log0 WARNING: Draw_Script - h with equal numbers ignored: 5 5 h 10 10 m 2 2 r\nrect 10 10 2 2\n");
  // A scale that is no finite number (a bound beyond the 32-bit reals) is ignored the same way.
  EXPECT_EQ(Script("1e39 0 h 3 3 m 1 1 r"),
            "log0 WARNING: Draw_Script - h with equal numbers ignored: 1e39 0 h 3 3 m 1 1 r\nrect 3 3 1 1\n");
  // More than 32 numbers: the rest dropped, said once; the show has the first 32.
  std::string many;
  for (int i = 0; i < 40; i++) many += std::to_string(65 + i % 26) + " ";
  std::string lines = Script(many + "s");
  EXPECT_EQ(lines.find("log0 WARNING: Draw_Script - more than 32 numbers, the rest dropped: "), 0u) << lines;
  EXPECT_EQ(lines.find("log0", 4), std::string::npos) << lines;
  size_t text = lines.find("text 0 0");
  ASSERT_NE(text, std::string::npos);
  EXPECT_EQ(std::count(lines.begin() + static_cast<long>(text), lines.end(), ' '), 2 + 32) << lines;
  // Coordinates past the integers saturate; rectangles never overflow.
  EXPECT_EQ(Script("1e12 -1e12 m 1e12 1e12 r"), "rect 2147483647 -2147483648 0 2147483647\n");
  EXPECT_EQ(Script("-nan -inf m 5 5 r"), "rect 0 -2147483648 5 5\n");
}

}  // namespace
