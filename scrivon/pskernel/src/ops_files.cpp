// File operators and the console.
//
// A file object whose slot was closed (or closed and handed out again) reads as a file at its end
// and refuses writing; it never reaches the slot's new occupant.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "filters.h"
#include "kernelops.h"
#include "platform/process.h"

using namespace kops;

namespace {


// Paths longer than the system takes are refused rather than cut (a cut path may name another
// file).
bool PathOf(const PSObject* s, std::string* path) {
  if (Type(s) != PS_STRING || s->length >= PS_PATH_SIZE) return false;
  path->assign(reinterpret_cast<const char*>(s->value.bytes), s->length);
  // A NUL inside would end the path early: the rest would be ignored silently.
  if (path->find('\0') != std::string::npos) return false;
  for (char& c : *path)
    if (c == '\\') c = '/';
  return true;
}

int PathError(const PSObject* s) {
  if (Type(s) != PS_STRING) return Typecheck();
  return Err(PS_Errors.limitcheck);
}

bool IsWriteStream(const PSFile* f) { return f->flags & PS_FILE_NOREAD; }
bool IsReadStream(const PSFile* f) { return f->flags & PS_FILE_NOWRITE; }

// The writable string operand of a read operator.
int Buffer(const PSObject* s) {
  if (Type(s) != PS_STRING) return Typecheck();
  if (s->tag & PS_NOWRITE) return Err(PS_Errors.invalidaccess);
  return 0;
}

void Console(const char* text) { PS_writeconsole(text, static_cast<int>(strlen(text))); }

// The error of a failed write: what the stream met, else ioerror.
int WriteError(PSFile* f) {
  if (int e = PS_filtererror(f)) return e;
  return Err(PS_Errors.ioerror);
}

}  // namespace

// ---- Opening and closing ---------------------------------------------------------------------

namespace {
// The one-character access string of file and gzfile as a C library mode, or null.
const char* AccessMode(const PSObject* access, bool gzip) {
  if (access->length != 1) return nullptr;
  switch (access->value.bytes[0]) {
    case 'r': return "rb";
    case 'w': return "wb";
    case 'a': return gzip ? "wb" : "ab";
  }
  return nullptr;
}

// name access -> file, for file (a disk file) and gzfile (through a gzip stream).
int OpenNamed(bool gzip) {
  const PSObject* name = Top(1);
  const PSObject* access = Top(0);
  const char* mode = AccessMode(access, gzip);
  if (!mode) return Err(PS_Errors.invalidaccess);
  std::string path;
  if (!PathOf(name, &path)) return PathError(name);
  int slot;
  if (int e = gzip ? GZ_file(path.c_str(), mode, &slot) : PS_file(path.c_str(), mode, &slot)) return e;
  PS_VStackCount--;
  *Top(0) = PS_fileobject(slot);
  return 0;
}
}  // namespace

int KOp_file(PSExecFrame*, const PSObject*) { return OpenNamed(false); }

int KOp_gzfile(PSExecFrame*, const PSObject*) { return OpenNamed(true); }

namespace {
// Commands are longer than paths may be; a longer one is refused, not cut.
constexpr int kCommandSize = 1024;
}  // namespace

int KOp_pipefile(PSExecFrame*, const PSObject*) {
  const PSObject* command = Top(1);
  const PSObject* access = Top(0);
  char m = access->length == 1 ? static_cast<char>(access->value.bytes[0]) : 0;
  if (m != 'r' && m != 'R' && m != 'w') return Err(PS_Errors.invalidaccess);
  if (command->length >= kCommandSize) return Err(PS_Errors.limitcheck);
  std::string text(reinterpret_cast<const char*>(command->value.bytes), command->length);
  if (text.find('\0') != std::string::npos) return Err(PS_Errors.limitcheck);
  // With R the program's error output comes through the pipe too.
  platform::Pipe_Flags(m == 'R' ? platform::kPipeMergeStderr : 0);
  int slot;
  if (int e = PS_pipefile(text.c_str(), m == 'w' ? "wb" : "rb", &slot)) return e;
  PS_VStackCount--;
  *Top(0) = PS_fileobject(slot);
  return 0;
}

int KOp_pipefile_exitcode(PSExecFrame*, const PSObject*) {
  Push(PS_makeint(PS_pipeexitcode()));
  return 0;
}

int KOp_crc32(PSExecFrame*, const PSObject*) {
  const PSObject* s = Top(0);
  uint32_t crc = s->length ? Update_CRC32(static_cast<uint32_t>(Top(1)->value.i), s->value.bytes, s->length) : 0;
  PS_VStackCount--;
  *Top(0) = PS_makeint(static_cast<int32_t>(crc));
  return 0;
}

int KOp_closefile(PSExecFrame*, const PSObject*) {
  if (PSFile* f = PS_objfile(Top(0))) {
    // The last bytes are handed on before the slot closes (a procedure target runs only here).
    bool lost = IsWriteStream(f) && PS_flushfile(f) != 0;
    int error = lost ? WriteError(f) : 0;
    if (PS_closefile(PS_fileindex(f)) != 0 && !error) error = Err(PS_Errors.ioerror);
    if (error) return error;
  }
  PS_VStackCount--;
  return 0;
}

int KOp_filter(PSExecFrame* frame, const PSObject*) {
  PSObject name = *Top(0);
  int i = PS_FilterDict ? PS_known(PS_FilterDict, name.value.u) : -1;
  if (i < 0) {
    // Names filterdict lacks are the built-in filters.
    PS_VStackCount--;
    int slot;
    if (int e = PS_filter(name.value.u, &slot)) return e;
    Push(PS_fileobject(slot));
    return 0;
  }
  PSObject entry = PS_FilterDict->entries[i].value;
  PS_VStackCount--;
  int r = PS_execvalue(&entry, frame);
  return r ? Pass(r) : 0;
}

int KOp_filterdict(PSExecFrame*, const PSObject*) {
  if (!PS_FilterDict) return Err(PS_Errors.undefined);
  PSObject o{};
  o.tag = PS_DICT;
  o.value.dict = PS_FilterDict;
  Push(o);
  return 0;
}

// ---- Reading and writing ---------------------------------------------------------------------

int KOp_read(PSExecFrame*, const PSObject*) {
  PSFile* f = PS_objfile(Top(0));
  int c = f ? (f->cur < f->limit && IsReadStream(f) ? *f->cur++ : PS_getc(f)) : -1;
  if (c < 0) {
    if (int e = PS_filtererror(f)) return e;
    *Top(0) = PS_makebool(0);
    return 0;
  }
  *Top(0) = PS_makeint(c);
  Push(PS_makebool(1));
  return 0;
}

int KOp_write(PSExecFrame*, const PSObject*) {
  PSFile* f = PS_objfile(Top(1));
  if (!f) return Err(PS_Errors.ioerror);
  uint8_t byte = static_cast<uint8_t>(Top(0)->value.i & 0xFF);
  if (f->cur < f->limit && IsWriteStream(f))
    *f->cur++ = byte;
  else if (PS_putc(f, byte) != 0)
    return WriteError(f);
  PS_VStackCount -= 2;
  return 0;
}

int KOp_readstring(PSExecFrame*, const PSObject*) {
  if (int e = Buffer(Top(0))) return e;
  PSFile* f = PS_objfile(Top(1));
  PSObject s = *Top(0);
  int n = f ? PS_read(f, s.value.bytes, s.length) : 0;
  if (int e = PS_filtererror(f)) return e;
  bool filled = n == s.length;
  s.length = static_cast<uint16_t>(n);
  PS_VStackCount--;
  *Top(0) = s;
  Push(PS_makebool(filled));
  return 0;
}

int KOp_readhexstring(PSExecFrame*, const PSObject*) {
  if (int e = Buffer(Top(0))) return e;
  PSFile* f = PS_objfile(Top(1));
  PSObject s = *Top(0);
  int n = 0, high = -1;
  while (f && n < s.length) {
    int c = PS_getc(f);
    if (c < 0) break;
    int v = PS_HexValue[c];
    if (v == 255) continue;
    if (high < 0) {
      high = v;
    } else {
      s.value.bytes[n++] = static_cast<uint8_t>(high * 16 + v);
      high = -1;
    }
  }
  if (int e = PS_filtererror(f)) return e;
  bool filled = n == s.length;
  s.length = static_cast<uint16_t>(n);
  PS_VStackCount--;
  *Top(0) = s;
  Push(PS_makebool(filled));
  return 0;
}

int KOp_readline(PSExecFrame*, const PSObject*) {
  if (int e = Buffer(Top(0))) return e;
  PSFile* f = PS_objfile(Top(1));
  PSObject s = *Top(0);
  int n = 0;
  bool line = false;
  while (f) {
    // The window's bytes up to a line end or the string's end, in the order the byte loop below
    // takes them (the string may lie under the window of a stream that reads it).
    if (n < s.length && f->cur < f->limit && f->savelevel >= 0 && !(f->flags & PS_FILE_NOREAD)) {
      const uint8_t* in = f->cur;
      uint8_t* out = s.value.bytes + n;
      const size_t window = static_cast<size_t>(f->limit - in), room = static_cast<size_t>(s.length - n);
      const size_t most = window < room ? window : room;
      size_t k = 0;
      for (; k < most; k++) {
        const uint8_t b = in[k];
        if (b == '\n' || b == '\r') break;
        out[k] = b;
      }
      f->cur += k;
      n += static_cast<int>(k);
    }
    int c = PS_getc(f);
    if (c < 0) break;
    if (c == '\n') {
      line = true;
      break;
    }
    if (c == '\r') {
      int d = PS_getc(f);
      if (d >= 0 && d != '\n') f->cur--;
      line = true;
      break;
    }
    if (n >= s.length) return Err(PS_Errors.rangecheck);
    s.value.bytes[n++] = static_cast<uint8_t>(c);
  }
  if (int e = PS_filtererror(f)) return e;
  s.length = static_cast<uint16_t>(n);
  PS_VStackCount--;
  *Top(0) = s;
  Push(PS_makebool(line));
  return 0;
}

namespace {
int WriteText(bool hex) {
  PSFile* f = PS_objfile(Top(1));
  if (!f || !IsWriteStream(f)) return Err(PS_Errors.ioerror);
  const PSObject* s = Top(0);
  int r = hex ? PS_writehex(f, s->value.bytes, s->length) : PS_write(f, s->value.bytes, s->length);
  if (r != 0) return WriteError(f);
  PS_VStackCount -= 2;
  return 0;
}
}  // namespace

int KOp_writestring(PSExecFrame*, const PSObject*) { return WriteText(false); }
int KOp_writehexstring(PSExecFrame*, const PSObject*) { return WriteText(true); }

int KOp_bytesavailable(PSExecFrame*, const PSObject*) {
  *Top(0) = PS_makeint(PS_bytesleft(PS_objfile(Top(0))));
  return 0;
}

int KOp_flush(PSExecFrame*, const PSObject*) {
  PS_flushconsole();
  return 0;
}

int KOp_flushfile(PSExecFrame*, const PSObject*) {
  PSFile* f = PS_objfile(Top(0));
  if (f && IsReadStream(f)) {
    f->cur = f->limit;
    while (PS_getc(f) >= 0) f->cur = f->limit;
  } else if (f && IsWriteStream(f) && PS_flushfile(f) != 0) {
    // Written bytes reach the file now, so that a reader of the same file sees them; bytes that
    // could not are an error, not a silent loss.
    return WriteError(f);
  }
  PS_VStackCount--;
  return 0;
}

int KOp_resetfile(PSExecFrame*, const PSObject*) {
  if (PSFile* f = PS_objfile(Top(0))) PS_seek(f, 0);
  PS_VStackCount--;
  return 0;
}

// copy of two files.
int PS_copyfile(void) {
  if (!Has(2)) return Underflow();
  if (Type(Top(1)) != PS_FILE || Type(Top(0)) != PS_FILE) return Typecheck();
  PSFile* from = PS_objfile(Top(1));
  PSFile* to = PS_objfile(Top(0));
  if (!from || !to || IsReadStream(to) || IsWriteStream(from)) return Err(PS_Errors.invalidaccess);
  for (;;) {
    int c = PS_getc(from);
    if (c < 0) break;
    if (PS_putc(to, c) != 0) return WriteError(to);
  }
  if (int e = PS_filtererror(from)) return e;
  PSObject result = *Top(0);
  PS_VStackCount--;
  *Top(0) = result;
  return 0;
}

int KOp_writeobject(PSExecFrame*, const PSObject*) {
  PSFile* f = PS_objfile(Top(2));
  if (!f || !IsWriteStream(f)) return Err(PS_Errors.ioerror);
  if (int e = PS_writeobject(Top(1), f, 10)) return e;
  PS_VStackCount -= 3;
  return 0;
}

// ---- Files as a whole ------------------------------------------------------------------------

int KOp_status(PSExecFrame*, const PSObject*) {
  const PSObject* o = Top(0);
  if (Type(o) == PS_FILE) {
    *Top(0) = PS_makebool(PS_objfile(o) != nullptr);
    return 0;
  }
  std::string path;
  if (!PathOf(o, &path)) return PathError(o);
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    *Top(0) = PS_makebool(0);
    return 0;
  }
  uintmax_t bytes = fs::is_directory(st) ? 0 : fs::file_size(path, ec);
  if (ec) bytes = 0;
  int32_t modified = 0;
  fs::file_time_type t = fs::last_write_time(path, ec);
  if (!ec) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(t).time_since_epoch());
    modified = static_cast<int32_t>(seconds.count());
  }
  int32_t size = static_cast<int32_t>(bytes > INT32_MAX ? INT32_MAX : bytes);
  *Top(0) = PS_makeint(static_cast<int32_t>((bytes + 1023) / 1024));
  Push(PS_makeint(size));
  Push(PS_makeint(modified));  // the file system keeps no creation time to ask for here
  Push(PS_makeint(modified));
  Push(PS_makebool(1));
  return 0;
}

int KOp_fileisdir(PSExecFrame*, const PSObject*) {
  std::string path;
  if (!PathOf(Top(0), &path)) return PathError(Top(0));
  std::error_code ec;
  *Top(0) = PS_makebool(std::filesystem::is_directory(path, ec));
  return 0;
}

int KOp_filename(PSExecFrame*, const PSObject*) {
  PSFile* f = PS_objfile(Top(0));
  const char* name = f && f->name ? f->name : "";
  // A copy: the slot's name goes with the slot when it closes.
  size_t n = strnlen(name, 65535);
  void* body = PS_alloc(static_cast<uint32_t>(n + 1), 1);
  if (!body) return Err(PS_Errors.VMerror);
  memcpy(body, name, n);
  PSObject s{};
  s.tag = static_cast<uint8_t>(PS_STRING | (PS_GlobalMode ? PS_GLOBAL : 0));
  s.savelevel = static_cast<uint8_t>(PS_stamplevel());
  s.length = static_cast<uint16_t>(n);
  s.value.ptr = body;
  *Top(0) = s;
  return 0;
}

int KOp_run(PSExecFrame* frame, const PSObject*) {
  std::string path;
  if (!PathOf(Top(0), &path)) return PathError(Top(0));
  int slot;
  if (int e = PS_file(path.c_str(), "rb", &slot)) return e;
  PS_VStackCount--;
  PSFile* f = PS_fileslot(slot);
  uint16_t generation = f->generation;
  int r = PS_exec_Stream(slot, frame, 1);
  if (f->savelevel >= 0 && f->generation == generation) PS_closefile(slot);
  return Pass(r);
}

int KOp_currentfile(PSExecFrame*, const PSObject*) {
  Push(PS_fileobject(PS_CurrentFile));
  return 0;
}

// ---- Console ---------------------------------------------------------------------------------

int KOp_print(PSExecFrame*, const PSObject*) {
  const PSObject* s = Top(0);
  PS_writeconsole(s->value.bytes, s->length);
  PS_VStackCount--;
  return 0;
}

int KOp_equals(PSExecFrame*, const PSObject*) {
  Console(PS_objtext(Top(0)));
  PS_VStackCount--;
  return 0;
}

int KOp_equalsequals(PSExecFrame* frame, const PSObject* op) { return KOp_equals(frame, op); }

int KOp_stack(PSExecFrame*, const PSObject*) {
  PS_printstack();
  return 0;
}

int KOp_pstack(PSExecFrame*, const PSObject*) {
  PS_printstack();
  return 0;
}

int KOp_prompt(PSExecFrame*, const PSObject*) { return 0; }

int KOp_echo(PSExecFrame*, const PSObject*) {
  PS_VStackCount--;
  return 0;
}
