// The screen image cache: device pixels of pictures drawn on the page, kept in bitmaps of the
// output driver (its cache slots) and copied back the next time the same picture is drawn at the
// same size.  The index lives in this process's memory: entries packed one after another, the most
// recently used first, limited by the [memory] values MaxImageCacheIndex (bytes of the index),
// MaxImageCacheFiles and MaxImageCacheSize (bytes of bitmaps and entries).
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Parvex.h"
#include "ops_internal.h"
#include "psgraph/psimage.h"

// Keeps pictures that a procedure has drawn as driver bitmaps, so that drawing one again copies
// pixels instead of running the procedure. Imagecache_Draw looks a picture up, draws it on a miss
// and stores the result; Imagecache_Put and Imagecache_Restore do the storing and the copying back
// separately, under a key. They describe the picture in a Query, which Find searches for and Enter
// stores in the packed index behind g_index. An entry owns its bitmap, so Release must have the
// bitmap before the entry leaves the index. The index is created on first use and lasts until
// Imagecache_Reset.
int CachingAllowed = 0;
int CacheArea[4] = {0, 0, 0, 0};

namespace {

// The fixed fields of an entry; the name and the key follow, each ended by a NUL.
struct EntryHead {
  // Also the distance to the next entry: every walk over the index steps by it, so a 0 here would
  // make the walk endless.
  int32_t Size;  // the whole entry in bytes
  int32_t Id;
  int64_t Stamp;  // modification time of the file Name when the entry was made, 0 when unknown
  void* Bitmap;
  int32_t Scale;  // BackingScale, 16.16
  int32_t Width, Height;
  // Imagecache_Draw stores four x, y corners relative to their smallest x and y; Imagecache_Put
  // stores its reference point and then the lower corner of the rectangle, leaving the last four
  // at 0.
  int32_t Corners[8];
};

struct Query {
  EntryHead head{};
  std::string name, key;
};

struct Index {
  int32_t Capacity = 0, Used = 0, MaxFiles = 0;
  int64_t MaxBytes = 0;
  std::string Folder;
  std::vector<uint8_t> bytes;
};

Index* g_index = nullptr;
// Set when the allocation fails, so that later calls give up without trying and reporting again;
// Imagecache_Reset clears it.
bool g_failed = false;
OutputDriver* g_owner = nullptr;  // the driver whose bitmaps the cache holds

int Setting(const char* key, int fallback) {
  const char* text = TNSValue("memory", key);
  return text && *text ? atoi(text) : fallback;
}

// Entries start at arbitrary byte offsets, so the head is copied out with memcpy instead of being
// read through a misaligned pointer. Changing the copy does not change the index.
EntryHead HeadAt(size_t at) {
  EntryHead h;
  memcpy(&h, g_index->bytes.data() + at, sizeof h);
  return h;
}
const char* NameAt(size_t at) { return reinterpret_cast<const char*>(g_index->bytes.data() + at + sizeof(EntryHead)); }
// The key is found by the NUL that ends the name, so a name must not contain one itself.
const char* KeyAt(size_t at) { return NameAt(at) + strlen(NameAt(at)) + 1; }

int32_t EntrySize(const std::string& name, const std::string& key) {
  size_t n = sizeof(EntryHead) + name.size() + key.size() + 2;
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n);
}

// Bytes an entry stands for: itself and a 24-bit bitmap with rows padded to 4 bytes.
int64_t Cost(const EntryHead& h) {
  // A 10 by 5 picture has rows of 30 bytes, padded to (30 + 3) / 4 * 4 = 32, so it counts 160
  // bytes plus Size and 58.
  int64_t w = h.Width < 0 ? 0 : h.Width, ht = h.Height < 0 ? 0 : h.Height;
  return static_cast<int64_t>(h.Size) + ((3 * w + 3) / 4) * ht * 4 + 58;
}

// Names compared without case, the two slashes alike.
bool SameName(const char* a, const char* b) {
  for (;; a++, b++) {
    int x = *a == '\\' ? '/' : *a, y = *b == '\\' ? '/' : *b;
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
    if (!x) return true;
  }
}

int64_t FileTime(const char* name) {
  struct stat st;
  if (!name || !*name || stat(name, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_mtime);
}

void Release(void* bitmap) {
  if (!bitmap) return;
  OutputDriver* d = g_owner ? g_owner : GC.Dev;
  if (d && d->CacheFree) d->CacheFree(bitmap);
}

void RemoveAt(size_t at) {
  EntryHead h = HeadAt(at);
  std::vector<uint8_t>& b = g_index->bytes;
  // Closes the gap by moving the later entries down. The head is copied first because this move
  // overwrites the Size that the next line subtracts.
  memmove(b.data() + at, b.data() + at + h.Size, static_cast<size_t>(g_index->Used) - at - static_cast<size_t>(h.Size));
  g_index->Used -= h.Size;
}

int32_t BackingScale() {
  OutputDriver* d = GC.Dev;
  // 1.0 in 16.16, which stands unless the driver reports a positive value.
  int value = 0x10000;
  if (d && d->GetParam && d->GetParam("BackingScale", nullptr)) {
    int v = 0;
    if (d->GetParam("BackingScale", &v) && v > 0) value = v;
  }
  return value;
}

long Millis() {
  using namespace std::chrono;
  return static_cast<long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The bitmap of the matching entry (moved to the front), or null.  A query of width or height 0
// finds by name and key alone and receives the entry's size and corners.
void* Find(Query* q) {
  if (!g_index && !Imagecache_Init()) return nullptr;
  bool byName = q->head.Width == 0 || q->head.Height == 0;
  size_t at = 0;
  bool found = false;
  while (at < static_cast<size_t>(g_index->Used)) {
    EntryHead h = HeadAt(at);
    if (h.Size == q->head.Size && SameName(NameAt(at), q->name.c_str()) && SameName(KeyAt(at), q->key.c_str()) &&
        h.Scale == q->head.Scale) {
      bool near = true;
      // Each corner value may differ by one device unit, which absorbs rounding. Since
      // Imagecache_Draw stores corners relative to the picture's own minimum, the same picture
      // elsewhere on the page still matches.
      if (!byName)
        for (int i = 0; i < 8; i++) near = near && std::abs(h.Corners[i] - q->head.Corners[i]) <= 1;
      if (near) {
        found = true;
        break;
      }
    }
    at += static_cast<size_t>(h.Size);
  }
  if (!found) return nullptr;
  EntryHead h = HeadAt(at);
  q->head.Width = h.Width, q->head.Height = h.Height, q->head.Id = h.Id;
  if (byName) memcpy(q->head.Corners, h.Corners, sizeof h.Corners);
  if (!byName) {
    int64_t now = 0;
    struct stat st;
    bool ok = stat(NameAt(at), &st) == 0;
    if (ok) now = static_cast<int64_t>(st.st_mtime);
    // A file that is gone or newer than the stamp makes the entry useless. The message must come
    // before RemoveAt, because NameAt points into the bytes that the removal overwrites.
    if (!ok || now > h.Stamp) {
      PS_message("Updating out of date Cache for file: ", NameAt(at));
      Release(h.Bitmap);
      RemoveAt(at);
      return nullptr;
    }
  }
  // Moves the hit to the front to keep the order by last use. For an entry of 100 bytes at offset
  // 300, bytes 0 to 299 go to 100 to 399 and the saved copy lands at 0.
  if (at > 0) {
    std::vector<uint8_t> entry(g_index->bytes.begin() + static_cast<long>(at),
                               g_index->bytes.begin() + static_cast<long>(at) + h.Size);
    memmove(g_index->bytes.data() + h.Size, g_index->bytes.data(), at);
    memcpy(g_index->bytes.data(), entry.data(), entry.size());
  }
  return h.Bitmap;
}

void Enter(Query* q, void* bitmap) {
  if (!g_index && !Imagecache_Init()) {
    Release(bitmap);
    return;
  }
  // An entry beyond a quarter of the index (or beyond what its size field holds) is not kept.
  int64_t limit = g_index->Capacity / 4 < 32767 ? g_index->Capacity / 4 : 32767;
  if (q->head.Size > limit) {
    PS_message("ERROR: Image cache entry too large for the index: ", q->name.c_str());
    Release(bitmap);
    return;
  }
  // The total starts with the new entry, and the walk adds the old ones from the most recently
  // used on. The first that breaks a limit is dropped with all after it.
  int64_t total = Cost(q->head);
  size_t at = 0;
  int k = 0;
  while (at < static_cast<size_t>(g_index->Used)) {
    EntryHead h = HeadAt(at);
    k++;
    total += Cost(h);
    // With MaxFiles 8 the eighth old entry stops the walk, so seven stay and the new one makes
    // eight.
    if (k >= g_index->MaxFiles || total >= g_index->MaxBytes) break;
    if (at + static_cast<size_t>(h.Size) >= static_cast<size_t>(g_index->Capacity)) break;
    at += static_cast<size_t>(h.Size);
  }
  if (at < static_cast<size_t>(g_index->Used)) {
    PS_message("remove cache elements out of quotas", "");
    for (size_t p = at; p < static_cast<size_t>(g_index->Used);) {
      EntryHead h = HeadAt(p);
      Release(h.Bitmap);
      p += static_cast<size_t>(h.Size);
    }
    g_index->Used = static_cast<int32_t>(at);
  }
  // The smallest id no remaining entry holds.
  std::vector<bool> taken(static_cast<size_t>(g_index->MaxFiles) + 2, false);
  for (size_t p = 0; p < static_cast<size_t>(g_index->Used);) {
    EntryHead h = HeadAt(p);
    if (h.Id >= 0 && static_cast<size_t>(h.Id) < taken.size()) taken[static_cast<size_t>(h.Id)] = true;
    p += static_cast<size_t>(h.Size);
  }
  // If the remaining entries hold 0, 1 and 3, the new one gets 2.
  int id = 0;
  while (static_cast<size_t>(id) < taken.size() && taken[static_cast<size_t>(id)]) id++;
  q->head.Id = id;
  q->head.Stamp = FileTime(q->name.c_str());
  q->head.Bitmap = bitmap;
  // The shift below needs room for the new entry on top of Used; without it the bitmap is released
  // and the index keeps its entries.
  if (g_index->Used + q->head.Size >= g_index->Capacity) {
    char label[320];
    snprintf(label, sizeof label, "%s\\image%d.bmp", g_index->Folder.c_str(), id);
    PS_message("ERROR: Image cache index full (internal error) at adding ", label);
    Release(bitmap);
    return;
  }
  std::vector<uint8_t>& b = g_index->bytes;
  memmove(b.data() + q->head.Size, b.data(), static_cast<size_t>(g_index->Used));
  memcpy(b.data(), &q->head, sizeof q->head);
  memcpy(b.data() + sizeof q->head, q->name.c_str(), q->name.size() + 1);
  memcpy(b.data() + sizeof q->head + q->name.size() + 1, q->key.c_str(), q->key.size() + 1);
  g_index->Used += q->head.Size;
  g_owner = GC.Dev;
}

bool Caching() { return CachingAllowed != 0 && GC.Dev && GC.Dev->hDC && GC.Dev->CacheSave; }

void ToDevice(int* points, int count) {
  if (GC.Dev && GC.Dev->ToDevice) GC.Dev->ToDevice(points, count);
}

}  // namespace

int Imagecache_Init(void) {
  if (g_index) return 1;
  if (g_failed) return 0;
  int capacity = Setting("MaxImageCacheIndex", 32768);
  // Held between 8192 and 65536 bytes; the buffer is allocated once at this size and does not
  // grow.
  capacity = capacity < 8192 ? 8192 : capacity > 65536 ? 65536 : capacity;
  Index* index = new (std::nothrow) Index;
  if (index) {
    try {
      index->bytes.assign(static_cast<size_t>(capacity), 0);
    } catch (...) {
      delete index;
      index = nullptr;
    }
  }
  if (!index) {
    PS_message("ERROR: Can't allocate Image Cache Index: ", "Varnel Image Cache Pool");
    g_failed = true;
    return 0;
  }
  PS_message("CACHE: Image cache is allocated in private memory ", "(New)");
  index->Capacity = capacity;
  int files = Setting("MaxImageCacheFiles", 128);
  index->MaxFiles = files < 8 ? 8 : files > 1024 ? 1024 : files;
  int bytes = Setting("MaxImageCacheSize", 67108864);
  index->MaxBytes = bytes < 8388608 ? 8388608 : bytes;
  g_index = index;
  return 1;
}

int Imagecache_Count(void) {
  if (!g_index) return 0;
  int n = 0;
  for (size_t p = 0; p < static_cast<size_t>(g_index->Used); p += static_cast<size_t>(HeadAt(p).Size)) n++;
  return n;
}

void Imagecache_Limits(int* capacity, int* files, long long* bytes) {
  *capacity = g_index ? g_index->Capacity : 0;
  *files = g_index ? g_index->MaxFiles : 0;
  *bytes = g_index ? static_cast<long long>(g_index->MaxBytes) : 0;
}

void Imagecache_Reset(void) {
  if (g_index) {
    for (size_t p = 0; p < static_cast<size_t>(g_index->Used);) {
      EntryHead h = HeadAt(p);
      // Must run before g_owner is cleared, since Release calls through it; that driver therefore
      // has to exist still.
      Release(h.Bitmap);
      p += static_cast<size_t>(h.Size);
    }
  }
  delete g_index;
  g_index = nullptr;
  g_failed = false;
  g_owner = nullptr;
}

int Imagecache_Draw(const char* file, const char* key, const float corners[8], const PSObject* proc, PSExecFrame* frame) {
  bool caching = Caching();
  Query q;
  int minX = 0, minY = 0, W = 0, H = 0;
  char text[256];
  long t0 = Millis();
  if (caching) {
    int p[8];
    for (int i = 0; i < 8; i++) p[i] = Float_ToInt(corners[i]);
    ToDevice(p, 4);
    minX = p[0], minY = p[1];
    // Device corners (100,50), (300,50), (300,200), (100,200) give minX 100, minY 50, then W 200
    // and H 150, with relative corners (0,0), (200,0), (200,150), (0,150).
    for (int i = 1; i < 4; i++) minX = p[2 * i] < minX ? p[2 * i] : minX, minY = p[2 * i + 1] < minY ? p[2 * i + 1] : minY;
    for (int i = 0; i < 4; i++) {
      p[2 * i] -= minX, p[2 * i + 1] -= minY;
      W = p[2 * i] > W ? p[2 * i] : W;
      H = p[2 * i + 1] > H ? p[2 * i + 1] : H;
    }
    snprintf(text, sizeof text, "INFO: Caching %d+%d,%d+%d for ", minX, W, minY, H);
    PS_message(text, file);
    q.head.Scale = BackingScale();
    q.head.Width = W, q.head.Height = H;
    memcpy(q.head.Corners, p, sizeof p);
    q.name = file ? file : "";
    q.key = key ? key : "";
    q.head.Size = EntrySize(q.name, q.key);
    if (W <= 0 || H <= 0) caching = false;  // nothing to keep, and no lookup by name alone
  }
  if (caching) {
    if (void* bitmap = Find(&q)) {
      GC.Dev->CacheRestore(bitmap, minX, minY, W, H);
      snprintf(text, sizeof text, "Image(%d+%d,%d+%d) is restored in %ld ms from cache: image%d.bmp", minX, W, minY, H,
               Millis() - t0, q.head.Id);
      PS_message("CACHE: ", text);
      return 0;
    }
    // Only a picture wholly inside CacheArea is saved, but one found by Find has been restored
    // before this test. While CacheArea holds its initial zeros, this turns saving off for every
    // picture.
    if (minX < CacheArea[0] || minX + W > CacheArea[2] || minY < CacheArea[1] || minY + H > CacheArea[3]) {
      snprintf(text, sizeof text, "Image(%d+%d,%d+%d) out of page(%d..%d,%d..%d)", minX, W, minY, H, CacheArea[0],
               CacheArea[2], CacheArea[1], CacheArea[3]);
      PS_message("INFO: Caching disabled because ", text);
      caching = false;
    }
  }
  int saved = CachingAllowed;
  // Pictures drawn by calls nested in the procedure are not cached on their own; they become part
  // of this picture's pixels. The old value returns before the result is looked at, so a failure
  // does not leave caching off.
  CachingAllowed = 0;
  int result = PS_exec(proc->value.elements, proc->length, frame);
  CachingAllowed = saved;
  if (result == 0 && caching && GC.Dev && GC.Dev->CacheSave) {
    void* bitmap = GC.Dev->CacheSave(minX, minY, W, H);
    if (bitmap) Enter(&q, bitmap);
    else PS_message("ERROR: Can't cache image: ", file);
  }
  return result;
}

int Imagecache_Restore(const char* key, int x, int y) {
  if (!GC.Dev || !GC.Dev->CacheRestore) return 0;
  long t0 = Millis();
  int p[2] = {x, y};
  ToDevice(p, 1);
  Query q;
  // Width and Height stay 0, which makes Find search by name at any size and skip the file time
  // check: the name here is a key.
  q.name = key ? key : "";
  q.head.Size = EntrySize(q.name, q.key);
  q.head.Scale = BackingScale();
  void* bitmap = Find(&q);
  if (!bitmap) return 0;
  // Offset from the reference point to the rectangle's corner, as stored by Imagecache_Put. A
  // point (50,60) with corner (40,30) gives -10 and -30, so restoring at (150,160) copies to
  // (140,130).
  int dx = q.head.Corners[2] - q.head.Corners[0], dy = q.head.Corners[3] - q.head.Corners[1];
  GC.Dev->CacheRestore(bitmap, p[0] + dx, p[1] + dy, q.head.Width, q.head.Height);
  char text[200];
  snprintf(text, sizeof text, "Put Cache Image(%d+%d,%d+%d) is restored in %ld ms from cache: image%d.bmp", p[0] + dx,
           q.head.Width, p[1] + dy, q.head.Height, Millis() - t0, q.head.Id);
  PS_message("INFO: ", text);
  return 1;
}

void Imagecache_Put(const char* key, int x, int y, int x0, int y0, int x1, int y1) {
  if (!GC.Dev || !GC.Dev->CacheSave) return;
  int p[6] = {x0, y0, x1, y1, x, y};
  ToDevice(p, 3);
  // The device transform may flip an axis, so the corners are put in order before the width and
  // height are taken from them.
  if (p[3] < p[1]) std::swap(p[1], p[3]);
  if (p[2] < p[0]) std::swap(p[0], p[2]);
  Query q;
  q.head.Corners[0] = p[4], q.head.Corners[1] = p[5];
  q.head.Corners[2] = p[0], q.head.Corners[3] = p[1];
  q.head.Width = p[2] - p[0];
  q.head.Height = p[3] - p[1];
  q.name = key ? key : "";
  q.head.Size = EntrySize(q.name, q.key);
  q.head.Scale = BackingScale();
  if (q.head.Width <= 0 || q.head.Height <= 0) return;
  void* bitmap = GC.Dev->CacheSave(p[0], p[1], q.head.Width, q.head.Height);
  if (bitmap) Enter(&q, bitmap);
  else PS_message("ERROR: Can't cache in-line image: ", key);
}

// .exec2cache: x0 y0 x1 y1 x2 y2 x3 y3 key file proc -> -
int Op_exec2cache(PSExecFrame* frame, const PSObject*) {
  if (Operands() < 11) return ErrorId(PS_Errors.stackunderflow);
  if (!IsProc(Top(0)) || PS_type(Top(1)) != PS_STRING || PS_type(Top(2)) != PS_STRING)
    return ErrorId(PS_Errors.typecheck);
  float corners[8];
  for (int i = 0; i < 8; i++) {
    // i = 0 reads Top(10), the deepest operand x0, and i = 7 reads Top(3), which is y3, just below
    // the key.
    if (!IsNumber(Top(10 - i))) return ErrorId(PS_Errors.typecheck);
    corners[i] = NumberOf(Top(10 - i));
  }
  PSObject proc = *Top(0);
  std::string file(reinterpret_cast<const char*>(Top(1)->value.bytes), Top(1)->length);
  std::string key(reinterpret_cast<const char*>(Top(2)->value.bytes), Top(2)->length);
  // The strings and the procedure object were copied above, so the procedure runs on a stack
  // without these operands.
  PS_drop(11);
  int e = Imagecache_Draw(file.c_str(), key.c_str(), corners, &proc, frame);
  return e ? -e : 0;  // raised already, inside the procedure
}
