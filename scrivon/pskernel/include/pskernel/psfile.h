// File slots: the record every stream kind fills, the slot table and the byte access common to all
// kinds.  The kinds themselves (disk files, pipes, gzip, string streams, filters) fill the record's
// procedures; a slot is free while its save level is negative.
//
// Readers and writers use one fast path for every kind: take or put a byte while cur < limit, and
// call PS_getc or PS_putc only at the limit.
#pragma once

#include <cstdint>

#include "pskernel/psobject.h"

enum { PS_MAXFILES = 256, PS_NOFILE = 256, PS_FILEBUFFER = 256 };

enum : uint8_t {
  PS_FILE_NOREAD = 0x20,   // a write stream
  PS_FILE_NOWRITE = 0x40,  // a read stream
  PS_FILE_BINARYTOKENS = 0x07,
};

struct PSFile {
  int16_t savelevel;  // level at opening; -1 free
  uint8_t flags;
  uint8_t nameowned;  // name is a tagged copy, freed when the slot closes
  uint16_t generation;  // raised each time the slot is handed out
  uint16_t exhausted;   // the stream reached its end of data
  uint8_t* cur;
  uint8_t* limit;
  uint8_t* buffer;      // PS_FILEBUFFER bytes, kept for the life of the process
  int32_t count;        // bytes moved through the buffer; position = count - (limit - cur)
  int (*refill)(PSFile* file);
  int (*flush)(PSFile* file);
  int (*close)(PSFile* file);
  int (*seek)(PSFile* file, long position);
  uint32_t closelink;   // index + 1 of the slot to close with this one, 0 none
  int32_t source;       // a filter's source or target slot
  uint16_t sourcegeneration;
  const char* name;     // the kind or filter name, or the path or command
  // Kind state.
  int32_t word;
  void* pointer;
  void* stream;
  PSObject object;
  int32_t word2;
  int32_t word3;
};

// The record of a slot index (0..PS_NOFILE; no range check).
PSFile* PS_fileslot(int index);
// The index of a slot record.
int PS_fileindex(const PSFile* file);

// Makes the slot table (PS_MAXFILES + 1 records in the current VM) if it does not exist and marks
// every slot free.  0, or 1 when the table cannot be allocated.
int PS_resetfiles(void);

// A free slot with its buffer, cur = limit = buffer, everything else cleared and its generation
// raised; the caller sets the save level and the procedures.  No free slot: an exhausted slot with
// an empty buffer is reclaimed; else "WARNING: No more files for: " + tag, a listing, and -1.
int PS_newfile(const char* tag);

// The slow paths: -1 at the end, on a stream that cannot be read or written, or a free slot.
int PS_getc(PSFile* file);
int PS_putc(PSFile* file, int byte);
// Writes n bytes (bytes that find no room are dropped).  0.
int PS_write(PSFile* file, const void* bytes, int n);
// Each byte as two upper-case hexadecimal digits.  0.
int PS_writehex(PSFile* file, const void* bytes, int n);
// Bytes read, stopping at the end of the data.
int PS_read(PSFile* file, void* buffer, int n);
// The stream position.
long PS_fileposition(const PSFile* file);

// Flushes and closes the slot and, along the close links, the sources whose generation still
// matches.  0, or typecheck for an index outside 0..255.
int PS_closefile(int index);

// Moves the read position: the kind's seek procedure when it has one (0 = success), a disk file
// by seeking its stream, any other stream by moving back inside its buffer or reading forward.
// 1 on success, 0 when it cannot seek.
int PS_seek(PSFile* file, long position);

// ---- File objects ----------------------------------------------------------------------------

// A file object names its slot by index and carries the slot's generation in `length`, so that an
// object kept after its slot was closed and handed out again does not reach the new occupant.
// Always make file objects with PS_fileobject.
PSObject PS_fileobject(int index);

// The open slot a file object names, or null when the slot is closed, was reused since the object
// was made, or the object names no slot.
PSFile* PS_objfile(const PSObject* file);

// ---- Stream kinds ----------------------------------------------------------------------------

// Each opener returns 0 with the new slot's index in *index, or an error id: limitcheck when no
// slot is free, undefinedfilename when the file cannot be opened, typecheck for wrong operands.
// The slot's save level is 0 in global allocation mode, else the current level, so that restore
// closes it with the level.

// A disk file opened with the C library in `mode` ("rb", "wb", "ab", ...): a read stream when the
// mode starts with 'r', else a write stream.  The name is a copy of the path.
int PS_file(const char* path, const char* mode, int* index);

// A read stream over `length` bytes that the caller keeps alive and unchanged while the slot is
// open; its name is "StringDecode".
int PS_stringfile(const uint8_t* bytes, int length, int* index);

// A read stream over a string, or over an array of strings read one after another; the slot keeps
// the object.  With sfnts set, a string of odd length loses its last byte (the Type 42 padding).
int PS_stringarrayfile(const PSObject* object, int sfnts, int* index);

// True for a slot opened by PS_file (the only kind the disk seek applies to).
int PS_isdiskfile(const PSFile* file);

// ---- Filters ---------------------------------------------------------------------------------

// The built-in filters (the filter operator's names that filterdict lacks).  Takes the filter's
// operands (source or target on the operand stack, then parameters, the top last) and opens the
// filter slot: 0 with its index, or an error id (the operand count may have dropped: the caller
// puts it back).
int PS_filter(uint32_t id, int* index);

// The error a decode filter met in its data (ioerror), once its good bytes have all been read:
// the reading operators raise it; 0 when there is none.  Taking it clears it.
int PS_filtererror(PSFile* file);
