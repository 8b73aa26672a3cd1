// shellhost: the word processor's start-up with a prolog of the caller's choice, for tests and
// for trying start-up scripts.  Printed text goes to standard output, messages to the message
// store of the installation.
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/image.h>

#include "editor/sourcewindow.h"
#include "shell/app.h"
#include "shell/icons.h"
#include "shell/vrlbutton.h"
#include "texview/pageview.h"
#include "texview/texgui.h"

namespace {

// Goes to standard output when asked for and to standard error after a usage error. The option
// names here and the comparisons in main are separate lists, so a new option has to be added to
// both.
void Usage(FILE* out) {
  fputs(
      "Usage: shellhost [--batch] [--quit-after-startup] [--dump-windows] PROLOG [ARG...]\n"
      "       shellhost --icon KIND DESCRIPTION OUT.png\n"
      "       shellhost --button LABEL W H OUT.png [ID=FONT...]\n"
      "Starts the word processor's shell with PROLOG in place of its start-up script and hands\n"
      "the ARGs to the script as its command line.  PROLOG is a path when it holds '/', else a\n"
      "name searched in the format \"VM\".  Printed text goes to standard output (flushed after\n"
      "each event), messages to the installation's message store (tnsmsg list).\n"
      "\n"
      "  --batch               boxes print \"caption: text\" on standard error and answer by\n"
      "                        themselves: Yes/No boxes No, OK/Cancel boxes Cancel, OK boxes OK\n"
      "  --quit-after-startup  end once the start-up's last event (\"DefaultCommandLine\") has run\n"
      "  --dump-windows        print the windows at the end (and at once on SIGUSR1), one line\n"
      "                        each, depth first: window DEPTH CLASS ID \"LABEL\" X Y W H SHOWN;\n"
      "                        then the frame's panes: pane NAME \"CAPTION\" SHOWN DIRECTION LAYER\n"
      "                        ROW POSITION (1 top, 2 right, 3 bottom, 4 left, 5 centre) and its\n"
      "                        status fields: status FIELD WIDTH \"TEXT\" (-1 stretches),\n"
      "                        a line dialog \"TITLE\" XBASE YBASE AFFIRMATIVE ESCAPE POPUP before\n"
      "                        each dialog's windows (button ids, -1 for none; a modal dialog is\n"
      "                        written when its run starts),\n"
      "                        its menus, and the outline tree, one line per item depth first:\n"
      "                        item DEPTH \"TEXT\" \"DEST\" (top-level items at depth 0);\n"
      "                        after a toolbar's pane line one line per item: tool ID KIND\n"
      "                        \"LABEL\" \"SHORTHELP\" ENABLED X Y W H (KIND tool, control, label,\n"
      "                        separator, spacer or stretch), after a control's window line\n"
      "                        value \"TEXT\" (its getcontroltext text)\n"
      "  --dump-console        print at the end each line of the frame's console, oldest first:\n"
      "                        console CLASS TEXT (CLASS the palette slot: 1 text, 2 command,\n"
      "                        3 end of process, 4 warning, 5 error, 6.. colour escapes)\n"
      "  --pageview-png OUT.png  write the page view's client area as PNG at the end (and on\n"
      "                        SIGUSR1), once the engine is idle and no paint is pending\n"
      "  --dump-pageview       print the page view at the end (and on SIGUSR1): pageview rect\n"
      "                        PAGE L T R B per page-table entry, pageview stops N VIRTUAL,\n"
      "                        pageview cache ENTRIES HITS MISSES, pageview engine PAGES PAUSE,\n"
      "                        pageview paints PAINTS NESTED REPLAYED DIRECT, pageview timing\n"
      "                        FIRSTMISS PENDING REPAINT (ms: the first page drawn into the cache,\n"
      "                        the dump's two paints), pageview caret PAGE OFFSET FILE LINE COLUMN,\n"
      "                        pageview zoom Z, pageview client W H PAGE SCROLLX SCROLLY, pageview\n"
      "                        screen X Y FOCUS (the client's origin on the screen, 1 when the view\n"
      "                        has the focus), and about a hundred characters: pageview stop X Y\n"
      "                        HEIGHT LINE COLUMN\n"
      "  --icon                build the icon DESCRIPTION with the search KIND and write it as PNG\n"
      "                        (its mask as alpha); exit 1 when it gives no image\n"
      "  --button              draw the owner-drawn button picture of LABEL on W x H pixels and\n"
      "                        write it as PNG (its mask as alpha); the ID=FONT pairs are the\n"
      "                        font list of drawing scripts (a Windows font \"face,weight,italic,\n"
      "                        charset\", or a PostScript font name after \"\\n\"); needs a display\n"
      "  -h, --help            this text\n"
      "\n"
      "SIGTERM closes the frame without running \"Close\".  The program serves the DDE service\n"
      "Varnel.DDE.SV<process id> (see ddeclient -h).\n"
      "Exit status: 0 after a normal end, 1 when the start-up failed, 2 for a usage error.\n",
      out);
}

// The sink for the script's printed text. The line comes without its newline, which is added here.
// The flush matters when standard output is a pipe or a file, which the C library buffers in
// blocks: a waiting test sees each line at once, and a crash later on loses none of them.
void ConsoleLine(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

}  // namespace

// One index, i, runs through the whole argument list: the loop leaves it on PROLOG, and the code
// after it goes on from there. Help, --icon and --button return from inside the loop, so they
// never reach the installs or Shell_Main.
int main(int argc, char** argv) {
  ShellRunOptions options;
  PageViewDumpOptions pageview;
  // Set before any option is read, so it holds for every run of the shell; left null, printed text
  // would go to the message store instead.
  options.consoleSink = ConsoleLine;
  int i = 1;
  for (; i < argc; i++) {
    const char* a = argv[i];
    if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
      Usage(stdout);
      return 0;
    }
    if (!strcmp(a, "--icon")) {
      // Counted from the option itself, so options before it do no harm: "shellhost --icon K D
      // o.png" has argc 5 and i 1, which gives the 4 wanted. A word too many is refused as well.
      if (argc - i != 4) {
        fputs("shellhost: --icon needs KIND DESCRIPTION OUT.png\n", stderr);
        return 2;
      }
      wxImage image;
      Get_IconBitmap(image, argv[i + 1], argv[i + 2]);
      // The image's own state is the only sign of failure used here; it is checked before the
      // write so that a description without an image leaves no output file.
      if (!image.IsOk()) {
        fprintf(stderr, "shellhost: the description gives no image: %s\n", argv[i + 2]);
        return 1;
      }
      if (!Icon_WritePng(image, argv[i + 3])) {
        fprintf(stderr, "shellhost: can't write %s\n", argv[i + 3]);
        return 1;
      }
      return 0;
    }
    if (!strcmp(a, "--button")) {
      // i + 4 is the index of OUT.png and must exist. Unlike --icon, more words may follow, as
      // they are the font pairs.
      if (i + 4 >= argc) {
        fputs("shellhost: --button needs LABEL W H OUT.png\n", stderr);
        return 2;
      }
      // atoi gives 0 for text that is no number, so the lower bound below refuses "abc" together
      // with 0 and negative sizes.
      int w = atoi(argv[i + 2]), h = atoi(argv[i + 3]);
      if (w < 1 || h < 1 || w > 4096 || h > 4096) {
        fputs("shellhost: --button needs W and H from 1 to 4096\n", stderr);
        return 2;
      }
      std::vector<std::string> fonts;
      // The ID=FONT words are handed on unsplit and in their order on the command line; with none
      // given the list is empty.
      for (int k = i + 5; k < argc; k++) fonts.emplace_back(argv[k]);
      // The result becomes the exit status as it is.
      return Shell_ButtonPicture(argv[0], argv[i + 1], w, h, argv[i + 4], fonts);
    }
    if (!strcmp(a, "--batch")) {
      options.batch = true;
    } else if (!strcmp(a, "--quit-after-startup")) {
      options.quitAfterStartup = true;
    } else if (!strcmp(a, "--dump-windows")) {
      options.dumpWindows = true;
    } else if (!strcmp(a, "--dump-pageview")) {
      pageview.dump = true;
    } else if (!strcmp(a, "--pageview-png")) {
      // The increment moves i onto the file name, and the loop's own i++ then steps past it. The
      // bound is tested first because argv[argc] is null and must not be read through. An empty
      // name counts as a missing one.
      if (++i >= argc || !argv[i][0]) {
        fputs("shellhost: --pageview-png needs OUT.png\n", stderr);
        return 2;
      }
      pageview.png = argv[i];
    } else if (!strcmp(a, "--dump-console")) {
      options.dumpConsole = true;
    } else if (!strcmp(a, "--")) {
      // Steps over "--" itself, so the next word is PROLOG even when it begins with '-'. Without
      // the step "--" would be taken as the prolog's name.
      i++;
      break;
    } else if (a[0] == '-' && a[1]) {
      // Reached only with at least one character after the '-'; a lone "-" is taken as PROLOG.
      fprintf(stderr, "shellhost: unknown option %s\n", a);
      Usage(stderr);
      return 2;
    } else {
      // The first word that is no option ends the parsing, and i stays on it. In "shellhost
      // --batch p.ps --dump-windows" the last word therefore goes to the script and switches no
      // dump on.
      break;
    }
  }
  // An empty PROLOG is refused like a missing one, since an empty options.prolog would select the
  // description's own start-up script.
  if (i >= argc || !argv[i][0]) {
    fputs("shellhost: no PROLOG given\n", stderr);
    Usage(stderr);
    return 2;
  }
  // Steps past PROLOG, so the loop below collects only the script's words; PROLOG itself is not
  // among its arguments.
  options.prolog = argv[i++];
  for (; i < argc; i++) options.arguments.emplace_back(argv[i]);
  // The source windows, the TeX view and the page view are set up ahead of Shell_Main, which runs
  // the start-up and the event loop and comes back only at the end of the run.
  SourceWindows_Install();
  TeXView_InstallGui();
  PageView_Install();
  // Handed over in every run; without --dump-pageview and --pageview-png it carries just the
  // defaults.
  PageView_SetDump(pageview);
  // options.start is left null, so the word processor's own start-up, Shell_Start, runs with the
  // prolog given here. The result is the exit status.
  return Shell_Main(Scrivon_Description, options, argv[0]);
}
