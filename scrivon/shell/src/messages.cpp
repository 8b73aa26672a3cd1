// The interpreter's message hook, the shell's own log lines and the joined command line.
#include <cctype>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "shell/shell.h"

namespace {

// Sends the shell's log lines and the interpreter's reports to TNSMessage, with the name from the
// current shell description in front. App_MessageHook gives the interpreter Report, which first
// offers console text to the sink.
void (*g_consoleSink)(const char* line) = nullptr;
const ShellDescription* g_description = nullptr;

std::string SenderPrefix() { return std::string(Shell_Description().name) + ": "; }

}  // namespace

const ShellDescription& Shell_Description() { return g_description ? *g_description : Scrivon_Description; }
// Only the pointer is kept, so the description must outlive its use; null brings back
// Scrivon_Description.
void Shell_SetDescription(const ShellDescription* description) { g_description = description; }

void Shell_SetConsoleSink(void (*sink)(const char* line)) { g_consoleSink = sink; }

void Shell_Log(const char* prefix, const char* text, int level) {
  std::string line = prefix ? prefix : "";
  if (text) line += text;
  TNSMessage(SenderPrefix().c_str(), line.c_str(), level);
}

namespace {

int Report(messages::Severity severity, const char* prefix, const char* text) {
  // Only the exact prefix of a colon and a blank marks console text; without a sink it is logged
  // like the rest.
  if (g_consoleSink && prefix && strcmp(prefix, ": ") == 0) {
    g_consoleSink(text ? text : "");
    return 1;
  }
  std::string line;
  int level;
  App_MessageLine(severity, prefix, text, line, level);
  TNSMessage(SenderPrefix().c_str(), line.c_str(), level);
  return 1;
}

}  // namespace

const PSReportSink App_MessageHook{Report, &messages::kShellMarks};

