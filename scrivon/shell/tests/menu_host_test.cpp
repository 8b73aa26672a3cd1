// Menus through shellhost on the harness's virtual X server: the menu lines of --dump-windows, in
// order, for the menu bar and a context menu that a prolog builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gui.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// The texmf entries hang on the installation, not on a fixed folder, which is why both tests copy
// the texmf tree to inst.root before they start shellhost.
const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "MenuIcon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "[memory]\n";

TEST(MenuHost, MenuLinesOfTheWindowList) {
  if (testsupport::XDisplay().empty()) GTEST_FAIL() << "the virtual X server (Xvfb) does not start";
  testsupport::Installation inst = testsupport::MakeInstallation("menu-host", {"shellhost"}, kIni);
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  std::string prolog = inst.root + "/prolog.ps";
  // The C++ \\t reaches PostScript as \t, a tab, which parts the label from the accelerator:
  // "&Open" and "Ctrl+O". The first path makes the menu as "&File", and the later "File>..." paths
  // land in that same menu, so the mnemonic mark plays no part in finding it. The leading ">" of
  // ">Text" stays in the name of the context menu.
  testsupport::WriteFile(prolog,
                         "/CommandLine { pop } def /DefaultCommandLine { } def\n"
                         "(&File>&Open\\tCtrl+O) 101 (alarm.png) setmenuitem (File>-) 0 setmenuitem "
                         "(File>Recent>a \\\"b\\\".tex) 102 setmenuitem (Help>About) 103 setmenuitem "
                         "(Help@0>Index) 104 setmenuitem true 104 checkmenuitem (>Text>Cut\\tCtrl+X) 105 setmenuitem\n");
  std::string out;
  ASSERT_EQ(testsupport::Run({inst.bin + "/shellhost", "--batch", "--dump-windows", "--quit-after-startup", prolog},
                             testsupport::GuiEnvironment(&inst), &out),
            0)
      << out;
  std::vector<std::string> menus;
  std::istringstream in(out);
  // rfind with position 0 can match at the start of the line alone, so it is a prefix test and the
  // other lines of the dump are dropped.
  for (std::string l; std::getline(in, l);)
    if (l.rfind("menu ", 0) == 0) menus.push_back(l);
  // After the menu's path come position, command id, kind, label, accelerator, check state and
  // icon size. Separators and submenus have id 0, and "-" stands where there is no icon. Item 104
  // was set as a plain item and is listed as "check" with state 1 because of checkmenuitem.
  std::vector<std::string> expected = {
      "menu &File 0 101 item \"&Open\" \"Ctrl+O\" 0 16x16",
      "menu &File 1 0 separator \"\" \"\" 0 -",
      "menu &File 2 0 submenu \"Recent\" \"\" 0 -",
      "menu &File>Recent 0 102 item \"a \\\"b\\\".tex\" \"\" 0 -",
      // The title's position counts only when the menu is new.
      "menu Help 0 103 item \"About\" \"\" 0 -",
      "menu Help 1 104 check \"Index\" \"\" 1 -",
      "menu >Text 0 105 item \"Cut\" \"Ctrl+X\" 0 -",
  };
  EXPECT_EQ(menus, expected) << out;
  testsupport::RemoveTree(inst.root);
}

// With --batch a box answers No for Yes/No, Cancel for OK/Cancel, else OK, through the result
// codes; the choosers answer false.
TEST(MenuHost, BatchMessageBoxes) {
  if (testsupport::XDisplay().empty()) GTEST_FAIL() << "the virtual X server (Xvfb) does not start";
  testsupport::Installation inst = testsupport::MakeInstallation("box-host", {"shellhost"}, kIni);
  fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  std::string prolog = inst.root + "/prolog.ps";
  // Each comparison leaves one boolean that "and" folds into the result so far, so a single wrong
  // answer turns the title into "boxes wrong". The Yes/No box, type 4, must give 7, for example.
  // The choosers and PasteGra must give false, which "not" turns to true. The title carries the
  // verdict out of the process, since the window list prints it.
  testsupport::WriteFile(prolog,
                         "/CommandLine { pop } def /DefaultCommandLine { } def\n"
                         "4 (Ask) (yes or no) messagebox 7 eq 2 (Ask) (abort retry ignore) messagebox 5 eq and "
                         "5 (Ask) (retry cancel) messagebox 3 eq and 16#40 (Ask) (info) messagebox 1 eq and "
                         "(T) () 16#1000 20 string choosefile not and 1 2 3 choosecolor not and "
                         "(T) 20 string choosefolder not and (T) () 0 20 string wxchoosefile not and "
                         "(p.ini) 20 string PasteGra not and "
                         "{ (boxes right) } { (boxes wrong) } ifelse 0 setwindowtitle\n");
  std::string out;
  ASSERT_EQ(testsupport::Run({inst.bin + "/shellhost", "--batch", "--dump-windows", "--quit-after-startup", prolog},
                             testsupport::GuiEnvironment(&inst), &out),
            0)
      << out;
  EXPECT_NE(out.find("\"boxes right\""), std::string::npos) << out;
  // The verdict covers the results alone; these lines show that the title and text of each box
  // reached the output too.
  for (const char* line : {"Ask: yes or no", "Ask: abort retry ignore", "Ask: retry cancel", "Ask: info"})
    EXPECT_NE(out.find(line), std::string::npos) << line;
  testsupport::RemoveTree(inst.root);
}

}  // namespace
