// The package manager tests' loopback HTTP server (httpserve.py) over a folder, for the life of
// the object: `base` is its address; with a certificate and key in `tls` it speaks https.  The
// port file defaults to "port" beside the folder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace vrptest {

struct Server {
  testsupport::Child child;
  int input = -1;
  std::string base;
  explicit Server(const std::string& folder, std::string portFile = {}, const std::vector<std::string>& tls = {}) {
    if (portFile.empty()) portFile = folder + "/../port";
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"/usr/bin/python3", testsupport::SourceTree() + "/setup/tests/httpserve.py", folder,
                                     portFile};
    argv.insert(argv.end(), tls.begin(), tls.end());
    child = testsupport::Start(argv, {}, true, fds[0]);
    close(fds[0]);
    input = fds[1];
    struct stat st;
    for (int i = 0; i < 500 && stat(portFile.c_str(), &st) != 0; i++) usleep(10000);
    base = std::string(tls.empty() ? "http" : "https") + "://127.0.0.1:" + testsupport::ReadFile(portFile);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() {
    close(input);
    std::string out;
    testsupport::Finish(child, &out);
  }
};

}  // namespace vrptest
