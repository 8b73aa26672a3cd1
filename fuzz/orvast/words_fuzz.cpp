// Any bytes as a command line of the window program (NUL-separated words): the words it takes
// itself are gone from the arguments, the instance follows the first argument, and the parent
// option agrees with a plain reading of the joined line.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvast/words.h"
#include "shell/messageline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words{"orvast"};
  std::string word;
  for (size_t i = 0; i < size; i++) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  orvast::StartWords start = orvast::Start_Words(static_cast<int>(argv.size()), argv.data());
  for (const std::string& a : start.arguments)
    if (a == "--batch" || a == "--dump-windows") abort();
  orvast::Instance in = orvast::Instance_Of(start.arguments, "user");
  if (!start.arguments.empty() && start.arguments[0].rfind("--", 0) == 0) {
    if (in.checked || !in.lockName.empty()) abort();
  } else if (!in.checked || in.lockName != "Varnel-" + in.name + "-user") {
    abort();
  }
  const std::string line = Command_Line(start.arguments);
  orvast::ParentOption p = orvast::Parent_Option(line);
  size_t at = line.find("-W");
  if (p.found != (at != std::string::npos)) abort();
  if (p.found) {
    if (p.text != line.substr(at + 2)) abort();
    // A handle is only ever read from digits that follow.
    if (p.handle != 0) {
      size_t k = 0;
      while (k < p.text.size() && isspace(static_cast<unsigned char>(p.text[k]))) k++;
      if (k < p.text.size() && (p.text[k] == '+' || p.text[k] == '-')) k++;
      if (k >= p.text.size() || !isdigit(static_cast<unsigned char>(p.text[k]))) abort();
    }
  }
  return 0;
}
