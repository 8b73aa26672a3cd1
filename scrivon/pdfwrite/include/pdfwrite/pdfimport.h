// The page import: a page of another PDF file becomes a form XObject of the PDF being written,
// with its resources and every object they reach copied under new object numbers.  Content
// streams and the other streams are copied byte for byte with their own filters; a page whose
// contents are an array of streams gets one stream of the decoded parts.
//
// The source is read with the PDF reader (pdfreader.h) inside an interpreter save and restore:
// only the output objects written and the form (a cos object) survive an import.  Encrypted
// sources are refused.  Every call needs a PDF document being written (PDFW.next_object != 0).
#pragma once

#include <cstdint>

#include "pskernel/psobject.h"

struct CosObject;

// Imports page index (0-based) of the file as the form stored under name (a name id; 0: unnamed).
// 0 imported, 1 refused because the file is encrypted, 2 the file cannot be opened or read.
int Import_PDF(uint32_t name, const char* path, int page);

// The page of the open reader as a form: the name id when the form was made (nonzero also for an
// unnamed form), 1 when the page has no /Contents, 0 when it is out of range or unusable.  The
// reader's object map decides which source objects are written: an object already copied for an
// earlier page of the same open file is referred to again, not written twice.
uint32_t Import_Page(int page, uint32_t name);

// Writes a value of the source file in PDF syntax with its references mapped; a stream
// dictionary (one holding /stream) is followed by its data copied from the source.
void Write_Imported_Value(const PSObject* value, struct PSFile* stream);

// Appends the decoded data of a source stream to a cos stream: 1, 0 after a warning, or an error
// id of the cos stream.
int Append_Decoded_Stream(CosObject* stream, struct PSDict* source);

// ---- Several pages of one file (pagerender's copy) ---------------------------------------------

// Opens a file for the page forms below: 0, 1 encrypted, 2 cannot be opened or read (the message
// logged).  The file stays open, with its object map, until PDFImport_Close.
int PDFImport_Open(const char* path);
int PDFImport_PageCount(void);
// The last form made by Import_Page: its object number, its box [x0 y0 x1 y1] (0 when the page has
// none usable) and the matrix it was given (identity without one).
struct PDFImportedForm {
  int object;
  bool has_box;
  float box[4];
  float matrix[6];
};
const PDFImportedForm& PDFImport_LastForm(void);
// Closes the file and restores the interpreter to the state before PDFImport_Open.
void PDFImport_Close(void);
