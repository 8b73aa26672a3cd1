/*
 * Reads an installation module: leading stub bytes, a signature, then a chain of tagged records
 * that ends with FINI. Open_Source_Archive walks the chain once from front to back, compares the
 * stored check sums and offsets with what it meets, fills the one static Source_Archive and loads
 * the .ini members into memory files. The lookup and read functions then work from that table and
 * its open file, so the module has to be opened before they are of use. The running archive check
 * sum is shared state, which Seek_Member saves and puts back around its own record read.
 */
#include <strings.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstring>

#include "platform/msgbox.h"
#include "vrp/archive.h"
#include "vrp/groups.h"
#include "vrp/profile.h"
#include "vrp/setuplog.h"

namespace vrp {

namespace {

// Runs over the stub, the signature and the record headers, but not over member data, which is
// either seeked over or added to g_memberCrc. The data is still covered indirectly, because each
// header carries its member's check sum.
uint32_t g_archiveCrc = 0;
Check_Progress g_check = nullptr;
uint32_t g_memberCrc = 0;

// One table step on the complemented value, as zlib does it.
uint32_t Step(uint32_t crc, int byte) {
  static const z_crc_t* table = get_crc_table();
  // Complementing on the way in and out means the value starts at 0 and after each byte equals
  // zlib's crc32 of the bytes so far. One zero byte from 0 gives D202EF8D. Read_Member relies on
  // this when it compares a crc32 result with a check sum from the same records.
  uint32_t c = ~crc;
  c = table[(c ^ static_cast<uint32_t>(byte)) & 0xFF] ^ (c >> 8);
  return ~c;
}

constexpr const char* kTitle = "Lgsigq HbV Installation Error";
constexpr const char* kNetwork = "It is probably, the archive was corrupt when downloading via network";
constexpr const char* kVirus = "It is probably, the archive was corrupt when downloading via network or infected by a virus.";

int Box(const std::string& text, int yesNo = 0) {
  int answer = platform::MessageBox(text.c_str(), kTitle, yesNo, 0, yesNo ? platform::IconNone : platform::IconNone);
  return answer;
}

int Fail(const std::string& text) {
  Box(text);
  return 0;
}

std::string Quoted(const char* before, const std::string& path, const char* after) {
  return std::string(before) + path + after;
}

std::string FileName(const std::string& name) {
  size_t cut = name.find_last_of('\\');
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::string BaseName(const std::string& name) {
  size_t cut = name.find_last_of("\\/");
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

bool EndsWithIni(const std::string& name) {
  // Only the last dot counts: "A.INI" matches, "a.ini.bak" does not.
  size_t dot = name.find_last_of('.');
  return dot != std::string::npos && strcasecmp(name.c_str() + dot, ".ini") == 0;
}

// The scan that finds the signature: a byte that breaks a partial match is not tried as a new
// start (so a stub ending in "BLES" hides a signature that follows at once).  True when found;
// every byte read goes through `each`.
template <typename Each>
bool Scan_Signature(FILE* file, Each each) {
  const char* sig = Module_Signature();
  size_t matched = 0, sigLength = strlen(sig);
  // On success the file stands just behind the signature, which is where Open_Source_Archive
  // expects the first record.
  while (matched < sigLength) {
    int c = getc(file);
    if (c == EOF) return false;
    each(c);
    matched = (c == static_cast<unsigned char>(sig[matched])) ? matched + 1 : 0;
  }
  return true;
}

}  // namespace

void Set_Check_Progress(Check_Progress hook) { g_check = hook; }

const char* Module_Signature() {
  // Kept with each byte moved by its place, so that the five bytes never stand in a row here.
  static const unsigned char kStored[] = {'B' + 1, 'L' + 2, 'E' + 3, 'S' + 4, 'S' + 5};
  static char signature[sizeof kStored + 1];
  // A zero first byte means the buffer is not filled yet; later calls return the same static
  // storage.
  if (!signature[0]) {
    volatile unsigned char shift = 1;
    for (size_t i = 0; i < sizeof kStored; i++) signature[i] = static_cast<char>(kStored[i] - shift - i);
    signature[sizeof kStored] = 0;
  }
  return signature;
}

bool Holds_Module_Signature(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rbe");
  if (!file) return false;
  bool found = Scan_Signature(file, [](int) {});
  fclose(file);
  return found;
}

// Returns the byte unchanged, so that a read can be counted and stored in one expression.
int Add_Archive_CRC(int byte) {
  g_archiveCrc = Step(g_archiveCrc, byte);
  return byte;
}
int Add_Member_CRC(int byte) {
  g_memberCrc = Step(g_memberCrc, byte);
  return byte;
}
uint32_t& Archive_CRC() { return g_archiveCrc; }
uint32_t& Member_CRC() { return g_memberCrc; }

// A record is a 4-byte tag, a 4-byte check sum, a 4-byte size, one length byte and the name. The
// name has at most 255 bytes, so 256 leaves room for the closing zero. `crc` and `size` are set
// only on success, and the file then stands at the first byte of the member's data.
int Read_Archive_Record(FILE* file, uint32_t* crc, int32_t* size, char name[256]) {
  char tag[4];
  for (char& t : tag) {
    int c = getc(file);
    if (c == EOF) return kRecordBad;
    t = static_cast<char>(Add_Archive_CRC(c));
  }
  static const struct {
    const char* tag;
    int code;
  } kTags[] = {{"FINI", kRecordFini}, {"STUB", kRecordStub}, {"FILE", kRecordFile}, {"PACK", kRecordPack}};
  int code = kRecordBad;
  for (const auto& k : kTags)
    if (memcmp(tag, k.tag, 4) == 0) code = k.code;
  if (code == kRecordBad) return kRecordBad;
  uint32_t fields[2] = {0, 0};
  for (uint32_t& f : fields) {
    for (int i = 0; i < 4; i++) {
      int c = getc(file);
      if (c == EOF) return kRecordBad;
      // Big-endian: the bytes 00 00 01 02 give 258.
      f = (f << 8) | static_cast<uint32_t>(Add_Archive_CRC(c));
    }
  }
  int n = getc(file);
  if (n == EOF) return kRecordBad;
  Add_Archive_CRC(n);
  for (int i = 0; i < n; i++) {
    int c = getc(file);
    if (c == EOF) return kRecordBad;
    name[i] = static_cast<char>(Add_Archive_CRC(c));
  }
  name[n] = 0;
  *crc = fields[0];
  *size = static_cast<int32_t>(fields[1]);
  return code;
}

Source_Archive& Module() {
  static Source_Archive module;
  return module;
}

void Close_Source_Archive() {
  Source_Archive& m = Module();
  if (m.file) fclose(m.file);
  // The file must be closed first, because this assignment drops the pointer together with the
  // member table.
  m = Source_Archive();
}

int Open_Source_Archive(const std::string& path, bool firstInstallation) {
  Close_Source_Archive();
  Source_Archive& m = Module();
  m.path = path;
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return Fail(Quoted("I Can't locate archive in the file:\n'", path, "'\nPlease try execute me by using full path."));
  FILE* file = fopen(path.c_str(), "rbe");
  if (!file)
    return Fail(Quoted("I Can't open the Source archive '", path,
                       "'\nIt is probably, there is conflict with file sharing manager."));
  // From here the module owns the file: the failure returns below leave it open, and the next
  // Close_Source_Archive closes it.
  m.file = file;
  const int64_t fileSize = st.st_size;
  g_archiveCrc = 0;

  // The signature in one forward scan.
  if (!Scan_Signature(file, [](int c) { Add_Archive_CRC(c); }))
    return Fail(Quoted("I Can't locate Signature in source archive '", path, "'\n") + kNetwork + ".");

  char name[256];
  for (;;) {
    int64_t offset = ftello(file);
    // A STUB or FINI record holds the check sum of what precedes it, so the value must be taken
    // before reading the record mixes its own bytes in.
    uint32_t before = g_archiveCrc, crc = 0;
    int32_t size = 0;
    int code = Read_Archive_Record(file, &crc, &size, name);
    char bad[64];
    snprintf(bad, sizeof bad, "BAD RECORD (type=%d at %lld)", code, static_cast<long long>(offset));
    if (code == kRecordBad)
      return Fail(std::string(bad) + "in Installation module '" + path + "'.\n" + kVirus);
    if (code == kRecordStub) {
      if (crc != before)
        return Fail(Quoted("The bootstrap part of installation module '", path, "' has wrong check sum.\n") + kVirus);
      // The size in a STUB or FINI record is the record's own offset in the file, so bytes lost or
      // added earlier show up here.
      if (size != offset)
        return Fail(Quoted("The bootstrap part of installation module '", path, "' has wrong size.\n") + kVirus);
      // The sum starts again behind the STUB record, so FINI's check sum then covers just the
      // headers between the two.
      g_archiveCrc = 0;
      m.stubName = name;
      m.members.push_back({"-STUB-", 0, size, crc, 0});
      continue;
    }
    if (code == kRecordFini) {
      if (crc != before) return Fail(Quoted("Installation module '", path, "' has wrong check sum.\n") + kVirus);
      if (size != offset) return Fail(Quoted("Installation module '", path, "' has wrong size.\n") + kNetwork + ".");
      if (getc(file) != EOF) {
        std::string q = Quoted("Installation module '", path, "' has a garbage at end of itself.\n") + kVirus +
                        "\n\nDo you want continue installation ?";
        return Box(q, 1) == 1 ? 1 : 0;
      }
      return 1;
    }
    // FILE or PACK: the data must lie inside the file (a negative size once made the seek loop).
    int64_t dataAt = ftello(file);
    if (g_check) g_check(std::string("Checking '") + name + "'", dataAt, fileSize);
    // Comparing with the bytes that remain avoids a sum that could overflow. With a file of 1000
    // bytes and data at 900, a size of 100 passes and 101 fails.
    if (size < 0 || size > fileSize - dataAt)
      return Fail(std::string(bad) + "in Installation module '" + path + "'.\n" + kVirus);
    g_memberCrc = 0;
    // Members beyond the limit are still walked over and checked like the others, but no lookup
    // will find them.
    if (static_cast<int>(m.members.size()) < kMaxMembers)
      m.members.push_back({name, offset, size, crc, code == kRecordPack ? 1 : 0});
    // Other members are skipped without reading their data; their check sum is compared when
    // Read_Member loads them.
    if (!EndsWithIni(name)) {
      if (fseeko(file, size, SEEK_CUR) != 0)
        return Fail(std::string(bad) + "in Installation module '" + path + "'.\n" + kVirus);
      continue;
    }
    // The module path and the member name joined by '+', the form from which Seek_Member takes the
    // part behind the last '+'.
    std::string memoryName = path + "+" + name;
    Memory_INI_File* ini = Add_Memory_File(memoryName, static_cast<size_t>(size));
    for (int32_t i = 0; i < size; i++) {
      int c = getc(file);
      if (c == EOF) return Fail(Quoted("Installation module '", path, "' is currupt.\n") + kVirus);
      // The check sum is taken over the stored bytes, so it must be updated before carriage
      // returns are dropped. The text may therefore end up shorter than `size`.
      Add_Member_CRC(c);
      if (c != '\r') ini->text[ini->length++] = static_cast<char>(c);
    }
    Seal_Memory_File(*ini);
    if (g_memberCrc != crc)
      return Fail(std::string("Archive file `") + name + "' in installation module '" + path +
                  "' has wrong check sum.\n" + kVirus);
    // The .ini member that bears the stub's name, ignoring case and anything before the last
    // backslash, becomes the control file. This needs the STUB record to come earlier in the
    // module, since that sets stubName.
    if (!m.stubName.empty() && strcasecmp(FileName(name).c_str(), FileName(m.stubName).c_str()) == 0) {
      m.controlIni = memoryName;
      if (!firstInstallation) Load_Group_Description(memoryName);
    }
  }
}

const Archive_Member* Find_Member(const std::string& name) {
  for (const auto& member : Module().members) {
    if (member.name == "-STUB-") continue;
    // Folders and case are ignored and the first match wins. The pointer leads into the module's
    // table, so it is no longer valid once a module is opened or closed.
    if (strcasecmp(BaseName(member.name).c_str(), BaseName(name).c_str()) == 0) return &member;
  }
  return nullptr;
}

bool Read_Member(const Archive_Member& member, std::string& data, std::string& why, int64_t limit) {
  data.clear();
  FILE* file = Module().file;
  int32_t size = 0;
  if (!file || !Seek_Member(file, member.name, size)) {
    why = "can't read the member's record";
    return false;
  }
  // Checked before the resize, so the caller's limit also bounds the memory taken.
  if (size < 0 || size > limit) {
    why = "the member is too large";
    return false;
  }
  data.resize(static_cast<size_t>(size));
  if (size > 0 && fread(data.data(), 1, data.size(), file) != data.size()) {
    why = "the member is cut short";
    data.clear();
    return false;
  }
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  if (crc != member.crc) {
    char text[96];
    snprintf(text, sizeof text, "wrong check sum (%x, the module says %x)", crc, member.crc);
    why = text;
    data.clear();
    return false;
  }
  return true;
}

bool Read_Stub(std::string& data, std::string& why) {
  data.clear();
  FILE* file = Module().file;
  const Archive_Member* stub = nullptr;
  for (const auto& member : Module().members)
    if (member.name == "-STUB-") stub = &member;
  // The STUB record's size is its own offset: the stub's bytes and the signature before it.
  int64_t length = stub ? static_cast<int64_t>(stub->size) - static_cast<int64_t>(strlen(Module_Signature())) : -1;
  if (!file || length < 0 || fseeko(file, 0, SEEK_SET) != 0) {
    why = "the module has no stub";
    return false;
  }
  data.resize(static_cast<size_t>(length));
  if (length > 0 && fread(data.data(), 1, data.size(), file) != data.size()) {
    why = "the stub is cut short";
    data.clear();
    return false;
  }
  return true;
}

bool Seek_Member(FILE* file, const std::string& given, int32_t& size) {
  size_t plus = given.find_last_of('+');
  std::string name = plus == std::string::npos ? given : given.substr(plus + 1);
  for (const auto& member : Module().members) {
    if (member.name == "-STUB-" || strcasecmp(member.name.c_str(), name.c_str()) != 0) continue;
    if (fseeko(file, member.offset, SEEK_SET) != 0) return false;
    // The stored offset is that of the record, not of its data, so the header is read again to
    // reach the data. That read would change the running archive sum, hence the save and restore.
    uint32_t crc, saved = g_archiveCrc;
    char found[256];
    int code = Read_Archive_Record(file, &crc, &size, found);
    g_archiveCrc = saved;
    return code == kRecordFile || code == kRecordPack;
  }
  return false;
}

}  // namespace vrp
