// The call-out table in use and the recording table, which prints one line per call.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "dvi/dvicalls.h"
#include "dvi/dvidoc.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"

namespace {

// Turns drawing calls into lines of text, so that what a page draws can be read or compared
// without a driver. DVI_Calls starts as a copy of the recording table, whose functions format
// their arguments and hand the result to Line, which gives it to the sink or, with none set, to
// stdout. A font selection leaves its name in g_fontName for the shows that follow, and the start
// of a page puts "-" back.
DVIRecordingSink g_sink = nullptr;
std::string g_fontName = "-";  // the font the recorded shows are in

void Line(const std::string& line) {
  if (g_sink) {
    g_sink(line.c_str());
  } else {
    fwrite(line.data(), 1, line.size(), stdout);
    fputc('\n', stdout);
  }
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // Cuts the text at 255 characters, so RecSpecial and RecShow append the special's text and the
  // codes piece by piece instead of formatting them in one call.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

void RecBOP(DVI_Document* doc, const DVIPage* page, int32_t, int32_t, int32_t, int32_t) {
  int32_t count0 = doc && doc->count0 && page->index >= 0 && page->index < doc->pages ? doc->count0[page->index] : 0;
  g_fontName.assign(1, '-');
  Line(Format("page %d %d", page->index, count0));
}

void RecEOP(DVI_Document*, const DVIPage* page, int32_t, int32_t, int32_t, int32_t) {
  Line(Format("eop %d", page->index));
}

void RecRule(int32_t x, int32_t y, int32_t w, int32_t h) { Line(Format("rule %d %d %d %d", x, y, w, h)); }

void RecSpecial(DVI_Document*, const DVIPage*, int64_t position, const char* text, int32_t, int32_t, int32_t,
                int32_t) {
  std::string line = Format("special %lld ", static_cast<long long>(position));
  // One line per call: line breaks and other control bytes of the text are shown as '.'.
  for (const char* c = text; *c; c++) line += static_cast<unsigned char>(*c) < 32 ? '.' : *c;
  Line(line);
}

void RecSelect(AppFont* font, float size) {
  g_fontName = font && font->name ? font->name : "-";
  Line(Format("font %s %.3f", g_fontName.c_str(), size));
}

void RecShow(float x, float y, const uint8_t* codes, uint32_t length, float width, StopPoint*, int32_t*) {
  // The low 16 bits of length hold the byte count, the high 16 the kind of show. Kind 3 is one
  // glyph whose number is two bytes, high byte first: 0x01 0x2C prints 300.
  uint32_t n = length & 0xFFFF;
  if ((length >> 16) == 3) {
    Line(Format("glyph %.3f %.3f %s %u", x, y, g_fontName.c_str(), n >= 2 ? (codes[0] << 8 | codes[1]) : 0u));
    return;
  }
  std::string line = Format("show %.3f %.3f %.3f %s", x, y, width, g_fontName.c_str());
  for (uint32_t i = 0; i < n; i++) line += Format(" %u", codes[i]);
  Line(line);
}

}  // namespace

const DVICalls DVI_RecordingCalls = {RecBOP, RecEOP, RecRule, RecSpecial, RecSelect, RecShow, nullptr, nullptr, nullptr};
DVICalls DVI_Calls = DVI_RecordingCalls;

void DVI_SetRecordingSink(DVIRecordingSink sink) { g_sink = sink; }
