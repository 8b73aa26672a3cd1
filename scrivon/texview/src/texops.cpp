// The TeX operator set: the script loads the engine, starts and continues runs, passes edits on
// and looks errors up.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "dvi/dvidoc.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "pskernel/pserrors.h"
#include "pskernel/psoptable.h"
#include "pskernel/psstack.h"
#include "pskernel/psutil.h"
#include "shell/guimap.h"
#include "texview/texrun.h"

// Carries script requests to the engine: operators check their operands on PS_VStack, drop them
// and push results. A failed operand check returns its error before anything is dropped.
// tex.processor comes first, as it loads the library and installs the callbacks; tex.start then
// opens the view document and makes the first TeX_Call, and tex.continue needs that document.
// TeX_Set hands out the operator table together with TeX_Init, which also connects the editor's
// edits to InvalidateBuffer.
int Sync_TeXAUX_With_Disk = 0;
int AutoToggle_TextMath_Toolbars = 1;
int AutoToggle_TextMath_MathMode = 0;

namespace {

enum {
  NAME_ROOM = PATH_MAX,    // tex.processor names and tex.start files: ordinary paths
  FORMAT_ROOM = 32,        // formats and TCX names
};

int Err(uint32_t e) { return static_cast<int>(e); }
// Counts down from the top, so with three operands Top(0) is the last one pushed and Top(2) the
// first.
PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }
std::string Text(const PSObject* s) { return std::string(reinterpret_cast<const char*>(s->value.bytes), s->length); }
// Such a string would be cut short at c_str(), so the callers that pass names on refuse it. The
// length test keeps memchr away from empty strings.
bool HasNul(const PSObject* s) { return s->length && memchr(s->value.bytes, 0, s->length) != nullptr; }

void Log(const char* prefix, const char* text) { TeX_Log(prefix, text, 1); }

// The page view's document on the engine's buffer (until the page view window exists).
bool Open_View_Document(const char* file) {
  DVI_Document* doc = Open_DVI(file, TeX_View.document, 1);
  if (!doc) return false;
  // Reached only on success; after a failed open TeX_View keeps its earlier values.
  TeX_View.document = doc;
  TeX_View.page = doc->page;
  TeX_View.zoom = doc->zoom;
  return true;
}

// tex.processor: name -> 
int Op_TeXProcessor(PSExecFrame*, const PSObject*) {
  const PSObject* s = Top(0);
  if (s->length >= NAME_ROOM || s->length == 0 || HasNul(s)) return Err(PS_Errors.rangecheck);
  std::string name = Text(s);
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!Load_TeX_DLL(name.c_str())) {
    Log("ERROR: Can't load Quelt DLL: ", name.c_str());
    return Err(PS_Errors.undefinedfilename);
  }
  // The name is dropped only once the load has worked, so a failed load leaves it on the stack
  // with the error.
  PS_drop(1);
  TeX_Ready = 1;
  Setup_TeX_Procs();
  return 0;
}

// tex.start: file tcx format -> bool
int Op_TeXStart(PSExecFrame*, const PSObject*) {
  const PSObject *format = Top(0), *tcx = Top(1), *file = Top(2);
  if (format->length >= FORMAT_ROOM || tcx->length >= FORMAT_ROOM || file->length >= NAME_ROOM)
    return Err(PS_Errors.rangecheck);
  if (HasNul(format) || HasNul(tcx) || HasNul(file)) return Err(PS_Errors.rangecheck);
  // Copied before the drop, because the operand pointers refer to stack slots that later pushes
  // may reuse.
  std::string fmt = Text(format), translation = Text(tcx), path = Text(file);
  PS_drop(3);
  // Cuts from the first '#': "a.tex#12" becomes "a.tex", and a path without one stays whole.
  path = path.substr(0, path.find('#'));
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!path.empty() && path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
  }
  if (path.empty() || !Open_View_Document(path.c_str())) {
    PS_pushbool(0);
    return 0;
  }
  // Says only that the document opened; it is pushed before the run, whose result goes to the log.
  PS_pushbool(1);
  if (TeX_Hooks.BindSourceView)
    if (PSEditBuffer* b = Find_Buffer(path.c_str())) TeX_Hooks.BindSourceView(b->firstView);
  size_t slash = path.rfind('/');
  // "/work/a/b.tex" splits into "/work/a/" and "b.tex". The folder keeps its slash because file
  // names are appended to it directly. If getcwd failed and no slash exists, npos + 1 is 0, giving
  // an empty folder and the whole name.
  std::string dir = path.substr(0, slash + 1), base = path.substr(slash + 1);
  // Has to be set before the run, since the engine's file callbacks build buffer names from it.
  snprintf(TeX_DocumentDir, sizeof TeX_DocumentDir, "%s", dir.c_str());
  std::string args[8];
  int argc = TeX_StartArguments(fmt.c_str(), translation.c_str(), base.c_str(), args);
  // Nine slots for at most eight arguments keep a null at the end. The pointers lead into args,
  // which must live until TeX_Call returns.
  char* argv[9] = {};
  for (int i = 0; i < argc; i++) argv[i] = args[i].data();
  Log("Starting TeX: ", base.c_str());
  int result = TeX_Call("StartTeX", argc, argv, 0);
  if (TeX_Hooks.Invalidate_PageCache) TeX_Hooks.Invalidate_PageCache("RestartTeX", 0);
  if (TeX_Hooks.Refresh_View) TeX_Hooks.Refresh_View(0, 0, 0, 0);
  Log("TeX pausing condition: ", std::to_string(result).c_str());
  TeX_View.stopPoint = -2;
  return 0;
}

// tex.restart: ->
int Op_TeXRestart(PSExecFrame*, const PSObject*) {
  if (TeX_Hooks.RequestRestart) TeX_Hooks.RequestRestart();
  return 0;
}

// tex.continue: page -> last-page
int Op_TeXContinue(PSExecFrame*, const PSObject*) {
  DVI_Document* doc = TeX_View.document;
  if (!doc) return Err(PS_Errors.nobuffer);
  int page = Top(0)->value.i;
  PS_drop(1);
  if (!TeX_Busy.load()) {
    Log("INFO: ", "Before Continue TeX");
    TeX_Call("ContinueTeX", 0, nullptr, page);
    Log("INFO: ", "After Continue TeX");
    Log("INFO: ", "After Sync_DVI");
  } else {
    TeX_Log("", "ERROR: ContinueTeX is skipped because of processor is busy ...", 5);
  }
  // The sync inside TeX_Call has already updated the count. Five pages give 4 and none gives -1;
  // when the call was skipped, this is the count from the last sync.
  PS_pushint(doc->pages - 1);
  return 0;
}

// tex.setuptcx: tcx -> bool
int Op_TeXSetupTCX(PSExecFrame*, const PSObject*) {
  const PSObject* s = Top(0);
  if (s->length >= FORMAT_ROOM || HasNul(s)) return Err(PS_Errors.rangecheck);
  std::string name = Text(s);
  PS_drop(1);
  // An empty string from the script reaches the engine as a null name.
  int ok = texengine::Setup_TCX(name.empty() ? nullptr : name.c_str());
  if (ok && TeX_View.document) {
    Sync_DVI(TeX_View.document, 0);
    if (TeX_Hooks.Invalidate_PageCache) TeX_Hooks.Invalidate_PageCache("SetupTCX", TeX_View.document->pages);
    if (TeX_Hooks.Refresh_View) TeX_Hooks.Refresh_View(0, 0, 0, 0);
  }
  PS_pushbool(ok ? 1 : 0);
  return 0;
}

// tex.touch: ->
int Op_TeXTouch(PSExecFrame*, const PSObject*) {
  if (!PSEdit_CurrentBuffer) return Err(PS_Errors.nobuffer);
  InvalidateBuffer(PSEdit_CurrentBuffer);
  return 0;
}

// texerrorsource: console-line -> file line column true | false
int Op_TeXErrorSource(PSExecFrame*, const PSObject*) {
  int line = Top(0)->value.i;
  PS_drop(1);
  TeXError e;
  // True comes back only for a record on exactly this console line whose buffer is still in the
  // editor's list, so its name can be read below.
  if (!TeX_ErrorSource(line, &e)) {
    PS_pushbool(0);
    return 0;
  }
  if (PS_pushstring(e.buffer->name, 1)) return Err(PS_Errors.VMerror);
  PS_pushint(e.line);
  PS_pushint(e.column);
  PS_pushbool(1);
  return 0;
}

// checktexcs: string -> bool
int Op_CheckTeXCS(PSExecFrame*, const PSObject*) {
  std::string text = Text(Top(0));
  PS_drop(1);
  PS_pushbool(texengine::CheckTeXCS(text.c_str(), static_cast<int>(text.size())) ? 1 : 0);
  return 0;
}

// The .def file is expanded with PS_OP defined as the row macro, so an operator's entry there
// becomes a row here.
constexpr PSOperatorRow kTeXRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "texview/tex_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(TeXOps, kTeXRows);

}  // namespace

// Returns the number of entries filled: 7 without a TCX name and 8 with one, which is all that out
// can hold. The file name stays last, after the options.
int TeX_StartArguments(const char* format, const char* tcx, const char* base, std::string out[8]) {
  int n = 0;
  out[n++] = "tex.exe";
  out[n++] = std::string("-progname=") + format;
  out[n++] = std::string("-fmt=") + format;
  out[n++] = "-int=scrollmode";
  out[n++] = "-ipc";
  out[n++] = "-srcinfo=14";
  if (tcx && tcx[0]) out[n++] = std::string("-tcx=") + tcx;
  out[n++] = base;
  return n;
}

int TeX_Init() {
  PS_intoptparam("AutoToggle.TextMath.Toolbars", &AutoToggle_TextMath_Toolbars);
  PS_intoptparam("AutoToggle.TextMath.MathMode", &AutoToggle_TextMath_MathMode);
  PS_intoptparam("Sync.TeXAUX.Files.with.Disk", &Sync_TeXAUX_With_Disk);
  Reset_GuiMappings();
  Edit_Hooks.InvalidateBuffer = InvalidateBuffer;
  return 0;
}

PSOperatorSet TeX_Set() { return PSOperatorSet{TeXOps_Names, TeX_Init, TeXOps_Dispatch, nullptr, nullptr, nullptr}; }
