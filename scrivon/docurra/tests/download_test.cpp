// Downloads from a python3 http.server on 127.0.0.1, through `docurra --open --dry-run` in a
// throw-away installation, and the pieces in process.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "docurra/download.h"
#include "docurra_tests.h"
#include "testsupport.h"

namespace fs = std::filesystem;

TEST(DocurraDownload, PiecesInProcess) {
  EXPECT_EQ(docurra::Progress_Value(0, 100, 0, 16777216), 0);
  // 8388608 is half of 16777216, so the value lies halfway between 0 and 100.
  EXPECT_EQ(docurra::Progress_Value(0, 100, 8388608, 16777216), 50);
  EXPECT_EQ(docurra::Progress_Value(0, 100, 30ll << 20, 16777216), 100);  // past the expected size
  // Far beyond 32 bits, this count must still end at the upper bound and not wrap round.
  EXPECT_EQ(docurra::Progress_Value(0, 100, 1ll << 40, 16777216), 100);
  // A name is refused for a "..", "." or empty component, a leading "/", a backslash, a control
  // character or no text at all.
  for (const char* bad : {"../x.pdf", "a/../../x.pdf", "/etc/x.pdf", "a\\..\\x.pdf", "a//b.pdf", "./a.pdf", "", "a\nb"})
    EXPECT_FALSE(docurra::Safe_Document_Name(bad)) << bad;
  // Two dots inside a component, as in "a..b.pdf", do not make it a parent folder.
  for (const char* good : {"latex/guide.pdf", "a..b.pdf", "x.pdf"}) EXPECT_TRUE(docurra::Safe_Document_Name(good)) << good;
}

TEST(DocurraDownload, FromLoopbackServer) {
  testsupport::Child server = testsupport::Start({"/usr/bin/python3", testsupport::SourceTree() +
                                                                          "/scrivon/docurra/tests/docserver.py"},
                                                 {}, false);
  std::string port;
  // The server reports its port on its first line; waiting for it also keeps the first request
  // from being sent before the port is known.
  ASSERT_TRUE(testsupport::ReadLine(server, port));
  const std::string base = "http://127.0.0.1:" + port;
  const std::string ini = testsupport::ReadFile(testsupport::InstallationTree() + "/TEXMF.INI");
  testsupport::Installation inst = testsupport::MakeInstallation("docurra-get", {"docurra"}, ini.c_str());
  const std::string home = inst.root + "/home";
  fs::create_directories(home);
  const std::string local = home + "/.cache/Varnel/doc/";
  const struct {
    const char* server;  // the DOCSERVER path after the base
    const char* name;
    int status;
    // Whether a file stands under its final name afterwards, which is separate from the status: a
    // complete but unusable PDF is kept and the open still fails.
    bool kept;
  } cases[] = {
      {"/ok", "latex/guide.pdf", 0, true},
      {"/ok", "notes/readme.txt", 0, true},
      {"/redir", "latex/redir.pdf", 0, true},
      {"/loop", "latex/loop.pdf", 1, false},
      {"/far", "latex/far.pdf", 1, false},  // more than 5 redirects
      {"/ftp", "latex/ftp.pdf", 1, false},
      {"/missing", "latex/missing.pdf", 1, false},
      {"/missing", "latex/missing.txt", 1, false},  // a 404 page is no document of any type
      {"/cut", "latex/cut.pdf", 1, false},
      {"/bad", "latex/bad.pdf", 1, true},  // kept, refused by the check, fetched again next time
      {"/ok", "../escape.pdf", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> env = inst.Environment();
    env.push_back("HOME=" + home);
    // No desktop associations: a PDF viewer installed on the machine is not taken.
    for (const char* key : {"XDG_CONFIG_HOME=", "XDG_CONFIG_DIRS=", "XDG_DATA_HOME=", "XDG_DATA_DIRS="})
      env.push_back(key + home + "/no-desktop");
    // Each row starts a new process, which reads the server's address from this file, so the path
    // after the base selects the server's behaviour.
    testsupport::WriteFile(inst.root + "/TEXMF.INI", ini + "\n[memory]\nDOCSERVER=" + base + c.server + "\n");
    std::string out;
    testsupport::Child child =
        testsupport::Start({inst.bin + "/docurra", "--open", "--dry-run", std::string(c.name) + "#page=1"}, env, true);
    EXPECT_EQ(testsupport::Finish(child, &out), c.status) << out;
    EXPECT_EQ(fs::exists(local + c.name), c.kept) << out;
    // Holds for every row, failed ones included: an unfinished transfer may leave nothing behind.
    EXPECT_FALSE(fs::exists(local + c.name + ".part"));
    if (c.kept && c.status == 0) {
      // The opened file must be the local copy and not the server's address.
      EXPECT_NE(out.find("default \"" + local + c.name + "\""), std::string::npos) << out;
    }
  }
  // From the doc folder, "../escape.pdf" would land here, one level up.
  EXPECT_FALSE(fs::exists(home + "/.cache/Varnel/escape.pdf"));
  // The cache folder is open to its owner and to nobody else.
  EXPECT_EQ(fs::status(home + "/.cache/Varnel").permissions() & fs::perms::all, fs::perms::owner_all);
  // a bad local copy is fetched again; a good one is used without the server
  testsupport::WriteFile(local + "latex/again.pdf", "%PDF-2.0 broken");
  std::vector<std::string> env = inst.Environment();
  env.push_back("HOME=" + home);
  testsupport::WriteFile(inst.root + "/TEXMF.INI", ini + "\n[memory]\nDOCSERVER=" + base + "/ok\n");
  std::string out;
  testsupport::Child again = testsupport::Start({inst.bin + "/docurra", "--open", "--dry-run", "latex/again.pdf"}, env);
  EXPECT_EQ(testsupport::Finish(again, &out), 0) << out;
  // The planted copy began with "%PDF-2.0", which the check refuses, so the new header proves that
  // it was replaced.
  EXPECT_EQ(testsupport::ReadFile(local + "latex/again.pdf").substr(0, 8), "%PDF-1.4");
  // With this path the server answers 404, so success can only come from the copy on disk.
  testsupport::WriteFile(inst.root + "/TEXMF.INI", ini + "\n[memory]\nDOCSERVER=" + base + "/missing\n");
  out.clear();
  testsupport::Child cached = testsupport::Start({inst.bin + "/docurra", "--open", "--dry-run", "latex/again.pdf"}, env);
  EXPECT_EQ(testsupport::Finish(cached, &out), 0) << out;
  // no server: not accessible, logged
  testsupport::WriteFile(inst.root + "/TEXMF.INI", ini);
  out.clear();
  testsupport::Child none = testsupport::Start({inst.bin + "/docurra", "--open", "--dry-run", "latex/nowhere.pdf"}, env);
  EXPECT_EQ(testsupport::Finish(none, &out), 1) << out;
  EXPECT_NE(out.find("ERROR: Not accessible the document: latex/nowhere.pdf"), std::string::npos) << out;
  // The server does not end by itself; it is stopped first, because Finish waits for the process.
  kill(server.pid, SIGTERM);
  testsupport::Finish(server, nullptr);
  testsupport::RemoveTree(inst.root);
}
