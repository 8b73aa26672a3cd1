// Runs the word processor's script (data/texmf/startup/Scrivon/StartUp.ctr) on outside text: the
// input's first line as a command line through "CommandLine" (Scr.Words, then Scr.Arguments with
// the document and export steps recorded instead of run), every further line as a line of a .toc
// file through Scr.TocLine (its outline items recorded).  Each run must end without an error and
// leave the stacks as it found them.  The words must be the ones the shell's command line joins
// (Command_Line of words without quotes or tabs comes back whole); only words of the line are
// opened, never an option; an item's target is "page." and the third group of its \contentsline.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pskernel/pskernel.h"
#include "shell/messageline.h"

namespace {

int Quiet(const char*, const char*) { return 1; }

// A broken promise ends the run (libFuzzer keeps the input) and names the check.
void Fail(const char* what, int line) {
  fprintf(stderr, "scrivon_commandline_fuzz: check failed at line %d: %s\n", line, what);
  abort();
}
#define Check(ok) ((ok) ? (void)0 : Fail(#ok, __LINE__))

PSOperatorSet g_sets[] = {{}, {}};

// The text of "/NAME {" to its closing brace and "def".
std::string Procedure(const std::string& script, const std::string& name) {
  size_t start = script.find("\n/" + name + " {");
  Check(start != std::string::npos);
  start++;
  int depth = 0;
  for (size_t i = start; i < script.size(); i++) {
    if (script[i] == '%') {
      while (i < script.size() && script[i] != '\n') i++;
    } else if (script[i] == '(') {
      int parens = 1;
      while (++i < script.size() && parens > 0) {
        if (script[i] == '\\') i++;
        else if (script[i] == '(') parens++;
        else if (script[i] == ')') parens--;
      }
      i--;
    } else if (script[i] == '{') {
      depth++;
    } else if (script[i] == '}' && --depth == 0) {
      return script.substr(start, i + 1 - start) + " def\n";
    }
  }
  abort();
}

// What the script's steps would have done, in order: "tex NAME LABEL", "dvi NAME LABEL",
// "pdf OUT", "item LEVEL TITLE TARGET", "log TEXT".
const char kRecorders[] =
    "/RecD 1 dict def RecD /Rec [] put\n"
    "/Rec.Add { RecD /Rec get dup length 1 add array dup 0 4 -1 roll putinterval\n"
    "  dup dup length 1 sub 4 -1 roll put RecD /Rec 3 -1 roll put } def\n"
    "/Rec.Label { Scr.State /Label known { Scr.State /Label get } { () } ifelse } def\n"
    "/Scr.OpenTeX { [ (tex) 3 -1 roll Rec.Label ] Rec.Add } def\n"
    "/Scr.OpenDVI { [ (dvi) 3 -1 roll Rec.Label ] Rec.Add } def\n"
    "/Scr.BatchPDF { [ (pdf) 3 -1 roll ] Rec.Add } def\n"
    "/Scr.Log { [ (log) 3 -1 roll ] Rec.Add } def\n"
    "/appendoutline { 3 1 roll exch 20 string cvs exch 3 -1 roll [ (item) 5 2 roll ] Rec.Add } def\n"
    "/setoptparam { pop pop } def\n"
    "/Chapters false def /SaveD 1 dict def\n";

bool Start() {
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_SOURCE, 1);
  PS_setmessagehook(&Quiet);
  if (PS_init("scrivon_commandline_fuzz", g_sets, 0) != 1) return false;
  std::ifstream in(VARNEL_STARTUP_SOURCE "/Scrivon/StartUp.ctr", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  std::string code = "/Scr.State 32 dict def Scr.State /Started false put Scr.State /PendingPDF null put\n";
  for (const char* name : {"Scr.Concat", "Scr.Words", "Scr.Lower", "Scr.EndsWith", "Scr.Arguments", "Scr.Group",
                           "Scr.TocTitle", "Scr.TocLine"})
    code += Procedure(s.str(), name);
  code += kRecorders;
  return PS_exec_String(code.c_str()) == 0;
}

std::string Text(const PSObject* o) {
  Check(PS_type(o) == PS_STRING);
  return std::string(reinterpret_cast<const char*>(o->value.bytes), o->length);
}

// The strings of the array on top of the operand stack, popped.
std::vector<std::string> PopStrings() {
  Check(PS_VStackCount >= 1);
  const PSObject* a = &PS_VStack[PS_VStackCount - 1];
  Check(PS_type(a) == PS_ARRAY);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < a->length; i++) out.push_back(Text(&a->value.elements[i]));
  PS_VStackCount--;
  return out;
}

// The recorded steps, each as its strings, and the record emptied.
std::vector<std::vector<std::string>> Recorded() {
  Check(PS_exec_String("RecD /Rec get") == 0);
  Check(PS_VStackCount == 1);
  const PSObject* a = &PS_VStack[0];
  Check(PS_type(a) == PS_ARRAY);
  std::vector<std::vector<std::string>> out;
  for (uint32_t i = 0; i < a->length; i++) {
    const PSObject* e = &a->value.elements[i];
    Check(PS_type(e) == PS_ARRAY);
    std::vector<std::string> step;
    for (uint32_t k = 0; k < e->length; k++) step.push_back(Text(&e->value.elements[k]));
    out.push_back(step);
  }
  PS_VStackCount = 0;
  Check(PS_exec_String("RecD /Rec [] put") == 0);
  return out;
}

std::vector<std::string> SplitWords(const std::string& line) {
  PS_resetstacks();
  Check(PS_pushstring(line.c_str(), 1) == 0);
  Check(PS_exec_String("Scr.Words") == 0);
  Check(PS_VStackCount == 1);
  return PopStrings();
}

// The braced group of s at i (blanks before it skipped): its text, i after it.
bool Group(const std::string& s, size_t& i, std::string& text) {
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= 32) i++;
  if (i >= s.size() || s[i] != '{') return false;
  int depth = 0;
  for (size_t j = i + 1; j < s.size(); j++) {
    if (s[j] == '{') depth++;
    else if (s[j] == '}' && depth-- == 0) {
      text = s.substr(i + 1, j - i - 1);
      i = j + 1;
      return true;
    }
  }
  return false;
}

void CommandLine(const std::string& line) {
  std::vector<std::string> words = SplitWords(line);
  for (const std::string& w : words) Check(!w.empty() || line.find('"') != std::string::npos);
  // The shell's joined arguments come back as they were.
  std::vector<std::string> plain;
  for (const std::string& w : words)
    if (!w.empty() && w.find('"') == std::string::npos && w.find('\t') == std::string::npos) plain.push_back(w);
  Check(SplitWords(Command_Line(plain)) == plain);

  PS_resetstacks();
  Check(PS_exec_String("RecD /Rec [] put Scr.State /Label () put") == 0);
  Check(PS_pushstring(line.c_str(), 1) == 0);
  Check(PS_exec_String("Scr.Words Scr.Arguments") == 0);
  Check(PS_VStackCount == 0);
  size_t next = 0;  // the documents open in the order of their words
  for (const std::vector<std::string>& step : Recorded()) {
    if (step[0] == "log") continue;
    Check(step[0] == "tex" || step[0] == "dvi" || step[0] == "pdf");
    const std::string& name = step[1];
    const std::string label = step[0] == "pdf" ? "" : step[2];
    auto same = [&](const std::string& w) {
      if (w == name) return label.empty();
      return w.size() > name.size() && w.compare(0, name.size(), name) == 0 && w[name.size()] == '#' &&
             w.substr(name.size() + 1) == label;
    };
    if (step[0] == "pdf") {  // the export comes last, its name the word after a "-pdf"
      bool found = false;
      for (size_t k = 1; k < words.size() && !found; k++) found = words[k - 1] == "-pdf" && words[k] == name;
      Check(found);
      continue;
    }
    while (next < words.size() && !same(words[next])) next++;
    Check(next < words.size());
    Check(name.empty() || name[0] != '-');
    next++;
  }
}

void TocLine(const std::string& line) {
  PS_resetstacks();
  Check(PS_pushstring(line.c_str(), 1) == 0);
  Check(PS_exec_String("Scr.TocLine") == 0);
  Check(PS_VStackCount == 0);
  std::vector<std::vector<std::string>> items = Recorded();
  Check(items.size() <= 1);
  size_t at = line.find("\\contentsline");
  std::string kind, title, page;
  size_t i = at + 13;
  bool whole = at != std::string::npos && Group(line, i, kind) && Group(line, i, title) && Group(line, i, page);
  Check(items.size() == (whole ? 1u : 0u));
  if (whole) {
    Check(items[0][0] == "item");
    const int level = atoi(items[0][1].c_str());
    Check(level >= 0 && level <= 5);
    Check(items[0][3] == "page." + page);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  Check(started);
  if (size > 8192) return 0;
  std::string text;
  for (size_t i = 0; i < size; i++)
    if (data[i]) text += static_cast<char>(data[i]);
  // What an input makes in the interpreter's memory goes with it.
  PS_resetstacks();
  Check(PS_exec_String("SaveD /S save put") == 0);
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  CommandLine(line);
  while (std::getline(in, line)) TocLine(line);
  PS_resetstacks();
  Check(PS_exec_String("SaveD /S get restore") == 0);
  return 0;
}
