// The main frame through shellhost on the harness's virtual X server (1920 x 1040): its place and
// size from the configuration, the two layouts, the saved pane layout, App.Exit, and the
// application, window and pane operators as a start-up script sees them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gui.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Icon points into the texmf tree that Host copies into the installation, so a picture added below
// images/icons is found by its bare name, as IconsWrittenAsPng does with folder.png.
const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "Logo=$SELFAUTOPARENT/texmf/images/logo//+.bmp.png\n"
    "Icon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n"
    "[memory]\n";

// Plain substring search, so brackets and dots in the part are literal and a match may begin in
// the middle of a line.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One installation per test. Its runs share the directory, so the configuration one run saves is
// what the next starts with. The destructor removes the tree; a copy of a Host would therefore
// delete files its original still uses, so it is passed around by reference or not at all.
struct Host {
  testsupport::Installation inst;
  explicit Host(const std::string& tag) {
    inst = testsupport::MakeInstallation("frame-" + tag, {"shellhost", "tnsmsg"}, kIni);
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
  }
  ~Host() { testsupport::RemoveTree(inst.root); }
  // Runs shellhost once on the given script and returns its exit status. The --dump-windows option
  // yields the lines that MainFrame, Panes and StatusLines pick apart. With quit false the script
  // has to end the program itself, otherwise the run does not finish on its own.
  int Run(const std::string& prolog, std::string* out, bool quit = true) const {
    std::string path = inst.root + "/prolog.ps";
    testsupport::WriteFile(path, prolog);
    std::vector<std::string> argv = {inst.bin + "/shellhost", "--batch", "--dump-windows"};
    if (quit) argv.push_back("--quit-after-startup");
    argv.push_back(path);
    // Callers pass the same string to run after run; old text left in it could satisfy a check
    // meant for the new run.
    out->clear();
    return testsupport::Run(argv, testsupport::GuiEnvironment(&inst), out);
  }
  // Lists the installation's messages under the same environment as the host, after it has ended.
  // The exit status is dropped, so a failed listing shows up as missing lines in the caller's
  // checks.
  std::string Messages() const {
    std::string out;
    testsupport::Run({inst.bin + "/tnsmsg", "list"}, testsupport::GuiEnvironment(&inst), &out);
    return out;
  }
  // The GUI library's configuration file, once a run has made it (beside the user's TEXMF.INI).
  std::string Config() const {
    // Takes the first match in directory order, which is unspecified, so the tree must hold a
    // single Scrivon.conf.
    for (auto& e : fs::recursive_directory_iterator(inst.root))
      if (e.path().filename() == "Scrivon.conf") return e.path().string();
    return "";
  }
};

// Both start-up procedures do nothing. CommandLine still pops its one operand to leave the stack
// balanced.
const char kQuiet[] = "/CommandLine { pop } def /DefaultCommandLine { } def\n";

// "window 0 wxFrame ID "TITLE" X Y W H SHOWN" of the main frame.
struct FrameLine {
  std::string title;
  // The -1 values mark a dump without a matching line; zeros would pass for a frame at the
  // screen's corner, which two of the placement cases expect.
  int x = -1, y = -1, w = -1, h = -1;
};
FrameLine MainFrame(const std::string& dump) {
  // The closing 1 demands a shown frame, so a hidden one counts as not found. The title is read up
  // to the next quote and must not contain one.
  std::regex line("window 0 wxFrame \\d+ \"([^\"]*)\" (-?\\d+) (-?\\d+) (\\d+) (\\d+) 1");
  std::smatch m;
  FrameLine f;
  if (std::regex_search(dump, m, line)) {
    f.title = m[1];
    f.x = std::stoi(m[2]), f.y = std::stoi(m[3]), f.w = std::stoi(m[4]), f.h = std::stoi(m[5]);
  }
  return f;
}

// pane lines by name: "CAPTION" SHOWN DIRECTION LAYER ROW POSITION.
std::map<std::string, std::string> Panes(const std::string& dump) {
  std::map<std::string, std::string> panes;
  std::istringstream in(dump);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("pane ", 0) == 0) {
      // The name starts after the five characters of "pane " and ends at the next space. For
      // example, pane Console "Utility Console" 1 3 0 1 0 gives the key Console and the rest,
      // quotes included, as the value.
      size_t sp = l.find(' ', 5);
      panes[l.substr(5, sp - 5)] = l.substr(sp + 1);
    }
  return panes;
}

std::vector<std::string> StatusLines(const std::string& dump) {
  // Lines keep their order and their field number, so comparing the whole vector also catches a
  // missing or swapped field. Only a line that begins with the word counts: output a script prints
  // without a newline hides the line it runs into.
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("status ", 0) == 0) lines.push_back(l);
  return lines;
}

class FrameHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing display is reported
    // once and as a failure, not as a skipped test.
    if (testsupport::XDisplay().empty()) GTEST_FAIL() << "the virtual X server (Xvfb) does not start";
  }
};

TEST_F(FrameHost, PlaceAndSizeFromTheConfiguration) {
  Host h("place");
  std::string out;
  // Nothing is saved yet, so this run shows the defaults: half the screen's width, centred (480 +
  // 960 + 480 = 1920), and 20 + 1010 = 1030 of the 1040 rows.
  ASSERT_EQ(h.Run(kQuiet, &out), 0) << out;
  FrameLine first = MainFrame(out);
  EXPECT_EQ(first.x, 480) << out;
  EXPECT_EQ(first.y, 20);
  EXPECT_EQ(first.w, 960);
  EXPECT_EQ(first.h, 1010);
  std::string config = h.Config();
  ASSERT_FALSE(config.empty());
  std::string saved = testsupport::ReadFile(config);
  // layout2| is how wxAuiManager begins a saved perspective; the panes after it are not compared
  // here.
  for (const char* key : {"x=480", "y=20", "w=960", "h=1010", "Max=0", "WinConf-0=layout2|"}) EXPECT_TRUE(Has(saved, key)) << key << "\n" << saved;

  // In the third case the right edge would be 1500 + 1000 = 2500, so x becomes 1920 - 1000 = 920,
  // and likewise y becomes 1040 - 700 = 340. The size is kept and only the place moves.
  struct {
    const char* keys;
    int x, y, w, h;
  } cases[] = {
      {"w=500\nh=700\nx=100\ny=50\n", 100, 50, 800, 700},    // raised to the least width
      {"x=-10\ny=-5\nw=900\nh=400\n", 0, 0, 900, 600},       // negative places and the least height
      {"x=1500\ny=900\nw=1000\nh=700\n", 920, 340, 1000, 700},  // kept inside the screen
      {"x=0\ny=0\nw=5000\nh=3000\n", 0, 0, 1920, 1040},     // capped at the screen
  };
  for (auto c : cases) {
    // A run saves its own frame into this file, so each case writes it afresh before starting the
    // host.
    testsupport::WriteFile(config, std::string("[MainWindow]\n") + c.keys);
    ASSERT_EQ(h.Run(kQuiet, &out), 0) << out;
    FrameLine f = MainFrame(out);
    EXPECT_EQ(f.x, c.x) << c.keys;
    EXPECT_EQ(f.y, c.y) << c.keys;
    EXPECT_EQ(f.w, c.w) << c.keys;
    EXPECT_EQ(f.h, c.h) << c.keys;
  }
}

TEST_F(FrameHost, BothLayoutsAndTheSavedOne) {
  Host h("layouts");
  std::string out;
  ASSERT_EQ(h.Run(kQuiet, &out), 0) << out;
  // The numbers follow wxAUI's docks: 2 right, 3 bottom, 4 left, 5 centre. Console's 1 3 0 1 0 is
  // thus shown, bottom, layer 0, row 1, position 0, while Sources and Working share row 0 at
  // positions 0 and 1.
  auto panes = Panes(out);
  // Layout number 0: the page view in the centre, the notebooks at the bottom.
  EXPECT_EQ(panes["Console"], "\"Utility Console\" 1 3 0 1 0") << out;
  EXPECT_EQ(panes["Outline"], "\"Document Outline\" 1 4 0 0 0");
  EXPECT_EQ(panes["Sources"], "\"Source Files\" 1 3 0 0 0");
  EXPECT_EQ(panes["Working"], "\"Working Files\" 1 3 0 0 1");
  EXPECT_EQ(panes["Preview"], "\"\" 1 5 0 0 0");
  // The status bar: 8 text fields and the spare one.  The editor's update after the first event
  // clears the caret position and the mode (there is no source view).
  std::vector<std::string> expected = {"status 0 20 \" * \"", "status 1 70 \" \"", "status 2 70 \" \"",
                                       "status 3 70 \"---\"", "status 4 70 \"---\"", "status 5 70 \"---\"",
                                       "status 6 120 \"---\"", "status 7 -1 \"\"", "status 8 0 \"\""};
  // Each line holds the field's number, width and text. A negative width is wxWidgets' way of
  // giving a field a share of the space left over, so field 7 stretches.
  EXPECT_EQ(StatusLines(out), expected);

  // The layout is saved under the layout number and taken again at the next start; the default
  // layout of resetperspective is the stock one.
  ASSERT_EQ(h.Run("/CommandLine { pop } def /DefaultCommandLine { false (Outline) showpanel } def\n", &out), 0);
  // This script only asks, so a false answer can come only from the layout saved by the run
  // before. Eight characters are enough for cvs to write either truth value.
  ASSERT_EQ(h.Run("/CommandLine { pop } def /DefaultCommandLine { (Outline) isshownpanel 8 string cvs print } def\n", &out), 0);
  EXPECT_TRUE(Has(out, "false")) << out;
  // The leading quote closes the caption, which pins the 0 to the shown flag and the 4 to the left
  // dock.
  EXPECT_TRUE(Has(Panes(out)["Outline"], "\" 0 4 ")) << out;
  // The saved layout still hides the outline at this point, so true proves that resetperspective
  // brought it back within the same run.
  ASSERT_EQ(h.Run("/CommandLine { pop } def /DefaultCommandLine { resetperspective (Outline) isshownpanel 8 string cvs print } def\n", &out), 0);
  EXPECT_TRUE(Has(out, "true")) << out;

  // "MenuDocking" 1 in the user's TEXMF.INI: the Sources notebook in the centre, the page view
  // at the right; its layout has its own key.
  std::string folder = fs::path(h.Config()).parent_path().string();
  // The folder is known only through Scrivon.conf, so this has to follow a run that created it.
  testsupport::WriteFile(folder + "/TEXMF.INI", "[Scrivon]\nMenuDocking=1\n");
  ASSERT_EQ(h.Run(kQuiet, &out), 0) << out;
  panes = Panes(out);
  EXPECT_EQ(panes["Sources"], "\"Source Files\" 1 5 0 0 0") << out;
  // Alone in their docks, the manager numbers them from 0.
  EXPECT_EQ(panes["Preview"], "\"Page Window\" 1 2 0 0 0");
  EXPECT_EQ(panes["Working"], "\"Working Files\" 1 3 0 0 0");
  EXPECT_EQ(panes["Outline"], "\"Document Outline\" 1 4 0 0 0");
  EXPECT_TRUE(Has(testsupport::ReadFile(h.Config()), "WinConf-1=layout2|"));
}

TEST_F(FrameHost, AppExitFromAnEventClosesWithoutClose) {
  Host h("exit");
  std::string out;
  // The last argument leaves out --quit-after-startup: App.Exit alone has to end the program for
  // Run to return.
  ASSERT_EQ(h.Run("/CommandLine { pop } def /Close { (Close ran\n) print } def\n"
                  "/DefaultCommandLine { (exiting\n) print App.Exit (after\n) print } def\n",
                  &out, false),
            0)
      << out;
  // The procedure runs to its end; the window list of the close comes in between.
  ASSERT_TRUE(Has(out, "exiting\n")) << out;
  EXPECT_GT(out.find("after\n"), out.find("exiting\n")) << out;
  EXPECT_FALSE(Has(out, "Close ran")) << out;
  std::string log = h.Messages();
  EXPECT_TRUE(Has(log, "INFO: ExitEditor ...")) << log;
  EXPECT_TRUE(Has(log, "INFO: after wxTheApp->getTopWindow()->Close(); ...")) << log;
}

TEST_F(FrameHost, ApplicationAndWindowOperators) {
  Host h("ops");
  std::string out;
  // The script prints a label before each group of results, and the checks below match label and
  // values together, so reordering the calls means changing the expected text too.
  ASSERT_EQ(h.Run("/CommandLine { pop } def\n"
                  "/= { 128 string cvs print (\\n) print } def\n"
                  "/DefaultCommandLine {\n"
                  "  (prog=) print progname print (\\n) print\n"
                  "  (ipc=) print IPC-Service-Name print (\\n) print\n"
                  "  (main=) print Main-Window =\n"
                  "  (type=) print systemtype =\n"
                  "  (rev=) print revision = (srev=) print statusdict /revision get =\n"
                  "  (panes=) print (Console) isshownpanel = 3 isshownpanel =\n"
                  "    (NoSuchPane) isshownpanel =\n"
                  "    true (NoSuchPane) showpanel false (Working) showpanel (Working) isshownpanel =\n"
                  "  (post=) print 0 16#112 5 6 PostMessage = 77 16#111 200 0 PostMessage =\n"
                  "  (send=) print 1 2 3 4 SendMessage =\n"
                  "  (Dialog title) -2 setwindowtitle (Frame \\(title\\)) -1 setwindowtitle\n"
                  "  (size=) print screensize exch = =\n"
                  "  (link=) print (abcdef) 64 getcontrolstring length = (abc) -1 getcontrolstring length =\n"
                  "  (edit=) print true seteditingmode currenteditingmode = false seteditingmode currenteditingmode =\n"
                  "  (full=) print true wxShowFullScreen = wxIsFullScreen = false wxShowFullScreen =\n"
                  "    wxIsFullScreen = 6 wxShowFullScreen = wxIsFullScreen = false wxShowFullScreen pop\n"
                  "    wxIsFullScreen =\n"
                  "  true setcontrolappearance true settoolbarappearance false ShowDocumentTabs\n"
                  "  (put=) print { progname 0 (X) putinterval } stopped = { IPC-Service-Name 0 (X) putinterval } stopped =\n"
                  "  Parent-Window Document-Window add (windows=) print =\n"
                  "} def\n",
                  &out),
            0)
      << out;
  EXPECT_TRUE(Has(out, "prog=" + h.inst.bin + "/shellhost\n")) << out;
  // The groups in m point into out and are replaced by the next search, so out must stay unchanged
  // and each group be used before m is filled again.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("ipc=Varnel.DDE.SV(\\d+)\nmain=(\\d+)\n"))) << out;
  // The digits that end the service name are the main window's id, the same number the dump gives
  // for the frame below.
  EXPECT_EQ(m[1], m[2]);
  EXPECT_TRUE(Has(out, "window 0 wxFrame " + std::string(m[2]) + " \"Frame (title)\" ")) << out;
  EXPECT_TRUE(Has(out, "type=Win32\n"));
  ASSERT_TRUE(std::regex_search(out, m, std::regex("rev=(\\d+)\nsrev=(\\d+)\n"))) << out;
  EXPECT_EQ(m[1], m[2]);
  int major = 0, minor = 0;
  std::string release = testsupport::ReadFile("/proc/sys/kernel/osrelease");
  sscanf(release.c_str(), "%d.%d", &major, &minor);
  // The minor number sits above the low byte and the major number in it: release 6.1 gives 1 * 256
  // + 6 = 262.
  EXPECT_EQ(std::stoi(m[1]), minor * 256 + major);
  EXPECT_TRUE(Has(out, "panes=true\nfalse\nfalse\nfalse\n")) << out;
  // The declined PostMessage and SendMessage calls return 1, the menu command that is carried out
  // returns 0.
  EXPECT_TRUE(Has(out, "post=1\n0\nsend=1\n")) << out;
  EXPECT_TRUE(Has(out, "link=0\n0\n")) << out;
  EXPECT_TRUE(Has(out, "edit=true\nfalse\n")) << out;
  // wxShowFullScreen answers true for switching on and off alike, so only wxIsFullScreen tells the
  // state. The operand 6 switches it on just as true does.
  EXPECT_TRUE(Has(out, "full=true\ntrue\ntrue\nfalse\ntrue\ntrue\nfalse\n")) << out;
  // Here true comes from stopped: writing into either string raises an error, so a script cannot
  // alter them.
  EXPECT_TRUE(Has(out, "put=true\ntrue\n")) << out;
  EXPECT_TRUE(Has(out, "windows=0\n")) << out;
  std::regex size("size=(\\d+)\n(\\d+)\n");
  ASSERT_TRUE(std::regex_search(out, m, size)) << out;
  // screensize leaves two numbers and exch brings the lower one up to be printed first, so this
  // checks the first number pushed.
  EXPECT_EQ(std::stoi(m[1]), 960);
  EXPECT_TRUE(Has(Panes(out)["Working"], "\" 0 3 ")) << out;
  std::string log = h.Messages();
  for (const char* line : {"1 Scrivon: ERROR: PostMessage (0, 0x112, 5, 6); - DECLINED",
                           "1 Scrivon: ERROR: SendMessage (1, 0x2, 3, 4); - DECLINED",
                           "2 Scrivon: INFO: Page view menu command 200",
                           "4 Scrivon: WARNING: 'setcontrolappearance' operator is ignored.",
                           "4 Scrivon: WARNING: 'settoolbarappearance' operator is ignored.",
                           "4 Scrivon: WARNING: 'ShowDocumentTabs' operator is ignored.",
                           "1 Scrivon: WARNING: Parent-Window returns '0'", "1 Scrivon: ERROR: Document-Window returns NULL"})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
}

TEST_F(FrameHost, AlarmButtonsInTheStatusBar) {
  Host h("alarm");
  std::string out;
  // Buttons 1, 2 and 3 are added, the second call for 2 adds none, and 9 has no icon and gets no
  // button: three in all. Hiding 2 leaves two, and hiding the unknown 42 changes nothing.
  ASSERT_EQ(h.Run("/CommandLine { pop } def\n"
                  "/= { 128 string cvs print (\\n) print } def\n"
                  "/DefaultCommandLine {\n"
                  "  1 (balarm.png) (first) showalarmbutton 2 (alarm) (second) showalarmbutton\n"
                  "  3 (Balarm.png) () showalarmbutton 2 (alarm.png) (again) showalarmbutton\n"
                  "  9 (nosuchicon.png) (none) showalarmbutton\n"
                  "  (count=) print alarmbuttoncount = 2 hidealarmbutton 42 hidealarmbutton ( ) print alarmbuttoncount =\n"
                  "} def\n",
                  &out),
            0)
      << out;
  EXPECT_TRUE(Has(out, "count=3\n 2\n")) << out;
  // Two window fields as wide as their buttons between the text fields and the spare field.
  std::vector<std::string> status = StatusLines(out);
  // Eight text fields, two buttons and the spare field make 11. The check is fatal because the
  // lines below index up to 10.
  ASSERT_EQ(status.size(), 11u) << out;
  EXPECT_EQ(status[7], "status 7 -1 \"\"");
  EXPECT_TRUE(std::regex_match(status[8], std::regex("status 8 [1-9]\\d* \"\""))) << status[8];
  EXPECT_TRUE(std::regex_match(status[9], std::regex("status 9 [1-9]\\d* \"\""))) << status[9];
  EXPECT_EQ(status[10], "status 10 0 \"\"");
  EXPECT_EQ(std::regex_search(out, std::regex("window 2 wxBitmapButton ")), true) << out;
}

TEST_F(FrameHost, IconsWrittenAsPng) {
  Host h("icon");
  fs::create_directories(h.inst.root + "/texmf/images/icons");
  // copy_file throws if the target exists, so this relies on the copied suite icons having no
  // folder.png at the top of the tree.
  fs::copy_file("/usr/share/icons/Adwaita/16x16/places/folder.png", h.inst.root + "/texmf/images/icons/folder.png");
  std::string png = h.inst.root + "/out.png";
  // With --icon the host writes one composed icon to the PNG and needs no script; only its exit
  // status is of interest.
  auto icon = [&](const std::string& description) {
    std::string out;
    return testsupport::Run({h.inst.bin + "/shellhost", "--icon", "Icon", description, png},
                            testsupport::GuiEnvironment(&h.inst), &out);
  };
  // The suite's tick over Adwaita's folder: PIL reads the PNG, the masked pixels transparent.
  ASSERT_EQ(icon("folder.png;office-2003/16x16/tick.png"), 0);
  std::string out;
  std::string script = h.inst.root + "/read.py";
  // Prints the size, the corner's alpha, and whether the alpha at (8, 8) is fully on or off as the
  // source demands: a source alpha of 127 or more must have become 255, a lower one 0.
  testsupport::WriteFile(script,
                         "import sys\nfrom PIL import Image\n"
                         "a = Image.open(sys.argv[1]).convert('RGBA')\n"
                         "b = Image.open(sys.argv[2]).convert('RGBA')\n"
                         "print(a.size, a.getpixel((0, 0))[3], a.getpixel((8, 8))[3] == (b.getpixel((8, 8))[3] >= 127) * 255)\n");
  ASSERT_EQ(testsupport::Run({"/usr/bin/python3", script, png, "/usr/share/icons/Adwaita/16x16/places/folder.png"}, {}, &out), 0) << out;
  EXPECT_EQ(out, "(16, 16) 0 True\n");
  // The PNG of the first call is still there, so failure is judged by the exit status and not by
  // the file.
  EXPECT_EQ(icon("nosuch.png"), 1);
  EXPECT_EQ(icon(""), 1);
}

}  // namespace
