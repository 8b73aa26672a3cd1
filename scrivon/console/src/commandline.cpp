// The console's command-line join and its frame geometry: no display needed.
#include <algorithm>

#include "console/console.h"
#include "platform/process.h"

namespace console {

std::string Console_CommandLine(const std::vector<std::string>& arguments) {
  size_t first = 0;
  while (first < arguments.size() && !arguments[first].empty() && arguments[first][0] == '-') first++;
  std::string line;
  for (size_t i = first; i < arguments.size(); i++) {
    const std::string& a = arguments[i];
    if (i > first) line += ' ';
    bool blank = a.find(' ') != std::string::npos;
    // The program word is only enclosed, never escaped: my prog becomes "my prog", while later
    // words go through QuoteArgument.
    if (i == first) {
      line += blank ? '"' + a + '"' : a;
    } else if (blank || a.find('"') != std::string::npos) {
      line += platform::QuoteArgument(a);
    } else {
      line += a;
    }
  }
  return line;
}

FrameGeometry Console_FrameGeometry(int x, int y, int w, int h, int screenW, int screenH) {
  FrameGeometry g;
  // The size is settled first, because the position below is tested against the corrected size.
  g.w = w < 800 ? 800 : std::min(w, screenW);
  g.h = h < 600 ? 600 : std::min(h, screenH);
  // On a screen 1920 wide, x 1500 with width 900 would end at 2400, so x becomes 1920 - 900 =
  // 1020.
  g.x = x < 0 ? 0 : (x + g.w > screenW ? screenW - g.w : x);
  g.y = y < 0 ? 0 : (y + g.h > screenH ? screenH - g.h : y);
  return g;
}

}  // namespace console
