// The built-in filters: file slots whose refill or flush runs a byte codec between the slot and
// its source or target slot.
//
// A filter slot keeps its codec (and, for a decoder with a predictor, the predictor and the buffer
// between the two) in one heap record that its close procedure frees.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "filters.h"
#include "kernelops.h"
#include "pscodecs/pscodecs.h"

using namespace kops;

namespace {


// The filters of the table, in its order.
enum Kind {
  kBufferWrite, kBufferRead, kEexecEncode, kEexecDecode, kPFBDecode, kASCII85Decode, kASCIIHexDecode,
  kLZWDecode, kLZWEncode, kRunLengthDecode, kFlateEncode, kFlateDecode, kProcDecode, kStringDecode,
  kSubFileDecode, kNullEncode, kReusableStreamDecode, kKinds
};

union AnyCodec {
  PSCodec head;
  PSC_ASCIIHexDecode asciihex;
  PSC_ASCII85Decode ascii85;
  PSC_RunLengthDecode runlength;
  PSC_LZWDecode lzw;
  PSC_LZWEncode lzwencode;
  PSC_FlateDecode flate;
  PSC_FlateEncode flateencode;
  PSC_SubFileDecode subfile;
  PSC_NullEncode null;
  PSC_eexecDecode eexec;
  PSC_eexecEncode eexecencode;
  PSC_PFBDecode pfb;
};

struct FilterState {
  AnyCodec codec;
  PSC_PredictorDecode predictor;
  bool hasPredictor = false;
  bool codecLive = false;
  int firstStatus = PSC_OK;  // the first codec's status when a predictor follows it
  uint8_t middle[PS_FILEBUFFER];
  size_t middlePos = 0, middleLen = 0;
  int sourceError = 0;  // the error with which the source's data ended (a damaged source filter)
  bool sourceDry = false;  // the source's refill has just given nothing: its end, no second try
  // A window wider than the slot's own buffer, for FlateDecode without a predictor: inflate runs
  // its fast loop only with room for a whole match in its output, which 256 bytes rarely leave.
  std::unique_ptr<uint8_t[]> wide;
  // A window for a source that is a disk file, wider than the file's own: the source's window
  // points into it after a wide read (see WideRead) until the filter gives the rest back.
  std::unique_ptr<uint8_t[]> input;
  int sourceSeekable = -1;  // the disk source can seek back (1) or not (0); -1 not asked yet
};

constexpr size_t kWideWindow = 32768;
constexpr size_t kInputWindow = 16384;

bool InInput(const FilterState* st, const uint8_t* p) {
  const auto at = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(st->input.get());
  return st->input && at >= start && at <= start + kInputWindow;
}

// Refills a disk source whose window is empty as its own refill would, but kInputWindow bytes at
// a time into the filter's input window: the codec then runs over wide windows rather than over
// the file's 256 bytes.  The bytes the filter leaves go back to the source when it closes
// (GiveBack), so the file reads on from where the filter's data ended, as it would have.  False
// when the source is no such file (a pipe or a terminal cannot seek back): refill it as usual.
bool WideRead(FilterState* st, PSFile* src) {
  if (src->refill != PS_StdioRefill || !PS_isdiskfile(src) || !src->stream || st->sourceSeekable == 0) return false;
  FILE* stream = static_cast<FILE*>(src->stream);
  if (st->sourceSeekable < 0) st->sourceSeekable = ftell(stream) >= 0 ? 1 : 0;
  if (!st->sourceSeekable) return false;
  if (!st->input) st->input.reset(new (std::nothrow) uint8_t[kInputWindow]);
  if (!st->input) return false;
  size_t n = fread(st->input.get(), 1, kInputWindow, stream);
  if (n) {
    src->cur = st->input.get();
    src->limit = src->cur + n;
  } else {
    src->cur = src->limit = src->buffer;
  }
  src->count = static_cast<int32_t>(static_cast<uint32_t>(src->count) + static_cast<uint32_t>(n));
  return true;
}

PSFile* SourceOf(PSFile* f);

// Before the filter's state goes: a source window that still lies in the input window moves into
// the source's own buffer when it fits, else the file seeks back over it.
void GiveBack(PSFile* f, FilterState* st) {
  PSFile* src = st->input ? SourceOf(f) : nullptr;
  if (!src || !InInput(st, src->cur) || !InInput(st, src->limit)) return;
  const size_t left = static_cast<size_t>(src->limit - src->cur);
  if (left <= PS_FILEBUFFER) {
    memmove(src->buffer, src->cur, left);
    src->cur = src->buffer;
    src->limit = src->buffer + left;
    return;
  }
  FILE* stream = static_cast<FILE*>(src->stream);
  if (stream && fseek(stream, -static_cast<long>(left), SEEK_CUR) == 0) {
    src->count = static_cast<int32_t>(static_cast<uint32_t>(src->count) - static_cast<uint32_t>(left));
    src->cur = src->limit = src->buffer;
    return;
  }
  // The file cannot go back after all: the window stays where it is, and its memory with it.
  (void)st->input.release();
}

void Log(PSCodec* c) {
  if (c->messagePrefix) {
    PS_message(c->messagePrefix, c->messageText);
    c->messagePrefix = nullptr;
  }
}

// The input of a codec whose source has ended (codecs may copy from it, never more than 0 bytes).
const uint8_t kNoBytes[1] = {0};

// The source slot while it is still the one the filter was bound to.
PSFile* SourceOf(PSFile* f) {
  if (f->source < 0 || f->source >= PS_MAXFILES) return nullptr;
  PSFile* s = PS_fileslot(f->source);
  if (!s || s->savelevel < 0 || s->generation != f->sourcegeneration || (s->flags & PS_FILE_NOREAD)) return nullptr;
  return s;
}

int DecodeRefill(PSFile* f);
bool StillOpen(const PSFile* f, uint16_t generation);

// eexecDecode over PFBDecode: the PFB filter writes each byte of a binary segment as two
// hexadecimal digits, which the eexec decoder turns back into that byte.  While the PFB filter's
// window is empty, the segment's bytes go from the PFB filter's source to the eexec decoder as
// they are, and the PFB decoder moves over them as if their digits had been read.  Adds to io's
// output until it is full, the segment ends or the PFB filter's source has no more bytes now.
// False when the eexec filter was closed meanwhile (by a procedure source's PostScript).
bool CipherFromPFB(PSFile* f, PSFile* pfb, PSCodecIO* io) {
  if (f->word2 != kEexecDecode || pfb->refill != DecodeRefill || pfb->word2 != kPFBDecode || pfb->exhausted) return true;
  auto* pst = static_cast<FilterState*>(pfb->pointer);
  PSFile* file = SourceOf(pfb);
  if (!pst || !file || pfb->cur < pfb->limit) return true;
  auto* est = static_cast<FilterState*>(f->pointer);
  if (!est) return true;
  PSC_eexecDecode* eexec = &est->codec.eexec;
  PSC_PFBDecode* codec = &pst->codec.pfb;
  // A source's refill may run PostScript (a procedure source), which may close either filter.
  const uint16_t pfbGeneration = pfb->generation, eexecGeneration = f->generation;
  auto bothOpen = [&] {
    return StillOpen(pfb, pfbGeneration) && pfb->pointer == pst && StillOpen(f, eexecGeneration) && f->pointer == est &&
           SourceOf(pfb) == file;
  };
  if (codec->lowDigit >= 0 && eexec->high >= 0 && io->outUsed < io->outLen) {
    // The PFB filter's window ended between a byte's two digits: the second completes the pair.
    const uint8_t digit = static_cast<uint8_t>(codec->lowDigit);
    PSCodecIO one{};
    one.in = &digit;
    one.inLen = 1;
    one.out = io->out + io->outUsed;
    one.outLen = io->outLen - io->outUsed;
    if (PSCodec_Process(&eexec->head, &one) != PSC_OK || one.inUsed != 1) return true;
    codec->lowDigit = -1;
    io->outUsed += one.outUsed;
    pfb->count = static_cast<int32_t>(static_cast<uint32_t>(pfb->count) + 1u);
  }
  while (io->outUsed < io->outLen) {
    size_t left = PSC_PFBDecode_BinaryLeft(codec);
    if (!left) return true;
    if (file->cur >= file->limit) {
      if (file->refill) file->refill(file);
      if (!bothOpen()) return StillOpen(f, eexecGeneration) && f->pointer == est;
      if (file->cur >= file->limit) {
        pst->sourceDry = true;
        return true;
      }
    }
    size_t window = static_cast<size_t>(file->limit - file->cur);
    PSCodecIO part{};
    part.in = file->cur;
    part.inLen = window < left ? window : left;
    part.out = io->out;
    part.outLen = io->outLen;
    part.outUsed = io->outUsed;
    if (!PSC_eexecDecode_HexBytes(eexec, &part)) return true;
    file->cur += part.inUsed;
    PSC_PFBDecode_PassBinary(codec, part.inUsed);
    pfb->count = static_cast<int32_t>(static_cast<uint32_t>(pfb->count) + 2u * static_cast<uint32_t>(part.inUsed));
    io->outUsed = part.outUsed;
  }
  return true;
}

// Runs a decoder over the source until its output room is full or its data ends.  *closed: the
// filter was closed meanwhile, by the PostScript of a procedure source's refill; its state (the
// codec and out among it) is then gone and neither may be touched again.
int Produce(PSFile* f, PSCodec* codec, uint8_t* out, size_t room, size_t* made, bool* closed) {
  auto* st = static_cast<FilterState*>(f->pointer);
  const uint16_t generation = f->generation;
  *closed = false;
  PSFile* src = SourceOf(f);
  PSCodecIO io{};
  io.in = kNoBytes;
  io.out = out;
  io.outLen = room;
  if (src) {
    io.in = src->cur;
    io.inLen = static_cast<size_t>(src->limit - src->cur);
  }
  io.last = src ? 0 : 1;
  int status;
  // Each pass either fills the room, ends the data or empties the source's window; the source
  // ends after finitely many windows, so the loop ends.
  for (;;) {
    status = PSCodec_Process(codec, &io);
    if (src) src->cur += io.inUsed;
    Log(codec);
    if (status != PSC_OK || io.outUsed == io.outLen) break;
    if (src && src->cur >= src->limit) {
      if (!CipherFromPFB(f, src, &io) || io.outUsed == io.outLen) break;
    }
    const bool dry = st->sourceDry;  // read before the refill, whose PostScript may close this filter
    st->sourceDry = false;
    if (src && src->refill && src->cur >= src->limit && !dry) {
      if (!WideRead(st, src)) src->refill(src);
      if (!StillOpen(f, generation) || f->pointer != st) {
        *closed = true;  // made may lie in the freed state: left as it is
        return PSC_END;
      }
      src = SourceOf(f);  // the refill's PostScript may have closed the source
    }
    if (!src || src->cur >= src->limit) {
      // A source filter whose data was damaged hands its error on: this filter's data is cut too.
      if (src && !st->sourceError) st->sourceError = PS_filtererror(src);
      io.last = 1;
      io.in = kNoBytes;
      io.inLen = 0;
    } else {
      io.in = src->cur;
      io.inLen = static_cast<size_t>(src->limit - src->cur);
    }
    io.inUsed = 0;
  }
  *made = io.outUsed;
  return status;
}

// What a decoder's status leaves in the slot after it made `made` more bytes.
void DecodeStatus(PSFile* f, int status, size_t made) {
  auto* st = static_cast<FilterState*>(f->pointer);
  if (status != PSC_OK) f->exhausted = 1;
  // Damaged data is an error of the reading operator once the good bytes before it are read.
  if (status < 0)
    f->word3 = Err(status == PSC_ERROR_MEMORY ? PS_Errors.VMerror : PS_Errors.ioerror);
  else if (status == PSC_END && st->sourceError)
    f->word3 = st->sourceError;
  f->count = static_cast<int32_t>(static_cast<uint32_t>(f->count) + static_cast<uint32_t>(made));
}

int DecodeRefill(PSFile* f) {
  auto* st = static_cast<FilterState*>(f->pointer);
  f->cur = f->limit = f->buffer;
  if (!st || f->exhausted) return -1;
  size_t made = 0;
  int status;
  bool closed = false;
  uint8_t* window = f->buffer;
  if (st->wide) {
    window = st->wide.get();
    status = Produce(f, &st->codec.head, window, kWideWindow, &made, &closed);
    if (closed) return -1;
  } else if (!st->hasPredictor) {
    status = Produce(f, &st->codec.head, f->buffer, PS_FILEBUFFER, &made, &closed);
    if (closed) return -1;
  } else {
    for (;;) {
      if (st->middlePos >= st->middleLen && st->firstStatus == PSC_OK) {
        st->middlePos = 0;
        const int first = Produce(f, &st->codec.head, st->middle, sizeof st->middle, &st->middleLen, &closed);
        if (closed) return -1;
        st->firstStatus = first;
      }
      PSCodecIO io{};
      io.in = st->middle + st->middlePos;
      io.inLen = st->middleLen - st->middlePos;
      io.out = f->buffer + made;
      io.outLen = PS_FILEBUFFER - made;
      io.last = st->firstStatus != PSC_OK;
      status = PSCodec_Process(&st->predictor.head, &io);
      st->middlePos += io.inUsed;
      made += io.outUsed;
      Log(&st->predictor.head);
      if (status != PSC_OK || made == PS_FILEBUFFER) break;
    }
    if (status == PSC_END && st->firstStatus < 0) status = st->firstStatus;
  }
  DecodeStatus(f, status, made);
  f->cur = window;
  f->limit = window + made;
  return made ? static_cast<int>(made) : -1;
}

void Release(PSFile* f) {
  auto* st = static_cast<FilterState*>(f->pointer);
  f->pointer = nullptr;
  if (!st) return;
  GiveBack(f, st);
  if (st->codecLive) PSCodec_Release(&st->codec.head);
  if (st->hasPredictor) PSCodec_Release(&st->predictor.head);
  delete st;
}

int DecodeClose(PSFile* f) {
  Release(f);
  return 0;
}

// What Encode answers when the filter was closed while it wrote to its target (a procedure
// target's PostScript closed it): its state is gone, and its slot may be another file's by now.
constexpr int kEncoderClosed = -2;

// Feeds n bytes (or the end, with last) through an encoder into the target.  -1 when the codec
// failed or the target refused bytes (they are lost); kEncoderClosed as above.
int Encode(PSFile* f, const uint8_t* bytes, size_t n, int last) {
  auto* st = static_cast<FilterState*>(f->pointer);
  if (!st) return -1;
  const uint16_t generation = f->generation;
  PSFile* target = (f->source >= 0 && f->source < PS_MAXFILES) ? PS_fileslot(f->source) : nullptr;
  if (target && (target->savelevel < 0 || target->generation != f->sourcegeneration)) target = nullptr;
  PSCodecIO io{};
  io.in = bytes ? bytes : kNoBytes;
  io.inLen = n;
  io.last = last;
  uint8_t out[PS_FILEBUFFER];
  int result = 0;
  for (;;) {
    io.out = out;
    io.outLen = sizeof out;
    io.outUsed = 0;
    int status = PSCodec_Process(&st->codec.head, &io);
    Log(&st->codec.head);
    if (io.outUsed && (!target || PS_write(target, out, static_cast<int>(io.outUsed)) != 0)) result = -1;
    if (!StillOpen(f, generation) || f->pointer != st) return kEncoderClosed;
    if (status < 0) return -1;
    if (status == PSC_END) return result;
    if (io.outUsed < io.outLen && io.inUsed == io.inLen && !last) return result;
  }
}

int EncodeFlush(PSFile* f) {
  size_t n = static_cast<size_t>(f->cur - f->buffer);
  int r = Encode(f, f->buffer, n, 0);
  if (r == kEncoderClosed) return -1;
  f->count = static_cast<int32_t>(static_cast<uint32_t>(f->count) + static_cast<uint32_t>(n));
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  return r;
}

int EncodeClose(PSFile* f) {
  int r = Encode(f, nullptr, 0, 1);
  if (r == kEncoderClosed) return -1;  // closed from within: released there
  Release(f);
  return r;
}

// ---- Procedure sources and targets ------------------------------------------------------------
// The procedure runs on the interpreter's operand stack, above the operands of the operator that
// reads or writes (operators read theirs in place).  A procedure that takes more than it gives
// back would pull those from under the operator: the objects the stack held are put back.

enum { kGuarded = 8 };

struct StackGuard {
  int depth;
  int kept;
  PSObject saved[kGuarded];
  StackGuard() : depth(PS_VStackCount), kept(depth < kGuarded ? depth : kGuarded) {
    for (int i = 0; i < kept; i++) saved[i] = PS_VStack[depth - kept + i];
  }
  // Takes the procedure's result (the top object, when it left one above the depth it started
  // at) and leaves the stack as it found it.  False when there was no result.
  bool Take(PSObject* result) {
    bool returned = PS_VStackCount >= depth + 1;
    if (returned) *result = PS_VStack[PS_VStackCount - 1];
    Reset();
    return returned;
  }
  void Reset() {
    if (PS_VStackCount < depth)
      for (int i = 0; i < kept; i++) PS_VStack[depth - kept + i] = saved[i];
    PS_VStackCount = depth;
  }
};

// A slot still open with the generation it had.
bool StillOpen(const PSFile* f, uint16_t generation) { return f->savelevel >= 0 && f->generation == generation; }

// Logs a ProcDecode failure and runs the error handler for it.
void ProcFailure(const char* what, int error, const PSObject* proc) {
  PS_message("ProcDecode_Read ERROR: ", what);
  if (error) {
    PS_recorderror(error, nullptr, proc);
    PS_handleerror(error);
  }
}

// word: 1 while the procedure runs (a procedure that reads its own stream gets its end).
int ProcRefill(PSFile* f) {
  f->cur = f->limit = f->buffer;
  if (f->exhausted || f->word || PS_ClosingFiles) return -1;
  PSObject proc = f->object;
  uint16_t generation = f->generation;
  StackGuard guard;
  f->word = 1;
  int r = PS_execvalue(&proc, nullptr);
  PSObject result{};
  bool returned = guard.Take(&result);
  if (!StillOpen(f, generation)) return -1;
  f->word = 0;
  f->exhausted = 1;  // until a string comes
  if (r) {
    PS_message("ProcDecode_Read ERROR: ", "Execution Error");
    PS_handleerror(r);
    return -1;
  }
  if (!returned) {
    ProcFailure("No return", 0, &proc);
    return -1;
  }
  if (Type(&result) != PS_STRING) {
    ProcFailure("Wrong Type", Err(PS_Errors.typecheck), &proc);
    return -1;
  }
  if (result.length == 0) return -1;
  f->exhausted = 0;
  f->cur = result.value.bytes;
  f->limit = result.value.bytes + result.length;
  f->count = static_cast<int32_t>(static_cast<uint32_t>(f->count) + result.length);
  return result.length;
}

// A write stream whose flushes hand the written bytes to a procedure: (bytes) true proc ->
// string; the string it gives is where the next bytes go.  pointer: the window's start; word3:
// the error of the last flush.
int ProcTargetFlush(PSFile* f) {
  uint8_t* start = static_cast<uint8_t*>(f->pointer);
  if (!start) start = f->buffer;
  int n = static_cast<int>(f->cur - start);
  if (n == 0) return 0;
  f->count = static_cast<int32_t>(static_cast<uint32_t>(f->count) + static_cast<uint32_t>(n));
  // While slots are being closed (restore among them) no PostScript may run: the closefile
  // operator hands the last bytes over before it closes.
  if (PS_ClosingFiles || f->word) {
    f->cur = start;
    return n ? -1 : 0;
  }
  PSObject bytes{};
  bytes.tag = PS_STRING;
  bytes.length = static_cast<uint16_t>(n);
  bytes.value.bytes = start;
  PSObject proc = f->object;
  uint16_t generation = f->generation;
  StackGuard guard;
  PS_VStack[PS_VStackCount++] = bytes;
  PS_VStack[PS_VStackCount++] = PS_makebool(1);
  f->word = 1;
  int r = PS_execvalue(&proc, nullptr);
  PSObject result{};
  bool returned = guard.Take(&result);
  if (!StillOpen(f, generation)) return -1;
  f->word = 0;
  f->pointer = f->buffer;
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  if (r) {
    f->word3 = Err(PS_Errors.ioerror);
    return -1;
  }
  if (!returned || Type(&result) != PS_STRING) {
    f->word3 = Err(PS_Errors.typecheck);
    return -1;
  }
  if (result.length > 0 && !(result.tag & PS_NOWRITE)) {
    f->pointer = result.value.bytes;
    f->cur = result.value.bytes;
    f->limit = result.value.bytes + result.length;
  }
  return 0;
}

// ---- Operands ------------------------------------------------------------------------------

bool IsDict(const PSObject* o) { return Type(o) == PS_DICT && o->value.dict; }

const PSObject* Lookup(const PSDict* d, const char* key) {
  if (!d) return nullptr;
  int i = PS_known(d, PS_name(key, 0));
  return i < 0 ? nullptr : &d->entries[i].value;
}

int IntKey(const PSDict* d, const char* key, int* value) {
  const PSObject* o = Lookup(d, key);
  if (!o) return 0;
  if (Type(o) != PS_INTEGER) return Typecheck();
  *value = o->value.i;
  return 0;
}

int BoolKey(const PSDict* d, const char* key, int* value) {
  const PSObject* o = Lookup(d, key);
  if (!o) return 0;
  if (Type(o) != PS_BOOLEAN) return Typecheck();
  *value = o->value.i ? 1 : 0;
  return 0;
}

// A string stream's seek: the window is the whole string.
int StringWindowSeek(PSFile* f, long position) {
  long length = f->object.length;
  long at = position < 0 ? 0 : (position > length ? length : position);
  f->cur = f->object.value.bytes + at;
  f->limit = f->object.value.bytes + length;
  f->count = static_cast<int32_t>(length);
  return 0;
}

// A read or write stream over a string's own bytes, kept alive by the slot's object.
void StringInit(PSFile* f, const PSObject* s, bool write, const char* name) {
  f->name = name;
  f->flags = write ? PS_FILE_NOREAD : PS_FILE_NOWRITE;
  f->object = *s;
  f->cur = s->value.bytes;
  f->limit = s->value.bytes + s->length;
  f->count = s->length;
  if (!write) f->seek = StringWindowSeek;
  f->savelevel = static_cast<int16_t>(PS_stamplevel());
}

int StringSlot(const PSObject* s, bool write, int* index) {
  const char* name = write ? ".StringEncode." : ".StringDecode.";
  int i = PS_newfile(name);
  if (i < 0) return Err(PS_Errors.limitcheck);
  StringInit(PS_fileslot(i), s, write, name);
  *index = i;
  return 0;
}

int ProcSlot(const PSObject* proc, int* index) {
  int i = PS_newfile(".ProcDecode.");
  if (i < 0) return Err(PS_Errors.limitcheck);
  PSFile* f = PS_fileslot(i);
  PS_ProcSourceInit(f, proc);
  f->name = ".ProcDecode.";
  *index = i;
  return 0;
}

struct Entry {
  const char* name;
  Kind kind;
};

const Entry kTable[kKinds] = {
    {"BufferWrite", kBufferWrite},     {"BufferRead", kBufferRead},
    {"eexecEncode", kEexecEncode},     {"eexecDecode", kEexecDecode},
    {"PFBDecode", kPFBDecode},         {"ASCII85Decode", kASCII85Decode},
    {"ASCIIHexDecode", kASCIIHexDecode}, {"LZWDecode", kLZWDecode},
    {"LZWEncode", kLZWEncode},         {"RunLengthDecode", kRunLengthDecode},
    {"FlateEncode", kFlateEncode},     {"FlateDecode", kFlateDecode},
    {"ProcDecode", kProcDecode},       {"stringDecode", kStringDecode},
    {"SubFileDecode", kSubFileDecode}, {"NullEncode", kNullEncode},
    {"ReusableStreamDecode", kReusableStreamDecode},
};

int CodecError(int status) {
  if (status == PSC_ERROR_RANGE) return Err(PS_Errors.rangecheck);
  if (status == PSC_ERROR_MEMORY) return Err(PS_Errors.VMerror);
  return Err(PS_Errors.ioerror);
}

// The predictor keys of a decode parameter dictionary; a predictor above 1 starts st's
// predictor.
int Get_Predictor(const PSDict* d, FilterState* st) {
  PSC_PredictorParams p = PSC_PredictorDefaults();
  if (!Lookup(d, "Predictor")) return 0;
  if (int e = IntKey(d, "Predictor", &p.predictor)) return e;
  if (int e = IntKey(d, "Colors", &p.colors)) return e;
  if (int e = IntKey(d, "BitsPerComponent", &p.bitsPerComponent)) return e;
  if (int e = IntKey(d, "Columns", &p.columns)) return e;
  if (PSC_PredictorCheck(&p, nullptr) != PSC_OK) return Err(PS_Errors.rangecheck);
  if (p.predictor <= 1) return 0;
  int status = PSC_PredictorDecode_Init(&st->predictor, &p);
  st->hasPredictor = true;
  Log(&st->predictor.head);
  return status == PSC_OK ? 0 : CodecError(status);
}

// An integer key on top of the operand stack, taken when there is one.
int OptionalKey() {
  int key = PSC_EEXEC_KEY;
  if (Has(1) && Type(Top(0)) == PS_INTEGER) {
    key = Top(0)->value.i;
    PS_VStackCount--;
  }
  return key;
}

// The SubFileDecode operands above the source.  *count and *eod are set; the dictionary (when
// one came) through *d.
int SubFileOperands(int* count, const PSObject** eod, const PSDict** d) {
  if (!Has(1)) return Underflow();
  if (IsDict(Top(0))) {
    *d = Top(0)->value.dict;
    const PSObject* c = Lookup(*d, "EODCount");
    const PSObject* s = Lookup(*d, "EODString");
    if (!c || !s) return Err(PS_Errors.undefined);
    if (Type(c) != PS_INTEGER || Type(s) != PS_STRING) return Typecheck();
    *count = c->value.i;
    *eod = s;
    PS_VStackCount--;
  } else {
    if (!Has(3)) return Underflow();
    if (Type(Top(0)) != PS_STRING || Type(Top(1)) != PS_INTEGER) return Typecheck();
    *eod = Top(0);
    *count = Top(1)->value.i;
    PS_VStackCount -= 2;
    if (Has(2) && IsDict(Top(0))) {
      *d = Top(0)->value.dict;
      PS_VStackCount--;
    }
  }
  if (*count < 0) return Err(PS_Errors.rangecheck);
  return 0;
}

// Reads the operands above the source or target, pops them and starts the codec.
int ConstructCodec(Kind kind, FilterState* st, int* closeSource, int* pfbDetect) {
  const PSDict* d = nullptr;
  int status = PSC_OK;
  *closeSource = 0;
  switch (kind) {
    case kSubFileDecode: {
      int count = 0;
      const PSObject* eod = nullptr;
      if (int e = SubFileOperands(&count, &eod, &d)) return e;
      // An empty string's bytes may be null; the codec copies them even when there are none.
      static const uint8_t none[1] = {0};
      const uint8_t* bytes = eod->length ? eod->value.bytes : none;
      status = PSC_SubFileDecode_Init(&st->codec.subfile, count, bytes, eod->length);
      break;
    }
    case kEexecDecode:
      status = PSC_eexecDecode_Init(&st->codec.eexec, OptionalKey(), PSC_EEXEC_AUTO, 4);
      break;
    case kEexecEncode:
      status = PSC_eexecEncode_Init(&st->codec.eexecencode, OptionalKey());
      break;
    case kPFBDecode:
      *pfbDetect = 1;  // decided once the source is known
      status = PSC_PFBDecode_Init(&st->codec.pfb, 1);
      break;
    case kFlateEncode:
      status = PSC_FlateEncode_Init(&st->codec.flateencode, PSC_FLATE_ZLIB, PS_FlateLevel);
      break;
    case kLZWEncode:
      // The plain form: every byte a 9-bit code, any LZW decoder reads it.
      status = PSC_LZWEncode_Init(&st->codec.lzwencode, PSC_LZW_PLAIN, 1);
      break;
    default: {
      if (!Has(1)) return Underflow();
      if (IsDict(Top(0))) {
        d = Top(0)->value.dict;
        PS_VStackCount--;
      }
      int early = 1;
      if (kind == kLZWDecode) {
        if (int e = IntKey(d, "EarlyChange", &early)) return e;
        if (early != 0 && early != 1) return Err(PS_Errors.rangecheck);
      }
      switch (kind) {
        case kASCIIHexDecode: status = PSC_ASCIIHexDecode_Init(&st->codec.asciihex); break;
        case kASCII85Decode: status = PSC_ASCII85Decode_Init(&st->codec.ascii85); break;
        case kRunLengthDecode: status = PSC_RunLengthDecode_Init(&st->codec.runlength); break;
        case kLZWDecode: status = PSC_LZWDecode_Init(&st->codec.lzw, early); break;
        case kFlateDecode: status = PSC_FlateDecode_Init(&st->codec.flate, PSC_FLATE_ZLIB); break;
        case kNullEncode: status = PSC_NullEncode_Init(&st->codec.null); break;
        default: break;
      }
      st->codecLive = true;
      if (status != PSC_OK) return CodecError(status);
      if (d && (kind == kLZWDecode || kind == kFlateDecode))
        if (int e = Get_Predictor(d, st)) return e;
      break;
    }
  }
  st->codecLive = true;
  if (status != PSC_OK) return CodecError(status);
  if (d)
    if (int e = Get_CloseSource(d, closeSource)) return e;
  if (d && !*closeSource)
    if (int e = BoolKey(d, "CloseTarget", closeSource)) return e;
  return 0;
}

bool IsEncoder(Kind k) { return k == kNullEncode || k == kFlateEncode || k == kLZWEncode || k == kEexecEncode; }

void Discard(FilterState* st) {
  if (st->codecLive) PSCodec_Release(&st->codec.head);
  if (st->hasPredictor) PSCodec_Release(&st->predictor.head);
  delete st;
}

// Fills slot f as the codec filter of kind over source (link: its close link).
void CodecSlot(PSFile* f, Kind kind, FilterState* st, int source, uint32_t link) {
  PSFile* src = PS_fileslot(source);
  f->pointer = st;
  f->word2 = kind;
  f->source = source;
  f->sourcegeneration = src->generation;
  f->closelink = link;
  if (IsEncoder(kind)) {
    f->flags = PS_FILE_NOREAD;
    f->flush = EncodeFlush;
    f->close = EncodeClose;
    f->count = PS_FILEBUFFER;
    f->limit = f->buffer + PS_FILEBUFFER;
  } else {
    f->flags = PS_FILE_NOWRITE;
    f->refill = DecodeRefill;
    f->close = DecodeClose;
    if (kind == kFlateDecode && !st->hasPredictor) st->wide.reset(new (std::nothrow) uint8_t[kWideWindow]);
  }
}

// The codec filters: parameters, then the source or target below them.
int OpenCodecFilter(Kind kind, PSFile* f) {
  auto* st = new (std::nothrow) FilterState;
  if (!st) return Err(PS_Errors.VMerror);
  int closeSource = 0, pfbDetect = 0;
  int e = ConstructCodec(kind, st, &closeSource, &pfbDetect);
  int source = -1;
  uint32_t link = 0;
  if (!e && !Has(1)) e = Underflow();
  bool encoder = IsEncoder(kind);
  if (!e && kind == kNullEncode && IsProc(Top(0))) {
    // A procedure target takes the written bytes itself: no codec between.
    Discard(st);
    f->object = *Top(0);
    f->flags = PS_FILE_NOREAD;
    f->flush = ProcTargetFlush;
    f->pointer = f->buffer;
    f->count = PS_FILEBUFFER;
    f->limit = f->buffer + PS_FILEBUFFER;
    PS_VStackCount--;
    return 0;
  }
  if (!e)
    e = encoder ? Prepare_FilterTarget(Top(0), &source, &link, kTable[kind].name)
                : Prepare_FilterSource(Top(0), &source, &link, kTable[kind].name);
  if (e) {
    Discard(st);
    return e;
  }
  if (pfbDetect && PS_fileposition(PS_fileslot(source)) != 0) {
    // A source that has delivered data already is text that passes unchanged.
    PSCodec_Release(&st->codec.head);
    PSC_PFBDecode_Init(&st->codec.pfb, 0);
  }
  PS_VStackCount--;
  CodecSlot(f, kind, st, source, link ? link : (closeSource ? static_cast<uint32_t>(source + 1) : 0));
  return 0;
}

// SubFileDecode over a string with an empty end string is only a window on the string.
bool PlainSubFile() {
  if (Has(3) && Type(Top(0)) == PS_STRING && Top(0)->length == 0 && Type(Top(1)) == PS_INTEGER &&
      Top(1)->value.i >= 0) {
    int below = (Has(4) && IsDict(Top(2))) ? 3 : 2;
    return Has(below + 1) && Type(Top(below)) == PS_STRING;
  }
  return false;
}

int OpenPlainSubFile(PSFile* f) {
  int count = Top(1)->value.i;
  int below = IsDict(Top(2)) ? 3 : 2;
  PSObject s = *Top(below);
  if (count > 0 && count < s.length) s.length = static_cast<uint16_t>(count);
  PS_VStackCount -= below + 1;
  StringInit(f, &s, false, "SubFileDecode");
  return 0;
}

int Construct(Kind kind, PSFile* f) {
  switch (kind) {
    case kBufferWrite: return PS_BufferWriteOpen(f);
    case kBufferRead: return PS_BufferReadOpen(f);
    case kReusableStreamDecode: return PS_ReusableOpen(f);
    case kProcDecode:
      if (!Has(1)) return Underflow();
      if (!IsProc(Top(0))) return Typecheck();
      PS_ProcSourceInit(f, Top(0));
      PS_VStackCount--;
      return 0;
    case kStringDecode:
      if (!Has(1)) return Underflow();
      if (Type(Top(0)) != PS_STRING) return Typecheck();
      StringInit(f, Top(0), false, "stringDecode");
      PS_VStackCount--;
      return 0;
    case kSubFileDecode:
      if (PlainSubFile()) return OpenPlainSubFile(f);
      return OpenCodecFilter(kind, f);
    default:
      return OpenCodecFilter(kind, f);
  }
}

}  // namespace

void PS_ProcSourceInit(PSFile* f, const PSObject* procedure) {
  f->object = *procedure;
  f->flags = PS_FILE_NOWRITE;
  f->refill = ProcRefill;
  f->word = 0;
  f->count = 0;
  f->savelevel = static_cast<int16_t>(PS_stamplevel());
}

int Get_CloseSource(const PSDict* d, int* value) { return BoolKey(d, "CloseSource", value); }

int Prepare_FilterSource(const PSObject* o, int* index, uint32_t* link, const char*) {
  *link = 0;
  if (Type(o) == PS_FILE) {
    PSFile* f = PS_objfile(o);
    if (!f) return Err(PS_Errors.ioerror);
    if (!(f->flags & PS_FILE_NOWRITE)) return Err(PS_Errors.invalidaccess);
    *index = PS_fileindex(f);
    return 0;
  }
  if (Type(o) == PS_STRING || IsProc(o)) {
    if (int e = Type(o) == PS_STRING ? StringSlot(o, false, index) : ProcSlot(o, index)) return e;
    *link = static_cast<uint32_t>(*index + 1);
    return 0;
  }
  PS_message("Prepare_FilterSource: ", "Wrong source Type");
  return Typecheck();
}

int Prepare_FilterTarget(const PSObject* o, int* index, uint32_t* link, const char*) {
  *link = 0;
  if (Type(o) == PS_FILE) {
    PSFile* f = PS_objfile(o);
    if (!f) return Err(PS_Errors.ioerror);
    if (!(f->flags & PS_FILE_NOREAD)) return Err(PS_Errors.invalidaccess);
    *index = PS_fileindex(f);
    return 0;
  }
  if (Type(o) == PS_STRING) {
    if (int e = StringSlot(o, true, index)) return e;
    *link = static_cast<uint32_t>(*index + 1);
    return 0;
  }
  PS_message("Prepare_FilterTarget: ", "Wrong source Type");
  return Typecheck();
}

int PS_FlateLevel = -1;

int PS_filter(uint32_t id, int* index) {
  const Entry* entry = nullptr;
  const char* text = PS_namestring(id);
  for (const Entry& e : kTable)
    if (text && strcmp(text, e.name) == 0) entry = &e;
  if (!entry) {
    PS_message("Call unknown Filter: ", text ? text : "");
    return Err(PS_Errors.undefinedfiltername);
  }
  int slot = PS_newfile(entry->name);
  if (slot < 0) {
    PS_message("ERROR: Not enought free file handlers for: ", entry->name);
    return Err(PS_Errors.limitcheck);
  }
  PSFile* f = PS_fileslot(slot);
  // The slot is taken while the constructor makes inner slots of its own.
  f->savelevel = static_cast<int16_t>(PS_stamplevel());
  f->flags = PS_FILE_NOREAD | PS_FILE_NOWRITE;
  if (int e = Construct(entry->kind, f)) {
    f->refill = nullptr;
    f->flush = nullptr;
    f->close = nullptr;
    f->closelink = 0;
    f->savelevel = -1;
    f->cur = f->limit = f->buffer;
    return e;
  }
  f->name = entry->name;
  f->savelevel = static_cast<int16_t>(PS_stamplevel());
  *index = slot;
  return 0;
}

int ASCII85_Open(int source) {
  PSFile* src = (source >= 0 && source < PS_MAXFILES) ? PS_fileslot(source) : nullptr;
  if (!src || src->savelevel < 0) return -1;
  auto* st = new (std::nothrow) FilterState;
  if (!st) return -1;
  PSC_ASCII85Decode_Init(&st->codec.ascii85);
  st->codecLive = true;
  int slot = PS_newfile("ASCII85Decode");
  if (slot < 0) {
    Discard(st);
    return -1;
  }
  PSFile* f = PS_fileslot(slot);
  CodecSlot(f, kASCII85Decode, st, source, 0);
  f->name = "ASCII85Decode";
  f->savelevel = static_cast<int16_t>(PS_stamplevel());
  return slot;
}

int PS_decodeinto(PSFile* f, uint8_t* out, int n) {
  if (!f || f->refill != DecodeRefill || f->cur < f->limit || n < PS_FILEBUFFER) return 0;
  auto* st = static_cast<FilterState*>(f->pointer);
  // A decoder fills whatever room it is given before it stops, so one pass over the room of k
  // windows takes the source as k passes over one window would.  Filters with a predictor keep
  // their own windows, and so do those with a wide window unless the room is as wide.
  if (!st || f->exhausted || st->hasPredictor) return 0;
  size_t room = static_cast<size_t>(n) - static_cast<size_t>(n) % PS_FILEBUFFER;
  if (st->wide && room < kWideWindow) return 0;
  size_t made = 0;
  bool closed = false;
  int status = Produce(f, &st->codec.head, out, room, &made, &closed);
  if (closed) return 0;
  DecodeStatus(f, status, made);
  f->cur = f->limit = f->buffer;
  return static_cast<int>(made);
}

int PS_filtererror(PSFile* f) {
  if (!f || !f->word3) return 0;
  bool decoder = f->refill == DecodeRefill && f->cur >= f->limit;
  bool procTarget = f->flush == ProcTargetFlush;
  if (!decoder && !procTarget) return 0;
  int e = f->word3;
  f->word3 = 0;
  return e;
}
