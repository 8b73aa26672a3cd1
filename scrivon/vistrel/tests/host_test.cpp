// vistrel as a program in throw-away installations, on the harness's virtual X server: start-up
// with instance ids, forwarding to a running viewer, a viewer beside it under another id, console
// mode, failed starts and their box, refused ids, the window list, and the stock prolog's words.
//
// The installations' prolog is a test prolog that records what it is given in a file, one line
// per procedure call, so that the tests read what reached the prolog.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gui.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

const char kIni[] =
    "[TNS]\n"
    "VM=$SELFAUTOPARENT/texmf/startup//\n"
    "Program=$SELFAUTOPARENT/bin\n"
    "[memory]\n";

// Each call of a procedure is a line: its name and its operands.  "exit" in the command line
// ends the viewer through App.Exit, "fail" raises an error inside "CommandLine".
const char kRecorder[] =
    "/Cat { 2 copy length exch length add string dup 0 4 index putinterval"
    " dup 3 index length 3 index putinterval 3 1 roll pop pop } def\n"
    "/Str { dup type /stringtype eq { } { 40 string cvs } ifelse } def\n"
    "/RecFile (@RECORD@) (a) file def\n"
    "/RecLine { RecFile exch writestring RecFile (\\n) writestring RecFile flushfile } def\n"
    "/RecN { /rname exch def /rn exch def rname rn -1 1 { index Str ( ) exch Cat Cat } for RecLine } def\n"
    "(Start ) product Cat ( ) Cat IPC-Service-Name Cat ( ) Cat\n"
    "  true seteditingmode currenteditingmode Str Cat ( ) Cat Main-Window Str Cat RecLine\n"
    "/Word { search { pop pop pop true } { pop false } ifelse } def\n"
    "/CommandLine { 1 (CommandLine) RecN dup (exit) Word { App.Exit } if (fail) Word { 1 0 idiv } if } def\n"
    "/Close { 0 (Close) RecN App.Exit } def\n";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Viewer {
  testsupport::Installation inst;
  std::string record;

  // stock: the installation keeps the stock prolog; else the recorder stands in its place.
  explicit Viewer(const std::string& tag, bool stock = false) {
    inst = testsupport::MakeInstallation("vistrel-" + tag, {"vistrel", "tnsmsg"}, kIni);
    fs::copy(testsupport::InstallationTree() + "/texmf", inst.root + "/texmf", fs::copy_options::recursive);
    record = inst.root + "/record.txt";
    if (!stock) SetProlog(kRecorder);
    std::string standin = inst.bin + "/messages";
    testsupport::WriteFile(standin, "#!/bin/sh\necho started > \"$(dirname \"$0\")/../messages-started\"\n");
    fs::permissions(standin, fs::perms::owner_all);
  }
  ~Viewer() { testsupport::RemoveTree(inst.root); }

  std::string PrologPath() const { return inst.root + "/texmf/startup/vistrel/StartUp.ctr"; }
  void SetProlog(std::string text) const {
    for (size_t at; (at = text.find("@RECORD@")) != std::string::npos;) text.replace(at, 8, record);
    testsupport::WriteFile(PrologPath(), text);
  }
  std::vector<std::string> Argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {inst.bin + "/vistrel"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  int Run(const std::vector<std::string>& args, std::string* out) const {
    return testsupport::Run(Argv(args), testsupport::GuiEnvironment(&inst), out);
  }
  testsupport::Child Start(const std::vector<std::string>& args) const {
    return testsupport::Start(Argv(args), testsupport::GuiEnvironment(&inst), true);
  }
  std::string Record() const { return fs::exists(record) ? testsupport::ReadFile(record) : std::string(); }
  // Waits up to 30 s for the record to hold the line.
  bool WaitFor(const std::string& line) const {
    for (int i = 0; i < 600; i++) {
      if (Has(Record(), line + "\n")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string Messages() const {
    std::string out;
    testsupport::Run({inst.bin + "/tnsmsg", "list"}, testsupport::GuiEnvironment(&inst), &out);
    return out;
  }
  // The GUI library's configuration of an instance id.
  std::string Config(const std::string& id) const {
    for (const auto& e : fs::recursive_directory_iterator(inst.profile))
      if (e.path().filename() == "VISTREL-" + id + ".conf") return testsupport::ReadFile(e.path());
    return std::string();
  }
  bool StandInStarted() const { return fs::exists(inst.root + "/messages-started"); }
};

class VistrelHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testsupport::XDisplay().empty()) GTEST_FAIL() << "the virtual X server (Xvfb) does not start";
  }
};

// Two viewers side by side (ids 0 and 7), a second start of id 0 forwarding to the first, "-!"
// alone, and each viewer's place and layout stored in its own configuration.
TEST_F(VistrelHost, InstancesForwardingAndTheWindowList) {
  Viewer v("instances");
  testsupport::Child first = v.Start({"--dump-windows", "first.dvi"});
  ASSERT_TRUE(v.WaitFor("CommandLine first.dvi")) << v.Record();
  const std::string pid = std::to_string(first.pid);
  EXPECT_TRUE(Has(v.Record(), "Start VISTREL-0 Varnel.VISTREL.DDE.0 true " + pid + "\n")) << v.Record();

  // The same id again: the line goes to the first viewer, joined as it would be, and the second
  // start ends at once without a window.
  std::string out;
  EXPECT_EQ(v.Run({"two words.dvi", "-p", "2"}, &out), 0) << out;
  EXPECT_TRUE(v.WaitFor("CommandLine \"two words.dvi\" -p 2")) << v.Record();

  // Another id runs beside it, and "-!" alone is an id of its own (empty).
  testsupport::Child seventh = v.Start({"-!7", "c.dvi"});
  ASSERT_TRUE(v.WaitFor("CommandLine -!7 c.dvi")) << v.Record();
  EXPECT_TRUE(Has(v.Record(), "Start VISTREL-7 Varnel.VISTREL.DDE.7 true " + std::to_string(seventh.pid) + "\n"));
  testsupport::Child empty = v.Start({"-!"});
  ASSERT_TRUE(v.WaitFor("CommandLine -!")) << v.Record();
  EXPECT_TRUE(Has(v.Record(), "Start VISTREL- Varnel.VISTREL.DDE. true ")) << v.Record();

  // "exit" reaches each through its own service; each ends with status 0.
  EXPECT_EQ(v.Run({"-!7", "exit"}, &out), 0) << out;
  EXPECT_EQ(testsupport::Finish(seventh, &out), 0) << out;
  EXPECT_EQ(v.Run({"-!", "exit"}, &out), 0) << out;
  EXPECT_EQ(testsupport::Finish(empty, &out), 0) << out;
  EXPECT_EQ(v.Run({"exit"}, &out), 0) << out;
  std::string dump;
  EXPECT_EQ(testsupport::Finish(first, &dump), 0) << dump;

  // The frame: its title and default place on the 1920 x 1040 display, the three panes, the
  // eight status fields (the page view writes its state into fields 1 and 2).
  EXPECT_TRUE(Has(dump, "window 0 wxFrame " + pid + " \"[0] - Varnel DVI Viewer\" 960 20 960 1010 1\n")) << dump;
  for (const char* line : {"pane Console \"Utility Console\" 1 3 0 1 0\n", "pane Outline \"Document Outline\" 1 4 1 0 0\n",
                           "pane Preview \"\" 1 5 0 0 0\n", "status 0 20 \" * \"\n", "status 1 70 \"", "status 2 70 \"",
                           "status 5 70 \"---\"\n", "status 6 120 \"---\"\n", "status 7 -1 \"\"\n"})
    EXPECT_TRUE(Has(dump, line)) << line << dump;
  EXPECT_FALSE(Has(dump, "status 8 "));

  // Place and layout per id.
  for (const char* id : {"0", "7"}) {
    std::string conf = v.Config(id);
    EXPECT_TRUE(Has(conf, "[MainWindow]") && Has(conf, "x=960") && Has(conf, "w=960") && Has(conf, "WinConf-0=layout2|"))
        << id << "\n" << conf;
  }
  std::string log = v.Messages();
  for (const char* line : {"2 VISTREL-0: INFO: VISTREL AppID: Varnel.VISTREL.ID.0", "2 VISTREL-0: INFO: VISTREL Frame Name: VISTREL-0",
                           "2 VISTREL-0: INFO: DDE server started Varnel.VISTREL.DDE.0", "1 VISTREL-0: Received Cmd: first.dvi",
                           "2 VISTREL-7: INFO: VISTREL Frame Name: VISTREL-7", "2 VISTREL-0: INFO: SendCommand \"two words.dvi\" -p 2"})
    EXPECT_TRUE(Has(log, line)) << line;
  EXPECT_FALSE(v.StandInStarted());
}

// Console mode: no window mapped, no lock or service; the prolog and "CommandLine" run, and the
// status says whether "CommandLine" raised an error.  Printed text goes to standard error.
TEST_F(VistrelHost, ConsoleMode) {
  Viewer v("console");
  std::string out;
  EXPECT_EQ(v.Run({"--dump-windows", "-!!", "x.dvi"}, &out), 0) << out;
  EXPECT_TRUE(Has(v.Record(), "Start VISTREL-! Varnel.VISTREL.DDE.! true ")) << v.Record();
  EXPECT_TRUE(Has(v.Record(), "CommandLine -!! x.dvi\n")) << v.Record();
  EXPECT_TRUE(Has(out, "\"[!] - Varnel DVI Viewer\"")) << out;
  EXPECT_TRUE(Has(out, "window 0 wxFrame ")) << out;
  EXPECT_FALSE(Has(out, "Varnel DVI Viewer\" 960 20 960 1010 1\n")) << out;  // never shown
  EXPECT_EQ(v.Run({"-!!", "fail"}, &out), 1) << out;
  EXPECT_TRUE(Has(out, "undefinedresult")) << out;
  // Two console runs at once: no lock keeps one of them out.
  testsupport::Child a = v.Start({"-!!", "a"}), b = v.Start({"-!!", "b"});
  EXPECT_EQ(testsupport::Finish(a, &out), 0) << out;
  EXPECT_EQ(testsupport::Finish(b, &out), 0) << out;
  EXPECT_TRUE(Has(v.Record(), "CommandLine -!! a\n") && Has(v.Record(), "CommandLine -!! b\n"));
  std::string log = v.Messages();
  EXPECT_TRUE(Has(log, "2 VISTREL-!: INFO: VISTREL is running in Console mode...")) << log;
  EXPECT_FALSE(Has(log, "DDE server started")) << log;

  // The stock prolog names a fault on standard error and ends with 1 (its words: core_test).
  Viewer stock("console-stock", true);
  EXPECT_EQ(stock.Run({"-!!", "doc.dvi", "-x"}, &out), 1) << out;
  EXPECT_TRUE(Has(out, "vistrel: unknown option -x\n")) << out;
  // A document that cannot be opened ends the run with 1 too.
  EXPECT_EQ(stock.Run({"-!!", "doc.dvi", "-p", "2"}, &out), 1) << out;
  EXPECT_TRUE(Has(out, "vistrel: cannot open the DVI file doc.dvi\n")) << out;
}

// A missing prolog and a failing one: the box (answered No by --batch), status 1, in both modes.
TEST_F(VistrelHost, FailedStartsAskAndEndWithOne) {
  Viewer v("fail");
  fs::remove(v.PrologPath());
  for (const char* mode : {"-!0", "-!!"}) {
    std::string out;
    EXPECT_EQ(v.Run({"--batch", mode}, &out), 1) << out;
    EXPECT_TRUE(Has(out, "Varnel DVI Viewer Initialization Error: There is an error in initialization of Varnel DVI Viewer."))
        << out;
  }
  EXPECT_TRUE(Has(v.Messages(), "ERROR: Can't locate prolog: <VM>vistrel/StartUp.ctr")) << v.Messages();
  v.SetProlog("(RecFile) pop 1 0 idiv\n");
  for (const char* mode : {"-!0", "-!!"}) {
    std::string out;
    EXPECT_EQ(v.Run({"--batch", mode}, &out), 1) << out;
    EXPECT_TRUE(Has(out, "Varnel DVI Viewer Initialization Error: ")) << out;
  }
  EXPECT_TRUE(Has(v.Messages(), "5 VISTREL-0: ERROR: Problems with execution of prolog: " + v.inst.root)) << v.Messages();
  EXPECT_FALSE(v.StandInStarted());
}

// Ids that would name files elsewhere or out of bounds are refused before anything starts; -h
// prints the usage.
TEST_F(VistrelHost, RefusedIdsAndUsage) {
  Viewer v("ids");
  for (const std::string& id : {std::string("-!../x"), std::string("-!a/b"), "-!" + std::string(65, 'x'), std::string("-!a b")}) {
    std::string out;
    EXPECT_EQ(v.Run({id, "x.dvi"}, &out), 2) << id << "\n" << out;
    EXPECT_TRUE(Has(out, "vistrel: the instance id ")) << out;
  }
  EXPECT_TRUE(v.Record().empty()) << v.Record();
  EXPECT_FALSE(fs::exists(v.inst.root + "/x.lock"));
  std::string out;
  EXPECT_EQ(v.Run({"-h"}, &out), 0);
  EXPECT_TRUE(Has(out, "Usage: vistrel [-!ID] [FILE[.dvi][#LABEL]] [-p N|A-B] [-r DPI] [-o OUT]")) << out;
  EXPECT_TRUE(v.Record().empty());
}

}  // namespace
