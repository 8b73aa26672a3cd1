// The per-process parts of downloads and generators, in the attached unit-test process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/msgbox.h"
#include "platform/setupchannel.h"
#include "testsupport.h"
#include "tns.h"

namespace {

int NoQuit(unsigned) { return 0; }

// The newest message texts joined, newest last.
std::string NewestMessages(int n) {
  char* texts[64];
  int got = TNSGetMessages(texts, n < 64 ? n : 64);
  std::string out;
  for (int i = got - 1; i >= 0; i--) out += std::string(texts[i]) + "\n";
  return out;
}

TEST(Processes, WakeMaskFollowsWaitPassMsg) {
  TNSWindow self = static_cast<TNSWindow>(getpid());
  struct Case {
    int word;
    TNSWindow parent;
    bool gui;
    unsigned mask;
  };
  const Case cases[] = {
      {-1, self, true, 0},       // OFF
      {0, self, true, 1279},     // AUTO: our own window and a GUI
      {0, self, false, 0},       // AUTO without a GUI: nothing to pump
      {0, 0, true, 0},           // AUTO without a window
      {0, self + 1, true, 0},    // AUTO with another program's window
      {1279, 0, false, 1279},    // ON
      {0x10, 0, false, 0x10},    // a mask of the caller's choice
  };
  for (const Case& c : cases) {
    tns::SetWaitPassMSG(c.word);
    TNSSetWaitHook(c.gui ? NoQuit : nullptr);
    EXPECT_EQ(tns::WakeMask(c.parent), c.mask) << "word " << c.word << " gui " << c.gui;
  }
  tns::SetWaitPassMSG(0);
  EXPECT_EQ(TNSSetWaitHook(nullptr), nullptr);
}

TEST(Processes, ParentWindowIsALiveProgram) {
  std::string self = std::to_string(getpid());
  setenv("VARNELMASTERWINDOW", self.c_str(), 1);
  EXPECT_EQ(tns::ParentWindow(), static_cast<TNSWindow>(getpid()));
  for (const char* value : {"", "0", "x1", "1x", "-1", "+1", "99999999999", "18446744073709551616"}) {
    setenv("VARNELMASTERWINDOW", value, 1);
    EXPECT_EQ(tns::ParentWindow(), 0u) << value;
  }
  setenv("VARNELMASTERWINDOW", (std::string(129 - self.size(), '0') + self).c_str(), 1);
  EXPECT_EQ(tns::ParentWindow(), 0u) << "longer than 128 characters";
  unsetenv("VARNELMASTERWINDOW");
  EXPECT_EQ(tns::ParentWindow(), 0u);
}

TEST(Processes, NamesHandedToOtherPrograms) {
  for (const char* good : {"a.tex", "a b.tex", "$(x)", "a\"b", "x-y", "\xc3\xa4.tex"}) EXPECT_TRUE(tns::AcceptableName(good)) << good;
  for (const char* bad : {"", "-x", "--help", "a\nb", "a\rb", "a\tb", "\x7f", "\x1b[1m"}) EXPECT_FALSE(tns::AcceptableName(bad)) << bad;
  EXPECT_FALSE(tns::AcceptableName(nullptr));
}

TEST(Processes, RunProcessFromACommandLine) {
  EXPECT_TRUE(tns::Run_Process("\"/bin/true\" a \"b c\"", 0, 1, 0, nullptr));
  std::string log = NewestMessages(3);
  EXPECT_NE(log.find("Running: /bin/true"), std::string::npos) << log;
  EXPECT_NE(log.find("CmdLine+: /bin/true a \"b c\""), std::string::npos) << log;
  EXPECT_NE(log.find("CmdLine*: a \"b c\""), std::string::npos) << log;

  // An unterminated quote takes the rest as the program; it does not exist.
  EXPECT_FALSE(tns::Run_Process("\"/bin/true a", 0, 1, 0, nullptr));
  log = NewestMessages(6);
  EXPECT_NE(log.find("ERROR malformed command: \"/bin/true a"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: /bin/true a: No such file or directory"), std::string::npos) << log;
  EXPECT_FALSE(tns::Run_Process("/bin/true\n", 0, 1, 0, nullptr)) << "a control character";

  // Elevation does not exist: said once, the program runs all the same.
  platform::ChildProcess child;
  EXPECT_TRUE(tns::Run_Process("true", 0, 0, 1, &child));
  EXPECT_EQ(platform::Process_Wait(child, 10000), 1);
  EXPECT_EQ(child.exitCode, 0);
  platform::Process_Close(child);
  EXPECT_TRUE(tns::Run_Process("true", 0, 1, 1, nullptr));
  log = NewestMessages(20);
  size_t first = log.find("Elevation is not available");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("Elevation is not available", first + 1), std::string::npos) << "once per process";
}

int g_boxes = 0;
int RetryOnceThenCancel(const char* text, const char* caption, int yesNo, int cancel, int icon) {
  EXPECT_STREQ(text, "Download Server isn't ready...\nYou can retry or cancel operation ...");
  EXPECT_STREQ(caption, "Lgsigq HbV Downloading problem");
  EXPECT_EQ(yesNo, 0);
  EXPECT_EQ(cancel, 1);
  EXPECT_EQ(icon, platform::IconWarning);
  return ++g_boxes < 2 ? 1 : -1;
}

TEST(Processes, WithAGuiTheBusyServerBoxAsksEveryStepAndCancelGivesUp) {
  // A channel of our own: a private runtime folder for the objects made from now on.
  std::string dir = testsupport::MakeTempDir("busy");
  std::string run = dir + "/run";
  mkdir(run.c_str(), 0700);
  const char* old = getenv("XDG_RUNTIME_DIR");
  std::string oldValue = old ? old : "";
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);

  platform::SetupServer server;
  std::string error;
  ASSERT_TRUE(platform::SetupServer_Open(server, error)) << error;
  EXPECT_TRUE(tns::SetupServerRunning());
  // The server stays busy: it takes nobody for now.
  platform::SetMessageBoxHook(RetryOnceThenCancel);
  TNSSetWaitHook(NoQuit);
  g_boxes = 0;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tns::Send_SetupRequest(0, "pkg", 0), 0);
  EXPECT_EQ(g_boxes, 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200)) << "a box after each 100 ms";
  TNSSetWaitHook(nullptr);
  platform::SetMessageBoxHook(nullptr);

  // The cancelled requester is gone: the server meets no request from it.
  platform::SetupConnection requester;
  TNSSetupRequest request;
  EXPECT_EQ(platform::SetupServer_Next(server, requester, request, 200), 0);
  platform::SetupServer_Close(server);
  EXPECT_FALSE(tns::SetupServerRunning());
  EXPECT_EQ(tns::Send_SetupRequest(0, "pkg", 0), 0) << "no server";

  if (old) setenv("XDG_RUNTIME_DIR", oldValue.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  testsupport::RemoveTree(dir);
}

}  // namespace
