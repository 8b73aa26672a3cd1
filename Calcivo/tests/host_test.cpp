// The program calcivo in a throw-away installation whose tree links Debian's mmltex.xsl, sending
// to a stand-in caller (forward_standin: the shell's DDE server in a child of the installation,
// printing every Execute it gets); its input window driven by keys on the harness's virtual X
// server, centred on and owned by a frame of the test process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <wx/frame.h>
#include <wx/uiaction.h>

#include "gui.h"
#include "platform/x11window.h"
#include "testsupport.h"
#include "store.h"

namespace {

namespace fs = std::filesystem;

// TEXMF has to come out as the texmf folder under the installation's root, because SetUp puts the
// stylesheet there.
const char kIni[] = "[common]\nTEXMF=$SELFAUTOPARENT/texmf\n[memory]\n";
const char kService[] = "Varnel.DDE.SV4242";
// This is the opening tag only, so each text built from it has to bring its own closing tag.
const std::string kMathNs = "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets a fresh installation and with it an empty message store, so checks on the log see
// only the runs of that test.
class CalcivoHost : public ::testing::Test {
 protected:
  void SetUp() override {
    inst = testsupport::MakeInstallation("calcivo", {"calcivo", "calcivo-window", "tnsmsg"}, kIni);
    fs::create_directories(inst.root + "/texmf/Calcivo");
    // A link and not a copy, so a test can take the stylesheet away by removing the link and leave
    // the real file untouched.
    fs::create_symlink(testsupport::InstallationTree() + "/texmf/Calcivo/mmltex.xsl",
                       inst.root + "/texmf/Calcivo/mmltex.xsl");
    standin = inst.bin + "/forward_standin";
    fs::copy_file(testsupport::TestBinTree() + "/forward_standin", standin);
    env = inst.Environment();
    env.push_back("XDG_RUNTIME_DIR=" + inst.root + "/run");
    fs::create_directories(inst.root + "/run");
    // The XDG rules ask for a runtime folder that only its owner can use, so the default
    // permissions are replaced.
    fs::permissions(inst.root + "/run", fs::perms::owner_all);
    // The bare name carries no value. The tests of this fixture count on the program finding no
    // display; the window tests replace the whole list.
    env.push_back("DISPLAY");
  }
  void TearDown() override {
    if (caller.pid > 0) {
      kill(caller.pid, SIGTERM);
      testsupport::Finish(caller, nullptr);
    }
    testsupport::RemoveTree(inst.root);
  }

  std::string File(const std::string& name, const std::string& text) {
    std::string path = inst.root + "/" + name;
    testsupport::WriteFile(path, text);
    return path;
  }
  // Standard output alone, or with standard error.
  int Run(const std::vector<std::string>& args, std::string* out, const std::string& input = std::string(),
          bool withErrors = false) {
    out->clear();
    std::vector<std::string> argv = {inst.bin + "/calcivo"};
    argv.insert(argv.end(), args.begin(), args.end());
    int fd = -1;
    // Empty input means that no file is opened and -1 is passed on, so this helper cannot present
    // an empty standard input.
    if (!input.empty()) fd = open(File("stdin.txt", input).c_str(), O_RDONLY | O_CLOEXEC);
    testsupport::Child child = testsupport::Start(argv, env, withErrors, fd);
    if (fd >= 0) close(fd);
    return testsupport::Finish(child, out);
  }
  // The store's lines, oldest first.
  std::vector<std::string> Log() {
    std::string out;
    testsupport::Run({inst.bin + "/tnsmsg", "list"}, env, &out);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      // The list comes newest first, and putting each line at the front turns it round: C, B, A
      // becomes A, B, C. A last line without a newline is kept too.
      lines.insert(lines.begin(), out.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  std::string LogText() {
    std::string all;
    for (const std::string& l : Log()) all += l + "\n";
    return all;
  }
  void StartCaller(const std::vector<std::string>& callerEnv) {
    caller = testsupport::Start({standin, kService, "", "0"}, callerEnv, false);
    std::string line;
    while (testsupport::ReadLineWithin(caller, line, 20000))
      if (line == "ready") break;
    ASSERT_EQ(line, "ready");
  }
  // The next Execute the caller got, "<nothing>" when none came within `ms`.
  std::string NextExecute(int ms = 5000) {
    std::string line;
    while (testsupport::ReadLineWithin(caller, line, ms)) {
      if (line.rfind("EXEC ", 0) != 0) continue;
      // The search starts at 5, behind "EXEC ", so it finds the blank after the second word. What
      // follows is the command in hex; without that blank the command counts as empty.
      size_t blank = line.find(' ', 5);
      return testsupport::Unhex(blank == std::string::npos ? std::string() : line.substr(blank + 1));
    }
    return "<nothing>";
  }
  std::string Window() const { return "-w" + std::to_string(caller.pid); }

  testsupport::Installation inst;
  std::string standin;
  std::vector<std::string> env;
  testsupport::Child caller;
};

TEST_F(CalcivoHost, UsageAndExitCodesWithoutADisplay) {
  std::string out;
  EXPECT_EQ(Run({"-h"}, &out), 0);
  EXPECT_TRUE(Has(out, "Usage: calcivo [-c] [-wID[/SERVICE]] [--mathml FILE]... [--print]")) << out;
  // Errors in the command line exit with 2, while a run that fails later, for want of a display or
  // a readable file, exits with 1.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--mathml"}, {"-w"}, {"-wabc/Service"}}) {
    EXPECT_EQ(Run(bad, &out), 2) << bad[0];
  }
  // No display and no file: the box on standard error.
  EXPECT_EQ(Run({"-c"}, &out, "", true), 1);
  EXPECT_TRUE(Has(out, "Calcivo Error: Can't create CalcivoConrol instance\nIt is probablt the feature is not "
                       "supported under your system."))
      << out;
  EXPECT_EQ(Run({"--mathml", inst.root + "/missing.xml", "--print"}, &out, "", true), 1);
  EXPECT_TRUE(Has(out, "missing.xml")) << out;
  EXPECT_EQ(Run({"--mathml", inst.root, "--print"}, &out), 1) << "a folder is no file";
}

TEST_F(CalcivoHost, FilesAndStandardInputAreInsertedInOrderAndPrinted) {
  const std::string a = File("a.mml", kMathNs + "<mfrac><mi>a</mi><mi>b</mi></mfrac></math>");
  std::string out;
  EXPECT_EQ(Run({"--mathml", a, "--mathml", "-", "--print", "-x", "word"}, &out, "x_1^2 + \\alpha"), 0);
  // The dash stands for standard input and keeps its place behind the file. Each text ends in one
  // newline, and the unknown and the stray word reach only the log, without changing the exit
  // code.
  EXPECT_EQ(out, "$\\frac{a}{b}$\nx_1^2 + \\alpha\n");
  std::string log = LogText();
  EXPECT_TRUE(Has(log, "Calcivo: Unknown argument: -x")) << log;
  EXPECT_TRUE(Has(log, "Calcivo: Ignored argument: word")) << log;
  EXPECT_TRUE(Has(log, "Calcivo: Calcivo<$TEXMF/Calcivo//>mmltex.xsl = " + inst.root)) << log;
  // Without the stylesheet every text goes as it stands.
  fs::remove(inst.root + "/texmf/Calcivo/mmltex.xsl");
  // The lost stylesheet is no failure of the run: it still exits with 0 and prints the MathML
  // unchanged.
  EXPECT_EQ(Run({"--mathml", a, "--print"}, &out), 0);
  EXPECT_EQ(out, testsupport::ReadFile(a) + "\n");
}

TEST_F(CalcivoHost, TheCallerGetsEachInsertAsACommandLine) {
  StartCaller(env);
  const std::string a = File("a.mml", kMathNs + "<msqrt><mi>x</mi></msqrt><mi>\xcf\xb5</mi></math>");
  const std::string b = File("b.txt", "\\frac{1}{2}");
  std::string out;
  ASSERT_EQ(Run({Window() + "/" + kService, "--mathml", a, "--mathml", b}, &out), 0) << out;
  EXPECT_EQ(NextExecute(), "-m $\\sqrt{x}\xcf\xb5$") << "UTF-8 as it came out";
  EXPECT_EQ(NextExecute(), "-m \\frac{1}{2}");

  // The bridge's lines in their order (the client's and the caller's lines in between).
  const std::vector<std::string> order = {
      "Calcivo: Command: ",
      "Calcivo: Calcivo<$TEXMF/Calcivo//>mmltex.xsl = ",
      // (A slot keeps 100 characters; the rest of a line goes on in the next.)
      "Calcivo: MathML: " + kMathNs + "<msqrt><mi>x</mi></msqrt><mi>&#x00",
      "Calcivo: TeX: $\\sqrt{x}&#x003f5$",
      std::string("Calcivo: INFO: DDE_Execute, Server = ") + kService,
      "Calcivo: INFO: DDE_Execute, Topic = CommandLine",
      "Calcivo: INFO: DDE_Execute, disconecting...",
      "Calcivo: INFO: DDE_Execute, free strings...",
      "Calcivo: INFO: DDE_Execute, uninitializing dde framework...",
      "Calcivo: INFO: DDE_Execute, End.",
      "Calcivo: MathML: \\frac{1}{2}",
      std::string("Calcivo: INFO: DDE_Execute, Server = ") + kService,
  };
  // The MathML entry looked for stops inside a form because the slot is full: 17 characters of
  // prefix, 49 of the opening tag and 29 up to the last <mi> make 95, which leaves 5 of the 100
  // for "&#x00".
  std::vector<std::string> log = Log();
  size_t at = 0;
  for (const std::string& want : order) {
    while (at < log.size() && !Has(log[at], want)) at++;
    ASSERT_LT(at, log.size()) << "missing or out of order: " << want << "\n" << LogText();
    // Stepping past a match means one log line cannot serve two entries, so the second "Server ="
    // has to come from the second insert. Lines in between are passed over.
    at++;
  }

  // With -c only the first.
  ASSERT_EQ(Run({"-c", Window() + "/" + kService, "--mathml", b, "--mathml", a}, &out), 0) << out;
  // The files are given in the other order here, so getting the fraction shows that -c keeps the
  // first insert and not a fixed one.
  EXPECT_EQ(NextExecute(), "-m \\frac{1}{2}");
  EXPECT_EQ(NextExecute(500), "<nothing>");
  // -w without a service: converted and printed, never sent.
  ASSERT_EQ(Run({Window(), "--mathml", b, "--print"}, &out), 0) << out;
  EXPECT_EQ(out, "\\frac{1}{2}\n");
  EXPECT_EQ(NextExecute(500), "<nothing>");
  // A service nobody serves: the warning, and the run goes on to the next insert.
  ASSERT_EQ(Run({Window() + "/Varnel.DDE.Nobody", "--mathml", b, "--mathml", a, "--print"}, &out), 0) << out;
  // Printing does not depend on the sending: both texts come out and the exit code stays 0
  // although no server answered.
  EXPECT_EQ(out, "\\frac{1}{2}\n$\\sqrt{x}\xcf\xb5$\n");
  EXPECT_TRUE(Has(LogText(), "Calcivo: WARNING: No connection, then no Server launched (?)")) << LogText();
  EXPECT_EQ(NextExecute(300), "<nothing>");
}

class CalcivoWindow : public CalcivoHost {
 protected:
  void SetUp() override {
    CalcivoHost::SetUp();
    ASSERT_TRUE(testsupport::StartGuiInProcess());
    owner = new wxFrame(nullptr, wxID_ANY, "caller", wxPoint(400, 200), wxSize(900, 600));
    owner->Show();
    testsupport::PumpEvents(200);
    // This replaces the list that the base class built, so a test must start its caller and the
    // program after this point to put them on the virtual display.
    env = testsupport::GuiEnvironment(&inst);
  }
  void TearDown() override {
    owner->Destroy();
    // wxWidgets deletes a destroyed frame only later, from its event loop, so the events are run
    // before the installation goes.
    testsupport::PumpEvents(50);
    CalcivoHost::TearDown();
  }
  int Finish(testsupport::Child& child) {
    int status = -1;
    // The wait polls and keeps this process's events running, since the child's window belongs to
    // a frame here and a blocking wait would freeze that frame. After 400 rounds of 25 ms, about
    // 10 seconds, it gives up; a timeout and a death by signal both return -1.
    for (int i = 0; i < 400; i++) {
      if (waitpid(child.pid, &status, WNOHANG) == child.pid) break;
      testsupport::PumpEvents(25);
    }
    close(child.outFd);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static void Key(int key, int modifiers = 0) {
    wxUIActionSimulator sim;
    sim.Char(key, modifiers);
    testsupport::PumpEvents(100);
  }
  wxFrame* owner = nullptr;
};

TEST_F(CalcivoWindow, TypedMathMLReachesTheCallerAndCloseEnds) {
  StartCaller(env);
  testsupport::Child child = testsupport::Start(
      {inst.bin + "/calcivo", "-w" + std::to_string(getpid()) + "/" + kService}, env, false);
  uint64_t window = 0;
  for (int i = 0; i < 400 && !window; i++) {
    for (uint64_t w : platform::X11_TopLevelsOfProcess(child.pid, true))
      if (platform::X11_WindowTitle(w) == "Handwritten Math Input") window = w;
    if (!window) testsupport::PumpEvents(25);
  }
  ASSERT_NE(window, 0u) << "the window titled as the control's caption";
  testsupport::PumpEvents(300);
  // Centred on the caller's frame, and owned by it.
  platform::X11Rect ours, theirs;
  ASSERT_TRUE(platform::X11_WindowRect(window, ours));
  ASSERT_TRUE(platform::X11_WindowRect(platform::X11_WindowOfSuiteId(getpid()), theirs));
  // The centres are compared and not the corners, with two pixels of play, as halving odd sizes
  // already loses a fraction.
  EXPECT_NEAR(ours.x + ours.width / 2, theirs.x + theirs.width / 2, 2);
  EXPECT_NEAR(ours.y + ours.height / 2, theirs.y + theirs.height / 2, 2);
  EXPECT_EQ(platform::X11_TransientFor(window), platform::X11_WindowOfSuiteId(getpid()));

  // Keys go to the window under the pointer.
  wxUIActionSimulator sim;
  sim.MouseMove(ours.x + ours.width / 2, ours.y + ours.height / 3);
  testsupport::PumpEvents(200);
  testsupport::TypeText("<mi>y</mi>");
  testsupport::PumpEvents(200);
  Key(WXK_RETURN, wxMOD_CONTROL);
  // Typed without a math element around it, the input comes out as a bare "y"; the next one has
  // the element and gets the dollar signs.
  EXPECT_EQ(NextExecute(), "-m y");
  // The window stays; what is typed next replaces the text, Insert again.
  testsupport::TypeText(kMathNs + "<msup><mi>x</mi><mn>2</mn></msup></math>");
  testsupport::PumpEvents(200);
  Key(WXK_RETURN, wxMOD_CONTROL);
  EXPECT_EQ(NextExecute(), "-m ${x}^{2}$");
  Key(WXK_ESCAPE);
  EXPECT_EQ(Finish(child), 0);
  // Escape ends the program with code 0 and must not send the text that is still in the window a
  // second time.
  EXPECT_EQ(NextExecute(300), "<nothing>");
}

}  // namespace
