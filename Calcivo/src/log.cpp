// The bridge's log lines in the library's message store.
#include <cstdio>

#include "Parvex.h"
#include "calcivo/calcivo.h"
#include "internal.h"

namespace calcivo {

namespace {

// TNSMessage splits a text of a level of 256 and more over several slots.
constexpr int kLongText = 256;

std::function<void(const std::string&)> g_errors;

// One code point of UTF-8 at `at` (advanced); bytes that are no UTF-8 give U+FFFD, one each.
uint32_t NextCodePoint(const std::string& s, size_t& at) {
  unsigned char c = static_cast<unsigned char>(s[at]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || at + n > s.size()) {
    at++;
    return c < 0x80 ? c : 0xfffd;
  }
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < n; k++) {
    unsigned char t = static_cast<unsigned char>(s[at + k]);
    if ((t & 0xc0) != 0x80) {
      at++;
      return 0xfffd;
    }
    cp = (cp << 6) | (t & 0x3f);
  }
  static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  at += n;
  // Overlong forms, surrogates and values past U+10FFFF are no characters.
  if (cp < kLeast[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0xfffd;
  return cp;
}

void AppendUnit(std::string& out, uint32_t unit) {
  char form[16];
  snprintf(form, sizeof form, "&#x0%04x", static_cast<unsigned>(unit));
  out += form;
}

}  // namespace

int Calcivo_Log_Level(const std::string& text) {
  for (const char* start : {"Run", "Open", "Launch"})
    if (text.rfind(start, 0) == 0) return 2;
  if (text.find("WARNING") != std::string::npos) return 3;
  if (text.find("ERROR") != std::string::npos) return 4;
  return 1;
}

std::string Calcivo_Log_Text(const std::string& text, const std::string& more) {
  std::string line = text + more;
  if (line.size() <= kMaxLogText) return line;
  size_t cut = kMaxLogText;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) cut--;
  line.resize(cut);
  return line;
}

void Calcivo_Log(const std::string& text, const std::string& more) {
  const std::string line = Calcivo_Log_Text(text, more);
  TNSMessage(kSender, line.c_str(), Calcivo_Log_Level(line) + kLongText);
}

std::string Wide_Log_Form(const std::string& utf8, size_t limit) {
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    uint32_t cp = NextCodePoint(utf8, at);
    std::string form;
    if (cp < 0x80) {
      form = static_cast<char>(cp);
    } else if (cp < 0x10000) {
      AppendUnit(form, cp);
    } else {
      AppendUnit(form, 0xd800 + ((cp - 0x10000) >> 10));
      AppendUnit(form, 0xdc00 + ((cp - 0x10000) & 0x3ff));
    }
    if (out.size() + form.size() > limit) break;
    out += form;
  }
  return out;
}

void Calcivo_Log_Wide(const std::string& text, const std::string& wide) {
  const size_t room = text.size() < kMaxLogText ? kMaxLogText - text.size() : 0;
  Calcivo_Log(text, Wide_Log_Form(wide, room));
}

bool Is_Utf8(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t before = at;
    uint32_t cp = NextCodePoint(text, at);
    // U+FFFD that stands for a bad byte takes one byte; the real one takes three.
    if (cp == 0xfffd && at - before != 3) return false;
    if (cp == 0xfffd && text.compare(before, 3, "\xef\xbf\xbd") != 0) return false;
  }
  return true;
}

void Set_Error_Stream(std::function<void(const std::string&)> sink) { g_errors = std::move(sink); }

// The "Failed to load" lines: standard error (or the tests' sink) and the log.
void Report_Load_Failure(const std::string& what, const std::string& reason) {
  std::string shown = Calcivo_Log_Text(what, std::string());
  if (shown.size() < what.size()) shown += "...";
  const std::string line = "Failed to load " + shown + ":\n" + reason + "\n";
  if (g_errors) g_errors(line);
  else fputs(line.c_str(), stderr);
  Calcivo_Log(line);
}

}  // namespace calcivo
