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
  uint16_t running;     // runs of the slot going on now (restore leaves such a slot open)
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
// Writes n bytes.  0, or -1 when some found no room (they are dropped): the stream cannot be
// written or its flush failed (a full disk, a reader that went away).
int PS_write(PSFile* file, const void* bytes, int n);
// Each byte as two upper-case hexadecimal digits.  0 or -1 as PS_write.
int PS_writehex(PSFile* file, const void* bytes, int n);
// Bytes read, stopping at the end of the data.
int PS_read(PSFile* file, void* buffer, int n);
// The stream position.
long PS_fileposition(const PSFile* file);

// Flushes and closes the slot and, along the close links, the sources whose generation still
// matches.  0; typecheck for an index outside 0..255; ioerror when the slot's own flush or close
// failed (bytes were lost; the slot is closed all the same).
int PS_closefile(int index);

// Sends what a write stream holds on towards its file (the buffer through the kind's flush, and
// a stdio stream's own buffer into the system).  0, or -1 when that failed or the slot cannot be
// written.
int PS_flushfile(PSFile* file);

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

// Gives a write stream just opened by PS_file a C library buffer of 64 KB instead of the system's
// block size, for an output of many megabytes: 0, or -1 when the slot is no such stream or the
// buffer could not be had (the stream then writes as before).  Before the first write only.
int PS_widenwritebuffer(int index);

// A read stream over `length` bytes that the caller keeps alive and unchanged while the slot is
// open; its name is "StringDecode".
int PS_stringfile(const uint8_t* bytes, int length, int* index);

// A read stream over a string, or over an array of strings read one after another; the slot keeps
// the object.  With sfnts set, a string of odd length loses its last byte (the Type 42 padding).
int PS_stringarrayfile(const PSObject* object, int sfnts, int* index);

// True for a slot opened by PS_file (the only kind the disk seek applies to).
int PS_isdiskfile(const PSFile* file);

// A pipe to a program started from `command` without a shell: the command is split into words
// by the rules of the platform's command lines (a '<' redirection included); a program named
// without a folder is looked up in PATH.  mode "rb" reads the program's output, "wb" writes its
// input; the pipe flags in force decide whether its error output joins a read pipe.  Failure logs
// "ERROR: popen: " with the reason and gives undefinedfilename.  The name is a copy of the
// command.  Writing to a program that has ended fails (ioerror), it never ends this process.
int PS_pipefile(const char* command, const char* mode, int* index);
// The exit status of the program of the last pipe closed (-1 when it could not be had, or no
// pipe has been closed yet).
int PS_pipeexitcode(void);

// A gzip-compressed disk file through zlib's gzip functions: mode "rb" reads, "wb" writes.  Its
// close reports a failed write of the compressed data.
int GZ_file(const char* path, const char* mode, int* index);

// ---- Filters ---------------------------------------------------------------------------------

// The built-in filters (the filter operator's names that filterdict lacks).  Takes the filter's
// operands (source or target on the operand stack, then parameters, the top last) and opens the
// filter slot: 0 with its index, or an error id (the operand count may have dropped: the caller
// puts it back).
int PS_filter(uint32_t id, int* index);
// The compression level of the FlateEncode filters opened from now on: 0 to 9, or -1 for zlib's
// default (its initial value).
extern int PS_FlateLevel;

struct PSDict;
// Binds a filter's source: a file gives its own slot (close link 0); a string or a procedure a
// new inner read stream (".StringDecode.", ".ProcDecode.") that closes with the filter (close
// link = its index + 1).  Another object: "Prepare_FilterSource: " "Wrong source Type" and
// typecheck; a closed file ioerror, a write stream invalidaccess; no slot limitcheck.
int Prepare_FilterSource(const PSObject* source, int* index, uint32_t* closelink, const char* tag);
// The key CloseSource of a parameter dictionary (null: none): 0 with *value set when present, or
// typecheck for a value that is no boolean.
int Get_CloseSource(const PSDict* dict, int* value);

// The error a decode filter met in its data (ioerror), once its good bytes have all been read:
// the reading operators raise it; 0 when there is none.  Taking it clears it.  For a write stream,
// the error its last failed flush met (a procedure target that returned no string: typecheck).
int PS_filtererror(PSFile* file);

// An ASCII85Decode slot over an open read slot (the scanner's <~ ~> strings): its index, or -1
// when no slot is left.  Closing it leaves the source open.
int ASCII85_Open(int source);

// For a ReusableStreamDecode slot the bytes still to read (its length minus its position); -1
// for any other slot.
int PS_bytesleft(const PSFile* file);

// ---- The chunk buffer ------------------------------------------------------------------------
// One chain of memory chunks per process: a BufferWrite filter's flushes append to it (the data
// stays pending after the filter is closed), BufferRead takes it back chunk by chunk.  A
// BufferWrite slot's position is the number of bytes written through it.

// Writes every pending chunk into the slot (its byte writing) and empties the chain.  0, or -1
// when a write failed (the chain is emptied all the same).
int PS_flushbufferchunks(PSFile* file);
// Moves the data collected by BufferWrite slot `buffer` from byte `position` on (the chain, then
// the slot's own buffer) into `target`, and cuts the collected data back to position, so that
// writing goes on there.  0; rangecheck when position lies outside the data
// ("CopyBuffer-Error: " with the reason); typecheck when buffer is no BufferWrite slot; ioerror
// when the target refused bytes (the data is cut back all the same).  A null target only cuts.
int CopyBuffer(PSFile* buffer, long position, PSFile* target);

// ---- eexec -----------------------------------------------------------------------------------
// Decrypts n bytes in place with the Type 1 font encryption and returns the key after them.
extern "C" unsigned eexec_Decrypt(uint8_t* bytes, int n, unsigned key);
