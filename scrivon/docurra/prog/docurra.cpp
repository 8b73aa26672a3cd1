// docurra: the documentation organiser on the console.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <wx/init.h>

#include "docurra/catalogue.h"
#include "docurra/command.h"
#include "docurra/open.h"
#include "docurra/log.h"
#include "docurra/wordindex.h"
#include "docurra/wordlist.h"
#include "docurra/window.h"
#include "Parvex.h"
#include "ParvexTools.h"
#include "platform/ipc.h"
#include "platform/savefile.h"
#include "shell/forward.h"

namespace {

// Serves the organiser's console modes and, when the first words name none of them, hands the
// command to a running window or turns this process into the window program. main strips a leading
// -v, sets the log observer and dispatches; each mode's return value becomes the exit status.
// List, Batch and Open call Start before they read the catalogue, because the word list and the
// documents are filled there. Batch and Open share PrintOpen, which leaves a failed access in
// g_notAccessible for their status. Results go to standard output, problems and download progress
// to standard error.
const char kUsage[] =
    "usage: docurra [--dump-windows] [COMMAND...]\n"
    "       docurra --batch [--dry-run] COMMAND...\n"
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
    "\n"
    "Without one of the options above docurra opens its window (one per user and installation)\n"
    "and runs the joined words as its first command: \".name\" opens that keyword's document,\n"
    "any other text selects the word in the index and lists its places (a leading \"?\" or \"#\"\n"
    "is dropped).  A later start hands its command to the running window (service\n"
    "Varnel.DDE.Docurra) and ends with status 0, or 1 when it could not be handed over.\n"
    "  --dump-windows         print the window lines and then tree DEPTH \"TEXT\" BOLD SELECTED,\n"
    "                         search \"TEXT\", words COUNT \"WORD\", target N \"TEXT\" SELECTED,\n"
    "                         goto 0|1, status 0 WIDTH \"TEXT\" and end, at exit and on SIGUSR1\n"
    "  --close-when-ready     close the window once the first command has run (timing)\n"
    "SIGTERM closes the window as its close box does (status 0).\n"
    "\n"
    "Exit status: 0 done, 1 a document to open was not accessible, 2 bad usage.\n";

// Falls back to the numeric user id when the user has no password entry, so the lock name built
// from it still differs per user. docurra-window builds the same kind of name when started by
// hand, so a change here has to be matched there.
std::string LoginName() {
  struct passwd* pw = getpwuid(getuid());
  return pw && pw->pw_name ? pw->pw_name : std::to_string(getuid());
}

// Returns 2 so that a caller can end with "return Usage(...)"; a null problem prints the usage
// text alone.
int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "docurra: %s\n", problem);
  std::fputs(kUsage, stderr);
  return 2;
}

// True means the file could be opened; an empty file gives true and an empty text. On false the
// caller's text is left as it was.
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
    // Counted before blank lines are skipped, so that the number in an error message is the line's
    // place in LIST.
    ++number;
    // A carriage return left at the end would otherwise make the page number fail the check for
    // trailing text below.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const size_t t1 = line.find('\t');
    // A missing first tab makes t2 npos too, so the test of t2 alone covers both tabs.
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    char* end = nullptr;
    long page = t2 == std::string::npos ? -1 : std::strtol(line.c_str() + t2 + 1, &end, 10);
    // The test of t2 comes first because end is still null without a second tab. An end at the
    // start means no digits, and a character left at end means trailing text, such as a third tab.
    // The page is checked as a long, before it is narrowed to int; 32767 is the largest value that
    // leaves bit 15 clear, which the compact form uses to mark a document.
    if (t2 == std::string::npos || end == line.c_str() + t2 + 1 || *end || page < 0 || page > 32767) {
      std::fprintf(stderr, "docurra: %s:%d: not word<TAB>document<TAB>page\n", files[0].c_str(), number);
      return 2;
    }
    const std::string doc = line.substr(t1 + 1, t2 - t1 - 1);
    int d = 0;
    // d stays 0 while the document is new; a name found at position i has the number i + 1.
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == doc) d = static_cast<int>(i) + 1;
    if (d == 0) {
      names.push_back(doc);
      d = static_cast<int>(names.size());
    }
    refs.push_back({line.substr(0, t1), d, static_cast<int>(page)});
  }
  std::string out, error;
  // The whole file is built in memory first, so a refused list ends here before OUT is touched.
  if (!docurra::Write_WordIndex(refs, names, compact, out, error)) {
    std::fprintf(stderr, "docurra: %s\n", error.c_str());
    return 2;
  }
  platform::SaveFile save;
  // The tests stop at the first failure, so Commit is reached only after Begin and Write have
  // succeeded.
  if (!save.Begin(files[1]) || !save.Write(out.data(), out.size()) || !save.Commit("")) {
    std::fprintf(stderr, "docurra: cannot write %s: %s\n", files[1].c_str(), save.Error().c_str());
    return 2;
  }
  return 0;
}

// Puts a backslash before each quote and backslash, so the end of a field stays recognisable: the
// word \frac is printed as "\\frac".
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// readlink adds no terminating zero, so the text is built from the returned length. The link names
// the real executable, so the programs and folders beside it are found whatever the current folder
// is; /usr/bin/docurra gives /usr/bin.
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
    // An option takes the next word as its value whatever that looks like. As the last word it has
    // no value and falls through to the usage error, as does a second plain word.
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

// Made empty at the first call and shared from then on; Start fills it.
docurra::WordList& Words() {
  static docurra::WordList words;
  return words;
}

// The result of Fill_WordIndex is not needed: without an open index the list stays empty and the
// modes go on with the catalogue alone.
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
  // One line per target: a keyword with three targets is printed three times, one without targets
  // not at all.
  for (docurra::Keyword_Node* n = docurra::First_Keyword(); n; n = n->next)
    for (docurra::Keyword_Target* t = n->Targets; t; t = t->next)
      std::printf("keyword %s %ld %s\n", Quoted(n->Keyword).c_str(), t->Doc, Quoted(t->Target).c_str());
  return 0;
}

// Set by PrintOpen and not cleared again, so one inaccessible document among several is enough for
// status 1. It carries the outcome past Docurra_Command, which sits between Batch and the
// callback.
bool g_notAccessible = false;

// Prints the open line before the attempt and the run or default line after it; a program run
// takes precedence over a default path. With announce false the caller has printed the open line
// itself. A null target is shown as an empty text.
int PrintOpen(const std::string& name, const char* target, bool dryRun, bool announce = true) {
  if (announce) std::printf("open %s %s\n", Quoted(name).c_str(), Quoted(target ? target : "").c_str());
  docurra::Open_Options options;
  options.dryRun = dryRun;
  int shown = -1;
  // Prints when the tens digit changes, and at 100: the values 12, 17, 23 and 100 give lines for
  // 12, 23 and 100. The callback refers to the local variable shown, so it must not be kept beyond
  // this call.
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

// --dry-run counts only as the first word; anywhere later it is part of the command.
int Batch(std::vector<std::string> args) {
  bool dryRun = false;
  if (!args.empty() && args[0] == "--dry-run") {
    dryRun = true;
    args.erase(args.begin());
  }
  // the arguments joined as a command line is: one blank between, an argument with a blank
  // in double quotes
  std::string command;
  // The arguments see and my word become: see "my word".
  for (const std::string& a : args) {
    if (!command.empty()) command += " ";
    command += a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
  }
  Start();
  docurra::Panel panel;
  panel.words = &Words();
  panel.index = &docurra::The_WordIndex();
  // Openings print their lines while the command runs, so these come before the word and target
  // lines below.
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
  // Splits at the first '#': a#b#c gives a and b#c, and without '#' the whole argument is the
  // name. The split serves the printed line only; PrintOpen gets the argument whole with a null
  // target, hence announce is false.
  const size_t hash = args[0].find('#');
  std::printf("open %s %s\n", Quoted(args[0].substr(0, hash)).c_str(),
              Quoted(hash == std::string::npos ? "" : args[0].substr(hash + 1)).c_str());
  PrintOpen(args[0], nullptr, dryRun, false);
  return g_notAccessible ? 1 : 0;
}

// The window: a later start of the same user and installation hands its command to the running
// organiser and ends; a first one executes docurra-window beside this program, which inherits the
// held instance lock.
int Window(const std::vector<std::string>& words) {
  std::vector<std::string> options, command;
  // Only leading options are taken. In "-v frac -v" the first -v is an option and the second
  // belongs to the command.
  size_t i = 0;
  while (i < words.size() && (words[i] == "--dump-windows" || words[i] == "--close-when-ready" || words[i] == "-v"))
    options.push_back(words[i++]);
  command.assign(words.begin() + static_cast<long>(i), words.end());
  const std::string line = docurra::Docurra_CommandLine(command);

  const std::string key = TNSToolCacheKey();
  const std::string lockName = std::string(docurra::kInstancePrefix) + LoginName();
  platform::InstanceLock lock;
  std::string error;
  const platform::InstanceLock::State state = lock.Take(key, lockName, error);
  if (state == platform::InstanceLock::State::Running) {
    // A command that is too long is refused whole rather than cut, before anything is sent.
    if (line.size() > kMaxCommandLine) {
      std::fprintf(stderr, "docurra: the command has %zu bytes, at most %zu are taken; nothing was handed over\n",
                   line.size(), kMaxCommandLine);
      return 1;
    }
    // The hand-over opens no display: the GUI library's base is enough for its client.  While the
    // running organiser holds the lock but its service does not answer yet (it is still starting),
    // the hand-over is tried again for up to 5 seconds.
    wxInitializer base;
    if (!base.IsOk()) return 1;
    ForwardTarget target;
    target.key = key;
    target.service = docurra::kService;
    target.lockName = lockName;
    target.waitMs = docurra::kHandOverWaitMs;
    Forward_SetSender("Docurra: ");
    Forward_SetTarget(target);
    // Needs the target set just above. FindFrame serves the log line alone; the exit status
    // depends on sent.
    const bool sent = SendCommand(line);
    // The running organiser restores and raises itself when the command arrives.
    docurra::Log_Message(messages::Severity::Trace, "INFO: Docurra already runs: ",
                         FindFrame(docurra::kFrameName) ? "frame found" : "frame not registered");
    if (!sent) std::fprintf(stderr, "docurra: the running organiser does not answer; the command was not handed over\n");
    return sent ? 0 : 1;
  }
  // An undecided check does not stop the start: this case goes on below just as a first instance
  // does.
  if (state == platform::InstanceLock::State::Unknown)
    docurra::Log_Message(messages::Severity::Warning, "WARNING: No single-instance check: ", error.c_str());
  // Tested after the hand-over, which needs no display, and before execv, so the problem is
  // reported here.
  const char* display = getenv("DISPLAY");
  if (!display || !display[0]) {
    std::fprintf(stderr, "docurra: no display to open the window on (DISPLAY is not set); see docurra -h\n");
    return 1;
  }
  std::string window = ProgramFolder() + "/docurra-window";
  std::vector<std::string> argv = {window};
  // Clearing the descriptor flags removes close-on-exec, so the lock's descriptor survives execv;
  // its number is passed on only if that worked. docurra-window looks for --instance-fd as its
  // first argument, so it has to go in before the options.
  if (lock.Held() && fcntl(lock.Descriptor(), F_SETFD, 0) == 0) {
    argv.push_back("--instance-fd");
    argv.push_back(std::to_string(lock.Descriptor()));
  }
  argv.insert(argv.end(), options.begin(), options.end());
  // The words are passed separately, not as the joined line, because docurra-window joins them
  // itself.
  argv.insert(argv.end(), command.begin(), command.end());
  // The pointers refer into the strings of argv, which must not change from here on; execv needs
  // the closing null.
  std::vector<char*> cargv;
  for (std::string& w : argv) cargv.push_back(w.data());
  cargv.push_back(nullptr);
  // Returns only on failure. On success the lock object's destructor does not run, so the lock
  // passes to the new program still held.
  execv(window.c_str(), cargv.data());
  std::fprintf(stderr, "docurra: %s: %s\n", window.c_str(), std::strerror(errno));
  return 1;
}

// Has to list the same options as the branches in main: one missing here is treated as a word for
// the window, one missing there ends in the unknown option message.
bool ConsoleOption(const std::string& word) {
  for (const char* o : {"-h", "--help", "--make-catalogue", "--batch", "--open", "--list", "--make-index"})
    if (word == o) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool console = (!args.empty() && ConsoleOption(args[0])) ||
                       (args.size() >= 2 && args[0] == "-v" && ConsoleOption(args[1]));
  if (!console) {
    // Checks the words up to the first that is neither a known option nor starts with "--"; from
    // there on they are the command and may hold dashes.
    for (const std::string& w : args) {
      if (w == "--dump-windows" || w == "--close-when-ready" || w == "-v") continue;
      if (w.rfind("--", 0) == 0) return Usage(("unknown option " + w).c_str());
      break;
    }
    return Window(args);
  }
  // The log's warnings and errors (every line with -v) also go to the standard error stream.
  bool verbose = false;
  // args[0] still exists after the erase, because with a leading -v console is true only when a
  // console option follows it.
  if (!args.empty() && args[0] == "-v") {
    verbose = true;
    args.erase(args.begin());
  }
  // Set before the modes run, so that log lines written during Start are seen too.
  docurra::Set_Log_Observer([verbose](const std::string& line, int level) {
    if (verbose || level >= 3) std::fprintf(stderr, "Docurra: %s\n", line.c_str());
  });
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
