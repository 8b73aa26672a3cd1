// The DCTDecode filter: JPEG data decoded by libjpeg, one scanline per refill.  Each filter has
// its own decompressor, error manager with its jump buffer and source manager, so that JPEGs read
// by turns stay apart.  Nothing is read from the source before the first refill, so a driver's
// Image_Begin can still name the pass-through target; every encoded byte the decoder consumes is
// copied there, and bytes behind the end-of-image marker are left in the source for its next
// reader (inline JPEG data in a PostScript file).
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "image_internal.h"

namespace {

// Images beyond this many pixels are refused (the decoder's own buffers grow with the picture).
constexpr uint64_t kMaxPixels = 64ull << 20;

struct DCTState;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

struct SourceManager {
  jpeg_source_mgr pub;
  PSFile* source;
  uint16_t generation;
  PSFile* target;
  bool start;
  const uint8_t* window;  // the source window handed to libjpeg last, and its length
  size_t windowLength;
};

struct DCTState {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  SourceManager src;
  bool created = false;
  bool finished = false;
  int rowLength = 0;
  uint8_t* line = nullptr;
};

const uint8_t kEndOfImage[2] = {0xFF, 0xD9};

bool SourceAlive(const SourceManager* s) { return s->source && s->source->savelevel >= 0 && s->source->generation == s->generation; }

void Copy(SourceManager* s, const uint8_t* bytes, size_t n) {
  if (s->target && n && s->target->savelevel >= 0) PS_write(s->target, bytes, static_cast<int>(n));
}

// The window libjpeg read so far (all of it but `left` bytes) goes to the copy target.
void CopyConsumed(SourceManager* s, size_t left) {
  if (!s->window) return;
  if (s->window != kEndOfImage && left <= s->windowLength) Copy(s, s->window, s->windowLength - left);
  s->window = nullptr;
  s->windowLength = 0;
}

void ErrorExit(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  PS_message("ERROR-DCTDecode: ", text);
  longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void OutputMessage(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  PS_message("WARNING-DCTDecode: ", text);
}

void InitSource(j_decompress_ptr cinfo) { reinterpret_cast<SourceManager*>(cinfo->src)->start = true; }

boolean FillInputBuffer(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<SourceManager*>(cinfo->src);
  // libjpeg asks for more only when it has used everything (its Huffman decoder keeps the count
  // of bytes in hand to itself meanwhile).
  CopyConsumed(s, 0);
  PSFile* f = s->source;
  bool alive = SourceAlive(s);
  if (alive && f->cur >= f->limit) {
    int c = PS_getc(f);
    if (c >= 0) f->cur--;
  }
  if (!alive || f->cur >= f->limit) {
    if (s->start) {
      PS_message("ERROR-DCTDecode: ", "Empty JPEG input");
      ERREXIT(cinfo, JERR_INPUT_EMPTY);
    }
    WARNMS(cinfo, JWRN_JPEG_EOF);
    s->pub.next_input_byte = kEndOfImage;
    s->pub.bytes_in_buffer = 2;
    s->window = kEndOfImage;
    s->windowLength = 2;
    return TRUE;
  }
  s->window = f->cur;
  s->windowLength = static_cast<size_t>(f->limit - f->cur);
  s->pub.next_input_byte = f->cur;
  s->pub.bytes_in_buffer = s->windowLength;
  f->cur = f->limit;
  s->start = false;
  return TRUE;
}

void SkipInputData(j_decompress_ptr cinfo, long n) {
  auto* s = reinterpret_cast<SourceManager*>(cinfo->src);
  if (n <= 0) return;
  while (static_cast<size_t>(n) > s->pub.bytes_in_buffer) {
    n -= static_cast<long>(s->pub.bytes_in_buffer);
    s->pub.bytes_in_buffer = 0;
    s->pub.next_input_byte += 0;
    FillInputBuffer(cinfo);
    if (s->window == kEndOfImage) return;
  }
  s->pub.next_input_byte += n;
  s->pub.bytes_in_buffer -= static_cast<size_t>(n);
}

void TermSource(j_decompress_ptr) {}

// Bytes libjpeg did not use go back to the source, the used ones to the copy target.
void GiveBack(DCTState* st) {
  SourceManager* s = &st->src;
  if (s->window && s->window != kEndOfImage && SourceAlive(s) && s->source->limit == s->window + s->windowLength &&
      s->pub.bytes_in_buffer <= s->windowLength)
    s->source->cur = s->source->limit - s->pub.bytes_in_buffer;
  CopyConsumed(s, s->pub.bytes_in_buffer);
  s->pub.bytes_in_buffer = 0;
}

void Destroy(DCTState* st) {
  if (st->created) jpeg_destroy_decompress(&st->cinfo);
  st->created = false;
  delete[] st->line;
  st->line = nullptr;
}

// Creates the decompressor and reads the header: true on success.
bool Initialise(DCTState* st, PSFile* f) {
  st->cinfo.err = jpeg_std_error(&st->err.pub);
  st->err.pub.error_exit = ErrorExit;
  st->err.pub.output_message = OutputMessage;
  if (setjmp(st->err.jump)) {
    PS_message("DCTDecode ERROR: ", "some error");
    Destroy(st);
    return false;
  }
  jpeg_create_decompress(&st->cinfo);
  st->created = true;
  st->cinfo.mem->max_memory_to_use = 512L << 20;
  st->src.pub.init_source = InitSource;
  st->src.pub.fill_input_buffer = FillInputBuffer;
  st->src.pub.skip_input_data = SkipInputData;
  st->src.pub.resync_to_restart = jpeg_resync_to_restart;
  st->src.pub.term_source = TermSource;
  st->src.pub.bytes_in_buffer = 0;
  st->src.pub.next_input_byte = nullptr;
  st->src.source = PS_fileslot(f->source);
  st->src.generation = f->sourcegeneration;
  st->src.target = Image_PassThrough.Target;
  st->src.window = nullptr;
  st->cinfo.src = &st->src.pub;
  jpeg_read_header(&st->cinfo, TRUE);
  uint64_t pixels = static_cast<uint64_t>(st->cinfo.image_width) * st->cinfo.image_height;
  if (pixels > kMaxPixels) {
    PS_message("ERROR-DCTDecode: ", "image too large");
    Destroy(st);
    return false;
  }
  jpeg_start_decompress(&st->cinfo);
  uint64_t length = static_cast<uint64_t>(st->cinfo.output_width) * static_cast<uint64_t>(st->cinfo.output_components);
  if (length == 0 || length > (1u << 24)) {
    Destroy(st);
    return false;
  }
  st->line = new (std::nothrow) uint8_t[length];
  if (!st->line) {
    PS_message("DCTDecodeInit ERROR: ", "Problem with buffer allocation");
    Destroy(st);
    return false;
  }
  st->rowLength = static_cast<int>(length);
  return true;
}

// After the last line: the decoder reads to the end-of-image marker and lets go of the source.
void Finish(DCTState* st) {
  if (setjmp(st->err.jump)) {
    PS_message("DCTDecode_Read ERROR: ", "some error");
    Destroy(st);
    st->finished = true;
    return;
  }
  jpeg_finish_decompress(&st->cinfo);
  GiveBack(st);
  Destroy(st);
  st->finished = true;
}

int DCTDecode_Read(PSFile* f) {
  auto* st = static_cast<DCTState*>(f->pointer);
  f->cur = f->limit = f->buffer;
  if (!st || f->exhausted || st->finished) {
    f->exhausted = 1;
    return -1;
  }
  PSFile* src = PS_fileslot(f->source);
  if (!src || src->savelevel < 0 || src->generation != f->sourcegeneration) {
    PS_message("DCT: ", "No source");
    f->exhausted = 1;
    return -1;
  }
  if (st->rowLength == 0) {
    if (!Initialise(st, f)) {
      PS_message("ERROR: Can't initialize JPEG filter.", "");
      st->finished = true;
      f->exhausted = 1;
      return -1;
    }
  }
  if (!st->created) {
    f->exhausted = 1;
    return -1;
  }
  if (setjmp(st->err.jump)) {
    PS_message("DCTDecode_Read ERROR: ", "some error");
    Destroy(st);
    st->finished = true;
    f->exhausted = 1;
    return -1;
  }
  JSAMPROW row = st->line;
  JDIMENSION got = st->cinfo.output_scanline < st->cinfo.output_height ? jpeg_read_scanlines(&st->cinfo, &row, 1) : 0;
  if (got == 0) {
    char text[48];
    snprintf(text, sizeof text, "%u/%u", st->cinfo.output_scanline, st->cinfo.output_height);
    PS_message("WARNING-DCTDecodeRead: no progress reading at ", text);
    Destroy(st);
    st->finished = true;
    f->exhausted = 1;
    return -1;
  }
  f->cur = st->line;
  f->limit = st->line + st->rowLength;
  f->count = static_cast<int32_t>(static_cast<uint32_t>(f->count) + static_cast<uint32_t>(st->rowLength));
  if (st->cinfo.output_scanline >= st->cinfo.output_height) {
    // The line stays readable: the decoder's buffers go, the line is ours.
    uint8_t* line = st->line;
    st->line = nullptr;
    Finish(st);
    st->line = line;
    f->exhausted = 1;
  }
  return st->rowLength;
}

int DCTDecode_Close(PSFile* f) {
  auto* st = static_cast<DCTState*>(f->pointer);
  f->pointer = nullptr;
  if (!st) return 0;
  // Destroying a decompressor reports no errors: nothing here can jump.
  Destroy(st);
  delete st;
  f->cur = f->limit = f->buffer;
  return 0;
}

}  // namespace

bool DCT_IsFilter(const PSFile* file) { return file && file->savelevel >= 0 && file->refill == DCTDecode_Read; }

// ---- The operator ----------------------------------------------------------------------------

int Filter_Operands(const PSDict** dict, const PSObject** source, int* taken, int* closeSource) {
  *dict = nullptr;
  *taken = 1;
  *closeSource = 0;
  if (Operands() < 1) return ErrorId(PS_Errors.stackunderflow);
  if (PS_type(Top()) == PS_DICT) {
    if (Operands() < 2) return ErrorId(PS_Errors.stackunderflow);
    *dict = Top()->value.dict;
    if (int e = Get_CloseSource(*dict, closeSource)) return e;
    *taken = 2;
  }
  const PSObject* s = Top(*taken - 1);
  int type = PS_type(s);
  if (type != PS_FILE && type != PS_STRING && !(type == PS_ARRAY && (s->tag & PS_EXEC)))
    return ErrorId(PS_Errors.typecheck);
  *source = s;
  return 0;
}

int Filter_NewSlot(const char* name, int source, uint32_t link, int closeSource) {
  int slot = PS_newfile(name);
  if (slot < 0) {
    if (link) PS_closefile(source);
    return -1;
  }
  PSFile* f = PS_fileslot(slot);
  PSFile* src = PS_fileslot(source);
  f->savelevel = static_cast<int16_t>(PS_stamplevel());
  f->flags = PS_FILE_NOWRITE;
  f->name = name;
  f->source = source;
  f->sourcegeneration = src->generation;
  f->closelink = link ? link : (closeSource ? static_cast<uint32_t>(source + 1) : 0);
  f->count = 0;
  return slot;
}

void Filter_Result(int taken, int slot) {
  PS_drop(taken);
  PSObject o = PS_fileobject(slot);
  PS_push(&o);
}

// /DCTDecode: source [dict] -> file
int Op_DCTDecode(PSExecFrame*, const PSObject*) {
  const PSDict* dict;
  const PSObject* source;
  int taken, closeSource;
  if (int e = Filter_Operands(&dict, &source, &taken, &closeSource)) return e;
  int index;
  uint32_t link;
  if (int e = Prepare_FilterSource(source, &index, &link, "DCTDecode")) return e;
  auto* st = new (std::nothrow) DCTState;
  if (!st) {
    if (link) PS_closefile(index);
    return ErrorId(PS_Errors.VMerror);
  }
  memset(&st->cinfo, 0, sizeof st->cinfo);
  memset(&st->err, 0, sizeof st->err);
  memset(&st->src, 0, sizeof st->src);
  int slot = Filter_NewSlot("DCTDecode", index, link, closeSource);
  if (slot < 0) {
    delete st;
    return ErrorId(PS_Errors.limitcheck);
  }
  PSFile* f = PS_fileslot(slot);
  f->pointer = st;
  f->refill = DCTDecode_Read;
  f->close = DCTDecode_Close;
  Filter_Result(taken, slot);
  return 0;
}
