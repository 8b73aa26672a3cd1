// The built-in filters: file slots whose refill or flush runs a byte codec between the slot and
// its source or target slot.
//
// A filter slot keeps its codec (and, for a decoder with a predictor, the predictor and the buffer
// between the two) in one heap record that its close procedure frees.
#include <cstring>
#include <new>

#include "filters.h"
#include "kernelops.h"
#include "pscodecs/pscodecs.h"

using namespace kops;

namespace {

int Underflow() { return Err(PS_Errors.stackunderflow); }
int Typecheck() { return Err(PS_Errors.typecheck); }

enum Kind {
  kASCIIHexDecode, kASCII85Decode, kRunLengthDecode, kLZWDecode, kFlateDecode, kSubFileDecode,
  kEexecDecode, kNullEncode, kFlateEncode, kLZWEncode, kKinds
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
};

struct FilterState {
  AnyCodec codec;
  PSC_PredictorDecode predictor;
  bool hasPredictor = false;
  bool codecLive = false;
  int firstStatus = PSC_OK;  // the first codec's status when a predictor follows it
  uint8_t middle[PS_FILEBUFFER];
  size_t middlePos = 0, middleLen = 0;
};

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

// Runs a decoder over the source until its output room is full or its data ends.
int Produce(PSFile* f, PSCodec* codec, uint8_t* out, size_t room, size_t* made) {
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
    if (src && src->refill && src->cur >= src->limit) src->refill(src);
    if (!src || src->cur >= src->limit) {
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

int DecodeRefill(PSFile* f) {
  auto* st = static_cast<FilterState*>(f->pointer);
  f->cur = f->limit = f->buffer;
  if (!st || f->exhausted) return -1;
  size_t made = 0;
  int status;
  if (!st->hasPredictor) {
    status = Produce(f, &st->codec.head, f->buffer, PS_FILEBUFFER, &made);
  } else {
    for (;;) {
      if (st->middlePos >= st->middleLen && st->firstStatus == PSC_OK) {
        st->middlePos = 0;
        st->firstStatus = Produce(f, &st->codec.head, st->middle, sizeof st->middle, &st->middleLen);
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
  if (status != PSC_OK) f->exhausted = 1;
  // Of the decoders only ASCIIHexDecode reports bad data as an error; the others just end.
  if (status == PSC_ERROR_DATA && f->word2 == kASCIIHexDecode) f->word3 = static_cast<int32_t>(PS_Errors.ioerror);
  f->limit = f->buffer + made;
  f->count = static_cast<int32_t>(static_cast<uint32_t>(f->count) + static_cast<uint32_t>(made));
  return made ? static_cast<int>(made) : -1;
}

void Release(PSFile* f) {
  auto* st = static_cast<FilterState*>(f->pointer);
  f->pointer = nullptr;
  if (!st) return;
  if (st->codecLive) PSCodec_Release(&st->codec.head);
  if (st->hasPredictor) PSCodec_Release(&st->predictor.head);
  delete st;
}

int DecodeClose(PSFile* f) {
  Release(f);
  return 0;
}

// Feeds n bytes (or the end, with last) through an encoder into the target.
int Encode(PSFile* f, const uint8_t* bytes, size_t n, int last) {
  auto* st = static_cast<FilterState*>(f->pointer);
  if (!st) return -1;
  PSFile* target = (f->source >= 0 && f->source < PS_MAXFILES) ? PS_fileslot(f->source) : nullptr;
  if (target && (target->savelevel < 0 || target->generation != f->sourcegeneration)) target = nullptr;
  PSCodecIO io{};
  io.in = bytes ? bytes : kNoBytes;
  io.inLen = n;
  io.last = last;
  uint8_t out[PS_FILEBUFFER];
  for (;;) {
    io.out = out;
    io.outLen = sizeof out;
    io.outUsed = 0;
    int status = PSCodec_Process(&st->codec.head, &io);
    Log(&st->codec.head);
    if (io.outUsed && target) PS_write(target, out, static_cast<int>(io.outUsed));
    if (status < 0) return -1;
    if (status == PSC_END) return 0;
    if (io.outUsed < io.outLen && io.inUsed == io.inLen && !last) return 0;
  }
}

int EncodeFlush(PSFile* f) {
  size_t n = static_cast<size_t>(f->cur - f->buffer);
  int r = Encode(f, f->buffer, n, 0);
  f->count = static_cast<int32_t>(static_cast<uint32_t>(f->count) + static_cast<uint32_t>(n));
  f->cur = f->buffer;
  f->limit = f->buffer + PS_FILEBUFFER;
  return r;
}

int EncodeClose(PSFile* f) {
  int r = Encode(f, nullptr, 0, 1);
  Release(f);
  return r;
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

// A new read or write stream over a string's own bytes, kept alive by the slot's object.
int StringSlot(const PSObject* s, bool write, int* index) {
  int i = PS_newfile(write ? ".StringEncode." : ".StringDecode.");
  if (i < 0) return Err(PS_Errors.limitcheck);
  PSFile* f = PS_fileslot(i);
  f->name = write ? ".StringEncode." : ".StringDecode.";
  f->flags = write ? PS_FILE_NOREAD : PS_FILE_NOWRITE;
  f->object = *s;
  f->cur = s->value.bytes;
  f->limit = s->value.bytes + s->length;
  f->count = s->length;
  f->savelevel = static_cast<int16_t>(PS_stamplevel());
  *index = i;
  return 0;
}

// Binds the source or target operand: a file gives its slot, a string a new inner slot that
// closes with the filter.
int Bind(const PSObject* o, bool write, int* index, uint32_t* link) {
  *link = 0;
  if (Type(o) == PS_FILE) {
    PSFile* f = PS_objfile(o);
    if (!f) return Err(PS_Errors.ioerror);
    if (write ? !(f->flags & PS_FILE_NOREAD) : !(f->flags & PS_FILE_NOWRITE)) return Err(PS_Errors.invalidaccess);
    *index = PS_fileindex(f);
    return 0;
  }
  if (Type(o) == PS_STRING) {
    if (int e = StringSlot(o, write, index)) return e;
    *link = static_cast<uint32_t>(*index + 1);
    return 0;
  }
  PS_message(write ? "Prepare_FilterTarget: " : "Prepare_FilterSource: ", "Wrong source Type");
  return Typecheck();
}


struct Entry {
  const char* name;
  Kind kind;
};

const Entry kTable[] = {
    {"ASCIIHexDecode", kASCIIHexDecode}, {"ASCII85Decode", kASCII85Decode}, {"RunLengthDecode", kRunLengthDecode},
    {"LZWDecode", kLZWDecode},           {"FlateDecode", kFlateDecode},     {"SubFileDecode", kSubFileDecode},
    {"eexecDecode", kEexecDecode},       {"NullEncode", kNullEncode},       {"FlateEncode", kFlateEncode},
    {"LZWEncode", kLZWEncode},
};

int CodecError(int status) {
  if (status == PSC_ERROR_RANGE) return Err(PS_Errors.rangecheck);
  if (status == PSC_ERROR_MEMORY) return Err(PS_Errors.VMerror);
  return Err(PS_Errors.ioerror);
}

// Reads the operands above the source or target, pops them and starts the codec.
int Construct(Kind kind, FilterState* st, int* closeSource) {
  const PSDict* d = nullptr;
  int status = PSC_OK;
  *closeSource = 0;
  switch (kind) {
    case kSubFileDecode: {
      if (!Has(1)) return Underflow();
      int count = 0;
      const uint8_t* eod = nullptr;
      size_t eodLen = 0;
      if (IsDict(Top(0))) {
        d = Top(0)->value.dict;
        if (int e = IntKey(d, "EODCount", &count)) return e;
        const PSObject* s = Lookup(d, "EODString");
        if (s) {
          if (Type(s) != PS_STRING) return Typecheck();
          eod = s->value.bytes;
          eodLen = s->length;
        }
        PS_VStackCount--;
      } else {
        if (!Has(3)) return Underflow();
        if (Type(Top(0)) != PS_STRING || Type(Top(1)) != PS_INTEGER) return Typecheck();
        eod = Top(0)->value.bytes;
        eodLen = Top(0)->length;
        count = Top(1)->value.i;
        PS_VStackCount -= 2;
        if (Has(1) && IsDict(Top(0))) {
          d = Top(0)->value.dict;
          PS_VStackCount--;
        }
      }
      if (count < 0) return Err(PS_Errors.rangecheck);
      // An empty string's bytes may be null; the codec copies them even when there are none.
      static const uint8_t none[1] = {0};
      if (!eod || !eodLen) {
        eod = none;
        eodLen = 0;
      }
      status = PSC_SubFileDecode_Init(&st->codec.subfile, count, eod, eodLen);
      break;
    }
    case kEexecDecode: {
      int key = PSC_EEXEC_KEY;
      if (Has(1) && Type(Top(0)) == PS_INTEGER) {
        key = Top(0)->value.i;
        PS_VStackCount--;
      }
      status = PSC_eexecDecode_Init(&st->codec.eexec, key, PSC_EEXEC_AUTO, 4);
      break;
    }
    case kFlateEncode:
      status = PSC_FlateEncode_Init(&st->codec.flateencode, PSC_FLATE_ZLIB, -1);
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
      if (d && (kind == kLZWDecode || kind == kFlateDecode)) {
        PSC_PredictorParams p = PSC_PredictorDefaults();
        if (int e = IntKey(d, "Predictor", &p.predictor)) return e;
        if (int e = IntKey(d, "Colors", &p.colors)) return e;
        if (int e = IntKey(d, "BitsPerComponent", &p.bitsPerComponent)) return e;
        if (int e = IntKey(d, "Columns", &p.columns)) return e;
        if (PSC_PredictorCheck(&p, nullptr) != PSC_OK) return Err(PS_Errors.rangecheck);
        if (p.predictor > 1) {
          status = PSC_PredictorDecode_Init(&st->predictor, &p);
          st->hasPredictor = true;
          Log(&st->predictor.head);
          if (status != PSC_OK) return CodecError(status);
        }
      }
      break;
    }
  }
  st->codecLive = true;
  if (status != PSC_OK) return CodecError(status);
  if (d)
    if (int e = BoolKey(d, "CloseSource", closeSource)) return e;
  if (d && !*closeSource)
    if (int e = BoolKey(d, "CloseTarget", closeSource)) return e;
  return 0;
}

bool IsEncoder(Kind k) { return k == kNullEncode || k == kFlateEncode || k == kLZWEncode; }

}  // namespace

int PS_filter(uint32_t id, int* index) {
  const Entry* entry = nullptr;
  const char* text = PS_namestring(id);
  for (const Entry& e : kTable)
    if (text && strcmp(text, e.name) == 0) entry = &e;
  if (!entry) {
    PS_message("Call unknown Filter: ", text ? text : "");
    return Err(PS_Errors.undefinedfiltername);
  }
  auto* st = new (std::nothrow) FilterState;
  if (!st) return Err(PS_Errors.VMerror);
  int closeSource = 0;
  int e = Construct(entry->kind, st, &closeSource);
  int source = -1;
  uint32_t link = 0;
  if (!e && !Has(1)) e = Underflow();
  bool encoder = IsEncoder(entry->kind);
  if (!e) e = Bind(Top(0), encoder, &source, &link);
  int slot = -1;
  if (!e) {
    slot = PS_newfile(entry->name);
    if (slot < 0) {
      PS_message("ERROR: Not enought free file handlers for: ", entry->name);
      if (link) PS_closefile(source);
      e = Err(PS_Errors.limitcheck);
    }
  }
  if (e) {
    if (st->codecLive) PSCodec_Release(&st->codec.head);
    if (st->hasPredictor) PSCodec_Release(&st->predictor.head);
    delete st;
    return e;
  }
  PS_VStackCount--;
  PSFile* f = PS_fileslot(slot);
  PSFile* src = PS_fileslot(source);
  f->name = entry->name;
  f->pointer = st;
  f->word2 = entry->kind;
  f->source = source;
  f->sourcegeneration = src->generation;
  f->closelink = link ? link : (closeSource ? static_cast<uint32_t>(source + 1) : 0);
  if (encoder) {
    f->flags = PS_FILE_NOREAD;
    f->flush = EncodeFlush;
    f->close = EncodeClose;
    f->count = PS_FILEBUFFER;
    f->limit = f->buffer + PS_FILEBUFFER;
  } else {
    f->flags = PS_FILE_NOWRITE;
    f->refill = DecodeRefill;
    f->close = DecodeClose;
  }
  f->savelevel = static_cast<int16_t>(PS_stamplevel());
  *index = slot;
  return 0;
}

int PS_filtererror(PSFile* f) {
  if (!f || (f->refill != DecodeRefill) || !f->word3 || f->cur < f->limit) return 0;
  int e = f->word3;
  f->word3 = 0;
  return e;
}
