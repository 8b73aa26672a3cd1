// Downloads through the stand-in package manager: as the download server and as a started
// program, with real processes on throw-away installations.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "standins/standins.h"
#include "testsupport.h"

namespace {

using standins::Count;
using standins::FinishWithin;

class SetupTest : public standins::StandinTest {};

TEST_F(SetupTest, DownloadThroughTheServer) {
  std::string out = Tns({"running"});
  EXPECT_NE(out.find("result=0"), std::string::npos) << "no server yet";
  StartServer();
  out = Tns({"running"});
  EXPECT_NE(out.find("result=1"), std::string::npos);

  Package("amsfonts", "fonts/a.tfm");
  out = Tns({"--notify", "--netindex", "/net/index.ls-R", "download", ":amsfonts:fonts/a.tfm"});
  EXPECT_NE(out.find("result=1"), std::string::npos) << out;
  size_t start = out.find("STATE [Download]"), end = out.find("STATE null");
  EXPECT_NE(start, std::string::npos);
  // Both positions are checked first because npos is the largest size_t: a missing end marker
  // would pass the order check below.
  EXPECT_NE(end, std::string::npos);
  EXPECT_LT(start, end);
  for (const char* logged : {"INFO: Downloading :amsfonts:fonts/a.tfm", "INFO: Download Dir = /the/download/folder",
                             "INFO: Downloading and Installing: /net/index.ls-R+amsfonts",
                             "INFO: Waiting server responce ... Event+Process"})
    EXPECT_NE(out.find(logged), std::string::npos) << logged << "\n" << out;
  // Both log lines are searched as one string, so nothing may be logged between the request and
  // its installation.
  EXPECT_NE(SetupLog().find("request window=0 item=[amsfonts]\ninstalled [amsfonts]"), std::string::npos) << SetupLog();
  EXPECT_EQ(testsupport::ReadFile(inst_.root + "/texmf/fonts/a.tfm"), "from amsfonts\n");
}

TEST_F(SetupTest, RequesterWindowComesFromTheEnvironment) {
  StartServer();
  // The test's own process id serves as the valid window, since this process surely lives during
  // the download.
  std::string self = std::to_string(getpid());
  struct Case {
    std::string value, window;
  };
  // A window is a live program's process; anything else is no window.
  const Case cases[] = {{self, self}, {"", "0"}, {"12ab", "0"}, {"-" + self, "0"}, {"999999999", "0"},
                        {std::string(129, '1'), "0"}};
  int n = 0;
  for (const Case& c : cases) {
    // A fresh name for each case keeps the search below from matching a request that an earlier
    // case logged.
    std::string package = "pkg" + std::to_string(n++);
    std::string out = Tns({"download", ":" + package + ":x"}, {"VARNELMASTERWINDOW=" + c.value});
    EXPECT_NE(out.find("result=1"), std::string::npos) << out;
    EXPECT_NE(SetupLog().find("request window=" + c.window + " item=[" + package + "]"), std::string::npos)
        << "VARNELMASTERWINDOW=" << c.value << "\n" << SetupLog();
  }
}

TEST_F(SetupTest, BusyServerServesTheNextRequesterAfterwards) {
  // Two installations of one user share the channel; each has its own download mutex.
  testsupport::Installation other = testsupport::MakeInstallation("h2b", {});
  std::filesystem::copy_file(standins::StandinFolder() + "/tnsprocs", other.bin + "/tnsprocs");
  std::vector<std::string> otherEnv = other.Environment();
  // The second installation must use the fixture's runtime folder, because the server started
  // below has its channel there.
  otherEnv.push_back("XDG_RUNTIME_DIR=" + run_);

  StartServer({"STANDIN_SETUP_DELAY_MS=900"});
  testsupport::Child first = StartTns({"download", ":first:x"});
  // After 300 ms the server should be inside the first installation, which sleeps 900 ms, so the
  // second request arrives with about 600 ms still to wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  testsupport::Child second = testsupport::Start({other.bin + "/tnsprocs", "download", ":second:x"}, otherEnv);
  std::string out1, out2;
  EXPECT_EQ(FinishWithin(first, 30, &out1), 0);
  EXPECT_EQ(FinishWithin(second, 30, &out2), 0);
  EXPECT_NE(out1.find("result=1"), std::string::npos) << out1;
  EXPECT_NE(out2.find("result=1"), std::string::npos) << out2;
  std::string log = SetupLog();
  EXPECT_LT(log.find("item=[first]"), log.find("installed [first]"));
  // Together with the check above this demands the order request first, installed first, request
  // second. If "installed [first]" were missing, its npos could not be less than anything and this
  // check would fail.
  EXPECT_LT(log.find("installed [first]"), log.find("item=[second]")) << "one request at a time:\n" << log;
  // Without a GUI nobody can answer the box: it is shown once, however long the wait.
  const char* box = "Lgsigq HbV Downloading problem: Download Server isn't ready...";
  // The second requester must meet the busy server, so the box is due exactly once. The first may
  // find the server free at once, so for it no box is fine too.
  EXPECT_EQ(Count(out2, box), 1u) << out2;
  EXPECT_LE(Count(out1, box), 1u) << out1;
  // TearDown() removes just the fixture's own installation.
  testsupport::RemoveTree(other.root);
}

TEST_F(SetupTest, ServerDyingMidRequestIsAFailureAndTheChannelRecovers) {
  // With this variable the server logs the request and then kills itself with SIGKILL, so the
  // requester never gets an answer.
  StartServer({"STANDIN_SETUP_DIE=1"});
  auto start = std::chrono::steady_clock::now();
  std::string out = Tns({"download", ":doomed:x"});
  EXPECT_NE(out.find("result=0"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: Server terminated prematurelly ..."), std::string::npos) << out;
  // Tns() would allow 30 s. The tighter limit shows that the server's death itself ends the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  StopServers();

  // Its socket is left behind, but nobody answers on it: no server, and no setup to start.
  out = Tns({"running"});
  EXPECT_NE(out.find("result=0"), std::string::npos);
  // StartServer() had copied setup into the bin folder, where the library would find and start it.
  std::remove((inst_.bin + "/setup").c_str());
  out = Tns({"download", ":nosetup:x"});
  EXPECT_NE(out.find("result=0"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: " + inst_.root + "/WIN32/setup"), std::string::npos) << out;

  // A new server takes the channel over and serves.
  StartServer();
  out = Tns({"download", ":after:x"});
  EXPECT_NE(out.find("result=1"), std::string::npos) << out;
  EXPECT_NE(SetupLog().find("item=[after]"), std::string::npos);
}

TEST_F(SetupTest, StartedSetupEndsTheWaitWithItsEventAndStaysAsServer) {
  Copy("setup");
  Package("first", "tex/first.sty");
  auto start = std::chrono::steady_clock::now();
  // Setup stays alive for 20 s after the installation, so a result within 10 s cannot come from
  // the end of its process.
  std::string out = Tns({"--netindex", "/net/idx", "download", ":first:tex/first.sty"}, {"STANDIN_SETUP_STAY_MS=20000"});
  EXPECT_NE(out.find("result=1"), std::string::npos) << out;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the event ended the wait";
  for (std::string logged : {"Running \"" + inst_.bin + "/setup\" -w0 -d \"/net/idx+first\"",
                             std::string("INFO: Waiting Event+Process"), std::string("INFO: Task comleted.... Closing handles...")})
    EXPECT_NE(out.find(logged), std::string::npos) << logged << "\n" << out;
  // rfind with position 0 tests for a prefix: the log goes on with the server's process id, which
  // is not known here.
  EXPECT_EQ(SetupLog().rfind("start argc=3 [-w0] [-d] [/net/idx+first]\ninstalled [first]\nserver ", 0), 0u) << SetupLog();
  EXPECT_TRUE(std::filesystem::exists(inst_.root + "/texmf/tex/first.sty"));

  // It stayed as the server: the next download goes over the channel.
  out = Tns({"download", ":second:x"});
  EXPECT_NE(out.find("INFO: Waiting server responce ..."), std::string::npos) << out;
  EXPECT_NE(SetupLog().find("request window=0 item=[second]"), std::string::npos) << SetupLog();
}

TEST_F(SetupTest, StartedSetupIsFoundAndWaitedFor) {
  struct Case {
    std::string name, folder, runAs;
  };
  // The third field is passed as the last argument of download: "1" goes with setup and "0" with
  // setup-noadm. The last case leaves the bin folder without either, so the copy under WIN32 must
  // be found.
  const Case cases[] = {{"setup", inst_.bin, "1"}, {"setup-noadm", inst_.bin, "0"}, {"setup", inst_.root + "/WIN32", "1"}};
  for (const Case& c : cases) {
    // Leftovers of the previous case would be found instead of the copy under test.
    std::filesystem::remove(inst_.bin + "/setup");
    std::filesystem::remove(inst_.bin + "/setup-noadm");
    std::filesystem::remove_all(inst_.root + "/WIN32");
    Copy("setup", c.name, c.folder);
    std::remove((inst_.root + "/setup.log").c_str());
    // Without its event setup is waited for to its end.
    std::string out = Tns({"download", ":p:x", c.runAs}, {"STANDIN_SETUP_NO_EVENT=1", "STANDIN_SETUP_DELAY_MS=300"});
    EXPECT_NE(out.find("result=1"), std::string::npos) << c.folder << "/" << c.name << "\n" << out;
    EXPECT_NE(out.find("Running \"" + c.folder + "/" + c.name + "\""), std::string::npos) << out;
    // Without --netindex the part before the plus is empty, hence "+p". No server line follows, as
    // STANDIN_SETUP_STAY_MS is not set and setup ends after installing.
    EXPECT_EQ(SetupLog(), "start argc=3 [-w0] [-d] [+p]\ninstalled [p]\n") << c.name;
  }
}

TEST_F(SetupTest, QuitRequestDuringTheWaitIsNoSuccess) {
  // Over the channel ...
  StartServer({"STANDIN_SETUP_DELAY_MS=2500"});
  auto start = std::chrono::steady_clock::now();
  std::string out = Tns({"--wait-pass", "1279", "--quit-after", "300", "download", ":slow:x"});
  EXPECT_NE(out.find("result=0"), std::string::npos) << out;
  EXPECT_NE(out.find("INFO: Waiting server responce ... Event+Process+MSG"), std::string::npos) << out;
  EXPECT_NE(out.find("INFO: LoopForMultipleObjects ... "), std::string::npos) << out;
  EXPECT_NE(out.find("quit request"), std::string::npos) << out;
  // The limit lies below the 2500 ms installation, so the quit request must have ended the wait,
  // not the server's answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
  // ... the channel is not stuck: the next request waits for the server and is served.
  out = Tns({"download", ":next:x"});
  EXPECT_NE(out.find("result=1"), std::string::npos) << out;
  StopServers();

  // ... and while a started setup works, with a mask that lets no paint requests through.
  std::remove((run_ + "/Lgsigq HbV Setup Command Window").c_str());
  Copy("setup");
  // Setup works for 1500 ms and sets no event, so neither its end nor the event can come before
  // the quit at 300 ms.
  out = Tns({"--wait-pass", "1", "--quit-after", "300", "download", ":slow2:x"},
            {"STANDIN_SETUP_NO_EVENT=1", "STANDIN_SETUP_DELAY_MS=1500"});
  EXPECT_NE(out.find("result=0"), std::string::npos) << out;
  EXPECT_NE(out.find("INFO: Waiting Event+Process+MSG-WM_PAINT"), std::string::npos) << out;
  EXPECT_NE(out.find("INFO: LoopForMultipleObjects ... Work around WM_PAINT"), std::string::npos) << out;
}

TEST_F(SetupTest, HostilePackageNamesAreOneArgumentOrRefused) {
  StartServer();
  for (std::string package : {"pkg$(touch PWNED)", "it's \"quoted\"", "a;b|c&d>e", "`touch PWNED`"}) {
    std::string out = Tns({"download", ":" + package + ":x"});
    EXPECT_NE(out.find("result=1"), std::string::npos) << out;
    EXPECT_NE(SetupLog().find("item=[" + package + "]"), std::string::npos) << SetupLog();
  }
  StopServers();
  std::remove((run_ + "/Lgsigq HbV Setup Command Window").c_str());
  // With no server the name travels on setup's command line instead. argc=3 in the log shows that
  // its spaces and quotes did not split it.
  std::string out = Tns({"download", ":$(touch PWNED) \"x\":y"});
  EXPECT_NE(SetupLog().find("start argc=3 [-w0] [-d] [+$(touch PWNED) \"x\"]"), std::string::npos) << SetupLog();

  // Setup is still in the bin folder, so a name that slipped through would start it and leave a
  // new line in the emptied log.
  std::remove((inst_.root + "/setup.log").c_str());
  for (std::string package : {std::string("a\nb"), std::string("tab\there"), std::string("-option"), std::string(""),
                              std::string(300, 'p')}) {
    out = Tns({"download", ":" + package + ":x"});
    EXPECT_NE(out.find("result=0"), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR: Refused to download the package: "), std::string::npos) << out;
  }
  EXPECT_EQ(SetupLog(), "") << "nothing was started for a refused name";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(inst_.root))
    EXPECT_EQ(entry.path().filename().string().find("PWNED"), std::string::npos) << entry.path();
  // The relative path covers the test's working directory, which the search through the
  // installation does not reach.
  EXPECT_FALSE(std::filesystem::exists("PWNED"));
}

}  // namespace
