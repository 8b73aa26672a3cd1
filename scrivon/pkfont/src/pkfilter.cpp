// The TeXPKDecode filter set: the decoder's bitmap served from a file slot.
#include "pkfont/pkfilter.h"

#include <cstring>

#include "pkfont/pkdecode.h"
#include "pskernel/pskernel.h"
#include "pskernel/psoptable.h"

namespace {

const char kBlockTag[] = "TeXPKDecode bitmap";

int SourceByte(void* context) {
  PSFile* f = static_cast<PSFile*>(context);
  return f->cur < f->limit && !(f->flags & PS_FILE_NOREAD) ? *f->cur++ : PS_getc(f);
}

// A bitmap the slot's own buffer could not hold goes with the slot.
int CloseBitmap(PSFile* f) {
  if (f->pointer) xfree(f->pointer, kBlockTag);
  f->pointer = nullptr;
  return 0;
}

int TeXPKDecode(PSExecFrame*, const PSObject*) {
  PSFile* source = PS_objfile(&PS_VStack[PS_VStackCount - 1]);
  if (!source) return static_cast<int>(PS_Errors.ioerror);
  int slot;
  if (int e = PK_Decode(PS_fileindex(source), &slot)) return e;
  PS_VStack[PS_VStackCount - 1] = PS_fileobject(slot);
  return 0;
}

int NothingToInit() { return 0; }

constexpr PSOperatorRow kRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "pkfont/pkdecode_ops.def"
#undef PS_OP
};
PS_OPERATOR_TABLE(TeXPKDecode, kRows);

}  // namespace

static int NoByte(void*) { return -1; }

int PK_Decode(int sourceIndex, int* index) {
  uint16_t generation = PS_fileslot(sourceIndex)->generation;
  int i = PS_newfile("TeXPKDecode");
  if (i < 0) return static_cast<int>(PS_Errors.limitcheck);
  PSFile* f = PS_fileslot(i);
  PSFile* source = PS_fileslot(sourceIndex);
  // A source at its end may have been reclaimed for the new slot: it has nothing left to give.
  bool gone = i == sourceIndex || source->generation != generation || source->savelevel < 0;
  f->name = "TeXPKDecode";
  f->flags = PS_FILE_NOWRITE;
  f->source = sourceIndex;
  f->sourcegeneration = source->generation;
  f->close = CloseBitmap;
  f->savelevel = static_cast<int16_t>(PS_stamplevel());

  pkfont::PKSource bytes{gone ? NoByte : SourceByte, source};
  pkfont::PKHeader h;
  uint8_t* bitmap = f->buffer;
  if (pkfont::PK_ReadHeader(bytes, h)) {
    if (h.size > PS_FILEBUFFER) {
      bitmap = static_cast<uint8_t*>(xmalloc(h.size, kBlockTag));
      if (!bitmap) {
        h.size = 0;
        bitmap = f->buffer;
      } else {
        f->pointer = bitmap;
      }
    }
    memset(bitmap, 0, h.size);
    pkfont::PK_DecodeRaster(bytes, h, bitmap);
  }
  f->name = "TeXPkDecode";
  f->cur = bitmap;
  f->limit = bitmap + h.size;
  f->count = static_cast<int32_t>(h.size);
  f->exhausted = 1;  // every byte is in the buffer: nothing to refill
  *index = i;
  return 0;
}

const PSOperatorSet TeXPKDecode_Set = {TeXPKDecode_Names, NothingToInit, TeXPKDecode_Dispatch, nullptr, nullptr,
                                       nullptr};
