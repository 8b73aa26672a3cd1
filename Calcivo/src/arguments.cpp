// The command line of calcivo.
#include <cstring>

#include "calcivo/calcivo.h"

namespace calcivo {

namespace {

// Cuts at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) cut--;
  return text.substr(0, cut);
}

// "-w<digits>[/<service>]": false when no window id stands there.
bool ParseWindow(const std::string& word, Settings& s) {
  size_t at = 2, end = word.find('/', at);
  std::string digits = word.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (digits.empty() || digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  s.callerWindow = std::stoull(digits);
  s.service = end == std::string::npos ? std::string() : word.substr(end + 1);
  return true;
}

}  // namespace

Settings Parse_Command_Line(const std::vector<std::string>& words) {
  Settings s;
  for (size_t i = 0; i < words.size(); i++) {
    const std::string word = CutUtf8(words[i], kMaxWord);
    if (word == "-h" || word == "--help") {
      s.help = true;
    } else if (word == "-c") {
      s.closeAfterInsert = true;
    } else if (word == "--print") {
      s.print = true;
    } else if (word == "--mathml") {
      // The file name is taken whole: it names a file, not a word of a command line.
      if (i + 1 >= words.size()) {
        s.usageError = "--mathml needs a file name (or - for standard input)";
        break;
      }
      s.files.push_back(words[++i]);
    } else if (word.rfind("-w", 0) == 0) {
      if (!ParseWindow(word, s)) {
        s.usageError = "-w needs the calling window's id: -wID or -wID/SERVICE (" + word + ")";
        break;
      }
    } else if (!word.empty() && word[0] == '-') {
      s.unknown.push_back(word);
    } else {
      s.ignored.push_back(word);
    }
  }
  return s;
}

}  // namespace calcivo
