// Cos objects: PDF objects built in memory while a document is written and written out later as
// one numbered object each.  The named objects of pdfmark, the Catalog, DocInfo and Pages
// dictionaries, one dictionary per page, annotations, form XObjects captured from page content and
// the objects of imported pages are all cos objects.
//
// Everything here belongs to the document being written: StartDoc of a PDF document makes the
// store, the next StartDoc or EndDoc releases it with every object and every value copied into
// it.  Without a PDF document (PDFW.next_object 0) every operation does nothing and returns 0
// (or null).
//
// Values: a value stored into a cos object is a deep copy (strings, arrays and dictionaries are
// copied into the document's memory).  A value that refers to a cos object is a PSObject of type
// PS_EXTENDED whose value.ptr is the CosObject (Cos_Ref); a value of tag COS_OBJNUM holds a bare
// object number (Cos_Number).  Both are written as indirect references "n 0 R ".
//
// Errors are PostScript error name ids (PS_Errors), 0 for success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pskernel/psdict.h"
#include "pskernel/psfile.h"
#include "pskernel/psobject.h"

// The tag of a value that holds a bare object number (value.i).
enum : uint8_t { COS_OBJNUM = 15 };

// The name atoms of the writer's document model, interned once per process (Cos_InternAtoms).
struct CosAtoms {
  uint32_t OBJ, PUT, PUTINTERVAL, APPEND, CLOSE, ANN, IMPORT, File, _objdef, type, undefined, array, dict,
      stream, Catalog, DocInfo, PageN, ThisPage, PrevPage, NextPage, Type, Dests, Pages, Outlines, Page, Parent,
      Resources, ProcSet, Contents, Annots, Count, Kids, Length, Rect, Border, View, Dest, Next, Prev, Fit,
      Action, A, Color, C, ModDate, M, Title, T, Subtype, S, BP, EP, SP, XObject, BBox, Form, Annot,
      SetTransparency, CA, ca, MediaBox, Filter;
};
extern CosAtoms Cos_Atom;
void Cos_InternAtoms(void);

// One cos object.  Its first eight bytes have the layout of an extended record's header
// (PSExtendedHeader): the kind's name id first.
struct CosObject {
  uint32_t kind;          // Cos_Atom.undefined, array, dict or stream
  uint8_t unused[2] = {0, 0};
  uint8_t flags = 0;
  uint8_t savelevel = 0;
  uint32_t number = 0;    // its PDF object number
  bool written = false;
  // Sorted by key: a dictionary's key is a name id, an array's the element index.
  std::vector<PSDictEntry> entries;
  // A stream's data, in order of arrival.
  std::vector<std::string> chunks;
  // A dictionary's entries in PDF syntax written as they are after the others.
  std::string raw;

  // The entry of key, null when absent.
  const PSObject* Find(uint32_t key) const;
  size_t StreamLength() const;
};

// A value that refers to the object; the object of such a value (null for other values).
PSObject Cos_Ref(CosObject* object);
CosObject* Cos_Deref(const PSObject* value);
// A value holding a bare object number (written "n 0 R ").
PSObject Cos_Number(int object);

// The store.  Cos_StartDocument (in pdfparts.h) makes it; these find and add named objects.
// Cos_Lookup: the named object; absent and kind nonzero: made with that kind ("INFO: Adding
// cos-object: "); absent and kind 0: "WARNING: Access to undefined cos object: " and null.  A
// store entry that is no cos object counts as absent.
CosObject* Cos_Lookup(uint32_t name, uint32_t kind);
// The named object or null, without any message.
CosObject* Cos_Find(uint32_t name);
// A new unnamed object with the next object number.  Null without a document or memory.
CosObject* Cos_New(uint32_t kind);
// Stores the object under the name ("INFO: Adding cos-object: ").  0 or VMerror.
int Cos_Name(uint32_t name, CosObject* object);
// The names of the store in key order (for tools and tests).
std::vector<uint32_t> Cos_Names(void);

// The page dictionary of a page index (0-based), null outside the document's pages.
CosObject* Cos_PageObject(int page);

// Puts a deep copy of *value under key (the caller's value is replaced by the copy).  0, VMerror
// when the document's memory is exhausted (the object keeps what it had), limitcheck for a value
// nested more than 64 deep or of more than 2^22 values (one that holds an array many times over),
// invalidaccess for a null object.
int Cos_Put(CosObject* object, uint32_t key, PSObject* value);
// Cos_Put for an annotation's /Action value: every key /Subtype of the copy becomes /S, at any
// depth.
int Cos_PutAction(CosObject* object, uint32_t key, PSObject* value);
// Cos_Put, with an array of four numbers under /Rect or /BBox mapped from user space to PDF page
// coordinates first (the current matrix, then 0.072 and the page height added to y).
int Cos_PutMapped(CosObject* object, uint32_t key, PSObject* value);
// A stream's data: a copy of the bytes as one chunk; the whole of a readable file slot in pieces
// of up to 256 bytes.  0, VMerror, invalidaccess when the object is no stream (or the slot cannot
// be read).
int Cos_AppendBytes(CosObject* object, const void* bytes, size_t length);
int Cos_AppendFile(CosObject* object, int slot);
// A write slot named "COS_file" whose bytes land in the stream (each flush one chunk).  0 with the
// slot in *slot, limitcheck when no slot is free, invalidaccess when the object is no stream.
int COS_file(CosObject* object, int* slot);

// Capture of page content into a form XObject (/BP ... /EP): the writer's content stream becomes
// a COS_file on the stream until Cos_EndCapture (in pdfparts.h) writes the stream object,
// registers it as the XObject /Im<number + 10000> of the current page and puts the content
// stream back.  0 or an error id.
int Cos_BeginCapture(CosObject* stream);

// Writes the object once (an array, dictionary or stream; another kind logs "ERROR: dumping
// cos-object of unknown type ").  1, or 0 without a document or for a null object.
int Cos_Write(CosObject* object);

// The deep copy of source into destination: 0 or VMerror (nothing of the copy stays then).
int Cos_Copy(PSObject* destination, const PSObject* source);
// The same with the copy as the result (a failed copy leaves the source's bits).
PSObject* cos_copy(PSObject* destination, const PSObject* source);
// Writes a value in PDF syntax (names with #XX escapes, executable arrays in brackets).
void Cos_WriteValue(const PSObject* value, PSFile* stream);

// The /Rect mapping of one point: user space through the current matrix, times 0.072, the page
// height added to y.
void Cos_MapPoint(float x, float y, float* px, float* py);
// Registers XObject `object` on the current page as /Im<object + 10000> (once per page).
void Cos_UsePageXObject(int object);

// Makes the document's memory refuse allocations beyond `bytes` from now on (negative: no limit);
// for tests of the exhausted pool.
void Cos_SetMemoryLimit(long long bytes);
