/*
 * Turns a folder into a package, describes a finished package for the index, and joins a stub and
 * members into an installation module. Packing walks the folder in sorted order, collects the
 * entries in one raw string and compresses that string at the end. The index step reads the
 * package back through the library's stream reader, so its listing comes from the package and not
 * from the source folder. Packages and modules are built completely in memory and written last, so
 * a failure before that point leaves the output path untouched.
 */
#include "makers.h"

#include <dirent.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

extern "C" {
#include "LzmaEnc.h"
}

#include "vrp/archive.h"
#include "vrp/crc.h"

namespace {

int Error(const std::string& text) {
  // Flushing first keeps lines already printed ahead of the message when both streams go to the
  // same place.
  fflush(stdout);
  fprintf(stderr, "vrptool: %s\n", text.c_str());
  return 1;
}

bool ReadFile(const std::string& path, std::string& data) {
  FILE* in = fopen(path.c_str(), "rbe");
  if (!in) return false;
  char buffer[65536];
  size_t n;
  data.clear();
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) data.append(buffer, n);
  // fread gives 0 both at the end and on an error, so ferror decides whether data is the complete
  // file. After a failed read, data may hold the first part.
  bool ok = !ferror(in);
  fclose(in);
  return ok;
}

bool WriteFile(const std::string& path, const std::string& data) {
  FILE* out = fopen(path.c_str(), "wbe");
  if (!out) return false;
  bool ok = fwrite(data.data(), 1, data.size(), out) == data.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // because buffered bytes may fail to reach the disk as late as the close.
  return fclose(out) == 0 && ok;
}

void Be32(std::string& out, uint32_t v) {
  // Highest byte first: 513 (0x201) becomes the bytes 00 00 02 01.
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s);
}

struct Item {
  std::string relative;  // '/' between folders
  bool folder;
  struct stat st;
};

// The tree in a stable order: each folder's entries sorted by name, depth first.
bool Walk(const std::string& root, const std::string& relative, std::vector<Item>& items, std::string& error) {
  std::string path = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    error = "can't list '" + path + "'";
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(dir))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
  closedir(dir);
  // readdir gives no fixed order; sorting makes the same tree yield the same entry order on each
  // run.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string rel = relative.empty() ? name : relative + "/" + name;
    struct stat st;
    if (lstat((root + "/" + rel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The folder is recorded before its contents, so in the tar form its entry precedes the
      // files inside it.
      items.push_back({rel, true, st});
      if (!Walk(root, rel, items, error)) return false;
    } else if (S_ISREG(st.st_mode)) {
      items.push_back({rel, false, st});
    }  // links and special files are no part of a package
  }
  return true;
}

// A ustar header; long names are split at a '/' into prefix (155) and name (100).
bool TarHeader(std::string& out, std::string name, bool folder, uint64_t size, uint32_t time) {
  if (folder) name += '/';
  std::string prefix;
  if (name.size() > 100) {
    // The search starts at the first '/' position that leaves at most 100 characters behind it.
    // With 150 characters it starts at 49, and a cut there leaves 150 - 50 = 100. Starting no
    // lower than 1 keeps the prefix from being empty. The '/' at the cut is stored in neither
    // part.
    size_t cut = name.find('/', name.size() - 101 < 1 ? 1 : name.size() - 101);
    if (cut == std::string::npos || cut > 155) return false;
    prefix = name.substr(0, cut);
    name = name.substr(cut + 1);
    // A folder's name ends in '/', so the cut can fall on that last character and leave no name;
    // such a name is refused.
    if (name.size() > 100 || name.empty()) return false;
  }
  char h[512] = {};
  // A name of exactly 100 characters fills its field with no zero byte after it; shorter names are
  // ended by the zeroed buffer.
  memcpy(h, name.data(), name.size());
  snprintf(h + 100, 8, "%07o", folder ? 0755 : 0644);
  snprintf(h + 108, 8, "%07o", 0);
  snprintf(h + 116, 8, "%07o", 0);
  // Eleven octal digits and the terminator fill the field. They hold sizes below 8 GiB, more than
  // Pack_Folder lets a package reach.
  snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  snprintf(h + 136, 12, "%011o", time);
  // The checksum is taken with its own field counted as eight spaces, so the blanks must be in
  // place before the sum. 512 bytes add up to at most 130560, which fits in the six octal digits
  // written afterwards.
  memset(h + 148, ' ', 8);
  h[156] = folder ? '5' : '0';
  memcpy(h + 257, "ustar", 6);
  memcpy(h + 263, "00", 2);
  memcpy(h + 345, prefix.data(), prefix.size());
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  snprintf(h + 148, 8, "%06o", sum);
  h[155] = ' ';
  out.append(h, 512);
  return true;
}

void* EncAlloc(void*, size_t size) { return malloc(size); }
void EncFree(void*, void* address) { free(address); }

// The stand-alone LZMA form: five property bytes, the size, the SDK encoder's data.
bool Compress(const std::string& raw, std::string& packed) {
  ISzAlloc alloc = {EncAlloc, EncFree};
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 6;
  // No dictionary larger than the data (the reader allocates no more than the data either).
  uint32_t dict = 1u << 24;
  while (dict > 4096 && dict / 2 >= raw.size()) dict /= 2;
  // The loop halves 16 MiB for as long as the half still covers the data. For 100000 bytes it
  // stops at 131072, since 65536 would be too small; empty or tiny input ends at 4096.
  props.dictSize = dict;
  // Data that doesn't compress can grow, so the output gets a third more room plus 128 bytes for
  // very small input: 3000 bytes get 4128.
  SizeT capacity = raw.size() + raw.size() / 3 + 128;
  // The first 13 bytes are the header: five property bytes, filled by the encoder, and eight for
  // the size. The compressed data starts at offset 13.
  packed.assign(13 + capacity, '\0');
  SizeT propsSize = LZMA_PROPS_SIZE;
  // Holds the room on entry and the number of bytes produced on return; the final resize depends
  // on the second value.
  SizeT outSize = capacity;
  SRes res = LzmaEncode(reinterpret_cast<Byte*>(&packed[13]), &outSize, reinterpret_cast<const Byte*>(raw.data()),
                        raw.size(), &props, reinterpret_cast<Byte*>(&packed[0]), &propsSize, 0, nullptr, &alloc, &alloc);
  if (res != SZ_OK || propsSize != LZMA_PROPS_SIZE) return false;
  uint64_t size = raw.size();
  // Lowest byte first, the opposite of the Be32 numbers inside the own form's entries.
  for (int i = 0; i < 8; i++) packed[5 + i] = static_cast<char>(size >> (8 * i));
  packed.resize(13 + outSize);
  return true;
}

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

int Pack_Folder(const std::string& out, const std::string& folder, bool tar) {
  std::vector<Item> items;
  std::string error;
  if (!Walk(folder, "", items, error)) return Error(error);
  std::string raw;
  for (const auto& item : items) {
    // Stays empty for a folder, so its tar header gets size 0 and no data or padding follows.
    std::string data;
    if (!item.folder && !ReadFile(folder + "/" + item.relative, data)) return Error("can't read '" + item.relative + "'");
    uint32_t time = static_cast<uint32_t>(item.st.st_mtime);
    if (tar) {
      if (!TarHeader(raw, item.relative, item.folder, data.size(), time))
        return Error("name too long for the tar form: '" + item.relative + "'");
      raw += data;
      // Fills the last block up to 512 bytes. 1000 bytes leave a rest of 488 and get 24 zeros; the
      // outer remainder turns 512 into 0 when the data already ends on a block boundary.
      raw.append((512 - data.size() % 512) % 512, '\0');
      continue;
    }
    if (item.folder) continue;  // the own form holds files; their names make the folders
    std::string name = item.relative;
    // The own form stores names with '\' between folders, the separator Index_Line looks for when
    // it lists the texmf part.
    std::replace(name.begin(), name.end(), '/', '\\');
    // The length is stored in a single byte, so 255 is the longest name that can be written.
    if (name.size() > 255) return Error("name too long for a package: '" + item.relative + "'");
    if (data.size() >= (1u << 31)) return Error("file too large for a package: '" + item.relative + "'");
    // One entry is time, size, name length, name and data, with no padding between entries. A
    // 5-byte file named a\b takes 4 + 4 + 1 + 3 + 5 = 17 bytes.
    Be32(raw, time);
    Be32(raw, static_cast<uint32_t>(data.size()));
    raw += static_cast<char>(name.size());
    raw += name;
    raw += data;
  }
  // Two zero blocks mark the end of a tar archive.
  if (tar) raw.append(1024, '\0');
  if (raw.size() >= (1u << 31)) return Error("package too large");
  std::string packed;
  if (!Compress(raw, packed)) return Error("the LZMA encoder failed");
  if (!WriteFile(out, packed)) return Error("can't write '" + out + "'");
  return 0;
}

int Index_Line(const std::string& name, const std::string& path, int revision, const std::string& file,
               const std::string& requires_) {
  std::string data;
  // The package is read whole here for its size, CRC and digest, and opened a second time below to
  // walk its entries. Nothing is printed until the walk has succeeded, so a bad package leaves no
  // partial index line.
  if (!ReadFile(file, data)) return Error("can't read '" + file + "'");
  if (!vrp::Is_Safe_Entry_Name(name) || name.find_first_of(":\\/") != std::string::npos)
    return Error("bad package name '" + name + "'");
  // ':' separates the fields of the line; one inside a field would shift those after it.
  if (path.find(':') != std::string::npos || requires_.find(':') != std::string::npos)
    return Error("':' in a field of the line");
  // The package's entries: its unpacked size and the listing of its texmf part.
  FILE* in = fopen(file.c_str(), "rbe");
  if (!in) return Error("can't open '" + file + "'");
  size_t n = file.size();
  // The ending of the file name, in either case, selects how entries are parsed. The stream itself
  // is opened as LZMA both ways, as Pack_Folder writes it.
  bool tar = n >= 3 && (strcasecmp(file.c_str() + n - 3, "tgz") == 0 || strcasecmp(file.c_str() + n - 3, "taz") == 0);
  vrp::Package_Stream stream;
  if (!vrp::Open_Package_Stream(stream, in, static_cast<int64_t>(data.size()), vrp::kStreamLzma)) {
    fclose(in);
    return Error("'" + file + "' is no package");
  }
  // Keeps the folders in the order of their first file, while the map finds a folder's position by
  // name. Positions stay valid when the vector grows, where pointers to its elements would not.
  std::vector<std::pair<std::string, std::vector<std::string>>> folders;
  std::map<std::string, size_t> folderIndex;
  int64_t unpacked = stream.unpackedSize;
  for (;;) {
    vrp::Package_Entry e;
    int r = tar ? vrp::Read_Tar_Entry(stream, e) : vrp::Read_Own_Entry(stream, e);
    if (r == vrp::kEntryEnd) break;
    if (r == vrp::kEntryInvalid) {
      fclose(in);
      return Error("invalid entry in '" + file + "'");
    }
    char skip[65536];
    // The next header lies behind this entry's data, so the data has to be read through even
    // though it isn't used.
    for (int64_t left = e.length; left > 0;) {
      long want = left < static_cast<int64_t>(sizeof skip) ? static_cast<long>(left) : static_cast<long>(sizeof skip);
      if (vrp::Read_Package_Stream(stream, skip, want) != want) {
        fclose(in);
        return Error("'" + file + "' ends inside '" + e.name + "'");
      }
      left -= want;
    }
    if (tar) vrp::Skip_Tar_Padding(stream, e.length);
    // "texmf\" has six characters, so seven are needed for a name behind it. Folders get no line
    // of their own; they appear through their files.
    if (e.folder || e.name.size() < 7 || strncasecmp(e.name.c_str(), "texmf\\", 6) != 0) continue;
    std::string rest = e.name.substr(6);
    size_t cut = rest.find_last_of('\\');
    // texmf\tex\plain\a.tex gives the folder tex/plain and the file a.tex. A file directly below
    // texmf has an empty folder and is listed under "./:".
    std::string dir = cut == std::string::npos ? "" : rest.substr(0, cut);
    std::string base = cut == std::string::npos ? rest : rest.substr(cut + 1);
    std::replace(dir.begin(), dir.end(), '\\', '/');
    auto found = folderIndex.find(dir);
    if (found == folderIndex.end()) {
      // The size before the push_back is the position the new folder is about to take.
      found = folderIndex.emplace(dir, folders.size()).first;
      folders.push_back({dir, {}});
    }
    folders[found->second].second.push_back(base);
  }
  fclose(in);
  unsigned char digest[32];
  unsigned length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  char crc[16];
  vrp::Format_Index_CRC(vrp::CRC32_Update(0, data.data(), data.size()), crc);
  // The unpacked size is shown in MiB with three decimals, so 1572864 bytes print as 1.500; the
  // package's own size stays in bytes.
  printf(":%s:%s:%.3f:%d:%zu:%s:%s:%s\n", name.c_str(), path.c_str(), static_cast<double>(unpacked) / 1048576.0,
         revision, data.size(), crc, requires_.c_str(), Hex(digest, length).c_str());
  for (const auto& f : folders) {
    printf("\n./%s:\n", f.first.c_str());
    for (const auto& entry : f.second) printf("%s\n", entry.c_str());
  }
  return 0;
}

int Bundle_Module(const std::string& out, const std::string& stubPath, const std::string& control,
                  const std::vector<std::pair<std::string, std::string>>& members) {
  std::string module;
  if (!ReadFile(stubPath, module)) return Error("can't read '" + stubPath + "'");
  // The signature marks where the headers begin, so the stub may not contain one of its own.
  if (module.find(vrp::Module_Signature()) != std::string::npos) return Error("the stub holds the signature");
  // A stub that ends with a part of the signature would hide it from the reader's scan.
  for (size_t k = 1; k < strlen(vrp::Module_Signature()); k++)
    if (module.size() >= k && module.compare(module.size() - k, k, vrp::Module_Signature(), k) == 0)
      return Error("the stub ends with a part of the signature");
  module += vrp::Module_Signature();
  // Covers the stub and the signature; this value goes into the STUB header.
  uint32_t archive = vrp::CRC32_Update(0, module.data(), module.size());
  // Appends a four-letter tag, CRC, size, name length and name: 13 bytes plus the name. The crc
  // argument is copied before archive is updated, so a header can carry the running CRC of what
  // came before it.
  auto header = [&](const char* tag, uint32_t crc, uint32_t size, const std::string& name) {
    std::string h = tag;
    Be32(h, crc);
    Be32(h, size);
    h += static_cast<char>(name.size());
    h += name;
    archive = vrp::CRC32_Update(archive, h.data(), h.size());
    module += h;
  };
  size_t cut = control.find_last_of('/');
  std::string controlName = cut == std::string::npos ? control : control.substr(cut + 1);
  // The control INI becomes the first member, under the same bare name that the STUB header
  // announces.
  std::vector<std::pair<std::string, std::string>> all = {{controlName, control}};
  all.insert(all.end(), members.begin(), members.end());
  // The name length is one byte. An empty name is left to the closing FINI header.
  for (const auto& m : all)
    if (m.first.empty() || m.first.size() > 255) return Error("bad member name '" + m.first + "'");
  header("STUB", archive, static_cast<uint32_t>(module.size()), controlName);
  // From here the running CRC covers the member headers alone. Their data isn't added, but each
  // header holds the CRC of its own data, so FINI still ties them together.
  archive = 0;
  for (const auto& m : all) {
    std::string data;
    if (!ReadFile(m.second, data)) return Error("can't read '" + m.second + "'");
    // Checked before appending, which keeps the module's size within a signed 32-bit number.
    if (data.size() >= (1u << 31) || module.size() + data.size() >= (1u << 31)) return Error("module too large");
    size_t n = m.first.size();
    bool pack = n >= 4 && strcasecmp(m.first.c_str() + n - 4, ".vrp") == 0;
    header(pack ? "PACK" : "FILE", vrp::CRC32_Update(0, data.data(), data.size()), static_cast<uint32_t>(data.size()),
           m.first);
    module += data;
  }
  // The size field is the module's length before this header, which is also the offset where FINI
  // starts.
  header("FINI", archive, static_cast<uint32_t>(module.size()), "");
  if (!WriteFile(out, module)) return Error("can't write '" + out + "'");
  return 0;
}
