// Virtual memory: chunks, save levels, undo records, and save and restore of the interpreter.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

// Hands out memory from chunks that fill upward, and takes it back by rewinding them to the sizes
// noted at a save. PS_alloc chooses between local memory, global memory and a dictionary's own
// blocks; the string makers build on it. While a save is open, PS_saveundo records old values on
// the current level's list. PS_restore checks the stacks, closes files, replays those records and
// only then gives memory back, because the records lie in that same memory. PS_save and PS_restore
// work on PS_LocalVM alone.
VMTYPE PS_LocalVM;
VMTYPE PS_GlobalVM;
// Nonzero sends PS_alloc away from local memory and marks new strings PS_GLOBAL. Saved and put
// back with each save level.
int PS_GlobalMode = 0;
// While set and not dead, allocations in global mode are chained to this dictionary instead of
// going into PS_GlobalVM.
PSDict* PS_AllocDict = nullptr;
int PS_Packing = 0;
uint8_t* PS_VMTokenPool = nullptr;
uint32_t PS_VMTokenPoolSize = 0;
PSObject* PS_VMTokens = nullptr;
int PS_VMTokenCount = 0;
// Indexed by the save level a running body was made at; a nonzero entry makes PS_restore hold that
// level's memory.
int PS_RunningBodies[VM_LEVELS];

namespace {

// Serials tell saves of one level apart, so that a save object outlives no restore.
uint32_t g_saveSerial = 0;

// 8 stays 8 and 9 becomes 16.
uint64_t RoundUp8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

void RangeError(uint32_t n, uint32_t m, uint64_t size) {
  char text[96];
  snprintf(text, sizeof text, "%u x %u = %" PRIu64, n, m, size);
  PS_message("PS-VM ERROR: Range check in allocation ", text);
}

// Whether the object's body (or its file slot) is newer than level.
bool NewerThan(const PSObject* o, int level) {
  switch (PS_type(o)) {
    case PS_STRING:
    case PS_ARRAY:
    case PS_PACKEDARRAY:
    case PS_UNICODESTRING:
      return o->savelevel > level;
    case PS_OPERATOR:  // a procedure turned into an operator keeps its body where it was made
      return o->length > 0 && o->savelevel > level;
    case PS_DICT:
      return o->value.dict && o->value.dict->savelevel > level;
    case PS_EXTENDED:
      return o->value.ptr && static_cast<const PSExtendedHeader*>(o->value.ptr)->savelevel > level;
    // The value is a slot number, not a pointer, so its range and the slot are checked before the
    // level is read.
    case PS_FILE:
      return o->value.u < PS_MAXFILES && PS_fileslot(static_cast<int>(o->value.u)) &&
             PS_fileslot(static_cast<int>(o->value.u))->savelevel > level;
    default:
      return false;
  }
}

// The entries stay packed and in order. For the last entry the move has length zero.
void RemoveEntry(PSDict* d, int i) {
  memmove(&d->entries[i], &d->entries[i + 1], sizeof(PSDictEntry) * static_cast<size_t>(d->count - i - 1));
  d->count--;
}

void Replay(const PSUndo* u) {
  PS_dictchanged();
  switch (u->kind) {
    case PS_UNDO_ELEMENT:
      // For an element the target is the first object of the array and index counts from there.
      static_cast<PSObject*>(u->target)[u->index] = u->old;
      break;
    case PS_UNDO_ENTRY: {
      PSDict* d = static_cast<PSDict*>(u->target);
      if (PS_dictdead(d)) break;  // ended by freedict since: nothing comes back into it
      // PS_known gives the entry's index, or the complement of the place where the key belongs: -3
      // means it is absent and goes in at 2.
      int i = PS_known(d, u->index);
      // PS_DELETE as the old value says the key did not exist when the change was made, so undoing
      // means removing it.
      bool deleted = PS_type(&u->old) == PS_DELETE;
      if (i >= 0) {
        if (deleted)
          RemoveEntry(d, i);
        else
          d->entries[i].value = u->old;
      } else if (!deleted) {
        // A key removed since the save goes back at its sorted place, which needs a free entry. If
        // others have filled the dictionary meanwhile, the old value is reported and dropped.
        if (d->count < d->maximum) {
          int at = ~i;
          memmove(&d->entries[at + 1], &d->entries[at], sizeof(PSDictEntry) * static_cast<size_t>(d->count - at));
          d->entries[at].key = u->index;
          d->entries[at].value = u->old;
          d->count++;
        } else {
          PS_message("PS_restore ERROR: ", "Too smalldictionary for undef UNDO");
        }
      }
      break;
    }
    case PS_UNDO_HEADER:
      *static_cast<PSDict*>(u->target) = *u->old.value.dict;
      break;
  }
}

}  // namespace

// Sets up the caller's record, or makes one when vm is null. Chunks are not made here; the first
// VM_alloc adds one.
VMTYPE* VM_init(VMTYPE* vm) {
  VMTYPE* record = vm ? vm : static_cast<VMTYPE*>(xmalloc(sizeof(VMTYPE), "VMTYPE"));
  if (!record) {
    PS_message("PS ERROR: VM initialization failed", nullptr);
    return nullptr;
  }
  // Zero bytes give level 0, no chunks and empty undo lists. A record that already owns chunks
  // would lose them here.
  memset(record, 0, sizeof(VMTYPE));
  record->index = static_cast<VMCHUNKINDEX*>(xmalloc(sizeof(VMCHUNKINDEX) * VM_MAXCHUNKS, "VMCHUNKINDEX"));
  if (!record->index) {
    PS_message("PS ERROR: VM initialization failed", nullptr);
    // Only a record made here is released; the caller's own stays with the caller, its index null,
    // which VM_alloc refuses.
    if (!vm) xfree(record, "VMTYPE");
    return nullptr;
  }
  return record;
}

// Blocks come back zeroed. A request above VM_CHUNKSIZE gets a chunk to itself; others go into the
// newest chunk with room, or into a new one.
void* VM_alloc(VMTYPE* vm, uint32_t n, uint32_t m) {
  // Widened before multiplying, so two 32-bit factors can't overflow and slip under the size
  // tests.
  uint64_t size = uint64_t{n} * m;
  if (!vm || !vm->index) {
    PS_message("PS ERROR: VM initialization failed", nullptr);
    return nullptr;
  }
  if (size > VM_CHUNKSIZE) {
    if (size <= UINT32_MAX && vm->chunkcount < VM_MAXCHUNKS) {
      uint8_t* block = static_cast<uint8_t*>(xmalloc(static_cast<size_t>(size), "VMBIGCHUNK"));
      if (block) {
        // Noted as completely used, so the search below never places a small block in it.
        vm->index[vm->chunkcount++] = {block, VM_CHUNKSIZE};
        return block;
      }
    }
    RangeError(n, m, size);
    return nullptr;
  }
  // One byte more below a whole chunk, so that no block is empty and every block is followed by a
  // zero byte; rounded to 8 so that every block stays aligned.
  if (size < VM_CHUNKSIZE) size = RoundUp8(size + 1);
  // With the extra byte, 0 or 7 bytes need 8 and 8 bytes need 16.
  uint32_t need = static_cast<uint32_t>(size);
  // Older chunks are tried too. That does not upset a restore, which rewinds each kept chunk and
  // not just the newest.
  for (int i = vm->chunkcount - 1; i >= 0; i--) {
    VMCHUNKINDEX& c = vm->index[i];
    if (VM_CHUNKSIZE - c.used >= need) {
      uint8_t* block = c.chunk + c.used;
      c.used += need;
      // Needed because a restore rewinds the chunk without clearing it, so old bytes may lie here.
      // A new chunk comes zeroed from xmalloc and skips this.
      memset(block, 0, need);
      return block;
    }
  }
  if (vm->chunkcount >= VM_MAXCHUNKS) {
    PS_message("PS ERROR: VM Memory allocation out VM chunk limit", nullptr);
    return nullptr;
  }
  uint8_t* chunk = static_cast<uint8_t*>(xmalloc(VM_CHUNKSIZE, "VMCHUNK"));
  if (!chunk) {
    PS_message("PS ERROR: VM Allocation failed: ", "Memory low.");
    return nullptr;
  }
  vm->index[vm->chunkcount++] = {chunk, need};
  return chunk;
}

int VM_used(VMTYPE* vm) {
  if (!vm || !vm->index) return 0;
  uint64_t total = 0;
  for (int i = 0; i < vm->chunkcount; i++) total += vm->index[i].used;
  // Capped so that the sum fits the int result.
  return total > INT32_MAX ? INT32_MAX : static_cast<int>(total);
}

int VM_save(VMTYPE* vm) {
  if (!vm || !vm->index) return -1;
  if (vm->level >= VM_MAXLEVEL) {
    PS_message("Too many saves", nullptr);
    return -1;
  }
  // Sizes are taken before the allocation below, which itself raises one of them or adds a chunk.
  // Taken afterwards, they would keep the list itself alive past its restore.
  uint32_t sizes[VM_MAXCHUNKS];
  int count = vm->chunkcount;
  for (int i = 0; i < count; i++) sizes[i] = vm->index[i].used;
  uint32_t* kept = static_cast<uint32_t*>(VM_alloc(vm, static_cast<uint32_t>(count), sizeof(uint32_t)));
  if (!kept) {
    PS_message("PS ERROR: VM Allocation failed: ", "save");
    return -1;
  }
  memcpy(kept, sizes, sizeof(uint32_t) * static_cast<size_t>(count));
  // The record at index L describes the way back to level L. Saving at level 2 fills levels[2],
  // moves to level 3 and returns 2.
  VMLevel& rec = vm->levels[vm->level];
  rec.chunkcount = count;
  rec.usedsizes = kept;
  rec.serial = ++g_saveSerial;
  vm->level++;
  // The new level starts with an empty undo list; a pointer left from an earlier use would lead
  // into memory already given back.
  vm->levels[vm->level].undo = nullptr;
  return vm->level - 1;
}

// Gives back memory only and replays no undo records, so PS_restore must do that first. It may
// drop several levels at once, since the record of the target level covers everything made after
// it.
int VM_restore(VMTYPE* vm, int level) {
  if (!vm || !vm->index || level < 0 || level >= vm->level) {
    PS_message("Invalid restore: out of order...", nullptr);
    return -1;
  }
  PS_dictchanged();  // the memory given back may hold a dictionary made anew at the same place
  const VMLevel& rec = vm->levels[level];
  int count = rec.chunkcount;
  // The sizes may lie in a chunk that is about to go: take them first.
  uint32_t sizes[VM_MAXCHUNKS];
  memcpy(sizes, rec.usedsizes, sizeof(uint32_t) * static_cast<size_t>(count));
  for (int i = vm->chunkcount - 1; i >= count; i--) {
    xfree(vm->index[i].chunk, "PSKERNEL");
    vm->index[i] = {nullptr, 0};
  }
  vm->chunkcount = count;
  // Rewinds chunks that were there at the save; blocks placed in them since then are gone although
  // their bytes remain.
  for (int i = 0; i < count; i++) vm->index[i].used = sizes[i];
  vm->level = level;
  return 1;
}

// Gives back the chunks and the index but not the record, which may be the caller's own. A second
// call finds no index and returns.
void VM_free(VMTYPE* vm) {
  if (!vm || !vm->index) return;
  for (int i = 0; i < vm->chunkcount; i++) xfree(vm->index[i].chunk, "PSKERNEL");
  xfree(vm->index, "PSKERNEL");
  vm->index = nullptr;
  vm->chunkcount = 0;
  vm->level = 0;
}

void* PS_alloc(uint32_t n, uint32_t m) {
  if (!PS_GlobalMode) {
    // The common case without the call: a small block that the newest chunk has room for, where
    // VM_alloc would look first.
    const uint64_t size = uint64_t{n} * m;
    if (size < VM_CHUNKSIZE && PS_LocalVM.index && PS_LocalVM.chunkcount > 0) {
      VMCHUNKINDEX& c = PS_LocalVM.index[PS_LocalVM.chunkcount - 1];
      // The same rounding as in VM_alloc. The two must agree, or blocks would lose their alignment
      // or the zero byte after them.
      const uint32_t need = static_cast<uint32_t>(RoundUp8(size + 1));
      if (VM_CHUNKSIZE - c.used >= need) {
        uint8_t* block = c.chunk + c.used;
        c.used += need;
        memset(block, 0, need);
        return block;
      }
    }
    return VM_alloc(&PS_LocalVM, n, m);
  }
  if (!PS_AllocDict || PS_dictdead(PS_AllocDict)) return VM_alloc(&PS_GlobalVM, n, m);
  uint64_t size = uint64_t{n} * m;
  // One pointer is added in front of the block to link it to the others of the dictionary. xmalloc
  // zeroes the rest, as VM_alloc does for its blocks.
  void** block = size <= UINT32_MAX ? static_cast<void**>(xmalloc(sizeof(void*) + size, "PSDMBlock")) : nullptr;
  if (!block) {
    PS_message("ERROR: Memory allocation error", nullptr);
    return nullptr;
  }
  block[0] = PS_AllocDict->blocks;
  PS_AllocDict->blocks = block;
  // The caller gets the address after the link, so that pointer itself must not go to xfree; the
  // block's own address is the one held in the blocks chain.
  return block + 1;
}

int PS_newstring(PSObject* out, const void* bytes, size_t n) {
  *out = PSObject{};
  // The object holds its length in 16 bits, so 65535 is the longest string. On this or a failed
  // allocation, out stays an empty object and the error code is returned.
  if (n > 65535) return static_cast<int>(PS_Errors.limitcheck);
  // One byte more than the length keeps a zero after the text. Without bytes the body stays all
  // zeros.
  uint8_t* body = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(n + 1), 1));
  if (!body) return static_cast<int>(PS_Errors.VMerror);
  if (bytes && n) memcpy(body, bytes, n);
  out->tag = static_cast<uint8_t>(PS_STRING | (PS_GlobalMode ? PS_GLOBAL : 0));
  // NewerThan compares this stamp with the target level to find objects whose body a restore would
  // take away.
  out->savelevel = static_cast<uint8_t>(PS_stamplevel());
  out->length = static_cast<uint16_t>(n);
  out->value.bytes = body;
  return 0;
}

int PS_newunicodestring(PSObject* out, const uint16_t* units, size_t n) {
  *out = PSObject{};
  if (n > 65535) return static_cast<int>(PS_Errors.limitcheck);
  // n + 1 units of two bytes each, so the closing zero is a full unit.
  uint16_t* body = static_cast<uint16_t*>(PS_alloc(static_cast<uint32_t>(n + 1), 2));
  if (!body) return static_cast<int>(PS_Errors.VMerror);
  if (units && n) memcpy(body, units, n * 2);
  out->tag = static_cast<uint8_t>(PS_UNICODESTRING | (PS_GlobalMode ? PS_GLOBAL : 0));
  out->savelevel = static_cast<uint8_t>(PS_stamplevel());
  out->length = static_cast<uint16_t>(n);
  out->value.units = body;
  return 0;
}

// Must run before the change is made, while the target still holds its old value. A null old
// records that the key was absent.
int PS_saveundo(int kind, void* target, uint32_t index, const PSObject* old) {
  int level = PS_LocalVM.level;
  // Level 0 is never restored to from below: its records would never be replayed.
  if (level <= 0) return 0;
  // Records lie in local memory even when the target is global, and go away with the level they
  // belong to.
  PSUndo* u = static_cast<PSUndo*>(VM_alloc(&PS_LocalVM, 1, sizeof(PSUndo)));
  if (!u) return 0;
  u->kind = static_cast<uint8_t>(kind);
  u->level = static_cast<uint8_t>(level);
  u->index = index;
  u->target = target;
  if (kind == PS_UNDO_HEADER) {
    PS_message("Save UNDO for header of extended dictionary", nullptr);
    // A header doesn't fit in the record's one object, so a copy is kept beside it and old points
    // to that copy.
    PSDict* copy = static_cast<PSDict*>(VM_alloc(&PS_LocalVM, 1, sizeof(PSDict)));
    if (!copy) return 0;
    *copy = *static_cast<const PSDict*>(target);
    u->old = PSObject{};
    u->old.tag = PS_DICT;
    u->old.value.dict = copy;
  } else if (old) {
    u->old = *old;
  } else {
    u->old = PSObject{};
    u->old.tag = PS_DELETE;
  }
  // Newest goes first, so replay runs backwards in time. For an element changed from 1 to 2 to 3,
  // it puts back 2 and then 1.
  u->next = PS_LocalVM.levels[level].undo;
  PS_LocalVM.levels[level].undo = u;
  return 0;
}

int PS_save(void) {
  int level = PS_LocalVM.level;
  // The operator sets save before the level rises. Both failure paths below call their restore in
  // reverse order, so a failed save leaves none of them one level ahead.
  for (int s = 0; s < PS_OperatorSetCount; s++)
    if (PS_OperatorSets[s].save) PS_OperatorSets[s].save(level);
  // Tested here as well as in VM_save, because the record is written before that call.
  if (level >= VM_MAXLEVEL) {
    PS_message("Too many saves", nullptr);
    for (int s = PS_OperatorSetCount - 1; s >= 0; s--)
      if (PS_OperatorSets[s].restore) PS_OperatorSets[s].restore(level);
    return -1;
  }
  // VM_save completes this same record with the sizes and the serial. On success the old level is
  // returned, which is the number PS_restore expects.
  VMLevel& rec = PS_LocalVM.levels[level];
  rec.packing = PS_Packing;
  rec.globalmode = PS_GlobalMode;
  rec.allocdict = PS_AllocDict;
  if (VM_save(&PS_LocalVM) < 0) {
    for (int s = PS_OperatorSetCount - 1; s >= 0; s--)
      if (PS_OperatorSets[s].restore) PS_OperatorSets[s].restore(level);
    return -1;
  }
  return level;
}

PSObject PS_saveobject(int level) {
  PSObject o{};
  o.tag = PS_SAVE;
  o.length = static_cast<uint16_t>(level);
  // The serial ties the object to this one save. It is set by VM_save, so the object must be made
  // after PS_save succeeds.
  if (level >= 0 && level < VM_LEVELS) o.value.u = PS_LocalVM.levels[level].serial;
  return o;
}

// Goes back to the state at the save that returned level. Without force, a newer object on either
// stack ends it with invalidrestore before anything has changed; with force, the stack is cut
// there.
int PS_restore(int level, int force) {
  if (level < 0 || level >= PS_LocalVM.level) {
    PS_message("Invalid restore: out of order...", nullptr);
    return static_cast<int>(PS_Errors.invalidrestore);
  }
  char text[64];
  // Bodies made after the save may still run (a font's `{restore} if`, `save {... restore} exec`):
  // the memory of the newest level one of them was made at stays, with everything older, until a
  // restore below it finds none running; only what is newer than all of them goes now.
  int keep = 0;
  // Searched from the top, so keep is the highest level with a running body, or 0 if there is
  // none.
  for (int l = VM_LEVELS - 1; l > level; l--)
    if (PS_RunningBodies[l]) {
      keep = l;
      break;
    }
  for (int i = 0; i < PS_VStackCount; i++) {
    if (!NewerThan(&PS_VStack[i], level)) continue;
    if (!force) {
      snprintf(text, sizeof text, "[%d]", i);
      PS_message("ERROR: PS_restore: invalid operand ", text);
      return static_cast<int>(PS_Errors.invalidrestore);
    }
    snprintf(text, sizeof text, "[%d], discard %d items", i, PS_VStackCount - i);
    PS_message("ERROR: PS_restore: invalid operand ", text);
    // The scan runs from the bottom, so everything above the first newer object goes too, even
    // older ones: with 5 items and i = 2, 3 are discarded.
    PS_VStackCount = i;
    break;
  }
  for (int d = 0; d < PS_DictStack.depth; d++) {
    const PSDict* dict = PS_DictStack.dicts[d];
    if (!dict || dict->savelevel <= level) continue;
    if (!force) {
      snprintf(text, sizeof text, "[%d]", d);
      PS_message("ERROR: PS_restore: invalid dictionary ", text);
      return static_cast<int>(PS_Errors.invalidrestore);
    }
    // A dictionary made after the save must not outlive its memory on the stack.
    snprintf(text, sizeof text, "[%d], discard %d items", d, PS_DictStack.depth - d);
    PS_message("ERROR: PS_restore: invalid dictionary ", text);
    PS_DictStack.depth = d;
    break;
  }
  for (int f = 0; f < PS_MAXFILES; f++) {
    PSFile* file = PS_fileslot(f);
    if (!file) break;
    // A file being run stays open until its run ends (its memory is kept with its level).
    if (file->savelevel > level && !file->running) PS_closefile(f);
  }
  // One level at a time, newest first, so that older values are put back last and win.
  while (PS_LocalVM.level > level) {
    // Records and their targets may lie in the memory about to be given back, so replay comes
    // before VM_restore.
    for (const PSUndo* u = PS_LocalVM.levels[PS_LocalVM.level].undo; u; u = u->next) Replay(u);
    PS_LocalVM.levels[PS_LocalVM.level].undo = nullptr;
    int below = PS_LocalVM.level - 1;
    // Going from level 4 to 1 with a body from level 3 running, keep is 3: the memory of level 4
    // is given back, then the level alone drops to 2 and 1.
    if (below >= keep)
      VM_restore(&PS_LocalVM, below);
    else
      PS_LocalVM.level = below;  // the memory stays for the running bodies
  }
  // This record sits in the VMTYPE itself and not in a chunk, so it is still readable after the
  // memory has gone.
  const VMLevel& rec = PS_LocalVM.levels[level];
  PS_Packing = rec.packing;
  PS_GlobalMode = rec.globalmode;
  // A dynamical dictionary ended since the save receives no more allocations.
  PS_AllocDict = PS_dictdead(rec.allocdict) ? nullptr : rec.allocdict;
  // Reverse order of PS_save, so a set that builds on an earlier one is restored before it.
  for (int s = PS_OperatorSetCount - 1; s >= 0; s--)
    if (PS_OperatorSets[s].restore) PS_OperatorSets[s].restore(level);
  PS_RestrictedRestored(level);
  return 0;
}

int PS_restoresave(const PSObject* save, int force) {
  int level = save ? save->length : -1;
  // A missing save gives level -1 and is turned away first, before levels is indexed. The serial
  // catches a stale object: if level 1 was saved as serial 5, restored and saved again as 6, the
  // object holding 5 is refused.
  if (!save || PS_type(save) != PS_SAVE || level >= PS_LocalVM.level ||
      PS_LocalVM.levels[level].serial != save->value.u) {
    PS_message("ERROR: PS_restore: invalid save object", nullptr);
    return static_cast<int>(PS_Errors.invalidrestore);
  }
  return PS_restore(level, force);
}

// Pointers and counts are cleared together, so a second call does nothing and no count outlives
// its array.
void Free_VMTokens(void) {
  if (PS_VMTokenPool) xfree(PS_VMTokenPool, "PSKERNEL");
  if (PS_VMTokens) xfree(PS_VMTokens, "PSKERNEL");
  PS_VMTokenPool = nullptr;
  PS_VMTokens = nullptr;
  PS_VMTokenPoolSize = 0;
  PS_VMTokenCount = 0;
}
