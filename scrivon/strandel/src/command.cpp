// The command lines of `system`: split into an argument vector, never handed to a shell.
#include <string>
#include <vector>

#include "platform/process.h"
#include "strandel/strandel.h"

namespace strandel {

bool PrepareSystemCommand(std::string_view line, SystemCommand& out, std::string& error) {
  out = SystemCommand{};
  // A line read from a file or built with a line end still names the same command.
  size_t begin = 0, end = line.size();
  while (begin < end && static_cast<unsigned char>(line[begin]) <= ' ') begin++;
  while (end > begin && static_cast<unsigned char>(line[end - 1]) <= ' ') end--;
  line = line.substr(begin, end - begin);
  out.line = line;
  if (line.empty()) {
    error = "Empty command line";
    return false;
  }
  std::vector<std::string> words;
  std::string why;
  if (!platform::SplitCommandLine(line, words, why) || words.empty()) {
    error = "Refused command line (" + why + ")";
    return false;
  }
  // Only a bare "&" means "do not wait"; a quoted one is an argument like any other.
  if (words.back() == "&" && line.back() == '&') {
    words.pop_back();
    out.wait = false;
    if (words.empty()) {
      error = "Empty command line";
      return false;
    }
  }
  if (words.size() > kMaxSystemArguments) {
    error = "Too many arguments (at most " + std::to_string(kMaxSystemArguments) + ")";
    return false;
  }
  if (words[0].empty()) {
    error = "Empty program name";
    return false;
  }
  if (words[0].size() > kMaxProgramPath) {
    error = "Program path too long";
    return false;
  }
  for (char& c : words[0])
    if (c == '\\') c = '/';
  out.argv = std::move(words);
  return true;
}

}  // namespace strandel
