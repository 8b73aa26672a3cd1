// Installation modules and package files.
//
// An installation module is a stub (any bytes), the signature "BLESS", and a chain of records:
// a 13-byte header (tag "STUB", "FILE", "PACK" or "FINI"; CRC-32 and size big-endian; a name
// length byte and the name) and, for FILE and PACK, the member's data.  The archive CRC runs over
// every byte but member data; STUB checks it and starts it again, FINI checks it at the end.
//
// A package file (or a PACK member) is an LZMA stream with the 13-byte stand-alone header (five
// property bytes, the unpacked size as 64-bit little-endian); its unpacked bytes are entries in
// the own form (time and length big-endian, name length, name, data) or the tar form.
//
// Everything read here is untrusted.  Sizes are checked against what is there before anything
// is allocated or sought: a member past the end of its file is a bad record; a stream's
// dictionary is no larger than its unpacked size, and a stream of unknown size or of 2 GiB and
// more is refused; tar entries other than files and folders, names that climb out of the
// destination, and headers with a wrong checksum end the package as an invalid entry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vrp {

// ---- CRC accumulators ---------------------------------------------------------------------
// One running value each; they hand the byte back so a read can pass through them.
int Add_Archive_CRC(int byte);
int Add_Member_CRC(int byte);
uint32_t& Archive_CRC();
uint32_t& Member_CRC();

// ---- module records ---------------------------------------------------------------------------
enum Record_Code { kRecordBad = 0, kRecordFini = 1, kRecordStub = 2, kRecordFile = 3, kRecordPack = 4 };
// The signature, made when first asked for: no program of the package manager holds its five
// bytes in a row, so that any of them (setup above all) can be the stub of a module.
const char* Module_Signature();
// Whether the file holds the signature: the forward scan of Open_Source_Archive, nothing more.
bool Holds_Module_Signature(const std::string& path);
constexpr int kMaxMembers = 1024;

// Reads one header (every byte into the archive CRC); the code of its tag, 0 for a bad tag or
// an end of file inside the header.  `name` gets room for 256 bytes.
int Read_Archive_Record(FILE* file, uint32_t* crc, int32_t* size, char name[256]);

struct Archive_Member {
  std::string name;     // "-STUB-" for the STUB record
  int64_t offset = 0;   // of the record's tag (0 for the STUB entry)
  int32_t size = 0;
  uint32_t crc = 0;
  int kind = 0;         // 0 FILE or STUB, 1 PACK
};

struct Source_Archive {
  std::string path;
  FILE* file = nullptr;
  std::vector<Archive_Member> members;
  std::string stubName;    // the STUB record's name: the control INI's member name
  std::string controlIni;  // the memory file of the control INI once found
};
Source_Archive& Module();
void Close_Source_Archive();

// The check's progress while a module is opened: the member's name, the position reached and the
// module's size (null: none shown).
using Check_Progress = void (*)(const std::string& text, int64_t position, int64_t total);
void Set_Check_Progress(Check_Progress hook);

// Opens and checks a module; 1 when sound (or when the user accepts bytes after FINI), 0 after
// a message box ("Lgsigq HbV Installation Error").  ".ini" members become memory INI files named
// path "+" member; the control INI's groups are loaded unless `firstInstallation`.
int Open_Source_Archive(const std::string& path, bool firstInstallation = false);

// The member of the open module whose base name (after the last '\\' or '/') equals `name`
// without regard to case; null when there is none (the STUB entry is never found).
const Archive_Member* Find_Member(const std::string& name);
// The data of a member, read from the module and checked against the member's CRC-32 while it
// is read; false with the reason (a short read, a wrong check sum) in `why`.  `limit` bounds the
// size read into memory.
bool Read_Member(const Archive_Member& member, std::string& data, std::string& why, int64_t limit = 1ll << 30);
// The stub's bytes: the module's bytes before the signature.
bool Read_Stub(std::string& data, std::string& why);

// Positions `file` at the data of member `name` (the part after the last '+', without regard to
// case) and gives its size; false when the module has no such member.
bool Seek_Member(FILE* file, const std::string& name, int32_t& size);

// ---- package streams -------------------------------------------------------------------------
constexpr size_t kStreamBlock = 65536;
constexpr int kStreamGzip = 0;
constexpr int kStreamLzma = 1;

struct Package_Stream {
  Package_Stream();
  ~Package_Stream();
  Package_Stream(const Package_Stream&) = delete;
  Package_Stream& operator=(const Package_Stream&) = delete;
  int kind = kStreamLzma;
  FILE* source = nullptr;
  int64_t start = 0;        // file position of the stream's data (for progress)
  int64_t packed = 0;       // size of the stream's data
  int64_t packedLeft = 0;
  int64_t unpackedLeft = 0;
  int64_t unpackedSize = 0;
  std::vector<uint8_t> in, out;
  size_t inFill = 0, inPos = 0, outFill = 0, outPos = 0;
  struct Decoder;
  std::unique_ptr<Decoder> decoder;
};

// 1 when the next two bytes are 0x1F 0x8B (the position moves past what was read).
int Has_GZIP_Magic(FILE* file);
// 1 ready, 0 refused (gzip, a bad header) or failed; reasons go to the setup log.
int Open_Package_Stream(Package_Stream& s, FILE* source, int64_t size, int kind);
// Bytes delivered (fewer only at the end), negative after a decoding failure.
long Read_Package_Stream(Package_Stream& s, void* buffer, long count);
int Close_Package_Stream(Package_Stream& s);
const char* Package_Stream_Error(const Package_Stream& s);
FILE* Package_Stream_File(const Package_Stream& s);
// The bytes of the dictionary the open stream's decoder holds (0 when none).
uint32_t Package_Stream_Dictionary_Size(const Package_Stream& s);

// ---- entries ----------------------------------------------------------------------------------
struct Package_Entry {
  std::string name;  // '\' between folders
  uint32_t time = 0;
  int64_t length = 0;
  bool folder = false;
};
enum Entry_Result { kEntryEnd = 0, kEntryOk = 1, kEntryInvalid = -1 };
// The next entry's header; its data follows in the stream.
int Read_Own_Entry(Package_Stream& s, Package_Entry& entry);
int Read_Tar_Entry(Package_Stream& s, Package_Entry& entry);
// Reads the zero bytes that pad tar data of `length` bytes to a multiple of 512.
bool Skip_Tar_Padding(Package_Stream& s, int64_t length);
// True for a name that stays below the destination: relative, no "." or ".." part.
bool Is_Safe_Entry_Name(const std::string& name);

// Progress of a copy: share of the run and of this package, in percent.
using Install_Progress = void (*)(int runPercent, int packagePercent);
void Set_Install_Progress(Install_Progress hook);
// The run's share so far: `done` of `total` packages (the run's percent counts from there).
void Set_Install_Share(int done, int total);

// Copies `count` bytes of the stream to `out`; 1 copied, 0 after a message box.
int Copy_Member(Package_Stream& s, int64_t start, int64_t packed, int64_t count, FILE* out);
// The same for a ".pfb" entry: kind 4 segments are rebuilt into eexec-encrypted binary ones.
int Copy_Font_Member(Package_Stream& s, int64_t start, int64_t packed, int64_t count, FILE* out);

}  // namespace vrp
