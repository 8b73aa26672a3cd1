// pshost: starts the interpreter with the kernel's operator set alone and runs PostScript files
// and strings, in the order given.  Printed text (print, =, stack ...) goes to the standard
// output, the interpreter's messages to the standard error stream.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pskernel/pskernel.h"

namespace {

bool g_quiet = false;

void Usage(FILE* out) {
  fputs(
      "Usage: pshost [OPTIONS] [FILE | -c TEXT]...\n"
      "Starts the PostScript interpreter with the kernel's operators only and runs each FILE\n"
      "and TEXT in turn.  Printed text goes to standard output, messages to standard error.\n"
      "\n"
      "  -c TEXT     run TEXT as PostScript\n"
      "  -q          show only errors and warnings among the messages\n"
      "  -h, --help  this text\n"
      "\n"
      "Exit status: 0 when every run succeeded, 1 when one failed (the others still run),\n"
      "2 for a usage error, 3 when the interpreter could not start.\n",
      out);
}

// Console lines come as (": ", line); everything else is a message.
int Sink(const char* prefix, const char* text) {
  if (!prefix) prefix = "";
  if (!text) text = "";
  if (strcmp(prefix, ": ") == 0) {
    printf("%s\n", text);
    fflush(stdout);
    return 1;
  }
  if (g_quiet || (PS_StartingUp && !getenv("PSHOST_DEBUG"))) {
    bool serious = strstr(prefix, "ERROR") || strstr(text, "ERROR") || strstr(prefix, "WARNING") ||
                   strstr(text, "WARNING") || strstr(prefix, "CRASH");
    if (!serious) return 1;
  }
  fprintf(stderr, "%s%s\n", prefix, text);
  fflush(stderr);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "-h") || !strcmp(argv[i], "--help")) {
      Usage(stdout);
      return 0;
    }
    if (!strcmp(argv[i], "-q")) {
      g_quiet = true;
    } else if (!strcmp(argv[i], "-c")) {
      if (++i >= argc) {
        fputs("pshost: -c needs a text\n", stderr);
        Usage(stderr);
        return 2;
      }
    } else if (argv[i][0] == '-' && argv[i][1]) {
      fprintf(stderr, "pshost: unknown option %s\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }
  PS_setmessagehook(Sink);
  if (!PS_init("pshost", nullptr, 0)) {
    fputs("ERROR: Interpreter Initialization error.\n", stderr);
    return 3;
  }
  int status = 0;
  for (int i = 1; i < argc; i++) {
    int r = 0;
    if (!strcmp(argv[i], "-q")) continue;
    if (!strcmp(argv[i], "-c"))
      r = PS_exec_String(argv[++i]);
    else
      r = PS_exec_File(argv[i]);
    PS_flushconsole();
    if (r) status = 1;
  }
  PS_flushconsole();
  fflush(stdout);
  return status;
}
