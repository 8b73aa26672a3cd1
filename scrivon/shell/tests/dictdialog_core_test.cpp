// Dialog description dictionaries read into the layout model without a display: the key names,
// units and their saturation, fonts, spacer and sizer codes, the defaults of nested sizers, books
// and panes, the control rows, the VRLButton pairs shared with the script, and descriptions that
// hold themselves.  The dictionaries come from a prolog run by the interpreter in the test process.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "Parvex.h"
#include "attach.h"
#include "pskernel/pskernel.h"
#include "shell/dictdialog.h"
#include "shell/shell.h"

namespace {

// Counts the log lines whose prefix matches and whose text equals the given one in full, trailing
// newline included. An empty text matches every line of that prefix, which is how the last
// VRLButton check counts rangechecks without naming them.
int Lines(const DlgLog& log, const std::string& prefix, const std::string& text = "") {
  int n = 0;
  for (const DlgLogLine& l : log) n += l.prefix == prefix && (text.empty() || l.text == text);
  return n;
}

// Joins the whole log into one string, so that a failed count shows in its message what was logged
// instead.
std::string All(const DlgLog& log) {
  std::string s;
  for (const DlgLogLine& l : log) s += l.prefix + l.text + "\n";
  return s;
}

// A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
// height. The fraction is cut only after multiplying: 40.9 * 7 / 4 = 71.575 gives 71, whereas
// cutting 40.9 to 40 first would give 70. NaN gives 0 and anything too large stops at 32767 either
// way; the bound has to come before the cast, since converting an out-of-range float to int is
// undefined in C++.
TEST(DictDialogModel, UnitsSaturate) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct {
    float v;
    int base, x, y;
  } rows[] = {
      {40, 7, 70, 35},        {40.9f, 7, 71, 35},   {20, 16, 80, 40}, {20.9f, 16, 83, 41}, {-3, 8, -6, -3},
      {nan, 7, 0, 0},         {inf, 7, 32767, 32767}, {-1e30f, 7, -32767, -32767}, {1e6f, 16, 32767, 32767},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Dlg_DictUnitsX(r.v, r.base), r.x) << r.v;
    EXPECT_EQ(Dlg_DictUnitsY(r.v, r.base), r.y) << r.v;
  }
  // A border of 4 at 150 %; the identity of this platform; huge values bounded.
  EXPECT_EQ(Dlg_ScaleDIP(4, 1.5), 6);
  EXPECT_EQ(Dlg_ScaleDIP(4, 1.0), 4);
  // Multiplying as int would overflow here, so the result has to be bounded before it becomes an
  // int again.
  EXPECT_EQ(Dlg_ScaleDIP(INT_MAX, 1.5), 32767);
  // A scale that is not a number leaves the size as it was.
  EXPECT_EQ(Dlg_ScaleDIP(7, std::nan("")), 7);
}

// Covers the integer codes by which one number in Childs or Sizer selects both a kind and a size,
// with the extreme integers where negating or subtracting could overflow.
TEST(DictDialogModel, SpacerAndSizerCodes) {
  struct {
    int n;
    bool vertical;
    bool stretch;
    int value;
  } spacers[] = {
      {20, false, false, 20},   {20, true, false, 20},         {-5, false, false, 8},      {-5, true, false, 10},
      {1000, false, true, 1},   {2999, true, true, 2},         {-1004, false, false, 4},   {-1000, true, false, 2000},
      {999, false, false, 999}, {INT_MIN, false, false, 32767}, {INT_MAX, false, true, INT_MAX / 1000},
      {-40000, true, false, 32767},
  };
  // From 1000 up the code is a stretch with proportion n / 1000, so 2999 gives 2. From 0 to 999 it
  // is plain pixels. From -1 to -1000 it is dialog units along the sizer's direction: -5 is 5 * 7
  // / 4 = 8 across and 5 * 16 / 8 = 10 down. Below -1000 the excess counts as pixels to be scaled,
  // so -1004 is 4, and -40000 stops at 32767.
  for (const auto& s : spacers) {
    DlgSpacer r = Dlg_SpacerOf(s.n, s.vertical, 7, 16, 1.0);
    EXPECT_EQ(r.stretch, s.stretch) << s.n;
    EXPECT_EQ(r.value, s.value) << s.n;
  }
  // The 4 left after the 1000 is scaled like a border: 4 * 1.5 = 6.
  EXPECT_EQ(Dlg_SpacerOf(-1004, false, 7, 16, 1.5).value, 6);
  // Square bitmap buttons: 20 x 18 becomes 20 x 20 while 14 dialog units are 20 pixels or fewer,
  // s x s above.
  struct {
    int w, h, least, side;
    bool changed;
  } buttons[] = {{20, 18, 20, 20, true}, {20, 18, 14, 20, true}, {20, 18, 28, 28, true}, {18, 24, 10, 24, true},
                 {30, 30, 28, 30, false}};
  // The side is the largest of width, height and the least size: 18 x 24 with least 10 gives 24.
  // The return value tells whether anything changed, so 30 x 30 with least 28 returns false and
  // keeps its size.
  for (const auto& b : buttons) {
    int w = b.w, h = b.h;
    EXPECT_EQ(Dlg_SquareButtonSize(&w, &h, b.least), b.changed) << b.w << "x" << b.h << " " << b.least;
    EXPECT_EQ(w, b.side);
    EXPECT_EQ(h, b.side);
  }
  struct {
    int k, children;
    DlgSizerKind kind;
    int columns;
  } sizers[] = {
      {0, 3, DLGS_VBOX, 0},   {1, 3, DLGS_HBOX, 0},    {2, 0, DLGS_VSTATIC, 0}, {3, 0, DLGS_HSTATIC, 0},
      {4, 3, DLGS_NONE, 0},   {50, 3, DLGS_NONE, 0},   {100, 3, DLGS_NONE, 0},  {101, 3, DLGS_GRID, 1},
      {103, 2, DLGS_GRID, 2}, {200, 0, DLGS_GRID, 1},  {250, 80, DLGS_FLEXGRID, 50}, {250, 3, DLGS_FLEXGRID, 3},
      {INT_MAX, 5, DLGS_FLEXGRID, 5}, {-1, 5, DLGS_NONE, 0},
  };
  // The column count is k - 100 for the grid rows and k - 200 for the flexible ones, capped by the
  // number of children but at least 1: 103 with 2 children gives 2, and 200 with none gives 1.
  for (const auto& s : sizers) {
    // Starts at a value that no row expects, so a kind without columns passes only if the function
    // really writes 0.
    int columns = -9;
    EXPECT_EQ(Dlg_SizerKindOf(s.k, s.children, &columns), s.kind) << s.k;
    EXPECT_EQ(columns, s.columns) << s.k;
  }
}

// Runs each test against an interpreter started with its own prolog. A test calls Start first,
// because the helpers below execute PostScript and read the interpreter's stack directly.
class DictDialog : public ::testing::Test {
 protected:
  testsupport::Installation inst;
  // The startup path, the shell description, the prolog file and the options are all in place
  // before Init_PostScript, which runs the prolog. Returns void because the ASSERT macros of
  // GoogleTest need that.
  void Start(const std::string& text) {
    inst = testsupport::AttachToInstallation("dictdialog-core", "shelltest");
    ASSERT_FALSE(inst.root.empty());
    setenv("VARNEL_STARTUP_PATH", (testsupport::InstallationTree() + "/texmf/startup").c_str(), 1);
    Shell_SetDescription(&Scrivon_Description);
    std::string prolog = inst.root + "/prolog.ps";
    testsupport::WriteFile(prolog, text);
    Shell_RegisterOptions();
    ASSERT_EQ(Init_PostScript("", prolog), 1);
  }
  // GoogleTest runs this after a failed test body too, so the installation is detached in either
  // case.
  void TearDown() override { testsupport::DetachInstallation(inst); }
  // The object a piece of PostScript leaves.
  PSObject Value(const char* code) {
    // Drops what earlier code left on the operand stack, so that the count below is that of this
    // code alone. The result itself stays on the stack until the next call, which matters for a
    // later restore.
    PS_restoredepth(0);
    EXPECT_EQ(PS_exec_String(code), 0) << code;
    EXPECT_EQ(PS_VStackCount, 1) << code;
    return PS_VStackCount == 1 ? PS_VStack[0] : PS_makenull();
  }
  // The dictionary belongs to the interpreter. The pointer is good only while the interpreter
  // keeps that memory, so a restore past its creation ends its use.
  const PSDict* Dict(const char* code) {
    PSObject o = Value(code);
    EXPECT_EQ(PS_type(&o), PS_DICT) << code;
    return PS_type(&o) == PS_DICT ? o.value.dict : nullptr;
  }
  // Each call fills a new description, but the log is only appended to; tests that count lines
  // clear it between reads. The default bases 7 and 16 turn 4 horizontal units into 7 pixels and 8
  // vertical ones into 16.
  DlgDescription Read(const char* code, DlgLog* log, int xBase = 7, int yBase = 16, bool forBar = false) {
    DlgDescription d;
    Dlg_ReadDescription(Dict(code), xBase, yBase, 1.0, forBar, &d, log);
    return d;
  }
};

TEST_F(DictDialog, NamesAreInternedOnceInTheirOrder) {
  Start("");
  Intern_DialogKeys();
  DialogKeyIds first = DialogKeys;
  Intern_DialogKeys();
  EXPECT_EQ(memcmp(&first, &DialogKeys, sizeof first), 0);
  // Walks the key structure as an array of IDs from its first member, so the members must stand in
  // the same order as the names in DialogKey_Names, with none between them missing from that list.
  // A new key goes into both at the same place.
  const uint32_t* ids = &DialogKeys.Type;
  for (int i = 0; i < DIALOG_KEY_COUNT; i++) EXPECT_STREQ(PS_namestring(ids[i]), DialogKey_Names()[i]) << i;
  // Checks one member by its own name as well, since the loop above sees positions only.
  EXPECT_EQ(DialogKeys.Weight, PS_name("Weight", -1));
  EXPECT_TRUE(Is_ToolbarDict(Dict("<< /Type /Toolbar >>")));
  // Type must be a name; a string with the same letters does not make a toolbar.
  EXPECT_FALSE(Is_ToolbarDict(Dict("<< /Type (Toolbar) >>")));
  EXPECT_FALSE(Is_ToolbarDict(nullptr));
}

TEST_F(DictDialog, TheDialogsOwnKeys) {
  Start("");
  DlgLog log;
  DlgDescription d = Read("<< /Childs [] >>", &log);
  // The style and font size used when the description gives neither.
  EXPECT_EQ(d.dialog.style, 0x20001800);
  EXPECT_EQ(d.dialog.fontPoints, 10);
  EXPECT_FALSE(d.dialog.hasPos);
  EXPECT_FALSE(d.dialog.hasSize);
  d = Read("<< /Label (Title) /Style 16#80000000 /Size [40.9 20.9] /Pos [10000 10] /Font << /Size 12.7 /Name (DejaVu Serif)"
           " /Weight 2 >> /Mode 11 /ShowID 5100 /Childs [] >>",
           &log);
  EXPECT_EQ(d.dialog.title, "Title");
  // Mode 1 replaces the style; flag 2 arms the nested-event guard; flag 8 changes nothing here.
  EXPECT_EQ(d.dialog.style, 0x10000000);
  EXPECT_TRUE(d.dialog.popup);
  EXPECT_EQ(d.dialog.nestGuard, 1);
  EXPECT_EQ(d.dialog.fontPoints, 12);
  EXPECT_EQ(d.dialog.face, "DejaVu Serif");
  // The model keeps the size as real numbers and converts it later: 40.9 comes out as 71 and not
  // 70, so it was not cut to 40 while reading.
  EXPECT_EQ(Dlg_DictUnitsX(d.dialog.sizeW, 7), 71);
  EXPECT_EQ(Dlg_DictUnitsY(d.dialog.sizeH, 16), 41);
  EXPECT_EQ(d.dialog.posX, 10000);
  EXPECT_TRUE(d.dialog.hasShowID);
  EXPECT_EQ(d.dialog.showID, 5100);
  // Values that cannot be used fall back quietly: a size of 5000 points gives the default 10, and
  // Pos or Size with other than two elements counts as absent.
  d = Read("<< /Style 16#80000000 /Font << /Size 5000 >> /Pos [1] /Size [1 2 3] /Childs [] >>", &log);
  // The top bit must come back as a positive value; sign extension into a 64-bit long would give a
  // different number and fail here.
  EXPECT_EQ(d.dialog.style, 0x80000000L);
  EXPECT_EQ(d.dialog.fontPoints, 10);
  EXPECT_FALSE(d.dialog.hasPos);
  EXPECT_FALSE(d.dialog.hasSize);
  d = Read("<< /Pos [/a /b] /Label /NotAString /Childs [] >>", &log);
  // Two elements are enough for a position to count as given; elements that are not numbers read
  // as 0. A Label that is a name, not a string, gives an empty title.
  EXPECT_TRUE(d.dialog.hasPos);
  EXPECT_EQ(d.dialog.posX, 0);
  EXPECT_EQ(d.dialog.posY, 0);
  EXPECT_EQ(d.dialog.title, "");
}

// The flags hasSize and present tell that the key is there, not that its value was usable: Size 0,
// 1001 or a name sets hasSize and still gives 10 points. Weight 5 gives 2 and Style 4 gives 1, the
// remainders by 3, while negative or real values leave -1, which stands for not given.
TEST_F(DictDialog, ControlFonts) {
  Start("");
  struct {
    const char* dict;
    bool present, hasSize;
    int points, weight, style;
  } rows[] = {
      {"<< >>", false, false, 10, -1, -1},
      {"<< /Font << /Size 12.7 >> >>", true, true, 12, -1, -1},
      {"<< /Font << /Size /big >> >>", true, true, 10, -1, -1},
      {"<< /Font << /Weight 5 >> >>", true, false, 10, 2, -1},
      {"<< /Font << /Weight -1 /Style -4 >> >>", true, false, 10, -1, -1},
      {"<< /Font << /Style 4 /Size 0 >> >>", true, true, 10, -1, 1},
      {"<< /Font << /Size 1001 /Weight 1.5 >> >>", true, true, 10, -1, -1},
      {"<< /Font << /Size -2147483648 >> >>", true, true, 10, -1, -1},
      {"<< /Font (big) >>", false, false, 10, -1, -1},
  };
  for (const auto& r : rows) {
    DlgFont f = Dlg_ReadFont(Dict(r.dict));
    EXPECT_EQ(f.present, r.present) << r.dict;
    EXPECT_EQ(f.hasSize, r.hasSize) << r.dict;
    EXPECT_EQ(f.points, r.points) << r.dict;
    EXPECT_EQ(f.weight, r.weight) << r.dict;
    EXPECT_EQ(f.style, r.style) << r.dict;
  }
}

TEST_F(DictDialog, SizersSpacersAndTheOkCancelMask) {
  Start("");
  DlgLog log;
  // Without Sizer: the controls at their places, unmanaged; spacers are dropped.
  DlgDescription d = Read("<< /Size [100 50] /Childs [ 20 << /Type /Button /ID 1 /Label (OK) /Pos [10 20] /Size [40 14] >> ] >>",
                          &log);
  EXPECT_EQ(d.layout.sizer, DLGS_NONE);
  ASSERT_EQ(d.layout.children.size(), 1u);
  // Refers into d, so it must not be used once d is read again below.
  const DlgControlDesc& ok = d.layout.children[0].control;
  EXPECT_EQ(ok.type, DLGT_BUTTON);
  EXPECT_TRUE(ok.hasPos);
  // 10 * 7 / 4 = 17.5 is cut to 17, and 20 * 16 / 8 = 40 for the vertical place.
  EXPECT_EQ(ok.x, 17);
  EXPECT_EQ(ok.y, 40);
  EXPECT_EQ(ok.w, 70);
  EXPECT_EQ(ok.h, 28);
  // ID 1 sets the first bit of the mask and ID 2 the second, so both together give 3.
  EXPECT_EQ(d.okCancelMask, 1);

  d = Read("<< /Sizer 1 /Childs [20 << /Type /Button /ID 1 /Label (OK) >> -5 1000 << /Type /Button /ID 2 /Label (Cancel) >>] >>",
           &log);
  EXPECT_EQ(d.layout.sizer, DLGS_HBOX);
  ASSERT_EQ(d.layout.children.size(), 5u);
  const auto& c = d.layout.children;
  EXPECT_EQ(c[0].kind, DLGN_SPACER);
  EXPECT_EQ(c[0].spacer, 20);
  EXPECT_EQ(c[1].control.id, 1);
  EXPECT_EQ(c[2].kind, DLGN_SPACER);
  EXPECT_EQ(c[2].spacer, 5 * 7 / 4);
  EXPECT_EQ(c[3].kind, DLGN_STRETCH);
  EXPECT_EQ(c[3].spacer, 1);
  EXPECT_EQ(c[4].control.label, "Cancel");
  EXPECT_EQ(d.okCancelMask, 3);

  // OK only on a notebook page, Cancel only on a splitter side: neither counts.  In a nested
  // sizer and a collapsible pane they do.
  d = Read("<< /Sizer 0 /Childs [ << /Type /Notebook /Childs [ << /Label (Page) /Sizer 0 /Childs ["
           " << /Type /Button /ID 1 >> ] >> ] >> << /Type /SplitterWindow /Left << /Childs [ << /Type /Button /ID 2 >> ] >>"
           " /Right << /Childs [] >> >> ] >>",
           &log);
  EXPECT_EQ(d.okCancelMask, 0);
  ASSERT_EQ(d.layout.children.size(), 2u);
  EXPECT_EQ(d.layout.children[0].kind, DLGN_BOOK);
  EXPECT_EQ(d.layout.children[0].children[0].label, "Page");
  EXPECT_EQ(d.layout.children[1].kind, DLGN_SPLITTER);
  EXPECT_EQ(d.layout.children[1].style, 0x300);
  d = Read("<< /Sizer 0 /Childs [ << /Type /Sizer /Sizer 1 /Childs [ << /Type /Button /ID 1 >> ] >>"
           " << /Type /CollapsiblePane /Label (More) /Sizer 0 /Childs [ << /Type /Button /ID 2 >> ] >> ] >>",
           &log);
  EXPECT_EQ(d.okCancelMask, 3);
  EXPECT_EQ(d.layout.children[1].kind, DLGN_PANE);
  EXPECT_EQ(d.layout.children[1].label, "More");
  // A splitter without both sides is skipped without a word.
  log.clear();
  d = Read("<< /Sizer 0 /Childs [ << /Type /SplitterWindow /Left << /Childs [] >> >> ] >>", &log);
  EXPECT_TRUE(d.layout.children.empty());
  EXPECT_TRUE(log.empty()) << All(log);

  // Sizer 250: 50 columns, capped by the 3 children; a growing column by Pos.  Sizer 50: none.
  d = Read("<< /Sizer 250 /Pos 1 /ChildProp 3 /ChildBorder 4 /Childs [1 2 3] >>", &log);
  EXPECT_EQ(d.layout.sizer, DLGS_FLEXGRID);
  EXPECT_EQ(d.layout.columns, 3);
  EXPECT_EQ(d.layout.gap, 4);
  EXPECT_EQ(d.layout.growColumn, 1);
  EXPECT_EQ(d.layout.growProportion, 3);
  d = Read("<< /Sizer 250 /Pos 7 /Childs [1 2 3] >>", &log);
  // Column 7 does not exist among three, so no column grows.
  EXPECT_EQ(d.layout.growColumn, -1);
  d = Read("<< /Sizer 50 /Childs [ 1 << /Type /Button >> ] >>", &log);
  EXPECT_EQ(d.layout.sizer, DLGS_NONE);
  // With no sizer the spacer 1 is dropped and only the button is left.
  EXPECT_EQ(d.layout.children.size(), 1u);
}

// The children's defaults: ChildX before SizerX before X, the item's own Flags before SizerFlags;
// nested sizers inherit the item's values; borders bounded.
TEST_F(DictDialog, DefaultsOfTheChildren) {
  Start("");
  DlgLog log;
  DlgDescription d = Read("<< /Sizer 0 /Flags 1 /SizerFlags 2 /ChildFlags 3 /Border 5 /Prop 6 /Childs ["
                          " << /Type /TextCtrl >> << /Type /TextCtrl /SizerFlags 9 /Border 100000 /Prop 2 >>"
                          " << /Type /TextCtrl /Flags 8 /SizerFlags 9 /Border -4 >>"
                          " << /Type /Sizer /Sizer 1 /Flags 16 /Border 7 /Childs [ << /Type /CheckBox >> ] >> ] >>",
                          &log);
  // The first control has nothing of its own: ChildFlags 3 wins over 2 and 1, while Border and
  // Prop fall through to the plain keys.
  const auto& c = d.layout.children;
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].flags, 3);
  EXPECT_EQ(c[0].border, 5);
  EXPECT_EQ(c[0].proportion, 6);
  EXPECT_EQ(c[1].flags, 9);
  EXPECT_EQ(c[1].border, 32767);
  EXPECT_EQ(c[1].proportion, 2);
  EXPECT_EQ(c[2].flags, 8);
  EXPECT_EQ(c[2].border, 0);
  EXPECT_EQ(c[3].flags, 16);
  ASSERT_EQ(c[3].children.size(), 1u);
  EXPECT_EQ(c[3].children[0].flags, 16);
  EXPECT_EQ(c[3].children[0].border, 7);
  // Neither the check box nor the nested sizer gives a Prop, so the 6 of the outermost dictionary
  // comes down through both levels.
  EXPECT_EQ(c[3].children[0].proportion, 6);
}

TEST_F(DictDialog, ItemsThatAreSkipped) {
  Start("");
  DlgLog log;
  DlgDescription d = Read("<< /Sizer 0 /Childs [ (text) << /Label (x) >> << /Type (Button) >> << /Type null >>"
                          " << /Type /Slider >> << /Type /Toolbook >> << /Type /BitmapButton >> << /Type /StaticBitmap >>"
                          " << /Type /HyperLink >> << /Type /CheckBox >> ] >>",
                          &log);
  // Only the CheckBox is left; each of the other items is dropped and reported, and reading goes
  // on with the next one.
  ASSERT_EQ(d.layout.children.size(), 1u) << All(log);
  EXPECT_EQ(Lines(log, "WARNING: wxPS_Sizer - ", "skip item of invalid type"), 1);
  EXPECT_EQ(Lines(log, "ERROR: wxPS_Sizer - ", "child of unknown type - skipped"), 1);
  EXPECT_EQ(Lines(log, "ERROR: wxPS_Sizer - ", "child of unknown type* - skipped"), 1);
  // A Slider is reported twice, under two prefixes, because both checks look at it.
  EXPECT_EQ(Lines(log, "ERROR: Ignored Toolbar element of class ", "Slider"), 1);
  EXPECT_EQ(Lines(log, "ERROR: Not created control of type: ", "Slider"), 1);
  EXPECT_EQ(Lines(log, "ERROR: Not created control of type: ", "Toolbook"), 1);
  EXPECT_EQ(Lines(log, "ERROR: wxPS_Control - ", "Icon is undefined in BitmapButton"), 1);
  EXPECT_EQ(Lines(log, "ERROR: wxPS_Control - ", "Icon is undefined in StaticBitmap"), 1);
  EXPECT_EQ(Lines(log, "ERROR: wxPS_Control - ", "HyperLink has no 'Url' - skipped"), 1);
  // The total catches a line that none of the counts above would notice.
  EXPECT_EQ(log.size(), 10u) << All(log);
  // Called for a toolbar's item, the control reader names a string Type as invalid.
  log.clear();
  // The first two values are the base units, the same as in Read; the rest are zero, so no
  // defaults come from a parent.
  LayoutContext ctx{7, 16, 0, 0, 0, 0, 0};
  DlgControlDesc c;
  EXPECT_FALSE(Dlg_ReadControl(Dict("<< /Type (Button) >>"), ctx, &c, &log));
  EXPECT_FALSE(Dlg_ReadControl(Dict("<< /Label (x) >>"), ctx, &c, &log));
  EXPECT_EQ(Lines(log, "ERROR: wxPS_Control - ", "control of invalid type - skipped"), 1);
  EXPECT_EQ(Lines(log, "ERROR: wxPS_Control - ", "control of unknown type - skipped"), 1);
  // Childs missing or of another type.
  log.clear();
  Read("<< /Sizer 0 >>", &log);
  Read("<< /Sizer 0 /Childs 3 >>", &log);
  d = Read("<< /Sizer 0 /Childs [ << /Type /Listbook /Childs [ 5 << /Childs [] >> ] >> ] >>", &log);
  EXPECT_EQ(Lines(log, "ERROR: PSDialog_Dict - ", "Childs key missed"), 1);
  EXPECT_EQ(Lines(log, "ERROR: PSDialog_Dict - ", "Invalid type of Childs"), 1);
  EXPECT_EQ(Lines(log, "WARNING: wxPS_Notebook - ", "skip item of invalid type"), 1);
  EXPECT_EQ(d.layout.children[0].book, DLGB_LISTBOOK);
  EXPECT_EQ(d.layout.children[0].children.size(), 1u);
}

// A width or height that is not positive after conversion becomes -1: 0.1 * 16 / 8 is cut to 0 and
// so gives -1, while 12 gives 24. Default styles apply only when Style is missing; the TreeCtrl
// row with Style 0 keeps 0.
TEST_F(DictDialog, ControlRows) {
  Start("");
  LayoutContext ctx{7, 16, 0, 0, 0, 0, 0};
  DlgLog log;
  struct Row {
    const char* dict;
    DlgControlType type;
    long style;
    int w, h;
  } rows[] = {
      {"<< /Type /Button /ID 7 /Label (Go) /Style 4096 >>", DLGT_BUTTON, 0, -1, -1},
      {"<< /Type /Button /Size [0 12] >>", DLGT_BUTTON, 0, -1, 24},
      {"<< /Type /TextCtrl /Size [-4 0.1] >>", DLGT_TEXTCTRL, 0, -1, -1},
      {"<< /Type /TreeCtrl >>", DLGT_TREECTRL, 0x809, -1, -1},
      {"<< /Type /TreeCtrl /Style 0 >>", DLGT_TREECTRL, 0, -1, -1},
      {"<< /Type /HyperLink /Url (https://example.org/) >>", DLGT_HYPERLINK, 0x200003, -1, -1},
      {"<< /Type /ColourPicker /Style 2 >>", DLGT_COLOURPICKER, 2, -1, -1},
      {"<< /Type /Console /Size [100 50] >>", DLGT_CONSOLE, 0, 175, 100},
  };
  for (const Row& r : rows) {
    DlgControlDesc c;
    ASSERT_TRUE(Dlg_ReadControl(Dict(r.dict), ctx, &c, &log)) << r.dict;
    EXPECT_EQ(c.type, r.type) << r.dict;
    EXPECT_EQ(c.style, r.style) << r.dict;
    EXPECT_EQ(c.w, r.w) << r.dict;
    EXPECT_EQ(c.h, r.h) << r.dict;
  }
  DlgControlDesc c;
  ASSERT_TRUE(Dlg_ReadControl(Dict("<< /Type /Button /ID 7 /Style 4097 /Icon (x.png) >>"), ctx, &c, &log));
  // The 4096 in a button's style becomes isDefault and is taken out of the style, so 4097 leaves
  // 1.
  EXPECT_TRUE(c.isDefault);
  EXPECT_EQ(c.style, 1);
  EXPECT_EQ(c.icon, "x.png");
  ASSERT_TRUE(Dlg_ReadControl(Dict("<< /Type /StaticText /Label (long text) /Wrap 100 >>"), ctx, &c, &log));
  // Wrap is a width in horizontal dialog units, 100 * 7 / 4 = 175, and saturates like the others.
  EXPECT_EQ(c.wrap, 175);
  ASSERT_TRUE(Dlg_ReadControl(Dict("<< /Type /StaticText /Wrap 2147483647 >>"), ctx, &c, &log));
  EXPECT_EQ(c.wrap, 32767);
  ASSERT_TRUE(Dlg_ReadControl(Dict("<< /Type /StaticBitmap /Icon (x.png) /ScaleMode 6 >>"), ctx, &c, &log));
  // The mode keeps its low two bits: 6 gives 2 and -3 gives 1.
  EXPECT_EQ(c.scaleMode, 2);
  ASSERT_TRUE(Dlg_ReadControl(Dict("<< /Type /StaticBitmap /Icon (x.png) /ScaleMode -3 >>"), ctx, &c, &log));
  EXPECT_EQ(c.scaleMode, 1);
  ASSERT_TRUE(Dlg_ReadControl(Dict("<< /Type /StaticBitmap /Icon (x.png) >>"), ctx, &c, &log));
  // The same c held 1 from the read before, so -1 shows that the reader resets the field when
  // ScaleMode is missing.
  EXPECT_EQ(c.scaleMode, -1);
  ASSERT_TRUE(Dlg_ReadControl(Dict("<< /Type /CommandLinkButton /Label (Go) /Note (on) /Tip (t) /BackgroundColor (red) >>"),
                              ctx, &c, &log));
  EXPECT_EQ(c.note, "on");
  EXPECT_TRUE(c.hasTip);
  EXPECT_EQ(c.background, "red");
  EXPECT_FALSE(c.hasForeground);
  ASSERT_TRUE(Dlg_ReadControl(Dict("<< /Type /HtmlWindow /LoadPage (a.html) /SetPage (<b>x</b>) >>"), ctx, &c, &log));
  EXPECT_FALSE(c.hasLoadFile);
  EXPECT_EQ(c.loadPage, "a.html");
  EXPECT_EQ(c.setPage, "<b>x</b>");
  EXPECT_TRUE(log.empty()) << All(log);
}

// VRLButton pairs: the script's strings are shared, their first unit cleared; short, read-only
// and (for a dialog bar) post-save strings are refused; 1023 entries at most.
TEST_F(DictDialog, VrlButtonPairsShareTheScriptsStrings) {
  Start("/ab (ab) def /cd (cd) def /D << /VRLButton [1001 ab 5 cd 1002] /Childs [] >> def\n");
  DlgLog log;
  DlgDescription d = Read("D", &log);
  // The array is read in pairs of ID and string. The pair at index 2 fails because 5 is out of
  // range, and the last 1002 has no string and is left out without a line.
  ASSERT_EQ(d.dialog.tips.size(), 1u);
  EXPECT_EQ(d.dialog.tips[0].id, 1001);
  EXPECT_EQ(d.dialog.tips[0].units, 1);
  EXPECT_EQ(Lines(log, "INFO: PSDialog: Font/VRLButton: ", "Items=0, ID=1001;\n"), 1);
  EXPECT_EQ(Lines(log, "WARNING: PSDialog: Font/VRLButton rangecheck: ", "Tip[2] = 5\n"), 1);
  EXPECT_EQ(log.size(), 2u) << All(log);
  PSObject ab = Value("ab");
  // Read through the script's own object: the zeros show that the entry holds the same bytes and
  // not a copy.
  EXPECT_EQ(ab.value.bytes[0], 0);
  EXPECT_EQ(ab.value.bytes[1], 0);
  EXPECT_EQ(Dlg_TipPairText(d.dialog.tips[0]), u"");
  // The script fills the string after the dialog is built: the entry reads it, no further.
  ASSERT_EQ(PS_exec_String("ab 0 (X) 0 get put ab 1 0 put"), 0);
  // A unit is two bytes, low byte first, so X followed by 0 is one character.
  EXPECT_EQ(Dlg_TipPairText(d.dialog.tips[0]), u"X");
  ASSERT_EQ(PS_exec_String("ab 0 65 put ab 1 66 put"), 0);
  // Both bytes are now filled and no zero unit follows; the text still ends after the one unit
  // that the string holds.
  EXPECT_EQ(Dlg_TipPairText(d.dialog.tips[0]), std::u16string(1, static_cast<char16_t>(0x4241)));

  log.clear();
  d = Read("<< /VRLButton [1001 (a) 1002 (xy) readonly 1003 () 1004 /name (zz) (zz) 2001 (zz) 1005 (zzzz) 7] /Childs [] >>",
           &log);
  ASSERT_EQ(d.dialog.tips.size(), 1u) << All(log);
  // Only the last full pair passes; its four bytes make two units.
  EXPECT_EQ(d.dialog.tips[0].id, 1005);
  EXPECT_EQ(d.dialog.tips[0].units, 2);
  EXPECT_EQ(Lines(log, "WARNING: PSDialog: Font/VRLButton rangecheck: ", "Tip[0] = 1001\n"), 1);
  EXPECT_EQ(Lines(log, "WARNING: PSDialog: Font/VRLButton rangecheck: ", "Tip[2] = 1002\n"), 1);
  EXPECT_EQ(Lines(log, "WARNING: PSDialog: Font/VRLButton rangecheck: ", "Tip[4] = 1003\n"), 1);
  // The index is that of the pair, but the ID printed is still 1003, the last one read: a pair of
  // the wrong types is refused before its own ID is taken over.
  EXPECT_EQ(Lines(log, "WARNING: PSDialog: Font/VRLButton typecheck: ", "Tip[6] = 1003\n"), 1);
  EXPECT_EQ(Lines(log, "WARNING: PSDialog: Font/VRLButton typecheck: ", "Tip[8] = 1003\n"), 1);
  EXPECT_EQ(Lines(log, "WARNING: PSDialog: Font/VRLButton rangecheck: ", "Tip[10] = 2001\n"), 1);

  // Made after a save: a modal dialog takes it, a dialog bar does not.
  log.clear();
  // The save object is kept in s so that the test can restore to this point, which frees the
  // string in B.
  ASSERT_EQ(PS_exec_String("/s save def /B << /VRLButton [1001 (la)] /Childs [] >> def"), 0);
  EXPECT_EQ(Read("B", &log).dialog.tips.size(), 1u);
  EXPECT_EQ(Read("B", &log, 7, 16, true).dialog.tips.size(), 0u);
  EXPECT_EQ(Lines(log, "WARNING: PSDialog: Font/VRLButton rangecheck: ", "Tip[0] = 1001\n"), 1);
  // Gone with the restore: the entry reads empty instead of memory no longer the string's.
  d = Read("B", &log);
  ASSERT_EQ(PS_exec_String("B /VRLButton get 1 get 0 65 put B /VRLButton get 1 get 1 0 put"), 0);
  EXPECT_EQ(Dlg_TipPairText(d.dialog.tips[0]), u"A");
  // The last Read left B's dictionary on the operand stack, and PostScript refuses a restore while
  // the stack holds composite objects newer than the save.
  PS_restoredepth(0);
  ASSERT_EQ(PS_exec_String("userdict /B undef s restore"), 0);
  EXPECT_EQ(Dlg_TipPairText(d.dialog.tips[0]), u"");

  // 1030 valid pairs: 1023 entries.
  log.clear();
  // The loop makes IDs 1001 to 2000 and then starts again at 1001, so repeated IDs are accepted.
  // The string is a literal inside the procedure, so every pair shares the same one.
  d = Read("<< /VRLButton [ 0 1 1029 { 1001 exch 1000 mod add (..) } for ] /Childs [] >>", &log);
  EXPECT_EQ(d.dialog.tips.size(), 1023u);
  // 1030 pairs less 1023 entries leave 7, each refused with its own line.
  EXPECT_EQ(Lines(log, "WARNING: PSDialog: Font/VRLButton rangecheck: "), 7);
}

// A description that holds itself ends: nesting at 64 levels, children at 10,000 in all.
TEST_F(DictDialog, SelfHoldingDescriptionsEnd) {
  // Each dictionary is defined first and given its Childs afterwards, since it can only hold
  // itself once it exists. The four cover a sizer, a sizer that triples at each level, a notebook
  // page and a pane.
  Start("/S << /Type /Sizer /Sizer 0 >> def S /Childs [ S << /Type /Button >> ] put\n"
        "/W << /Type /Sizer /Sizer 0 >> def W /Childs [ W W W ] put\n"
        "/N << /Type /Notebook >> def N /Childs [ << /Sizer 0 /Childs [ N ] >> ] put\n"
        "/P << /Type /CollapsiblePane >> def P /Childs [ P ] put\n");
  DlgLog log;
  DlgDescription d = Read("S", &log);
  int depth = 0;
  // Follows the first child down. At the last level the nested S is skipped, so the button moves
  // to the front, and having no children it ends the loop.
  for (const DlgNode* n = &d.layout; !n->children.empty(); n = &n->children[0]) depth++;
  EXPECT_EQ(depth, 64);  // 63 nested sizers and the button of the last
  // The root, 63 nested sizers, and one button for each of these 64.
  EXPECT_EQ(Dlg_CountNodes(d.layout), 1 + 63 + 64);
  EXPECT_EQ(Lines(log, "ERROR: wxPS_Sizer - ", "descriptions nested too deeply - skipped"), 1);
  log.clear();
  d = Read("W", &log);
  // Depth alone would not end W in practice, as three children per level grow to 3 to the power of
  // the depth; the limit on the total does. The 1 added is the root, which is not counted as an
  // item.
  EXPECT_LE(Dlg_CountNodes(d.layout), DIALOG_MAX_ITEMS + 1);
  // Logged once although many more items are left out, so the log stays short as well.
  EXPECT_EQ(Lines(log, "ERROR: wxPS_Sizer - ", "too many items in the description - skipped"), 1);
  for (const char* name : {"<< /Childs [ N ] >>", "P"}) {
    log.clear();
    Read(name, &log);
    EXPECT_EQ(Lines(log, "ERROR: wxPS_Sizer - ", "descriptions nested too deeply - skipped"), 1) << name;
  }
}

}  // namespace
