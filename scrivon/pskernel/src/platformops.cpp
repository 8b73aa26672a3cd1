// The profile, registry, shell and cipher operators.
//
// Their rows check every operand's count and type before anything is taken; texts are copied (up to their first NUL) before use, results that land in a
// buffer come back as a substring of it, and an error leaves the operands as they were.  Buffers
// and strings rewritten in place must be writable.  The platform's failures are results (false,
// an empty text, a shell code), never PostScript errors.
//
// "The Windows profile" of the scripts (an empty name in a file list) is the user's INI file of
// the suite; the registry is the per-user store beside it (platform/registry.h).
#include "kernelops.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Parvex.h"
#include "platform/ini.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/volume.h"
#include "pscipher/idea.h"
#include "pscodecs/eexec.h"
#include "pskernel/psimage.h"
#include "pskernel/psrestrict.h"

using namespace kops;

namespace {

// The console's code page here: everything is UTF-8.
constexpr int kUtf8CodePage = 65001;
// The two name buffers of GetVolumeInformation held 32 bytes with their NUL.
constexpr size_t kVolumeNameMax = 31;
// The length of an IDEA key as a unicode string.
constexpr int kKeyUnits = IDEA_KEY_WORDS;

int Rangecheck() { return Err(PS_Errors.rangecheck); }
int Access() { return Err(PS_Errors.invalidaccess); }

// The NUL-terminated copy of a text operand: its bytes up to the first NUL.
std::string Text(const PSObject* s) {
  const char* bytes = reinterpret_cast<const char*>(s->value.bytes);
  if (!bytes || !s->length) return std::string();
  return std::string(bytes, strnlen(bytes, s->length));
}

// Paths from scripts may use Windows separators.
std::string NativePath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

PSObject Substring(PSObject buffer, size_t offset, size_t n) {
  buffer.value.bytes += offset;
  buffer.length = static_cast<uint16_t>(n);
  return buffer;
}

// A new string of the current VM holding the bytes: the caller owns it, no later call touches it.
int NewString(const char* bytes, size_t n, PSObject* out) {
  if (n > 65535) n = 65535;
  uint8_t* body = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(n + 1), 1));
  if (!body) return Err(PS_Errors.VMerror);
  if (n) memcpy(body, bytes, n);
  *out = PSObject{};
  out->tag = static_cast<uint8_t>(PS_STRING | (PS_GlobalMode ? PS_GLOBAL : 0));
  out->savelevel = static_cast<uint8_t>(PS_stamplevel());
  out->length = static_cast<uint16_t>(n);
  out->value.bytes = body;
  return 0;
}

// ---- Profile strings -------------------------------------------------------------------------

std::string WindowsProfile() {
  const char* path = TNSINIFile(1);
  return path ? path : "";
}

// The files of a ';'-separated list, each empty name standing for the Windows profile.
std::vector<std::string> FileList(const std::string& list) {
  std::vector<std::string> files;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(';', start);
    std::string name = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    files.push_back(name.empty() ? WindowsProfile() : NativePath(name));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return files;
}

// Every file of a list is judged for untrusted code; the Windows profile (an empty name) is the
// user's own configuration and read by trusted code only.
int JudgeFileList(const std::string& list) {
  if (!PS_IsUntrusted()) return 0;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(';', start);
    std::string name = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name.empty() || PS_CheckFileAccess(NativePath(name).c_str(), 0)) return Err(PS_Errors.invalidfileaccess);
    if (end == std::string::npos) return 0;
    start = end + 1;
  }
}

// The registry store is configuration too.
int JudgeRegistry(const std::string& store) {
  return PS_IsUntrusted() ? PS_CheckFileAccess(store.c_str(), 0) : 0;
}

// The platform reads with a size of the buffer's length - 1, as the scripts expect.
size_t ReadInto(const std::string& file, const char* section, const char* key, PSObject* buffer) {
  if (buffer->length < 2) return 0;
  return platform::Ini_ReadString(file, section, key, "", reinterpret_cast<char*>(buffer->value.bytes),
                                  static_cast<size_t>(buffer->length) - 1);
}

// files section key buffer -> buffer'
int GetProfileString() {
  PSObject buffer = *Top(0);
  if (buffer.tag & PS_NOWRITE) return Access();
  std::string key = Text(Top(1)), section = Text(Top(2));
  if (int e = JudgeFileList(Text(Top(3)))) return e;
  std::vector<std::string> files = FileList(Text(Top(3)));
  size_t n = 0;
  for (const std::string& file : files) {
    n = ReadInto(file, section.c_str(), key.empty() ? nullptr : key.c_str(), &buffer);
    if (n) break;
  }
  PS_VStackCount -= 3;
  *Top(0) = Substring(buffer, 0, n);
  return 0;
}

// Whether one of the files already walked gives the key a non-empty value.  They are parsed
// once for the walk, so that a long key list does not read every earlier file once per key.
bool HeldEarlier(const std::vector<platform::IniText>& walked, const char* section, const char* key) {
  for (const platform::IniText& ini : walked)
    if (const platform::IniLine* entry = platform::Ini_FindEntry(ini, section, key))
      if (!entry->value.empty()) return true;
  return false;
}

// files section proc buffer ->
int ProfileStringForAll(PSExecFrame* frame) {
  PSObject buffer = *Top(0), proc = *Top(1);
  if (buffer.tag & PS_NOWRITE) return Access();
  PSObject operands[4] = {*Top(3), *Top(2), proc, buffer};
  std::string section = Text(Top(2));
  if (int e = JudgeFileList(Text(Top(3)))) return e;
  std::vector<std::string> files = FileList(Text(Top(3)));
  PS_VStackCount -= 4;
  int base = PS_VStackCount;
  // A restore inside the procedure may not take the buffer away under the walk.
  PSRunningGuard keep(PS_bodylevel(&buffer));
  std::vector<platform::IniText> walked;
  for (size_t i = 0; i < files.size(); i++) {
    size_t n = ReadInto(files[i], section.c_str(), nullptr, &buffer);
    // The walk goes over its own copy of the names: the procedure may write into the buffer.
    std::string names(reinterpret_cast<const char*>(buffer.value.bytes), n);
    for (size_t at = 0; at < names.size();) {
      size_t length = strnlen(names.data() + at, names.size() - at);
      if (!length) break;
      std::string key = names.substr(at, length);
      if (!HeldEarlier(walked, section.c_str(), key.c_str())) {
        memcpy(buffer.value.bytes + at, key.data(), length);
        if (PS_VStackCount >= PS_VSTACK_MARGIN) {
          // What the procedures left is dropped; the operands come back for the error.
          PS_VStackCount = base;
          for (const PSObject& o : operands) Push(o);
          return Err(PS_Errors.stackoverflow);
        }
        Push(Substring(buffer, at, length));
        int r = PS_runbody(&proc, frame);
        if (r == Err(PS_Errors.invalidexit)) return 0;
        if (r) return Pass(r);
      }
      at += length + 1;
    }
    walked.emplace_back();
    platform::Ini_Load(files[i], walked.back());
  }
  return 0;
}

// file section key value ->
int SetProfileString() {
  std::string value = Text(Top(0)), key = Text(Top(1)), section = Text(Top(2)), file = Text(Top(3));
  PS_VStackCount -= 4;
  std::string path = file.empty() ? WindowsProfile() : NativePath(file);
  // The Windows profile always exists there; here its folder may not have been made yet.
  size_t slash = path.rfind('/');
  if (file.empty() && slash != std::string::npos && slash > 0) {
    std::string folder = path.substr(0, slash);
    if (!platform::DirectoryExists(folder)) platform::MakeDirectories(folder);
  }
  if (!path.empty())
    platform::Ini_WriteString(path, section.c_str(), key.empty() ? nullptr : key.c_str(),
                              key.empty() || value.empty() ? nullptr : value.c_str());
  return 0;
}

// ---- The registry ----------------------------------------------------------------------------

std::string RegistryStore() {
  std::string ini = WindowsProfile();
  return ini.empty() ? platform::Registry_DefaultPath() : platform::Registry_PathBeside(ini);
}

// The key operand: a predefined key's 32-bit value, widened with its sign.
int64_t Handle(const PSObject* o) { return static_cast<int64_t>(o->value.i); }

// data hkey subkey -> bool
int RegSetValue() {
  std::string subkey = Text(Top(0)), data = Text(Top(2));
  int64_t hkey = Handle(Top(1));
  long r = platform::Registry_SetValue(RegistryStore(), hkey, subkey.c_str(), platform::kRegSz, data.c_str());
  PS_VStackCount -= 2;
  *Top(0) = PS_makebool(r == platform::kRegOk);
  return 0;
}

// Leaves buffer' true for a successful query of n bytes into the buffer `below` the top, or
// false alone.
void QueryResult(int operands, PSObject buffer, bool ok, size_t n) {
  PS_VStackCount -= operands;
  if (ok) {
    Push(Substring(buffer, 0, n));
    Push(PS_makebool(1));
  } else {
    Push(PS_makebool(0));
  }
}

// buffer hkey subkey -> buffer' true, or false
int RegQueryValue() {
  PSObject buffer = *Top(2);
  if (buffer.tag & PS_NOWRITE) return Access();
  std::string subkey = Text(Top(0));
  if (int e = JudgeRegistry(RegistryStore())) return e;
  size_t size = buffer.length;
  long r = platform::Registry_QueryValue(RegistryStore(), Handle(Top(1)), subkey.c_str(),
                                         reinterpret_cast<char*>(buffer.value.bytes), &size);
  QueryResult(3, buffer, r == platform::kRegOk, size);
  return 0;
}

// data name hkey subkey -> bool
int RegSetValueEx() {
  std::string subkey = Text(Top(0)), name = Text(Top(2));
  const PSObject* data = Top(3);
  std::string store = RegistryStore();
  platform::RegistryKey key;
  long r = platform::Registry_CreateKey(store, Handle(Top(1)), subkey.c_str(), key);
  // The value is exactly the string's bytes, without a terminating NUL.
  if (r == platform::kRegOk)
    r = platform::Registry_SetValueEx(store, key, name.c_str(), platform::kRegSz, data->value.bytes, data->length);
  PS_VStackCount -= 3;
  *Top(0) = PS_makebool(r == platform::kRegOk);
  return 0;
}

// buffer name hkey subkey -> buffer' true, or false
int RegQueryValueEx() {
  PSObject buffer = *Top(3);
  if (buffer.tag & PS_NOWRITE) return Access();
  std::string subkey = Text(Top(0)), name = Text(Top(2));
  std::string store = RegistryStore();
  if (int e = JudgeRegistry(store)) return e;
  platform::RegistryKey key;
  // A query only opens: asking for a value never makes its key.
  long r = platform::Registry_OpenKey(store, Handle(Top(1)), subkey.c_str(), key);
  size_t size = buffer.length;
  if (r == platform::kRegOk)
    r = platform::Registry_QueryValueEx(store, key, name.c_str(), nullptr, buffer.value.bytes, &size);
  QueryResult(4, buffer, r == platform::kRegOk, size);
  return 0;
}

// ---- System and shell queries ----------------------------------------------------------------

// buffer -> buffer'
int GetWindowsDirectory() {
  PSObject buffer = *Top(0);
  if (buffer.tag & PS_NOWRITE) return Access();
  std::string folder = platform::SystemFolder();
  if (folder.size() > buffer.length) return Rangecheck();
  if (!folder.empty()) memcpy(buffer.value.bytes, folder.data(), folder.size());
  *Top(0) = Substring(buffer, 0, folder.size());
  return 0;
}

// root -> volumename fsname serial maxcomponent flags true, or false
int GetVolumeInformation() {
  platform::VolumeInfo info;
  if (!platform::GetVolumeInfo(Text(Top(0)), info)) {
    *Top(0) = PS_makebool(0);
    return 0;
  }
  PSObject volume, fs;
  if (int e = NewString(info.volumeName.data(), std::min(info.volumeName.size(), kVolumeNameMax), &volume)) return e;
  if (int e = NewString(info.fileSystemName.data(), std::min(info.fileSystemName.size(), kVolumeNameMax), &fs)) return e;
  *Top(0) = volume;
  Push(fs);
  Push(PS_makeint(static_cast<int32_t>(info.serialNumber)));
  Push(PS_makeint(static_cast<int32_t>(info.maxComponentLength)));
  Push(PS_makeint(static_cast<int32_t>(info.flags)));
  Push(PS_makebool(1));
  return 0;
}

// -> string (the adapter's address is never told)
int MacAddress() {
  PSObject s;
  if (int e = NewString("", 0, &s)) return e;
  Push(s);
  return 0;
}

// buffer file directory -> buffer' int
int FindExecutable() {
  PSObject buffer = *Top(2);
  if (buffer.tag & PS_NOWRITE) return Access();
  std::string program;
  int r = platform::FindExecutable(Text(Top(1)), Text(Top(0)), program);
  if (!program.empty() && program.size() >= buffer.length) return Rangecheck();
  if (!program.empty()) memcpy(buffer.value.bytes, program.data(), program.size());
  PS_VStackCount -= 2;
  *Top(0) = Substring(buffer, 0, program.size());
  Push(PS_makeint(r));
  return 0;
}

// operation file parameters directory showcmd -> int
int ShellExecute() {
  platform::ShellRequest request;
  request.show = Top(0)->value.i;
  request.directory = Text(Top(1));
  request.parameters = Text(Top(2));
  request.file = Text(Top(3));
  request.operation = Text(Top(4));
  // Trusted scripts may start programs, as they always could; untrusted code never gets here, and
  // would not start one if it did.
  request.allowPrograms = !PS_IsUntrusted();
  int r = platform::ShellExecute(request);
  PS_VStackCount -= 4;
  *Top(0) = PS_makeint(r);
  return 0;
}

// int -> int
int ConsoleCodePage() {
  *Top(0) = PS_makeint(kUtf8CodePage);
  return 0;
}

// ---- Ciphers -----------------------------------------------------------------------------------

// The Type 1 font cipher in place: string r -> string r'.
int Type1Cipher(bool encrypt) {
  PSObject s = *Top(1);
  if (s.tag & (PS_NOWRITE | PS_NOREAD)) return Access();
  const unsigned key = static_cast<uint32_t>(Top(0)->value.i) & 0xFFFFu;
  const unsigned r = encrypt ? eexec_Encrypt(s.value.bytes, s.length, key) : eexec_Decrypt(s.value.bytes, s.length, key);
  *Top(0) = PS_makeint(static_cast<int32_t>(r));
  return 0;
}

// $error's newerror, which every recorded error sets.
uint32_t NewErrorKey() {
  static uint32_t id = PS_name("newerror", 1);
  return id;
}

bool NewErrorSet() {
  if (!PS_ErrorInfoDict) return false;
  int i = PS_known(PS_ErrorInfoDict, NewErrorKey());
  if (i < 0) return false;
  const PSObject& v = PS_ErrorInfoDict->entries[i].value;
  return Type(&v) == PS_BOOLEAN && v.value.i;
}

// string skip handler ->
int Type1ForAll() {
  const PSObject* handler = Top(0);
  PSObject s = *Top(2), skipObject = *Top(1), h = *handler;
  if (s.tag & PS_NOREAD) return Access();
  int skip = skipObject.value.i;
  int entry = PS_VStackCount;
  PS_VStackCount -= 3;
  PSRunningGuard keep(PS_bodylevel(&h));
  // The walk's result is either a code of a procedure it ran (raised already, at that level) or
  // its own undefined or typecheck (a command without a procedure), which is raised here.  Every
  // raised error is recorded, so $error tells the two apart.
  bool pending = NewErrorSet();
  PSObject cleared = PS_makebool(0);
  if (pending && PS_ErrorInfoDict) PS_def(PS_ErrorInfoDict, NewErrorKey(), &cleared);
  int r = PS_type1walk(s.value.bytes, s.length, skip, &h);
  bool raised = NewErrorSet();
  if (pending && !raised) {
    PSObject again = PS_makebool(1);
    PS_def(PS_ErrorInfoDict, NewErrorKey(), &again);
  }
  if (r == 0 || r == Err(PS_Errors.invalidexit)) return 0;
  bool own = !raised && (r == Err(PS_Errors.undefined) || r == Err(PS_Errors.typecheck));
  if (!own) return Pass(r);
  // The walk's pushes took the operands' places: they are put back for the error.
  PS_VStackCount = entry - 3;
  Push(s);
  Push(skipObject);
  Push(h);
  return r;
}

// The key operand of the IDEA operators: a unicode string of exactly eight units.
int IdeaKey(const PSObject* o, uint16_t key[kKeyUnits]) {
  if (Type(o) != PS_UNICODESTRING) return Typecheck();
  if (o->length != kKeyUnits || !o->value.units) return Rangecheck();
  if (o->tag & PS_NOREAD) return Access();
  memcpy(key, o->value.units, sizeof(uint16_t) * kKeyUnits);
  return 0;
}

// dst src key -> dst'.  A src whose length is no multiple of 8 is completed with zero bytes to a
// whole block, and dst' keeps that padded length, without which the text could not be
// deciphered again; a dst shorter than that gives rangecheck.
int IdeaCipher(bool encrypt) {
  uint16_t key[kKeyUnits];
  if (int e = IdeaKey(Top(0), key)) return e;
  PSObject dst = *Top(2), src = *Top(1);
  if ((dst.tag & PS_NOWRITE) || (src.tag & PS_NOREAD)) return Access();
  size_t n = src.length, padded = IDEA_PaddedSize(n);
  if (padded > dst.length) return Rangecheck();
  // The cipher works in place or between separate memory; a partial overlap goes through a copy.
  const uint8_t* from = src.value.bytes;
  std::vector<uint8_t> copy;
  bool overlap = n && from != dst.value.bytes && from < dst.value.bytes + padded && dst.value.bytes < from + n;
  if (overlap) {
    copy.assign(from, from + n);
    from = copy.data();
  }
  size_t written = n ? (encrypt ? IDEA_EncryptBytes : IDEA_DecryptBytes)(from, n, dst.value.bytes, dst.length, key) : 0;
  PS_VStackCount -= 2;
  *Top(0) = Substring(dst, 0, written);
  return 0;
}

// path key ->
int IdeaRun() {
  // The key lives here for the whole run of the image.
  uint16_t key[kKeyUnits];
  if (int e = IdeaKey(Top(0), key)) return e;
  std::string path = NativePath(Text(Top(1)));
  PS_VStackCount -= 2;
  PS_message("Loading {VM} ", path.c_str());
  return VMLoad(path.c_str(), key, 1);
}

}  // namespace

int KOp_type1decrypt(PSExecFrame*, const PSObject*) { return Type1Cipher(false); }
int KOp_type1encrypt(PSExecFrame*, const PSObject*) { return Type1Cipher(true); }
int KOp_type1forall(PSExecFrame*, const PSObject*) { return Type1ForAll(); }
int KOp_getprofilestring(PSExecFrame*, const PSObject*) { return GetProfileString(); }
int KOp_profilestringforall(PSExecFrame* frame, const PSObject*) { return ProfileStringForAll(frame); }
int KOp_RegSetValue(PSExecFrame*, const PSObject*) { return RegSetValue(); }
int KOp_RegQueryValue(PSExecFrame*, const PSObject*) { return RegQueryValue(); }
int KOp_setprofilestring(PSExecFrame*, const PSObject*) { return SetProfileString(); }
int KOp_GetWindowsDirectory(PSExecFrame*, const PSObject*) { return GetWindowsDirectory(); }
int KOp_GetVolumeInformation(PSExecFrame*, const PSObject*) { return GetVolumeInformation(); }
int KOp_mac_addr_sys(PSExecFrame*, const PSObject*) { return MacAddress(); }
int KOp_RegSetValueEx(PSExecFrame*, const PSObject*) { return RegSetValueEx(); }
int KOp_RegQueryValueEx(PSExecFrame*, const PSObject*) { return RegQueryValueEx(); }
int KOp_FindExecutable(PSExecFrame*, const PSObject*) { return FindExecutable(); }
int KOp_shellexecute(PSExecFrame*, const PSObject*) { return ShellExecute(); }
int KOp_consolecodepage(PSExecFrame*, const PSObject*) { return ConsoleCodePage(); }
int KOp_idecrypt(PSExecFrame*, const PSObject*) { return IdeaCipher(false); }
int KOp_iencrypt(PSExecFrame*, const PSObject*) { return IdeaCipher(true); }
int KOp_idecrun(PSExecFrame*, const PSObject*) { return IdeaRun(); }
