// Arrays, dictionaries and the dictionary stack.
//
// A dictionary is a header and an array of entries {key, value} kept sorted by key (compared as
// signed 32-bit integers) and found by binary search.  Keys: a name's id; an integer n as n with
// bit 31 set (so integers sort before names); a boolean as PS_booleankey; a string as the name of
// its text.  Other subsystems read the header and walk the entries in place: keep the layout.
#pragma once

#include <cstdint>

#include "pskernel/psobject.h"

enum : uint8_t {
  PS_DICT_GLOBAL = 0x80,
  PS_DICT_NOWRITE = 0x40,
  PS_DICT_NOREAD = 0x20,
  PS_DICT_EXEC = 0x10,
  PS_DICT_DYNAMICAL = 0x01,  // malloc'ed, ended by freedict
  PS_DICT_DEAD = 0x02,       // a dynamical dictionary that freedict ended: every access refuses
};

// Counts and maxima are 16-bit: no dictionary holds more entries than this.  A full local
// dictionary grows by PS_DICT_GROWTH entries, or by a quarter of its maximum when that is more.
enum { PS_DICT_MAXSIZE = 65535, PS_DICT_GROWTH = 64 };

struct PSDictEntry {
  uint32_t key;
  PSObject value;  // value.storelevel: the level of the last store
};

struct PSDict {
  uint32_t kind;       // name id of "dicttype" (the subtype id in extended records)
  uint8_t undolevel;   // the level whose memory holds the entry array; steers undo records
  uint8_t unused;
  uint8_t flags;       // PS_DICT_*
  uint8_t savelevel;   // level at creation (0 when global); restore's validity checks read it
  uint16_t count;
  uint16_t maximum;
  uint8_t unused2[4];
  void* blocks;        // dynamical dictionaries: the chain of "PSDMBlock" blocks
  PSDictEntry* entries;
};
static_assert(sizeof(PSDict) == 32, "dictionary header layout");
static_assert(offsetof(PSDict, flags) == 6 && offsetof(PSDict, savelevel) == 7 && offsetof(PSDict, count) == 8,
              "dictionary header layout");

// ---- Keys ------------------------------------------------------------------------------------

inline uint32_t PS_intkey(int32_t n) { return static_cast<uint32_t>(n) | 0x80000000u; }
// The integer an integer key stands for: its low 31 bits sign-extended from bit 30.
inline int32_t PS_keyint(uint32_t key) { return static_cast<int32_t>(key << 1) >> 1; }
inline int PS_isintkey(uint32_t key) { return (key & 0x80000000u) != 0; }

// The key id of a key object: name, integer, boolean or string (looked up only when lookup is set,
// so that an unknown text gives 0), or a real's "%g" name.  0 for another type.
uint32_t PS_keyof(const PSObject* key, int lookup);

// A key's text for messages: an integer key as its number, a name as its text.
const char* PS_keytext(uint32_t key);

// ---- Arrays ----------------------------------------------------------------------------------

// An array of n null elements in the current VM: the global bit in global mode; savelevel and
// every element's savelevel and storelevel the current level (0 in global mode).  n of 0 points at
// one shared empty body.  A failed allocation (or n outside 0..65535) leaves a null body.
PSObject* PS_array(PSObject* obj, int n);
// The same with the reason: 0, rangecheck (n < 0), limitcheck (n > 65535) or VMerror.
int PS_newarray(PSObject* obj, int n);

// Stores value into array element index, writing an undo record for the first store into an older
// element at this level.  0, typecheck (not an array or packed array) or rangecheck.  Access bits
// are the operators' business.
int PS_put(PSObject* array, int index, const PSObject* value);

// ---- Dictionaries ----------------------------------------------------------------------------

// Added to every dictionary PS_dict makes ("dict_extrasize" of [memory], read by PS_init).
extern int PS_DictExtraSize;

// A dictionary of n + PS_DictExtraSize entries in the current VM, or null (allocation failure, or a
// size outside 0..65535).
PSDict* PS_dict(int n);
// The same with the reason: 0, limitcheck (size above 65535 or negative) or VMerror.
int PS_newdict(int n, PSDict** out);

// A dynamical dictionary: a header of 32 + extra bytes and n entries from tagged memory, flags
// 0x81, save level 0.  Null when n is outside 0..65535 or memory runs out.
PSDict* PS_dynadict(int n, int extra);
// Ends a dynamical dictionary: it becomes a dead one (PS_DICT_DEAD with no-read and no-write, no
// entries, maximum 0) and its entry array is released.  The header and the blocks allocated into
// it stay: any object anywhere may still point at them, and an access through such an object must
// meet a dead dictionary, not freed memory.  Another dictionary (or null) is left as it is.  0.
int PS_freedict(PSDict* dict);
// Whether dict is a dynamical dictionary that PS_freedict ended.
// The object of a dictionary (null: a dictionary object without a body): global when the body
// lives in global VM, stamped with the body's save level otherwise.
inline PSObject PS_makedict(PSDict* dict) {
  PSObject o{};
  const bool global = dict && (dict->flags & PS_DICT_GLOBAL);
  o.tag = static_cast<uint8_t>(PS_DICT | (global ? PS_GLOBAL : 0));
  o.savelevel = dict && !global ? dict->savelevel : 0;
  o.value.dict = dict;
  return o;
}

inline bool PS_dictdead(const PSDict* dict) {
  return dict && (dict->flags & (PS_DICT_DYNAMICAL | PS_DICT_DEAD)) == (PS_DICT_DYNAMICAL | PS_DICT_DEAD);
}

// The entry index of key, or the bitwise complement of its insertion point.  A null dictionary or
// entry array logs "PS_known: NULL dictionary address" and gives -1.
int PS_known(const PSDict* dict, uint32_t key);

// The first entry (in key order) whose value equals obj (PS_objequal), or -1.
int PS_findvalue(const PSDict* dict, const PSObject* obj);

// Defines or replaces key; a full local dictionary grows first ("INFO: dictionary is extended
// for: " + key).  1, or 0 when the dictionary is full and cannot grow (a global or
// dynamical dictionary, one that already holds 65535 entries, or a failed growth), or is dead.
int PS_def(PSDict* dict, uint32_t key, const PSObject* value);
// PS_def of a key that entry i of a live dictionary holds already (PS_known's answer): the value
// replaced, after the undo of a save where one is due.  1.
int PS_redef(PSDict* dict, int i, uint32_t key, const PSObject* value);

// Removes key: 0, or undefined when absent (a dead dictionary holds none).
int PS_undef(PSDict* dict, uint32_t key);

// 1 when obj may be stored into a global container.
int PS_gcheck(const PSObject* obj);

// Moves on whenever any dictionary gains or loses a key, or a restore rewrites dictionaries: the
// execution loop keeps where a name's innermost definition was found only while this stays the
// same (and the dictionary stack is unchanged).  Code that adds or removes entries of a
// dictionary itself, rather than through PS_def and PS_undef, calls PS_dictchanged.
extern uint32_t PS_DictGeneration;
inline void PS_dictchanged() { ++PS_DictGeneration; }

// Set when the name show is defined anew (text showing reads it; the graphics set saves it).
extern int PS_ShowRedefined;

// ---- Dictionary stack ------------------------------------------------------------------------

enum { PS_DICTSTACK_SIZE = 32 };

// Callers may copy the whole record aside and write it back.
struct PSDictStack {
  PSDict* dicts[PS_DICTSTACK_SIZE];
  int depth;
};
extern PSDictStack PS_DictStack;

// The named dictionaries, made by PS_init.  Without a separate customdict, PS_CustomDict is
// globaldict.
extern PSDict* PS_SystemDict;
extern PSDict* PS_GlobalDict;
extern PSDict* PS_UserDict;
extern PSDict* PS_CustomDict;
extern PSDict* PS_ErrorDict;
extern PSDict* PS_ErrorInfoDict;  // $error
extern PSDict* PS_StatusDict;
extern PSDict* PS_InternalDict;
// What the operator internaldict (1183615869 internaldict -> dict) gives untrusted code: a
// dictionary of the documents' own, which the fonts they load may write (Type 1 fonts keep their
// flex procedures there), so that PS_InternalDict stays sealed.  Trusted code gets PS_InternalDict.
extern PSDict* PS_DocumentInternalDict;
extern PSDict* PS_FilterDict;
extern PSDict* PS_CategoryDirectory;

// 0 or dictstackoverflow (depth 32).
int PS_begin(PSDict* dict);
// 0 or dictstackunderflow (depth 0); the end operator keeps the three base entries itself.
int PS_end(void);

// The topmost dictionary on the stack that holds key, or null.
PSDict* PS_where(uint32_t key);

// Turns a name, integer, boolean or string key into its key id and looks it up through the
// dictionary stack from the top; when found, overwrites *key with the value and returns the key id.
// 0 when absent (or an unknown string text); another key type logs
// "INTERNAL ERROR " "PS_load has Inavlid operand type" and gives 0.
uint32_t PS_load(PSObject* key);

// Operand stack emptied, dictionary stack systemdict, globaldict, userdict.
void PS_resetstacks(void);
// The same with customdict at depth 1 (graphical hosts, before their start-up script).
void PS_resetcustomstacks(void);

// The integer value of key found on the dictionary stack, else in customdict; 0 with an error line
// when it is missing or not an integer.
int Get_CustomInt(const char* key);
