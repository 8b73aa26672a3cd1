// docurra: the documentation organiser on the console.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "docurra/catalogue.h"
#include "docurra/command.h"
#include "docurra/open.h"
#include "docurra/log.h"
#include "docurra/wordindex.h"
#include "docurra/wordlist.h"
#include "platform/savefile.h"

namespace {

const char kUsage[] =
    "usage: docurra --batch [--dry-run] COMMAND...\n"
    "       docurra --open [--dry-run] NAME#TARGET\n"
    "       docurra --list\n"
    "       docurra --make-catalogue DIR [--doc-tree TREE] [--help-pages FOLDER]\n"
    "       docurra --make-index [--pair] LIST OUT\n"
    "       docurra -h\n"
    "A first option -v writes every log line to the standard error stream (else only warnings\n"
    "and errors).\n"
    "\n"
    "  --batch COMMAND...     run the joined words as one command; prints word \"WORD\", target\n"
    "                         \"ENTRY\" per target, and for an opening open \"NAME\" \"TARGET\" and\n"
    "                         run \"ARG\"... or default \"PATH\"\n"
    "  --open NAME#TARGET     open a document as activating a target does\n"
    "  --dry-run              start no program\n"
    "  --list                 the document table (doc INDEX \"LABEL\" \"FILE\" \"FILENAME\" SEARCH\n"
    "                         PARENT \"KEYFILE\") and the keywords (keyword \"KEYWORD\" DOC \"TARGET\")\n"
    "  --make-catalogue DIR   write DIR/Docurra/Docurra.ini and the keyword files DIR/doc/...ddf\n"
    "                         for every package folder of TREE (default\n"
    "                         /usr/share/texlive/texmf-dist/doc)\n"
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

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string ProgramFolder() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  std::string path(self, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

int MakeCatalogue(const std::vector<std::string>& args) {
  std::string dir, tree = "/usr/share/texlive/texmf-dist/doc", help = ProgramFolder() + "/docurra-help";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--doc-tree" && i + 1 < args.size()) {
      tree = args[++i];
    } else if (args[i] == "--help-pages" && i + 1 < args.size()) {
      help = args[++i];
    } else if (dir.empty() && args[i].rfind("--", 0) != 0) {
      dir = args[i];
    } else {
      return Usage(("unexpected argument " + args[i]).c_str());
    }
  }
  if (dir.empty()) return Usage("--make-catalogue needs DIR");
  std::string error;
  const int n = docurra::Make_Catalogue(tree, dir, help, error);
  if (n < 0) {
    std::fprintf(stderr, "docurra: %s\n", error.c_str());
    return 2;
  }
  std::printf("%d packages\n", n);
  return 0;
}

docurra::WordList& Words() {
  static docurra::WordList words;
  return words;
}

void Start() {
  docurra::Docurra_Init();
  Words().Fill_WordIndex(docurra::The_WordIndex());
  docurra::Collect_Documents(docurra::The_WordIndex());
}

int List() {
  Start();
  const auto& docs = docurra::Documents();
  for (size_t i = 0; i < docs.size(); ++i)
    std::printf("doc %zu %s %s %s %d %d %s\n", i, Quoted(docs[i].Label).c_str(), Quoted(docs[i].File).c_str(),
                Quoted(docs[i].fileName).c_str(), docs[i].Search, docs[i].Parent, Quoted(docs[i].KeyFile).c_str());
  for (docurra::Keyword_Node* n = docurra::First_Keyword(); n; n = n->next)
    for (docurra::Keyword_Target* t = n->Targets; t; t = t->next)
      std::printf("keyword %s %ld %s\n", Quoted(n->Keyword).c_str(), t->Doc, Quoted(t->Target).c_str());
  return 0;
}

bool g_notAccessible = false;

int PrintOpen(const std::string& name, const char* target, bool dryRun, bool announce = true) {
  if (announce) std::printf("open %s %s\n", Quoted(name).c_str(), Quoted(target ? target : "").c_str());
  docurra::Open_Options options;
  options.dryRun = dryRun;
  int shown = -1;
  options.progress = [&shown](int value) {
    if (value / 10 != shown / 10 || value == 100) std::fprintf(stderr, "docurra: downloading %d%%\n", value);
    shown = value;
    return true;
  };
  docurra::Open_Outcome outcome;
  const int result = docurra::Open_File(name, target, options, outcome);
  if (!outcome.run.empty()) {
    std::string line = "run";
    for (const std::string& a : outcome.run) {
      line += ' ';
      line += Quoted(a);
    }
    std::printf("%s\n", line.c_str());
  } else if (!outcome.defaultPath.empty()) {
    std::printf("default %s\n", Quoted(outcome.defaultPath).c_str());
  }
  if (!outcome.accessible) g_notAccessible = true;
  std::fflush(stdout);
  return result;
}

int Batch(std::vector<std::string> args) {
  bool dryRun = false;
  if (!args.empty() && args[0] == "--dry-run") {
    dryRun = true;
    args.erase(args.begin());
  }
  // the arguments joined as a command line is: one blank between, an argument with a blank
  // in double quotes
  std::string command;
  for (const std::string& a : args) {
    if (!command.empty()) command += " ";
    command += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
  }
  Start();
  docurra::Panel panel;
  panel.words = &Words();
  panel.index = &docurra::The_WordIndex();
  panel.open = [dryRun](const std::string& name, const char* target) { return PrintOpen(name, target, dryRun); };
  docurra::Docurra_Command(panel, command, true);
  if (!command.empty() && panel.selectedWord >= 0) std::printf("word %s\n", Quoted(panel.word).c_str());
  for (const std::string& t : panel.targets) std::printf("target %s\n", Quoted(t).c_str());
  return g_notAccessible ? 1 : 0;
}

int Open(std::vector<std::string> args) {
  bool dryRun = false;
  if (!args.empty() && args[0] == "--dry-run") {
    dryRun = true;
    args.erase(args.begin());
  }
  if (args.size() != 1) return Usage("--open needs one NAME#TARGET");
  Start();
  const size_t hash = args[0].find('#');
  std::printf("open %s %s\n", Quoted(args[0].substr(0, hash)).c_str(),
              Quoted(hash == std::string::npos ? "" : args[0].substr(hash + 1)).c_str());
  PrintOpen(args[0], nullptr, dryRun, false);
  return g_notAccessible ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // The log's warnings and errors (every line with -v) also go to the standard error stream.
  bool verbose = false;
  if (!args.empty() && args[0] == "-v") {
    verbose = true;
    args.erase(args.begin());
  }
  docurra::Set_Log_Observer([verbose](const std::string& line, int level) {
    if (verbose || level >= 3) std::fprintf(stderr, "Docurra: %s\n", line.c_str());
  });
  if (args.empty()) return Usage(nullptr);
  if (args[0] == "-h" || args[0] == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args[0] == "--make-catalogue") return MakeCatalogue({args.begin() + 1, args.end()});
  if (args[0] == "--batch") return Batch({args.begin() + 1, args.end()});
  if (args[0] == "--open") return Open({args.begin() + 1, args.end()});
  if (args[0] == "--list") return args.size() == 1 ? List() : Usage("--list takes no arguments");
  if (args[0] == "--make-index") return MakeIndex({args.begin() + 1, args.end()});
  return Usage(("unknown option " + args[0]).c_str());
}
