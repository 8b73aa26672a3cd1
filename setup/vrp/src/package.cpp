/*
 * Unpacks LZMA package streams and turns their contents into files. Read_Package_Stream refills
 * fixed blocks from the source file and hands out plain bytes in whatever amounts are asked for;
 * the entry readers parse headers from it, and the copy functions write the data that follows to
 * an output file. The stream runs forward only, so a caller opens it, reads a header, consumes
 * exactly that entry's data (plus the padding for tar) and then reads the next header. Data left
 * unread would be taken for a header. The progress hook and the share of the whole run are
 * file-wide state used while copying.
 */
#include <strings.h>

#include <cstdlib>
#include <cstring>

extern "C" {
#include "LzmaDec.h"
}

#include "platform/msgbox.h"
#include "vrp/archive.h"
#include "vrp/setuplog.h"

namespace vrp {

namespace {

constexpr const char* kInstallTitle = "Lgsigq HbV INSTALLATION Error";
constexpr int64_t kMaxUnpacked = int64_t(1) << 31;

// The SDK's allocator: 32 bytes more than each request, from the heap.
void* SdkAlloc(void*, size_t size) { return malloc(size + 32); }
void SdkFree(void*, void* address) { free(address); }
ISzAlloc g_alloc = {SdkAlloc, SdkFree};

Install_Progress g_progress = nullptr;

}  // namespace

// `allocated` becomes true only after LzmaDec_Allocate succeeds, and tells Close_Package_Stream
// whether there are decoder buffers to free.
struct Package_Stream::Decoder {
  CLzmaDec state;
  bool allocated = false;
};

Package_Stream::Package_Stream() = default;
Package_Stream::~Package_Stream() { Close_Package_Stream(*this); }

// Moves the file on by one or two bytes and does not go back, so a caller that wants the stream
// from its start must seek.
int Has_GZIP_Magic(FILE* file) {
  int a = getc(file);
  if (a != 0x1F) return 0;
  int b = getc(file);
  return b == 0x8B ? 1 : 0;
}

int Open_Package_Stream(Package_Stream& s, FILE* source, int64_t size, int kind) {
  Close_Package_Stream(s);
  s.kind = kind;
  s.source = nullptr;
  if (kind == kStreamGzip) {
    const char* text = "INTERNAL ERROR: This build of SETUP don't support GZIP compression.";
    Log_Printf("%s\n", text);
    platform::MessageBox(text, kInstallTitle, 0, 0, platform::IconInformation);
    return 0;
  }
  s.source = source;
  s.start = ftello(source);
  s.packed = size;
  uint8_t header[13];
  // The header is one property byte, a 4-byte dictionary size and an 8-byte unpacked size, both
  // little-endian.
  size_t got = size >= 13 ? fread(header, 1, 13, source) : 0;
  if (got != 13) {
    Log_Printf("ERROR: LZMA stream header too short.\n");
    return 0;
  }
  s.packedLeft = size - 13;
  uint64_t unpacked = 0;
  // Goes from the highest byte down: 00 10 followed by six zeros gives 4096.
  for (int i = 12; i >= 5; i--) unpacked = (unpacked << 8) | header[i];
  // The reader counts in signed 32 bits: the "unknown size" marker and 2 GiB or more are refused.
  if (unpacked == ~uint64_t(0)) {
    Log_Printf("ERROR: LZMA stream of unknown size refused.\n");
    return 0;
  }
  if (unpacked >= static_cast<uint64_t>(kMaxUnpacked)) {
    Log_Printf("ERROR: LZMA stream of %llu bytes refused (2 GiB or more).\n", static_cast<unsigned long long>(unpacked));
    return 0;
  }
  s.unpackedSize = s.unpackedLeft = static_cast<int64_t>(unpacked);
  // No reference reaches further back than the unpacked size, so the dictionary need not be any
  // larger: a header that claims 4 GiB costs nothing.
  uint32_t dict = uint32_t(header[1]) | uint32_t(header[2]) << 8 | uint32_t(header[3]) << 16 | uint32_t(header[4]) << 24;
  // 4096 is the smallest dictionary LZMA uses. A stream of 100 bytes gets 4096, and one of 1 MiB
  // that claims 64 MiB gets 1 MiB.
  uint32_t needed = static_cast<uint32_t>(unpacked < 4096 ? 4096 : unpacked);
  if (dict > needed) dict = needed;
  // LzmaDec_Allocate takes the dictionary size from these header bytes, so the reduced value has
  // to be written back.
  for (int i = 0; i < 4; i++) header[1 + i] = static_cast<uint8_t>(dict >> (8 * i));
  s.in.assign(kStreamBlock, 0);
  s.out.assign(kStreamBlock, 0);
  s.inFill = s.inPos = s.outFill = s.outPos = 0;
  s.decoder = std::make_unique<Package_Stream::Decoder>();
  LzmaDec_Construct(&s.decoder->state);
  if (LzmaDec_Allocate(&s.decoder->state, header, LZMA_PROPS_SIZE, &g_alloc) != SZ_OK) {
    Log_Printf("ERROR: LzmaDec_Allocate error.\n");
    s.decoder.reset();
    return 0;
  }
  s.decoder->allocated = true;
  LzmaDec_Init(&s.decoder->state);
  return 1;
}

// Returns `count`, or fewer bytes when the stream ends first, which makes 0 the sign of the end.
// An error gives -1 even when part of the buffer has already been filled.
long Read_Package_Stream(Package_Stream& s, void* buffer, long count) {
  auto* to = static_cast<uint8_t*>(buffer);
  long done = 0;
  if (s.kind != kStreamLzma || !s.decoder) return -1;
  for (;;) {
    size_t have = s.outFill - s.outPos;
    size_t want = static_cast<size_t>(count - done);
    size_t n = have < want ? have : want;
    memcpy(to + done, s.out.data() + s.outPos, n);
    s.outPos += n;
    done += static_cast<long>(n);
    if (done >= count) return done;
    // Reached only when the block is used up: the copy took all it had and the caller still wants
    // more.
    s.outFill = s.outPos = 0;
    if (s.unpackedLeft <= 0) return done;
    for (;;) {
      if (s.inPos >= s.inFill) {
        // Asks for no more than the packed bytes left, so the source is not read beyond this
        // stream.
        size_t ask = s.packedLeft < static_cast<int64_t>(kStreamBlock) ? static_cast<size_t>(s.packedLeft) : kStreamBlock;
        s.inFill = ask ? fread(s.in.data(), 1, ask, s.source) : 0;
        s.inPos = 0;
        s.packedLeft -= static_cast<int64_t>(s.inFill);
      }
      SizeT room = kStreamBlock;
      ELzmaFinishMode mode = LZMA_FINISH_ANY;
      // Near the end the room shrinks to what the header promised. With 100 bytes left, the
      // decoder may write 100 and is told that the stream should finish there.
      if (s.unpackedLeft < static_cast<int64_t>(room)) {
        room = static_cast<SizeT>(s.unpackedLeft);
        mode = LZMA_FINISH_END;
      }
      SizeT inUsed = s.inFill - s.inPos;
      ELzmaStatus status;
      // `room` and `inUsed` go in as the space and input available and come back as the amounts
      // really written and consumed.
      SRes res = LzmaDec_DecodeToBuf(&s.decoder->state, s.out.data(), &room, s.in.data() + s.inPos, &inUsed, mode,
                                     &status);
      s.inPos += inUsed;
      s.outFill = room;
      s.unpackedLeft -= static_cast<int64_t>(room);
      // A round that neither takes input nor gives output means the packed data ran out too early;
      // without this test the loop would not end.
      if (res != SZ_OK || (room == 0 && inUsed == 0)) {
        Log_Printf("ERROR: LZMA decompression error.\n");
        s.outFill = 0;
        return -1;
      }
      // The decoder can take input without giving output yet, for example while it reads its first
      // bytes, so the loop goes round again instead of reporting the end.
      if (room > 0) break;
    }
  }
}

int Close_Package_Stream(Package_Stream& s) {
  if (s.decoder && s.decoder->allocated) {
    LzmaDec_Free(&s.decoder->state, &g_alloc);
    // Dropping the decoder makes a second close harmless: it skips the free and answers by the
    // stream's kind alone.
    s.decoder.reset();
    return 1;
  }
  s.decoder.reset();
  return s.kind == kStreamLzma ? 1 : 0;
}

const char* Package_Stream_Error(const Package_Stream& s) {
  return s.kind == kStreamGzip ? "GZIP compression isn't supported by this build of SETUP."
                               : "UNKNOWN ERROR LZMA DECODING ERROR";
}

FILE* Package_Stream_File(const Package_Stream& s) { return s.kind == kStreamGzip ? nullptr : s.source; }

uint32_t Package_Stream_Dictionary_Size(const Package_Stream& s) {
  // The size in use after the reduction at opening, which can be smaller than the one in the
  // stream's header.
  return s.decoder && s.decoder->allocated ? static_cast<uint32_t>(s.decoder->state.dicBufSize) : 0;
}

// ---- entries ------------------------------------------------------------------------------

bool Is_Safe_Entry_Name(const std::string& name) {
  if (name.empty() || name[0] == '\\' || name[0] == '/') return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  size_t at = 0;
  for (;;) {
    size_t cut = name.find_first_of("\\/", at);
    std::string part = name.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
    if (part == "." || part == "..") return false;
    // An empty part between separators is refused, as in "a\\b" with both backslashes in the name,
    // but a single separator at the very end passes because no further cut follows it.
    if (part.empty() && cut != std::string::npos) return false;
    if (cut == std::string::npos) return true;
    at = cut + 1;
  }
}

// The header is 9 bytes: time and length, big-endian with 4 bytes each, then the length of the
// name that follows. The list ends when the stream does, or at a header with a negative length or
// an empty name. On kEntryOk the stream stands at the entry's data.
int Read_Own_Entry(Package_Stream& s, Package_Entry& e) {
  uint8_t head[9];
  long got = Read_Package_Stream(s, head, 9);
  if (got == 0) return kEntryEnd;
  if (got != 9) return kEntryInvalid;
  e.time = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
  int32_t length = static_cast<int32_t>(uint32_t(head[4]) << 24 | uint32_t(head[5]) << 16 | uint32_t(head[6]) << 8 | head[7]);
  if (length < 0 || head[8] == 0) return kEntryEnd;
  char name[256];
  if (Read_Package_Stream(s, name, head[8]) != head[8]) return kEntryInvalid;
  e.name.assign(name, head[8]);
  e.length = length;
  e.folder = false;
  // A zero byte inside the name is refused, because c_str() would end there and stand for another
  // name than the one checked.
  if (!Is_Safe_Entry_Name(e.name) || memchr(name, 0, head[8])) {
    Log_Printf("ERROR: invalid entry name '%s'\n", e.name.c_str());
    return kEntryInvalid;
  }
  return kEntryOk;
}

namespace {

// Stops at a zero byte and passes over anything that is no octal digit, such as leading blanks:
// "0000644" gives 420.
uint64_t Octal(const uint8_t* field, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width && field[i]; i++)
    if (field[i] >= '0' && field[i] <= '7') value = (value << 3) | uint64_t(field[i] - '0');
  return value;
}

}  // namespace

int Read_Tar_Entry(Package_Stream& s, Package_Entry& e) {
  uint8_t h[512];
  long got = Read_Package_Stream(s, h, 512);
  if (got == 0) return kEntryEnd;
  if (got != 512) return kEntryInvalid;
  std::string name(reinterpret_cast<char*>(h), strnlen(reinterpret_cast<char*>(h), 100));
  // A header block without a name, such as the zero blocks that close a tar file, ends the list.
  if (name.empty()) return kEntryEnd;
  // The checksum: the header's bytes with the checksum field read as blanks.
  uint64_t sum = 0;
  int64_t signedSum = 0;
  for (int i = 0; i < 512; i++) {
    uint8_t b = (i >= 148 && i < 156) ? ' ' : h[i];
    sum += b;
    // Some old tar programs summed the header as signed bytes, so either sum is accepted. A byte
    // E9 adds 233 to one and takes 23 from the other.
    signedSum += static_cast<int8_t>(b);
  }
  uint64_t stored = Octal(h + 148, 8);
  if (stored != sum && static_cast<int64_t>(stored) != signedSum) {
    Log_Printf("ERROR: tar header of '%s' has a wrong checksum\n", name.c_str());
    return kEntryInvalid;
  }
  // The ustar form keeps the front of a long path in a separate field of up to 155 bytes, which is
  // joined with a slash.
  if (memcmp(h + 257, "ustar", 5) == 0 && h[345]) {
    std::string prefix(reinterpret_cast<char*>(h + 345), strnlen(reinterpret_cast<char*>(h + 345), 155));
    name = prefix + "/" + name;
  }
  char type = static_cast<char>(h[156]);
  bool folder = type == '5' || (!name.empty() && name.back() == '/');
  // '0' and a zero byte are ordinary files, '5' a folder and '7' a contiguous file, treated as
  // ordinary. Links, devices and extension headers end the reading with an error.
  if (type != '0' && type != 0 && type != '5' && !(type == '7')) {
    Log_Printf("ERROR: tar entry '%s' of type '%c' is no file or folder\n", name.c_str(), type ? type : '?');
    return kEntryInvalid;
  }
  e.time = static_cast<uint32_t>(Octal(h + 136, 12));
  uint64_t size = Octal(h + 124, 12);
  e.folder = folder;
  e.length = folder ? 0 : static_cast<int64_t>(size);
  if (size >= static_cast<uint64_t>(kMaxUnpacked)) return kEntryInvalid;
  while (!name.empty() && name.back() == '/') name.pop_back();
  // Entry names use backslashes, as the checks and messages after this expect. A name made of
  // slashes alone is empty by now and is refused below.
  for (char& c : name)
    if (c == '/') c = '\\';
  e.name = name;
  if (!Is_Safe_Entry_Name(e.name)) {
    Log_Printf("ERROR: invalid entry name '%s'\n", e.name.c_str());
    return kEntryInvalid;
  }
  return kEntryOk;
}

bool Skip_Tar_Padding(Package_Stream& s, int64_t length) {
  // Tar data fills whole blocks of 512. A length of 1000 leaves 24 bytes to skip; the outer
  // remainder turns the 512 that an exact multiple would give into 0.
  long pad = static_cast<long>((512 - length % 512) % 512);
  uint8_t zeros[512];
  return pad == 0 || Read_Package_Stream(s, zeros, pad) == pad;
}

void Set_Install_Progress(Install_Progress hook) { g_progress = hook; }

namespace {
int g_shareDone = 0, g_shareTotal = 0;
}  // namespace

void Set_Install_Share(int done, int total) {
  g_shareDone = done;
  g_shareTotal = total;
}

namespace {

void Progress(Package_Stream& s, int64_t start, int64_t packed) {
  if (!g_progress) return;
  int64_t at = s.source ? ftello(s.source) : start;
  // Measured by the position in the packed source, not by bytes written, so it moves in steps of
  // the blocks read.
  int percent = packed > 0 ? static_cast<int>((at - start) * 100 / packed) : 100;
  // The current package counts as a fraction of one share: with 2 of 4 done and this one at 50
  // percent, the run stands at 250 / 4 = 62.
  int run = g_shareTotal > 0 ? (g_shareDone * 100 + percent) / g_shareTotal : 0;
  g_progress(run, percent);
}

bool Write(FILE* out, const void* data, size_t n) {
  if (fwrite(data, 1, n, out) == n) return true;
  platform::MessageBox("Error in writing file", kInstallTitle, 0, 0, platform::IconError);
  return false;
}

// Reads exactly n bytes of the entry (the caller has checked that the entry holds them).
bool ReadExact(Package_Stream& s, void* to, long n) { return Read_Package_Stream(s, to, n) == n; }

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The cipher of Type 1 fonts. The key changes with each encrypted byte, so bytes must pass through
// in output order, without gaps. Starting from 55665, a first zero byte becomes D9.
struct Eexec {
  uint16_t r;
  uint8_t Encrypt(uint8_t p) {
    uint8_t c = static_cast<uint8_t>(p ^ (r >> 8));
    r = static_cast<uint16_t>((c + r) * 52845u + 22719u);
    return c;
  }
};

// The kind 4 segment's plain text rebuilt as an encrypted private part; false when a charstring
// marker, its length or its bytes run past the segment.
bool RebuildPrivate(const std::vector<uint8_t>& plain, std::vector<uint8_t>& out) {
  // The first four bytes are the lead-in that eexec text begins with; the search for a name covers
  // the text after them, up to the first zero byte.
  size_t zero = 4;
  while (zero < plain.size() && plain[zero]) zero++;
  std::string head(reinterpret_cast<const char*>(plain.data()) + (plain.size() > 4 ? 4 : plain.size()),
                   zero > 4 ? zero - 4 : 0);
  // Fonts call the procedure that reads a charstring by different names. The word placed before
  // the binary bytes has to be the one the font defines, so it is looked up in the font's own
  // text.
  const char* token = head.find("/-|") != std::string::npos ? "-|" : head.find("/RD") != std::string::npos ? "RD" : "QQ";
  Eexec eexec{55665};
  out.clear();
  out.reserve(plain.size() + plain.size() / 8);
  for (size_t i = 0; i < plain.size();) {
    uint8_t b = plain[i++];
    if (b != 0x1B) {
      out.push_back(eexec.Encrypt(b));
      continue;
    }
    if (i >= plain.size()) return false;
    size_t n = plain[i++];
    // The marker 1B is followed by a length byte, and FF says that two big-endian bytes hold the
    // length instead: 1B 05 means 5 bytes, 1B FF 01 2C means 300.
    if (n == 0xFF) {
      if (i + 2 > plain.size()) return false;
      n = size_t(plain[i]) << 8 | plain[i + 1];
      i += 2;
    }
    if (n > plain.size() - i) return false;
    char text[32];
    int t = snprintf(text, sizeof text, " %d %s ", static_cast<int>(n), token);
    for (int k = 0; k < t; k++) out.push_back(eexec.Encrypt(static_cast<uint8_t>(text[k])));
    // Each charstring starts with a fresh key of 4330, while the outer key runs on through the
    // whole segment. Charstring bytes are thus encrypted twice, the inner layer first.
    Eexec charstring{4330};
    for (size_t k = 0; k < n; k++) out.push_back(eexec.Encrypt(charstring.Encrypt(plain[i + k])));
    i += n;
  }
  return true;
}

}  // namespace

int Copy_Member(Package_Stream& s, int64_t start, int64_t packed, int64_t count, FILE* out) {
  // An empty entry counts as copied, without reading from the stream or reporting progress.
  if (count <= 0) return 1;
  uint8_t piece[4096];
  Progress(s, start, packed);
  while (count > 0) {
    long want = count < static_cast<int64_t>(sizeof piece) ? static_cast<long>(count) : static_cast<long>(sizeof piece);
    long got = Read_Package_Stream(s, piece, want);
    // The end of the stream is an error here as well, since the entry still owes `count` bytes.
    if (got <= 0) {
      std::string text = std::string("Decompression error: '") + Package_Stream_Error(s) + "'";
      platform::MessageBox(text.c_str(), kInstallTitle, 0, 0, platform::IconError);
      return 0;
    }
    if (!Write(out, piece, static_cast<size_t>(got))) return 0;
    count -= got;
    Progress(s, start, packed);
  }
  return 1;
}

int Copy_Font_Member(Package_Stream& s, int64_t start, int64_t packed, int64_t count, FILE* out) {
  // Walks the segments of a PFB font: 80, a type, a 4-byte little-endian length and the data.
  // Types 1 and 2 are copied as they are, and type 4 is rebuilt as a type 2 segment. The first
  // pair that starts no such segment ends the walk, so the end mark 80 03, or a file of another
  // format, passes through unchanged.
  while (count >= 2) {
    uint8_t two[2];
    if (Read_Package_Stream(s, two, 2) != 2) {
      fputs("Prematurely End of Archive file.\n", stderr);
      return 0;
    }
    count -= 2;
    if (two[0] == 0x80 && (two[1] == 1 || two[1] == 2 || two[1] == 4)) {
      uint8_t len[4];
      if (count < 4 || !ReadExact(s, len, 4)) {
        fputs("Prematurely end of archive\n", stderr);
        return 0;
      }
      count -= 4;
      uint32_t length = Le32(len);
      if (length > count) {
        fputs("Bad read...\n", stderr);
        return 0;
      }
      if (two[1] != 4) {
        if (!Write(out, two, 2) || !Write(out, len, 4)) return 0;
        if (!Copy_Member(s, start, packed, length, out)) return 0;
        count -= length;
        continue;
      }
      // The plain text grows as it is read, so memory follows the bytes really there.
      std::vector<uint8_t> plain;
      uint8_t piece[65536];
      for (uint32_t left = length; left > 0;) {
        long n = left < sizeof piece ? static_cast<long>(left) : static_cast<long>(sizeof piece);
        if (!ReadExact(s, piece, n)) {
          fputs("Bad read...\n", stderr);
          return 0;
        }
        plain.insert(plain.end(), piece, piece + n);
        left -= static_cast<uint32_t>(n);
      }
      count -= length;
      std::vector<uint8_t> segment;
      if (!RebuildPrivate(plain, segment)) {
        fputs("Bad packed font segment\n", stderr);
        return 0;
      }
      if (segment.size() > 0xFFFFFFFFu) return 0;
      // The rebuilt segment needs its own length, because it differs from the packed one: the two
      // bytes 1B 05 alone turn into the six characters " 5 RD ". A size of 300 is stored as 2C 01
      // 00 00.
      uint8_t header[6] = {0x80, 2};
      for (int i = 0; i < 4; i++) header[2 + i] = static_cast<uint8_t>(segment.size() >> (8 * i));
      if (!Write(out, header, 6) || !Write(out, segment.data(), segment.size())) return 0;
      continue;
    }
    // These two bytes have already left the stream and the count, so they are written before the
    // rest is copied.
    if (!Write(out, two, 2)) return 0;
    break;
  }
  // Copies what follows the last segment, including a single odd byte too short for the loop; with
  // nothing left it simply succeeds.
  return Copy_Member(s, start, packed, count, out);
}

}  // namespace vrp
