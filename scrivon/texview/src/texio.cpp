// The engine's callbacks on the editor's buffers: sources are read from buffers (so that unsaved
// edits are typeset), output files are written into versioned buffers and published under their
// plain names when TeX closes them, TeX's terminal goes into "* Console *", errors are recorded
// for navigation and system requests go to the script as text.
//
// Names the engine gives are the document's choice, not the user's: an output or a published
// buffer saved to disk takes only a relative name inside the document folder.
#include <cstdio>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "platform/system.h"
#include "pskernel/psexec.h"
#include "pskernel/psstack.h"
#include "pskernel/psutil.h"
#include "texview/texrun.h"

TeXError TeX_Errors[TEX_ERRORS_MAX];
int TeX_ErrorCount = 0;

namespace {

constexpr const char* kConsole = "* Console *";
constexpr const char* kBeginDocument = "\\begin{document}";
enum { VIEW_CAPACITY = 10, KIND_SOURCES = 20, KIND_WORKING = 30, CONSOLE_MARKER = 14 };

void Log(const char* prefix, const char* text, int level) { TeX_Log(prefix, text, level); }

bool BufferAlive(const PSEditBuffer* b) {
  for (PSEditBuffer* x = Edit_Buffers; x; x = x->next)
    if (x == b) return true;
  return false;
}

// The buffer holding a file: names compared as paths, relative ones under the document folder.
PSEditBuffer* FindFileBuffer(const char* name) {
  if (!name || !name[0]) return nullptr;
  for (PSEditBuffer* b = Edit_Buffers; b; b = b->next)
    if (Compare_Path(b->name, name) == 0) return b;
  return nullptr;
}

// The name a new buffer of a file gets: relative names under the document folder.
std::string BufferName(const char* name) {
  if (name[0] == '*' || Is_Absolute_Path(name)) return name;
  return std::string(TeX_DocumentDir) + name;
}

std::string Versioned(const char* name, int version) { return std::string(name) + "_" + std::to_string(version); }

void CopyTeXName(PSEditBuffer* b, const char* name) {
  size_t n = strlen(name);
  char* copy = static_cast<char*>(Edit_Alloc(n + 1, "TeX name"));
  if (!copy) return;
  memcpy(copy, name, n + 1);
  Edit_Free(b->texName);
  b->texName = copy;
}

// A view for a buffer that has none, filed in the frame's pane of that kind.
void GiveView(PSEditBuffer* b, int kind) {
  if (b->firstView) return;
  Viewport* v = Create_View(b, VIEW_CAPACITY);
  if (v && Edit_Hooks.AttachWindow) v->window = Edit_Hooks.AttachWindow(v, 0, 0, VIEW_CAPACITY, VIEW_CAPACITY, kind);
}

// The end of a buffer's text: after the last line's line end, (count, 0), unless the text ends
// without one (noFinalLineEnd, which the writes below keep true for the bytes TeX wrote).
struct EndPos {
  int32_t line;
  int32_t col;
};
EndPos BufferEnd(const PSEditBuffer* b) {
  if (b->lineCount <= 0) return {0, 0};
  if (b->noFinalLineEnd) return {b->lineCount - 1, LineLength(b, b->lineCount - 1)};
  return {b->lineCount, 0};
}

// After a change that left the text ending at (line, col): whether it ends with a line end.
void NoteEnd(PSEditBuffer* b, int64_t line, int64_t col) {
  b->noFinalLineEnd = b->lineCount > 0 && !(line >= b->lineCount && col == 0);
}

// Every view's caret at the end; a view whose end went below its shown lines scrolls it to the
// bottom.
void CaretsToEnd(PSEditBuffer* b) {
  EndPos end = BufferEnd(b);
  for (Viewport* v = b->firstView; v; v = v->next) {
    v->cursor = {end.line, SatCol(end.col)};
    if (v->rows > 0 && end.line >= v->top + v->rows) v->top = end.line - v->rows + 1;
  }
}

void DeleteFrom(PSEditBuffer* b, int64_t line, int64_t col) {
  EndPos end = BufferEnd(b);
  Buffer_Delete(b, line, col, end.line, end.col);
  NoteEnd(b, line, col);
}

void DeleteAll(PSEditBuffer* b) {
  EndPos end = BufferEnd(b);
  Buffer_Delete(b, 0, 0, end.line, end.col);
  b->noFinalLineEnd = 0;
}

// Copies the lines of one buffer into another (emptied), its final line end included.
void CopyLines(PSEditBuffer* from, PSEditBuffer* to) {
  DeleteAll(to);
  buf_dup(from, to);
  to->noFinalLineEnd = from->noFinalLineEnd;
}

// An output buffer: no undo, no file behind it, read-only for the user, never wrapped and with
// plain line ends (TeX's lines stay as TeX wrote them, a blank at a line's end included).
void MarkOutput(PSEditBuffer* b) {
  b->flags &= ~(BUF_MODIFIED | BUF_UNDO | BUF_WRAP | BUF_CRLF);
  b->flags |= BUF_DEFERUPDATES | BUF_NOTBACKED | BUF_READONLY;
}

PSEditBuffer* NewOutputBuffer(const char* name) {
  std::string full = BufferName(name);
  PSEditBuffer* b = Buffer_New(full.c_str());
  if (!b) {
    Log("WARNING: can't create buffer: ", full.c_str(), 1);
    return nullptr;
  }
  return b;
}

void RunIfDefined(const char* procedure) {
  std::string text = std::string("/") + procedure + " where {pop " + procedure + "} if";
  PS_exec_CustomString(text.c_str());
}

void DropErrorsFrom(int consoleLine) {
  while (TeX_ErrorCount > 0 && TeX_Errors[TeX_ErrorCount - 1].consoleLine >= consoleLine) TeX_ErrorCount--;
}

int LastNonEmptyLine(const PSEditBuffer* b) {
  int i = b->lineCount - 1;
  while (i > 0 && LineLength(b, i) == 0) i--;
  return i < 0 ? 0 : i;
}

// The disk save of a published buffer (Sync.TeXAUX.Files.with.Disk).
void SaveToDisk(PSEditBuffer* b, const char* name) {
  if (!TeX_DocumentDir[0]) {
    Log("ERROR: no document folder to save in: ", name, 5);
    return;
  }
  uint32_t flags = b->flags;
  b->flags = BUF_MODIFIED | BUF_BACKEDUP;
  int r = Save_Buffer(b, false);
  b->flags = flags;
  if (r) Log("ERROR: can't save the TeX output: ", b->name, 5);
}

}  // namespace

int Served_By_Buffer(const char* name) {
  if (!name || Is_Absolute_Path(name)) return 0;
  const char* dot = strrchr(name, '.');
  if (!dot) return 1;
  for (const char* ext : {"cls", "clo", "sty", "fd", "tfm"})
    if (!strcasecmp(dot + 1, ext)) return 0;
  return 1;
}

bool TeX_SafeOutputName(const char* name) {
  if (!name || !name[0] || Is_Absolute_Path(name) || name[0] == '\\' || name[0] == '*') return false;
  const char* part = name;
  for (const char* p = name;; p++) {
    if (*p && static_cast<unsigned char>(*p) < 32) return false;
    if (*p == '/' || *p == '\\' || !*p) {
      if (p - part == 2 && part[0] == '.' && part[1] == '.') return false;
      if (!*p) break;
      part = p + 1;
    }
  }
  return true;
}

int TeXInputOpen_Proc(TeXFile* file) {
  if (!file || !file->name) return 0;
  const char* name = file->name;
  Log("TeX Openning: ", name, 1);
  Log("INFO: TeX Openning: ", name, 2);
  if (PSEditBuffer* b = FindFileBuffer(name)) {
    Log("Openning file from buffer: ", b->name, 1);
    file->host = b;
    file->served = 1;
    if (b->texName && strcasecmp(b->texName, name)) {
      Log("INFO: Source file: ", b->name, 1);
      Log("Fixed name from:   ", b->texName, 1);
      Log("           to:     ", name, 1);
    }
    CopyTeXName(b, name);
    if (Sync_TeXAUX_With_Disk) {
      uint32_t flags = b->flags;
      int move = Edit_AutoReloadMove2Change;
      b->flags &= ~BUF_NOTBACKED;
      Edit_AutoReloadMove2Change = 0;
      std::string path = b->name;
      Check_Files_Changed(path.c_str());
      if (BufferAlive(b)) b->flags = (b->flags & ~BUF_NOTBACKED) | (flags & BUF_NOTBACKED);
      Edit_AutoReloadMove2Change = move;
    }
    return 1;
  }
  if (!Served_By_Buffer(name)) return 0;
  std::string full = BufferName(name);
  // No file in the document's folder: the engine searches its own tree (a package's .def or .cfg
  // file, a file TeX only tests for).
  PSEditBuffer* b = platform::FileExists(full) ? Load_Buffer(full.c_str()) : nullptr;
  if (!b || (b->flags & BUF_NOFILEONDISK)) {
    if (b) Kill_Buffer(b);
    Log("WARNING: can't load buffer: ", full.c_str(), 1);
    return 0;
  }
  b->flags |= BUF_TEXSOURCE;
  CopyTeXName(b, name);
  GiveView(b, KIND_SOURCES);
  file->host = b;
  file->served = 1;
  return 1;
}

int input_line(TeXFile* file, char* buffer, int size) {
  if (!file || !buffer || size < 2) return -1;
  if (file->kind == 's') {
    Log("WARNING:  input_line(stdin,...) -> returns EMPTY line", "", 1);
    return -1;
  }
  PSEditBuffer* b = static_cast<PSEditBuffer*>(file->host);
  if (!BufferAlive(b)) {
    // An empty line would be read for ever: the file ends instead.
    Log("ERROR: input_line: the buffer of this file has gone: ", file->name, 5);
    return -1;
  }
  int32_t n = file->next;
  if (n < 0 || n >= b->lineCount) {
    Log("TeX input_line returns: ", "EOF", 1);
    return -1;
  }
  if (n > 0) {
    const LineBody* prev = LineAt(b, n - 1);
    size_t k = strlen(kBeginDocument);
    if (prev->length >= static_cast<int>(k) && !memcmp(LineText(prev), kBeginDocument, k)) {
      Log("INFO: Adding Save state after: ", kBeginDocument, 1);
      texengine::Set_SaveState(2);
    }
  }
  int used = 0;
  for (;;) {
    const LineBody* body = LineAt(b, n);
    int room = size - 1 - used;  // the terminating zero
    int length = body->length;
    if (length + 1 > room) {
      char where[96];
      snprintf(where, sizeof where, "%s line %d", b->name, n + 1);
      Log("ERROR: input_line: the line is longer than the engine's room, cut: ", where, 5);
      length = room - 2 < 0 ? 0 : room - 2;
    }
    memcpy(buffer + used, LineText(body), static_cast<size_t>(length));
    used += length;
    if (used < size - 1) buffer[used++] = ' ';
    n++;
    if (!body->cont || n >= b->lineCount || used >= size - 2) break;
  }
  buffer[used] = 0;
  file->next = n;
  TeX_Busy_Time = 0;
  return used;
}

const char* TeXInputExists_Proc(const char* name) {
  PSEditBuffer* b = FindFileBuffer(name);
  if (!b) return nullptr;
  if (name[0] != '*' && !Is_Absolute_Path(name)) {
    size_t dir = strlen(TeX_DocumentDir);
    return strlen(b->name) > dir ? b->name + dir : b->name;
  }
  return b->texName ? b->texName : b->name;
}

int TeXOutputOpen_Proc(TeXFile* file, int32_t position) {
  if (!file || !file->name) return 0;
  if (!TeX_SafeOutputName(file->name)) {
    Log("ERROR: TeX output refused (not a relative name inside the document folder): ", file->name, 5);
    return 0;
  }
  if (file->version == 1) TeXFileReVersion_Proc(file->name, -1, 0, 1);
  std::string name = Versioned(file->name, file->version);
  PSEditBuffer* b = FindFileBuffer(name.c_str());
  if (b) {
    ShiftResult at = Pos_Shift(b, 0, 0, position);
    DeleteFrom(b, at.line, at.col);
    if (b->firstView) {
      EndPos end = BufferEnd(b);
      b->firstView->cursor = {end.line, SatCol(end.col)};
    }
  } else {
    b = NewOutputBuffer(name.c_str());
    if (!b) return 0;
    GiveView(b, KIND_WORKING);
  }
  file->host = b;
  file->served = 1;
  file->next = position;
  file->state = 2;
  MarkOutput(b);
  return 1;
}

int TeXOutputWrite_Proc(TeXFile* file, const char* bytes, int length) {
  if (!file) return 0;
  PSEditBuffer* b = static_cast<PSEditBuffer*>(file->host);
  if (file->state == 1 || !BufferAlive(b)) {
    const char* target = file->kind == 's' ? kConsole : file->name;
    b = file->kind == 's' ? Find_Buffer(kConsole) : FindFileBuffer(target);
    if (!b) {
      Log("ERROR: Can't find buffer: ", target, 1);
      return 0;
    }
    EndPos end = BufferEnd(b);
    file->host = b;
    file->served = 1;
    file->next = static_cast<int32_t>(Pos_Dist(b, 0, 0, end.line, end.col));
    file->state = 2;
    MarkOutput(b);
  }
  if (length > 0) {
    EndPos end = BufferEnd(b);
    int32_t el, ec;
    Buffer_InsertBytes(b, end.line, end.col, reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(length), &el,
                       &ec);
    NoteEnd(b, el, ec);
    file->next += length;
  }
  b->flags &= ~BUF_MODIFIED;
  CaretsToEnd(b);
  return 1;
}

int TeXOutputSeek_Proc(TeXFile* file, int32_t position) {
  if (!file || file->state != 2) return 0;
  PSEditBuffer* b = static_cast<PSEditBuffer*>(file->host);
  if (!BufferAlive(b)) return 0;
  if (position >= file->next) return 1;
  if (position < 0) position = 0;
  ShiftResult at = Pos_Shift(b, 0, 0, position);
  DeleteFrom(b, at.line, at.col);
  EndPos end = BufferEnd(b);
  int64_t length = Pos_Dist(b, 0, 0, end.line, end.col);
  if (length != position || end.line != at.line || end.col != at.col) {
    char text[128];
    snprintf(text, sizeof text, "%d,%d -> Seek(%x,%d) -> %d,%d (Pos=%d)", at.line, static_cast<int>(at.col),
             static_cast<unsigned>(position), position, end.line, end.col, static_cast<int>(length));
    Log("ERROR: TeXOutputSeek_Proc: ", text, 1);
  }
  file->next = position;
  b->flags &= ~BUF_MODIFIED;
  CaretsToEnd(b);
  if (file->kind == 's') DropErrorsFrom(LastNonEmptyLine(b));
  return 1;
}

int TeXOutputClose_Proc(TeXFile* file, int publish) {
  if (!file) return 0;
  Log("INFO: TeX Close: ", file->name, 1);
  if (file->state == 1 || file->kind == 's' || !file->name) return 0;
  if (!publish) return 1;
  PSEditBuffer* versioned = static_cast<PSEditBuffer*>(file->host);
  if (!BufferAlive(versioned)) return 0;
  if (!TeX_SafeOutputName(file->name)) {
    Log("ERROR: TeX output refused (not a relative name inside the document folder): ", file->name, 5);
    return 0;
  }
  PSEditBuffer* b = FindFileBuffer(file->name);
  if (!b) {
    b = NewOutputBuffer(file->name);
    if (!b) return 0;
  }
  b->flags &= ~(BUF_UNDO | BUF_WRAP | BUF_CRLF);
  b->flags |= BUF_NOTBACKED;
  CopyLines(versioned, b);
  GiveView(b, KIND_WORKING);
  if (Sync_TeXAUX_With_Disk) SaveToDisk(b, file->name);
  b->flags |= BUF_TEXWRITTEN | BUF_READONLY;
  PSEdit_CurrentBuffer = b;
  PSEdit_CurrentView = b->firstView;
  RunIfDefined("$FileClosed");
  return 1;
}

int TeXFileReVersion_Proc(const char* name, int oldVersion, int newVersion, int drop) {
  if (!name) return 1;
  Log("INFO: File ReVersion of: ", name, 1);
  if (!TeX_SafeOutputName(name)) return 1;
  std::string oldName = oldVersion < 0 ? std::string(name) : Versioned(name, oldVersion);
  std::string newName = newVersion < 0 ? std::string(name) : Versioned(name, newVersion);
  PSEditBuffer* from = FindFileBuffer(oldName.c_str());
  PSEditBuffer* to = FindFileBuffer(newName.c_str());
  if (from) {
    if (!to) {
      to = NewOutputBuffer(newName.c_str());
      if (!to) return 1;
    }
    to->flags &= ~(BUF_UNDO | BUF_WRAP | BUF_CRLF);
    to->flags |= BUF_NOTBACKED | BUF_READONLY;
    CopyLines(from, to);
    GiveView(to, KIND_WORKING);
  } else if (drop && to) {
    TeX_ForgetBuffer(to);
    Kill_Buffer(to);
  }
  return 1;
}

int Error_Hook_Proc(const char* file, int line, int column) {
  char text[96];
  snprintf(text, sizeof text, "INFO: TeXError line=%d, col=%d, file=", line, column);
  Log(text, file, 1);
  PSEditBuffer* console = Find_Buffer(kConsole);
  if (!console || console->lineCount <= 0) return 0;
  int32_t at = console->lineCount - 1;
  if (at > 0 && LineLength(console, at) == 0) at--;
  Set_LineMarker(console, at, CONSOLE_MARKER);
  DropErrorsFrom(at);
  // Only buffers are looked up: the hook never opens a file.
  PSEditBuffer* b = FindFileBuffer(file);
  if (!b) Log("WARNING: Can't find buffer: ", file, 1);
  if (TeX_ErrorCount >= TEX_ERRORS_MAX) return 1;
  TeX_Errors[TeX_ErrorCount++] = {at, b, line, column};
  return 1;
}

int System_Hook_Proc(const char* text) {
  Log("INFO: System_Hook_Proc ", text, 1);
  // The script gets the request as a string; nothing of it runs here.
  if (PS_pushstring(text ? text : "", 1) == 0) PS_exec_CustomString("/$SystemHook where {pop $SystemHook} {pop} ifelse");
  return 0;
}

bool TeX_ErrorSource(int consoleLine, TeXError* out) {
  int i = TeX_ErrorCount - 1;
  while (i >= 0 && TeX_Errors[i].consoleLine > consoleLine) i--;
  if (i < 0 || TeX_Errors[i].consoleLine != consoleLine) return false;
  if (!TeX_Errors[i].buffer || !BufferAlive(TeX_Errors[i].buffer)) return false;
  *out = TeX_Errors[i];
  return true;
}

void TeX_ForgetBuffer(PSEditBuffer* buffer) {
  for (int i = 0; i < TeX_ErrorCount; i++)
    if (TeX_Errors[i].buffer == buffer) TeX_Errors[i].buffer = nullptr;
}
