// The common shape of every byte codec: an incremental state machine that turns input bytes into
// output bytes, fed and drained by its caller in pieces of any size.
//
// A codec record begins with a PSCodec head, so that a file slot can keep one pointer and drive
// any kind through PSCodec_Process.  The caller owns the record's memory (any allocator will
// do); the kind's Init fills it, PSCodec_Release frees what Init allocated inside it (zlib state,
// row buffers, copies of parameters).  A record owns those buffers: never copy one.  Init also
// leaves a usable record when it fails (its status is the error, Release is safe).
//
// Feeding: the caller fills a PSCodecIO with the input window, the output room and whether the
// input ends with this window (last), and calls PSCodec_Process.  The codec reads from
// in[inUsed] on and writes to out[outUsed] on, advancing both counts; it never reads past inLen
// nor writes past outLen.  It returns
//   PSC_OK   while the stream goes on: then either every input byte has been taken
//            (inUsed == inLen, and last is 0) or the output room is full (outUsed == outLen);
//            call again with more input or fresh room;
//   PSC_END  at the end of the data: a decoder met its end-of-data mark (the input after the mark
//            is left untaken, so the source stays positioned right behind it) or was told that
//            the input ended (last); an encoder has written its whole stream after last;
//   < 0      an error (PSC_ERROR_DATA: the input is malformed; the data ends here).
// PSC_END and errors are sticky: later calls take nothing, write nothing and return them again.
// A decoder may take input ahead of the output it makes (a group or a code of its format, a
// predictor row, what zlib buffers), never past its end-of-data mark; it takes a mark that
// directly follows its last data even when the output is full, so that the end is seen as soon
// as the data is.
//
// Messages: when a call leaves messagePrefix not null, the codec has something to log, in the
// system's own words: the caller logs messagePrefix and messageText (the kernel's message
// function joins them as they are) and sets messagePrefix back to null.  Some messages come with
// an error, some with a stream that goes on (a warning), one with Init (the predictor's INFO
// line).
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

enum {
  PSC_OK = 0,
  PSC_END = 1,
  PSC_ERROR_DATA = -1,    // malformed input; the kernel raises ioerror or ends the data
  PSC_ERROR_RANGE = -2,   // Init: a parameter outside its range (rangecheck)
  PSC_ERROR_MEMORY = -3,  // Init: no memory for the codec's own buffers (VMerror)
  PSC_ERROR_LIBRARY = -4  // zlib refused to start or failed inside (ioerror)
};

typedef struct PSCodecIO {
  const uint8_t* in;
  size_t inLen;
  size_t inUsed;  // bytes of in taken so far; the codec advances it
  uint8_t* out;
  size_t outLen;
  size_t outUsed;  // bytes of out written so far; the codec advances it
  int last;        // nonzero: no input follows in[inLen - 1] (the source ended, the writer closes)
} PSCodecIO;

typedef struct PSCodec PSCodec;
typedef int (*PSCodecProcessFn)(PSCodec* codec, PSCodecIO* io);
typedef void (*PSCodecReleaseFn)(PSCodec* codec);

struct PSCodec {
  PSCodecProcessFn process;
  PSCodecReleaseFn release;  // null when the kind allocates nothing
  const char* name;          // the filter's name: "ASCII85Decode", "FlateEncode", ...
  int status;                // PSC_OK while running, then the sticky PSC_END or error
  const char* messagePrefix;  // see above; null when there is nothing to log
  char messageText[96];
};

// Runs one step of any codec (the kind's process function).
int PSCodec_Process(PSCodec* codec, PSCodecIO* io);
// Frees what the kind's Init allocated; the record itself stays the caller's.  Safe to call once
// after a failed Init and after any state of the stream.
void PSCodec_Release(PSCodec* codec);

}  // extern "C"
