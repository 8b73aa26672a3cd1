// Page drawing: a page of a document through the page interpreter and the PostScript machinery,
// the page procedures of the call-out table, and the scans that run a page in another mode.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvi/dvicalls.h"
#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "dvi/dviview.h"
#include "psgraph/psdriver.h"
#include "psgraph/psgstate.h"
#include "psgraph/pspath.h"
#include "pskernel/psdict.h"
#include "pskernel/psexec.h"
#include "pskernel/psmessage.h"
#include "pskernel/psobject.h"
#include "pskernel/psrestrict.h"
#include "pskernel/psscan.h"
#include "pskernel/psstack.h"
#include "pskernel/psutil.h"
#include "pskernel/psvm.h"
#include "scan.h"
#include "specials.h"

namespace {

// What a nested page read saves of the outer one.
struct SavedReader {
  DVIReaderMark mark;
  DVIRegisters regs;
  size_t base, current;
};

SavedReader SaveReader() {
  SavedReader s{DVI_SaveReader(), DVI_Regs, DVI_StackBase(), DVI_StackCurrent()};
  DVI_SetStackBase(s.current);
  DVI_Regs = DVIRegisters{};
  return s;
}

void RestoreReader(const SavedReader& s) {
  DVI_Regs = s.regs;
  DVI_SetStackCurrent(s.current);
  DVI_SetStackBase(s.base);
  DVI_RestoreReader(s.mark);
}

// Runs prolog text with the operand stack's depth as it was before the caller's pushes.
void Run(const char* text, int depth) {
  PS_exec_String(text);
  PS_cutdepth(depth);
}

bool g_bopMissingLogged = false;
int g_pageLevel = 0;  // the save level at the page's start

int64_t FileSize(FILE* file) {
  struct stat st;
  if (fstat(fileno(file), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// The run length of the output device: what the driver's page start left.
int MaxChars() { return 128; }

// The file of the last page read, kept open for the next page: while its name still leads to
// the same file (device and inode), the next page reads it through the kept stream with the
// stream's buffer dropped, as a stream opened anew would read it; anything else opens the name
// again.  A page read inside another one opens and closes a stream of its own.
struct KeptFile {
  std::string path;
  FILE* file = nullptr;
  dev_t device = 0;
  ino_t inode = 0;
  bool inUse = false;
};
KeptFile g_kept;

void DropKeptFile() {
  if (g_kept.file) fclose(g_kept.file);
  g_kept = KeptFile{};
}

FILE* OpenPageFile(const char* path) {
  if (g_kept.inUse) return fopen(path, "rb");
  struct stat st;
  if (g_kept.file && g_kept.path == path && stat(path, &st) == 0 && st.st_dev == g_kept.device &&
      st.st_ino == g_kept.inode && fflush(g_kept.file) == 0) {
    clearerr(g_kept.file);
    g_kept.inUse = true;
    return g_kept.file;
  }
  DropKeptFile();
  FILE* file = fopen(path, "rb");
  if (file && fstat(fileno(file), &st) == 0) {
    g_kept.path = path;
    g_kept.file = file;
    g_kept.device = st.st_dev;
    g_kept.inode = st.st_ino;
    g_kept.inUse = true;
  }
  return file;
}

void ClosePageFile(FILE* file) {
  if (file == g_kept.file) {
    g_kept.inUse = false;
    return;
  }
  fclose(file);
}

PSDict* DictIn(PSDict* dict, const char* name) {
  if (!dict) return nullptr;
  int at = PS_known(dict, PS_name(name, 0));
  if (at < 0) return nullptr;
  const PSObject& v = dict->entries[at].value;
  return PS_type(&v) == 10 ? v.value.dict : nullptr;
}

}  // namespace

int DVI_PageSaveLevel(void) { return g_pageLevel; }

int DVI_LoadProlog(void) {
  const char* path = PS_FindStartupFile("DVI", "VM");
  if (!path) {
    PS_message("ERROR: the DVI prolog DVI.ps is missing", nullptr);
    return 0;
  }
  int r = PS_exec_File(path);
  if (r) {
    PS_message("ERROR: the DVI prolog failed: ", PS_namestring(static_cast<uint32_t>(r)));
    return 0;
  }
  // The pages run restricted: the prolog's own dictionaries stay theirs to change (documents
  // define into TeXDict as they always have).
  PSDict* texdict = DictIn(PS_UserDict, "TeXDict");
  if (!texdict) {
    PS_message("ERROR: the DVI prolog defines no TeXDict", nullptr);
    return 0;
  }
  PS_LeaveWritable(texdict);
  for (const char* name : {".TeXFonts", ".TeXEncodings", "SDict"})
    if (PSDict* d = DictIn(texdict, name)) PS_LeaveWritable(d);
  return 1;
}

namespace {

// A font's PostScript font at ratio times its design size (a bitmap font's resolution follows
// it), or its packets' fonts for a virtual one (nested a few deep, each at its own size).
void LoadFont(AppFont* font, double ratio, int nesting) {
  if (!font || font->native || nesting > 4) return;
  if (font->vf_fonts) {
    for (int i = 0; i < VF_FONT_COUNT; i++) {
      const VFFontEntry& v = font->vf_fonts[i];
      // A packet font's size is a factor of the virtual font's.
      if (v.font && v.font->designsize)
        LoadFont(v.font, ratio * font->designsize * (v.scale / 65536.0) / v.font->designsize, nesting + 1);
    }
    return;
  }
  int depth = PS_VStackCount;
  PSObject name = PS_makename(PS_namen(font->name, strlen(font->name), 1), 0);
  if (PS_push(&name) != 0) return;
  if (std::isfinite(ratio) && ratio > 0.01 && ratio < 100 && PS_pushreal(static_cast<float>(ratio)) == 0)
    Run("findDVIfontAt pop", depth);
  else
    Run("findDVIfont pop", depth);
}

}  // namespace

void dvi::ForgetPageFile() {
  if (g_kept.inUse) {
    g_kept = KeptFile{};
    return;
  }
  DropKeptFile();
}

void DVI_LoadFonts(DVI_Document* doc) {
  if (!doc) return;
  const double magf = doc->magf > 0 ? doc->magf : 1.0;
  for (TeXFont* f = doc->fonts; f; f = f->next) {
    const double ratio = f->font && f->font->designsize ? static_cast<double>(f->scaled) / f->font->designsize * magf : 1;
    LoadFont(f->font, ratio, 0);
  }
}

void DVI_SetBitmapResolution(double dpi) {
  if (!(dpi >= 1) || !(dpi <= 65535)) return;
  int depth = PS_VStackCount;
  PS_pushint(static_cast<int32_t>(std::lround(dpi)));
  Run("TeXDict /PKResolution 3 -1 roll put", depth);
}

void DVI_SetPaperSize(double width, double height) {
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) return;
  int depth = PS_VStackCount;
  PS_pushreal(static_cast<float>(width));
  PS_pushreal(static_cast<float>(height));
  Run("TeXDict begin /vsize exch def /hsize exch def end", depth);
}

void Draw_DVI_Page(DVI_Document* doc, int32_t index, int32_t x_origin, int32_t y_origin, float zoom) {
  if (!(zoom > 0) || !std::isfinite(zoom)) {
    PS_message("ERROR: Draw_DVI_Page: no zoom", nullptr);
    return;
  }
  double d = 4736.28672 / static_cast<double>(zoom);
  int32_t divisor = d >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(d);
  if (divisor < 1) divisor = 1;
  DVIPage page{index, 1.0f, zoom};
  Play_DVI_Page(doc, &page, x_origin, y_origin, divisor, divisor);
}

int Play_DVI_Page(DVI_Document* doc, const DVIPage* page, int32_t x_origin, int32_t y_origin, int32_t hconv,
                  int32_t vconv) {
  if (!doc || !page) return 1;
  SavedReader saved = SaveReader();
  doc->page = page->index;
  // Everything a page runs is the document's: restricted, the prolog's procedures too (a
  // document may have shadowed them in userdict).
  PS_EnterUntrusted();
  PSDictStack dicts = PS_DictStack;
  const int depth = PS_VStackCount;
  if (doc->dvibuf) {
    if (doc->dvibuf->mag && doc->dvibuf->mag != doc->mag) {
      doc->mag = doc->dvibuf->mag;
      doc->magf = doc->mag / 1000.0f;
    }
    if (page->index >= 0 && page->index < doc->pages) {
      DVI_ReadFromEngine(doc->dvibuf, doc->offsets[page->index]);
      DVI_Interpret(doc, page, x_origin, y_origin, hconv, vconv, DVI_SCAN_DRAW, MaxChars());
    }
    if (static_cast<uint8_t>(DVI_Background[0]) >= 2 && strcmp(DVI_Background, DVI_PaintedBackground) != 0)
      PS_message("WARNING: DVIBUF background recovering is unsupported for: ", DVI_Background);
  } else {
    FILE* file = OpenPageFile(doc->path);
    if (!file) {
      PS_message("ERROR: Can't open DVI-file: ", doc->path);
    } else {
      doc->file = file;
      int64_t size = FileSize(file);
      if (size >= 0 && size != doc->size) {
        doc->size = size;
        Scan_DVI_File(doc, file);
      }
      if (page->index >= 0 && page->index < doc->pages) {
        DVI_ReadFrom(file, doc->offsets[page->index]);
        DVI_Interpret(doc, page, x_origin, y_origin, hconv, vconv, DVI_SCAN_DRAW, MaxChars());
        // A background met after the first marks: the page again, filled at its start.
        for (int pass = 0; pass < 2 && static_cast<uint8_t>(DVI_Background[0]) > 1 &&
                           strcmp(DVI_Background, DVI_PaintedBackground) != 0;
             pass++) {
          PS_message("WARNING: Redraw Page for rescanned Background: ", DVI_Background);
          PS_DictStack = dicts;
          PS_cutdepth(depth);
          DVI_Regs = DVIRegisters{};
          DVI_ReadFrom(file, doc->offsets[page->index]);
          DVI_Interpret(doc, page, x_origin, y_origin, hconv, vconv, DVI_SCAN_DRAW, MaxChars());
        }
      }
      ClosePageFile(file);
      doc->file = nullptr;
    }
  }
  // What the page's literal code left on the stacks goes with the page.
  PS_DictStack = dicts;
  PS_cutdepth(depth);
  PS_LeaveUntrusted();
  RestoreReader(saved);
  return 1;
}

void Scan_DVI(DVI_Document* doc, int32_t index, int mode) {
  if (!doc) return;
  SavedReader saved = SaveReader();
  if (doc->dvibuf) {
    if (index >= 0 && index <= doc->pages) DVI_ReadFromEngine(doc->dvibuf, doc->offsets[index]);
  } else if (doc->file) {
    if (index >= 0 && index <= doc->pages) DVI_ReadFrom(doc->file, doc->offsets[index]);
  }
  if (doc->dvibuf || doc->file) {
    DVIPage page{index, 1.0f, 1.0f};
    DVI_Interpret(doc, &page, 0, 0, 32000, 32000, mode, 128);
  }
  RestoreReader(saved);
}

void DVI_BOP(DVI_Document* doc, const DVIPage* page, int32_t h_origin, int32_t v_origin, int32_t hconv,
             int32_t vconv) {
  const int index = page ? page->index : 0;
  const bool inside = doc && index >= 0 && index < doc->pages;
  DVI_HyperlinksReset();
  DVI_ColorStackReset(inside && doc->colorstacks ? doc->colorstacks[index] : nullptr);
  int depth = PS_VStackCount;
  // The page runs with TeXDict on the dictionary stack (the page's own names go there, and its
  // literal code finds the prolog's), as the page start leaves it.
  Run("TeXDict begin", depth);
  g_pageLevel = PS_currentlevel();
  const char* fixed = inside && doc->backgrounds ? doc->backgrounds[index] : nullptr;
  if (fixed) {
    // Set inside a saved graphics state, and the page filled with it after the page start: a
    // background of literal code (LaTeX's \nopagecolor clips it all away) changes only the fill.
    PS_message("Set Prescanned Background Color: ", fixed);
    Run("gsave", depth);
    Set_TeX_Color(fixed);
    const DevColor background = GC.DevColor;
    Run("grestore /FillPageBody false def", depth);
    GC.Background = background;
    DVI_Background[0] = DVI_PaintedBackground[0] = 1;
  } else {
    uint32_t c = Get_DVI_Color(7);
    PS_pushreal((c & 0xFF) / 255.0f);
    PS_pushreal((c >> 8 & 0xFF) / 255.0f);
    PS_pushreal((c >> 16 & 0xFF) / 255.0f);
    Run("setrgbcolor", depth);
    Run((DVI_View.flags & 2) ? "/FillPageBody true def" : "/FillPageBody false def", depth);
    DVI_Background[0] = DVI_PaintedBackground[0] = 0;
    GC.Background = GC.DevColor;
  }
  const float mag = page && page->unit * page->zoom > 0 ? page->unit * page->zoom : 1.0f;
  PS_pushreal(mag);
  Run("/DVImag exch def", depth);
  if (hconv < 1) hconv = 1;
  if (vconv < 1) vconv = 1;
  // Device units per inch, without the magnification (literal code scales by DVImag itself).
  PS_pushreal(static_cast<float>(72.27 * 65536 / hconv / mag));
  PS_pushreal(static_cast<float>(72.27 * 65536 / vconv / mag));
  Run("TeXDict begin /VResolution exch def /Resolution exch def end", depth);
  PS_pushbool(GC.Dev && GC.Dev->DeviceMark ? 1 : 0);
  Run("TeXDict begin /.marks exch def end", depth);
  PS_moveto(static_cast<float>(h_origin / hconv), static_cast<float>(v_origin / vconv), 0);
  PS_pushint(inside ? doc->count0[index] : 0);
  PS_pushint(index);
  Run("bop", depth);
  int at = PS_InternalDict ? PS_known(PS_InternalDict, PS_name("BOP", 0)) : -1;
  if (at < 0) {
    // The prolog defines it; without it the page is drawn all the same.
    if (!g_bopMissingLogged) PS_message("ERROR: BOP missing in internaldict", nullptr);
    g_bopMissingLogged = true;
  } else {
    // A procedure met directly is pushed, not run: it is run through exec.
    PSObject bop = PS_InternalDict->entries[at].value;
    if (PS_push(&bop) == 0) Run("exec", depth);
  }
  if (fixed) {
    Run("gsave", depth);
    Set_TeX_Color(fixed);
    Run("fillpage grestore", depth);
  }
  Set_TeX_Color(DVI_ColorStackEntry(DVI_ColorStackDepth()));
}

void DVI_EOP(DVI_Document* doc, const DVIPage* page, int32_t h, int32_t v, int32_t hconv, int32_t vconv) {
  const int index = page ? page->index : 0;
  // An anchor still open ends with the page.
  if (DVI_HyperlinkOpen()) DVI_HyperlinkClose(doc, h, hconv);
  if (doc && !doc->dvibuf && static_cast<uint8_t>(DVI_Background[0]) >= 2) {
    if (!doc->backgrounds && doc->pages > 0) {
      size_t bytes = static_cast<size_t>(doc->pages) * sizeof(char*);
      doc->backgrounds = static_cast<char**>(xmalloc(bytes, "page colours"));
      if (doc->backgrounds) memset(doc->backgrounds, 0, bytes);
    }
    if (doc->backgrounds && index >= 0 && index < doc->pages) {
      if (doc->backgrounds[index]) xfree(doc->backgrounds[index], "page colour");
      size_t n = strnlen(DVI_Background, sizeof DVI_Background - 1);
      char* copy = static_cast<char*>(xmalloc(n + 1, "page colour"));
      if (copy) memcpy(copy, DVI_Background, n), copy[n] = 0;
      doc->backgrounds[index] = copy;
      PS_message("Page Background Color: ", DVI_Background);
    }
  }
  if (hconv < 1) hconv = 1;
  if (vconv < 1) vconv = 1;
  int depth = PS_VStackCount;
  PS_moveto(static_cast<float>(h / hconv), static_cast<float>(v / vconv), 0);
  Run("eop", depth);
}

void DVI_Rule(int32_t x, int32_t y, int32_t w, int32_t h) {
  int depth = PS_VStackCount;
  PS_pushreal(static_cast<float>(x));
  PS_pushreal(static_cast<float>(y));
  PS_pushreal(static_cast<float>(w));
  PS_pushreal(-static_cast<float>(h));
  if (PS_ProcDepth > 0) {
    // A literal special has opened a procedure body: the rule goes into it.
    PS_exec_StringEx("rectfill*", 1);
    return;
  }
  static uint32_t name = PS_name("rectfill*", 0);
  PSObject proc = PS_makename(name, 1);
  int r = PS_exec(&proc, 1, nullptr);
  if (r) PS_handleerror(r);
  PS_cutdepth(depth);
}
