// DVI and XDV documents: the record, its fonts, the document cache, the file scan and the one
// byte reader through which pages are read from a file or from the TeX engine's buffer.
//
// A document lives from its first Open_DVI to the end of the process.  A file document holds no
// open file between calls; an engine document reflects the engine's DVIBUF_Header (dviview.h).
// Positions are byte offsets into the file or the engine's buffer.  Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

struct AppFont;
struct DVIBUF_Header;

struct TeXFont {
  TeXFont* next;
  uint32_t number;      // the DVI font number
  int32_t scaled;       // DVI units (XDV native fonts: the point size in 2^-16 pt)
  AppFont* font;
};

struct DVIHeaderSpecial {
  DVIHeaderSpecial* next;
  uint32_t size;        // text length + 1
  char* text;
};

struct DVI_Document {
  DVI_Document* next;           // the document cache, newest first
  FILE* file;                   // open only while a scan or a page read is under way
  DVIBUF_Header* dvibuf;        // the engine's buffer; null for a file
  int32_t state;                // 0 new, 1 rescanned, 2 from the cache made current, 3 already current
  uint32_t id;                  // 2 DVI, 7 XDV
  float zoom;
  char* path;                   // the cache key (engine documents: '*' before the file name)
  char* comment;
  int64_t size;                 // file size when last scanned; 0 for the engine
  uint32_t num, den, mag;
  float magf;
  int32_t page;
  int32_t pages;
  uint32_t maxstack;
  int32_t maxheight, maxwidth;
  int64_t* offsets;             // pages + 1 bop positions; [pages] is the post command
  int32_t* count0;              // pages + 1 \count0 values
  char** colorstacks;           // per page, or null
  char** backgrounds;           // per page, or null
  TeXFont* fonts;               // most recently used first
  char* headers;                // ';'-joined header files of the first page
  DVIHeaderSpecial* headerspecials;
  char* papersize;
  uint32_t landscape;
  int32_t ownsTables;           // 1: offsets and count0 are this record's own (file documents)
};

// The newest document of the cache, and the one the page view shows.
extern DVI_Document* DVI_DocumentCache;
extern DVI_Document* DVI_CurrentDocument;

// Opens a DVI or XDV file by path (relative to the current folder), or the engine's buffer when
// engine is nonzero or the name begins with '*'.  Makes the document's folder current.  Null when
// the file cannot be opened (also with ".dvi" added) or its scan fails.
DVI_Document* Open_DVI(const char* name, DVI_Document* current, int engine);
// Preamble, postamble, fonts, global specials and the page directory of the open file.  1 or 0.
int Scan_DVI_File(DVI_Document* doc, FILE* file);
// Makes the document's folder current (nothing for null).
void Chdir_To_Document(DVI_Document* doc);
// The font definition whose opcode the reader has just given: k 1..4 (fnt_def1..4) or 252.
int Define_DVI_Font(DVI_Document* doc, int k);
// The document's font of that number, moved to the front; null when it has none.
TeXFont* DVI_FindFont(DVI_Document* doc, uint32_t number);

// ---- The byte reader ---------------------------------------------------------------------------

// Sources: a file of the document (read in large blocks), or the engine's buffer.  A byte past the
// end of the source reads as 255.
void DVI_ReadFrom(FILE* file, int64_t position);
void DVI_ReadFromEngine(DVIBUF_Header* header, int64_t position);
void DVI_ReadNothing(void);
// Moves to position in the current source (the buffered bytes are dropped).
void DVI_Seek(int64_t position);
uint8_t DVI_Get_Byte(void);
uint32_t DVI_Get_Unsigned(int n);
int32_t DVI_Get_Signed(int n);
int64_t DVI_Position(void);
// True when the source holds the byte at position (the last byte of a range about to be read).
bool DVI_Holds(int64_t position);

// Where the reader stands, for nested page reads: restoring it drops the buffered bytes.
struct DVIReaderMark {
  FILE* file;
  DVIBUF_Header* engine;
  int64_t position;
};
DVIReaderMark DVI_SaveReader(void);
void DVI_RestoreReader(const DVIReaderMark& mark);

// For tests: forget every document of the cache.
void DVI_ForgetDocuments(void);
