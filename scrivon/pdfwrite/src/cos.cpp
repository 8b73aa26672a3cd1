// Cos objects: the store of named objects, the page dictionaries, deep copies of PostScript
// values into the document's memory, the writer of values in PDF syntax, streams filled through
// a file slot, and the capture of page content into form XObjects.
#include "pdfwrite/cos.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>

#include "pdfwrite/pdfdoc.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfvalue.h"
#include "pdfwrite/pdfwriter.h"
#include "psgraph/psgstate.h"
#include "psgraph/psmatrix.h"
#include "pskernel/pserrors.h"
#include "pskernel/psmessage.h"
#include "pskernel/psopsets.h"
#include "pskernel/psvm.h"

// Keeps the numbered objects of one PDF document in memory while it is open and writes each of
// them at most once. Cos_StartDocument has to run first: it makes the store that maps names to
// objects, the catalog and the page dictionaries. Values put into an object go through Copy into
// blocks of g_memory, so that strings, arrays and dictionaries outlive their source. Stream bytes
// are appended directly or through a file slot, and a capture points page drawing at such a slot.
// Cos_Write marks an object as written, so entries and data must be complete before it.
// Cos_EndDocument frees everything together.
CosAtoms Cos_Atom = {};

namespace {

int Err(uint32_t e) { return static_cast<int>(e); }

// ---- The document's memory ---------------------------------------------------------------------
// Every block a copy needs, released as a whole when the document ends.  A failed copy hands its
// blocks back (Rollback), so that nothing of it stays.
struct Memory {
  // In order of allocation, so that an index into it (Mark) divides the blocks of one copy from
  // those made before.
  std::vector<void*> blocks;
  long long used = 0;
  // A bound on `used` in bytes; negative means no bound.
  long long limit = -1;

  void* Alloc(size_t n) {
    // A request for nothing still gets a block of its own, so a null result means failure and
    // nothing else. Empty strings and arrays rely on this.
    if (n == 0) n = 1;
    if (limit >= 0 && used + static_cast<long long>(n) > limit) return nullptr;
    void* p = calloc(1, n);
    if (!p) return nullptr;
    try {
      // The block has to be recorded before it is handed out. If the list cannot grow, the block
      // is freed at once, since nothing would release it later.
      blocks.push_back(p);
    } catch (...) {
      free(p);
      return nullptr;
    }
    used += static_cast<long long>(n);
    return p;
  }
  // Room for n more bytes held in containers of the objects.
  bool Charge(size_t n) {
    if (limit >= 0 && used + static_cast<long long>(n) > limit) return false;
    used += static_cast<long long>(n);
    return true;
  }
  size_t Mark() const { return blocks.size(); }
  // Frees the newest blocks first, until only those counted by the mark are left. A mark is good
  // only while nothing older has been released, and no stored value may still point into the
  // blocks freed here.
  void Rollback(size_t mark) {
    while (blocks.size() > mark) {
      free(blocks.back());
      blocks.pop_back();
    }
  }
  void Release() {
    Rollback(0);
    used = 0;
  }
};
Memory g_memory;

// ---- Objects ------------------------------------------------------------------------------------
std::vector<std::unique_ptr<CosObject>> g_objects;  // every object of the document
// A value of type PS_EXTENDED may carry a pointer that is not ours, so membership is tested by
// address before the pointer is followed. Every object in g_objects has to be here as well.
std::unordered_set<const CosObject*> g_live;        // for telling our references from others
CosObject* g_store = nullptr;                       // the named objects
std::vector<CosObject*> g_pages;                    // page index -> page dictionary
// Runs parallel to g_pages, one flag per page. Cos_WriteAll leaves out a page whose flag is still
// false.
std::vector<bool> g_pageFilled;                     // EndPage put its entries
std::vector<int> g_annotations;                     // registered on the current page, in order
bool g_actionCopy = false;                          // /Subtype becomes /S in copies

// What Cos_EndCapture needs to undo one redirection: the file and stream that page content went to
// before, and the slot to close. Captures nest, the innermost being last.
struct Capture {
  CosObject* stream;
  int file;
  PSFile* record;
  int slot;  // the COS_file
};
std::vector<Capture> g_captures;

// All three conditions matter: a document is open, it is PDF output, and the store exists. While
// Cos_StartDocument is still making the store this is false, which is why it calls Make directly.
bool DocOpen() { return PDFW.next_object != 0 && PDFW.kind == PDF_KIND_PDF && g_store; }

// The object belongs to g_objects until the document ends, and callers hold a plain pointer. Only
// a numbered object takes an output number, and it takes it last, so a failure uses none up.
CosObject* Make(uint32_t kind, bool numbered) {
  if (!g_memory.Charge(sizeof(CosObject))) return nullptr;
  CosObject* o = new (std::nothrow) CosObject;
  if (!o) return nullptr;
  try {
    g_objects.emplace_back(o);
    g_live.insert(o);
  } catch (...) {
    // Which container failed decides who frees the object: once it is in g_objects, popping it
    // deletes it, otherwise it has no owner yet and is deleted by hand.
    if (!g_objects.empty() && g_objects.back().get() == o) g_objects.pop_back();
    else delete o;
    return nullptr;
  }
  o->kind = kind;
  o->savelevel = static_cast<uint8_t>(PS_currentlevel());
  if (numbered) o->number = static_cast<uint32_t>(PDFWrite_NewObject());
  return o;
}

// The insertion point of key in the sorted entries.
std::vector<PSDictEntry>::iterator Position(CosObject* o, uint32_t key) {
  return std::lower_bound(o->entries.begin(), o->entries.end(), key,
                          [](const PSDictEntry& e, uint32_t k) { return e.key < k; });
}

// Defines key -> value (already copied).  0 or VMerror.
int Define(CosObject* o, uint32_t key, const PSObject& value) {
  auto at = Position(o, key);
  if (at != o->entries.end() && at->key == key) {
    at->value = value;
  } else {
    // The position is kept as an index because the reserve below may move the entries and make the
    // iterator invalid.
    size_t index = static_cast<size_t>(at - o->entries.begin());
    if (o->entries.size() == o->entries.capacity()) {
      // Room is charged and reserved 64 entries at a time, so the insert further down never has to
      // reallocate and cannot fail for want of memory.
      if (!g_memory.Charge(64 * sizeof(PSDictEntry))) return Err(PS_Errors.VMerror);
      try {
        o->entries.reserve(o->entries.capacity() + 64);
      } catch (...) {
        return Err(PS_Errors.VMerror);
      }
    }
    PSDictEntry e{};
    e.key = key;
    e.value = value;
    o->entries.insert(o->entries.begin() + static_cast<long>(index), e);
  }
  o->savelevel = static_cast<uint8_t>(PS_currentlevel());
  return 0;
}

const char* NameText(uint32_t id) { return PS_namestring(id); }

void Info(const char* prefix, uint32_t name) { PS_message(prefix, NameText(name)); }

bool IsArrayType(int t) { return t == PS_ARRAY || t == PS_PACKEDARRAY; }

// ---- Deep copy ------------------------------------------------------------------------------------
// Values one copy makes at the most: the value writer's bound (pdfvalue.h).  An array that holds
// another twice, that one the next twice and so on would otherwise expand until memory ends.
constexpr long kMaxCopied = 1L << 22;
// Counts down over one whole copy, shared by all levels of the recursion. Copy sets it again at
// depth 0.
long g_copyLeft = 0;

int Copy(PSObject* dst, const PSObject* src, int depth);

// The destination is assigned only after every element has been copied. On an error the blocks
// made so far stay recorded, and the outermost caller rolls them back.
int CopyElements(PSObject* dst, const PSObject* src, int depth) {
  int n = src->length;
  auto* elements = static_cast<PSObject*>(g_memory.Alloc(sizeof(PSObject) * static_cast<size_t>(n)));
  if (!elements) return Err(PS_Errors.VMerror);
  for (int i = 0; i < n; i++)
    if (int e = Copy(&elements[i], &src->value.elements[i], depth + 1)) return e;
  *dst = *src;
  dst->value.elements = elements;
  return 0;
}

int CopyDict(PSObject* dst, const PSObject* src, int depth) {
  const PSDict* d = src->value.dict;
  if (!d) {
    *dst = *src;
    return 0;
  }
  auto* header = static_cast<PSDict*>(g_memory.Alloc(sizeof(PSDict)));
  if (!header) return Err(PS_Errors.VMerror);
  // The larger of the two is taken so that the block holds every entry even if the source's
  // maximum is below its count, and otherwise keeps the free room the source had.
  int capacity = std::max<int>(d->maximum, d->count);
  auto* entries = static_cast<PSDictEntry*>(g_memory.Alloc(sizeof(PSDictEntry) * static_cast<size_t>(capacity)));
  if (!entries) return Err(PS_Errors.VMerror);
  header->kind = d->kind;
  // These two flags are not carried over: the copy's entries are one block of fixed size that
  // belongs to the document.
  header->flags = static_cast<uint8_t>(d->flags & ~(PS_DICT_DYNAMICAL | PS_DICT_GLOBAL));
  header->savelevel = static_cast<uint8_t>(PS_currentlevel());
  header->undolevel = header->savelevel;
  header->maximum = static_cast<uint16_t>(capacity);
  header->entries = entries;
  int n = 0;
  for (int i = 0; i < d->count && d->entries; i++) {
    PSDictEntry e = d->entries[i];
    // Applies at every depth, since the flag stays on for the whole copy: << /Subtype /URI >> is
    // stored as << /S /URI >>. Only keys are renamed, not values.
    if (g_actionCopy && e.key == Cos_Atom.Subtype) e.key = Cos_Atom.S;
    if (int r = Copy(&e.value, &d->entries[i].value, depth + 1)) return r;
    entries[n++] = e;
  }
  // A renamed key may have moved out of order.
  std::sort(entries, entries + n, [](const PSDictEntry& a, const PSDictEntry& b) {
    // Keys are compared as signed numbers here, whereas the entries of a CosObject are ordered as
    // unsigned ones. The two orders differ for ids with the top bit set, so the comparisons are
    // not interchangeable.
    return static_cast<int32_t>(a.key) < static_cast<int32_t>(b.key);
  });
  header->count = static_cast<uint16_t>(n);
  *dst = *src;
  dst->value.dict = header;
  return 0;
}

void Strange(const PSObject* src) {
  char text[16];
  snprintf(text, sizeof text, "%X", PS_type(src));
  PS_message("ERROR: Strange object at cos_copy: ", text);
}

int Copy(PSObject* dst, const PSObject* src, int depth) {
  if (depth == 0) g_copyLeft = kMaxCopied;
  // Depths 0 to 64 are copied, which also ends an array that contains itself. The count stops wide
  // values: arrays that each hold the next one twice make 4194303 values down to depth 21 and
  // pass, while one more level makes 8388607 and gives limitcheck.
  if (depth > 64 || --g_copyLeft < 0) return Err(PS_Errors.limitcheck);
  switch (src->tag & PS_TYPEMASK) {
    case PS_BOOLEAN:
    case PS_INTEGER:
    case PS_REAL:
    case PS_NAME:
    case PS_OPERATOR:
    case COS_OBJNUM:
      *dst = *src;
      return 0;
    case PS_EXTENDED:
      *dst = *src;
      // Only the reference is copied, not the object behind it, so objects that refer to each
      // other in a circle do not make the copy recurse.
      return 0;
    case PS_STRING: {
      auto* bytes = static_cast<uint8_t*>(g_memory.Alloc(src->length));
      if (!bytes) return Err(PS_Errors.VMerror);
      if (src->length) memcpy(bytes, src->value.bytes, src->length);
      *dst = *src;
      dst->value.bytes = bytes;
      return 0;
    }
    case PS_ARRAY:
    case PS_PACKEDARRAY:
      if ((src->tag & PS_EXEC) && src->length == 1 && PS_type(&src->value.elements[0]) == PS_NAME) {
        // {name}: the named object, made when absent.
        CosObject* o = Cos_Lookup(src->value.elements[0].value.u, Cos_Atom.undefined);
        // The lookup also gives null when no PDF document is open, and that too is reported as
        // VMerror. An object made here lives in g_objects, not in the blocks, so it stays in the
        // store even if the surrounding copy is rolled back.
        if (!o) return Err(PS_Errors.VMerror);
        *dst = Cos_Ref(o);
        return 0;
      }
      return CopyElements(dst, src, depth);
    case PS_DICT:
      return CopyDict(dst, src, depth);
    default:
      // A type without a case is logged and kept as it stands; anything it points to is still
      // shared with the source.
      Strange(src);
      *dst = *src;
      return 0;
  }
}

// ---- Writing values ---------------------------------------------------------------------------------
// The writer's own values: a value of tag 15 is a bare object number, executable names stand bare
// when they are one plain token, nested dictionaries on one line.
int OwnNumber(const PSObject& v) { return v.value.i; }

PDFValueStyle OwnStyle() {
  PDFValueStyle style;
  style.number = OwnNumber;
  return style;
}

void WriteValue(const PSObject* v, PSFile* s) { PDFWrite_Value(s, *v, OwnStyle()); }

// ---- The COS_file slot ---------------------------------------------------------------------------------
int CosFileFlush(PSFile* f) {
  size_t n = static_cast<size_t>(f->cur - f->buffer);
  auto* o = static_cast<CosObject*>(f->pointer);
  int r = 0;
  if (n) {
    if (!o || !g_live.count(o) || Cos_AppendBytes(o, f->buffer, n) != 0) r = -1;
  }
  f->count += static_cast<int32_t>(n);
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  return r;
}

int CosFileClose(PSFile* f) {
  f->pointer = nullptr;
  return 0;
}

// Binds the name again whatever it stood for before, as ThisPage needs on each new page. The
// object bound earlier stays alive.
void Name(uint32_t name, CosObject* o) {
  if (Define(g_store, name, Cos_Ref(o)) == 0) Info("INFO: Adding cos-object: ", name);
}

CosObject* PageAt(int page) {
  if (page < 0 || static_cast<size_t>(page) >= g_pages.size()) return nullptr;
  return g_pages[static_cast<size_t>(page)];
}

// Page dictionaries up to index `page`, for documents whose page count grows.
bool EnsurePage(int page) {
  // Refuses an absurd page index before the loop below would make a dictionary for every page up
  // to it.
  if (page < 0 || page > 1000000) return false;
  // Every missing page before the wanted one is made too, so indexes have no gaps: with 3 pages,
  // asking for index 4 makes indexes 3 and 4 and raises page_count to 5. The object numbers are
  // published in PDFW.page_objects, so a page can be referred to before it is drawn.
  while (g_pages.size() <= static_cast<size_t>(page)) {
    CosObject* o = Make(Cos_Atom.dict, true);
    if (!o) return false;
    g_pages.push_back(o);
    g_pageFilled.push_back(false);
    if (PDFW.page_objects.size() < g_pages.size()) PDFW.page_objects.resize(g_pages.size(), 0);
    PDFW.page_objects[g_pages.size() - 1] = static_cast<int>(o->number);
  }
  if (PDFW.page_count < static_cast<int>(g_pages.size())) PDFW.page_count = static_cast<int>(g_pages.size());
  return true;
}

PSObject NameObject(uint32_t id) { return PS_makename(id, 0); }

int PutNumber(CosObject* o, uint32_t key, int number) {
  PSObject v = Cos_Number(number);
  return Cos_Put(o, key, &v);
}

int PutName(CosObject* o, uint32_t key, uint32_t name) {
  PSObject v = NameObject(name);
  return Cos_Put(o, key, &v);
}

}  // namespace

// ---- Atoms -----------------------------------------------------------------------------------------
void Cos_InternAtoms(void) {
  // OBJ is the first atom filled in, so a value other than 0 there means the table has been
  // interned already. The ids are kept across documents.
  if (Cos_Atom.OBJ) return;
  struct {
    uint32_t* id;
    const char* text;
  } atoms[] = {{&Cos_Atom.OBJ, "OBJ"},
               {&Cos_Atom.PUT, "PUT"},
               {&Cos_Atom.PUTINTERVAL, "PUTINTERVAL"},
               {&Cos_Atom.APPEND, "APPEND"},
               {&Cos_Atom.CLOSE, "CLOSE"},
               {&Cos_Atom.ANN, "ANN"},
               {&Cos_Atom.IMPORT, "IMPORT"},
               {&Cos_Atom.File, "File"},
               {&Cos_Atom._objdef, "_objdef"},
               {&Cos_Atom.type, "type"},
               {&Cos_Atom.undefined, "undefined"},
               {&Cos_Atom.array, "array"},
               {&Cos_Atom.dict, "dict"},
               {&Cos_Atom.stream, "stream"},
               {&Cos_Atom.Catalog, "Catalog"},
               {&Cos_Atom.DocInfo, "DocInfo"},
               {&Cos_Atom.PageN, "Page#"},
               {&Cos_Atom.ThisPage, "ThisPage"},
               {&Cos_Atom.PrevPage, "PrevPage"},
               {&Cos_Atom.NextPage, "NextPage"},
               {&Cos_Atom.Type, "Type"},
               {&Cos_Atom.Dests, "Dests"},
               {&Cos_Atom.Pages, "Pages"},
               {&Cos_Atom.Outlines, "Outlines"},
               {&Cos_Atom.Page, "Page"},
               {&Cos_Atom.Parent, "Parent"},
               {&Cos_Atom.Resources, "Resources"},
               {&Cos_Atom.ProcSet, "ProcSet"},
               {&Cos_Atom.Contents, "Contents"},
               {&Cos_Atom.Annots, "Annots"},
               {&Cos_Atom.Count, "Count"},
               {&Cos_Atom.Kids, "Kids"},
               {&Cos_Atom.Length, "Length"},
               {&Cos_Atom.Rect, "Rect"},
               {&Cos_Atom.Border, "Border"},
               {&Cos_Atom.View, "View"},
               {&Cos_Atom.Dest, "Dest"},
               {&Cos_Atom.Next, "Next"},
               {&Cos_Atom.Prev, "Prev"},
               {&Cos_Atom.Fit, "Fit"},
               {&Cos_Atom.Action, "Action"},
               {&Cos_Atom.A, "A"},
               {&Cos_Atom.Color, "Color"},
               {&Cos_Atom.C, "C"},
               {&Cos_Atom.ModDate, "ModDate"},
               {&Cos_Atom.M, "M"},
               {&Cos_Atom.Title, "Title"},
               {&Cos_Atom.T, "T"},
               {&Cos_Atom.Subtype, "Subtype"},
               {&Cos_Atom.S, "S"},
               {&Cos_Atom.BP, "BP"},
               {&Cos_Atom.EP, "EP"},
               {&Cos_Atom.SP, "SP"},
               {&Cos_Atom.XObject, "XObject"},
               {&Cos_Atom.BBox, "BBox"},
               {&Cos_Atom.Form, "Form"},
               {&Cos_Atom.Annot, "Annot"},
               {&Cos_Atom.SetTransparency, "SetTransparency"},
               {&Cos_Atom.CA, "CA"},
               {&Cos_Atom.ca, "ca"},
               {&Cos_Atom.MediaBox, "MediaBox"},
               {&Cos_Atom.Filter, "Filter"}};
  for (auto& a : atoms) *a.id = PS_name(a.text, 0);
}

// ---- Objects and values ----------------------------------------------------------------------------
const PSObject* CosObject::Find(uint32_t key) const {
  auto at = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const PSDictEntry& e, uint32_t k) { return e.key < k; });
  return at != entries.end() && at->key == key ? &at->value : nullptr;
}

// The size of the data as collected. In an encrypted document the /Length that Cos_Write puts is
// that of the encrypted bytes and may differ.
size_t CosObject::StreamLength() const {
  size_t n = 0;
  for (const std::string& c : chunks) n += c.size();
  return n;
}

PSObject Cos_Ref(CosObject* object) {
  PSObject v = PS_makeoftype(PS_EXTENDED);
  v.value.ptr = object;
  return v;
}

// Gives null for any other type and for a pointer that is not an object of the current document,
// so callers can pass values straight from the interpreter.
CosObject* Cos_Deref(const PSObject* value) {
  if (!value || PS_type(value) != PS_EXTENDED) return nullptr;
  auto* o = static_cast<CosObject*>(value->value.ptr);
  return g_live.count(o) ? o : nullptr;
}

PSObject Cos_Number(int object) {
  PSObject v = PS_makeoftype(COS_OBJNUM);
  v.value.i = object;
  return v;
}

CosObject* Cos_Find(uint32_t name) {
  if (!DocOpen()) return nullptr;
  return Cos_Deref(g_store->Find(name));
}

// An object found under the name is returned whatever its kind, so a caller that needs a certain
// kind has to check it. With kind 0 nothing is made and a missing name is only logged.
CosObject* Cos_Lookup(uint32_t name, uint32_t kind) {
  if (!DocOpen()) return nullptr;
  if (CosObject* o = Cos_Find(name)) return o;
  if (!kind) {
    PS_message("WARNING: Access to undefined cos object: ", NameText(name));
    return nullptr;
  }
  // The number is taken now, at the first mention, so references to the object can be written
  // before its content is known.
  CosObject* o = Make(kind, true);
  if (!o) return nullptr;
  if (Define(g_store, name, Cos_Ref(o)) != 0) return nullptr;
  Info("INFO: Adding cos-object: ", name);
  return o;
}

CosObject* Cos_New(uint32_t kind) {
  if (!DocOpen()) return nullptr;
  return Make(kind, true);
}

// Gives an existing object a further name. Several names may share one object, since Cos_Write
// writes it only the first time.
int Cos_Name(uint32_t name, CosObject* object) {
  if (!DocOpen()) return 0;
  if (!object) return Err(PS_Errors.invalidaccess);
  if (int e = Define(g_store, name, Cos_Ref(object))) return e;
  Info("INFO: Adding cos-object: ", name);
  return 0;
}

std::vector<uint32_t> Cos_Names(void) {
  std::vector<uint32_t> names;
  if (g_store)
    for (const PSDictEntry& e : g_store->entries) names.push_back(e.key);
  return names;
}

CosObject* Cos_PageObject(int page) { return DocOpen() ? PageAt(page) : nullptr; }

// The result is built in a local value, so on an error the destination is untouched and all blocks
// of the attempt are freed.
int Cos_Copy(PSObject* destination, const PSObject* source) {
  size_t mark = g_memory.Mark();
  PSObject copy{};
  int e = Copy(&copy, source, 0);
  if (e) {
    g_memory.Rollback(mark);
    return e;
  }
  *destination = copy;
  return 0;
}

// Has no way to report an error: when the copy fails the destination is the source value itself
// and shares its memory.
PSObject* cos_copy(PSObject* destination, const PSObject* source) {
  if (Cos_Copy(destination, source) != 0) *destination = *source;
  return destination;
}

// On success the caller's value is replaced by the stored copy, so both then point into the
// document's memory. With no PDF document open it returns 0 and leaves the value alone.
int Cos_Put(CosObject* object, uint32_t key, PSObject* value) {
  if (!DocOpen()) return 0;
  if (!object) return Err(PS_Errors.invalidaccess);
  size_t mark = g_memory.Mark();
  PSObject copy{};
  if (int e = Copy(&copy, value, 0)) {
    g_memory.Rollback(mark);
    return e;
  }
  if (int e = Define(object, key, copy)) {
    // Freeing is allowed here because Define failed before it stored the copy, so no entry points
    // to the blocks.
    g_memory.Rollback(mark);
    return e;
  }
  *value = copy;
  return 0;
}

// The renaming reaches the keys of dictionaries inside the value, not `key` itself. The flag is
// global and has to be cleared on every path, as later copies would be renamed too.
int Cos_PutAction(CosObject* object, uint32_t key, PSObject* value) {
  g_actionCopy = true;
  int e = Cos_Put(object, key, value);
  g_actionCopy = false;
  return e;
}

void Cos_MapPoint(float x, float y, float* px, float* py) {
  // User space goes to device space by the current matrix, then to page space by 72 points per
  // 1000 units. With a page 792 points high, the device point (1000, -2000) becomes (72, 648).
  Matrix_Transform(GC.CTM, &x, &y);
  *px = x * 0.072f;
  *py = y * 0.072f + PDFWrite_PageHeight();
}

// Only /Rect and /BBox arrays of exactly four elements are mapped, as two corner points. All other
// values go to Cos_Put unchanged.
int Cos_PutMapped(CosObject* object, uint32_t key, PSObject* value) {
  if (!DocOpen()) return 0;
  if ((key == Cos_Atom.Rect || key == Cos_Atom.BBox) && IsArrayType(PS_type(value)) && value->length == 4) {
    float n[4];
    for (int i = 0; i < 4; i++) {
      const PSObject* e = &value->value.elements[i];
      // An element that is not a number counts as 0.
      n[i] = PS_type(e) == PS_INTEGER ? static_cast<float>(e->value.i) : PS_type(e) == PS_REAL ? e->value.r : 0.0f;
    }
    PSObject mapped[4];
    for (int c = 0; c < 2; c++) {
      float x = 0, y = 0;
      Cos_MapPoint(n[2 * c], n[2 * c + 1], &x, &y);
      mapped[2 * c] = PS_makereal(x);
      mapped[2 * c + 1] = PS_makereal(y);
    }
    PSObject array = PS_makeoftype(PS_ARRAY);
    array.length = 4;
    array.value.elements = mapped;
    int e = Cos_Put(object, key, &array);
    // `mapped` lives on this function's stack. Handing `array` back is right only because a
    // successful Cos_Put has made it point to the stored copy.
    if (e == 0) *value = array;
    return e;
  }
  return Cos_Put(object, key, value);
}

int Cos_AppendBytes(CosObject* object, const void* bytes, size_t length) {
  if (!DocOpen()) return 0;
  if (!object || object->kind != Cos_Atom.stream) return Err(PS_Errors.invalidaccess);
  // The 32 bytes beyond the data allow for the chunk's own record, so that many tiny appends count
  // against the limit too.
  if (!g_memory.Charge(length + 32)) return Err(PS_Errors.VMerror);
  try {
    object->chunks.emplace_back(static_cast<const char*>(bytes), length);
  } catch (...) {
    return Err(PS_Errors.VMerror);
  }
  return 0;
}

// Reads from the slot's present position until it gives no more bytes, and leaves it open. Pieces
// appended before an error stay in the stream.
int Cos_AppendFile(CosObject* object, int slot) {
  if (!DocOpen()) return 0;
  if (!object || object->kind != Cos_Atom.stream) return Err(PS_Errors.invalidaccess);
  if (slot < 0 || slot >= PS_NOFILE) return Err(PS_Errors.invalidaccess);
  PSFile* f = PS_fileslot(slot);
  if (f->savelevel < 0 || (f->flags & PS_FILE_NOREAD)) return Err(PS_Errors.invalidaccess);
  uint8_t piece[256];
  for (;;) {
    int n = PS_read(f, piece, sizeof piece);
    if (n <= 0) break;
    if (int e = Cos_AppendBytes(object, piece, static_cast<size_t>(n))) return e;
  }
  return 0;
}

int COS_file(CosObject* object, int* slot) {
  if (!DocOpen()) return 0;
  if (!object || object->kind != Cos_Atom.stream) return Err(PS_Errors.invalidaccess);
  int index = PS_newfile("COS_file");
  if (index < 0) return Err(PS_Errors.limitcheck);
  PSFile* f = PS_fileslot(index);
  f->savelevel = 0;  // the writer's own: a restore of the document does not close it
  f->flags = PS_FILE_NOREAD;
  f->flush = CosFileFlush;
  f->close = CosFileClose;
  f->count = PS_FILEBUFFER;
  f->cur = f->buffer;
  // The limit is the end of the buffer, so CosFileFlush sees at most PS_FILEBUFFER bytes at a
  // time.
  f->limit = f->buffer + PS_FILEBUFFER;
  f->pointer = object;
  f->name = "COS_stream";
  *slot = index;
  return 0;
}

int Cos_BeginCapture(CosObject* stream) {
  if (!DocOpen()) return 0;
  if (!stream || stream->kind != Cos_Atom.stream) return Err(PS_Errors.typecheck);
  // Open text and pending clip changes are finished while cur_stream is still the old one. Done
  // after the switch, their operators would land in the form instead of the page.
  PDFWrite_EndText();
  PDFWrite_SyncClip();
  int slot = -1;
  if (int e = COS_file(stream, &slot)) return e;
  try {
    // The old file and stream are saved before they are replaced; if the entry cannot be stored,
    // the new slot is closed and drawing goes on where it was.
    g_captures.push_back({stream, PDFW.cur_file, PDFW.cur_stream, slot});
  } catch (...) {
    PS_closefile(slot);
    return Err(PS_Errors.VMerror);
  }
  PDFW.cur_file = slot;
  PDFW.cur_stream = PS_fileslot(slot);
  return 0;
}

int Cos_EndCapture(void) {
  if (g_captures.empty()) return 0;
  PDFWrite_EndText();
  PDFWrite_SyncClip();
  // The next drawing writes its colours again: the form and the page differ in what they set.
  PDFW.written.fill_color = 0xFFFFFFFFu;
  // A packed colour uses only the low 24 bits, so this value equals none and the comparison with
  // the next colour fails.
  PDFW.written.stroke_color = 0xFFFFFFFFu;
  Capture c = g_captures.back();
  g_captures.pop_back();
  // The slot is closed before the object is written, since bytes that reached the stream after
  // Cos_Write would never be output.
  PS_closefile(c.slot);
  PDFW.cur_file = c.file;
  PDFW.cur_stream = c.record;
  if (DocOpen() && g_live.count(c.stream)) {
    Cos_Write(c.stream);
    // The form is listed among the XObjects of the page being drawn, so that the page can paint it
    // by name.
    Cos_UsePageXObject(static_cast<int>(c.stream->number));
  }
  return 1;
}

// The resource name follows from the object number: object 12 is listed as /Im10012 12 0 R. A form
// used several times on one page is listed once.
void Cos_UsePageXObject(int object) {
  for (const PDFPageXObject& x : PDFW.page_xobjects)
    if (x.object == object && x.image_number == object + 10000) return;
  PDFW.page_xobjects.push_back({object, object + 10000});
}

void Cos_WriteValue(const PSObject* value, PSFile* stream) {
  if (value && stream) WriteValue(value, stream);
}

// Returns 1 when the object was written now, and 0 when it was written before or cannot be.
// Entries put in later no longer reach the output.
int Cos_Write(CosObject* o) {
  if (PDFW.next_object == 0 || !o || o->written) return 0;
  PSFile* s = PDFW.main_stream;
  if (!s) return 0;
  if (o->kind != Cos_Atom.array && o->kind != Cos_Atom.dict && o->kind != Cos_Atom.stream) {
    PS_message("ERROR: dumping cos-object of unknown type ", NameText(o->kind));
    return 0;
  }
  std::string data;
  if (o->kind == Cos_Atom.stream) {
    for (const std::string& c : o->chunks) data += c;
    std::vector<uint8_t> encrypted;
    if (PDFCrypt_Active() &&
        PDFCrypt_Encrypt(static_cast<int>(o->number), data.data(), data.size(), encrypted))
      data.assign(encrypted.begin(), encrypted.end());
    PSObject length = PS_makeint(static_cast<int32_t>(data.size()));
    // Replaces any /Length given by a mark. It is set after encryption because it has to count the
    // bytes that are really stored.
    Define(o, Cos_Atom.Length, length);
  }
  // This records the offset and makes the object current_obj, for which its strings are encrypted,
  // so it has to come before any value is written.
  PDFWrite_BeginObject(static_cast<int>(o->number));
  if (o->kind == Cos_Atom.array) {
    PDFWrite_String(s, "[");
    uint32_t next = 0;
    bool first = true;
    for (const PSDictEntry& e : o->entries) {
      // The keys of an array object are its indexes, and gaps are filled: with only 0 and 3 set,
      // `next` is 1 after the first value, so null is written for 1 and 2 before the value of 3.
      for (; next < e.key; next++) PDFWrite_String(s, "null ");
      if (!first) PDFWrite_String(s, " ");
      WriteValue(&e.value, s);
      first = false;
      next = e.key + 1;
    }
    PDFWrite_String(s, "]");
  } else {
    PDFWrite_String(s, "<<\n");
    PDFWrite_Entries(s, o->entries.data(), o->entries.size(), OwnStyle());
    if (!o->raw.empty()) {
      // Ready-made dictionary text goes inside the brackets as it stands, after the entries. It is
      // not checked against them for repeated keys.
      PDFWrite_String(s, o->raw.c_str());
      PDFWrite_String(s, "\n");
    }
    PDFWrite_String(s, ">>");
    if (o->kind == Cos_Atom.stream) {
      PDFWrite_String(s, "\nstream\n");
      PDFWrite_Bytes(s, data.data(), data.size());
      PDFWrite_String(s, "\nendstream");
    }
  }
  PDFWrite_String(s, "\nendobj\n");
  o->written = true;
  return 1;
}

// ---- The document ---------------------------------------------------------------------------------------
void Cos_EndDocument(void) {
  // Captures still open: the content goes back to the page's own file.
  if (!g_captures.empty()) {
    // The outermost capture holds the page's own file; inner ones hold only the slots of other
    // captures, which are closed below.
    PDFW.cur_file = g_captures.front().file;
    PDFW.cur_stream = g_captures.front().record;
  }
  while (!g_captures.empty()) {
    PS_closefile(g_captures.back().slot);
    g_captures.pop_back();
  }
  // Done after the slots are closed and before the objects are deleted, so that the set never
  // holds the address of a deleted object.
  g_live.clear();
  g_objects.clear();
  g_store = nullptr;
  g_pages.clear();
  g_pageFilled.clear();
  g_annotations.clear();
  g_memory.Release();
}

// Expects the caller to have set PDFW.next_object already, as that is what marks a document as
// open and numbers the objects. Anything left of an earlier document is dropped first. Returns 0
// when the document cannot be set up.
int Cos_StartDocument(int page_count) {
  Cos_InternAtoms();
  Cos_EndDocument();
  if (PDFW.next_object == 0) return 0;
  g_store = Make(Cos_Atom.dict, false);
  if (!g_store) return 0;
  // Cos_Lookup works only when DocOpen is true, so both the store and the kind must be set before
  // the three objects are made.
  PDFW.kind = PDF_KIND_PDF;
  CosObject* catalog = Cos_Lookup(Cos_Atom.Catalog, Cos_Atom.dict);
  CosObject* info = Cos_Lookup(Cos_Atom.DocInfo, Cos_Atom.dict);
  CosObject* pages = Cos_Lookup(Cos_Atom.Pages, Cos_Atom.dict);
  if (!catalog || !info || !pages) return 0;
  PDFW.catalog_obj = static_cast<int>(catalog->number);
  PDFW.info_obj = static_cast<int>(info->number);
  PDFW.pages_obj = static_cast<int>(pages->number);
  PDFW.page_objects.assign(static_cast<size_t>(std::max(page_count, 0)), 0);
  if (page_count > 0 && !EnsurePage(page_count - 1)) return 0;
  return 1;
}

void Cos_BeginPage(int page) {
  g_annotations.clear();
  if (!DocOpen()) return;
  if (!EnsurePage(page)) return;
  int last = static_cast<int>(g_pages.size()) - 1;
  Name(Cos_Atom.ThisPage, PageAt(page));
  // At either end the name stands for the page itself: on the first page PrevPage is that page,
  // and on the last one NextPage is.
  Name(Cos_Atom.PrevPage, PageAt(page > 0 ? page - 1 : 0));
  Name(Cos_Atom.NextPage, PageAt(page < last ? page + 1 : last));
}

void Cos_PutPageEntries(int page, int resources, int contents, int annots) {
  if (!DocOpen()) return;
  if (!EnsurePage(page)) return;
  CosObject* d = PageAt(page);
  PutName(d, Cos_Atom.Type, Cos_Atom.Page);
  PutNumber(d, Cos_Atom.Parent, PDFW.pages_obj);
  PutNumber(d, Cos_Atom.Resources, resources);
  PutNumber(d, Cos_Atom.ProcSet, PDFW.procset_obj);
  PutNumber(d, Cos_Atom.Contents, contents);
  // Without annotations of the writer's own, an /Annots entry put by a mark is left in place.
  if (annots) PutNumber(d, Cos_Atom.Annots, annots);
  // A box already put by a mark wins over the page size.
  if (!d->Find(Cos_Atom.MediaBox)) {
    float w = 0, h = 0;
    PDFWrite_MediaSize(&w, &h);
    PSObject box[4] = {PS_makeint(0), PS_makeint(0), PS_makereal(w), PS_makereal(h)};
    PSObject array = PS_makeoftype(PS_ARRAY);
    array.length = 4;
    array.value.elements = box;
    Cos_Put(d, Cos_Atom.MediaBox, &array);
  }
  g_pageFilled[static_cast<size_t>(page)] = true;
}

std::vector<int>& Cos_PageAnnotations(void) { return g_annotations; }

// Must run before Cos_WriteAll, which writes the catalog and the page tree for good. Kind 0 in the
// lookups means that neither is made here, and one that a name has since bound to something other
// than a dictionary is skipped.
void Cos_FinishCatalog(int outlines, int dests, const std::vector<int>& kids) {
  if (!DocOpen()) return;
  if (CosObject* catalog = Cos_Lookup(Cos_Atom.Catalog, 0); catalog && catalog->kind == Cos_Atom.dict) {
    PS_message("PDFWrite: ", "Revision of Catalog/Root object ...");
    PutName(catalog, Cos_Atom.Type, Cos_Atom.Catalog);
    PutNumber(catalog, Cos_Atom.Pages, PDFW.pages_obj);
    if (outlines) PutNumber(catalog, Cos_Atom.Outlines, outlines);
    if (dests) PutNumber(catalog, Cos_Atom.Dests, dests);
  }
  if (CosObject* pages = Cos_Lookup(Cos_Atom.Pages, 0); pages && pages->kind == Cos_Atom.dict) {
    PS_message("PDFWrite: ", "Revision Pages object ...");
    PutName(pages, Cos_Atom.Type, Cos_Atom.Pages);
    PSObject count = PS_makeint(static_cast<int32_t>(kids.size()));
    Cos_Put(pages, Cos_Atom.Count, &count);
    std::vector<PSObject> refs;
    for (int k : kids) refs.push_back(Cos_Number(k));
    PSObject array = PS_makeoftype(PS_ARRAY);
    array.length = static_cast<uint16_t>(std::min<size_t>(refs.size(), 65535));
    array.value.elements = refs.empty() ? nullptr : refs.data();
    Cos_Put(pages, Cos_Atom.Kids, &array);
  }
}

// Reaches the named objects and the pages only. An object from Cos_New that has neither a name nor
// a page needs its own call to Cos_Write.
void Cos_WriteAll(void) {
  if (!DocOpen()) {
    PS_message("ERROR: Absent ", "Writing COS object ...");
    return;
  }
  PS_message("PDFWrite: ", "Writing COS objects ...");
  // Writing may name further objects: walk a copy of the names.
  std::vector<PSDictEntry> named = g_store->entries;
  for (const PSDictEntry& e : named) {
    // These three are moving aliases of page dictionaries, which the second loop writes.
    if (e.key == Cos_Atom.ThisPage || e.key == Cos_Atom.PrevPage || e.key == Cos_Atom.NextPage) continue;
    CosObject* o = Cos_Deref(&e.value);
    if (!o) {
      PS_message("WARNING: Ignoring invalid object: ", NameText(e.key));
      continue;
    }
    // A page dictionary named by a mark is written with the pages, when its page was.
    bool page = std::find(g_pages.begin(), g_pages.end(), o) != g_pages.end();
    if (page) continue;
    Info("INFO: Saving cos object: ", e.key);
    Cos_Write(o);
  }
  for (size_t i = 0; i < g_pages.size(); i++) {
    // A dictionary made ahead for a page that never ended has no contents or parent and is left
    // out.
    if (!g_pageFilled[i]) continue;
    char name[32];
    snprintf(name, sizeof name, "Page%zu", i + 1);
    if (!g_pages[i]) {
      PS_message("WARNING: Ignoring invalid page object: ", name);
      continue;
    }
    PS_message("INFO: Saving page cos object: ", name);
    Cos_Write(g_pages[i]);
  }
}

// Writes the value at once under a new number and returns that number, or 0 when there is nothing
// to write to. No copy is made, so the value only has to last for the call, and equal values get
// separate objects.
int PDFWrite_SaveObject(const PSObject* value) {
  if (PDFW.next_object == 0 || PDFW.kind != PDF_KIND_PDF || !value || !PDFW.main_stream) return 0;
  int n = PDFWrite_NewObject();
  PDFWrite_BeginObject(n);
  WriteValue(value, PDFW.main_stream);
  PDFWrite_String(PDFW.main_stream, "\nendobj\n");
  return n;
}

// Takes the number of an annotation object for the current page; Cos_BeginPage empties the list.
void PDFWrite_RegisterAnnotation(int object, int) {
  if (PDFW.next_object == 0 || object <= 0) return;
  g_annotations.push_back(object);
}

// The allowance is counted from what is in use at the call: with 5000 bytes used, an argument of
// 1000 sets the limit to 6000. A negative argument removes it.
void Cos_SetMemoryLimit(long long bytes) { g_memory.limit = bytes < 0 ? -1 : g_memory.used + bytes; }
