// The source editor's text model: buffers of lines in a two-level line index, views with their
// positions, the editing primitives with undo, and buffer files (load, save with backups, the
// auto-save copy, reload and line marks).
//
// Everything here runs on the thread that runs the interpreter.  All memory of the model is taken
// through Edit_Alloc, which asks the allocation hook (EditorHooks::Ask_RetryAlloc) before giving
// up; a refused allocation never leaves the line index, the bodies or the views inconsistent.
//
// Positions are (line, column): line a buffer line index, column a byte offset in the line.
// Arithmetic on them is done in 64 bits; a column stored in a view saturates to the 16-bit range.
// The buffer keeps a file's bytes exactly as read (a tab stays a tab); tabs count to the next
// multiple of 8 only where columns are measured for display (the wrap margin, the source window).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PSDict;
struct PSFile;
struct Viewport;

// ---- Line bodies ---------------------------------------------------------------------------

// One line: its text follows the 6-byte header (no line end, no terminating zero).
struct LineBody {
  uint16_t capacity;  // text bytes that fit
  int16_t length;     // text bytes held
  uint8_t marker;     // 0 none; set by the script and by line marks
  uint8_t cont;       // 1: broken at the margin, the logical line goes on in the next line
};
static_assert(sizeof(LineBody) == 6, "a line body's header is 6 bytes");

inline uint8_t* LineText(LineBody* b) { return reinterpret_cast<uint8_t*>(b) + sizeof(LineBody); }
inline const uint8_t* LineText(const LineBody* b) { return reinterpret_cast<const uint8_t*>(b) + sizeof(LineBody); }

// The two shared bodies of empty lines (continuation 0 and 1); never freed, never written.
extern LineBody Edit_EmptyBody;
extern LineBody Edit_EmptyContBody;
inline bool IsSharedBody(const LineBody* b) { return b == &Edit_EmptyBody || b == &Edit_EmptyContBody; }

// ---- Buffers ---------------------------------------------------------------------------------

enum : uint32_t {
  BUF_EDITED = 0x1,
  BUF_MODIFIED = 0x2,
  BUF_READONLY = 0x4,
  BUF_NOFILEONDISK = 0x8,
  BUF_NOTBACKED = 0x10,
  BUF_BACKEDUP = 0x20,
  BUF_UNDO = 0x40,
  BUF_XREGIONTOUCHED = 0x80,
  BUF_PLAINTEXT = 0x100,
  BUF_WRAP = 0x200,
  BUF_TEXSOURCE = 0x400,
  BUF_TEXWRITTEN = 0x800,
  BUF_UTF8COLUMNS = 0x1000,
  BUF_DEFERUPDATES = 0x2000,
  BUF_UPDATEPENDING = 0x4000,
  BUF_CRLF = 0x8000,
};

enum {
  EDIT_CHUNKS = 1024,            // index chunks of a buffer
  EDIT_CHUNKLINES = 256,         // lines per chunk
  EDIT_MAXLINES = 1023 * 256,    // 261,888: the 1024th chunk is never used
  EDIT_MAXLINELENGTH = 32000,    // bytes of one line; a longer run is broken there
  EDIT_TABWIDTH = 8,
  EDIT_MAXUNDODEPTH = 1024,
};

struct UndoRecord;

struct PSEditBuffer {
  // The buffer's dictionary (bufferdict): a dynamical dictionary whose kind is buffertype.  It is
  // ended (PS_freedict) when the buffer is killed, so that objects that still name it meet a dead
  // dictionary.
  PSDict* dict;
  Viewport* firstView;
  PSEditBuffer* next;
  char* name;     // "*..." names a buffer without a file
  char* texName;  // null when the TeX side has not named it
  uint32_t fileTime, fileSize;  // of the file as last loaded, saved or checked
  int32_t lineCount;
  uint32_t flags;
  int32_t margin;
  int32_t modLine;  // first modified position since the TeX side last took note
  int16_t modCol;
  int32_t editCount;
  int32_t crCount;  // line ends read as CR or CR LF
  // The file's text did not end with a line end; saving leaves it without one.
  uint8_t noFinalLineEnd;
  // Undo state: the open group (newest record first), the rings of closed groups.
  UndoRecord* openGroup;
  int32_t undoDepth;
  int32_t undoNewest;
  UndoRecord** undoRing;
  int32_t redoNewest;
  UndoRecord** redoRing;
  // Line i: index[i / 256][i % 256].
  LineBody** index[EDIT_CHUNKS];
};

struct BufferDefaults {
  uint32_t flags = BUF_CRLF | BUF_WRAP | BUF_UNDO;
  int32_t margin = 72;
  int32_t undoDepth = 32;
  int32_t dictCapacity = 16;
};
extern BufferDefaults Edit_Defaults;

// The list of buffers, newest (or last loaded) first.
extern PSEditBuffer* Edit_Buffers;

// Takes size bytes, cleared; on failure asks the allocation hook with `what` (the object's name)
// and tries again while it answers yes.  Null when declined.  Give blocks back with Edit_Free.
void* Edit_Alloc(size_t size, const char* what);
void Edit_Free(void* block);

// A cleared body with room for n bytes (capacity 8k+10, the smallest that holds n); the shared
// empty body for n < 1; null when refused.
LineBody* Alloc_LineBody(int n);
// A body holding the n bytes (one trailing line feed dropped); the shared empty body for none.
LineBody* Make_LineBody(const uint8_t* text, int n);
// Frees a body unless shared.
void Free_LineBody(LineBody* body);

inline LineBody*& LineSlot(PSEditBuffer* b, int32_t i) { return b->index[i >> 8][i & 255]; }
inline LineBody* LineAt(const PSEditBuffer* b, int32_t i) { return b->index[i >> 8][i & 255]; }
inline int LineLength(const PSEditBuffer* b, int32_t i) {
  return i >= 0 && i < b->lineCount ? LineAt(b, i)->length : 0;
}

// Opens n empty lines at `at` (0 <= at <= count): n, or 0 when the line limit is reached (its log
// line and box) or an index chunk was refused; the buffer is then unchanged.
int Insert_Lines(PSEditBuffer* b, int32_t at, int32_t n);
// Removes min(n, count - at) lines from `at`, freeing their bodies and the unused chunks: the new
// line count.
int32_t Delete_Lines(PSEditBuffer* b, int32_t at, int32_t n);

// The buffer of that name (case ignored), or a new one at the head of the list; null when refused.
PSEditBuffer* Buffer_New(const char* name);
// The buffer of that name (case ignored) or null.
PSEditBuffer* Find_Buffer(const char* name);
// Copies every line of source into target (see the TeX side); 1, or 0 when memory ran out.
int buf_dup(PSEditBuffer* source, PSEditBuffer* target);
// 0, or ioerror when another buffer has the name (that buffer moves to the head).
int Rename_Buffer(PSEditBuffer* b, const char* name);
// Closes the views, removes the auto-save copy, unlinks and frees the buffer: 0, or 2 when it is
// not in the list (then nothing of it is freed).  Its dictionary is left dead.
int Kill_Buffer(PSEditBuffer* b);
// A marker or continuation change that never writes through a shared body: false when refused.
bool Set_LineMarker(PSEditBuffer* b, int32_t line, uint8_t marker);
bool Set_LineCont(PSEditBuffer* b, int32_t line, uint8_t cont);

// Whether the index, bodies, views and undo rings hold together (tests and fuzzers): true, or
// false with the first fault in *why.
bool Edit_CheckBuffer(const PSEditBuffer* b, std::string* why);

// ---- Views and positions --------------------------------------------------------------------

struct EditPos {
  int32_t line;
  int16_t col;
};

struct Viewport {
  PSDict* dict;  // viewdict: a dynamical dictionary of kind viewporttype, ended on detach
  PSEditBuffer* buffer;  // null once detached
  Viewport* next;        // next view of the buffer; on the free list, the next free record
  EditPos cursor;
  int32_t top;
  int16_t left;
  EditPos regStart, regEnd;
  int32_t rows;
  int16_t cols;
  // As the window last painted them.
  int32_t paintedTop;
  int16_t paintedLeft;
  EditPos paintedStart, paintedEnd;
  int32_t paintedType;
  int32_t regionType;
  EditPos xStart, xEnd;
  int32_t winWidth, winHeight;
  void* window;  // the source window, or null (a view without a window)
};

// Saturates a 64-bit column into a view's 16-bit field, and a line into 32 bits.
inline int16_t SatCol(int64_t c) { return static_cast<int16_t>(c < -32768 ? -32768 : c > 32767 ? 32767 : c); }
inline int32_t SatLine(int64_t l) {
  return static_cast<int32_t>(l < INT32_MIN ? INT32_MIN : l > INT32_MAX ? INT32_MAX : l);
}

Viewport* Create_View(PSEditBuffer* b, int capacity);
bool Is_ViewAttached(const Viewport* v);
// 0 detached, 1 no buffer, 2 not in its buffer's list.  The view's dictionary is left dead.
int Detach_View(Viewport* v);
// The view whose dictionary this is, when attached; else null.
Viewport* View_OfDict(const PSDict* d);
PSEditBuffer* Buffer_OfDict(const PSDict* d);

// The display mapping (the script writes it through displaymapping): 256 codes, then a 32-bit mode
// in two units, low unit first.  Mode 2 means texts are UTF-8.
extern uint16_t Edit_DisplayTable[258];
inline int32_t Edit_DisplayMode() {
  return static_cast<int32_t>(Edit_DisplayTable[256] | (static_cast<uint32_t>(Edit_DisplayTable[257]) << 16));
}
inline bool Edit_UTF8() { return Edit_DisplayMode() == 2; }

struct ShiftResult {
  int32_t line;
  int64_t col;
  int64_t rest;
};
// Clamps (line, col): below line 0 (0,0); at or past the count (count, 0); column to 0..length.
void Pos_Clamp(const PSEditBuffer* b, int64_t& line, int64_t& col);
ShiftResult Pos_Shift(const PSEditBuffer* b, int64_t line, int64_t col, int64_t n);
ShiftResult Pos_ShiftChars(const PSEditBuffer* b, int64_t line, int64_t col, int64_t n);
int64_t Pos_Dist(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2);
bool TextLine_Range(const PSEditBuffer* b, int64_t n, int32_t* first, int32_t* end);
int32_t Line2TextLine(const PSEditBuffer* b, int64_t line);
// The logical line and column of (line, col) (computelinecol).
void Pos2TextLineCol(const PSEditBuffer* b, int64_t line, int64_t col, int64_t* outLine, int64_t* outCol);
int64_t Byte2CharCol(const PSEditBuffer* b, int64_t line, int64_t byteCol);
int64_t CharCol2ByteCol(const PSEditBuffer* b, int64_t line, int64_t charCol);
// The display column (tabs to the next multiple of 8, UTF-8 lead bytes only when the buffer
// counts UTF-8 columns) of byte offset `upto` of the text.
int64_t Text_DisplayColumn(const PSEditBuffer* b, const uint8_t* text, int64_t upto, int64_t start = 0);

// The scroll margins (lines, columns) that Align_Cursor keeps; set by setscrollmargins.
extern int Edit_ScrollLines, Edit_ScrollCols;
// Moves the cursor inside the shown text less the margins: bit 1 the line moved, bit 2 the column.
int Align_Cursor(Viewport* v);
// Align_Cursor, and when it moved anything the cursor column held to its line (0 outside the
// buffer); the source window's scrolling keeps the cursor so.
int Align_CursorInLine(Viewport* v);

void Views_AfterInsert(PSEditBuffer* b, int32_t line, int32_t col, int32_t lines, int32_t shift);
void Views_AfterDelete(PSEditBuffer* b, int32_t l1, int32_t c1, int32_t l2, int32_t c2);
// Repainting after lines first..last changed with `inserted` lines more (negative: removed).
void Update_View(PSEditBuffer* b, int32_t first, int32_t last, int32_t inserted);
void Update_All();

// ---- Editing and undo -----------------------------------------------------------------------

struct UndoRecord {
  UndoRecord* next;  // the previous record of the group
  int32_t line;
  int16_t col;
  int32_t endLine;
  int16_t endCol;
  int32_t length;
  uint8_t kind;  // 1 text deleted (held here), 2 text inserted
  // then `length` bytes of text: line ends as '\n', a soft break as one blank
};
inline uint8_t* UndoText(UndoRecord* r) { return reinterpret_cast<uint8_t*>(r + 1); }

// A source of bytes for an insertion: the next byte, or -1 at the end.
struct EditSource {
  int (*next)(void* state);
  void* state;
};

// Inserts the whole source at the clamped position; *endLine/*endCol: after the inserted text.
// 0; VMerror when memory was refused (nothing changed); limitcheck when the line limit stopped it
// (the text before that stays inserted, and the limit's box was shown).
int Buffer_Insert(PSEditBuffer* b, int64_t line, int64_t col, EditSource src, int32_t* endLine, int32_t* endCol);
int Buffer_InsertBytes(PSEditBuffer* b, int64_t line, int64_t col, const uint8_t* bytes, size_t n, int32_t* endLine,
                       int32_t* endCol);
// Deletes between two clamped positions in either order: 0, or VMerror when memory was refused
// (nothing changed).
// Set when an insertion broke a run longer than EDIT_MAXLINELENGTH (the caller clears it).
extern bool Edit_LongLineMet;
int Buffer_Delete(PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2);
// Restores the soft wrap from line i on: the lines examined, or 0 when memory was refused.
int buf_rewrap(PSEditBuffer* b, int32_t i);

bool Group_Undo(PSEditBuffer* b);
bool Undo_Buffer(PSEditBuffer* b, int32_t* line, int32_t* col);
bool Redo_Buffer(PSEditBuffer* b, int32_t* line, int32_t* col);
bool Clear_Redo(PSEditBuffer* b);
void Free_UndoChain(UndoRecord* r);
// The newest record of the open group, else of the newest closed group; null when none.
const UndoRecord* Undo_Newest(const PSEditBuffer* b);

// ---- Files -------------------------------------------------------------------------------------

// The editor's setting BackupCopies (an option parameter): below 0 no backup, 0 or 1 one copy
// named after the process, more: time-stamped copies.
extern int Edit_BackupCopies;
extern int Edit_AutoReloadMove2Change;

PSEditBuffer* Load_Buffer(const char* name);
// 0; invalidaccess (not backed by a file, read-only, no backup possible); ioerror (the write,
// fsync or rename failed: the file and the modified flag stay as they were).
int Save_Buffer(PSEditBuffer* b, bool cleanAutoSave);
int AutoSave_All(bool cleanAutoSave);
// Writes the text between two clamped positions: the bytes written, -1 on a write failure.
// `put` gets every run of bytes (false stops the write).  The line-marks table is filled.
int64_t Write_Region(PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, bool crlf,
                     bool (*put)(void* state, const uint8_t* bytes, size_t n), void* state);
// 1 when the buffer changed.  fileTime 0: time and size are taken from the file.
int Reload_Buffer(PSEditBuffer* b, uint32_t fileTime, uint32_t fileSize);
int Check_Files_Changed(const char* name);

std::string Backup_Name(const PSEditBuffer* b, int k);
std::string AutoSave_Name(const PSEditBuffer* b);
void Clean_AutoSave(const PSEditBuffer* b);
// The side file of line marks and its key: F's own last dot (never a folder's).
void LineMarks_Place(const std::string& file, std::string* ddf, std::string* key);
void Read_LineMarks(PSEditBuffer* b);
void Write_LineMarks(PSEditBuffer* b);
// Parses a line-marks value into (marker, logical line) pairs (at most 1024); logs bad symbols.
struct LineMark {
  int32_t line;
  int32_t marker;
};
int Parse_LineMarks(const char* value, LineMark* out, int max);
// Time (low 32 bits of the seconds) and size of a file; false when it cannot be examined.
bool File_TimeSize(const char* path, uint32_t* time, uint32_t* size);

// ---- Hooks of the shell ---------------------------------------------------------------------

// What the application shell provides; each has a headless default (set by Edit_ResetHooks).
struct EditorHooks {
  // The out-of-memory question: 1 to try again, 0 to give up.  Default: 0.
  int (*Ask_RetryAlloc)(const char* what);
  // Status bar, caret and scroll of a view after a change of its cursor.  Default: nothing.
  void (*Update)(Viewport* v);
  // Gives a new view its window in pane `kind`: the window, or null.  Default: none (a view
  // without a window); a kind outside 20..39 shows the error box.
  void* (*AttachWindow)(Viewport* v, int a, int b, int c, int d, int kind);
  // Closes a view that has a window (and detaches it).  Default: Detach_View.
  void (*Close_ViewPage)(Viewport* v);
  // Tells the file watcher about a loaded file.  Default: nothing.
  void (*Load_File_Notify)(PSEditBuffer* b, const char* path);
  // Passes the edits of a TeX-bound buffer to the engine.  Default: nothing.
  void (*InvalidateBuffer)(PSEditBuffer* b);
  // Sets the titles of the buffer's windows after a rename.  Default: nothing.
  void (*makeWindowTitle)(PSEditBuffer* b);
  // Repaints rows first..last of a view's window (whole: the whole window).  Default: nothing.
  void (*RefreshLines)(Viewport* v, int32_t first, int32_t last, bool whole);
  // Shows a view's window with the given flags (1: show and activate).  Default: nothing.
  void (*ScrShowWindow)(Viewport* v, int flags);
  // The window paints its pending areas at once.  Default: nothing.
  void (*View_UpdateWindow)(Viewport* v);
  // Empties the page view's cache of checked words (a new spelling object).  Default: nothing.
  void (*Reset_Spell_WordCache)();
  // The GUI set's input table (256 codes, then the mode) through which the word scanner turns
  // the bytes of letters into characters outside UTF-8 mode.  Default: null, the identity.
  const uint16_t* (*GuiInputTable)();
};
extern EditorHooks Edit_Hooks;
void Edit_ResetHooks();

// The allocation fault for tests: the n-th allocation from now fails (0: none).  Only allocations
// through Edit_Alloc count.
void Edit_FailAllocation(long n);
long Edit_AllocationCount();
