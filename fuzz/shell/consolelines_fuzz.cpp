// The console's line store for arbitrary child output: the first byte picks the history and the
// class forced on the text, the rest is appended in chunks and classified.  No line holds more
// than 79 characters or a line feed, a class is a palette slot in use, the shown lines never
// exceed the history.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/consolelines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  ConsoleLines lines;
  lines.SetHistory(100 + data[0] * 4);
  int forced = data[0] % 6;
  const char* text = reinterpret_cast<const char*>(data + 1);
  size_t n = size - 1;
  // Half as output (carriage returns dropped), half as a text with a forced class.
  lines.AppendOutput(text, n / 2);
  lines.AppendText(std::string(text + n / 2, n - n / 2), forced);
  if (lines.Shown() > lines.History()) abort();
  std::lock_guard<std::recursive_mutex> lock(lines.Mutex());
  for (int i = 0; i < lines.Shown(); i++) {
    int cls = lines.ClassLocked(i);
    std::string t = lines.TextLocked(i);
    if (t.size() > 79) abort();
    if (cls < 1 || cls >= lines.PaletteCount()) abort();
    if (t.find('\n') != std::string::npos) abort();
  }
  std::string sample(text, n);
  int cls = lines.ClassifyLocked(sample);
  if (cls < 1 || cls > 255) abort();
  return 0;
}
