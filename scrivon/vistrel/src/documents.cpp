// The viewer's DVI documents on files: opening by real path, the stamp of each file, rescans and
// the lookup of one special.
#include "vistrel/documents.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "dvi/dvidoc.h"
#include "platform/folders.h"
#include "pskernel/psmessage.h"

namespace vistrel {

namespace {

// What the viewer keeps of a document beside the DVI layer's record.
struct Record {
  platform::FileStamp stamp;  // at the last scan
  bool failed = false;        // the last scan failed: no pages until one succeeds
  std::string problem;
};
std::unordered_map<const DVI_Document*, Record> g_records;

void Info(const char* prefix, const std::string& text) { PS_message(prefix, text.c_str()); }

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Real(const std::string& path) {
  char* r = realpath(path.c_str(), nullptr);
  if (!r) return std::string();
  std::string out = r;
  free(r);
  return out;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Scans the document's file again; the record learns the stamp seen before the file was opened
// (a file rewritten meanwhile is scanned again at the next check).
void Rescan(DVI_Document* doc, Record& r) {
  const platform::FileStamp stamp = platform::StampOf(doc->path);
  r.stamp = stamp;
  FILE* file = fopen(doc->path, "rb");
  if (!file) {
    Info("ERROR: dvi_reload can't open to rescan file: ", doc->path);
    r.failed = true;
    r.problem = std::string("The file cannot be opened: ") + doc->path;
    doc->pages = 0;
    return;
  }
  doc->file = file;
  const int ok = Scan_DVI_File(doc, file);
  fclose(file);
  doc->file = nullptr;
  // The DVI layer's own checks compare sizes: they agree with this scan now.
  doc->size = static_cast<int64_t>(stamp.size);
  if (!ok) {
    // Nothing is read through the page offsets of the old file.
    doc->pages = 0;
    r.failed = true;
    r.problem = std::string("The file is not a complete DVI file (is TeX still writing it?): ") + doc->path;
    Info("ERROR: Rescan failed, no pages are shown until the file is complete: ", doc->path);
    return;
  }
  if (r.failed) Info("INFO: Rescan succeeded again: ", doc->path);
  r.failed = false;
  r.problem.clear();
}

DVI_Document* Find(const std::string& path) {
  for (DVI_Document* doc = DVI_DocumentCache; doc; doc = doc->next)
    if (doc->path && path == doc->path) return doc;
  return nullptr;
}

}  // namespace

std::string Document_RealPath(const char* name) {
  if (!name || !*name) return std::string();
  std::string path = name;
  if (!IsFile(path)) path += ".dvi";
  if (!IsFile(path)) return std::string();
  return Real(path);
}

DVI_Document* Open_DVI(const char* name, DVI_Document* current, int flag) {
  if (!name) return nullptr;
  if (flag || name[0] == '*') {
    Info("ERROR: The viewer has no TeX engine buffer to open: ", name);
    return nullptr;
  }
  const std::string path = Document_RealPath(name);
  if (path.empty()) {
    Info("ERROR: Can't open DVI-file: ", name);
    return nullptr;
  }
  // Pictures and header files are named relative to the document.
  const std::string folder = Folder(path);
  if (platform::SetWorkingFolder(folder)) Info("chdir -> ", folder);
  Info("getcwd -> ", platform::WorkingFolder());
  Info("Open DVI file: ", path);
  if (DVI_Document* doc = Find(path)) {
    Record& r = g_records[doc];
    if (!(platform::StampOf(path) == r.stamp)) {
      Info("rescan Cached document: ", path);
      doc->state = 1;
      Rescan(doc, r);
    } else if (doc == current) {
      Info("Already opened document: ", path);
      doc->state = 3;
    } else {
      Info("Activate Cached document: ", path);
      doc->state = 2;
    }
    return doc;
  }
  // A new document.  The DVI layer's list compares paths without regard to case: documents
  // whose paths differ from this one only in case are out of the list while it looks.
  Info("Openning NEW document: ", path);
  DVI_Document* kept = nullptr;
  DVI_Document** link = &DVI_DocumentCache;
  while (*link) {
    DVI_Document* doc = *link;
    if (doc->path && strcasecmp(doc->path, path.c_str()) == 0) {
      *link = doc->next;
      doc->next = kept;
      kept = doc;
    } else {
      link = &doc->next;
    }
  }
  const platform::FileStamp stamp = platform::StampOf(path);
  DVI_Document* doc = ::Open_DVI(path.c_str(), current, 0);
  // Back into the list, after the new document (newest first stays true for it).
  while (kept) {
    DVI_Document* next = kept->next;
    DVI_Document** at = doc ? &doc->next : &DVI_DocumentCache;
    kept->next = *at;
    *at = kept;
    kept = next;
  }
  if (!doc) return nullptr;
  Record& r = g_records[doc];
  r = Record{};
  r.stamp = stamp;
  doc->state = 0;
  doc->size = static_cast<int64_t>(stamp.size);
  return doc;
}

bool dvi_reload(DVI_Document* doc) {
  if (!doc || !g_records.count(doc)) return false;
  Record& r = g_records[doc];
  struct stat st;
  if (stat(doc->path, &st) != 0) return false;
  if (platform::StampOf(doc->path) == r.stamp) {
    Info("INFO: Already opened document: ", doc->path);
    doc->state = 3;
    return false;
  }
  Info("INFO: Rescan Cached document: ", doc->path);
  doc->state = 1;
  Rescan(doc, r);
  return true;
}

bool Check_Document(DVI_Document* doc, bool* changed) {
  if (changed) *changed = false;
  if (!doc) return false;
  auto it = g_records.find(doc);
  if (it == g_records.end()) return true;
  Record& r = it->second;
  if (!(platform::StampOf(doc->path) == r.stamp)) {
    Info("INFO: Rescan Cached document: ", doc->path);
    doc->state = 1;
    Rescan(doc, r);
    if (changed) *changed = true;
  }
  return !r.failed;
}

bool Document_Failed(const DVI_Document* doc) {
  auto it = g_records.find(doc);
  return it != g_records.end() && it->second.failed;
}

std::string Document_Problem(const DVI_Document* doc) {
  auto it = g_records.find(doc);
  return it != g_records.end() ? it->second.problem : std::string();
}

platform::FileStamp Document_Stamp(const DVI_Document* doc) {
  auto it = g_records.find(doc);
  return it != g_records.end() ? it->second.stamp : platform::FileStamp{};
}

int Read_DVI_Special(DVI_Document* doc, int64_t offset, char* buffer, size_t size) {
  if (!doc || !doc->path || !buffer || size == 0 || offset < 0) return 0;
  buffer[0] = 0;
  FILE* file = fopen(doc->path, "rb");
  if (!file) return 0;
  int ok = 0;
  auto it = g_records.find(doc);
  // A special of a file that changed since its scan is not read: the offset belongs to the old one.
  const bool same = it == g_records.end() || platform::StampOf(doc->path) == it->second.stamp;
  if (same && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0) {
    const int op = fgetc(file);
    if (op >= 239 && op <= 242) {
      uint64_t length = 0;
      bool whole = true;
      for (int i = 0; i < op - 238; i++) {
        const int c = fgetc(file);
        if (c == EOF) whole = false;
        length = length << 8 | static_cast<uint64_t>(c & 0xFF);
      }
      if (whole) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(length, size - 1));
        const size_t got = fread(buffer, 1, n, file);
        buffer[got] = 0;
        ok = got == n ? 1 : 0;
      }
    }
  }
  fclose(file);
  return ok;
}

void Forget_Documents() { g_records.clear(); }

}  // namespace vistrel
