// The interpreter's message hooks of pagerender's runs.
#include "messages.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pskernel/pskernel.h"

namespace {

int Shown(messages::Severity severity, const char* prefix, const char* text) {
  if (!prefix) prefix = "";
  if (!text) text = "";
  if (strcmp(prefix, ": ") == 0) {
    if (PS_StartingUp) return 1;
    // What the document prints is output, as the trace's lines are.
    fprintf(stdout, "%s\n", text);
    fflush(stdout);
    return 1;
  }
  // The outline fonts' scale is the graphics module's to report, once per font: noise here.
  if (strstr(text, "Can't resolve Units") || strstr(prefix, "Can't resolve Units")) return 1;
  // The vector writer's note of an output name it does not know the kind of.
  bool shown = messages::Is_Serious(severity) || strstr(prefix, "Non standard");
  if (shown || getenv("PAGERENDER_DEBUG")) fprintf(stderr, "%s%s\n", prefix, text);
  return 1;
}

int Quiet(messages::Severity severity, const char* prefix, const char* text) {
  if (messages::Is_Serious(severity) || getenv("PAGERENDER_DEBUG"))
    fprintf(stderr, "%s%s\n", prefix ? prefix : "", text ? text : "");
  return 1;
}

}  // namespace

const PSReportSink Pagerender_Messages{Shown, &messages::kConsoleMarks};
const PSReportSink Pagerender_QuietMessages{Quiet, &messages::kConsoleMarks};
