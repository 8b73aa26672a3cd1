// pagerender's DVI and XDV pages as PNG images: the page drawing through the DVI prolog and the
// screen driver on an image, one image a page.
//
//   pagerender [-r DPI] [--no-aa] [-p N | --all] [--paper W,H] -o OUT.png FILE.dvi
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "confine.h"
#include "pkfont/pkfilter.h"
#include "Parvex.h"
#include "dvi/dvicalls.h"
#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "dvi/dvisetup.h"
#include "dvi/dviview.h"
#include "messages.h"
#include "modes.h"
#include "platform/drawctx.h"
#include "psgraph/psgraph.h"
#include "psgraph/psgstate.h"
#include "psgraph/pspage.h"
#include "psgraph/pswin32.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

const char kDVIRenderUsage[] =
    "DVI and XDV pages drawn through the DVI prolog:\n"
    "  pagerender [-r DPI] [--no-aa] [-p N | --all] [--paper W,H] -o OUT.png FILE.dvi\n"
    "  -o OUT.png        the page as a PNG image (with --all, %d in OUT is the page number from 1)\n"
    "  -r DPI            resolution (default 72)\n"
    "  --no-aa           draw without antialiasing\n"
    "  --paper W,H       the page size in TeX units (8.5in,11in, 210mm,297mm); default: the\n"
    "                    first page's papersize special, else 8.5in,11in\n"
    "  pagerender --driver-trace [-r DPI] [-p N | --all] [--paper W,H] FILE.dvi\n"
    "                    the same drawing through the recording driver: one line per driver call\n"
    "The page origin lies one inch right and down; the page is white, text black.\n"
    "\n";

namespace {

const char* const kUsage = kDVIRenderUsage;

void PrintLine(const char* line) {
  fputs(line, stdout);
  fputc('\n', stdout);
}

PSOperatorSet g_sets[] = {
    {},
    PSGraph_Set,
    TeXPKDecode_Set,  // the PK bitmap fonts of TeX fonts without an outline
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

int Usage(const char* message, const char* what) {
  fprintf(stderr, "pagerender: %s%s\n%s", message, what, kUsage);
  return 2;
}

std::string OutputName(const std::string& pattern, long page) {
  size_t at = pattern.find("%d");
  if (at == std::string::npos) return pattern;
  return pattern.substr(0, at) + std::to_string(page) + pattern.substr(at + 2);
}

// The writer of the pages' images: a page is packed and written on a thread of its own while the
// next one is drawn.  The thread lasts the run, so that the packer's buffers (kept per thread)
// serve every page.  Without a thread to be had the drawing thread writes each page itself.
struct PageWriter {
  std::mutex lock;
  std::condition_variable changed;
  std::thread thread;
  bool started = false, quit = false;
  platform::DrawTarget* image = nullptr;  // the page waiting for the thread, or being written
  bool told = true;                       // the last page's outcome has been asked for
  bool written = true;
  std::string name, error;                // the thread's while `image` is set
};

void WriterLoop(PageWriter* w) {
  std::unique_lock<std::mutex> hold(w->lock);
  for (;;) {
    w->changed.wait(hold, [w] { return w->image || w->quit; });
    if (!w->image) return;
    hold.unlock();
    const bool written = platform::Draw_WritePNGAndFree(w->image, w->name.c_str(), 0xFFFFFF, &w->error);
    hold.lock();
    w->written = written;
    w->image = nullptr;
    w->changed.notify_all();
  }
}

// Waits for the page handed over last; false, with its file's name and the reason, when it was
// not written.
bool Writer_Finish(PageWriter* w, std::string* name, std::string* error) {
  std::unique_lock<std::mutex> hold(w->lock);
  w->changed.wait(hold, [w] { return !w->image; });
  if (w->told) return true;
  w->told = true;
  *name = w->name;
  *error = w->error;
  return w->written;
}

// Hands a drawn page over (the writer frees it); the one before must have been finished.
void Writer_Start(PageWriter* w, platform::DrawTarget* image, const std::string& name) {
  if (!w->started) {
    try {
      w->thread = std::thread(WriterLoop, w);
      w->started = true;
    } catch (const std::system_error&) {
    }
  }
  std::unique_lock<std::mutex> hold(w->lock);
  w->name = name;
  w->error.clear();
  w->told = false;
  if (!w->started) {
    w->written = platform::Draw_WritePNGAndFree(image, name.c_str(), 0xFFFFFF, &w->error);
    return;
  }
  w->image = image;
  w->changed.notify_all();
}

void Writer_Stop(PageWriter* w) {
  if (!w->started) return;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->quit = true;
    w->changed.notify_all();
  }
  w->thread.join();
  w->started = false;
}

}  // namespace

int DVIRender_Run(int argc, char** argv) {
  double dpi = 72;
  bool antialias = true, all = false, calls = false;
  long onlyPage = 1;
  std::string out, file, paper;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--no-aa") {
      antialias = false;
    } else if (a == "--driver-trace") {
      calls = true;
    } else if (a == "--all") {
      all = true;
    } else if (a == "-o" || a == "-r" || a == "-p" || a == "--paper") {
      if (++i >= argc || !*argv[i]) return Usage(a.c_str(), " needs a value");
      char* end = nullptr;
      if (a == "-o") out = argv[i];
      if (a == "--paper") paper = argv[i];
      if (a == "-r") {
        dpi = strtod(argv[i], &end);
        if (*end || !(dpi >= 1 && dpi <= 2400)) return Usage("not a resolution (1 to 2400): ", argv[i]);
      }
      if (a == "-p") {
        onlyPage = strtol(argv[i], &end, 10);
        if (*end || onlyPage < 1 || onlyPage > 1000000) return Usage("not a page number: ", argv[i]);
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option for DVI pages: ", argv[i]);
    } else if (file.empty()) {
      file = a;
    } else {
      return Usage("one FILE only: ", argv[i]);
    }
  }
  if (file.empty()) return Usage("no FILE given", "");
  if (calls == !out.empty()) return Usage("choose one of -o and --driver-trace", "");
  double width = 612, height = 792;
  if (!paper.empty() && !DVI_PaperSize(paper.c_str(), &width, &height)) return Usage("not a paper size: ", paper.c_str());
  out = AbsolutePath(out);
  Win32_SetPageAntialias(antialias);

  PS_setmessagehook(Pagerender_Messages);
  if (!PS_init("pagerender", g_sets, 0)) {
    fputs("pagerender: the interpreter could not start\n", stderr);
    return 3;
  }
  if (!DVISetup_Start()) return 3;
  // Bitmaps of four times the image's resolution, shrunk by the antialiasing.
  DVI_SetBitmapResolution(4 * dpi);
  DVI_Document* doc = DVIMode_Open(file, !paper.empty(), &width, &height);
  if (!doc) return 1;
  Win32_Driver.device = "Display";
  OutputDriver* driver = calls ? &Recording_Driver : &Win32_Driver;
  if (calls) Recording_SetSink(PrintLine);
  GC_Reset(driver, 0x000000, 0xFFFFFF);
  Pagerender_Confine(doc->path ? doc->path : file, {out});
  // Header files and literal headers, before the first page.
  DVI_RunHeaders(doc);

  // User space is the device's with y down: thousandths of an inch from the top left.  Pixel
  // renderers of DVI pages give the row of a baseline point to the marks above it (a rule ends
  // on that row, a letter sits on it): the page is one pixel lower to draw as they do.
  const PageStyle style{{1, 0, 0, -1, 0, static_cast<float>(-1000.0 / dpi)}, 0x000000, 0xFFFFFF};
  const int pw = static_cast<int>(std::lround(width * dpi / 72.0));
  const int ph = static_cast<int>(std::lround(height * dpi / 72.0));
  int status = 0;
  long first = all ? 0 : onlyPage - 1;
  if (first >= doc->pages) {
    fprintf(stderr, "pagerender: %s has no page %ld (%d pages)\n", file.c_str(), onlyPage, doc->pages);
    return 1;
  }
  // A page's image is packed and written on the writer's thread while the next page is drawn
  // (the thread starts confined: the process is by now).  The image goes back white as it is
  // written, where the page drew only, and the page after next takes it without filling it again.
  // The write ends, and a failure is told, before the next page's starts.
  PageWriter writer;
  auto finishWrite = [&]() {
    std::string name, error;
    if (!Writer_Finish(&writer, &name, &error)) {
      fprintf(stderr, "pagerender: cannot write %s: %s\n", name.c_str(), error.c_str());
      status = 4;
    }
  };
  for (long index = first; index < doc->pages; index++) {
    platform::DrawTarget* surface = calls ? nullptr : platform::Draw_NewImage(pw, ph, 0xFFFFFF);
    if (!surface && !calls) {
      finishWrite();
      Writer_Stop(&writer);
      fprintf(stderr, "pagerender: no image of %dx%d pixels\n", pw, ph);
      return 4;
    }
    if (!calls) Win32_Driver.Attach(surface);
    PageHost_OwnPage(driver, style);
    int extent[2] = {pw, ph};
    GC.Dev->BeginPage(static_cast<int>(index + 1), 1.0f, nullptr, extent);
    DVI_DrawHostPage(doc, static_cast<int32_t>(index));
    GC.Dev->EndPage();
    // What the page's specials printed reaches the output with the page, flushed or not.
    PS_flushconsole();
    if (!calls) {
      Win32_Driver.Attach(nullptr);
      finishWrite();
      Writer_Start(&writer, surface, OutputName(out, index + 1));
    }
    if (!all) break;
  }
  finishWrite();
  Writer_Stop(&writer);
  PS_flushconsole();
  GC_ClearDevice();
  return status;
}
