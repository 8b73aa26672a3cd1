// docurra: the documentation organiser on the console.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "docurra/log.h"
#include "docurra/wordindex.h"
#include "platform/savefile.h"

namespace {

const char kUsage[] =
    "usage: docurra --make-index [--pair] LIST OUT\n"
    "       docurra -h\n"
    "\n"
    "  --make-index LIST OUT  write a Word Index file OUT from the lines of LIST, each\n"
    "                         word<TAB>document<TAB>page (compact form; --pair: pair form)\n"
    "  -h                     this text\n"
    "\n"
    "Exit status: 0 done, 1 a document to open was not accessible, 2 bad usage.\n";

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "docurra: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

bool ReadAll(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

int MakeIndex(const std::vector<std::string>& args) {
  bool compact = true;
  std::vector<std::string> files;
  for (const std::string& a : args) {
    if (a == "--pair")
      compact = false;
    else
      files.push_back(a);
  }
  if (files.size() != 2) return Usage("--make-index needs LIST and OUT");
  std::string text;
  if (!ReadAll(files[0], text)) {
    std::fprintf(stderr, "docurra: cannot read %s\n", files[0].c_str());
    return 2;
  }
  std::vector<docurra::IndexRef> refs;
  std::vector<std::string> names;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t t1 = line.find('\t');
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    char* end = nullptr;
    long page = t2 == std::string::npos ? -1 : std::strtol(line.c_str() + t2 + 1, &end, 10);
    if (t2 == std::string::npos || end == line.c_str() + t2 + 1 || *end || page < 0 || page > 32767) {
      std::fprintf(stderr, "docurra: %s:%d: not word<TAB>document<TAB>page\n", files[0].c_str(), number);
      return 2;
    }
    const std::string doc = line.substr(t1 + 1, t2 - t1 - 1);
    int d = 0;
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == doc) d = static_cast<int>(i) + 1;
    if (d == 0) {
      names.push_back(doc);
      d = static_cast<int>(names.size());
    }
    refs.push_back({line.substr(0, t1), d, static_cast<int>(page)});
  }
  std::string out, error;
  if (!docurra::Write_WordIndex(refs, names, compact, out, error)) {
    std::fprintf(stderr, "docurra: %s\n", error.c_str());
    return 2;
  }
  platform::SaveFile save;
  if (!save.Begin(files[1]) || !save.Write(out.data(), out.size()) || !save.Commit("")) {
    std::fprintf(stderr, "docurra: cannot write %s: %s\n", files[1].c_str(), save.Error().c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage(nullptr);
  if (args[0] == "-h" || args[0] == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args[0] == "--make-index") return MakeIndex({args.begin() + 1, args.end()});
  return Usage(("unknown option " + args[0]).c_str());
}
