// fonts-type1: .cffwrite of every glyph of the 35 URW base35 fonts and 20 CM fonts, run by
// strandel, against FreeType decoding every outline of the same files (FT_LOAD_NO_SCALE).  On
// both sides the fonts are loaded first and only the passes over the glyphs are timed (wall
// milliseconds per pass, the mean of PASSES passes).  Prints a table per font and the totals.
//
// Usage: fonts_type1_bench [PASSES]   (default 10)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/system.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Fonts() {
  std::vector<std::string> urw, cm;
  for (const auto& e : fs::directory_iterator("/usr/share/fonts/type1/urw-base35"))
    if (e.path().extension() == ".t1") urw.push_back(e.path().string());
  for (const auto& e : fs::directory_iterator("/usr/share/texlive/texmf-dist/fonts/type1/public/amsfonts/cm"))
    if (e.path().extension() == ".pfb") cm.push_back(e.path().string());
  std::sort(urw.begin(), urw.end());
  std::sort(cm.begin(), cm.end());
  if (cm.size() > 20) cm.resize(20);
  urw.insert(urw.end(), cm.begin(), cm.end());
  return urw;
}

// The name after "/FontName /" in the clear-text part.
std::string FontName(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(8192, '\0');
  in.read(head.data(), head.size());
  head.resize(in.gcount());
  size_t at = head.find("/FontName /");
  if (at == std::string::npos) return "";
  at += 11;
  size_t end = head.find_first_of(" \t\r\n", at);
  return head.substr(at, end - at);
}

std::string Run(const std::vector<std::string>& argv, const std::string& dir) {
  std::string out = dir + "/out.txt";
  std::string command;
  for (const std::string& a : argv) command += "'" + a + "' ";
  command += "> '" + out + "' 2>/dev/null";
  std::string env = "APPDATA='" + dir + "/profile' VARNEL_SYSCONFDIR='" + dir + "/etc' ";
  if (system((env + command).c_str()) != 0) fprintf(stderr, "fonts_type1_bench: %s failed\n", argv[0].c_str());
  std::ifstream in(out);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    printf("usage: fonts_type1_bench [PASSES]\n");
    return 0;
  }
  int passes = argc > 1 ? atoi(argv[1]) : 10;
  std::string dir = (fs::temp_directory_path() / ("varnel-fonts-bench-" + std::to_string(platform::CurrentProcessId()))).string();
  fs::create_directories(dir + "/profile");
  fs::create_directories(dir + "/etc");
  std::vector<std::string> fonts = Fonts();

  std::string ps = "/out (/dev/null) (w) file def\n";
  for (const std::string& f : fonts) {
    std::string load = f.size() > 4 && f.substr(f.size() - 4) == ".pfb" ? " (r) file /PFBDecode filter cvx exec\n"
                                                                         : " (r) file cvx exec\n";
    ps += "(" + f + ")" + load;
    ps += "/F /" + FontName(f) + " findfont def\n";
    ps += "usertime " + std::to_string(passes) + " { F null out .cffwrite pop } repeat usertime exch sub\n";
    ps += "(" + f + " ) print 20 string cvs print (\\n) print\n";
  }
  std::ofstream(dir + "/bench.ps") << ps;
  std::map<std::string, double> ours, theirs;
  std::map<std::string, long> glyphs;
  std::istringstream a(Run({STRANDEL_PATH, "-u", dir + "/bench.ps"}, dir));
  for (std::string path, ms; a >> path >> ms;) ours[path] = atof(ms.c_str()) / passes;
  std::vector<std::string> args = {FREETYPE_HARNESS, std::to_string(passes)};
  args.insert(args.end(), fonts.begin(), fonts.end());
  std::istringstream b(Run(args, dir));
  for (std::string path, ms, n; b >> path >> ms >> n;) {
    theirs[path] = atof(ms.c_str());
    glyphs[path] = atol(n.c_str());
  }
  double total_ours = 0, total_theirs = 0;
  printf("| font | glyphs | .cffwrite ms | FreeType ms | ratio |\n|---|---:|---:|---:|---:|\n");
  for (const std::string& f : fonts) {
    double o = ours[f], t = theirs[f];
    total_ours += o;
    total_theirs += t;
    printf("| %s | %ld | %.2f | %.2f | %.2f |\n", fs::path(f).filename().c_str(), glyphs[f], o, t, t > 0 ? o / t : 0);
  }
  printf("| all %zu fonts | | %.1f | %.1f | %.2f |\n", fonts.size(), total_ours, total_theirs,
         total_theirs > 0 ? total_ours / total_theirs : 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
