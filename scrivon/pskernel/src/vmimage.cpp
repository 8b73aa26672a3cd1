// Start-up images: the deciphering stream, the check, the token pool and the run.
//
// The image is checked whole before any of it runs (psimage.h): deciphered by the "XXXDecode"
// slot, decompressed by the LZWDecode filter over it into memory, and compared with the check
// header.  The run then reads the checked bytes from a string stream, in the scanner's binary
// token mode for a token image.  The cipher is obfuscation; the check is what refuses a wrong key
// or a damaged file.
#include "pskernel/psimage.h"

#include <cstdio>
#include <cstring>

#include "pscipher/idea.h"
#include "pskernel/pskernel.h"

namespace {

int Err(uint32_t id) { return static_cast<int>(id); }

uint32_t Le32(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void Report(const char* what, const char* path) {
  char line[512];
  snprintf(line, sizeof line, "%s: %.400s", what, path ? path : "");
  PS_message("ERROR: VMLoad: ", line);
}

// The slot, only while it is still the one opened (a run may have closed it and the slot been
// handed out again).
void CloseIfOurs(int slot, uint16_t generation) {
  if (slot < 0) return;
  PSFile* f = PS_fileslot(slot);
  if (f->savelevel >= 0 && f->generation == generation) PS_closefile(slot);
}

struct Slot {
  int index = -1;
  uint16_t generation = 0;
  void Take(int i) {
    index = i;
    generation = PS_fileslot(i)->generation;
  }
  ~Slot() { CloseIfOurs(index, generation); }
};

// The process-wide token pool state of the image that runs now.
struct TokenState {
  uint8_t* pool;
  uint32_t poolSize;
  PSObject* tokens;
  int count;
  static TokenState Take() {
    TokenState s{PS_VMTokenPool, PS_VMTokenPoolSize, PS_VMTokens, PS_VMTokenCount};
    PS_VMTokenPool = nullptr;
    PS_VMTokenPoolSize = 0;
    PS_VMTokens = nullptr;
    PS_VMTokenCount = 0;
    return s;
  }
  void PutBack() const {
    PS_VMTokenPool = pool;
    PS_VMTokenPoolSize = poolSize;
    PS_VMTokens = tokens;
    PS_VMTokenCount = count;
  }
};

// Reads exactly n bytes; false when the input ends first.
bool ReadAll(PSFile* f, uint8_t* out, int n) { return PS_read(f, out, n) == n; }

// The pool's string count, offsets and lengths all inside the pool.
bool PoolSound(const uint8_t* pool, uint32_t size) {
  if (size < 2) return false;
  uint32_t count = (pool[0] ^ PS_VMMASK_POOLCOUNT) | (static_cast<uint32_t>(pool[1]) << 8);
  uint64_t table = 2 + 3 * (static_cast<uint64_t>(count) + 1);
  if (table > size) return false;
  uint32_t previous = static_cast<uint32_t>(table);
  for (uint32_t i = 0; i <= count; i++) {
    const uint8_t* p = pool + 2 + 3 * i;
    uint32_t offset = (p[0] ^ PS_VMMASK_POOLOFFSET) | (static_cast<uint32_t>(p[1]) << 16) |
                      (static_cast<uint32_t>(p[2]) << 8);
    if (offset < previous || offset > size) return false;
    if (i > 0 && offset - previous > PS_TOKEN_MAXSTRING) return false;
    previous = offset;
  }
  return true;
}

// One token text into a table entry: a name or a number, nothing else (a table entry is copied
// wherever its code stands, so it must be a value that copies share harmlessly).
int ScanText(const char* text, int n, PSObject* out) {
  if (n <= 0) return Err(PS_Errors.syntaxerror);
  if (n >= 2 && text[0] == '/' && text[1] == '/') return Err(PS_Errors.syntaxerror);
  int slot;
  if (PS_stringfile(reinterpret_cast<const uint8_t*>(text), n, &slot)) {
    PS_message("ERROR: Not enought free file handlers for: ", "StringDecode");
    return Err(PS_Errors.limitcheck);
  }
  PSFile* f = PS_fileslot(slot);
  int before = PS_VStackCount;
  PSObject token{};
  int e = PS_token(f, &token, 1);
  bool whole = f->cur >= f->limit;
  PS_closefile(slot);
  PS_VStackCount = before;
  if (e) return e == Err(PS_Errors.endoffile) ? Err(PS_Errors.syntaxerror) : e;
  int type = PS_type(&token);
  if (!whole || (type != PS_NAME && type != PS_INTEGER && type != PS_REAL)) return Err(PS_Errors.syntaxerror);
  *out = token;
  return 0;
}

}  // namespace

void VM_KeyFromName(const char* name, uint16_t key[8]) { VM_DeriveKey(name, key); }

int XXXDecode_Read(PSFile* slot) {
  slot->cur = slot->limit = slot->buffer;
  if (slot->source < 0 || slot->source >= PS_MAXFILES) return -1;
  PSFile* source = PS_fileslot(slot->source);
  if (source->savelevel < 0 || source->generation != slot->sourcegeneration) return -1;
  int n = PS_read(source, slot->buffer, PS_FILEBUFFER);
  if (n <= 0) return -1;
  // A short last group is completed with zero words and deciphered whole; the 256-byte buffer
  // always has room for its 8 bytes, and only the n bytes read are passed on.
  uint8_t* bytes = slot->buffer;
  int words = (n + 1) / 2;
  if (n % 2) bytes[n] = 0;
  IDEA_Decrypt(reinterpret_cast<const uint16_t*>(bytes), reinterpret_cast<uint64_t*>(bytes),
               static_cast<const uint16_t*>(slot->pointer), words);
  slot->limit = slot->buffer + n;
  slot->count += n;
  return 0;
}

int VM_OpenDecode(int source, const uint16_t* key, int* index) {
  if (!key || !index || source < 0 || source >= PS_MAXFILES) return Err(PS_Errors.typecheck);
  int slot = PS_newfile("XXXDecode");
  if (slot < 0) {
    PS_message("ERROR: Not enought free file handlers for: ", "XXXDecode");
    return Err(PS_Errors.limitcheck);
  }
  PSFile* f = PS_fileslot(slot);
  f->name = "VMLoad";
  f->flags = PS_FILE_NOWRITE;
  f->refill = XXXDecode_Read;
  f->pointer = const_cast<uint16_t*>(key);
  f->source = source;
  f->sourcegeneration = PS_fileslot(source)->generation;
  f->count = 0;
  f->savelevel = static_cast<int16_t>(PS_stamplevel());
  *index = slot;
  return 0;
}

int Load_VMTokens(PSFile* source) {
  Free_VMTokens();
  uint8_t b[3];
  if (!source || !ReadAll(source, b, 3)) return Err(PS_Errors.syntaxerror);
  uint32_t length = (b[0] ^ VM_MASK_POOLLENGTH) | (static_cast<uint32_t>(b[1]) << 16) |
                    (static_cast<uint32_t>(b[2]) << 8);
  if (length == 0) {
    PS_message("ERROR: VMLoad: ", "empty string pool");
    return Err(PS_Errors.syntaxerror);
  }
  auto* pool = static_cast<uint8_t*>(xmalloc(length, "VMString"));
  if (!pool) return Err(PS_Errors.VMerror);
  PS_VMTokenPool = pool;
  PS_VMTokenPoolSize = length;
  int e = 0;
  if (!ReadAll(source, pool, static_cast<int>(length))) {
    PS_message("ERROR: VMLoad: ", "token image cut short in its string pool");
    e = Err(PS_Errors.syntaxerror);
  } else if (!PoolSound(pool, length)) {
    PS_message("ERROR: VMLoad: ", "string pool offsets outside the pool");
    e = Err(PS_Errors.syntaxerror);
  }
  uint32_t count = 0;
  if (!e) {
    if (!ReadAll(source, b, 2)) {
      e = Err(PS_Errors.syntaxerror);
    } else {
      count = (b[0] ^ VM_MASK_TOKENCOUNT) | (static_cast<uint32_t>(b[1]) << 8);
      if (count == 0) {
        PS_message("ERROR: VMLoad: ", "token count 0");
        e = Err(PS_Errors.syntaxerror);
      }
    }
  }
  if (!e) {
    auto* table = static_cast<PSObject*>(xmalloc(sizeof(PSObject) * count, "VMToken"));
    if (!table) {
      e = Err(PS_Errors.VMerror);
    } else {
      memset(static_cast<void*>(table), 0, sizeof(PSObject) * count);
      PS_VMTokens = table;
      char text[257];
      for (uint32_t i = 0; i < count && !e; i++) {
        int c = PS_getc(source);
        if (c < 0) {
          e = Err(PS_Errors.syntaxerror);
          break;
        }
        int n = (c ^ VM_MASK_TEXTLENGTH) & 0xFF;
        if (!ReadAll(source, reinterpret_cast<uint8_t*>(text), n)) {
          e = Err(PS_Errors.syntaxerror);
          break;
        }
        for (int k = 0; k < n; k++) text[k] = static_cast<char>(text[k] ^ VM_MASK_TEXTBYTE);
        text[n] = 0;
        e = ScanText(text, n, &table[i]);
        if (e) {
          char line[320];
          snprintf(line, sizeof line, "token %u is no name or number: %s", i, text);
          PS_message("ERROR: VMLoad: ", line);
        }
      }
      // The table is complete only now: a failed scan above left later entries empty.
      if (!e) PS_VMTokenCount = static_cast<int>(count);
    }
  }
  if (e) Free_VMTokens();
  return e;
}

int VM_CheckCodes(const uint8_t* codes, size_t n) {
  uint32_t count = static_cast<uint32_t>(PS_VMTokenCount);
  if (count == 0 || !PS_VMTokens || !PS_VMTokenPool || PS_VMTokenPoolSize < 2) return Err(PS_Errors.syntaxerror);
  uint32_t strings = (PS_VMTokenPool[0] ^ PS_VMMASK_POOLCOUNT) | (static_cast<uint32_t>(PS_VMTokenPool[1]) << 8);
  for (size_t i = 0; i < n; i++) {
    uint32_t code = codes[i];
    if (code >= VM_CODE_BRACKETS) continue;
    if (code >= VM_CODE_ONEBYTE) {
      if (++i >= n) return Err(PS_Errors.syntaxerror);
      code = (code - VM_CODE_ONEBYTE) * 256u + codes[i];
    }
    if (code / count >= 3 && code - 3u * count >= strings) return Err(PS_Errors.syntaxerror);
  }
  return 0;
}

namespace {

// Deciphers and decompresses the image and checks it: 0 with the plain bytes (a tagged block of
// *length bytes and a NUL) in *plain, or the error after a message.
int ReadChecked(const char* path, const uint16_t* key, int tokenmode, uint8_t** plain, uint32_t* length) {
  Slot file, decode, lzw;
  int index;
  if (int e = PS_file(path, "rb", &index)) return e;
  file.Take(index);
  if (int e = VM_OpenDecode(file.index, key, &index)) return e;
  decode.Take(index);

  uint8_t header[VM_IMAGE_HEADER];
  if (!ReadAll(PS_fileslot(decode.index), header, VM_IMAGE_HEADER) || Le32(header) != VM_IMAGE_MAGIC) {
    Report("not a start-up image, or deciphered with the wrong key", path);
    return Err(PS_Errors.syntaxerror);
  }
  uint32_t version = header[4] | (header[5] << 8), kind = header[6] | (header[7] << 8);
  uint32_t size = Le32(header + 8), crc = Le32(header + 12);
  if (version != VM_IMAGE_VERSION) {
    Report("image of an unknown version", path);
    return Err(PS_Errors.syntaxerror);
  }
  if (kind != (tokenmode ? VM_KIND_TOKENS : VM_KIND_TEXT)) {
    Report(tokenmode ? "image holds PostScript text, not tokens" : "image holds tokens, not PostScript text", path);
    return Err(PS_Errors.syntaxerror);
  }
  if (size > VM_IMAGE_MAXPLAIN) {
    Report("image declares more content than an image may hold", path);
    return Err(PS_Errors.limitcheck);
  }

  int entry = PS_VStackCount;
  PSObject source = PS_fileobject(decode.index);
  if (PS_push(&source)) return Err(PS_Errors.stackoverflow);
  int e = PS_filter(PS_name("LZWDecode", 0), &index);
  if (e) {
    PS_VStackCount = entry;
    return e;
  }
  lzw.Take(index);

  auto* bytes = static_cast<uint8_t*>(xmalloc(size + 1, "VMImage"));
  if (!bytes) return Err(PS_Errors.VMerror);
  PSFile* f = PS_fileslot(lzw.index);
  int got = PS_read(f, bytes, static_cast<int>(size));
  bool longer = got == static_cast<int>(size) && PS_getc(f) >= 0;
  bool broken = PS_filtererror(f) != 0;
  if (broken || longer || got != static_cast<int>(size) || Update_CRC32(0, bytes, size) != crc) {
    xfree(bytes, "VMImage");
    Report("damaged image (its content fails the check)", path);
    return Err(PS_Errors.syntaxerror);
  }
  bytes[size] = 0;
  *plain = bytes;
  *length = size;
  return 0;
}

}  // namespace

int VMLoad(const char* path, const uint16_t* key, int tokenmode) {
  if (!path || !key) return Err(PS_Errors.typecheck);
  uint8_t* plain = nullptr;
  uint32_t length = 0;
  if (int e = ReadChecked(path, key, tokenmode, &plain, &length)) return e;

  int index;
  if (PS_stringfile(plain, static_cast<int>(length), &index)) {
    xfree(plain, "VMImage");
    PS_message("ERROR: Not enought free file handlers for: ", "VMLoad");
    return Err(PS_Errors.limitcheck);
  }
  PSFile* f = PS_fileslot(index);
  f->name = "VMLoad";
  // The run's input belongs to the load: a restore inside the image does not close it under the
  // run, and the load closes it before the checked bytes go.
  f->savelevel = 0;
  uint16_t generation = f->generation;

  TokenState outer{};
  if (tokenmode) {
    outer = TokenState::Take();
    int e = Load_VMTokens(f);
    if (!e) {
      size_t used = static_cast<size_t>(f->cur - plain);
      e = VM_CheckCodes(f->cur, length - used);
      if (e) Report("token code outside the token table or the string pool", path);
    }
    if (e) {
      Free_VMTokens();
      outer.PutBack();
      CloseIfOurs(index, generation);
      xfree(plain, "VMImage");
      return e;
    }
    f->flags |= PS_FILE_BINARYTOKENS;
  }

  int r = PS_exec_Stream(index, nullptr, 1);
  if (r) PS_handleerror(r);

  if (tokenmode) {
    Free_VMTokens();
    if (f->savelevel >= 0 && f->generation == generation) f->flags &= static_cast<uint8_t>(~PS_FILE_BINARYTOKENS);
    outer.PutBack();
  }
  CloseIfOurs(index, generation);
  xfree(plain, "VMImage");
  return r;
}
