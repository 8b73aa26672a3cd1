// The editing primitives (insertion of a byte source, deletion of a region), the soft wrap at the
// margin and the undo rings.
//
// Each primitive takes every block it needs before it changes the buffer: a refused allocation
// leaves the text, the index and the views as they were (only an undo record may be missing).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "edit_private.h"
#include "editor/editor.h"
#include "platform/msgbox.h"
#include "pskernel/pserrors.h"
#include "pskernel/psmessage.h"

bool Edit_LongLineMet = false;

namespace {

int Err(uint32_t e) { return static_cast<int>(e); }

bool UndoOn(const PSEditBuffer* b) { return (b->flags & BUF_UNDO) && b->undoDepth >= 1 && b->undoRing; }

void LowerModified(PSEditBuffer* b, int32_t line, int32_t col) {
  if (line < b->modLine || (line == b->modLine && col < b->modCol)) {
    b->modLine = line;
    b->modCol = SatCol(col);
  }
}

UndoRecord* NewRecord(uint8_t kind, int64_t length) {
  if (length < 0 || length > INT32_MAX - 64) return nullptr;
  auto* r = static_cast<UndoRecord*>(Edit_Alloc(sizeof(UndoRecord) + static_cast<size_t>(length) + 32, "Undo Record"));
  if (r) {
    r->kind = kind;
    r->length = static_cast<int32_t>(length);
  }
  return r;
}

void PushRecord(PSEditBuffer* b, UndoRecord* r) {
  if (r) {
    r->next = b->openGroup;
    b->openGroup = r;
  }
  Clear_Redo(b);
}

// A piece of inserted text up to a line end (or the end of the source).
struct Piece {
  size_t start, end;
  uint8_t cont;  // the line end after it was a soft one
};

// The line-limit box (also shown by Insert_Lines).
void LimitBox() {
  PS_message("Error: You try insert too many lines in file, limit = 256 K lines", nullptr);
  platform::MessageBox(
      "You try create too large file.\nCurrent version of editor is limited to edit 256 K lines files.\nYour "
      "current insertion will be trucated.",
      "Lgsigq Hbvt Editor limitaation", 0, 0, platform::IconError);
}

// Views on a line split after byte `at` (the blank at `at` dropped) move to the new line.
void ViewsSplit(PSEditBuffer* b, int32_t line, int32_t at) {
  auto move = [&](EditPos& p) {
    if (p.line > line)
      p.line = SatLine(static_cast<int64_t>(p.line) + 1);
    else if (p.line == line && p.col > at)
      p = EditPos{line + 1, SatCol(static_cast<int64_t>(p.col) - at - 1)};
  };
  for (Viewport* v = b->firstView; v; v = v->next) {
    for (EditPos* p : {&v->cursor, &v->regStart, &v->regEnd, &v->xStart, &v->xEnd}) move(*p);
  }
}

// Views on line + 1 move onto line, after its `length` bytes and the blank.
void ViewsJoin(PSEditBuffer* b, int32_t line, int32_t length) {
  auto move = [&](EditPos& p) {
    if (p.line == line + 1)
      p = EditPos{line, SatCol(static_cast<int64_t>(p.col) + length + 1)};
    else if (p.line > line + 1)
      p.line--;
  };
  for (Viewport* v = b->firstView; v; v = v->next) {
    for (EditPos* p : {&v->cursor, &v->regStart, &v->regEnd, &v->xStart, &v->xEnd}) move(*p);
  }
}

int64_t Width(const PSEditBuffer* b, const LineBody* body) {
  return Text_DisplayColumn(b, LineText(body), body->length);
}

}  // namespace

int buf_rewrap(PSEditBuffer* b, int32_t i) {
  const int64_t M = b->margin;
  if (M < 1) return 1;
  int examined = 0, splits = 0, joins = 0;
  // Every step either ends the walk, moves to the next line or shortens the buffer by a line;
  // the bound only guards against a fault.
  for (long guard = 0; i >= 0 && i < b->lineCount && guard < 4L * EDIT_MAXLINES; guard++) {
    examined++;
    LineBody* body = LineAt(b, i);
    int64_t w = Width(b, body);
    if (w == M) break;
    if (w > M) {
      // The first blank at or after the margin.
      const uint8_t* t = LineText(body);
      bool utf8 = (b->flags & BUF_UTF8COLUMNS) && Edit_UTF8();
      int64_t col = 0, at = -1;
      for (int64_t k = 0; k < body->length; k++) {
        if (t[k] == ' ' && col >= M) {
          at = k;
          break;
        }
        if (t[k] == '\t')
          col = (col / EDIT_TABWIDTH + 1) * EDIT_TABWIDTH;
        else if (!(utf8 && t[k] >= 0x80 && t[k] < 0xC0))
          col++;
      }
      if (at < 0) break;
      int restLen = static_cast<int>(body->length - at - 1);
      LineBody* rest = restLen > 0 ? Make_LineBody(t + at + 1, restLen) : (body->cont ? &Edit_EmptyContBody : &Edit_EmptyBody);
      if (!rest) {
        PS_message("ERROR buf_rewrap() ", "Out of memory");
        return 0;
      }
      if (Insert_Lines(b, i + 1, 1) != 1) {
        Free_LineBody(rest);
        PS_message("ERROR buf_rewrap() ", "Out of memory");
        return 0;
      }
      if (restLen > 0) rest->cont = body->cont;
      LineSlot(b, i + 1) = rest;
      body->length = static_cast<int16_t>(at);
      body->cont = 1;
      ViewsSplit(b, i, static_cast<int32_t>(at));
      splits++;
      i++;
      continue;
    }
    if (!body->cont) break;
    if (i + 1 >= b->lineCount) {
      Set_LineCont(b, i, 0);
      break;
    }
    LineBody* next = LineAt(b, i + 1);
    int total = body->length + 1 + next->length;
    if (total > EDIT_MAXLINELENGTH) break;
    LineBody* joined = body;
    if (IsSharedBody(body) || body->capacity < total) {
      joined = Alloc_LineBody(total);
      if (!joined) {
        PS_message("ERROR buf_rewrap() ", "Out of memory");
        return 0;
      }
      memcpy(LineText(joined), LineText(body), static_cast<size_t>(body->length));
      joined->marker = body->marker;
    }
    int16_t len = body->length;
    LineText(joined)[len] = ' ';
    memcpy(LineText(joined) + len + 1, LineText(next), static_cast<size_t>(next->length));
    joined->length = static_cast<int16_t>(total);
    joined->cont = next->cont;
    if (!joined->marker) joined->marker = next->marker;
    if (joined != body) Free_LineBody(body);
    LineSlot(b, i) = joined;
    Delete_Lines(b, i + 1, 1);
    ViewsJoin(b, i, len);
    joins++;
  }
  return splits == joins ? examined : 4096;
}

int Buffer_Insert(PSEditBuffer* b, int64_t line, int64_t col, EditSource src, int32_t* endLine, int32_t* endCol) {
  Pos_Clamp(b, line, col);
  // Split the source into pieces at its line ends.
  std::string kept;
  std::vector<Piece> pieces;
  int64_t maxCol = (b->flags & BUF_WRAP) ? b->margin : EDIT_MAXLINELENGTH;
  bool utf8 = (b->flags & BUF_UTF8COLUMNS) && Edit_UTF8();
  int64_t startCol = line < b->lineCount ? Text_DisplayColumn(b, LineText(LineAt(b, static_cast<int32_t>(line))), col) : 0;
  int64_t column = startCol;
  size_t start = 0;
  int32_t crs = 0;
  auto end = [&](uint8_t cont) {
    pieces.push_back(Piece{start, kept.size(), cont});
    start = kept.size();
    column = 0;
  };
  int held = -1;
  for (;;) {
    int c = held >= 0 ? held : src.next(src.state);
    held = -1;
    if (c < 0) break;
    if (c == '\n') {
      end(0);
    } else if (c == '\r') {
      crs++;
      int d = src.next(src.state);
      if (d >= 0 && d != '\n') held = d;
      end(0);
    } else if (c == ' ' && column >= maxCol && (b->flags & BUF_WRAP)) {
      end(1);
    } else {
      kept.push_back(static_cast<char>(c));
      if (c == '\t')
        column = (column / EDIT_TABWIDTH + 1) * EDIT_TABWIDTH;
      else if (!(utf8 && c >= 0x80 && c < 0xC0))
        column++;
    }
  }
  pieces.push_back(Piece{start, kept.size(), 0});
  b->crCount += crs;
  if (pieces.size() == 1 && kept.empty()) {
    *endLine = static_cast<int32_t>(line);
    *endCol = static_cast<int32_t>(col);
    return 0;
  }

  // The lines the insertion makes: head + first piece, the middle pieces, last piece + tail.
  bool atEnd = line >= b->lineCount;
  LineBody* old = atEnd ? &Edit_EmptyBody : LineAt(b, static_cast<int32_t>(line));
  const uint8_t* oldText = LineText(old);
  size_t headLen = static_cast<size_t>(col), tailLen = static_cast<size_t>(old->length - col);
  struct Out {
    std::string text;
    uint8_t cont;
  };
  std::vector<Out> lines;
  lines.reserve(pieces.size());
  for (size_t k = 0; k < pieces.size(); k++) {
    Out o;
    if (k == 0) o.text.assign(reinterpret_cast<const char*>(oldText), headLen);
    o.text.append(kept, pieces[k].start, pieces[k].end - pieces[k].start);
    if (k + 1 == pieces.size()) {
      o.text.append(reinterpret_cast<const char*>(oldText) + headLen, tailLen);
      o.cont = old->cont;
    } else {
      o.cont = pieces[k].cont;
    }
    // A run longer than a line can hold is broken there: the file's line is not kept as it was.
    while (o.text.size() > EDIT_MAXLINELENGTH) {
      Edit_LongLineMet = true;
      lines.push_back(Out{o.text.substr(0, EDIT_MAXLINELENGTH), 0});
      o.text.erase(0, EDIT_MAXLINELENGTH);
    }
    lines.push_back(std::move(o));
  }
  // Text inserted at the end of the buffer (after the last line end) that ends with a line end
  // makes no empty line after it: the last line's end is its own.
  bool endsAtEnd = atEnd && lines.size() > 1 && lines.back().text.empty();
  if (endsAtEnd) lines.pop_back();
  size_t lastPieceLen = pieces.back().end - pieces.back().start;
  int32_t tailCol = static_cast<int32_t>(lines.back().text.size() - tailLen);
  if (lines.size() == 1) tailCol = static_cast<int32_t>(headLen + lastPieceLen);

  // The line limit: what does not fit is cut after a whole line, and the tail keeps its line.
  int64_t room = EDIT_MAXLINES - b->lineCount - (atEnd ? 1 : 0);
  bool limited = false;
  if (static_cast<int64_t>(lines.size()) - 1 > room) {
    endsAtEnd = false;
    limited = true;
    LimitBox();
    if (room < 0) return Err(PS_Errors.limitcheck);
    Out tail{std::string(reinterpret_cast<const char*>(oldText) + headLen, tailLen), old->cont};
    lines.resize(static_cast<size_t>(room));
    if (lines.empty()) return Err(PS_Errors.limitcheck);
    lines.push_back(std::move(tail));
    tailCol = 0;
  }

  // Every body first, then the lines: nothing changes when memory is refused.
  std::vector<LineBody*> bodies(lines.size(), nullptr);
  bool inPlace = lines.size() == 1 && !IsSharedBody(old) && old->capacity >= lines[0].text.size();
  bool ok = true;
  for (size_t k = 0; k < lines.size() && ok; k++) {
    if (k == 0 && inPlace) continue;
    const std::string& t = lines[k].text;
    bodies[k] = t.empty() ? (lines[k].cont ? &Edit_EmptyContBody : &Edit_EmptyBody)
                          : Make_LineBody(reinterpret_cast<const uint8_t*>(t.data()), static_cast<int>(t.size()));
    // Make_LineBody drops one trailing line feed, which a line's text never holds.
    if (!bodies[k]) ok = false;
  }
  auto freeAll = [&]() {
    for (LineBody* body : bodies) Free_LineBody(body);
  };
  if (!ok) {
    freeAll();
    return Err(PS_Errors.VMerror);
  }
  int32_t at = static_cast<int32_t>(line);
  int32_t added = static_cast<int32_t>(lines.size()) - (atEnd ? 0 : 1);
  if (added > 0 && Insert_Lines(b, atEnd ? b->lineCount : at + 1, added) != added) {
    freeAll();
    return Err(PS_Errors.VMerror);
  }
  UndoRecord* record = UndoOn(b) ? NewRecord(2, 0) : nullptr;

  uint8_t marker = old->marker;
  for (size_t k = 0; k < lines.size(); k++) {
    LineBody* body = bodies[k];
    if (k == 0 && inPlace) {
      body = old;
      memcpy(LineText(body), lines[0].text.data(), lines[0].text.size());
      body->length = static_cast<int16_t>(lines[0].text.size());
    } else if (!IsSharedBody(body)) {
      body->cont = lines[k].cont;
      body->marker = 0;
    }
    LineSlot(b, at + static_cast<int32_t>(k)) = body;
  }
  if (!inPlace) Free_LineBody(old);
  // The marker stays with the line that holds the old line's head; at column 0 with line ends
  // read, the old line is the tail.
  int32_t markerLine = (col == 0 && lines.size() > 1) ? at + static_cast<int32_t>(lines.size()) - 1 : at;
  if (marker) Set_LineMarker(b, markerLine, marker);

  int32_t lineEnds = static_cast<int32_t>(lines.size()) - 1;
  *endLine = at + lineEnds;
  *endCol = tailCol;
  if (endsAtEnd) {
    lineEnds++;
    *endLine = b->lineCount;
    *endCol = 0;
  }
  LowerModified(b, at, static_cast<int32_t>(col));
  b->editCount++;
  if (record) {
    record->line = at;
    record->col = SatCol(col);
    record->endLine = *endLine;
    record->endCol = SatCol(*endCol);
    record->length = 0;
    if (atEnd) {
      // The insertion opened the last lines: undoing it removes them.
      record->endLine = b->lineCount;
      record->endCol = 0;
    }
  }
  if (UndoOn(b)) PushRecord(b, record);
  b->flags |= BUF_EDITED | BUF_MODIFIED;
  Views_AfterInsert(b, at, static_cast<int32_t>(col), lineEnds, *endCol - static_cast<int32_t>(col));
  int32_t last = *endLine;
  if (b->flags & BUF_WRAP) {
    int n = buf_rewrap(b, *endLine);
    if (n > 0) last = std::min<int32_t>(b->lineCount, *endLine + n - 1);
  }
  Update_View(b, at, last, lineEnds);
  return limited ? Err(PS_Errors.limitcheck) : 0;
}

namespace {

struct ByteState {
  const uint8_t* bytes;
  size_t n, at;
};
int NextByte(void* s) {
  auto* st = static_cast<ByteState*>(s);
  return st->at < st->n ? st->bytes[st->at++] : -1;
}

}  // namespace

int Buffer_InsertBytes(PSEditBuffer* b, int64_t line, int64_t col, const uint8_t* bytes, size_t n, int32_t* endLine,
                       int32_t* endCol) {
  ByteState st{bytes, n, 0};
  return Buffer_Insert(b, line, col, EditSource{NextByte, &st}, endLine, endCol);
}

int Buffer_Delete(PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2) {
  Pos_Clamp(b, l1, c1);
  Pos_Clamp(b, l2, c2);
  bool swapped = l2 < l1 || (l2 == l1 && c2 < c1);
  if (swapped) {
    std::swap(l1, l2);
    std::swap(c1, c2);
  }
  if (l1 == l2 && c1 == c2) return 0;
  int32_t a = static_cast<int32_t>(l1), z = static_cast<int32_t>(l2);
  // From the end of the last line to the end of the buffer there is only the line end that every
  // line keeps: nothing to delete.
  if (z >= b->lineCount && a == b->lineCount - 1 && c1 == LineAt(b, a)->length && c1 > 0) return 0;
  // Removing the last lines after a soft break removes the break too (the blank it stands for),
  // so that no line is left continued into nothing.
  bool afterBreak = false;
  if (c1 == 0 && a > 0 && z >= b->lineCount && LineAt(b, a - 1)->cont) {
    a--;
    c1 = LineAt(b, a)->length;
    l1 = a;
    afterBreak = true;
  }
  // The joining path: line a keeps its head and takes what follows B on line z.
  bool join = a != z && (c1 > 0 || afterBreak);

  // The joined line's body, when the deletion crosses lines and keeps a head.
  LineBody* joined = nullptr;
  bool toEnd = z >= b->lineCount;
  if (join) {
    LineBody* head = LineAt(b, a);
    const LineBody* tail = toEnd ? nullptr : LineAt(b, z);
    int tailLen = tail ? tail->length - static_cast<int>(c2) : 0;
    int total = static_cast<int>(c1) + tailLen;
    if (total > EDIT_MAXLINELENGTH) return Err(PS_Errors.limitcheck);
    if (head->capacity >= total && !IsSharedBody(head)) {
      joined = head;
    } else {
      // A body of its own even for no bytes: the shared empty bodies are never written.
      joined = Alloc_LineBody(std::max(total, 1));
      if (!joined) return Err(PS_Errors.VMerror);
      memcpy(LineText(joined), LineText(head), static_cast<size_t>(c1));
      joined->marker = head->marker;
    }
  }

  UndoRecord* record = nullptr;
  if (UndoOn(b)) {
    int64_t length = Pos_Dist(b, l1, c1, l2, c2);
    record = NewRecord(1, length);
    if (record) {
      uint8_t* out = UndoText(record);
      int64_t n = 0;
      for (int32_t i = a; i <= z && i < b->lineCount; i++) {
        const LineBody* body = LineAt(b, i);
        int64_t from = i == a ? c1 : 0, to = i == z ? c2 : body->length;
        memcpy(out + n, LineText(body) + from, static_cast<size_t>(to - from));
        n += to - from;
        // A deletion from inside a line to the end of the buffer leaves that line with its line
        // end, so re-inserting the text must not bring a second one: the last one is left out.
        if (i < z && !(toEnd && join && i == b->lineCount - 1)) out[n++] = body->cont ? ' ' : '\n';
      }
      record->line = a;
      record->col = SatCol(c1);
      record->endLine = z;
      record->endCol = SatCol(c2);
      record->length = static_cast<int32_t>(n);
    }
  }

  if (a == z) {
    LineBody* body = LineAt(b, a);
    memmove(LineText(body) + c1, LineText(body) + c2, static_cast<size_t>(body->length - c2));
    body->length = static_cast<int16_t>(body->length - (c2 - c1));
  } else if (join) {
    LineBody* head = LineAt(b, a);
    const LineBody* tail = toEnd ? nullptr : LineAt(b, z);
    int tailLen = tail ? tail->length - static_cast<int>(c2) : 0;
    if (tail) memmove(LineText(joined) + c1, LineText(tail) + c2, static_cast<size_t>(tailLen));
    joined->length = static_cast<int16_t>(c1 + tailLen);
    joined->cont = tail ? tail->cont : 0;
    if (!joined->marker && tail) joined->marker = tail->marker;
    if (joined != head) Free_LineBody(head);
    LineSlot(b, a) = joined;
    Delete_Lines(b, a + 1, (toEnd ? b->lineCount : z) - a);
  } else {
    Delete_Lines(b, a, z - a);
    if (!toEnd && c2 > 0) {
      LineBody* body = LineAt(b, a);
      memmove(LineText(body), LineText(body) + c2, static_cast<size_t>(body->length - c2));
      body->length = static_cast<int16_t>(body->length - c2);
    }
  }
  // An emptied line that holds nothing else goes back to a shared body.
  if (a < b->lineCount) {
    LineBody*& slot = LineSlot(b, a);
    if (!IsSharedBody(slot) && slot->length == 0 && slot->marker == 0) {
      uint8_t cont = slot->cont;
      Free_LineBody(slot);
      slot = cont ? &Edit_EmptyContBody : &Edit_EmptyBody;
    }
  }

  LowerModified(b, a, static_cast<int32_t>(c1));
  b->editCount++;
  if (UndoOn(b)) PushRecord(b, record);
  b->flags |= BUF_EDITED | BUF_MODIFIED;
  Views_AfterDelete(b, a, static_cast<int32_t>(c1), z, static_cast<int32_t>(c2));
  int examined = 0;
  if ((b->flags & BUF_WRAP) && a < b->lineCount) examined = buf_rewrap(b, a);
  Update_View(b, a, a + std::max(examined - 1, 0), a - z);
  return 0;
}

// ---- Undo --------------------------------------------------------------------------------------

void Free_UndoChain(UndoRecord* r) {
  while (r) {
    UndoRecord* next = r->next;
    Edit_Free(r);
    r = next;
  }
}

bool Group_Undo(PSEditBuffer* b) {
  if (!b->openGroup || !b->undoRing) return false;
  int n = b->undoDepth;
  b->undoNewest = (b->undoNewest + 1) % n;
  Free_UndoChain(b->undoRing[b->undoNewest]);
  b->undoRing[b->undoNewest] = b->openGroup;
  b->openGroup = nullptr;
  return true;
}

bool Clear_Redo(PSEditBuffer* b) {
  if (!b->redoRing) return false;
  int n = b->undoDepth;
  for (int k = 0; k < n; k++) {
    UndoRecord*& slot = b->redoRing[b->redoNewest];
    if (!slot) break;
    Free_UndoChain(slot);
    slot = nullptr;
    b->redoNewest = (b->redoNewest - 1 + n) % n;
  }
  return true;
}

namespace {

void Replay(PSEditBuffer* b, UndoRecord* group, int32_t* line, int32_t* col) {
  while (group) {
    UndoRecord* next = group->next;
    if (group->kind == 1) {
      *line = group->line;
      *col = group->col;
      if (group->length > 0)
        Buffer_InsertBytes(b, group->line, group->col, UndoText(group), static_cast<size_t>(group->length), line, col);
    } else if (group->kind == 2) {
      Buffer_Delete(b, group->line, group->col, group->endLine, group->endCol);
      *line = group->line;
      *col = group->col;
    } else {
      PS_message("WARNING: Unknown type of UNDO Record", nullptr);
    }
    Edit_Free(group);
    group = next;
  }
}

}  // namespace

bool Undo_Buffer(PSEditBuffer* b, int32_t* line, int32_t* col) {
  if (!b->undoRing || !b->redoRing) return false;
  int n = b->undoDepth;
  UndoRecord* group = b->openGroup;
  if (group) {
    b->openGroup = nullptr;
  } else {
    group = b->undoRing[b->undoNewest];
    if (!group) return false;
    b->undoRing[b->undoNewest] = nullptr;
    b->undoNewest = (b->undoNewest - 1 + n) % n;
  }
  *line = group->line;
  *col = group->col;
  UndoRecord** redo = b->redoRing;
  b->redoRing = nullptr;
  uint32_t flags = b->flags;
  b->flags |= BUF_UNDO;
  Replay(b, group, line, col);
  b->flags = (b->flags & ~BUF_UNDO) | (flags & BUF_UNDO);
  b->redoRing = redo;
  // A replay that changed nothing leaves nothing to redo (an empty slot would end the ring).
  if (b->openGroup) {
    b->redoNewest = (b->redoNewest + 1) % n;
    Free_UndoChain(b->redoRing[b->redoNewest]);
    b->redoRing[b->redoNewest] = b->openGroup;
    b->openGroup = nullptr;
  }
  return true;
}

bool Redo_Buffer(PSEditBuffer* b, int32_t* line, int32_t* col) {
  if (!b->redoRing || !b->undoRing) return false;
  Group_Undo(b);
  int n = b->undoDepth;
  UndoRecord* group = b->redoRing[b->redoNewest];
  if (!group) return false;
  b->redoRing[b->redoNewest] = nullptr;
  b->redoNewest = (b->redoNewest - 1 + n) % n;
  *line = group->line;
  *col = group->col;
  UndoRecord** redo = b->redoRing;
  b->redoRing = nullptr;
  uint32_t flags = b->flags;
  b->flags |= BUF_UNDO;
  Replay(b, group, line, col);
  b->flags = (b->flags & ~BUF_UNDO) | (flags & BUF_UNDO);
  b->redoRing = redo;
  return true;
}

const UndoRecord* Undo_Newest(const PSEditBuffer* b) {
  if (!b->undoRing) return nullptr;
  if (b->openGroup) return b->openGroup;
  return b->undoRing[b->undoNewest];
}
