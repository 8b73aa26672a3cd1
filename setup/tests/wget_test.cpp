// The package manager's downloader against a loopback server (httpserve.py, http and https with
// a self-signed certificate from openssl) and zlib's CRC-32 (python3).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback.h"
#include "testsupport.h"
#include "vrp/crc.h"
#include "vrp/wget.h"

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

using vrptest::Server;

struct Fetched {
  int exit = -1;
  std::string messages;  // the standard error stream (written before the result)
  int status = -1;
  std::string crc, bytes, reply;
};

Fetched Fetch(const std::string& arguments) {
  std::string out;
  Fetched f;
  f.exit = testsupport::Run({testsupport::InstallationTree() + "/bin/vrptool", "fetch", arguments}, {}, &out);
  size_t at = out.rfind("status ");
  if (at == std::string::npos) {
    f.messages = out;
    return f;
  }
  f.messages = out.substr(0, at);
  std::string result = out.substr(at);
  size_t reply = result.find("\nreply\n");
  if (reply == std::string::npos) return f;
  f.reply = result.substr(reply + 7);
  char crc[32] = "", bytes[32] = "";
  sscanf(result.c_str(), "status %d\ncrc %31s\nbytes %31s", &f.status, crc, bytes);
  f.crc = crc;
  f.bytes = bytes;
  return f;
}

std::string Zlib_Crc(const std::string& file) {
  std::string out;
  testsupport::Run({"/usr/bin/python3", "-c", "import sys,zlib;print('%x'%zlib.crc32(open(sys.argv[1],'rb').read()),end='')", file},
                   {}, &out);
  return out;
}

// Lines of text, so that the reply never holds the word the parser looks for.
std::string Text_Of(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; line++) text += "line " + std::to_string(line) + " of the reply\n";
  return text.substr(0, size);
}

TEST(WGet, Names) {
  EXPECT_EQ(vrp::Download_Name("http://example.org/pub/a.vrp"), "a.vrp from example.org");
  EXPECT_EQ(vrp::Download_Name("https://abcdefghijklmnopqrstuvwxy/x\\b.vrp"), "b.vrp from abcdefghijklmnopqrst...");
  EXPECT_EQ(vrp::Download_Name("https://abcdefghijklmnopqrst/b.vrp"), "b.vrp from abcdefghijklmnopqrst");
  EXPECT_EQ(vrp::Download_Name("plain/name.vrp"), "plain/name.vrp");
}

TEST(WGet, EdgeCases) {
  std::string dir = testsupport::MakeTempDir("wget");
  std::string www = dir + "/www";
  mkdir(www.c_str(), 0755);
  mkdir((www + "/pkgs.net").c_str(), 0755);
  std::string big = Text_Of(10000);
  testsupport::WriteFile(www + "/big.txt", big);
  testsupport::WriteFile(www + "/pkgs.net/f.txt", "from the other host\n");
  testsupport::WriteFile(www + "/stay.txt", "kept\n");
  Server server(www, dir + "/port");
  ASSERT_FALSE(server.base.empty());

  // Into a file: the CRC is zlib's, the bytes are all there; the size unknown shows "%d KB".
  std::string out = dir + "/big.out";
  Fetched f = Fetch(server.base + "/big.txt -o" + out);
  EXPECT_EQ(f.exit, 0) << f.messages;
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(testsupport::ReadFile(out), big);
  EXPECT_EQ(f.crc, Zlib_Crc(out));
  EXPECT_EQ(f.bytes, "10000");
  EXPECT_EQ(f.reply, "");
  EXPECT_NE(f.messages.find("Downloading: big.txt from 127.0.0.1:"), std::string::npos) << f.messages;
  EXPECT_NE(f.messages.find("Transfered: 9 KB ("), std::string::npos) << f.messages;
  // With the expected size the text names both.
  f = Fetch("-s20480 '" + server.base + "/big.txt' -o" + out);
  EXPECT_NE(f.messages.find("Transfered: 9 KB of 20 KB (48)"), std::string::npos) << f.messages;

  // To memory: a reply of 10,000 bytes keeps its first 4,096.
  f = Fetch(server.base + "/big.txt -o");
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.reply, big.substr(0, 4096));
  EXPECT_EQ(f.bytes, "10000");
  // An output file that cannot be made: the reply goes to memory, status 0, no file.
  f = Fetch(server.base + "/stay.txt -o" + dir + "/no/such/folder/x");
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.reply, "kept\n");
  EXPECT_FALSE(Exists(dir + "/no"));

  // "-t": ".com" fails silently and the ".net" host serves; without ".com" it fails silently.
  f = Fetch(server.base + "/pkgs.com/f.txt -t -o");
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.reply, "from the other host\n");
  EXPECT_EQ(f.messages.find("Downloading Error"), std::string::npos) << f.messages;
  f = Fetch(server.base + "/pkgs.org/f.txt -t -o");
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.messages.find("Downloading Error"), std::string::npos) << f.messages;

  // A 404 fails with the box and leaves no file (not even an old one of that name).
  std::string missing = dir + "/missing.out";
  testsupport::WriteFile(missing, "old");
  f = Fetch(server.base + "/none.txt -o" + missing);
  EXPECT_EQ(f.exit, 1);
  EXPECT_EQ(f.status, 1);
  EXPECT_FALSE(Exists(missing));
  EXPECT_NE(f.messages.find("Downloading Error: InternetOpenUrl error [the server answered 404]\nCan't download the file:\n" +
                            server.base + "/none.txt"),
            std::string::npos)
      << f.messages;

  // Redirects: five are followed, a sixth fails.
  f = Fetch(server.base + "/redirect/4/stay.txt -o" + out);
  EXPECT_EQ(f.status, 0) << f.messages;
  EXPECT_EQ(testsupport::ReadFile(out), "kept\n");
  f = Fetch(server.base + "/redirect/5/stay.txt -o" + out);
  EXPECT_EQ(f.status, 1);
  EXPECT_FALSE(Exists(out));
  EXPECT_NE(f.messages.find("more than 5 redirects"), std::string::npos) << f.messages;

  // Other schemes and no address at all.
  f = Fetch("file:///etc/passwd -o");
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.reply, "");
  EXPECT_NE(f.messages.find("Refused address 'file:///etc/passwd'"), std::string::npos) << f.messages;
  f = Fetch("-o");
  EXPECT_EQ(f.status, 2);
  f = Fetch(server.base + "/stay.txt -x -o");
  EXPECT_NE(f.messages.find("Downloading Error: Unknown argument: -x"), std::string::npos) << f.messages;
  EXPECT_EQ(f.status, 0);
  testsupport::RemoveTree(dir);
}

TEST(WGet, SelfSignedRefused) {
  std::string dir = testsupport::MakeTempDir("wgettls");
  std::string www = dir + "/www";
  mkdir(www.c_str(), 0755);
  testsupport::WriteFile(www + "/a.txt", "secret\n");
  std::string out;
  ASSERT_EQ(testsupport::Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
                              "-days", "1", "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"},
                             {}, &out),
            0)
      << out;
  Server server(www, dir + "/port", {dir + "/cert.pem", dir + "/key.pem"});
  Fetched f = Fetch(server.base + "/a.txt -o");
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.reply, "");
  EXPECT_NE(f.messages.find("Downloading Error: InternetOpenUrl error ["), std::string::npos) << f.messages;
  EXPECT_NE(f.messages.find("certificate"), std::string::npos) << f.messages;
  testsupport::RemoveTree(dir);
}

// Cancels on the first bytes: the transfer ends at its next step and leaves no file.
class Cancelling_View : public vrp::Download_View {
 public:
  void Begin(const std::string&) override {}
  void Progress(int64_t, const std::string&) override {
    calls++;
    vrp::WGet_Cancel();
  }
  void End() override {}
  int calls = 0;
};

TEST(WGet, CancelInTheMiddle) {
  std::string dir = testsupport::MakeTempDir("wgetcancel");
  std::string www = dir + "/www";
  mkdir(www.c_str(), 0755);
  testsupport::WriteFile(www + "/large.bin", std::string(4 << 20, 'x'));
  Server server(www, dir + "/port");
  Cancelling_View view;
  vrp::Set_Download_View(&view);
  std::string out = dir + "/large.out";
  EXPECT_EQ(vrp::WGet("-a " + server.base + "/large.bin -o" + out), vrp::kWGetCancelled);
  EXPECT_FALSE(Exists(out));
  EXPECT_LT(vrp::Download_Received(), 4 << 20);
  EXPECT_GE(view.calls, 1);
  // The next call starts without the old request.
  vrp::Set_Download_View(nullptr);
  EXPECT_EQ(vrp::WGet(server.base + "/large.bin -o" + out), vrp::kWGetDone);
  EXPECT_EQ(vrp::Download_Received(), 4 << 20);
  testsupport::RemoveTree(dir);
}

}  // namespace
