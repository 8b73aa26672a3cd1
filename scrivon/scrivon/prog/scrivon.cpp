// scrivon: the word processor.  The shell runs the start-up script "Scrivon/StartUp.ctr" (found in
// the format "VM"), which builds the menus, keys, toolbars and dialogs and takes the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "editor/sourcewindow.h"
#include "pskernel/psstack.h"
#include "shell/app.h"
#include "texview/pageview.h"
#include "texview/texgui.h"

namespace {

// The script's say in the exit status (option "ExitStatus"): the -pdf export sets 1 when it failed.
int g_exitStatus = 0;

// The start-up script acts on the words after the options, so a change to them there needs this
// text changed too.
void Usage(FILE* out) {
  fputs(
      "Usage: scrivon [OPTION...] [FILE.tex[#LABEL]] [FILE.dvi] [-pdf OUT.pdf]\n"
      "The word processor: edits TeX sources and shows their pages while they are typeset.\n"
      "The words after the options are the start-up script's (Scrivon/StartUp.ctr):\n"
      "\n"
      "  FILE.tex[#LABEL]   load the source, typeset it and show it (at LABEL); its format is the\n"
      "                     plain name of a first line \"%&NAME\", else latex for a document with\n"
      "                     \\documentclass or \\documentstyle, else tex\n"
      "  FILE.dvi           show a DVI file\n"
      "  -pdf OUT.pdf       once the run has ended, write the whole document as PDF and quit\n"
      "                     (exit status 0, or 1 when the export failed)\n"
      "\n"
      "Options (before the words):\n"
      "  --batch            boxes print \"caption: text\" on standard error and answer by\n"
      "                     themselves: Yes/No boxes No, OK/Cancel boxes Cancel, OK boxes OK\n"
      "  --quit-after-startup  end once the start-up's last event has run\n"
      "  --dump-windows     print the windows, panes, status fields, menus and outline at the end\n"
      "                     (and on SIGUSR1); see shellhost -h for the line forms\n"
      "  --dump-console     print the lines of the frame's console at the end\n"
      "  --dump-pageview    print the page view's records at the end (and on SIGUSR1)\n"
      "  --pageview-png OUT.png  write the page view's client area as PNG at the end\n"
      "  -h, --help         this text\n"
      "\n"
      "Printed text goes to standard output, messages to the installation's message store\n"
      "(tnsmsg list).  The program serves the DDE service Varnel.DDE.SV<process id>, topic\n"
      "\"CommandLine\": the same words act in the running program.\n"
      "Exit status: 0 after a normal end, 1 when the start-up failed or the script reported a\n"
      "failure (a -pdf export that was not written), 2 for a usage error.\n",
      out);
}

// Lines arrive without their newline. Each is flushed at once, since stdout on a pipe is fully
// buffered and a waiting reader would get nothing until the buffer fills.
void ConsoleLine(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

}  // namespace

// Reads its own options, hands the remaining words to the script, installs the windows and only
// then starts the shell, whose result is the exit status unless the script reported a failure.
int main(int argc, char** argv) {
  ShellRunOptions options;
  PageViewDumpOptions pageview;
  options.consoleSink = ConsoleLine;
  int i = 1;
  for (; i < argc; i++) {
    const char* a = argv[i];
    if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
      // Returns before anything is installed, so the help works even with a broken start-up
      // script.
      Usage(stdout);
      return 0;
    }
    if (!strcmp(a, "--batch")) {
      options.batch = true;
    } else if (!strcmp(a, "--quit-after-startup")) {
      options.quitAfterStartup = true;
    } else if (!strcmp(a, "--dump-windows")) {
      options.dumpWindows = true;
    } else if (!strcmp(a, "--dump-console")) {
      options.dumpConsole = true;
    } else if (!strcmp(a, "--dump-pageview")) {
      pageview.dump = true;
    } else if (!strcmp(a, "--pageview-png")) {
      // Steps onto the option's value; a missing or empty one is a usage error, status 2.
      if (++i >= argc || !argv[i][0]) {
        fputs("scrivon: --pageview-png needs OUT.png\n", stderr);
        return 2;
      }
      pageview.png = argv[i];
    } else if (!strcmp(a, "--")) {
      // Skips the marker itself, so that the words after it reach the script even if they look
      // like options.
      i++;
      break;
    } else {
      // Parsing stops at the first unknown word: in "--batch a.tex --dump-windows" the last word
      // goes to the script and sets nothing here.
      break;  // the script's words, its own options (-pdf) among them
    }
  }
  for (; i < argc; i++) options.arguments.emplace_back(argv[i]);
  // The script sets the variable through this address while the shell runs, so it is registered
  // before Shell_Main and has static lifetime.
  PS_intoptparam("ExitStatus", &g_exitStatus);
  SourceWindows_Install();
  TeXView_InstallGui();
  PageView_Install();
  PageView_SetDump(pageview);
  int status = Shell_Main(Scrivon_Description, options, argv[0]);
  // A failed shell keeps its own status; the script's value can only turn 0 into 1, so 5 also ends
  // as 1.
  if (status == 0 && g_exitStatus != 0) status = 1;
  return status;
}
