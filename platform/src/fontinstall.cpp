// Installed fonts on fontconfig and FreeType: the check, shared, private and in-memory
// installation, and removal.
#include "platform/fontinstall.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"

namespace platform {

namespace {

// The files this process added to its fonts (privately, from memory, or shared copies), so
// that a removal can rebuild the set without one of them.
std::vector<std::string>& AppFonts() {
  static std::vector<std::string> files;
  return files;
}

bool SameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadAll(const std::string& path, std::string& out) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  out.clear();
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// Makes the folder and its missing parents, one prefix at a time: for "/a/b" first "/a", then
// "/a/b". The slash at position 0 is skipped, as it would give an empty name.
bool MakeFolders(const std::string& folder) {
  std::string part;
  for (size_t i = 0; i <= folder.size(); i++) {
    if (i == folder.size() || (folder[i] == '/' && i > 0)) {
      part = folder.substr(0, i);
      if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  // EEXIST is also what mkdir reports for a plain file, so the result is checked to be a folder.
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// fc-cache on the folder, so that other processes see the change.
void RefreshFolder(const std::string& folder) {
  ChildProcess child;
  SpawnOptions options;
  options.searchPath = true;
  options.nullStreams = true;
  std::string error;
  if (!Spawn({"fc-cache", folder}, options, child, error)) return;
  Process_Wait(child, 60000);
  Process_Close(child);
}

bool AddToProcess(const std::string& file) {
  FcConfig* config = FcConfigGetCurrent();
  if (!config || !FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(file.c_str()))) return false;
  AppFonts().push_back(file);
  return true;
}

// This process's fonts rebuilt from the list without `file`: true when it was in the list.
bool RebuildWithout(const std::string& file) {
  // fontconfig can clear a process's added fonts but cannot drop a single one, so the list is rid
  // of each occurrence of the file, the whole set is cleared and the rest is added again.
  std::vector<std::string>& files = AppFonts();
  bool found = false;
  for (size_t i = 0; i < files.size();) {
    if (files[i] == file) {
      files.erase(files.begin() + static_cast<long>(i));
      found = true;
    } else {
      i++;
    }
  }
  if (!found) return false;
  FcConfig* config = FcConfigGetCurrent();
  if (!config) return true;
  FcConfigAppFontClear(config);
  // Added directly, because AddToProcess would append to the list being walked.
  for (const std::string& f : files) FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(f.c_str()));
  return true;
}

std::string PatternString(FcPattern* p, const char* object) {
  FcChar8* s = nullptr;
  return FcPatternGetString(p, object, 0, &s) == FcResultMatch && s ? reinterpret_cast<const char*>(s) : std::string();
}

int PatternInt(FcPattern* p, const char* object, int fallback) {
  int v;
  return FcPatternGetInteger(p, object, 0, &v) == FcResultMatch ? v : fallback;
}

// Copies the values out, so the result outlives the pattern. Only the first value of each property
// is read, so a font with several family names is known here by its first.
InstalledFace FaceOf(FcPattern* p) {
  InstalledFace face;
  face.family = PatternString(p, FC_FAMILY);
  face.style = PatternString(p, FC_STYLE);
  face.file = PatternString(p, FC_FILE);
  // fontconfig's weight scale is turned back into the OpenType one, where its bold, 200, is 700,
  // so that weights compare directly with the requested ones.
  face.weight = FcWeightToOpenType(PatternInt(p, FC_WEIGHT, FC_WEIGHT_REGULAR));
  face.italic = PatternInt(p, FC_SLANT, FC_SLANT_ROMAN) != FC_SLANT_ROMAN;
  std::string format = PatternString(p, FC_FONTFORMAT);
  face.truetype = format == "TrueType" || format == "CFF";
  return face;
}

}  // namespace

std::string UserFontFolder() { return ShellFolder(kCsidlFonts); }

std::vector<InstalledFace> ListFontFaces(const std::string& family) {
  std::vector<InstalledFace> faces;
  if (!FcInit()) return faces;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return faces;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // FcFontList fills in only the properties named here, so whatever FaceOf reads has to be in this
  // set. The closing null ends the argument list.
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_WEIGHT, FC_SLANT, FC_FONTFORMAT, nullptr);
  FcFontSet* set = objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  for (int i = 0; set && i < set->nfont; i++) faces.push_back(FaceOf(set->fonts[i]));
  if (set) FcFontSetDestroy(set);
  if (objects) FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return faces;
}

std::string CharsetLanguage(int charset) {
  switch (charset) {
    case 0: return "en";
    case 128: return "ja";
    case 129: return "ko";
    case 130: return "ko";
    case 134: return "zh-cn";
    case 136: return "zh-tw";
    case 161: return "el";
    case 162: return "tr";
    case 163: return "vi";
    case 177: return "he";
    case 178: return "ar";
    case 186: return "lt";
    case 204: return "ru";
    case 222: return "th";
    case 238: return "pl";
    default: return {};
  }
}

// Returns 0 when the request passes each test, 16 when no installed face has that family, weight
// and slant, and otherwise bits: 1 another family was chosen or the match failed, 2 the weight
// differs, 4 the slant differs, 8 the language is not covered. Wrong weight and missing language
// together give 2 | 8 = 10. With bit 1 the others are not examined.
int CheckSystemFont(const std::string& family, int weight, bool italic, int charset, std::vector<std::string>* trace) {
  bool present = false;
  // The loop goes on after a hit, so that the trace lists each face found. The CharSet it prints
  // is the requested one, not a property of the face.
  for (const InstalledFace& f : ListFontFaces(family)) {
    if (trace) {
      char line[512];
      snprintf(line, sizeof line, "Font %s weight=%d, Italic=%d, CharSet=%d, Type=%d", f.family.c_str(), f.weight,
               f.italic ? 1 : 0, charset, f.truetype ? 4 : 0);
      trace->push_back(line);
    }
    if (SameText(f.family, family) && f.weight == weight && f.italic == italic) present = true;
  }
  if (!present) return 16;
  // The font fontconfig chooses for the request, as text drawing would get it.
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return 1;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return 1;
  int bits = 0;
  InstalledFace chosen = FaceOf(match);
  if (!SameText(chosen.family, family)) {
    bits = 1;
  } else {
    if (chosen.weight != weight) bits |= 2;
    if (chosen.italic != italic) bits |= 4;
    std::string lang = charset == 1 ? std::string() : CharsetLanguage(charset);
    if (!lang.empty()) {
      FcLangSet* langs = nullptr;
      // Only FcLangDifferentLang fails: the same language for another territory is accepted. The
      // set belongs to the match, which is therefore destroyed after this test.
      if (FcPatternGetLangSet(match, FC_LANG, 0, &langs) != FcResultMatch || !langs ||
          FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(lang.c_str())) == FcLangDifferentLang)
        bits |= 8;
    }
  }
  FcPatternDestroy(match);
  return bits;
}

bool IsFontFile(const std::string& path, std::string& error) {
  FT_Library library;
  if (FT_Init_FreeType(&library)) {
    error = "FreeType cannot start";
    return false;
  }
  FT_Face face;
  FT_Error e = FT_New_Face(library, path.c_str(), 0, &face);
  if (!e) FT_Done_Face(face);
  FT_Done_FreeType(library);
  if (e) error = "not a font FreeType can open: " + path;
  return !e;
}

// Returns 1 when the copy is in the user's font folder and 0 with an error otherwise. Installing
// the same bytes again under the same name succeeds, while different bytes under that name are
// refused and the old file is kept.
int InstallFontShared(const std::string& path, std::string* installed, std::string& error) {
  if (!IsFontFile(path, error)) return 0;
  std::string folder = UserFontFolder();
  if (folder.empty() || !MakeFolders(folder)) {
    error = "cannot make the user's font folder " + folder;
    return 0;
  }
  std::string bytes;
  if (!ReadAll(path, bytes)) {
    error = std::string("cannot read ") + path + ": " + strerror(errno);
    return 0;
  }
  std::string target = folder + "/" + BaseName(path);
  std::string existing;
  if (access(target.c_str(), F_OK) == 0) {
    if (!ReadAll(target, existing) || existing != bytes) {
      error = "another file of that name is installed: " + target;
      return 0;
    }
  } else {
    // Through a temporary file, linked under the name only when no file holds it.
    std::string temp = folder + "/.install-XXXXXX";
    // mkstemp writes the final name into its argument, so it needs a writable buffer with a
    // closing zero. The file is made in the target folder because link cannot cross file systems.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) {
      error = std::string("cannot write into ") + folder + ": " + strerror(errno);
      return 0;
    }
    // Each later call stands before "&& ok", so it runs even after a failure; otherwise the
    // descriptor could stay open. The mode is widened because mkstemp makes the file private to
    // the user, and fsync puts the bytes on disk before the final name exists.
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = fchmod(fd, 0644) == 0 && ok;
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    // link fails if the name has appeared since the access test, where rename would replace the
    // file. The message is built before unlink, which may change errno.
    if (!ok || link(name.data(), target.c_str()) != 0) {
      error = std::string("cannot install ") + target + ": " + strerror(errno);
      unlink(name.data());
      return 0;
    }
    unlink(name.data());
  }
  RefreshFolder(folder);
  if (installed) *installed = target;
  AddToProcess(target);
  return 1;
}

int InstallFontPrivate(const std::string& path, std::string& error) {
  if (!IsFontFile(path, error)) return 0;
  char real[PATH_MAX];
  // The resolved path is what gets listed, and RemoveFontPrivate resolves its argument in the same
  // way, so two spellings of one path meet.
  std::string file = realpath(path.c_str(), real) ? std::string(real) : path;
  if (!AddToProcess(file)) {
    error = "fontconfig refused " + file;
    return 0;
  }
  return 1;
}

// Returns the font's size in bytes, or a negative code for the step that failed: -1 size, -2
// memory, -3 open, -4 read, -5 the memory file or its acceptance. An empty file passes the reads
// and ends at -5, as FreeType cannot open it. With -2 the error text is left alone.
long InstallFontFromMemory(const std::string& path, std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    error = std::string("cannot read the size of ") + path;
    return -1;
  }
  std::unique_ptr<char[]> bytes(new (std::nothrow) char[st.st_size > 0 ? st.st_size : 1]);
  if (!bytes) return -2;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) {
    error = std::string("cannot open ") + path + ": " + strerror(errno);
    return -3;
  }
  size_t n = fread(bytes.get(), 1, static_cast<size_t>(st.st_size), f);
  fclose(f);
  if (n != static_cast<size_t>(st.st_size)) {
    error = "short read of " + path;
    return -4;
  }
  int fd = memfd_create("font", MFD_CLOEXEC);
  if (fd < 0) {
    error = std::string("memfd_create: ") + strerror(errno);
    return -5;
  }
  if (write(fd, bytes.get(), n) != static_cast<ssize_t>(n)) {
    close(fd);
    error = "cannot fill the memory file";
    return -5;
  }
  // fontconfig takes file names, so the memory file is named by its descriptor. The name holds
  // only in this process and only while that descriptor is open.
  std::string file = "/proc/self/fd/" + std::to_string(fd);
  std::string why;
  if (!IsFontFile(file, why) || !AddToProcess(file)) {
    close(fd);
    error = why.empty() ? "fontconfig refused the font" : why;
    return -5;
  }
  // The descriptor stays open: the font lives until the process ends.
  return static_cast<long>(n);
}

bool RemoveFontShared(const std::string& path, std::string& error) {
  std::string folder = UserFontFolder();
  std::string target = folder + "/" + BaseName(path);
  std::string bytes, copy;
  // An unreadable source counts as empty, so it does not match a copy that has content.
  if (!ReadAll(path, bytes)) bytes.clear();
  if (!ReadAll(target, copy)) {
    error = "no installed copy of " + path;
    return false;
  }
  // The copy is ours only when it holds the named file's bytes (or the name is the copy).
  char a[PATH_MAX], b[PATH_MAX];
  bool same_file = realpath(path.c_str(), a) && realpath(target.c_str(), b) && strcmp(a, b) == 0;
  if (!same_file && copy != bytes) {
    error = "the installed file of that name holds other bytes: " + target;
    return false;
  }
  if (unlink(target.c_str()) != 0) {
    error = std::string("cannot remove ") + target + ": " + strerror(errno);
    return false;
  }
  RefreshFolder(folder);
  // The configuration read again (the folder's fonts without the copy), then this process's
  // own fonts added back.
  std::vector<std::string>& files = AppFonts();
  // InstallFontShared listed the copy under this same folder and base name, so plain comparison
  // finds it.
  for (size_t i = 0; i < files.size();) {
    if (files[i] == target) files.erase(files.begin() + static_cast<long>(i));
    else i++;
  }
  // This replaces the current configuration, so the pointer is fetched only afterwards, and the
  // removed copy has to be off the list by now or it would be added again.
  FcInitReinitialize();
  if (FcConfig* config = FcConfigGetCurrent())
    for (const std::string& f : files) FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(f.c_str()));
  return true;
}

bool RemoveFontPrivate(const std::string& path, std::string& error) {
  char real[PATH_MAX];
  std::string file = realpath(path.c_str(), real) ? std::string(real) : path;
  if (!RebuildWithout(file)) {
    error = "not installed here: " + file;
    return false;
  }
  return true;
}

}  // namespace platform
