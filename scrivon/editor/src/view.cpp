// Views of buffers and the position arithmetic every editor operation shares.
#include <algorithm>
#include <cstring>

#include "edit_private.h"
#include "editor/editor.h"
#include "pskernel/psdict.h"
#include "pskernel/psmessage.h"

// Manages the views linked to each buffer and converts between kinds of position: shifted,
// logical, character and display. A line has one position more than it has bytes, because its line
// end counts as one step. After a change of text, Views_AfterInsert or Views_AfterDelete moves the
// marks of each view, and Update_View asks for the repaint or leaves a flag that Update_All acts
// on later. Detached views go to a free list and are used again by Create_View.
uint16_t Edit_DisplayTable[258];
// Margins, in lines and columns, that Align_Cursor keeps between the cursor and the edges of the
// view.
int Edit_ScrollLines = 2, Edit_ScrollCols = 5;

namespace {

Viewport* g_freeViews = nullptr;

int64_t Len(const PSEditBuffer* b, int64_t line) { return LineAt(b, static_cast<int32_t>(line))->length; }

// Bytes that follow a UTF-8 lead byte.
int Trailing(uint8_t c) {
  // ASCII and stray continuation bytes have nothing after them, so each is stepped over alone. A
  // lead byte 0xE2 gives 2.
  if (c < 0xC0) return 0;
  if (c < 0xE0) return 1;
  if (c < 0xF0) return 2;
  if (c < 0xF8) return 3;
  if (c < 0xFC) return 4;
  return 5;
}
bool IsContinuation(uint8_t c) { return c >= 0x80 && c < 0xC0; }

}  // namespace

// The capacity is forced into 0 to 65535. The result can be null, and a kind of 0 leaves the
// dictionary's kind as it was created.
PSDict* Edit_NewDict(int capacity, uint32_t kind) {
  if (capacity < 0) capacity = 0;
  if (capacity > 65535) capacity = 65535;
  PSDict* d = PS_dynadict(capacity, 0);
  if (d && kind) d->kind = kind;
  return d;
}

Viewport* Create_View(PSEditBuffer* b, int capacity) {
  Viewport* v = g_freeViews;
  if (v) {
    g_freeViews = v->next;
  } else {
    v = static_cast<Viewport*>(Edit_Alloc(sizeof(Viewport), "Viewport Structure"));
    if (!v) return nullptr;
  }
  // A recycled structure still holds its old contents, so it is cleared, but only after its next
  // link has been read above.
  memset(v, 0, sizeof *v);
  if (capacity > 0) v->dict = Edit_NewDict(capacity, Edit_ViewportType);
  // Covers both a capacity of 0 or less and a larger dictionary that could not be made.
  if (!v->dict) v->dict = Edit_NewDict(0, Edit_ViewportType);
  v->buffer = b;
  v->next = b->firstView;
  b->firstView = v;
  return v;
}

// Detach_View clears the buffer pointer, so a view on the free list answers false.
bool Is_ViewAttached(const Viewport* v) {
  if (!v || !v->buffer) return false;
  for (const Viewport* w = v->buffer->firstView; w; w = w->next)
    if (w == v) return true;
  return false;
}

// Returns 0 when detached, 1 when the view has no buffer and 2 when its buffer does not list it;
// in the last two cases nothing is changed. v must not be null.
int Detach_View(Viewport* v) {
  if (!v->buffer) return 1;
  Viewport** p = &v->buffer->firstView;
  while (*p && *p != v) p = &(*p)->next;
  if (!*p) return 2;
  *p = v->next;
  // Called while the view still has its buffer and dictionary, which are cleared below.
  Edit_ForgetView(v);
  // Objects that still name the view's dictionary meet a dead one.
  if (v->dict) PS_freedict(v->dict);
  v->dict = nullptr;
  v->buffer = nullptr;
  v->window = nullptr;
  v->next = g_freeViews;
  g_freeViews = v;
  return 0;
}

// Searches the views of all buffers for this very dictionary, so a live one of the right kind that
// belongs to no view gives null.
Viewport* View_OfDict(const PSDict* d) {
  if (!d || PS_dictdead(d) || d->kind != Edit_ViewportType) return nullptr;
  for (PSEditBuffer* b = Edit_Buffers; b; b = b->next)
    for (Viewport* v = b->firstView; v; v = v->next)
      if (v->dict == d) return v;
  return nullptr;
}

PSEditBuffer* Buffer_OfDict(const PSDict* d) {
  if (!d || PS_dictdead(d) || d->kind != Edit_BufferType) return nullptr;
  for (PSEditBuffer* b = Edit_Buffers; b; b = b->next)
    if (b->dict == d) return b;
  return nullptr;
}

// A line at or past the count becomes (lineCount, 0), the position after all text, and not the end
// of the last line. Callers must therefore not read a line there.
void Pos_Clamp(const PSEditBuffer* b, int64_t& line, int64_t& col) {
  if (line < 0) {
    line = 0;
    col = 0;
  } else if (line >= b->lineCount) {
    line = b->lineCount;
    col = 0;
  } else {
    col = std::clamp<int64_t>(col, 0, Len(b, line));
  }
}

// Moves by n bytes and returns the part of n that could not be used as the third value. With lines
// of 3 and 5 bytes, (0, 1) moved by 4 uses 2 bytes and the line end and arrives at (1, 1).
ShiftResult Pos_Shift(const PSEditBuffer* b, int64_t l, int64_t c, int64_t n) {
  Pos_Clamp(b, l, c);
  if (n == 0 || (l >= b->lineCount && n >= 0)) return {static_cast<int32_t>(l), c, n};
  if (n > 0) {
    while (l < b->lineCount) {
      int64_t len = Len(b, l);
      if (n <= len - c) return {static_cast<int32_t>(l), c + n, 0};
      n -= len - c + 1;
      l++;
      c = 0;
      if (n < 1) return {static_cast<int32_t>(l), 0, n};
    }
    return {b->lineCount, 0, n};
  }
  for (;;) {
    if (n >= -c) return {static_cast<int32_t>(l), c + n, 0};
    if (l == 0) return {0, 0, n + c};
    n += c + 1;
    l--;
    c = Len(b, l);
    if (n >= 0) return {static_cast<int32_t>(l), c, n};
  }
}

// Like Pos_Shift, but a UTF-8 sequence counts as one step, as does a line end.
ShiftResult Pos_ShiftChars(const PSEditBuffer* b, int64_t l, int64_t c, int64_t n) {
  Pos_Clamp(b, l, c);
  if (n == 0 || (l >= b->lineCount && n >= 0)) return {static_cast<int32_t>(l), c, n};
  while (n > 0) {
    if (l >= b->lineCount) return {b->lineCount, 0, n};
    int64_t len = Len(b, l);
    if (c >= len) {
      l++;
      c = 0;
    } else {
      const uint8_t* t = LineText(LineAt(b, static_cast<int32_t>(l)));
      // The limit keeps a sequence cut off by the line's end from carrying the column past it.
      c = std::min<int64_t>(len, c + 1 + Trailing(t[c]));
    }
    n--;
  }
  while (n < 0) {
    if (c == 0) {
      if (l == 0) return {0, 0, n};
      l--;
      c = Len(b, l);
    } else {
      const uint8_t* t = LineText(LineAt(b, static_cast<int32_t>(l)));
      c--;
      while (c > 0 && IsContinuation(t[c])) c--;
    }
    n++;
  }
  return {static_cast<int32_t>(l), c, 0};
}

// The signed number of bytes from the first position to the second, line ends included; it is the
// n that takes Pos_Shift from one to the other.
int64_t Pos_Dist(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2) {
  Pos_Clamp(b, l1, c1);
  Pos_Clamp(b, l2, c2);
  bool swapped = l2 < l1 || (l2 == l1 && c2 < c1);
  if (swapped) {
    std::swap(l1, l2);
    std::swap(c1, c2);
  }
  int64_t d;
  if (l1 == l2) {
    d = c2 - c1;
  } else {
    d = Len(b, l1) - c1 + 1;
    for (int64_t i = l1 + 1; i < l2; i++) d += Len(b, i) + 1;
    d += c2;
  }
  return swapped ? -d : d;
}

bool TextLine_Range(const PSEditBuffer* b, int64_t n, int32_t* first, int32_t* end) {
  if (n < 0 || n >= b->lineCount) return false;
  int64_t logical = 0;
  int32_t i = 0;
  while (i < b->lineCount && logical < n) {
    if (!LineAt(b, i)->cont) logical++;
    i++;
  }
  if (i >= b->lineCount) return false;
  int32_t j = i;
  while (j < b->lineCount && LineAt(b, j)->cont) j++;
  *first = i;
  *end = std::min(j + 1, b->lineCount);
  return true;
}

// Counts the lines before this one that end a logical line, so all parts of a wrapped line give
// the same number.
int32_t Line2TextLine(const PSEditBuffer* b, int64_t line) {
  line = std::clamp<int64_t>(line, 0, b->lineCount);
  int32_t n = 0;
  for (int32_t i = 0; i < line; i++)
    if (!LineAt(b, i)->cont) n++;
  return n;
}

void Pos2TextLineCol(const PSEditBuffer* b, int64_t line, int64_t col, int64_t* outLine, int64_t* outCol) {
  int64_t l = std::clamp<int64_t>(line, 0, b->lineCount);
  int64_t logical = 0, sum = 0;
  for (int32_t i = 0; i < l; i++) {
    const LineBody* body = LineAt(b, i);
    if (body->cont) {
      // The soft break counts as one column: after a wrapped line of 10 bytes, (1, 4) becomes
      // logical column 15.
      sum += body->length + 1;
    } else {
      logical++;
      sum = 0;
    }
  }
  *outLine = logical;
  *outCol = sum + col;
}

// Counts the bytes before byteCol that begin a character. In an "a", a two-byte character and a
// "b", byte column 3 gives 2.
int64_t Byte2CharCol(const PSEditBuffer* b, int64_t line, int64_t byteCol) {
  if (!Edit_UTF8()) return byteCol;
  if (line < 0 || line >= b->lineCount || byteCol < 1) return 0;
  const LineBody* body = LineAt(b, static_cast<int32_t>(line));
  int64_t n = std::min<int64_t>(byteCol, body->length), chars = 0;
  for (int64_t i = 0; i < n; i++)
    if (!IsContinuation(LineText(body)[i])) chars++;
  return chars;
}

int64_t CharCol2ByteCol(const PSEditBuffer* b, int64_t line, int64_t charCol) {
  if (line < 0 || line >= b->lineCount || charCol < 1) return 0;
  const LineBody* body = LineAt(b, static_cast<int32_t>(line));
  if (!Edit_UTF8()) return std::min<int64_t>(charCol, body->length);
  int64_t i = 0;
  const uint8_t* t = LineText(body);
  while (i < body->length && charCol > 0) {
    i = std::min<int64_t>(body->length, i + 1 + Trailing(t[i]));
    charCol--;
  }
  return i;
}

// start is the display column of the first byte, which tabs need: with a tab width of 8, a tab at
// column 3 leads to 8 and one at 8 to 16.
int64_t Text_DisplayColumn(const PSEditBuffer* b, const uint8_t* text, int64_t upto, int64_t start) {
  bool utf8 = (b->flags & BUF_UTF8COLUMNS) && Edit_UTF8();
  int64_t col = start;
  for (int64_t i = 0; i < upto; i++) {
    uint8_t c = text[i];
    if (c == '\t')
      col = (col / EDIT_TABWIDTH + 1) * EDIT_TABWIDTH;
    else if (!(utf8 && IsContinuation(c)))
      col++;
  }
  return col;
}

namespace {

bool Before(const EditPos& a, int64_t l, int64_t c) { return a.line < l || (a.line == l && a.col < c); }

// shift is the column change for marks on the insertion line. With strict set, a mark exactly at
// the insertion point stays.
void AfterInsert(EditPos& p, int32_t line, int32_t col, int32_t lines, int32_t shift, bool strict) {
  if (p.line > line) {
    p.line = SatLine(static_cast<int64_t>(p.line) + lines);
  } else if (p.line == line && (strict ? p.col > col : p.col >= col)) {
    p.col = SatCol(static_cast<int64_t>(p.col) + shift);
    p.line = SatLine(static_cast<int64_t>(p.line) + lines);
  }
}

// A mark inside the deleted range falls to its start. Deleting (1, 4) to (3, 2) takes (3, 6) to
// (1, 8) and (2, 0) to (1, 4).
void AfterDelete(EditPos& p, int32_t l1, int32_t c1, int32_t l2, int32_t c2) {
  if (p.line > l2) {
    p.line = SatLine(static_cast<int64_t>(p.line) - (l2 - l1));
  } else if (p.line == l2 && p.col >= c2) {
    p.line = l1;
    p.col = SatCol(static_cast<int64_t>(p.col) + c1 - c2);
  } else if (!Before(p, l1, c1)) {
    p.line = l1;
    p.col = static_cast<int16_t>(c1);
  }
}

bool Empty(const EditPos& s, const EditPos& e) { return !Before(s, e.line, e.col); }

}  // namespace

void Views_AfterInsert(PSEditBuffer* b, int32_t line, int32_t col, int32_t lines, int32_t shift) {
  for (Viewport* v = b->firstView; v; v = v->next) {
    AfterInsert(v->cursor, line, col, lines, shift, false);
    AfterInsert(v->regStart, line, col, lines, shift, false);
    // Strict, so text inserted exactly at the region's end stays outside it.
    AfterInsert(v->regEnd, line, col, lines, shift, true);
    if (!Empty(v->xStart, v->xEnd)) {
      // Tested before the ends move, because the insertion point is given in the old positions.
      if (!Before(EditPos{line, static_cast<int16_t>(col)}, v->xStart.line, v->xStart.col) && Before(EditPos{line, static_cast<int16_t>(col)}, v->xEnd.line, v->xEnd.col))
        b->flags |= BUF_XREGIONTOUCHED;
      AfterInsert(v->xStart, line, col, lines, shift, true);
      AfterInsert(v->xEnd, line, col, lines, shift, true);
    }
  }
}

void Views_AfterDelete(PSEditBuffer* b, int32_t l1, int32_t c1, int32_t l2, int32_t c2) {
  for (Viewport* v = b->firstView; v; v = v->next) {
    AfterDelete(v->cursor, l1, c1, l2, c2);
    AfterDelete(v->regStart, l1, c1, l2, c2);
    AfterDelete(v->regEnd, l1, c1, l2, c2);
    if (!Empty(v->xStart, v->xEnd)) {
      AfterDelete(v->xStart, l1, c1, l2, c2);
      AfterDelete(v->xEnd, l1, c1, l2, c2);
      EditPos a{l1, static_cast<int16_t>(c1)};
      if (!Before(a, v->xStart.line, v->xStart.col) && Before(a, v->xEnd.line, v->xEnd.col))
        b->flags |= BUF_XREGIONTOUCHED;
    }
  }
}

void Update_View(PSEditBuffer* b, int32_t first, int32_t last, int32_t inserted) {
  if (b->flags & BUF_DEFERUPDATES) {
    b->flags |= BUF_UPDATEPENDING;
    return;
  }
  for (Viewport* v = b->firstView; v; v = v->next) {
    // The change lies wholly above the view: top moves with the text, and no repaint is asked for.
    if (v->top > last) {
      v->top = SatLine(static_cast<int64_t>(v->top) + inserted);
    } else if (static_cast<int64_t>(first) < static_cast<int64_t>(v->top) + v->rows) {
      // A changed number of lines moves what is below it, so the whole view is asked for.
      bool whole = inserted != 0 || static_cast<int64_t>(last) - first >= 4096;
      if (Edit_Hooks.RefreshLines)
        Edit_Hooks.RefreshLines(v, std::max(first, v->top), std::min<int32_t>(last, SatLine(static_cast<int64_t>(v->top) + v->rows - 1)), whole);
    }
  }
}

void Update_All() {
  for (PSEditBuffer* b = Edit_Buffers; b; b = b->next) {
    if (!(b->flags & BUF_UPDATEPENDING)) continue;
    // Cleared before the hooks run, so that a request made during them is not lost.
    b->flags &= ~BUF_UPDATEPENDING;
    for (Viewport* v = b->firstView; v; v = v->next)
      if (Edit_Hooks.RefreshLines) Edit_Hooks.RefreshLines(v, 0, 0, true);
  }
}

// Keeps the cursor inside the scroll margins of the shown text: bit 1 line moved, 2 column moved.
int Align_Cursor(Viewport* v) {
  if (v->rows <= 0) return 0;
  // A margin is dropped when the view is too small for it on both sides: 2 lines need at least 5
  // rows.
  int64_t m = v->rows < 2 * Edit_ScrollLines + 1 ? 0 : Edit_ScrollLines;
  int64_t h = v->cols < 2 * Edit_ScrollCols + 1 ? 0 : Edit_ScrollCols;
  int bits = 0;
  int64_t line = v->cursor.line, col = v->cursor.col;
  if (v->top > 0 && line < v->top + m) {
    line = v->top + m;
    bits |= 1;
  }
  if (v->left > 0 && col < v->left + h) {
    col = v->left + h;
    bits |= 2;
  }
  // With top 10, 20 rows and a margin of 2, the last line allowed is 27.
  if (line >= v->top - m + v->rows) {
    line = v->top - m + v->rows - 1;
    bits |= 1;
  }
  if (col >= v->left - h + v->cols) {
    col = v->left - h + v->cols - 1;
    bits |= 2;
  }
  v->cursor = EditPos{SatLine(line), SatCol(col)};
  return bits;
}

// Align_Cursor knows only the view's size, so a moved cursor may lie past its line's text. The
// column is then cut to the length, or to 0 outside the buffer; the returned bits do not report
// this cut.
int Align_CursorInLine(Viewport* v) {
  int bits = Align_Cursor(v);
  if (bits && v->buffer) {
    int64_t line = v->cursor.line;
    bool inside = line >= 0 && line < v->buffer->lineCount;
    int64_t length = inside ? LineAt(v->buffer, static_cast<int32_t>(line))->length : 0;
    v->cursor.col = SatCol(inside ? std::min<int64_t>(v->cursor.col, length) : 0);
  }
  return bits;
}

