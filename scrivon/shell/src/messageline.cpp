// The text of a message line (colour escapes, level) and the joined command line: plain text
// work without the store or the interpreter.
#include <cctype>
#include <string>

#include "shell/messageline.h"

#include "messages/severity.h"

namespace {

// Numbers of an escape saturate at 255, so that no component spills into its neighbour.
unsigned Saturate(unsigned value, char digit) {
  unsigned v = value * 10 + static_cast<unsigned>(digit - '0');
  return v > 255 ? 255 : v;
}

}  // namespace

void App_MessageLine(const char* prefix, const char* text, std::string& line, int& level) {
  std::string joined = prefix ? prefix : "";
  if (text) joined += text;
  if (joined.size() > 255) joined.resize(255);
  line.clear();
  bool coloured = false;
  unsigned rgb[3] = {0, 0, 0};
  for (size_t i = 0; i < joined.size();) {
    if (joined[i] != 27) {
      line += joined[i++];
      continue;
    }
    // ESC, numbers separated by commas, a letter: all of it leaves the text.
    size_t j = i + 1;
    unsigned numbers[3] = {0, 0, 0};
    int count = 0;
    bool inNumber = false;
    while (j < joined.size() && (isdigit(static_cast<unsigned char>(joined[j])) || joined[j] == ',')) {
      if (joined[j] == ',') {
        if (inNumber) count++;
        inNumber = false;
      } else {
        if (!inNumber && count < 3) numbers[count] = 0;
        if (count < 3) numbers[count] = Saturate(numbers[count], joined[j]);
        inNumber = true;
      }
      j++;
    }
    if (inNumber) count++;
    if (j < joined.size() && isalpha(static_cast<unsigned char>(joined[j]))) {
      if (joined[j] == 'C' && count == 3) {
        coloured = true;
        for (int k = 0; k < 3; k++) rgb[k] = numbers[k];
      }
      j++;
    }
    i = j;
  }
  if (coloured) {
    level = static_cast<int>((((rgb[0] * 256u + rgb[1]) * 256u + rgb[2]) * 256u) + 255u);
  } else {
    level = messages::Store_Kind(messages::Marked_Severity(line, messages::kShellMarks));
  }
}

std::string Command_Line(const std::vector<std::string>& arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); i++) {
    if (i) line += ' ';
    if (arguments[i].find(' ') != std::string::npos)
      line += '"' + arguments[i] + '"';
    else
      line += arguments[i];
  }
  return line;
}
