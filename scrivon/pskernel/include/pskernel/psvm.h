// Virtual memory: chunks with bump allocation and save levels; save and restore of the whole
// interpreter with undo records of stores into older objects.
//
// Two VMs: the local one, which save and restore roll back, and the global one, which they never
// touch.  Other components use private VMs as mark-and-reset pools (VM_init, VM_alloc, VM_save,
// VM_restore).  Every block is zeroed and 8-byte aligned.
#pragma once

#include <cstdint>

#include "pskernel/psobject.h"

struct PSDict;

enum {
  VM_CHUNKSIZE = 262144,
  VM_MAXCHUNKS = 1024,
  VM_MAXLEVEL = 31,  // save levels 0 to 31
  VM_LEVELS = 32,
};

struct VMCHUNKINDEX {
  uint8_t* chunk;
  uint32_t used;  // a dedicated big block is marked full (VM_CHUNKSIZE)
};

struct PSUndo;

struct VMLevel {
  // The interpreter state the save that left this level recorded.
  int packing;
  int globalmode;
  PSDict* allocdict;
  int chunkcount;
  uint32_t* usedsizes;  // allocated in this VM after the sizes were taken
  PSUndo* undo;         // changes made while this level was current, newest first
  uint32_t serial;      // the save that left this level; a save object carries it
};

struct VMTYPE {
  int chunkcount;
  VMCHUNKINDEX* index;  // VM_MAXCHUNKS entries, tag "VMCHUNKINDEX"
  int level;
  VMLevel levels[VM_LEVELS];
};

// Prepares a VM (allocating the record, tag "VMTYPE", when vm is null).  Null after
// "PS ERROR: VM initialization failed".
VMTYPE* VM_init(VMTYPE* vm);

// n * m zeroed bytes, 8-byte aligned, or null (messages in the implementation).  The size is
// computed in 64 bits: a product that does not fit 32 bits is a range error.
void* VM_alloc(VMTYPE* vm, uint32_t n, uint32_t m);

// The sum of the used sizes of all chunks.
int VM_used(VMTYPE* vm);

// Records the chunk count and used sizes and raises the level; returns the level before, or -1
// after "Too many saves" at level 31.
int VM_save(VMTYPE* vm);

// Drops the VM to level (0 <= level < current): used sizes back, later chunks freed.  1, or -1
// after "Invalid restore: out of order..." with nothing changed.
int VM_restore(VMTYPE* vm, int level);

// Frees every chunk and the chunk index (a host at its exit; private VMs).  The record stays.
void VM_free(VMTYPE* vm);

// ---- The interpreter's memories --------------------------------------------------------------

extern VMTYPE PS_LocalVM;
extern VMTYPE PS_GlobalVM;

// Allocation mode: 0 local VM; nonzero global VM, or with PS_AllocDict set, malloc'ed blocks owned
// by that dynamical dictionary.
extern int PS_GlobalMode;
extern PSDict* PS_AllocDict;

// An allocation mode for as long as the guard lives (global VM by default, no owning dictionary);
// the mode and owner that were current come back when it ends, an exception's unwinding included.
class PSAllocationMode {
 public:
  explicit PSAllocationMode(int globalMode = 1) : mode_(PS_GlobalMode), owner_(PS_AllocDict) {
    PS_GlobalMode = globalMode;
    PS_AllocDict = nullptr;
  }
  ~PSAllocationMode() {
    PS_GlobalMode = mode_;
    PS_AllocDict = owner_;
  }
  PSAllocationMode(const PSAllocationMode&) = delete;
  PSAllocationMode& operator=(const PSAllocationMode&) = delete;

 private:
  int mode_;
  PSDict* owner_;
};
// Procedures made by the scanner are packed arrays while set.
extern int PS_Packing;

// The local VM's current save level, and the level new objects are stamped with (0 in global
// allocation mode).
inline int PS_currentlevel(void) { return PS_LocalVM.level; }
inline int PS_stamplevel(void) { return PS_GlobalMode ? 0 : PS_LocalVM.level; }

// n * m zeroed bytes in the current allocation mode, or null.
void* PS_alloc(uint32_t n, uint32_t m);

// A new string of the n bytes at bytes (zeroes when bytes is null) in the current allocation
// mode, stamped with its save level, a zero byte after its end: 0, limitcheck (n above 65535) or
// VMerror (*out is then a null object).
int PS_newstring(PSObject* out, const void* bytes, size_t n);
// The same for a string of n 16-bit units (a zero unit after its end).
int PS_newunicodestring(PSObject* out, const uint16_t* units, size_t n);

// ---- Undo records ----------------------------------------------------------------------------

enum { PS_UNDO_ELEMENT = 9, PS_UNDO_ENTRY = 10, PS_UNDO_HEADER = 14 };

struct PSUndo {
  PSUndo* next;
  uint8_t kind;
  uint8_t level;
  uint32_t index;   // element index, or key id
  void* target;     // the array's elements, or the PSDict
  PSObject old;     // the value before, PS_DELETE when there was none; kind 14: a dict object
                    // over a copy of the header
};

// Adds an undo record to the current level's chain (always in local VM).  Returns 0.
int PS_saveundo(int kind, void* target, uint32_t index, const PSObject* old);

// ---- Save and restore ------------------------------------------------------------------------

// Saves the whole interpreter: operator sets' save hooks, the local VM's level record.  Returns
// the level before the save, or -1 after "Too many saves" (the hooks are undone).
int PS_save(void);

// A save object for the level PS_save returned: tag 8, length the level, value the save's serial.
PSObject PS_saveobject(int level);

// The bodies running now (procedures, executable strings, files being run, objects that forall
// walks), counted by the save level they were made at; the execution loop keeps the counts.
// A restore while one made after the save still runs succeeds and keeps the memory of the levels
// up to the newest running body's (it runs to its end over intact objects); the next restore below
// them that finds none running takes that memory back.
extern int PS_RunningBodies[VM_LEVELS];

// Restores the interpreter to the state of the save that returned level.  force 0 is the restore
// operator: a newer composite object on the operand stack or dictionary stack gives
// invalidrestore and changes nothing.  force 1 (temporary saves of the graphics, vector-writer and
// DVI code) discards such operands and pops such dictionaries.  A level that is not below the
// current one gives invalidrestore.  Files opened after the save are closed, except those being
// run, which close when their run ends or at a later restore.  Returns 0 or an error id.
int PS_restore(int level, int force);

// The restore operator's check of a save object: invalidrestore when it is not a save object of a
// level below the current one or when it names a save already undone (a level restored and saved
// again carries another serial); otherwise PS_restore(level, force).
int PS_restoresave(const PSObject* save, int force);

// The token pool of the last loaded start-up image, released by Free_VMTokens (tag "PSKERNEL"):
// the string pool of PS_VMTokenPoolSize bytes and the token table of PS_VMTokenCount objects that
// the scanner's binary token mode reads.
extern uint8_t* PS_VMTokenPool;
extern uint32_t PS_VMTokenPoolSize;
extern PSObject* PS_VMTokens;
extern int PS_VMTokenCount;
void Free_VMTokens(void);
