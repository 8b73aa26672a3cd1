// The PDF reader: opens one PDF file through its cross-reference data (classic tables and
// cross-reference streams along the /Prev chain), finds the catalog and the page tree, and fetches
// objects by number, also those packed in object streams.
//
// Values are parsed with the interpreter's scanner and become ordinary interpreter values in the
// current memory (local VM): the caller brackets the whole use of a file with PS_save and
// PS_restore, which frees everything the reader made, and calls PDFRead_Close before the restore
// so that the reader holds no value across it.  Stream data is not read when an object is parsed;
// its position is kept in the stream's dictionary as an integer under /stream and the data is
// opened later through SubFileDecode and the kernel's decode filters.  The reader does not
// decrypt; its users refuse files whose trailer has /Encrypt.
//
// An indirect reference inside a parsed value is a PSObject of type 15 (PS_DELETE) whose value is
// the object number and whose length field holds the generation.
//
// One file at a time, process-wide, interpreter thread only.  Nothing here throws: failures are
// error texts (null for success) and warnings through PS_message.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "pskernel/psobject.h"

struct PSFile;
struct PSDict;

// Type of the reference values the reader makes.
enum : uint8_t { PDF_REF = 15 };

inline PSObject PDFRead_MakeRef(uint32_t number, uint16_t generation) {
  PSObject o = PS_makeoftype(PDF_REF);
  o.length = generation;
  o.value.u = number;
  return o;
}

// One entry of the cross-reference table (one per object number 0 .. Size - 1).
struct XRefEntry {
  off_t offset;         // type 1: the position of "n g obj"; type 2: the object stream's number;
                        // -1 while no section has given the entry
  uint16_t generation;  // type 2: the index within the object stream
  uint16_t type;        // 0 free or unset, 1 in the file, 2 in an object stream
  PSObject value;       // the value once fetched; type 15 while not loaded
};

// The reader's state.  Vectors are the reader's own; the values they hold live in the interpreter's
// memory (see above).
struct PDFReaderState {
  int slot = -1;              // the open file's slot, -1 none
  PSFile* file = nullptr;
  off_t file_size = 0;
  off_t xref_position = 0;    // of the newest cross-reference section
  PSObject trailer{};         // the newest trailer (or cross-reference stream) dictionary
  PSObject catalog{};
  PSDict* pages = nullptr;    // the page tree root
  std::vector<PSObject> page_list;  // per page: the /Kids element as found (reference or dictionary)
  std::vector<XRefEntry> xref;
  // The page import's map: source object number -> output object number (0: not copied), and
  // whether the output object has been written.  Sized with the table.
  std::vector<uint32_t> map;
  std::vector<uint8_t> map_written;
  std::vector<uint32_t> newly_mapped;  // source numbers mapped by Preload_Objects, not yet written
  // Object streams already read: their number -> an array of their values.
  std::unordered_map<uint32_t, PSObject> object_streams;
};
extern PDFReaderState PDFR;

// The box and rotation PDFRead_GetPage found (the rotation is 0 or a multiple of 90).
extern PSObject PDFRead_PageBox;
extern int PDFRead_PageRotation;

// Interns the reader's names once.
void PDFRead_InitNames(void);

// Opens a file and reads its cross-reference data, catalog and page tree.  Null on success, else
// the error text; on failure the file may stay open: PDFRead_Close closes it.  An encrypted file
// (its trailer has /Encrypt) opens with its table and trailer only, no catalog and no pages.
const char* PDFRead_Open(const char* path);
// Closes the file and forgets every value (call it before the caller's restore).
void PDFRead_Close(void);
// True when the open file's trailer has /Encrypt.
bool PDFRead_Encrypted(void);

// Parses one complete value at the file's position (a reference at the top level is read as its
// first integer only).  Null or an error text.
const char* Parse_PDF_Object(PSFile* file, PSObject* out);
// The object n with generation g.  Null or an error text; *out is null when the object cannot be
// had (a warning is logged for objects that do not match their table entry).
const char* Fetch_Object(int n, int g, PSObject* out);
// The value under key, a reference fetched and put in its place.  1 when present and had, else 0.
int Fetch_Ref(PSDict* dict, uint32_t key, PSObject* out);
// The same for an array element; 0 for a non-array or an index out of range.
int Fetch_ArrayElement(PSObject* array, int index, PSObject* out);
// Resolves a value that may be a reference (out = value itself otherwise).  1 when had.
int PDFRead_Resolve(const PSObject* value, PSObject* out);

// Opens the decoded data of a stream dictionary: the file record to read from, or null (warned).
// filters receives the slots made, first made first; the caller closes them in reverse order
// (PDFRead_CloseFilters).  The data is always bounded by /Length.
PSFile* Open_PDF_Stream(PSDict* dict, std::vector<int>& filters);
void PDFRead_CloseFilters(std::vector<int>& filters);
// The /Length of a stream dictionary (a reference fetched and put in place) when it lies within
// the file from the data position on; -1 (warned) otherwise.
long PDFRead_StreamLength(PSDict* dict);

// Walks a page tree node, appending its pages to the page list; returns the number of pages.
int Load_Page_Tree(PSDict* node, const PSObject* media_box, int rotation, int pages);
// The page dictionary of page index (0-based) into *out (null when there is none), with its
// visible box in PDFRead_PageBox and rotation in PDFRead_PageRotation.  0 on success.
int PDFRead_GetPage(PSObject* out, int index);

// Interned names of the reader (filled by PDFRead_InitNames).
struct PDFReadNames {
  uint32_t Size, Root, Encrypt, Prev, obj, endobj, stream, endstream, Contents, Length, Filter,
      Type, Page, Pages, MediaBox, CropBox, ArtBox, TrimBox, BleedBox, Kids, Count, Resources,
      Parent, Rotate, Index, W, N, First, DecodeParms, R, null_, true_, false_, open_dict,
      close_dict, close_array, XRefStm;
};
extern PDFReadNames PDFRead_Names;
