// `setup -i Required` of 100 small packages (20 files of 0.5 to 6 KB each, slices of TeX Live's
// latex.ltx) downloaded from a loopback HTTP server into a fresh installation, against a shell
// loop of `curl -s -o` and `tar -xJf` per package (the same trees as ".tar.xz" on the same server)
// followed by one `mktexlsr`: ours and theirs in turn, medians of 3 (-r); the target is at most 0.8.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "proctiming.h"

namespace fs = std::filesystem;

namespace {

// Starts a local web server, writes a layout that describes the packages, has a Python script make
// them, and then times two ways to download and install them. The server must come first, because
// its port goes into the layout. The loop over packages fills four things together: the source
// trees, the layout text, the list of required packages and the word list of the shell loop.
// Before a timed pair, a reset step restores both targets, and the results on disk decide whether
// the times count.
constexpr int kPackages = 100;
constexpr int kFiles = 20;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A JSON string of any text.
std::string Json(const std::string& text) {
  std::string out = "\"";
  // The unsigned type matters: a byte of 128 or more in a signed char would be negative, pass the
  // test for control characters and be escaped. Here such bytes are copied unchanged.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 32) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The test suite's loopback server over `folder`; its standard input ends it.
struct Server {
  pid_t pid = -1;
  int input = -1;
  std::string base;
  // Forks the Python server with the read end of a pipe as its standard input, then waits for the
  // port file, which lies beside the served folder. If the pipe fails, pid stays -1 and base stays
  // empty, and main tests for both.
  Server(const std::string& script, const fs::path& folder) {
    fs::path portFile = folder.parent_path() / "port";
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[0], 0);
      // The child must drop its copy of the write end, or its standard input would never reach end
      // of file.
      close(fds[1]);
      execl("/usr/bin/python3", "python3", script.c_str(), folder.c_str(), portFile.c_str(), nullptr);
      _exit(127);
    }
    close(fds[0]);
    input = fds[1];
    // Waits at most 1000 times 10 ms, about 10 seconds. If the port file never comes, base ends
    // after the colon with no number.
    for (int i = 0; i < 1000 && !fs::exists(portFile); i++) usleep(10000);
    base = "http://127.0.0.1:" + Slurp(portFile.string());
  }
  // The pipe is closed before the wait, since the server runs until its input ends; the other
  // order would hang here.
  ~Server() {
    if (input >= 0) close(input);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchproc::Options options = benchproc::ParseOptionsRuns(
      argc, argv, "setup_bench: setup -i of 100 packages from a loopback server against curl, tar -xJf and mktexlsr", 3);
  std::string inst = VARNEL_INST_DIR, source = VARNEL_SOURCE_DIR;
  char pattern[] = "/tmp/setup-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path dir = pattern;
  std::string text = Slurp("/usr/share/texlive/texmf-dist/tex/latex/base/latex.ltx");
  if (text.size() < 100000) {
    fprintf(stderr, "setup_bench: TeX Live's latex.ltx is missing\n");
    return 1;
  }
  fs::path ours = dir / "inst", theirs = dir / "out", www = dir / "www", src = dir / "src";
  Server server(source + "/setup/tests/httpserve.py", www);
  if (server.pid <= 0 || server.base.size() <= 17) {
    fprintf(stderr, "setup_bench: the loopback server did not start\n");
    return 1;
  }
  // The packages as the layout writer of the tests makes them, and the same trees as ".tar.xz".
  std::string layout = "{\"indexes\":[" + Json((ours / "Update" / "ls-R.net").string()) + "],\"server\":" +
                       Json((www / "good").string()) + ",\"bases\":[" + Json(server.base + "/good") + "],\"packages\":[";
  std::string required = "[Required]\n", urls;
  size_t at = 0, bytes = 0;
  fs::create_directories(www / "tars");
  for (int p = 0; p < kPackages; p++) {
    std::string name = "pkg" + std::to_string(p);
    fs::path tree = src / name;
    layout += std::string(p ? "," : "") + "{\"name\":\"" + name + "\",\"folder\":\"tex\",\"rev\":1,\"in\":[\"server\"],\"entries\":[";
    for (int f = 0; f < kFiles; f++) {
      // The remainder is 0 to 5631, so a slice has 512 to 6143 bytes: p = 2, f = 1 gives 512 +
      // 1239 = 1751.
      size_t size = 512 + static_cast<size_t>((p * 131 + f * 977) % (6144 - 512));
      if (at + size > text.size()) at = 0;
      std::string file = "file" + std::to_string(f) + ".sty";
      Put(tree / "texmf" / "tex" / "latex" / name / file, text.substr(at, size));
      // The entry's name uses backslashes, which Json doubles, while the tree on disk uses
      // folders. Both take the same slice, so at may move on only after this.
      layout += std::string(f ? "," : "") + "[" + Json("texmf\\tex\\latex\\" + name + "\\" + file) + "," +
                Json(text.substr(at, size)) + ",null]";
      at += size;
      bytes += size;
    }
    layout += "]}";
    required += name + ".vrp=\n";
    benchproc::TimeRun({"/bin/tar", "-cJf", (www / "tars" / (name + ".tar.xz")).string(), "-C", tree.string(), "texmf"});
    urls += " " + name;
  }
  layout += "]}";
  Put(dir / "layout.json", layout);
  if (!benchproc::RunOnce({{"/usr/bin/python3", source + "/setup/tests/distmake.py", (dir / "layout.json").string()}, {}}).ok) {
    fprintf(stderr, "setup_bench: the packages could not be made\n");
    return 1;
  }
  // The script has just written this index into the installation. It is held in memory because
  // reset deletes the Update folder and needs the text to put it back.
  std::string index = Slurp((ours / "Update" / "ls-R.net").string());
  fprintf(stderr, "%d packages, %.1f KB of files\n", kPackages, bytes / 1024.0);

  fs::create_directories(ours / "bin");
  fs::copy_file(inst + "/bin/setup", ours / "bin" / "setup");
  auto reset = [&]() {
    fs::remove_all(ours / "texmf");
    fs::remove_all(ours / "Update");
    fs::remove(ours / "SETUP.LOG");
    // Written anew so that a run starts from the full list of required packages, whatever the run
    // before did to the file.
    Put(ours / "SETUP.INI", required);
    Put(ours / "Update" / "ls-R.net", index);
    fs::remove_all(theirs);
    fs::create_directories(theirs);
  };
  // The archive is deleted after unpacking, and a failure of curl, tar or rm ends the script. The
  // word list in urls starts with a space, which separates it from "in".
  std::string script = "cd " + theirs.string() + " && for p in" + urls + "; do curl -s -o $p.tar.xz " + server.base +
                       "/tars/$p.tar.xz && tar -xJf $p.tar.xz && rm $p.tar.xz || exit 1; done; mktexlsr --quiet " +
                       (theirs / "texmf").string();
  fs::create_directories(dir / "cache");
  fs::create_directories(dir / "run");
  // The XDG rules ask for a runtime folder that only its owner can enter, which is mode 0700.
  fs::permissions(dir / "run", fs::perms::owner_all);
  benchproc::Command setup{{(ours / "bin" / "setup").string(), "-i", "Required"},
                           {"XDG_CACHE_HOME=" + (dir / "cache").string(), "XDG_RUNTIME_DIR=" + (dir / "run").string()}};
  benchproc::Command curlTar{{"/bin/sh", "-c", script}, {}};
  std::vector<double> a, b;
  for (int run = 0; run <= options.runs; run++) {
    reset();
    benchproc::Sample s = benchproc::RunOnce(setup);
    // The names are those of the last package and its last file, so they must change along with
    // kPackages and kFiles.
    if (!fs::exists(ours / "texmf" / "ls-R") || !fs::exists(ours / "texmf" / "tex" / "latex" / "pkg99" / "file19.sty")) {
      fprintf(stderr, "setup_bench: setup's run failed (see %s)\n", (ours / "SETUP.LOG").c_str());
      return 1;
    }
    benchproc::Sample t = benchproc::RunOnce(curlTar);
    if (!t.ok || !fs::exists(theirs / "texmf" / "ls-R")) {
      fprintf(stderr, "setup_bench: curl, tar and mktexlsr failed\n");
      return 1;
    }
    // Both sides are checked in round 0 too, but its times are dropped, which leaves as many
    // samples as runs were asked for.
    if (run == 0) continue;  // the caches warmed
    a.push_back(s.wallMs);
    b.push_back(t.wallMs);
  }
  double mine = benchproc::Median(a), peer = benchproc::Median(b);
  printf("%-44s %10s %10s %7s\n", "row", "setup -i", "curl+tar", "ratio");
  printf("%-44s %8.0f ms %8.0f ms %7.2f   (target at most 0.8; medians of %d)\n",
         "100 packages x 20 files, 0.5 to 6 KB", mine, peer, mine / peer, options.runs);
  if (!getenv("SETUP_BENCH_KEEP")) fs::remove_all(dir);
  else fprintf(stderr, "kept %s\n", dir.c_str());
  return 0;
}
