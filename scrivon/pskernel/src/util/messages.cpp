// The message sink and the console line.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Parvex.h"
#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"

namespace {

// Carries kernel messages, console bytes and math errors to one receiver. PS_report is given a
// severity and PS_message works one out from the joined text; both then hand over to the installed
// sink or hook, or else to TNSMessage under the program's name. Console bytes gather in g_console
// until a newline, a full line or a flush sends them through PS_message. Installing a sink drops
// the hook and the reverse, so at most one of them receives.
constexpr int kMaxText = 255;
// The text array adds three bytes to this for the colon, the blank and the closing zero.
constexpr int kPrefixNameLength = 29;

PSMessageHook g_hook = nullptr;
PSReportSink g_sink{nullptr, nullptr};

// The console line lives as long as the process; it holds at most PS_CONSOLE_WRAP bytes.
char g_console[PS_CONSOLE_SIZE];
int g_consoleLength = 0;

// An empty line is dropped here, so a lone newline sends nothing. n must stay below
// PS_CONSOLE_SIZE to leave room for the zero.
void SendConsole(const char* bytes, int n) {
  if (n <= 0) return;
  char line[PS_CONSOLE_SIZE];
  memcpy(line, bytes, static_cast<size_t>(n));
  line[n] = 0;
  PS_message(": ", line);
}

}  // namespace

void PS_setmessagehook(PSMessageHook hook) {
  g_hook = hook;
  g_sink = {nullptr, nullptr};
}

void PS_setmessagehook(const PSReportSink& sink) {
  g_hook = nullptr;
  g_sink = sink;
}

PSMessageHook PS_getmessagehook(void) { return g_hook; }

PSReportSink PS_getreportsink(void) { return g_sink; }

namespace {

struct ProgramPrefix {
  char text[kPrefixNameLength + 3];
  ProgramPrefix() {
    const char* path = Program_Path();
    const char* name = strrchr(path, '/');
    name = name ? name + 1 : path;
    // Cuts at the first dot, not the last: "/opt/tool.v2.bin" gives "tool: ".
    size_t n = strcspn(name, ".");
    if (n > kPrefixNameLength) n = kPrefixNameLength;
    memcpy(text, name, n);
    memcpy(text + n, ": ", 3);
  }
};

}  // namespace

const char* PS_programprefix(void) {
  // Made once even when the TeX cancel thread sends the first report.
  static const ProgramPrefix prefix;
  return prefix.text;
}

namespace {

// prefix (at most kMaxText characters) and text joined and cut to kMaxText; the prefix's length in
// the result.
size_t Join(const char* prefix, const char* text, char (&joined)[kMaxText + 1]) {
  size_t n = 0;
  if (prefix) {
    n = strnlen(prefix, kMaxText);
    memcpy(joined, prefix, n);
  }
  size_t prefixLength = n;
  if (text) {
    // The text gets what the prefix left over: after a prefix of 250 characters, 5 remain. The sum
    // can't pass kMaxText, so the closing zero fits.
    size_t m = strnlen(text, kMaxText - n);
    memcpy(joined + n, text, m);
    n += m;
  }
  joined[n] = 0;
  return prefixLength;
}

}  // namespace

int PS_report(messages::Severity severity, const char* prefix, const char* text) {
  // Sink and hook get prefix and text apart and uncut; the limit of kMaxText applies to the
  // TNSMessage path.
  if (g_sink.hook) return g_sink.hook(severity, prefix ? prefix : "", text);
  if (g_hook) return g_hook(prefix ? prefix : "", text);
  char joined[kMaxText + 1];
  Join(prefix, text, joined);
  return TNSMessage(PS_programprefix(), joined, messages::Store_Kind(severity));
}

int PS_message(const char* prefix, const char* text) {
  // The plain hook takes no severity, so it is served before the work of finding one.
  if (g_hook) return g_hook(prefix ? prefix : "", text);
  char joined[kMaxText + 1];
  size_t prefixLength = Join(prefix, text, joined);
  // A sink may bring its own marks for judging severity; without them kReportMarks apply.
  const messages::Marks& marks = g_sink.hook && g_sink.marks ? *g_sink.marks : messages::kReportMarks;
  messages::Severity severity = messages::Marked_Severity(joined, prefixLength, marks);
  if (g_sink.hook) return g_sink.hook(severity, prefix ? prefix : "", text);
  return TNSMessage(PS_programprefix(), joined, messages::Store_Kind(severity));
}

void PS_writeconsole(const void* bytes, int n) {
  const char* p = static_cast<const char*>(bytes);
  for (int i = 0; i < n; i++) {
    char c = p[i];
    if (c == '\n') {
      SendConsole(g_console, g_consoleLength);
      g_consoleLength = 0;
      continue;
    }
    // Wrapping waits for the next character, so a line that is exactly full and then ends in a
    // newline goes out whole.
    if (g_consoleLength >= PS_CONSOLE_WRAP) {
      int blank = g_consoleLength - 1;
      while (blank >= 0 && g_console[blank] != ' ') blank--;
      // With a wrap of 10, "hello worl" breaks at index 5: "hello" is sent and the 4 characters
      // after the blank move to the front. The blank itself is dropped.
      if (blank >= 0) {
        SendConsole(g_console, blank);
        int rest = g_consoleLength - blank - 1;
        memmove(g_console, g_console + blank + 1, static_cast<size_t>(rest));
        g_consoleLength = rest;
      } else {
        SendConsole(g_console, g_consoleLength);
        g_consoleLength = 0;
      }
    }
    g_console[g_consoleLength++] = c;
  }
  g_console[g_consoleLength] = 0;
}

void PS_flushconsole(void) {
  SendConsole(g_console, g_consoleLength);
  g_consoleLength = 0;
  g_console[0] = 0;
}

// The result points into the live buffer, so the next write changes it.
const char* PS_consolepending(int* length) {
  if (length) *length = g_consoleLength;
  g_console[g_consoleLength] = 0;
  return g_console;
}

int MathError(PSMathException* e) {
  static const char* const kinds[] = {"DOMAIN", "SING", "OVERFLOW", "UNDERFLOW", "TLOSS", "PLOSS", "STACKFAULT"};
  // Types count from 1, hence the shift by one; a type outside the table prints as "?".
  const char* kind = (e->type >= 1 && e->type <= 7) ? kinds[e->type - 1] : "?";
  char a[32], b[32], text[kMaxText + 1];
  Format_G(a, sizeof a, e->arg1);
  Format_G(b, sizeof b, e->arg2);
  snprintf(text, sizeof text, "%s(%s,%s): %s\n", e->name ? e->name : "?", a, b, kind);
  PS_report(messages::Severity::Error, "ERROR: MathError: ", text);
  // Type 5, TLOSS in the table, keeps the retval it came with.
  if (e->type != 5) e->retval = 0;
  return 1;
}

float PS_sqrt(float x) { return x < 0 ? 0.0f : std::sqrt(x); }

// Gives degrees from -180 to 180: y = 1 and x = 0 give 90.
float PS_atan(float y, float x) {
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 / M_PI);
}
