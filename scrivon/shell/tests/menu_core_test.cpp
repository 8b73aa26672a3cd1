// The menu builders and the menu operators on the in-memory menu model, with an interpreter in the
// test process (no display): paths, positions, accelerators, separators, clearing, the context
// table, the lookups by id, labels read back, the popup position and the log lines; and
// messagebox's flags and result codes through a recording box.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Parvex.h"
#include "attach.h"
#include "pskernel/pskernel.h"
#include "shell/controlbars.h"
#include "platform/msgbox.h"
#include "shell/events.h"
#include "shell/guiset.h"
#include "shell/menus.h"
#include "shell/paste.h"
#include "shell/shell.h"

namespace {

// Messages of the store that hold `part`, oldest first.
std::vector<std::string> Messages(const std::string& part) {
  static char* texts[4096];
  int n = TNSGetMessages(texts, 4096);
  std::vector<std::string> found;
  for (int i = n - 1; i >= 0; i--)
    if (strstr(texts[i], part.c_str())) found.emplace_back(texts[i]);
  return found;
}
int LevelOf(const std::string& part) {
  static char* texts[4096];
  int n = TNSGetMessages(texts, 4096);
  for (int i = 0; i < n; i++)
    if (strstr(texts[i], part.c_str())) return static_cast<unsigned char>(texts[i][-1]);
  return -1;
}

class ShellMenus : public ::testing::Test {
 protected:
  static ShellDescription description;
  testsupport::Installation inst;
  std::unique_ptr<MenuModel> model;

  void SetUp() override {
    inst = testsupport::AttachToInstallation("shell-menus", "shelltest");
    ASSERT_FALSE(inst.root.empty());
    setenv("VARNEL_STARTUP_PATH", (testsupport::InstallationTree() + "/texmf/startup").c_str(), 1);
    description = Scrivon_Description;
    Shell_SetDescription(&description);
    std::string prolog = inst.root + "/prolog.ps";
    testsupport::WriteFile(prolog, "/Menu { (menu) print == } def\n");
    Shell_RegisterOptions();
    ASSERT_EQ(Init_PostScript("", prolog), 1);
    Fresh();
  }
  void TearDown() override {
    Menu_SetBackend(nullptr);
    testsupport::DetachInstallation(inst);
  }
  void Fresh() {
    model = std::make_unique<MenuModel>();
    Menu_SetBackend(model.get());
  }
  // Runs the text on a fresh menu system; the dump lines.
  std::string Build(const std::string& ps) {
    Fresh();
    EXPECT_EQ(PS_exec_String(ps.c_str()), 0) << ps;
    return Menu_DumpLines();
  }
};
ShellDescription ShellMenus::description;

TEST_F(ShellMenus, PathsPositionsAndSeparators) {
  struct Case {
    const char* ps;
    const char* dump;
  } cases[] = {
      {"(File>Open) 101 setmenuitem", "menu File 0 101 item \"Open\" \"\" 0 -\n"},
      // The same path again replaces the item in its place.
      {"(File>Open) 101 setmenuitem (File>Close) 102 setmenuitem (File>Open) 103 setmenuitem",
       "menu File 0 103 item \"Open\" \"\" 0 -\nmenu File 1 102 item \"Close\" \"\" 0 -\n"},
      // A title's position: before the others, and beyond them at the end.
      {"(Edit>Cut) 1 setmenuitem (File@0>New) 2 setmenuitem (Help@7>About) 3 setmenuitem",
       "menu File 0 2 item \"New\" \"\" 0 -\nmenu Edit 0 1 item \"Cut\" \"\" 0 -\nmenu Help 0 3 item \"About\" \"\" 0 -\n"},
      // Titles match without their mnemonic marks.
      {"(&File>A) 1 setmenuitem (File>B) 2 setmenuitem",
       "menu &File 0 1 item \"A\" \"\" 0 -\nmenu &File 1 2 item \"B\" \"\" 0 -\n"},
      {"(File>Recent>a.tex) 5 setmenuitem",
       "menu File 0 0 submenu \"Recent\" \"\" 0 -\nmenu File>Recent 0 5 item \"a.tex\" \"\" 0 -\n"},
      // A submenu given as a leaf is emptied, not replaced.
      {"(File>Recent>a.tex) 5 setmenuitem (File>Recent) 6 setmenuitem", "menu File 0 0 submenu \"Recent\" \"\" 0 -\n"},
      // An item given a submenu becomes a submenu in its place.
      {"(File>A) 1 setmenuitem (File>B) 2 setmenuitem (File>A>x) 3 setmenuitem",
       "menu File 0 0 submenu \"A\" \"\" 0 -\nmenu File>A 0 3 item \"x\" \"\" 0 -\nmenu File 1 2 item \"B\" \"\" 0 -\n"},
      {"(File>A) 1 setmenuitem (File) 0 setmenuitem", ""},
      {"(File>A) 1 setmenuitem (File>-) 0 setmenuitem (File>-x) 9 setmenuitem",
       "menu File 0 1 item \"A\" \"\" 0 -\nmenu File 1 0 separator \"\" \"\" 0 -\nmenu File 2 0 separator \"\" \"\" 0 -\n"},
      {"(File>A) 1 setmenuitem (File>B) 2 setmenuitem (File>C) 3 setmenuitem (File>Save@2\\tCtrl+S) 4 setmenuitem",
       "menu File 0 1 item \"A\" \"\" 0 -\nmenu File 1 2 item \"B\" \"\" 0 -\nmenu File 2 4 item \"Save\" \"Ctrl+S\" 0 -\n"
       "menu File 3 3 item \"C\" \"\" 0 -\n"},
      // An item given again with its accelerator replaces itself.
      {"(File>Save\\tCtrl+S) 4 setmenuitem (File>Save\\tCtrl+Shift+S) 5 setmenuitem",
       "menu File 0 5 item \"Save\" \"Ctrl+Shift+S\" 0 -\n"},
      // "@n" inside the menu replaces that entry by an item labelled with the element; beyond it
      // an item with an empty label is appended.
      {"(File>A) 1 setmenuitem (File>B) 2 setmenuitem (File>@1) 7 setmenuitem (File>@5) 8 setmenuitem",
       "menu File 0 1 item \"A\" \"\" 0 -\nmenu File 1 7 item \"@1\" \"\" 0 -\nmenu File 2 8 item \"\" \"\" 0 -\n"},
      // Negative positions append; "@-1" matches nothing.
      {"(Edit>E) 1 setmenuitem (File@-1>A) 2 setmenuitem (File>B) 3 setmenuitem (File>C@-4) 4 setmenuitem "
       "(File>@-1) 5 setmenuitem",
       "menu Edit 0 1 item \"E\" \"\" 0 -\nmenu File 0 2 item \"A\" \"\" 0 -\nmenu File 1 3 item \"B\" \"\" 0 -\n"
       "menu File 2 4 item \"C\" \"\" 0 -\nmenu File 3 5 item \"\" \"\" 0 -\n"},
      // A line feed is the separator, so ">" may be part of a label.
      {"(File\\nA>B) 7 setmenuitem", "menu File 0 7 item \"A>B\" \"\" 0 -\n"},
      {"(\\nPop\\nx>y) 7 setmenuitem", "menu >Pop 0 7 item \"x>y\" \"\" 0 -\n"},
      // Context menus: the leading separator, clearing, and an empty new one.
      {"(>Pop>A) 1 setmenuitem (>Pop>B) 2 setmenuitem", "menu >Pop 0 1 item \"A\" \"\" 0 -\nmenu >Pop 1 2 item \"B\" \"\" 0 -\n"},
      {"(>Pop>A) 1 setmenuitem (>Pop) 0 setmenuitem (>Other) 0 setmenuitem", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Build(c.ps), c.dump) << c.ps;
  // A 16-bit path: its first 127 units.
  EXPECT_EQ(Build("/u 200 unistring def u 0 70 put u 1 105 put u 2 108 put u 3 101 put u 4 62 put "
                  "5 1 199 { u exch 65 put } for u 1 setmenuitem"),
            "menu File 0 1 item \"" + std::string(122, 'A') + "\" \"\" 0 -\n");
  EXPECT_FALSE(Messages("INFO: Added menu: File").empty());
  Build("(File>Recent>a.tex) 5 setmenuitem (File>Recent) 6 setmenuitem");
  EXPECT_EQ(LevelOf("WARNING: Replacing submenu by simple item isn't supported. Just erase menu."), 1);
}

TEST_F(ShellMenus, TheContextTableHoldsAtMost128) {
  // Names m0 .. m128, one item each.
  Build("0 1 128 { /i exch def /s 12 string def s 0 (>m) putinterval i 3 string cvs dup length /n exch def "
        "s exch 2 exch putinterval s 2 n add (>x) putinterval s 0 n 4 add getinterval i setmenuitem } for");
  EXPECT_EQ(ContextMenuCount(), 128);
  EXPECT_EQ(Messages("Too many context menus").size(), 1u);
  EXPECT_EQ(LevelOf("ERROR: Too many context menus ..."), 5);
  // The names already there still take items.
  EXPECT_EQ(PS_exec_String("(>m5>y) 9 setmenuitem"), 0);
  EXPECT_TRUE(Find_MenuItem(Find_ContextMenu(u"m5"), 9));
  EXPECT_FALSE(Find_ContextMenu(u"m128"));
}

TEST_F(ShellMenus, CheckEnableDeleteAndModify) {
  // A plain item becomes a check item in its place with its label and accelerator.
  EXPECT_EQ(Build("(File>A) 1 setmenuitem (File>B\\tCtrl+B) 2 setmenuitem (File>C) 3 setmenuitem true 2 checkmenuitem"),
            "menu File 0 1 item \"A\" \"\" 0 -\nmenu File 1 2 check \"B\" \"Ctrl+B\" 1 -\nmenu File 2 3 item \"C\" \"\" 0 -\n");
  EXPECT_EQ(PS_exec_String("false 2 checkmenuitem"), 0);
  EXPECT_NE(Menu_DumpLines().find("menu File 1 2 check \"B\" \"Ctrl+B\" 0 -"), std::string::npos);
  // An id held only by a context menu: checkmenuitem works there, enablemenuitem warns.
  EXPECT_EQ(Build("(>Pop>X) 5 setmenuitem true 5 checkmenuitem 0 5 enablemenuitem true 77 checkmenuitem"),
            "menu >Pop 0 5 check \"X\" \"\" 1 -\n");
  EXPECT_EQ(LevelOf("WARNING: attempt to enable item which doesn't exist id=5, flag=0"), 4);
  EXPECT_EQ(LevelOf("WARNING: checkmeuitem can't find menu item in MenuBar, MenuItem ID=77"), 4);
  EXPECT_TRUE(model->Enabled(Find_ContextMenu(u"Pop"), 0));
  // deletemenuitem: the menu bar and every context menu.
  EXPECT_EQ(Build("(File>X) 6 setmenuitem (File>Sub>X2) 8 setmenuitem (>P1>X) 6 setmenuitem (>P2>Y) 6 setmenuitem "
                  "(>P2>Z) 7 setmenuitem 6 deletemenuitem 8 deletemenuitem 0 1 enablemenuitem"),
            "menu File 0 0 submenu \"Sub\" \"\" 0 -\nmenu >P2 0 7 item \"Z\" \"\" 0 -\n");
  EXPECT_GE(Messages("INFO: Delete one in PopUp Menu").size(), 2u);
  EXPECT_EQ(Build("(File>A) 1 setmenuitem (New label) 1 modifymenuitem (>P>B) 2 setmenuitem (x) 2 modifymenuitem"),
            "menu File 0 1 item \"New label\" \"\" 0 -\nmenu >P 0 2 item \"B\" \"\" 0 -\n");
  // Enabling reaches the menu bar's items in submenus too.
  Build("(File>Sub>A) 4 setmenuitem 0 4 enablemenuitem");
  MenuItemRef r = Find_BarItem(4);
  ASSERT_TRUE(r);
  EXPECT_FALSE(model->Enabled(r.menu, r.position));
}

TEST_F(ShellMenus, GetMenuItemCutsAtCharacterBoundaries) {
  Build("(File>\\303\\234n\\303\\257code\\tCtrl+U) 8 setmenuitem (>P>Only) 9 setmenuitem");
  struct Case {
    const char* ps;  // leaves a bool: what came back is right
  } cases[] = {
      {"8 40 string getmenuitem (\\303\\234n\\303\\257code\\tCtrl+U) eq"},
      {"8 4 string getmenuitem (\\303\\234n) eq"},   // the cut does not split the second letter
      {"8 1 string getmenuitem length 0 eq"},
      {"8 0 string getmenuitem length 0 eq"},
      {"9 10 string getmenuitem (Only) eq"},        // from a context menu
      {"99 10 string getmenuitem length 0 eq"},     // nowhere
      {"8 3 unistring getmenuitem dup length 3 eq exch 1 get 110 eq and"},
  };
  for (const Case& c : cases) {
    std::string ps = std::string(c.ps) + " not { nosuchname } if";
    EXPECT_EQ(PS_exec_String(ps.c_str()), 0) << c.ps;
  }
  EXPECT_EQ(LevelOf("INFO: getmenuitem retruns Only"), 3);
  // Operand errors leave the stack as it was, and setmenuitem releases its icon.
  EXPECT_EQ(PS_exec_String("{ (x) (y) (z) setmenuitem } stopped not { nosuchname } if count 3 ne { nosuchname } if clear"),
            0);
  EXPECT_TRUE(PendingMenuIcon.empty());
  EXPECT_EQ(PS_exec_String("(File>I) 3 (icon.png) setmenuitem"), 0);
  EXPECT_TRUE(PendingMenuIcon.empty());
  EXPECT_TRUE(Find_BarItem(3));
}

TEST_F(ShellMenus, TrackMenuNamesAndPositions) {
  std::string name63(63, 'a');
  Build("(>" + name63 + ">X) 1 setmenuitem");
  EXPECT_EQ(PS_exec_String(("(" + name63 + "bbbbbb) 0 trackmenu (nope) 0 trackmenu").c_str()), 0);
  EXPECT_EQ(Messages("Tracking PopUp Menu: " + name63).size(), 1u);
  EXPECT_EQ(Messages("Tracking PopUp Menu Finished - aaaa").size(), 1u);
  EXPECT_EQ(Messages("Searching PopUp Menu: nope").size(), 1u);
  EXPECT_TRUE(Messages("Tracking PopUp Menu: nope").empty());
  EXPECT_EQ(Menu_LastTracked(), Find_ContextMenu(std::u16string(63, u'a')));

  struct Case {
    int mode, mx, my;
    bool fromAnchor;
    int x, y;
  } cases[] = {
      {POPUP_BELOW, 0, 0, true, 100, 220},   {POPUP_ABOVE, 0, 0, true, 100, 200},
      {POPUP_LEFT, 0, 0, true, 100, 200},    {POPUP_RIGHT, 0, 0, true, 150, 200},
      {POPUP_NONE, 120, 210, true, 120, 220}, {POPUP_NONE, 150, 220, true, 150, 220},
      {POPUP_NONE, 99, 210, false, 0, 0},    {POPUP_NONE, 120, 221, false, 0, 0},
      {7, 120, 199, false, 0, 0},
  };
  PopupAnchorRecord saved = PopupAnchor;
  for (const Case& c : cases) {
    PopupAnchor = {c.mode, 100, 200, 150, 220};
    int x = 0, y = 0;
    EXPECT_EQ(Menu_TrackPosition(c.mx, c.my, &x, &y), c.fromAnchor) << c.mode << " " << c.mx << "," << c.my;
    if (c.fromAnchor) {
      EXPECT_EQ(x, c.x) << c.mode;
      EXPECT_EQ(y, c.y) << c.mode;
    }
  }
  PopupAnchor = saved;
}

TEST_F(ShellMenus, MenuCommandsReachTheScript) {
  ASSERT_EQ(PS_exec_String("/Menu { /seen exch def } def"), 0);
  App_Ready = 1;
  Menu_Command(4711, nullptr);
  EXPECT_EQ(PS_exec_String("seen 4711 ne { nosuchname } if"), 0);
}

// The box the operator asked for, and the answer the test gives.
struct BoxSeen {
  std::string text, caption;
  int yesNo = -1, cancel = -1, icon = -1;
} g_box;
int g_boxAnswer = 1;
int RecordBox(const char* text, const char* caption, int yesNo, int cancel, int icon) {
  g_box = {text, caption, yesNo, cancel, icon};
  return g_boxAnswer;
}

TEST_F(ShellMenus, MessageBoxButtonsIconsAndResults) {
  platform::SetMessageBoxHook(RecordBox);
  struct Case {
    int flags;
    int yesNo, cancel, icon;
    int ok, no, cancelled;  // the codes for the answers 1, 0 and -1
  } cases[] = {
      {0x00, 0, 0, 0, 1, 0, 2},  {0x01, 0, 1, 0, 1, 0, 2}, {0x02, 1, 1, 0, 4, 5, 3},
      {0x13, 1, 1, 1, 6, 7, 2},  {0x24, 1, 0, 2, 6, 7, 2}, {0x35, 0, 1, 3, 4, 0, 3},
      {0x46, 0, 0, 4, 1, 0, 2},  {0x5f, 0, 0, 0, 1, 0, 2}, {0x124, 1, 0, 2, 6, 7, 2},
  };
  for (const Case& c : cases) {
    int answers[3] = {1, 0, -1}, codes[3] = {c.ok, c.no, c.cancelled};
    for (int a = 0; a < 3; a++) {
      g_boxAnswer = answers[a];
      std::string ps = std::to_string(c.flags) + " (Caption) (Text) messagebox " + std::to_string(codes[a]) +
                       " ne { nosuchname } if";
      EXPECT_EQ(PS_exec_String(ps.c_str()), 0) << std::hex << c.flags << " answer " << answers[a];
      EXPECT_EQ(g_box.yesNo, c.yesNo) << std::hex << c.flags;
      EXPECT_EQ(g_box.cancel, c.cancel) << std::hex << c.flags;
      EXPECT_EQ(g_box.icon, c.icon) << std::hex << c.flags;
    }
  }
  EXPECT_EQ(g_box.text, "Text");
  EXPECT_EQ(g_box.caption, "Caption");
  // The batch rule (No for Yes/No, Cancel for OK/Cancel) through the mapping.
  struct Batch {
    int flags, code;
  } batch[] = {{4, 7}, {2, 5}, {5, 3}, {1, 2}, {0, 1}};
  for (const Batch& b : batch) {
    MessageBoxQuestion q = MessageBox_Question(b.flags);
    int answer = q.yesNo ? 0 : q.cancel ? -1 : 1;
    EXPECT_EQ(MessageBox_Result(q, answer), b.code) << b.flags;
  }
  platform::SetMessageBoxHook(nullptr);
}

// The choosers with a recording dialog that gives back the paths the test chose.
ChooserRequest g_request;
std::vector<std::string> g_paths;
bool g_chosen = true;

TEST_F(ShellMenus, ChoosersFillTheBufferOnlyWithWholePaths) {
  GUI_Choosers.ChooseFile = [](const ChooserRequest& r, std::vector<std::string>* paths) {
    g_request = r;
    *paths = g_paths;
    return g_chosen;
  };
  GUI_Choosers.ChooseFolder = [](const std::string& title, std::string* path) {
    g_request.title = title;
    *path = g_paths.empty() ? "" : g_paths[0];
    return g_chosen;
  };
  GUI_Choosers.ChooseColor = [](int rgb[3]) {
    g_request.title = std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]);
    rgb[0] = 1, rgb[1] = 2, rgb[2] = 3;
    return g_chosen;
  };
  // Open or save by the flags.
  struct Flags {
    int flags;
    bool open, overwrite;
  } flags[] = {{0x1000, true, false}, {0x1020, false, false}, {0x1002, true, false}, {0x2, false, true}, {0, false, false}};
  g_paths = {"/tmp/a.tex"};
  for (const Flags& f : flags) {
    std::string ps = "(T) (TeX\\000*.tex\\000\\000) " + std::to_string(f.flags) +
                     " 20 string choosefile { (/tmp/a.tex) ne { nosuchname } if } { nosuchname } ifelse";
    EXPECT_EQ(PS_exec_String(ps.c_str()), 0) << f.flags;
    EXPECT_EQ(g_request.open, f.open) << f.flags;
    EXPECT_EQ(g_request.overwritePrompt, f.overwrite) << f.flags;
    EXPECT_EQ(g_request.filter, "TeX|*.tex");
  }
  // Filters: with and without the final zero bytes, none at all, more than one pair.
  struct Filter {
    std::string bytes, wanted;
  } filters[] = {
      {std::string("TeX\0*.tex", 9), "TeX|*.tex"},
      {"*.tex;*.sty", "*.tex;*.sty"},
      {std::string("A\0*.a\0B\0*.b\0\0junk", 17), "A|*.a|B|*.b"},
      {std::string("\0\0", 2), ""},
  };
  for (const Filter& f : filters)
    EXPECT_EQ(Chooser_Filter(reinterpret_cast<const uint8_t*>(f.bytes.data()), f.bytes.size()), f.wanted);
  // Buffers: 0 and 1 and too short answer false (the first byte already 0), exact fits.
  struct Buffer {
    int length;
    bool chosen;
  } buffers[] = {{0, false}, {1, false}, {10, false}, {11, true}, {40, true}};
  for (const Buffer& b : buffers) {
    std::string ps = "/buf " + std::to_string(b.length) + " string def buf length 0 gt { buf 0 65 put } if "
                     "(T) () 16#1000 buf choosefile " +
                     (b.chosen ? "{ (/tmp/a.tex) ne { nosuchname } if } { nosuchname } ifelse"
                               : "{ nosuchname } if buf length 0 gt { buf 0 get 0 ne { nosuchname } if } if");
    EXPECT_EQ(PS_exec_String(ps.c_str()), 0) << b.length;
  }
  EXPECT_EQ(LevelOf("WARNING: chosen path does not fit the buffer: /tmp/a.tex"), 4);
  // Cancelled, and a dialog that gives an empty path.
  g_chosen = false;
  EXPECT_EQ(PS_exec_String("(T) () 0 20 string choosefile { nosuchname } if"), 0);
  g_chosen = true;
  g_paths = {""};
  EXPECT_EQ(PS_exec_String("(T) () 0 20 string choosefile { nosuchname } if"), 0);
  // Several files: those that fit whole, each with its zero byte; none fitting answers false.
  g_paths = {"/a/1", "/a/long-name", "/b/2"};
  EXPECT_EQ(PS_exec_String("(T) () 16#200 12 string wxchoosefile not { nosuchname } if "
                           "(/a/1\\000/b/2\\000) ne { nosuchname } if"),
            0);
  EXPECT_EQ(g_request.style, 0x200);
  EXPECT_TRUE(g_request.several);
  EXPECT_EQ(PS_exec_String("(T) () 16#200 4 string wxchoosefile { nosuchname } if"), 0);
  EXPECT_EQ(PS_exec_String("(T) () 0 5 string wxchoosefile { (/a/1) ne { nosuchname } if } { nosuchname } ifelse"), 0);
  // The folder chooser, and the colour chooser's low bytes.
  g_paths = {"/home/u/docs"};
  EXPECT_EQ(PS_exec_String("(Folder) 40 string choosefolder { (/home/u/docs) ne { nosuchname } if } { nosuchname } "
                           "ifelse (Folder) 5 string choosefolder { nosuchname } if"),
            0);
  EXPECT_EQ(PS_exec_String("300 0 0 choosecolor not { nosuchname } if 3 ne exch 2 ne or exch 1 ne or { nosuchname } if"), 0);
  EXPECT_EQ(g_request.title, "44,0,0");
  g_chosen = false;
  EXPECT_EQ(PS_exec_String("1 2 3 choosecolor { nosuchname } if count 0 ne { nosuchname } if"), 0);
  g_chosen = true;
  // No dialog (shellhost's batch runs): false.
  GUI_Choosers = GuiChooserServices{};
  EXPECT_EQ(PS_exec_String("(T) () 0 20 string choosefile { nosuchname } if 1 2 3 choosecolor { nosuchname } if "
                           "(T) 20 string choosefolder { nosuchname } if"),
            0);
}

TEST_F(ShellMenus, PasteTemplatesAreDataOnly) {
  struct Case {
    const char* templ;
    bool valid;
  } cases[] = {
      {"image%03d.%s", true},   {"pic-%d.%s", true},       {"%5d%%.%s", true},     {"a%%b%d.%s", true},
      {"%n%d.%s", false},       {"%s%s", false},           {"%99999d.%s", false},  {"image.png", false},
      {"%s-%d", false},         {"%d%d.%s", false},        {"%-3d.%s", false},     {"%ld.%s", false},
      {"%d.%s%", false},        {"%d.%s%x", false},        {"%33d.%s", false},     {"%032d.%s", true},
  };
  for (const Case& c : cases) EXPECT_EQ(Paste_TemplateValid(c.templ), c.valid) << c.templ;
  EXPECT_EQ(Paste_Format("image%03d.%s", 7, "png"), "image007.png");
  EXPECT_EQ(Paste_Format("%5d%%.%s", 42, "jpg"), "   42%.jpg");
  EXPECT_EQ(Paste_Format("x%d.%s", 12345, "bmp"), "x12345.bmp");

  std::string dir = inst.root + "/paste";
  std::filesystem::create_directories(dir);
  testsupport::WriteFile(dir + "/image006.png", "x");
  struct Ini {
    std::string text, wanted;
  } inis[] = {
      {"[Pasting Images]\nCount=5\n", dir + "/image007.png"},
      {"[Pasting Images]\nCount=5\nTemplate=/tmp/abs%04d.%s\nType=jpg\n", "/tmp/abs0006.jpg"},
      {"[Pasting Images]\nTemplate=figs/f%d.%s\n", dir + "/figs/f1.png"},
      {"[Pasting Images]\nCount=5\nTemplate=%n%s%s\n", dir + "/image007.png"},
      {"[Pasting Images]\nCount=5\nTemplate=%99999d.%s\n", dir + "/image007.png"},
      {"[Pasting Images]\nCount=5\nTemplate=fixed.png\n", dir + "/image007.png"},
      {"", dir + "/image001.png"},
  };
  for (const Ini& i : inis) {
    testsupport::WriteFile(dir + "/paste.ini", i.text);
    EXPECT_EQ(Paste_FreeName(dir + "/paste.ini", ""), i.wanted) << i.text;
  }
  EXPECT_EQ(Paste_FreeName(dir + "/missing.ini", ""), dir + "/image001.png");
  // No INI path: the given folder (the document's), else the current one.
  EXPECT_EQ(Paste_FreeName("", dir), dir + "/image001.png");
  EXPECT_EQ(Paste_FreeName("", ""), "image001.png");
  EXPECT_GE(LevelOf("WARNING: PasteINI: the template is not used: %n%s%s"), 4);
  // Every candidate taken: the search ends.
  EXPECT_EQ(Paste_FreeName("", dir, [](const std::string&) { return true; }), "");
}

}  // namespace
