// vectrix: one page of a PDF file as an Encapsulated PostScript file whose page calls the /PDF
// ProcSet resource of the program that reads it.
//
// The writers below work on the PDF reader's open file (pdfreader/pdfreader.h) and write to the
// one output stream set with Vectrix_SetOutput, strictly in order.  Nothing of the PDF runs here:
// values are written as data (literal names, hex strings, numbers), and of a content stream's
// executable tokens only the PDF operators and the bracket and constant names are written as
// executable names; everything else is dropped with a warning.  Problems of the document are
// warnings through PS_message and the item is skipped; no writer ends the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct PSObject;
struct PSDict;

// The output.  Every write is checked: after the first failure nothing more is written and
// Vectrix_OutputFailed is true (the program reports it and ends with 2).
void Vectrix_SetOutput(FILE* out);
bool Vectrix_OutputFailed(void);
void Vectrix_Write(const char* text);
void Vectrix_WriteBytes(const void* bytes, size_t n);
void Vectrix_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Interns the writers' names (after PDFRead_InitNames).
void Vectrix_InitNames(void);

// Writes one value; context is the name id of the key the value stands under (0: none), which
// selects the ColorSpace, Resources and XObject rules.  Nesting deeper than 32 and a dictionary or
// array met again while it is being written are written as null (warned).
void Write_PS_Value(const PSObject* value, uint32_t context);
// Copies one content stream (a stream dictionary), embedding the XObjects of xobjects (the
// page's XObject resource dictionary, or null) where they are used.
void Copy_Content_Stream(PSDict* stream, PSDict* xobjects);
// The page's Contents: a stream or an array of streams.  0 only for a wrong type.
int Write_Page_Contents(const PSObject* contents, PSDict* xobjects);
// 1 when page index's own Resources hold category (and, when name is not 0, the category's
// dictionary holds name).
int Fetch_Page_Resources(int index, uint32_t category, uint32_t name);

// Writes page index (0-based): its resources, then its contents between BeginPage and EndPage.
// 0 when there is no such page or it is not a dictionary.
int Write_Page(int index);
void Write_Page_Resources(PSDict* resources);
void Write_Font_Resource(PSDict* fonts);
int Embed_Font_Program(PSDict* font, const char* name);
// A FontFile3 stream (CFF, CID-keyed CFF, or OpenType with a "CFF " table) of font as a Type 1
// program defined under name; the descendant of a Type 0 font (Subtype CIDFontType0) names its
// glyphs by CID.  0 when the stream cannot be read.
int Vectrix_EmbedCFF(PSDict* font, PSDict* file, const char* name);
void Write_Encoding(PSDict* font);

// Text helpers shared by the writers and the program.
// A name as PostScript: "/name" (literal) when all its bytes are regular name characters, else
// "<hex> cvn" (with " cvx" added for executable).  The empty name is "<> cvn".
void Vectrix_WriteName(uint32_t id, bool literal);
// The text Vectrix_WriteName writes.
std::string Vectrix_NameForm(uint32_t id, bool literal);
// The name's text as it may stand in a comment: itself when regular, else <hex>.
const char* Vectrix_CommentName(uint32_t id);
// A PostScript string literal's inside: ( ) \ escaped, bytes outside 32..126 as \ooo.
void Vectrix_WriteEscaped(const char* text);
