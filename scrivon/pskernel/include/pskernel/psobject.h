// The interpreter's values: the 16-byte PSObject, name ids and the name pool, the scanner's
// character tables, and the two ways of turning an object into text.
//
// Every value the interpreter handles (operands, array elements, dictionary values, the objects of
// a procedure) is a PSObject copied by value.  Other subsystems read and write these fields in
// place: keep the layout.
#pragma once

#include <cstddef>
#include <cstdint>

struct PSDict;
struct PSFile;

// ---- Tags ------------------------------------------------------------------------------------

// Types and attribute bits are one set of constants, so that they combine without casts.
enum : uint8_t {
  PS_NULL = 0,
  PS_BOOLEAN = 1,
  PS_MARK = 2,
  PS_INTEGER = 3,
  PS_REAL = 4,
  PS_NAME = 5,
  PS_OPERATOR = 6,       // length 0: value.u the code; length > 0: value.elements of a procedure (cvop)
  PS_STRING = 7,         // value.bytes, length bytes (not NUL-terminated)
  PS_SAVE = 8,           // length: the save level; value.u: the save's serial (see psvm.h)
  PS_ARRAY = 9,          // value.elements, length objects
  PS_DICT = 10,          // value.dict
  PS_FILE = 11,          // value.u: the file slot index
  PS_PACKEDARRAY = 12,   // as PS_ARRAY
  PS_UNICODESTRING = 13, // value.units, length 16-bit units
  PS_EXTENDED = 14,      // value.ptr: a record whose first u32 is the subtype's name id (see below)
  PS_DELETE = 15,        // never an operand: the undo marker of an entry that did not exist

  PS_TYPEMASK = 0x0F,
  PS_EXEC = 0x10,
  PS_NOREAD = 0x20,
  PS_NOWRITE = 0x40,
  PS_GLOBAL = 0x80,  // the body lives in global VM
};

// Tag bytes in common use.
enum : uint8_t {
  PS_TAG_EXECOPERATOR = 22,      // as defined in systemdict
  PS_TAG_EXECNAME = 21,
  PS_TAG_PROC = 25,              // executable array, local
  PS_TAG_GLOBALPROC = 153,
  PS_TAG_PACKEDPROC = 92,        // executable no-write packed array, local
  PS_TAG_GLOBALPACKEDPROC = 220,
  PS_TAG_GLOBALSTRING = 135,
};

union PSValue {
  int32_t i;       // integer, boolean (1 true, 0 false)
  float r;         // real
  uint32_t u;      // name id, operator code, file slot, save serial
  void* ptr;
  struct PSObject* elements;
  uint8_t* bytes;
  uint16_t* units;
  PSDict* dict;
  int32_t* ints;   // a read-only integer list: an integer with the no-write bit and a length
};

struct PSObject {
  uint8_t tag;         // type in bits 0-3, attribute bits above
  uint8_t savelevel;   // save level when the body was made; 0 for global bodies
  uint8_t storelevel;  // save level of the last store into the slot that holds this object
  uint16_t length;     // elements, bytes or units
  PSValue value;
};
static_assert(sizeof(PSObject) == 16, "PSObject is a 16-byte value");
static_assert(offsetof(PSObject, length) == 4 && offsetof(PSObject, value) == 8, "PSObject layout");

inline int PS_type(const PSObject* o) { return o->tag & PS_TYPEMASK; }

// An extended object's record begins like a dictionary header: the subtype's name id in its first
// u32, the access flags in byte 6 and its save level in byte 7 (gstates, font records, the
// editor's buffers and viewports).
struct PSExtendedHeader {
  uint32_t kind;
  uint8_t unused[2];
  uint8_t flags;
  uint8_t savelevel;
};

// ---- Name ids --------------------------------------------------------------------------------

// 1-58: one character from 'A' to 'z' (c - 64); 59-3422: two such characters
// ((c1 - 64) * 58 + (c2 - 64)); 3423-68958: "uni" and four upper-case hexadecimal digits
// (3423 + their value); from 68959 on: every other text, in the order of first interning.
enum : uint32_t {
  PS_NAME_ONE_FIRST = 1,
  PS_NAME_TWO_FIRST = 59,
  PS_NAME_UNI_FIRST = 3423,
  PS_NAME_UNI_LAST = 68958,
  PS_NAME_POOL_FIRST = 68959,
  PS_NAMEPOOL_SIZE = 128000,
};

// Interns a NUL-terminated text.  mode 1: a new entry keeps its own copy; mode 0: it keeps the
// caller's pointer, which must live as long as the process; a negative mode only looks up and
// gives that value when the name is absent.  An empty text gives 0; a full pool gives 0 after
// "ERROR: Name Pool overfull on: " + text.
uint32_t PS_name(const char* text, int mode);

// As PS_name for at most n bytes of text (which need not be NUL-terminated; the text ends at its
// first NUL, if any, before n).  A new entry always keeps its own copy.
uint32_t PS_namen(const char* text, size_t n, int mode);
// As PS_namen with mode 1 for the scanner's tokens: exactly n bytes, none of them NUL.
uint32_t PS_nametoken(const char* text, size_t n);

// The name id of a string's text (every NUL byte read as byte 255; the whole text is used, so two
// long strings that share a beginning stay different names) or of a real's "%g" text.  Other types
// give 0.  An absent text is added with a copy; a negative mode only looks up.
uint32_t PS_cvn(const PSObject* obj, int mode);

// The text of an id.  Arithmetic ids are rebuilt in one static buffer that the next call
// overwrites (id 0 gives "@"); pool texts live as long as the process.  An unknown id writes
// "\nERROR: Unknown ID=%d, at PSNamePoolSize=%d\n" to standard error and gives "*Unknown*".
const char* PS_namestring(uint32_t id);

// The text of an id written into buffer (cut to size - 1 bytes); 0 when the id is unknown.
// Unlike PS_namestring it shares no static buffer, and id 0, the empty name ((/) token, () cvn),
// has the empty text.
int PS_nametext(uint32_t id, char* buffer, size_t size);

// Number of pool entries and the pool entry i in sorted text order (for tools and tests).
int PS_namepoolcount(void);
const char* PS_namepoolentry(int i, uint32_t* id);

// The name that stands for a boolean used as a dictionary key: "booleantype\ttrue" or
// "booleantype\tfalse", interned on first use.
uint32_t PS_booleankey(int b);

// ---- Names interned at start ------------------------------------------------------------------

// The 16 type names, by tag: nulltype ... extendedtype, then "delete" for tag 15.
uint32_t PS_typename(int tag);

// The 14 font keys, interned by PS_internfixednames.
struct PSFontKeys {
  uint32_t FontInfo, version, Notice, FullName, FamilyName, Weight, ItalicAngle, FontName, FontType,
      FontMatrix, FontBBox, PaintType, Encoding, UniqueID;
};
extern PSFontKeys PS_FontKeys;
// The name id of "show" (0 until interned).
extern uint32_t PS_ShowName;

// Interns the type names, "show" and the font keys (the error names: pserrors.h).
void PS_internfixednames(void);

// ---- Scanner tables --------------------------------------------------------------------------

// 1 for bytes 0-32, 2 '(', 3 ')', 4 '<', 5 '>', 6 '{', 7 '}', 8 '[', 9 ']', 10 '/', 11 '%', else 0.
extern uint8_t PS_CharClass[256];
// 1 for '0'-'9', '+', '-', '.'.
extern uint8_t PS_NumberChars[256];
// '0'-'9' 0-9, letters 10-35 (either case), '.' 254, else 255.
extern uint8_t PS_DigitValue[256];
// '0'-'9' 0-9, 'A'-'F' and 'a'-'f' 10-15, else 255.
extern uint8_t PS_HexValue[256];

// The scanner's open procedure braces and the operand-stack marks of the open levels.
enum { PS_PROCMARKS = 64 };
extern int xlevel;
extern int PS_ProcMarks[PS_PROCMARKS];

// Builds the four tables and sets xlevel to 0.
void PS_inittables(void);

// ---- Text forms ------------------------------------------------------------------------------

// The display text of an object in one static buffer that the next call overwrites (printing
// operators, stack dumps).  Long names and file names are cut to fit; strings end in "...)" once
// the text reaches 118 characters.
enum { PS_OBJTEXT_SIZE = 256 };
const char* PS_objtext(const PSObject* obj);

// Writes the source form of obj to a file slot (writeobject with depth 10, the vector writer).
// Returns 0, typecheck for types without a source form (save, dictionary, file, extended, a
// procedure operator systemdict does not hold), limitcheck when the depth runs out; output already
// written stays written.
int PS_writeobject(const PSObject* obj, PSFile* out, int depth);

// The vector writer's string encryption: when PS_writeobject writes a string to `file`, it calls
// start(object) first and passes every byte through byte().  The writer fills and clears it.
// With whole set, the string is instead handed over at once (ciphers that change its length):
// whole returns the bytes to write in its place and their count in *stored, valid until its next
// call, or null when it has none (the string is then written empty).
struct PSStringHook {
  PSFile* file;
  int object;
  void (*start)(int object);
  int (*byte)(int byte);
  const uint8_t* (*whole)(int object, const uint8_t* bytes, int length, int* stored);
};
extern PSStringHook PS_StringHook;

// Order for .sorttomark and .sortarray: strings by unsigned bytes then length, names by text,
// any other pair by the whole tag byte.  <0, 0, >0.
int PS_objcompare(const PSObject* a, const PSObject* b);

// Object equality for naming values (PS_findvalue): same type; null and mark by type; boolean,
// integer, real, name, save, dictionary, file and extended by value; operator, string, arrays and
// unicode strings by value and length.
int PS_objequal(const PSObject* a, const PSObject* b);

// ---- Object makers ---------------------------------------------------------------------------

inline PSObject PS_makeint(int32_t v) {
  PSObject o{};
  o.tag = PS_INTEGER;
  o.value.i = v;
  return o;
}
inline PSObject PS_makereal(float v) {
  PSObject o{};
  o.tag = PS_REAL;
  o.value.r = v;
  return o;
}
inline PSObject PS_makebool(int v) {
  PSObject o{};
  o.tag = PS_BOOLEAN;
  o.value.i = v ? 1 : 0;
  return o;
}
inline PSObject PS_makename(uint32_t id, int executable) {
  PSObject o{};
  o.tag = static_cast<uint8_t>(PS_NAME | (executable ? PS_EXEC : 0));
  o.value.u = id;
  return o;
}
inline PSObject PS_makenull(void) { return PSObject{}; }
// The object with its executable bit set (a procedure from an array, an executable name).
inline PSObject PS_makeexecutable(PSObject o) {
  o.tag = static_cast<uint8_t>(o.tag | PS_EXEC);
  return o;
}
// The object without its executable bit (a procedure's elements written as data).
inline PSObject PS_makeliteral(PSObject o) {
  o.tag = static_cast<uint8_t>(o.tag & ~PS_EXEC);
  return o;
}
// The object without write access (a table the program keeps, a text the caller must not change).
inline PSObject PS_makereadonly(PSObject o) {
  o.tag = static_cast<uint8_t>(o.tag | PS_NOWRITE);
  return o;
}
// Attribute bits (executable, access, global, or a module's mark kept in the global bit) set or
// cleared in place; the type bits stay.
inline void PS_setattributes(PSObject* o, uint8_t bits) {
  o->tag = static_cast<uint8_t>(o->tag | (bits & ~PS_TYPEMASK));
}
inline void PS_clearattributes(PSObject* o, uint8_t bits) {
  o->tag = static_cast<uint8_t>(o->tag & ~(bits & ~PS_TYPEMASK));
}
// An object of a type, without attributes, at save level 0, its length and value zero for the
// caller to fill (objects over a module's own records, a module's own types in tag 15).
inline PSObject PS_makeoftype(uint8_t type) {
  PSObject o{};
  o.tag = static_cast<uint8_t>(type & PS_TYPEMASK);
  return o;
}
// The object of an extended record (a gstate, a font record, an editor's buffer): global when its
// header says so, stamped with the header's save level.
inline PSObject PS_makeextended(PSExtendedHeader* header) {
  PSObject o{};
  o.tag = static_cast<uint8_t>(PS_EXTENDED | ((header->flags & PS_GLOBAL) ? PS_GLOBAL : 0));
  o.savelevel = header->savelevel;
  o.value.ptr = header;
  return o;
}
// A string object over bytes the caller keeps (a table, a scratch buffer): global, never
// restored, length at most 65535.
inline PSObject PS_makestaticstring(const uint8_t* bytes, uint16_t length) {
  PSObject o{};
  o.tag = static_cast<uint8_t>(PS_STRING | PS_GLOBAL);
  o.length = length;
  o.value.bytes = const_cast<uint8_t*>(bytes);
  return o;
}
// The same over 16-bit units.
inline PSObject PS_makestaticunicode(const uint16_t* units, uint16_t length) {
  PSObject o{};
  o.tag = static_cast<uint8_t>(PS_UNICODESTRING | PS_GLOBAL);
  o.length = length;
  o.value.units = const_cast<uint16_t*>(units);
  return o;
}
// A string over bytes the caller keeps, without the global bit: a global dictionary refuses it,
// a restore never drops it.
inline PSObject PS_makelocalstring(const uint8_t* bytes, uint16_t length) {
  PSObject o{};
  o.tag = PS_STRING;
  o.length = length;
  o.value.bytes = const_cast<uint8_t*>(bytes);
  return o;
}
// An array over elements the caller keeps: global, never restored, length at most 65535.
inline PSObject PS_makestaticarray(PSObject* elements, uint16_t length) {
  PSObject o{};
  o.tag = static_cast<uint8_t>(PS_ARRAY | PS_GLOBAL);
  o.length = length;
  o.value.elements = elements;
  return o;
}
inline PSObject PS_makemark(void) {
  PSObject o{};
  o.tag = PS_MARK;
  return o;
}
