// Buffers: the editor's memory, line bodies, the two-level line index and the list of buffers.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "editor/editor.h"
#include "edit_private.h"
#include "platform/msgbox.h"
#include "pskernel/psdict.h"
#include "pskernel/pserrors.h"
#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"

// Keeps each buffer's lines as separately allocated bodies, reached through an index of chunks
// holding 256 slots each, and links the buffers into one list headed by Edit_Buffers. Insert_Lines
// opens slots filled with a shared empty body, which callers then replace by bodies of their own;
// Delete_Lines frees bodies and closes the gap. Both keep the chunks held in step with lineCount,
// the rule Edit_CheckBuffer verifies. The two shared bodies stand for empty lines in every buffer,
// so they are never freed or written, and a change to such a line swaps the slot's pointer
// instead.
LineBody Edit_EmptyBody = {0, 0, 0, 0};
LineBody Edit_EmptyContBody = {0, 0, 0, 1};
BufferDefaults Edit_Defaults;
PSEditBuffer* Edit_Buffers = nullptr;

namespace {

const char kTag[] = "PSEDIT";
long g_failAt = 0;   // the allocation (counted from the last Edit_FailAllocation) that fails
long g_allocs = 0;

// Slot access over the whole index, for moves that cross chunks.
LineBody*& Slot(PSEditBuffer* b, int64_t i) { return b->index[i >> 8][i & 255]; }

// Moves len slots from src to dst (the ranges may overlap) chunk segment by chunk segment.
void MoveSlots(PSEditBuffer* b, int64_t dst, int64_t src, int64_t len) {
  if (len <= 0 || dst == src) return;
  if (dst > src) {
    // From the end, so that nothing is overwritten before it moved.
    int64_t end = len;
    while (end > 0) {
      int64_t s = src + end - 1, d = dst + end - 1;
      // A run ends at whichever chunk border comes first, source or target. Moving up by 2 with
      // the last source slot at 300: s & 255 is 44, d & 255 is 46, so 45 slots (256 to 300) go to
      // 258 to 302; the next run is just 2 slots, because the target 257 lies one past its chunk's
      // start.
      int64_t run = std::min({end, (s & 255) + 1, (d & 255) + 1});
      memmove(&Slot(b, d - run + 1), &Slot(b, s - run + 1), static_cast<size_t>(run) * sizeof(LineBody*));
      end -= run;
    }
  } else {
    int64_t at = 0;
    while (at < len) {
      int64_t s = src + at, d = dst + at;
      int64_t run = std::min({len - at, 256 - (s & 255), 256 - (d & 255)});
      memmove(&Slot(b, d), &Slot(b, s), static_cast<size_t>(run) * sizeof(LineBody*));
      at += run;
    }
  }
}

// Chunks in use for a line count.
int ChunksFor(int64_t count) { return static_cast<int>((count + 255) / 256); }

}  // namespace

void Edit_FailAllocation(long n) {
  g_failAt = n;
  g_allocs = 0;
}
long Edit_AllocationCount() { return g_allocs; }

// Each try counts, retries included, so a simulated failure hits once and a retry granted by the
// hook goes through. Null comes back only when the hook is absent or declines. Callers such as
// Restyle and Buffer_New read fields they never set, so they depend on zero-filled blocks.
void* Edit_Alloc(size_t size, const char* what) {
  for (;;) {
    g_allocs++;
    void* block = nullptr;
    if (!(g_failAt > 0 && g_allocs == g_failAt)) block = xmalloc(size, kTag);
    if (block) return block;
    if (!Edit_Hooks.Ask_RetryAlloc || !Edit_Hooks.Ask_RetryAlloc(what ? what : "")) return nullptr;
  }
}

void Edit_Free(void* block) {
  if (block) xfree(block, kTag);
}

LineBody* Alloc_LineBody(int n) {
  if (n < 1) return &Edit_EmptyBody;
  // Capacities run 10, 18, 26 and so on, leaving slack for small edits: n = 11 gives 10 + (8 / 8)
  // * 8 = 18, and n = 19 gives 26. The result must fit the 16-bit capacity field.
  int capacity = n <= 10 ? 10 : 10 + ((n - 10 + 7) / 8) * 8;
  if (capacity > 65535) return nullptr;
  LineBody* body = static_cast<LineBody*>(Edit_Alloc(static_cast<size_t>(capacity) + sizeof(LineBody), "line body"));
  if (body) body->capacity = static_cast<uint16_t>(capacity);
  return body;
}

LineBody* Make_LineBody(const uint8_t* text, int n) {
  // One trailing line feed is dropped, since line ends are implied by the index; a line of just
  // "\n" therefore yields the shared empty body.
  if (n > 0 && text[n - 1] == '\n') n--;
  if (n < 1) return &Edit_EmptyBody;
  LineBody* body = Alloc_LineBody(n);
  if (!body) return nullptr;
  memcpy(LineText(body), text, static_cast<size_t>(n));
  body->length = static_cast<int16_t>(n);
  return body;
}

void Free_LineBody(LineBody* body) {
  if (body && !IsSharedBody(body)) Edit_Free(body);
}

// Returns n, or 0 with the buffer unchanged; there is no partial insertion. The last line must
// fall in chunks 0 to 1022, so a buffer holds at most 1023 * 256 = 261,888 lines.
int Insert_Lines(PSEditBuffer* b, int32_t at, int32_t n) {
  if (n <= 0) return 0;
  int64_t count = b->lineCount;
  if (at < 0 || at > count) return 0;
  if ((count + n - 1) / 256 >= 1023) {
    PS_message("Error: You try insert too many lines in file, limit = 256 K lines", nullptr);
    platform::MessageBox(
        "You try create too large file.\nCurrent version of editor is limited to edit 256 K lines files.\nYour "
        "current insertion will be trucated.",
        "Lgsigq Hbvt Editor limitaation", 0, 0, platform::IconError);
    return 0;
  }
  // All chunks are obtained before a slot moves, so a failure only has to give back the new ones.
  int have = ChunksFor(count), need = ChunksFor(count + n);
  for (int k = have; k < need; k++) {
    if (b->index[k]) continue;
    b->index[k] = static_cast<LineBody**>(Edit_Alloc(256 * sizeof(LineBody*), "Buffer Index Chunk"));
    if (!b->index[k]) {
      for (int j = have; j < k; j++) {
        Edit_Free(b->index[j]);
        b->index[j] = nullptr;
      }
      return 0;
    }
  }
  MoveSlots(b, at + static_cast<int64_t>(n), at, count - at);
  // The moved slots' old places still point at bodies now owned further down; without this reset
  // two slots would own one body.
  for (int64_t i = at; i < at + static_cast<int64_t>(n); i++) Slot(b, i) = &Edit_EmptyBody;
  b->lineCount = static_cast<int32_t>(count + n);
  return n;
}

// Returns the lines left, which is also the answer to a refused call; n may reach past the end and
// is clipped.
int32_t Delete_Lines(PSEditBuffer* b, int32_t at, int32_t n) {
  int64_t count = b->lineCount;
  if (at < 0 || at > count || n <= 0) return b->lineCount;
  int64_t take = std::min<int64_t>(n, count - at);
  // Bodies go first, because the move overwrites the only pointers to them.
  for (int64_t i = at; i < at + take; i++) Free_LineBody(Slot(b, i));
  MoveSlots(b, at, at + take, count - at - take);
  b->lineCount = static_cast<int32_t>(count - take);
  // Going from 257 lines to 256 frees chunk 1. The scan may stop at the first null because held
  // chunks are contiguous.
  for (int k = ChunksFor(b->lineCount); k < EDIT_CHUNKS && b->index[k]; k++) {
    Edit_Free(b->index[k]);
    b->index[k] = nullptr;
  }
  return b->lineCount;
}

PSEditBuffer* Find_Buffer(const char* name) {
  for (PSEditBuffer* b = Edit_Buffers; b; b = b->next)
    if (!strcasecmp(b->name, name)) return b;
  return nullptr;
}

// Names are unique regardless of case: an existing buffer of that name is returned instead of a
// second one.
PSEditBuffer* Buffer_New(const char* name) {
  if (PSEditBuffer* found = Find_Buffer(name)) return found;
  PSEditBuffer* b = static_cast<PSEditBuffer*>(Edit_Alloc(sizeof(PSEditBuffer), "Buffer Header"));
  if (!b) return nullptr;
  size_t n = strlen(name);
  b->name = static_cast<char*>(Edit_Alloc(n + 1, "Buffer Name"));
  if (!b->name) {
    Edit_Free(b);
    return nullptr;
  }
  memcpy(b->name, name, n + 1);
  b->flags = (Edit_Defaults.flags & ~BUF_UNDO) | BUF_NOTBACKED;
  b->margin = Edit_Defaults.margin;
  // At least one ring slot, so that index 0 is valid.
  b->undoDepth = Edit_Defaults.undoDepth < 1 ? 1 : Edit_Defaults.undoDepth;
  b->undoRing = static_cast<UndoRecord**>(Edit_Alloc(sizeof(UndoRecord*) * static_cast<size_t>(b->undoDepth), "UNDO Stack"));
  if (b->undoRing)
    b->redoRing = static_cast<UndoRecord**>(Edit_Alloc(sizeof(UndoRecord*) * static_cast<size_t>(b->undoDepth), "REDO Stack"));
  // The rings exist as a pair or not at all; a buffer without them is still usable, and
  // Kill_Buffer and Edit_CheckBuffer accept null rings.
  if (!b->redoRing) {
    Edit_Free(b->undoRing);
    b->undoRing = nullptr;
  }
  if (Edit_Defaults.dictCapacity > 0) b->dict = Edit_NewDict(Edit_Defaults.dictCapacity, Edit_BufferType);
  b->next = Edit_Buffers;
  Edit_Buffers = b;
  return b;
}

int buf_dup(PSEditBuffer* source, PSEditBuffer* target) {
  int32_t had = target->lineCount;
  int32_t n = source->lineCount;
  // The copies go in front of the target's former lines, which are deleted only after the copying
  // succeeded.
  if (n > 0 && Insert_Lines(target, 0, n) != n) {
    PS_message("ERROR buf_dup() ", "Out of memory");
    return 0;
  }
  for (int32_t i = 0; i < n; i++) {
    LineBody* from = LineAt(source, i);
    LineBody* copy = from->length > 0 ? Make_LineBody(LineText(from), from->length) : (from->cont ? &Edit_EmptyContBody : &Edit_EmptyBody);
    if (!copy) {
      PS_message("ERROR buf_dup() ", "Out of memory");
      // Drops the placeholders not yet filled; the i lines already copied stay.
      Delete_Lines(target, i, n - i);
      return 0;
    }
    if (from->length > 0) copy->cont = from->cont;
    // Nothing needs freeing here: the slot held the shared empty body from Insert_Lines.
    LineSlot(target, i) = copy;
  }
  if (had > 0) {
    char text[64];
    snprintf(text, sizeof text, "ERROR: buf_dup extra lines %d < %d of ", n, n + had);
    PS_message(text, target->name);
    Delete_Lines(target, n, had);
  }
  target->flags = (target->flags | BUF_NOTBACKED) & ~(BUF_TEXSOURCE | BUF_UNDO | BUF_MODIFIED);
  return 1;
}

int Rename_Buffer(PSEditBuffer* b, const char* name) {
  // A change of case alone finds b itself and is allowed.
  PSEditBuffer* other = Find_Buffer(name);
  if (other && other != b) {
    // The other buffer moves to the head of the list.
    PSEditBuffer** p = &Edit_Buffers;
    while (*p != other) p = &(*p)->next;
    *p = other->next;
    other->next = Edit_Buffers;
    Edit_Buffers = other;
    return static_cast<int>(PS_Errors.ioerror);
  }
  size_t n = strlen(name);
  char* copy = static_cast<char*>(Edit_Alloc(n + 1, "Buffer Name"));
  // The old name is released only once the copy exists, so a failure keeps it, and name may point
  // into b->name.
  if (!copy) return static_cast<int>(PS_Errors.VMerror);
  memcpy(copy, name, n + 1);
  Edit_Free(b->name);
  b->name = copy;
  if (Edit_Hooks.makeWindowTitle) Edit_Hooks.makeWindowTitle(b);
  return 0;
}

int Kill_Buffer(PSEditBuffer* b) {
  PS_message("INFO: Kill ", b->name);
  while (b->firstView) {
    PS_message("INFO: Kill View of Buffer ", b->name);
    Viewport* v = b->firstView;
    if (v->window && Edit_Hooks.Close_ViewPage) Edit_Hooks.Close_ViewPage(v);
    // The hook may have detached the view already, so v is compared by address and not read again.
    if (b->firstView == v) Detach_View(v);
  }
  Clean_AutoSave(b);
  PSEditBuffer** p = &Edit_Buffers;
  while (*p && *p != b) p = &(*p)->next;
  // A buffer not in the list is left allocated, though its views are already detached.
  if (!*p) return 2;
  *p = b->next;
  // Runs while the buffer's memory is still intact, before the pieces are released.
  Edit_ForgetBuffer(b);
  Delete_Lines(b, 0, b->lineCount);
  for (auto& chunk : b->index)
    if (chunk) {
      Edit_Free(chunk);
      chunk = nullptr;
    }
  if (b->dict) PS_freedict(b->dict);
  Free_UndoChain(b->openGroup);
  for (UndoRecord** ring : {b->redoRing, b->undoRing}) {
    if (!ring) continue;
    for (int i = 0; i < b->undoDepth; i++) Free_UndoChain(ring[i]);
    Edit_Free(ring);
  }
  Edit_Free(b->texName);
  Edit_Free(b->name);
  Edit_Free(b);
  return 0;
}

namespace {

// A line's body after a marker or continuation change, never written through a shared body.
bool Restyle(PSEditBuffer* b, int32_t line, uint8_t marker, uint8_t cont) {
  if (line < 0 || line >= b->lineCount) return false;
  LineBody*& slot = LineSlot(b, line);
  // An empty line with a marker needs a body of its own, with length 0; without one, switching
  // between the two shared bodies is enough.
  if (IsSharedBody(slot)) {
    if (marker == 0) {
      slot = cont ? &Edit_EmptyContBody : &Edit_EmptyBody;
      return true;
    }
    LineBody* own = Alloc_LineBody(1);
    if (!own) return false;
    slot = own;
  }
  slot->marker = marker;
  slot->cont = cont;
  return true;
}

}  // namespace

bool Set_LineMarker(PSEditBuffer* b, int32_t line, uint8_t marker) {
  // Checked here as well as in Restyle, because LineAt reads the slot before Restyle is entered.
  if (line < 0 || line >= b->lineCount) return false;
  return Restyle(b, line, marker, LineAt(b, line)->cont);
}

bool Set_LineCont(PSEditBuffer* b, int32_t line, uint8_t cont) {
  if (line < 0 || line >= b->lineCount) return false;
  return Restyle(b, line, LineAt(b, line)->marker, cont ? 1 : 0);
}

// Stops at the first fault and leaves *why alone when there is none.
bool Edit_CheckBuffer(const PSEditBuffer* b, std::string* why) {
  auto fail = [&](const std::string& text) {
    if (why) *why = text;
    return false;
  };
  if (b->lineCount < 0 || b->lineCount > EDIT_MAXLINES) return fail("line count out of range");
  int chunks = ChunksFor(b->lineCount);
  for (int k = 0; k < EDIT_CHUNKS; k++) {
    // With 300 lines exactly chunks 0 and 1 must be held: a missing one would be dereferenced, an
    // extra one breaks the rule Insert_Lines and Delete_Lines keep.
    if (k < chunks && !b->index[k]) return fail("a chunk in use is missing: " + std::to_string(k));
    if (k >= chunks && b->index[k]) return fail("a chunk above the last line is held: " + std::to_string(k));
  }
  for (int32_t i = 0; i < b->lineCount; i++) {
    const LineBody* body = LineAt(b, i);
    if (!body) return fail("line without body: " + std::to_string(i));
    if (body->length < 0 || body->length > body->capacity) return fail("line longer than its body: " + std::to_string(i));
    // The continuation flag is not tested, since Edit_EmptyContBody rightly has it set.
    if (IsSharedBody(body) && (body->length != 0 || body->marker != 0 || body->capacity != 0))
      return fail("a shared body was written");
    if (body->length > EDIT_MAXLINELENGTH) return fail("line beyond the line limit");
  }
  for (const Viewport* v = b->firstView; v; v = v->next) {
    if (v->buffer != b) return fail("a view of another buffer in the list");
  }
  if (b->undoRing) {
    if (b->undoNewest < 0 || b->undoNewest >= b->undoDepth || b->redoNewest < 0 || b->redoNewest >= b->undoDepth)
      return fail("undo index out of range");
  }
  return true;
}
