// The operator set PSEdit: the registers, the character tables, the settings and the operators on
// buffers, files, positions, views and undo.  Every operator checks all it needs before it changes
// anything; on an error the dispatcher puts the operands back and raises it.
#include <algorithm>
#include <cstring>
#include <string>

#include "edit_private.h"
#include "ops_private.h"
#include "ops_rows.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "pskernel/psdict.h"
#include "pskernel/pserrors.h"
#include "pskernel/psexec.h"
#include "pskernel/psfile.h"
#include "pskernel/psmessage.h"
#include "pskernel/psoptable.h"
#include "pskernel/psstack.h"
#include "pskernel/psvm.h"

// The registers that most operators work on; null means that none is selected. The Edit_Forget
// functions clear them when their target goes away, so they must run before the memory is
// released.
PSEditBuffer* PSEdit_CurrentBuffer = nullptr;
Viewport* PSEdit_CurrentView = nullptr;
uint32_t Edit_BufferType = 0;
uint32_t Edit_ViewportType = 0;

// The character tables that the table operators push as strings. The tables of 65536 entries are
// indexed by the whole 16-bit code, the low ones by a single byte.
uint8_t PSEdit_CatCodes[65536];
uint8_t PSEdit_LowCatCodes[256];
uint16_t PSEdit_UcCodes[65536];
uint16_t PSEdit_LcCodes[65536];
uint16_t PSEdit_LowUcCodes[256];
uint16_t PSEdit_LowLcCodes[256];
uint16_t PSEdit_PasteMapping[258];
uint16_t PSEdit_CopyMapping[258];

int Edit_SpellHighlighting = 1, Edit_SpellMinWordLen = 2, Edit_SpellHandleAbbrevs = 1, Edit_SpellComments = 0;

void Edit_ForgetBuffer(PSEditBuffer* b) {
  if (PSEdit_CurrentBuffer == b) PSEdit_CurrentBuffer = nullptr;
  // A view of the dying buffer is dropped as well. This reads the view's buffer field, so the view
  // must still exist at this point.
  if (PSEdit_CurrentView && PSEdit_CurrentView->buffer == b) PSEdit_CurrentView = nullptr;
}

void Edit_ForgetView(Viewport* v) {
  if (PSEdit_CurrentView == v) PSEdit_CurrentView = nullptr;
}

namespace {

// The settings of the set (option parameters); BackupCopies and AutoReload.Move2Change live with
// the files.
int g_spellTarget = 1, g_iCacheEnabled = 1, g_caretWidth = 2, g_statusBarTeXLine = 1, g_showLineNumbers = 0, g_cellExtend = 1;
int g_hardMark = 182, g_softMark = 133;
bool g_sysColourTracking = true;

// ---- cursor, shown text, regions -----------------------------------------------------------------

// getcursor: - -> line col
int Op_GetCursor(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  PushPos(v->cursor);
  return 0;
}
// setcursor: line col -> -
int Op_SetCursor(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  // The position is read from the operands before they are dropped.
  v->cursor = PosAt(0);
  PS_drop(2);
  return 0;
}
// getview: - -> line col
int Op_GetView(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  PushInt(v->top);
  PushInt(v->left);
  return 0;
}
// setview: line col -> -
int Op_SetView(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  // Operands count from the top of the stack, so the line, pushed first, is at index 1.
  // Out-of-range values are brought into the field's range by the Sat functions instead of being
  // cut by a cast.
  v->top = SatLine(IntAt(1));
  v->left = SatCol(IntAt(0));
  PS_drop(2);
  return 0;
}
// getregionstart: - -> line col
int Op_GetRegionStart(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  PushPos(v->regStart);
  return 0;
}
// setregionstart: line col -> -
int Op_SetRegionStart(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  v->regStart = PosAt(0);
  // Each operator that sets an edge of the region puts the type back to 0, so a script that wants
  // another type calls setregiontype last.
  v->regionType = 0;
  PS_drop(2);
  return 0;
}
// getregionend: - -> line col
int Op_GetRegionEnd(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  PushPos(v->regEnd);
  return 0;
}
// setregionend: line col -> -
int Op_SetRegionEnd(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  v->regEnd = PosAt(0);
  v->regionType = 0;
  PS_drop(2);
  return 0;
}
// getregion: - -> l1 c1 l2 c2 (rangecheck when empty)
int Op_GetRegion(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  // Start and end can be set one by one and so may be equal or reversed; both cases count as empty
  // here.
  if (!Before(v->regStart, v->regEnd)) return Err(PS_Errors.rangecheck);
  PushPos(v->regStart);
  PushPos(v->regEnd);
  return 0;
}
// Reads two positions from the four top operands and stores them in ascending order. The operands
// 5 0 2 3 give a start of 2,3 and an end of 5,0. The caller drops the operands.
void Ordered(EditPos& s, EditPos& e) {
  EditPos a = PosAt(2), z = PosAt(0);
  if (Before(z, a)) std::swap(a, z);
  s = a;
  e = z;
}
// setregion: l1 c1 l2 c2 -> -
int Op_SetRegion(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  Ordered(v->regStart, v->regEnd);
  v->regionType = 0;
  PS_drop(4);
  return 0;
}
// getXregion: - -> l1 c1 l2 c2 true | false
int Op_GetXRegion(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  // Unlike getregion, an empty region is an ordinary answer here: false alone, with no error.
  if (!Before(v->xStart, v->xEnd)) {
    PushBool(false);
    return 0;
  }
  PushPos(v->xStart);
  PushPos(v->xEnd);
  PushBool(true);
  return 0;
}
// setXregion: l1 c1 l2 c2 -> -
int Op_SetXRegion(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  Ordered(v->xStart, v->xEnd);
  PS_drop(4);
  return 0;
}
// getviewsize: - -> lines columns
int Op_GetViewSize(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  PushInt(v->rows);
  PushInt(v->cols);
  return 0;
}
// getwindowsize: - -> height width
int Op_GetWindowSize(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  PushInt(v->winHeight);
  PushInt(v->winWidth);
  return 0;
}
// setregiontype: n -> -
int Op_SetRegionType(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  v->regionType = static_cast<int32_t>(IntAt(0));
  PS_drop(1);
  return 0;
}
// getregiontype: - -> n
int Op_GetRegionType(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  PushInt(v->regionType);
  return 0;
}
// getcursor+: - -> line col (column in characters in UTF-8 mode)
int Op_GetCursorChars(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  PushInt(v->cursor.line);
  // The cursor's column is stored in bytes. Only the pushed value is converted, so the column
  // given here can be smaller than the one from getcursor for the same place.
  PushInt(Edit_UTF8() ? Byte2CharCol(v->buffer, v->cursor.line, v->cursor.col) : v->cursor.col);
  return 0;
}
// setcursor+: line col -> - (clamped; the column counts characters)
int Op_SetCursorChars(PSExecFrame*, const PSObject*) {
  // The inverse of getcursor+. A line below 0 gives the start of the buffer, and one at or past
  // the end gives the position just after the last line, column 0. Only a line inside the buffer
  // can have its column converted, as the conversion needs the line's text.
  NEED_VIEW(v);
  int64_t line = IntAt(1), col = IntAt(0);
  const PSEditBuffer* b = v->buffer;
  if (line < 0) {
    line = 0;
    col = 0;
  } else if (line >= b->lineCount) {
    line = b->lineCount;
    col = 0;
  } else {
    col = CharCol2ByteCol(b, line, col);
  }
  v->cursor = EditPos{SatLine(line), SatCol(col)};
  PS_drop(2);
  return 0;
}

// ---- positions in the buffer ---------------------------------------------------------------------

// shift: line col n -> line col
int Op_Shift(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  // The result is worked out before the drop, because the operands are read in place on the stack
  // and the pushes overwrite them.
  ShiftResult r = Pos_Shift(b, IntAt(2), IntAt(1), IntAt(0));
  PS_drop(3);
  PushInt(r.line);
  PushInt(r.col);
  return 0;
}
// shift+: line col n -> line col (characters in UTF-8 mode)
int Op_ShiftChars(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  ShiftResult r = Edit_UTF8() ? Pos_ShiftChars(b, IntAt(2), IntAt(1), IntAt(0)) : Pos_Shift(b, IntAt(2), IntAt(1), IntAt(0));
  PS_drop(3);
  PushInt(r.line);
  PushInt(r.col);
  return 0;
}
// dist: l1 c1 l2 c2 -> n
int Op_Dist(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int64_t d = Pos_Dist(b, IntAt(3), IntAt(2), IntAt(1), IntAt(0));
  PS_drop(4);
  PushInt(d);
  return 0;
}
// searchline: n -> first next true | false
int Op_SearchLine(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int32_t first, end;
  // Takes the number of a text line and gives the buffer lines it covers, from the first up to but
  // not including the second number. The two differ by more than one when a long line was split.
  bool found = TextLine_Range(b, IntAt(0), &first, &end);
  PS_drop(1);
  if (found) {
    PushInt(first);
    PushInt(end);
  }
  PushBool(found);
  return 0;
}
// computeline: line -> n
int Op_ComputeLine(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  // The opposite direction to searchline: from a buffer line to the number of the text line it
  // belongs to.
  int32_t n = Line2TextLine(b, IntAt(0));
  PS_drop(1);
  PushInt(n);
  return 0;
}
// computelinecol: line col -> n col
int Op_ComputeLineCol(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int64_t line, col;
  Pos2TextLineCol(b, IntAt(1), IntAt(0), &line, &col);
  PS_drop(2);
  PushInt(line);
  PushInt(col);
  return 0;
}

// ---- line attributes ------------------------------------------------------------------------------

bool Outside(const PSEditBuffer* b, int64_t line) { return line < 0 || line >= b->lineCount; }

// bufferlength: - -> n
int Op_BufferLength(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  PushInt(b->lineCount);
  return 0;
}
// linelength: line -> n
int Op_LineLengthOp(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int64_t l = IntAt(0);
  PS_drop(1);
  // Reading a line outside the buffer gives 0 instead of an error, and so do linemarker and
  // linewrap. The operators that set an attribute raise rangecheck for the same line.
  PushInt(Outside(b, l) ? 0 : LineAt(b, static_cast<int32_t>(l))->length);
  return 0;
}
// linemarker: line -> n
int Op_LineMarkerOp(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int64_t l = IntAt(0);
  PS_drop(1);
  PushInt(Outside(b, l) ? 0 : LineAt(b, static_cast<int32_t>(l))->marker);
  return 0;
}
// linewrap: line -> n
int Op_LineWrapOp(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int64_t l = IntAt(0);
  PS_drop(1);
  PushInt(Outside(b, l) ? 0 : LineAt(b, static_cast<int32_t>(l))->cont);
  return 0;
}
// setlinemarker: marker line -> -
int Op_SetLineMarkerOp(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int64_t l = IntAt(0);
  if (Outside(b, l)) return Err(PS_Errors.rangecheck);
  // Only the low byte of the marker is kept, so 256 clears it just as 0 does. On failure the
  // operands are still on the stack, as the dispatcher expects.
  if (!Set_LineMarker(b, static_cast<int32_t>(l), static_cast<uint8_t>(IntAt(1) & 255))) return Err(PS_Errors.VMerror);
  PS_drop(2);
  Update_View(b, static_cast<int32_t>(l), static_cast<int32_t>(l), 0);
  return 0;
}
// setlinewrap: flag line -> -
int Op_SetLineWrapOp(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int64_t l = IntAt(0);
  if (Outside(b, l)) return Err(PS_Errors.rangecheck);
  // This changes whether the line is joined to the next one by a blank or ended by a line end when
  // written, and with it the numbering of the text lines after it.
  if (!Set_LineCont(b, static_cast<int32_t>(l), static_cast<uint8_t>(IntAt(1) & 255))) return Err(PS_Errors.VMerror);
  PS_drop(2);
  Update_View(b, static_cast<int32_t>(l), static_cast<int32_t>(l), 0);
  return 0;
}
// line: line -> string (a copy: the caller only reads it, and an edit may come before it is done)
int Op_LineOp(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int64_t l = IntAt(0);
  // A line outside the buffer gives an empty string through the shared empty body, so the code
  // below needs no special case.
  const LineBody* body = Outside(b, l) ? &Edit_EmptyBody : LineAt(b, static_cast<int32_t>(l));
  PS_drop(1);
  return PushCopy(LineText(body), static_cast<size_t>(body->length));
}

// ---- editing and undo ----------------------------------------------------------------------------

int FileByte(void* state) { return PS_getc(static_cast<PSFile*>(state)); }

// insert: line col string|int|file -> line col
int Op_Insert(PSExecFrame*, const PSObject*) {
  // Inserts a string, one byte or the rest of an open file, and returns the position after the
  // inserted text. The operands are dropped only after success, and the text pointer refers to the
  // stack until then.
  NEED_WRITABLE(b);
  const PSObject* text = Top(0);
  int64_t line = IntAt(2), col = IntAt(1);
  int32_t el, ec;
  int r = 0;
  if (PS_type(text) == PS_STRING) {
    // An empty string changes nothing, but the caller still gets a valid position: the given one
    // after clamping.
    if (text->length == 0) {
      int64_t l = line, c = col;
      Pos_Clamp(b, l, c);
      PS_drop(3);
      PushInt(l);
      PushInt(c);
      return 0;
    }
    r = Buffer_InsertBytes(b, line, col, text->value.bytes, text->length, &el, &ec);
  } else if (PS_type(text) == PS_INTEGER) {
    // Only the low byte counts: 321 inserts the byte 65.
    uint8_t byte = static_cast<uint8_t>(text->value.i & 255);
    r = Buffer_InsertBytes(b, line, col, &byte, 1, &el, &ec);
  } else {
    PSFile* f = PS_objfile(text);
    if (!f) return Err(PS_Errors.ioerror);
    r = Buffer_Insert(b, line, col, EditSource{FileByte, f}, &el, &ec);
  }
  if (r) return r;
  PS_drop(3);
  PushInt(el);
  PushInt(ec);
  return 0;
}
// delete: l1 c1 l2 c2 -> -
int Op_Delete(PSExecFrame*, const PSObject*) {
  NEED_WRITABLE(b);
  // An error from the buffer is returned before the drop, with the four operands still in place.
  int r = Buffer_Delete(b, IntAt(3), IntAt(2), IntAt(1), IntAt(0));
  if (r) return r;
  PS_drop(4);
  return 0;
}
// groupundo: - -> -
int Op_GroupUndo(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  Group_Undo(b);
  return 0;
}
// undo: - -> line col true | false
int Op_Undo(PSExecFrame*, const PSObject*) {
  NEED_WRITABLE(b);
  int32_t l = 0, c = 0;
  bool done = Undo_Buffer(b, &l, &c);
  // The position is pushed only when something was undone, so the script must look at the boolean
  // before it takes two more values.
  if (done) {
    PushInt(l);
    PushInt(c);
  }
  PushBool(done);
  return 0;
}
// redo: - -> line col true | false
int Op_Redo(PSExecFrame*, const PSObject*) {
  NEED_WRITABLE(b);
  int32_t l = 0, c = 0;
  bool done = Redo_Buffer(b, &l, &c);
  if (done) {
    PushInt(l);
    PushInt(c);
  }
  PushBool(done);
  return 0;
}
// undostatus: - -> length line col endline endcol kind true | false
int Op_UndoStatus(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  const UndoRecord* r = Undo_Newest(b);
  if (!r) {
    PushBool(false);
    return 0;
  }
  // Seven values go on the stack and no operand comes off, so the room is checked before the first
  // push; otherwise an overflow could leave half a result.
  if (PS_VStackCount + 7 > PS_VSTACK_SIZE) return Err(PS_Errors.stackoverflow);
  PushInt(r->length);
  PushInt(r->line);
  PushInt(r->col);
  PushInt(r->endLine);
  PushInt(r->endCol);
  PushName(r->kind == 1 ? "Delete" : r->kind == 2 ? "Insert" : "Unknown");
  PushBool(true);
  return 0;
}

// ---- files ---------------------------------------------------------------------------------------

bool PutToFile(void* state, const uint8_t* bytes, size_t n) {
  return PS_write(static_cast<PSFile*>(state), bytes, static_cast<int>(n)) == 0;
}

// copytofile: l1 c1 l2 c2 target -> n
int Op_CopyToFile(PSExecFrame*, const PSObject*) {
  // Writes a region to a file object or to a file opened by name, and returns the number of bytes.
  // Line ends are written as line feeds whatever BUF_CRLF says. Write_Region also refills the
  // line-marks table on the way.
  NEED_BUFFER(b);
  const PSObject* target = Top(0);
  PSFile* f = nullptr;
  // Stays -1 when the caller passed an open file. Only a file opened here is closed here; the
  // caller's file stays open.
  int slot = -1;
  if (PS_type(target) == PS_FILE) {
    f = PS_objfile(target);
    if (!f) return Err(PS_Errors.ioerror);
  } else {
    // A name with a zero byte in it would be cut short by c_str and open some other file.
    if (HasNul(target)) return Err(PS_Errors.undefinedfilename);
    int e = PS_file(PathOf(target).c_str(), "wb", &slot);
    if (e) return e;
    f = PS_fileslot(slot);
  }
  int64_t n = Write_Region(b, IntAt(4), IntAt(3), IntAt(2), IntAt(1), false, PutToFile, f);
  // Closed before the error test, so that a failed write doesn't keep the slot occupied.
  if (slot >= 0) PS_closefile(slot);
  if (n < 0) return Err(PS_Errors.ioerror);
  PS_drop(5);
  PushInt(n);
  return 0;
}
// insertfile: line col name -> line col
int Op_InsertFile(PSExecFrame*, const PSObject*) {
  NEED_WRITABLE(b);
  if (HasNul(Top(0))) return Err(PS_Errors.undefinedfilename);
  int slot;
  int e = PS_file(PathOf(Top(0)).c_str(), "rb", &slot);
  if (e) return e;
  int32_t el, ec;
  int r = Buffer_Insert(b, IntAt(2), IntAt(1), EditSource{FileByte, PS_fileslot(slot)}, &el, &ec);
  // The slot is closed whether or not the insertion worked, and only then is the result looked at.
  PS_closefile(slot);
  if (r) return r;
  PS_drop(3);
  PushInt(el);
  PushInt(ec);
  return 0;
}
// loadbuffer: name -> bool
int Op_LoadBuffer(PSExecFrame*, const PSObject*) {
  std::string name = PathOf(Top(0));
  // A name that is empty or holds a zero byte counts as a failed load: the script gets false and
  // the current buffer stays selected. A successful load selects its buffer but leaves the current
  // view alone.
  PSEditBuffer* b = HasNul(Top(0)) || name.empty() ? nullptr : Load_Buffer(name.c_str());
  PS_drop(1);
  if (b) PSEdit_CurrentBuffer = b;
  PushBool(b != nullptr);
  return 0;
}
// syncbufferfileinfo: - -> -
int Op_SyncBufferFileInfo(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  uint32_t t, s;
  // Accepts the file as it is on disk without reading it, so the next check for changed files
  // finds no difference. If the file can't be examined, the old values stay.
  if (b->name[0] != '*' && File_TimeSize(b->name, &t, &s)) {
    b->fileTime = t;
    b->fileSize = s;
  }
  return 0;
}
// bufferfileinfo: - -> time size
int Op_BufferFileInfo(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  // The unsigned value is pushed as a signed 32-bit integer: a size of 3000000000 comes out as
  // -1294967296.
  PushInt(static_cast<int32_t>(b->fileTime));
  PushInt(static_cast<int32_t>(b->fileSize));
  return 0;
}
// reloadbuffer: - -> bool
int Op_ReloadBuffer(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  // The zeros make Reload_Buffer fetch the time and size itself. The answer is true only if text
  // was replaced, so it is false both for an unchanged file and for a refused reload.
  bool changed = b->name[0] != '*' && !(b->flags & BUF_NOTBACKED) && Reload_Buffer(b, 0, 0) == 1;
  PushBool(changed);
  return 0;
}
// savebuffer: - -> -
int Op_SaveBuffer(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  // An unmodified buffer succeeds without being written. After a real save, the argument true also
  // removes the AutoSave copy.
  return Save_Buffer(b, true);
}
// currentTeXname: - -> string (a copy)
int Op_CurrentTeXName(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  // A buffer without a separate TeX name answers with its own name.
  const char* name = b->texName ? b->texName : b->name;
  return PushCopy(name, strlen(name));
}
// currentbuffer: - -> string (a copy)
int Op_CurrentBuffer(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  return PushCopy(b->name, strlen(b->name));
}
// renamebuffer: name -> -
int Op_RenameBuffer(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  if (HasNul(Top(0)) || Top(0)->length == 0) return Err(PS_Errors.rangecheck);
  std::string name = PathOf(Top(0));
  int r = Rename_Buffer(b, name.c_str());
  if (r) return r;
  PS_drop(1);
  return 0;
}
// bufferdict: - -> dict
int Op_BufferDict(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  // The dictionary is made on first use and kept in the buffer, so later calls give the same one.
  // If it can't be made, the field stays null and the next call tries again.
  if (!b->dict) b->dict = Edit_NewDict(0, Edit_BufferType);
  if (!b->dict) return Err(PS_Errors.VMerror);
  b->dict->kind = Edit_BufferType;
  PushDict(b->dict);
  return 0;
}
// bufferflags: - -> n
int Op_BufferFlags(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  PushInt(static_cast<int32_t>(b->flags));
  return 0;
}
// setbufferflags: n -> -
int Op_SetBufferFlags(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  // Replaces the whole set of flags. A script that wants to change one bit must start from the
  // value of bufferflags, or it loses bits such as BUF_MODIFIED and BUF_READONLY.
  b->flags = static_cast<uint32_t>(Top(0)->value.i);
  PS_drop(1);
  return 0;
}
// currentbuffermargin: - -> n
int Op_CurrentBufferMargin(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  PushInt(b->margin);
  return 0;
}
// setbuffermargin: n -> -
int Op_SetBufferMargin(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  b->margin = static_cast<int32_t>(IntAt(0));
  PS_drop(1);
  return 0;
}

// Compares addresses only and never looks into b, so it can be asked about a buffer that may
// already be gone. Null is never listed.
bool Listed(const PSEditBuffer* b) {
  for (const PSEditBuffer* p = Edit_Buffers; p; p = p->next)
    if (p == b) return true;
  return false;
}

// forallbuffers: proc -> -
int Op_ForAllBuffers(PSExecFrame* frame, const PSObject*) {
  // Copied, because the drop frees its place on the stack and the procedure's own pushes would
  // overwrite it.
  PSObject proc = *Top(0);
  PS_drop(1);
  PSEditBuffer* saved = PSEdit_CurrentBuffer;
  int result = 0;
  for (PSEditBuffer* b = Edit_Buffers; b;) {
    // Fetched before the procedure runs, since that may kill the buffer b and its link with it.
    PSEditBuffer* next = b->next;
    PSEdit_CurrentBuffer = b;
    int s = Step(proc, frame);
    // A result of 1 goes on to the next buffer, a negative one is passed on as an error, and any
    // other ends the loop without an error.
    if (s != 1) {
      result = s < 0 ? s : 0;
      break;
    }
    // The procedure may have killed the next buffer too.
    b = Listed(next) ? next : nullptr;
  }
  // The buffer that was current before the loop may have been killed by the procedure.
  PSEdit_CurrentBuffer = Listed(saved) ? saved : nullptr;
  return result;
}
// killbuffer: - -> -
int Op_KillBuffer(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  Kill_Buffer(b);
  PSEdit_CurrentBuffer = nullptr;
  PSEdit_CurrentView = nullptr;
  return 0;
}
// currentbufferdefaults: - -> mark flags margin undo capacity
int Op_CurrentBufferDefaults(PSExecFrame*, const PSObject*) {
  Push(PS_makemark());
  PushInt(static_cast<int32_t>(Edit_Defaults.flags));
  PushInt(Edit_Defaults.margin);
  PushInt(Edit_Defaults.undoDepth);
  PushInt(Edit_Defaults.dictCapacity);
  return 0;
}
// setbufferdefaults: mark [[[flags] margin] undo] capacity -> -
// Each value is stored as soon as it is read, so an error may leave earlier ones changed.
int Op_SetBufferDefaults(PSExecFrame*, const PSObject*) {
  // Reads from the top down, so the capacity comes first and the flags last, and the mark may end
  // the list early. With mark 72 100 0 the capacity becomes 0, the undo depth 100 and the margin
  // 72, while the flags keep their value.
  for (int step = 0; step < 4; step++) {
    if (PS_VStackCount < 1) return Err(PS_Errors.stackunderflow);
    const PSObject* o = Top(0);
    if (PS_type(o) == PS_MARK) {
      PS_drop(1);
      return 0;
    }
    if (PS_type(o) != PS_INTEGER) return Err(PS_Errors.typecheck);
    int32_t v = o->value.i;
    PS_drop(1);
    switch (step) {
      case 0: Edit_Defaults.dictCapacity = v; break;
      // Zero and negative depths become 0, and larger ones are held at EDIT_MAXUNDODEPTH.
      case 1: Edit_Defaults.undoDepth = v <= 0 ? 0 : std::min(v, static_cast<int32_t>(EDIT_MAXUNDODEPTH)); break;
      case 2: Edit_Defaults.margin = v; break;
      case 3: Edit_Defaults.flags = static_cast<uint32_t>(v); break;
    }
  }
  // All four values were given, so the mark has yet to be found. The stack is cut back to the
  // mark's place, which removes the mark and anything left above it.
  for (int k = PS_VStackCount - 1; k >= 0; k--)
    if (PS_type(&PS_VStack[k]) == PS_MARK) {
      PS_restoredepth(k);
      return 0;
    }
  return Err(PS_Errors.unmatchedmark);
}

// ---- views --------------------------------------------------------------------------------------

// attachview: a b c d kind capacity -> -
int Op_AttachView(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int a = static_cast<int>(IntAt(5)), bb = static_cast<int>(IntAt(4)), c = static_cast<int>(IntAt(3)),
      d = static_cast<int>(IntAt(2)), kind = static_cast<int>(IntAt(1)), capacity = static_cast<int>(IntAt(0));
  PS_drop(6);
  Viewport* v = Create_View(b, capacity);
  if (!v) return 0;
  // Selected before the hook runs, so code called from there already finds the new view as the
  // current one. The window may stay null, as with the headless default, and the window operators
  // below test for that.
  PSEdit_CurrentView = v;
  if (Edit_Hooks.AttachWindow) v->window = Edit_Hooks.AttachWindow(v, a, bb, c, d, kind);
  return 0;
}
// detachview: - -> -
int Op_DetachView(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  if (v->window && Edit_Hooks.Close_ViewPage) Edit_Hooks.Close_ViewPage(v);
  // The hook may have detached the view already, as the headless default does. Detaching it a
  // second time would work on a view that is gone.
  if (Is_ViewAttached(v)) Detach_View(v);
  PSEdit_CurrentView = nullptr;
  return 0;
}
// forallviews: proc -> -
int Op_ForAllViews(PSExecFrame* frame, const PSObject*) {
  NEED_BUFFER(b);
  PSObject proc = *Top(0);
  PS_drop(1);
  Viewport* saved = PSEdit_CurrentView;
  int result = 0;
  for (Viewport* v = b->firstView; v;) {
    Viewport* next = v->next;
    PSEdit_CurrentView = v;
    int s = Step(proc, frame);
    if (s != 1) {
      result = s < 0 ? s : 0;
      break;
    }
    // The procedure may have detached the next view, moved the list on or killed the buffer. The
    // view must be known to be attached before its buffer field is read, so the order of these
    // tests matters.
    v = Is_ViewAttached(next) && next->buffer == b && Listed(b) ? next : nullptr;
  }
  PSEdit_CurrentView = Is_ViewAttached(saved) ? saved : nullptr;
  return result;
}
// viewdict: - -> dict
int Op_ViewDict(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  if (!v->dict) return Err(PS_Errors.VMerror);
  // Set on each call, so the dictionary carries the right kind even if it was made before the name
  // was interned.
  v->dict->kind = Edit_ViewportType;
  PushDict(v->dict);
  return 0;
}
// selectview: dict|null -> -   (a dictionary that is not an attached view's: typecheck)
int Op_SelectView(PSExecFrame*, const PSObject*) {
  const PSObject* o = Top(0);
  if (PS_type(o) == PS_NULL) {
    PSEdit_CurrentView = nullptr;
    PS_drop(1);
    return 0;
  }
  // The search goes from the dictionary to its view, so a dictionary kept by a script after its
  // view was detached is refused with typecheck, and the selection stays as it was.
  Viewport* v = View_OfDict(o->value.dict);
  if (!v) return Err(PS_Errors.typecheck);
  PSEdit_CurrentView = v;
  PS_drop(1);
  return 0;
}
// getwindowposition: - -> 0 0 100 100 2 true | false
int Op_GetWindowPosition(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  if (!v->window) {
    PushBool(false);
    return 0;
  }
  // A view with a window reports these same five numbers wherever the window is.
  for (int n : {0, 0, 100, 100, 2}) PushInt(n);
  PushBool(true);
  return 0;
}
// setwindowposition: a b c d e -> -
int Op_SetWindowPosition(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  // The five values are dropped unused; all that happens is that the window is shown.
  PS_drop(5);
  if (v->window && Edit_Hooks.ScrShowWindow) Edit_Hooks.ScrShowWindow(v, 1);
  return 0;
}
// showview: flags -> -
int Op_ShowView(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  int flags = static_cast<int>(IntAt(0));
  PS_drop(1);
  if (v->window && Edit_Hooks.ScrShowWindow) Edit_Hooks.ScrShowWindow(v, flags);
  return 0;
}
// showsourcewindow: - -> -
int Op_ShowSourceWindow(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  if (v->window && Edit_Hooks.ScrShowWindow) Edit_Hooks.ScrShowWindow(v, 1);
  return 0;
}
// updateview: - -> -
int Op_UpdateView(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  // The update hook is called even for a view without a window; the repaint after it needs one.
  if (Edit_Hooks.Update) Edit_Hooks.Update(v);
  if (v->window && Edit_Hooks.View_UpdateWindow) Edit_Hooks.View_UpdateWindow(v);
  return 0;
}
// redrawwindow: - -> -
int Op_RedrawWindow(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  if (v->window && Edit_Hooks.RefreshLines) Edit_Hooks.RefreshLines(v, 0, 0, true);
  return 0;
}

// aligncursor: - -> -
int Op_AlignCursor(PSExecFrame*, const PSObject*) {
  NEED_VIEW(v);
  Align_Cursor(v);
  return 0;
}
// currentscrollmargins: - -> lines columns
int Op_CurrentScrollMargins(PSExecFrame*, const PSObject*) {
  PushInt(Edit_ScrollLines);
  PushInt(Edit_ScrollCols);
  return 0;
}
// setscrollmargins: lines columns -> -
int Op_SetScrollMargins(PSExecFrame*, const PSObject*) {
  // Both values are tested before either is stored, so a bad pair leaves the old margins whole.
  if (IntAt(0) < 0 || IntAt(1) < 0) return Err(PS_Errors.rangecheck);
  Edit_ScrollLines = static_cast<int>(IntAt(1));
  Edit_ScrollCols = static_cast<int>(IntAt(0));
  PS_drop(2);
  return 0;
}
// currentlinebreakmarks: - -> hard soft
int Op_CurrentLineBreakMarks(PSExecFrame*, const PSObject*) {
  PushInt(g_hardMark);
  PushInt(g_softMark);
  return 0;
}
// setlinebreakmarks: hard soft -> -
int Op_SetLineBreakMarks(PSExecFrame*, const PSObject*) {
  if (IntAt(0) < 0 || IntAt(1) < 0) return Err(PS_Errors.rangecheck);
  g_hardMark = static_cast<int>(IntAt(1));
  g_softMark = static_cast<int>(IntAt(0));
  PS_drop(2);
  return 0;
}
// setsyscolortracking: bool -> -
int Op_SetSysColorTracking(PSExecFrame*, const PSObject*) {
  g_sysColourTracking = Top(0)->value.i != 0;
  PS_drop(1);
  // The hook is called only when tracking is switched on, and on every such call, even if it was
  // on before.
  if (g_sysColourTracking && PSEdit_DisplayHooks.TrackSystemColours) PSEdit_DisplayHooks.TrackSystemColours();
  return 0;
}

// setsrccolor: r g b index -> -   (each colour value a byte)
int Op_SetSrcColor(PSExecFrame*, const PSObject*) {
  int64_t index = IntAt(0);
  int r = static_cast<int>(IntAt(3) & 255), g = static_cast<int>(IntAt(2) & 255), b = static_cast<int>(IntAt(1) & 255);
  PS_drop(4);
  // An index beyond the ends isn't an error here: 1000 is handed on as 26 and -7 as -1. Clamping
  // before the cast keeps a large 64-bit value from turning into a small one. The two operators
  // below raise rangecheck instead.
  if (PSEdit_DisplayHooks.SetColour) PSEdit_DisplayHooks.SetColour(static_cast<int>(std::clamp<int64_t>(index, -1, 26)), r, g, b);
  return 0;
}
// setsrccolor*: text index -> -
int Op_SetSrcColorText(PSExecFrame*, const PSObject*) {
  // As an unsigned number a negative index becomes huge, so the single comparison with 25 refuses
  // both ends.
  uint64_t index = static_cast<uint64_t>(IntAt(0));
  if (index > 25) return Err(PS_Errors.rangecheck);
  std::string text(reinterpret_cast<const char*>(Top(1)->value.bytes), Top(1)->length);
  PS_drop(2);
  // A text with a zero byte is ignored without an error, since the hook takes a C string and would
  // see only its start.
  if (PSEdit_DisplayHooks.SetColourText && text.find('\0') == std::string::npos)
    PSEdit_DisplayHooks.SetColourText(static_cast<int>(index), text.c_str());
  return 0;
}
// currentsrccolor: index -> r g b
int Op_CurrentSrcColor(PSExecFrame*, const PSObject*) {
  uint64_t index = static_cast<uint64_t>(IntAt(0));
  if (index > 25) return Err(PS_Errors.rangecheck);
  PS_drop(1);
  // Without a display hook the answer is 0 0 0.
  int r = 0, g = 0, b = 0;
  if (PSEdit_DisplayHooks.GetColour) PSEdit_DisplayHooks.GetColour(static_cast<int>(index), &r, &g, &b);
  for (int v : {r, g, b}) PushInt(v);
  return 0;
}
// choosedisplayfont: - -> bool
int Op_ChooseDisplayFont(PSExecFrame*, const PSObject*) {
  PushBool(PSEdit_DisplayHooks.ChooseFont && PSEdit_DisplayHooks.ChooseFont());
  return 0;
}
// getdisplayfont: - -> name height 0 weight italic 0
int Op_GetDisplayFont(PSExecFrame*, const PSObject*) {
  std::string face;
  int height = 0, weight = 400;
  bool italic = false;
  if (PSEdit_DisplayHooks.GetFont) PSEdit_DisplayHooks.GetFont(&face, &height, &weight, &italic);
  // The name is the only push here that reports failure, so it goes first and an error leaves no
  // partial result on the stack.
  if (int e = PushCopy(face.data(), face.size())) return e;
  PushInt(height);
  PushInt(0);
  PushInt(weight);
  PushBool(italic);
  PushInt(0);
  return 0;
}
// setdisplayfont: name height x weight italic y -> -   (the name cut to 63 bytes; x and y unused)
int Op_SetDisplayFont(PSExecFrame*, const PSObject*) {
  std::string face(reinterpret_cast<const char*>(Top(5)->value.bytes), std::min<size_t>(Top(5)->length, 63));
  // The name also ends at its first zero byte; when there is none, find returns npos and the whole
  // text stays.
  face = face.substr(0, face.find('\0'));
  int64_t height = IntAt(4), weight = IntAt(2);
  bool italic = Top(1)->value.i != 0;
  PS_drop(6);
  if (PSEdit_DisplayHooks.SetFont)
    PSEdit_DisplayHooks.SetFont(face.c_str(), static_cast<int>(std::clamp<int64_t>(height, -100000, 100000)),
                                static_cast<int>(std::clamp<int64_t>(weight, 0, 1000)), italic);
  return 0;
}

// ---- tables --------------------------------------------------------------------------------------

// uccode, lccode, catcode, displaymapping and their full and low forms: - -> string
int Op_UcCode(PSExecFrame*, const PSObject*) { return PushTable(PSEdit_UcCodes, 256, true), 0; }
int Op_LcCode(PSExecFrame*, const PSObject*) { return PushTable(PSEdit_LcCodes, 256, true), 0; }
int Op_CatCode(PSExecFrame*, const PSObject*) { return PushTable(PSEdit_CatCodes, 256, false), 0; }
int Op_DisplayMapping(PSExecFrame*, const PSObject*) { return PushTable(Edit_DisplayTable, 258, true), 0; }
int Op_UcCodeAll(PSExecFrame*, const PSObject*) { return PushTable(PSEdit_UcCodes, 65535, true), 0; }
int Op_UcCodeLow(PSExecFrame*, const PSObject*) { return PushTable(PSEdit_LowUcCodes, 256, true), 0; }
int Op_LcCodeAll(PSExecFrame*, const PSObject*) { return PushTable(PSEdit_LcCodes, 65535, true), 0; }
int Op_LcCodeLow(PSExecFrame*, const PSObject*) { return PushTable(PSEdit_LowLcCodes, 256, true), 0; }
int Op_CatCodeAll(PSExecFrame*, const PSObject*) { return PushTable(PSEdit_CatCodes, 65535, false), 0; }
int Op_CatCodeLow(PSExecFrame*, const PSObject*) { return PushTable(PSEdit_LowCatCodes, 256, false), 0; }
// defaultcodepage: - -> n (the suite's texts are UTF-8 throughout)
int Op_DefaultCodePage(PSExecFrame*, const PSObject*) {
  PushInt(65001);
  return 0;
}

// The rows come from the shared .def file, each expanded through PS_OP. Their number is checked
// below, so an operator added there also needs PSEDIT_OPERATORS raised.
constexpr PSOperatorRow kEditRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "editor/psedit_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(PSEdit, kEditRows);
static_assert(PS_rowcount(kEditRows) == PSEDIT_OPERATORS, "PSEdit has 123 rows");

}  // namespace

// Interns the two dictionary kinds, fills the tables with their defaults and registers the
// settings. It must run before bufferdict or viewdict, which stamp dictionaries with these name
// ids.
int PSEdit_Init() {
  Edit_ViewportType = PS_name("viewporttype", 0);
  Edit_BufferType = PS_name("buffertype", 0);
  for (int c = 0; c < 65536; c++) {
    // The same value goes everywhere first and the exceptions are written over it below, so this
    // loop has to come first. In the case tables each character starts out as its own upper and
    // lower case.
    PSEdit_CatCodes[c] = 12;
    PSEdit_UcCodes[c] = static_cast<uint16_t>(c);
    PSEdit_LcCodes[c] = static_cast<uint16_t>(c);
  }
  // In ASCII a small letter lies 32 above its capital, so one pass covers both: 65 also sets 97.
  for (int c = 'A'; c <= 'Z'; c++) PSEdit_CatCodes[c] = PSEdit_CatCodes[c + 32] = 11;
  PSEdit_CatCodes['\\'] = 0;
  PSEdit_CatCodes['%'] = 14;
  PSEdit_CatCodes[' '] = PSEdit_CatCodes['\t'] = 10;
  // Only the first 256 of the 258 entries are filled; the last two keep their initial zero.
  for (int c = 0; c < 256; c++) PSEdit_PasteMapping[c] = PSEdit_CopyMapping[c] = static_cast<uint16_t>(c);
  struct {
    const char* name;
    int* var;
  } settings[] = {{"BackupCopies", &Edit_BackupCopies},
                  {"SpellTarget", &g_spellTarget},
                  {"SpellHighlighting", &Edit_SpellHighlighting},
                  {"SpellMinWordLen", &Edit_SpellMinWordLen},
                  {"SpellHandleAbbrevs", &Edit_SpellHandleAbbrevs},
                  {"SpellComments", &Edit_SpellComments},
                  {"iCacheEnabled", &g_iCacheEnabled},
                  {"CaretWidth", &g_caretWidth},
                  {"StatusBar-TeXLine", &g_statusBarTeXLine},
                  {"ShowLineNumbers", &g_showLineNumbers},
                  {"AutoReload.Move2Change", &Edit_AutoReloadMove2Change},
                  {"Cell-Extend", &g_cellExtend}};
  // The parameters are registered with the addresses of the variables, which therefore have to be
  // globals. The settings array itself is needed only during this loop.
  for (auto& s : settings) PS_intoptparam(s.name, s.var);
  return 0;
}

PSEditDisplayHooks PSEdit_DisplayHooks;

// Returns a copy of the current values, so a caller that wants later changes must ask again. The
// values are matched by position to the fields of PSEditDisplaySettings, so the order here must
// follow the struct.
PSEditDisplaySettings PSEdit_DisplaySettings() {
  return {g_cellExtend, g_caretWidth, g_showLineNumbers, g_iCacheEnabled, g_statusBarTeXLine, g_hardMark, g_softMark,
          g_spellTarget};
}

PSOperatorSet PSEdit_Set() { return PSOperatorSet{PSEdit_Names, PSEdit_Init, PSEdit_Dispatch, nullptr, nullptr, "PSEdit"}; }

// Selects a view and its buffer together, so that the operators on views and on buffers agree. A
// view that isn't attached clears both registers, and its buffer field is not read.
void PSEdit_SetCurrentView(Viewport* view) {
  bool attached = Is_ViewAttached(view);
  PSEdit_CurrentView = attached ? view : nullptr;
  PSEdit_CurrentBuffer = attached ? view->buffer : nullptr;
}

int PSEdit_ViewBufferFlags(Viewport* view) {
  // The top bit is masked off so that a valid answer is never negative and -1 can only mean a view
  // that isn't attached.
  return Is_ViewAttached(view) ? static_cast<int>(view->buffer->flags & 0x7FFFFFFF) : -1;
}

// Called before the edits of an event: it closes the open undo group and marks the buffer as
// unchanged. A modLine below the line count afterwards tells PSEdit_UpdateView that something was
// edited.
void PSEdit_BeginViewEvent(Viewport* view) {
  if (!Is_ViewAttached(view)) return;
  PSEditBuffer* b = view->buffer;
  Group_Undo(b);
  b->modLine = b->lineCount;
  b->modCol = 0;
}

void PSEdit_GroupUndoCurrent() {
  if (PSEdit_CurrentBuffer) Group_Undo(PSEdit_CurrentBuffer);
}

bool PSEdit_AnyBufferHasView() {
  for (PSEditBuffer* b = Edit_Buffers; b; b = b->next)
    if (b->firstView) return true;
  return false;
}

// Scrolls a view just far enough to show its cursor with the scroll margins around it, and asks
// for a repaint if the shown part or the selection differs from what was last painted. The result
// is 0 in every case.
int PSEdit_UpdateView(Viewport* v) {
  if (!Is_ViewAttached(v)) return 0;
  PSEditBuffer* b = v->buffer;
  Update_All();
  // A view without rows has no size yet, so there is nothing to scroll or paint.
  if (v->rows > 0) {
    // A margin is used only if it fits on both sides of the cursor line. With a margin of 3 a view
    // needs at least 7 rows; below that the margin counts as 0, as the two scroll tests would
    // otherwise pull against each other.
    int64_t m = v->rows < 2 * Edit_ScrollLines + 1 ? 0 : Edit_ScrollLines;
    int64_t h = v->cols < 2 * Edit_ScrollCols + 1 ? 0 : Edit_ScrollCols;
    if (v->cursor.line < 0) v->cursor.line = 0;
    if (v->cursor.col < 0) v->cursor.col = 0;
    int64_t line = v->cursor.line;
    // The left edge and the width are compared in characters, so the byte column of the cursor is
    // converted first in UTF-8 mode.
    int64_t c = Edit_UTF8() ? Byte2CharCol(b, line, v->cursor.col) : v->cursor.col;
    int64_t top = v->top, left = v->left;
    if (line - m < top) top = std::max<int64_t>(0, line - m);
    if (c - h < left) {
      left = std::max<int64_t>(0, c - h);
      if (c < left) left = c;
    }
    if (line + m >= v->rows + top) top = line - v->rows + m + 1;
    if (c + h >= left + v->cols) left = c - v->cols + h + 1;
    v->top = SatLine(top);
    v->left = SatCol(left);
    auto same = [](const EditPos& a, const EditPos& z) { return a.line == z.line && a.col == z.col; };
    bool moved = v->top != v->paintedTop || v->left != v->paintedLeft;
    bool selection = !same(v->regStart, v->paintedStart) || !same(v->regEnd, v->paintedEnd) ||
                     v->regionType != v->paintedType;
    // A cursor that moves without scrolling or changing the selection asks for no repaint here.
    if ((moved || selection) && v->window && Edit_Hooks.RefreshLines) Edit_Hooks.RefreshLines(v, 0, 0, true);
  }
  // For a TeX source that was edited, the whole buffer is invalidated, whether or not this view
  // has rows or a window.
  if ((b->flags & BUF_TEXSOURCE) && b->modLine < b->lineCount && Edit_Hooks.InvalidateBuffer)
    Edit_Hooks.InvalidateBuffer(b);
  return 0;
}
