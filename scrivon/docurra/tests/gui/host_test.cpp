// The program docurra in throw-away installations on the harness's virtual X server, with the
// build's catalogue of Debian's documentation tree and a Word Index written by the index writer:
// the first start, later starts that hand their commands over (with and without arguments, "?#"
// prefixes, ".VRL.Help"), a hand-over while the first start is still starting, the stored
// geometry and its cases, and closes maximised and minimised under a window manager.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "docurra/wordindex.h"
#include "gui.h"
#include "platform/ipc.h"
#include "platform/x11window.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string Login() {
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_name ? pw->pw_name : std::to_string(getuid());
}

struct Organiser {
  testsupport::Installation inst;
  std::string html;  // the stand-in default application's record

  explicit Organiser(const std::string& tag) {
    // The build's TEXMF.INI with the build's own tree (the catalogue) in place of the copy's.
    std::string ini = testsupport::ReadFile(testsupport::InstallationTree() + "/TEXMF.INI");
    const std::string own = "TEXMFVARNEL=$SELFAUTOPARENT/texmf";
    ini.replace(ini.find(own), own.size(), "TEXMFVARNEL=" + testsupport::InstallationTree() + "/texmf");
    inst = testsupport::MakeInstallation("docurra-" + tag, {"docurra", "docurra-window", "tnsmsg"}, ini.c_str());
    std::vector<docurra::IndexRef> refs = {{"\\section", 1, 12}, {"\\section", 1, 15}, {"\\setlength", 1, 3},
                                           {"{itemize}", 2, 4},  {"\\alpha", 2, 2}};
    std::string bytes, error;
    docurra::Write_WordIndex(refs, {"latex/base/usrguide.pdf", "latex/amsmath/amsldoc.pdf"}, true, bytes, error);
    testsupport::WriteFile(inst.root + "/Update/command.Index", bytes);
    // The desktop's default application for HTML is a stand-in that records its arguments.
    const std::string x = inst.root + "/xdg";
    html = x + "/html.args";
    testsupport::WriteFile(x + "/bin/stand", "#!/bin/sh\necho \"$@ $VARNELMASTERWINDOW\" > " + html + "\n");
    fs::permissions(x + "/bin/stand", fs::perms::owner_all);
    testsupport::WriteFile(x + "/data/applications/stand.desktop",
                           "[Desktop Entry]\nType=Application\nName=S\nExec=" + x + "/bin/stand %U\n");
    testsupport::WriteFile(x + "/cfg/mimeapps.list",
                           "[Default Applications]\ntext/html=stand.desktop\napplication/pdf=stand.desktop\n");
  }
  ~Organiser() { testsupport::RemoveTree(inst.root); }

  std::vector<std::string> Env(bool display = true) const {
    std::vector<std::string> env = testsupport::GuiEnvironment(&inst);
    if (!display)
      for (std::string& e : env)
        if (e.rfind("DISPLAY=", 0) == 0) e = "DISPLAY";  // removed
    const std::string x = inst.root + "/xdg";
    env.push_back("HOME=" + inst.root);
    env.push_back("XDG_CONFIG_HOME=" + x + "/cfg");
    env.push_back("XDG_DATA_HOME=" + x + "/data");
    env.push_back("XDG_DATA_DIRS=" + x + "/data:/usr/share");
    env.push_back("XDG_CURRENT_DESKTOP=");
    return env;
  }
  testsupport::Child Start(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {inst.bin + "/docurra", "--dump-windows"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::Start(argv, Env(), false);
  }
  // A later start without a display: its exit status.
  int HandOver(const std::vector<std::string>& args, std::string* out = nullptr) const {
    std::vector<std::string> argv = {inst.bin + "/docurra"};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::Child c = testsupport::Start(argv, Env(false));
    return testsupport::Finish(c, out);
  }
  std::string Tns(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {inst.bin + "/tnsmsg"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    testsupport::Run(argv, Env(false), &out);
    return out;
  }
  bool WaitServing(int pid) const {
    for (int i = 0; i < 400; i++) {
      if (Has(Tns({"find", "Docurra"}), std::to_string(pid)) && Has(Tns({"list"}), "INFO: DDE server started"))
        return true;
      Sleep(50);
    }
    return false;
  }
  std::string ConfigFile() const {
    const std::string ini = Tns({"ini"});
    std::string user = ini.substr(ini.find('\n') + 1);
    while (!user.empty() && user.back() == '\n') user.pop_back();
    return fs::path(user).parent_path().string() + "/Docurra.conf";
  }
  void WriteConfig(const std::string& text) const {
    fs::create_directories(fs::path(ConfigFile()).parent_path());
    testsupport::WriteFile(ConfigFile(), text);
  }
  std::string Config() const { return fs::exists(ConfigFile()) ? testsupport::ReadFile(ConfigFile()) : ""; }
};

// The lines the program prints on SIGUSR1, up to "end".
std::string Dump(testsupport::Child& child) {
  kill(child.pid, SIGUSR1);
  std::string dump, line;
  while (testsupport::ReadLine(child, line)) {
    if (line == "end") break;
    dump += line + "\n";
  }
  return dump;
}

// The dump without its window lines.
std::string Panel(const std::string& dump) {
  std::istringstream in(dump);
  std::string out;
  for (std::string l; std::getline(in, l);)
    if (l.rfind("window ", 0) != 0 && l.rfind("tree ", 0) != 0) out += l + "\n";
  return out;
}

// The frame's rectangle "X Y W H" from its window line.
std::string FrameRect(const std::string& dump, int pid) {
  std::smatch m;
  const std::regex line("window 0 wxFrame " + std::to_string(pid) + " \"Varnel Docurra\" (-?\\d+ -?\\d+ \\d+ \\d+) ");
  return std::regex_search(dump, m, line) ? std::string(m[1]) : "";
}

int Stop(testsupport::Child& child) {
  kill(child.pid, SIGTERM);
  return testsupport::Finish(child, nullptr);
}

int Documents(const Organiser& o) {
  std::string out;
  testsupport::Child c = testsupport::Start({o.inst.bin + "/docurra", "--list"}, o.Env(false), false);
  testsupport::Finish(c, &out);
  int n = 0;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) n += l.rfind("doc ", 0) == 0;
  return n;
}

TEST(DocurraHost, StartHandOversAndClose) {
  Organiser o("handover");
  testsupport::Child first = o.Start({});
  ASSERT_TRUE(o.WaitServing(first.pid));
  // No arguments: nothing is selected and no targets are listed; the status line counts the
  // catalogue's and the index's documents and the index's commands and environments.
  std::string dump = Dump(first);
  EXPECT_EQ(FrameRect(dump, first.pid), "50 50 800 600") << dump;
  const int documents = Documents(o);
  EXPECT_GT(documents, 500);
  EXPECT_EQ(Panel(dump), "search \"\"\nwords 4 \"\"\ngoto 0\nstatus 0 -1 \"There are " + std::to_string(documents) +
                             " documents including 3 TeX commands and 1 LaTeX environments.\"\n");
  EXPECT_TRUE(Has(dump, "tree 1 \"Varnel\" 0 0\ntree 2 \"Help\" 0 0\ntree 3 \"docurra.html\" 0 0\n")) << dump;

  // A later start hands its command over (without a display) and ends with 0.
  std::string out;
  EXPECT_EQ(o.HandOver({"?#\\sec"}, &out), 0) << out;
  const std::string expected = "search \"\\\\sec\"\nwords 4 \"\\\\section\"\ntarget 0 \"latex/base/usrguide.pdf#page=12 15 \" 0\ngoto 0\n";
  for (int i = 0; i < 50 && !Has(Panel(dump), "target 0"); i++) {
    Sleep(100);
    dump = Dump(first);
  }
  EXPECT_TRUE(Has(Panel(dump), expected)) << dump;
  // Without arguments: an empty command that changes nothing.
  EXPECT_EQ(o.HandOver({}, &out), 0) << out;
  Sleep(300);
  EXPECT_TRUE(Has(Panel(Dump(first)), expected));
  // ".VRL.Help" opens the help keyword's document; the search stays.
  EXPECT_EQ(o.HandOver({".VRL.Help"}), 0);
  for (int i = 0; i < 100 && !fs::exists(o.html); i++) Sleep(50);
  ASSERT_TRUE(fs::exists(o.html));
  // The document's program inherits VARNELMASTERWINDOW, the window's process id.
  EXPECT_EQ(testsupport::ReadFile(o.html),
            testsupport::InstallationTree() + "/texmf/doc/varnel/docurra.html " + std::to_string(first.pid) + "\n");
  EXPECT_TRUE(Has(Panel(Dump(first)), expected));
  // A package's name opens its document, the one texdoc names first.
  fs::remove(o.html);
  EXPECT_EQ(o.HandOver({"geometry"}), 0);
  for (int i = 0; i < 100 && !fs::exists(o.html); i++) Sleep(50);
  std::string texdoc;
  testsupport::Child peer = testsupport::Start({"/usr/bin/texdoc", "-l", "-M", "geometry"}, {}, false);
  testsupport::Finish(peer, &texdoc);
  const std::string answer = texdoc.substr(0, texdoc.find('\n'));  // name, score, path, ...
  ASSERT_FALSE(answer.empty());
  const std::string path = answer.substr(answer.find('\t', answer.find('\t') + 1) + 1);
  EXPECT_EQ(testsupport::ReadFile(o.html), path.substr(0, path.find('\t')) + " " + std::to_string(first.pid) + "\n");
  const std::string log = o.Tns({"list"});
  EXPECT_TRUE(Has(log, "Docurra: INFO: SendCommand ?#\\sec")) << log;
  EXPECT_TRUE(Has(log, "Docurra: INFO: DDE server Execute .VRL.Help")) << log;

  // SIGTERM closes the window as its close box does: status 0, the place and the sash stored.
  EXPECT_EQ(Stop(first), 0);
  const std::string conf = o.Config();
  EXPECT_TRUE(Has(conf, "x=50\ny=50\nw=800\nh=600\nMax=0\n")) << conf;
  EXPECT_TRUE(Has(conf, "Splitter=300\n")) << conf;
  // A text that is no keyword: ".VRL.Nothing" is searched as a word.
  testsupport::Child again = o.Start({".VRL.Nothing"});
  ASSERT_TRUE(o.WaitServing(again.pid));
  EXPECT_TRUE(Has(Panel(Dump(again)), "search \".VRL.Nothing\"\nwords 4 \"\"\ngoto 0\n"));
  EXPECT_EQ(Stop(again), 0);
}

// A later start while the first one still starts (it holds the lock; its service is not up yet)
// keeps trying, and its command arrives.
TEST(DocurraHost, HandOverWhileTheFirstStarts) {
  Organiser o("starting");
  std::string key = o.Tns({"key"});
  while (!key.empty() && key.back() == '\n') key.pop_back();
  std::string runtime;
  for (const std::string& e : o.Env())
    if (e.rfind("XDG_RUNTIME_DIR=", 0) == 0) runtime = e.substr(16);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  platform::InstanceLock lock;
  std::string error;
  ASSERT_EQ(lock.Take(key, "Varnel-Docurra-" + Login(), error), platform::InstanceLock::State::First) << error;
  testsupport::Child later = testsupport::Start({o.inst.bin + "/docurra", "\\setl"}, o.Env(false));
  Sleep(300);
  // The first window, handed the held lock as docurra would.
  ASSERT_EQ(fcntl(lock.Descriptor(), F_SETFD, 0), 0);
  testsupport::Child first = testsupport::Start({o.inst.bin + "/docurra-window", "--instance-fd",
                                                 std::to_string(lock.Descriptor()), "--dump-windows"},
                                                o.Env(), false);
  lock.Release();
  std::string out;
  EXPECT_EQ(testsupport::Finish(later, &out), 0) << out;
  std::string dump;
  for (int i = 0; i < 50 && !Has(dump, "target 0"); i++) {
    Sleep(100);
    dump = Dump(first);
  }
  EXPECT_TRUE(Has(Panel(dump), "search \"\\\\setl\"\nwords 4 \"\\\\setlength\"\n")) << dump;
  EXPECT_EQ(Stop(first), 0);
}

TEST(DocurraHost, StoredGeometry) {
  Organiser o("geometry");
  const struct {
    const char* stored;
    const char* rect;
  } cases[] = {
      {"[MainWindow]\nx=60\ny=70\nw=300\nh=200\n", "60 70 800 600"},       // too small: 800 x 600
      {"[MainWindow]\nx=-20\ny=30\nw=900\nh=700\n", "0 30 900 700"},       // off the left edge
      {"[MainWindow]\nx=1500\ny=600\nw=900\nh=700\n", "1020 340 900 700"},  // past the right and bottom edges
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    o.WriteConfig(c.stored);
    testsupport::Child first = o.Start({});
    ASSERT_TRUE(o.WaitServing(first.pid));
    EXPECT_EQ(FrameRect(Dump(first), first.pid), c.rect);
    EXPECT_EQ(Stop(first), 0);
  }
}

void WmState(uint64_t window, const char* state) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // add
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, state, False));
  if (std::string(state) == "_NET_WM_STATE_MAXIMIZED_VERT")
    e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  e.xclient.data.l[3] = 1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
  XCloseDisplay(d);
}

// Whether the window manager lists the state in the window's _NET_WM_STATE.
bool HasWmState(uint64_t window, const char* state) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Atom wanted = XInternAtom(d, state, False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(d, static_cast<Window>(window), XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    const Atom* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; i++) found = found || atoms[i] == wanted;
    XFree(data);
  }
  XCloseDisplay(d);
  return found;
}

// Whether a window manager has announced itself on the root window (_NET_SUPPORTING_WM_CHECK).
bool WmRuns() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1,
                                        False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
                     data && count == 1;
  if (data) XFree(data);
  XCloseDisplay(d);
  return found;
}

void Iconify(uint64_t window) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XIconifyWindow(d, static_cast<Window>(window), DefaultScreen(d));
  XFlush(d);
  XCloseDisplay(d);
}

// Under a window manager (started on the virtual display; without one nothing is maximised): a
// maximised close stores only Max = 1, a minimised one nothing of the frame's place, and the next
// start opens un-maximised at the place stored before.
TEST(DocurraHost, MaximisedAndMinimisedCloses) {
  if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "openbox is not installed (scripts/deps.sh)";
  Organiser o("wm");
  setenv("DISPLAY", testsupport::XDisplay().c_str(), 1);
  std::vector<std::string> env = o.Env();
  testsupport::Child wm = testsupport::Start({"/usr/bin/openbox", "--sm-disable"}, env);
  // A loaded machine can take seconds to start the window manager.
  for (int i = 0; i < 200 && !WmRuns(); i++) Sleep(50);
  ASSERT_TRUE(WmRuns()) << "openbox did not start";
  Sleep(200);
  const std::string stored = "[MainWindow]\nx=100\ny=80\nw=850\nh=650\n";
  for (const char* how : {"maximised", "minimised"}) {
    SCOPED_TRACE(how);
    o.WriteConfig(stored);
    testsupport::Child first = o.Start({});
    ASSERT_TRUE(o.WaitServing(first.pid));
    uint64_t window = 0;
    // The mapped frame: before it is shown, the process's only top level can be the toolkit's
    // hidden leader window, which the window manager never maximises.
    for (int i = 0; i < 200 && !window; i++) {
      const std::vector<uint64_t> shown = platform::X11_TopLevelsOfProcess(first.pid, true);
      if (!shown.empty()) window = shown.front();
      if (!window) Sleep(50);
    }
    ASSERT_NE(window, 0u);
    const bool maximise = std::string(how) == "maximised";
    const char* state = maximise ? "_NET_WM_STATE_MAXIMIZED_HORZ" : "_NET_WM_STATE_HIDDEN";
    for (int i = 0; i < 100 && !HasWmState(window, state); i++) {
      if (maximise)
        WmState(window, "_NET_WM_STATE_MAXIMIZED_VERT");
      else
        Iconify(window);
      Sleep(200);
    }
    ASSERT_TRUE(HasWmState(window, state));
    if (!maximise) {
      // A command from a later start brings the minimised window back, and it is minimised again.
      EXPECT_EQ(o.HandOver({"\\alpha"}), 0);
      bool back = false;
      for (int i = 0; i < 50 && !back; i++) {
        Sleep(100);
        back = !HasWmState(window, state);
      }
      EXPECT_TRUE(back) << "the window stayed minimised";
      for (int i = 0; i < 50 && !HasWmState(window, state); i++) {
        Iconify(window);
        Sleep(200);
      }
      ASSERT_TRUE(HasWmState(window, state));
    }
    Sleep(300);
    EXPECT_EQ(Stop(first), 0);
    const std::string conf = o.Config();
    EXPECT_TRUE(Has(conf, "x=100\ny=80\nw=850\nh=650\n")) << conf;
    EXPECT_EQ(Has(conf, "Max=1"), std::string(how) == "maximised") << conf;
  }
  // The next start opens un-maximised at the stored place.
  testsupport::Child next = o.Start({});
  ASSERT_TRUE(o.WaitServing(next.pid));
  Sleep(300);
  const std::string rect = FrameRect(Dump(next), next.pid);
  EXPECT_TRUE(Has(rect, " 850 650")) << rect;
  EXPECT_EQ(Stop(next), 0);
  kill(wm.pid, SIGTERM);
  testsupport::Finish(wm, nullptr);
}

}  // namespace
