// The GUI test harness: the virtual X server, the GUI library in-process, pictures and input.
#include "gui.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/init.h>
#include <wx/uiaction.h>
#include <wx/window.h>
#include <wx/wx.h>

#include "ParvexTools.h"
#include "shell/app.h"

namespace testsupport {

namespace {

// Above 0 it is the server's process id, -1 means not started, and 0 means the start failed and is
// not to be repeated.
pid_t g_xvfb = -1;
std::string g_display;

void StopXvfb() {
  if (g_xvfb > 0) {
    // Waiting after the signal reaps the child, so no zombie remains. Resetting the id makes a
    // second call harmless.
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    g_xvfb = -1;
  }
}

}  // namespace

// Starts the server on the first call and returns the same display afterwards; an empty string
// means there is none. Xvfb picks a free display number itself and reports it through the pipe, so
// parallel tests don't compete for a fixed one.
std::string XDisplay() {
  if (!g_display.empty() || g_xvfb == 0) return g_display;
  int fds[2];
  if (pipe(fds) != 0) return g_display;
  // The server gets the pipe's write end as a number in its arguments; the descriptor stays open
  // across exec.
  std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", "1920x1040x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The server goes with the test process, even when that one dies without its exit handlers.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    close(fds[0]);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // The parent must give up its copy of the write end. Otherwise a server that dies early would
  // cause no end of file, and the loop below would wait for its full timeout.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    g_xvfb = 0;
    return g_display;
  }
  g_xvfb = pid;
  atexit(StopXvfb);
  std::string number;
  struct pollfd p = {fds[0], POLLIN, 0};
  // Waits up to ten seconds for each byte and stops at the newline: "99" and a newline give the
  // display ":99".
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    StopXvfb();
    // Has to follow StopXvfb, which sets the id to -1.
    g_xvfb = 0;  // no server: do not try again
  } else {
    g_display = ":" + number;
  }
  return g_display;
}

// A runtime folder of the installation's own: its instance locks and shared objects are then
// apart from those of every other test that runs at the same time.
std::string RuntimeFolder(const Installation& inst) {
  std::string folder = inst.root + "/runtime";
  mkdir(folder.c_str(), 0700);
  return folder;
}

// Builds the variables for a child process and leaves this process's own environment alone.
// Without an installation it holds just the display settings.
std::vector<std::string> GuiEnvironment(const Installation* inst) {
  std::vector<std::string> env;
  if (inst) {
    env = inst->Environment();
    env.push_back("XDG_RUNTIME_DIR=" + RuntimeFolder(*inst));
  }
  env.push_back("DISPLAY=" + XDisplay());
  env.push_back("GTK_THEME=Adwaita");
  env.push_back("GDK_BACKEND=x11");
  env.push_back("NO_AT_BRIDGE=1");
  return env;
}

Installation AttachGuiInstallation(const std::string& tag, const char* iniText) {
  Installation inst = MakeInstallation(tag, {}, iniText);
  // The environment is set before the attach below, so the library already sees the test's folders
  // when it starts up.
  setenv("APPDATA", inst.profile.c_str(), 1);
  setenv("VARNEL_SYSCONFDIR", inst.system.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", RuntimeFolder(inst).c_str(), 1);
  std::string display = XDisplay();
  setenv("DISPLAY", display.c_str(), 1);
  setenv("GTK_THEME", "Adwaita", 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  std::string library = inst.bin + "/libParvex.so";
  std::string path = inst.bin + "/shelltest";
  if (TNSToolAttach(library.c_str(), path.c_str()) != 1) {
    RemoveTree(inst.root);
    // An empty root tells the caller that the attach failed; the folder has been removed by then.
    inst.root.clear();
  }
  return inst;
}

bool StartGuiInProcess() {
  if (wxTheApp) return true;
  if (XDisplay().empty()) return false;
  setenv("DISPLAY", XDisplay().c_str(), 1);
  setenv("GTK_THEME", "Adwaita", 1);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  wxApp::SetInstance(Shell_NewApp());
  // Static, because the toolkit may refer to the arguments long after this function has returned.
  static int argc = 1;
  static char name[] = "shelltest";
  static char* argv[] = {name, nullptr};
  if (!wxEntryStart(argc, argv)) return false;
  wxInitAllImageHandlers();
  return wxTheApp->CallOnInit();
}

void PumpEvents(int ms) {
  // Rounds up to steps of 10 ms: 25 gives three rounds, then a last Yield for events that arrived
  // during the final sleep.
  for (int waited = 0; waited < ms; waited += 10) {
    wxTheApp->Yield(true);
    wxMilliSleep(10);
  }
  wxTheApp->Yield(true);
}

bool WindowPicture(wxWindow* window, wxImage& picture) {
  // The picture is copied from the screen, so the window must be visible, and whatever covers it
  // appears in the picture.
  wxRect r = window->GetScreenRect();
  if (r.width <= 0 || r.height <= 0) return false;
  wxBitmap bitmap(r.width, r.height, 24);
  wxMemoryDC memory(bitmap);
  wxScreenDC screen;
  memory.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
  // Releases the bitmap from the drawing context, so that the drawing is finished before the
  // conversion reads it.
  memory.SelectObject(wxNullBitmap);
  picture = bitmap.ConvertToImage();
  return picture.IsOk();
}

bool SamePicture(const std::string& png, const std::string& golden, std::string* report) {
  std::string out;
  int r = Run({"/usr/bin/python3", SourceTree() + "/testsupport/pagecompare.py", "--compare", png, golden, "--block",
               "4", "--bound", "0.5", "--level", "32"},
              {}, &out);
  // Filled on success as well, so a test can show the comparison's output either way.
  if (report) *report = out;
  return r == 0;
}

void ClickAt(int x, int y) {
  wxUIActionSimulator sim;
  sim.MouseMove(x, y);
  // Lets the window handle the pointer's arrival before the button is pressed. The coordinates are
  // those of the screen, not of a window.
  PumpEvents(20);
  sim.MouseClick();
  PumpEvents(20);
}

void TypeText(const std::string& text) {
  wxUIActionSimulator sim;
  sim.Text(text.c_str());
  PumpEvents(20);
}

}  // namespace testsupport
