// Runs the stock prolog's word splitter (Lv.Words of data/texmf/startup/Lorvane/StartUp.ctr) over
// the input as a received command line.  The run must end without an error, leave one array of
// strings and nothing else, and, for a line the platform's split accepts, give exactly its words
// (every word an argument: the splitter knows no program word).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "pskernel/pskernel.h"

namespace {

int Quiet(const char*, const char*) { return 1; }

void Check(bool ok) {
  if (!ok) abort();
}

PSOperatorSet g_sets[] = {{}, {}};

// The text of "/NAME {" to its closing brace and "def".
std::string Procedure(const std::string& prolog, const std::string& name) {
  size_t start = prolog.find("/" + name + " {");
  Check(start != std::string::npos);
  int depth = 0;
  for (size_t i = start; i < prolog.size(); i++) {
    if (prolog[i] == '%') {
      while (i < prolog.size() && prolog[i] != '\n') i++;
    } else if (prolog[i] == '(') {
      int parens = 1;
      while (++i < prolog.size() && parens > 0) {
        if (prolog[i] == '\\') i++;
        else if (prolog[i] == '(') parens++;
        else if (prolog[i] == ')') parens--;
      }
      i--;
    } else if (prolog[i] == '{') {
      depth++;
    } else if (prolog[i] == '}' && --depth == 0) {
      return prolog.substr(start, i + 1 - start) + " def\n";
    }
  }
  abort();
}

bool Start() {
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_SOURCE, 1);
  PS_setmessagehook(&Quiet);
  if (PS_init("corvane_words_fuzz", g_sets, 0) != 1) return false;
  std::ifstream in(VARNEL_STARTUP_SOURCE "/Lorvane/StartUp.ctr", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return PS_exec_String(Procedure(s.str(), "Lv.Words").c_str()) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  Check(started);
  if (size > 4096) return 0;
  std::string line;
  for (size_t i = 0; i < size; i++)
    if (data[i]) line += static_cast<char>(data[i]);
  PS_resetstacks();
  Check(PS_pushstring(line.c_str(), 1) == 0);
  Check(PS_exec_String("Lv.Words") == 0);
  Check(PS_VStackCount == 1);
  const PSObject* words = &PS_VStack[0];
  Check(PS_type(words) == PS_ARRAY);
  std::vector<std::string> got;
  for (uint32_t i = 0; i < words->length; i++) {
    const PSObject* w = &words->value.elements[i];
    Check(PS_type(w) == PS_STRING);
    got.emplace_back(reinterpret_cast<const char*>(w->value.bytes), w->length);
  }
  PS_VStackCount = 0;
  std::vector<std::string> expected;
  std::string error;
  if (platform::SplitCommandLine("x " + line, expected, error)) {
    expected.erase(expected.begin());
    Check(got == expected);
  }
  return 0;
}
