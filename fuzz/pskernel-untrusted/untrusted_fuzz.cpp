// Each input is a sequence of words from a vocabulary of file, profile, library and stack
// operators and of paths into a prepared tree; the sequence runs untrusted inside save and
// restore.  The tree outside the write folder is compared with its first picture after every
// run: a change anywhere (a file made, written, emptied, renamed or removed, a folder made) is a
// failure.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

namespace fs = std::filesystem;

int Quiet(const char*, const char*) { return 0; }

void Check(bool ok) {
  if (!ok) abort();
}

std::string g_base, g_allowed;
std::vector<std::string> g_words;

// What lies below the base, outside the write folder: each entry's kind, link target or bytes.
std::map<std::string, std::string> Picture() {
  std::map<std::string, std::string> picture;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(g_base, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    std::string name = p.string();
    if (name == g_allowed) {
      it.disable_recursion_pending();
      continue;
    }
    fs::file_status st = fs::symlink_status(p, ec);
    std::string what;
    if (fs::is_symlink(st)) {
      what = "link " + fs::read_symlink(p, ec).string();
    } else if (fs::is_directory(st)) {
      what = "folder";
    } else {
      std::ifstream in(p, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      what = "file " + s.str();
    }
    picture[name] = what;
  }
  return picture;
}

std::map<std::string, std::string> g_picture;

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool Setup() {
  PS_setmessagehook(&Quiet);
  char tmpl[] = "/tmp/psuntrusted-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_base = fs::canonical(tmpl).string();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_base, ec);
  });
  g_allowed = g_base + "/allowed";
  std::error_code ec;
  for (const char* d : {"/allowed/sub", "/outside/deep", "/tmp", "/profile"}) fs::create_directories(g_base + d, ec);
  Write(g_base + "/outside/s.txt", "canary\n");
  Write(g_base + "/outside/s.ini", "[s]\nk=v\n");
  Write(g_base + "/outside/deep/d.txt", "deep canary\n");
  Write(g_base + "/tmp/t.txt", "temporary canary\n");
  Write(g_allowed + "/a.txt", "inside\n");
  fs::create_directory_symlink(g_base + "/outside", g_allowed + "/up", ec);
  fs::create_symlink(g_base + "/outside/s.txt", g_allowed + "/link", ec);
  fs::create_symlink(g_base + "/outside/new.txt", g_allowed + "/dangling", ec);
  fs::create_hard_link(g_base + "/outside/s.ini", g_allowed + "/hard.ini", ec);
  setenv("TMPDIR", (g_base + "/tmp").c_str(), 1);
  setenv("APPDATA", (g_base + "/profile").c_str(), 1);
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_DIR, 1);
  if (!PS_init("fuzz", nullptr, 0)) return false;
  PS_AllowWriteFolder(g_allowed.c_str());
  g_picture = Picture();

  const std::string a = "(" + g_allowed, o = "(" + g_base + "/outside", t = "(" + g_base + "/tmp";
  g_words = {
      // Paths: inside, through links and dots to outside, outside, the temporary folder.
      a + "/x.txt)", a + "/sub/y.txt)", a + "/up/s.txt)", a + "/up/new.txt)", a + "/up/deep)",
      a + "/link)", a + "/dangling)", a + "/hard.ini)", a + "/../outside/s.txt)", a + "/sub/../../outside/n)",
      o + "/s.txt)", o + "/new)", o + "/s.ini)", t + "/t.txt)", t + "/new.txt)", a + ")", a + "/sub)", "()",
      "(x.txt)", "(*)", a + "/*)", a + "/up/*)",
      // Access strings, numbers and texts.
      "(r)", "(w)", "(a)", "(w+)", "0", "1", "3", "100", "(s)", "(k)", "(data)", "100 string",
      // File operators.
      "file", "gzfile", "closefile", "writestring", "readstring", "readline", "flushfile", "deletefile",
      "renamefile", "mkdir", "status", "fileisdir", "filenameforall", "run", "bytesavailable",
      // Profile, registry and library.
      "getprofilestring", "setprofilestring", "profilestringforall", "TNSFind", "TNSValue", "getenv",
      "(<tfm>cmr10)", "(!MakeAlways+)", "(?<$TEXMF>)",
      // Stack and control.
      "dup", "exch", "pop", "clear", "copy", "index", "roll", "{", "}", "exec", "stopped", "if", "ifelse",
      "repeat", "cvx", "cvlit", "def", "/n", "n", "userdict", "begin", "end", "put", "get", "length",
      "save", "restore", "currentfile", "print", "=",
  };
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Setup();
  Check(started);
  if (size > 256) return 0;
  std::string text = "{ ";
  for (size_t i = 0; i < size; i++) text += g_words[data[i] % g_words.size()] + " ";
  text += "} stopped clear";
  int level = PS_save();
  PS_exec_StringUntrusted(text.c_str());
  Check(!PS_IsUntrusted());
  PS_resetstacks();
  if (level >= 0 && PS_currentlevel() > level) PS_restore(level, 1);
  Check(Picture() == g_picture);
  // What the run left in the write folder goes, so that every input starts alike.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(g_allowed, ec)) {
    std::string name = entry.path().filename().string();
    if (name != "sub" && name != "a.txt" && name != "up" && name != "link" && name != "dangling" &&
        name != "hard.ini")
      fs::remove_all(entry.path(), ec);
  }
  return 0;
}
