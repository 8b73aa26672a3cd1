// Run control: the engine's set-up after a load, the call protocol, the copy of the engine's
// buffer state into the page view's document, the invalidation of pages after edits, and the
// two tool bars that follow the run.
#include <cstdio>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "dvi/dvidoc.h"
#include "dvi/dviview.h"
#include "editor/editor.h"
#include "pskernel/psexec.h"
#include "pskernel/psmessage.h"
#include "pskernel/psstack.h"
#include "pskernel/psutil.h"
#include "texview/texrun.h"

// Funnels engine runs through TeX_Call, which refuses a second run while TeX_Busy is set and ends
// by syncing the buffer header's fields into TeX_View.document. Setup_TeX_Procs has to come before
// a run, since it registers the callbacks and fetches that header. Edits go the other way:
// InvalidateBuffer tells the engine the first changed line, then syncs in the mode that drops
// fonts. The hooks in TeX_Hooks are optional and are tested before use.
int TeX_Ready = 0;
std::atomic<int> TeX_Busy{0};
std::atomic<int> TeX_Busy_Time{0};
std::atomic<const char*> TeX_StateText{nullptr};
DVIBUF_Header* TeX_Header = nullptr;
int TeX_SyncPreviewWish = 2;
TeXViewDocument TeX_View = {nullptr, 0, 1.0f, -2};
TeXRunHooks TeX_Hooks = {};

namespace {

enum { STATUS_TEXT_ROOM = 64 };

int g_errorBarShown = 0;
// Starts equal to TeX_SyncPreviewWish, so no procedure runs for this bar until the wish changes.
int g_syncPreviewShown = 2;

void RunProcedureBool(const char* name, bool value) {
  if (TeX_Hooks.RunProcedureBool) {
    TeX_Hooks.RunProcedureBool(name, value);
    return;
  }
  PS_pushbool(value ? 1 : 0);
  PS_exec_CustomString(name);
}

// The DVI code continues the engine itself (its searches) and syncs afterwards.
int ContinueForDVI(TeXPause* pause) {
  // The null argv is what makes TeX_Call continue rather than start; without a pause record the
  // page is 0.
  return TeX_Call("ContinueTeX", 0, nullptr, pause ? pause->page : 0);
}

}  // namespace

int Setup_TeX_Procs() {
  TNSSetStateNotifier(TeX_State_Notifier);
  TeX_Header = texengine::DVIBUF_Init(1);
  texengine::Set_Input_Procs(TeXInputOpen_Proc, input_line);
  texengine::Enable_StdIn_Redirection(1);
  texengine::Set_InputExists_Proc(TeXInputExists_Proc);
  texengine::Set_Output_Procs(TeXOutputOpen_Proc, TeXOutputWrite_Proc);
  texengine::Set_OutputSeek_Proc(TeXOutputSeek_Proc);
  texengine::Set_OutputClose_Proc(TeXOutputClose_Proc);
  texengine::Enable_StdOut_Redirection(1);
  texengine::Set_FileReVersion_Proc(TeXFileReVersion_Proc);
  if (!texengine::Set_Error_Hook(Error_Hook_Proc))
    TeX_Log("", "WARNING: TeX Error Hook isn't setup", 1);
  if (!texengine::Set_System_Hook(System_Hook_Proc))
    TeX_Log("", "WARNING: TeX System Hook isn't setup", 1);
  // The DVI code reads the engine's buffer through the guarded calls from now on.
  DVIEngineCalls calls{TeX_Header, texengine::DVIBUF_Get, texengine::GetTeXFontInfo, ContinueForDVI};
  DVI_SetEngine(TeX_Header ? &calls : nullptr);
  return 1;
}

int TeX_Call(const char* what, int argc, char** argv, int page) {
  if (TeX_Busy.load()) {
    std::string line = std::string("ERROR: ") + what + " is skipped because of processor is busy ...";
    TeX_Log("", line.c_str(), 5);
    return -1;
  }
  std::string saved;
  if (TeX_Hooks.StatusText) {
    saved = TeX_Hooks.StatusText("TeXing");
    // Leaves room for a terminating zero: a status text of 80 bytes is put back as its first 63.
    if (saved.size() >= STATUS_TEXT_ROOM) saved.resize(STATUS_TEXT_ROOM - 1);
  }
  TeXPause pause{-1, 0, 0, page, -1000000};
  if (TeX_Hooks.EnterEngine) TeX_Hooks.EnterEngine();
  // Zeroed before the flag goes up, so code that sees the engine busy finds no time left over from
  // before.
  TeX_Busy_Time = 0;
  TeX_Busy = 1;
  int result = argv ? texengine::StartTeX(argc, argv, &pause) : texengine::ContinueTeX(&pause);
  TeX_Busy_Time = 0;
  TeX_Busy = 0;
  if (TeX_Hooks.LeaveEngine) TeX_Hooks.LeaveEngine();
  // An empty text sets nothing in the status bar: a space stands for it.
  if (TeX_Hooks.StatusText) TeX_Hooks.StatusText(saved.empty() ? " " : saved.c_str());
  Sync_DVI(TeX_View.document, 0);
  return result;
}

void Sync_DVI(DVI_Document* doc, int mode) {
  if (!doc || !doc->dvibuf) return;
  DVIBUF_Header* h = doc->dvibuf;
  TeX_Message("INFO: Sync_DVI - ", mode ? "ClearFonts" : "Progressive");
  doc->pages = h->pages;
  doc->offsets = h->offsets;
  doc->count0 = h->count0;
  doc->backgrounds = h->backgrounds;
  doc->colorstacks = h->colorstacks;
  if (!mode) {
    Update_All();
    if (TeX_Hooks.Refresh_Scrollbars) TeX_Hooks.Refresh_Scrollbars();
    return;
  }
  if (h->firstfont < 0) return;
  uint32_t first = static_cast<uint32_t>(h->firstfont);
  // The loop walks the links, not the fonts, so removing the head needs no special case. With
  // firstfont 5, a list numbered 3, 7, 5 keeps only 3.
  for (TeXFont** at = &doc->fonts; *at;) {
    if ((*at)->number >= first) {
      TeXFont* gone = *at;
      *at = gone->next;
      xfree(gone, "TeXFont structure");
    } else {
      at = &(*at)->next;
    }
  }
}

void InvalidateBuffer(PSEditBuffer* b) {
  if (!b) return;
  if (!TeX_Ready) {
    TeX_Log("", "WARNING-InvalidatePages: Quelt is yet not ready.", 1);
    return;
  }
  // A modLine at or past lineCount means nothing is pending. The reset below restores that state,
  // so a second call without a new edit stops here.
  if (b->modLine >= b->lineCount) return;
  TeX_Message("INFO: Modifications on buffer ", b->name);
  TeX_Message("      TeXname = ", b->texName ? b->texName : "(NULL)");
  int line = Line2TextLine(b, b->modLine) + 1;
  // texName is the name the engine last opened this buffer under, so it is preferred; the line
  // passed is one higher than Line2TextLine's result.
  texengine::InvalidatePages(b->texName ? b->texName : Relative_Path(b->name), line);
  b->modLine = b->lineCount;
  b->modCol = 0;
  if (DVI_Document* doc = TeX_View.document) {
    // Mode 1 returns without refreshing the screen, so the page cache and the view are handled
    // here.
    Sync_DVI(doc, 1);
    if (TeX_Hooks.Invalidate_PageCache) TeX_Hooks.Invalidate_PageCache("InvalidateBuffer/Pages", doc->pages);
    if (TeX_Hooks.Refresh_View) TeX_Hooks.Refresh_View(0, 0, 0, 0);
  }
}

void Update_TeX_Bars() {
  int errors = TeX_ErrorCount > 0 ? 1 : 0;
  // Only the change between none and some counts: going from 3 errors to 5 runs nothing.
  if (errors != g_errorBarShown) {
    g_errorBarShown = errors;
    RunProcedureBool("$ToggleTeXErrorBar", errors != 0);
  }
  if (TeX_SyncPreviewWish != g_syncPreviewShown) {
    // Stored before the procedure runs, so a nested call finds nothing to do. A wish going from 2
    // to 1 still runs it, with true again.
    g_syncPreviewShown = TeX_SyncPreviewWish;
    RunProcedureBool("$ToggleSyncPreviewBar", TeX_SyncPreviewWish != 0);
  }
}

void TeX_State_Notifier(const char* text) {
  // Only the pointer is kept, so the text must outlive its use by readers of TeX_StateText.
  TeX_StateText = text;
  if (!TeX_Hooks.StatusText) return;
  TeX_Hooks.StatusText(text ? text : TeX_Busy.load() ? "TeXing" : "Drawing");
}
