// DVI documents: opening by name, the document cache, the file scan and font definitions.
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "dvi/dvidoc.h"
#include "dvi/dvifont.h"
#include "dvi/dviview.h"
#include "dvifile/dviformat.h"
#include "platform/folders.h"
#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"
#include "scan.h"

// Opens DVI documents by name, keeps them in a linked cache and fills in what drawing needs: page
// offsets, page numbers and fonts. Open_DVI turns a name into a full path and returns the cached
// entry for it or builds a new one. For a file, Scan_DVI_File checks the preamble, finds the
// postamble from the end of the file, reads the font definitions and global specials there, and
// takes the page directory from a special or by walking the pages backwards. Engine documents skip
// the scan and borrow the engine's tables, which Sync_DVI fetches again. The cache owns its
// documents, so pointers to them last until DVI_ForgetDocuments.
DVI_Document* DVI_DocumentCache = nullptr;
DVI_Document* DVI_CurrentDocument = nullptr;

namespace dvi {
// Optional hook, run at the end of a scan once the page tables are filled; doc->file is open
// during the call. Null skips it.
void (*FirstPageScan)(DVI_Document* doc) = nullptr;
// Optional hook, run by Reload whenever a document is made the current one.
void (*ReloadOutline)(DVI_Document* doc) = nullptr;
}  // namespace dvi

namespace {

// Size of the first read from the end of the file. A longer run of trailer bytes is followed by
// stepping back one byte at a time.
constexpr int kTailBytes = 516;
// The two length bytes of a font definition can add up to 510. The scan refuses a name over this
// limit, while Define_DVI_Font cuts it.
constexpr size_t kMaxName = 255;

void Info(const char* prefix, const std::string& text) { PS_message(prefix, text.c_str()); }

// The caller owns the copy and releases it with xfree; it is null when memory runs out. The length
// includes the terminating zero.
char* Copy(const std::string& text, const char* tag) {
  char* copy = static_cast<char*>(xmalloc(text.size() + 1, tag));
  if (copy) memcpy(copy, text.data(), text.size() + 1);
  return copy;
}

// The document becomes current before the hook runs, so the hook already finds it in
// DVI_CurrentDocument.
void Reload(DVI_Document* doc) {
  DVI_CurrentDocument = doc;
  if (dvi::ReloadOutline) dvi::ReloadOutline(doc);
}

// ---- stdio readers of the scan ----

int64_t FileSize(FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// n bytes big-endian, the first sign-extended; ok becomes false at the end of the file.
int32_t DVIFile_Int(FILE* f, int n, bool& ok) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) {
    int c = getc(f);
    if (c == EOF) {
      ok = false;
      c = 0;
    }
    v = v << 8 | static_cast<uint32_t>(c);
  }
  // Fills the upper bits from the sign bit: with n = 2 the bytes FF FE give 0xFFFE, which becomes
  // 0xFFFFFFFE, that is -2. Four bytes need no filling, and a shift by 32 would be undefined.
  if (n > 0 && n < 4 && (v >> (8 * n - 1)) & 1) v |= ~0u << (8 * n);
  return static_cast<int32_t>(v);
}

// Missing bytes count as zero. ok is cleared at the end of the file but not set again, so a caller
// can chain several reads and test it once.
uint32_t DVIFile_Unsigned(FILE* f, int n, bool& ok) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) {
    int c = getc(f);
    if (c == EOF) {
      ok = false;
      c = 0;
    }
    v = v << 8 | static_cast<uint32_t>(c);
  }
  return v;
}

// Seeking past the end of a file succeeds, so a skip in a truncated file shows up only at the next
// read.
bool Skip(FILE* f, int64_t n) { return n >= 0 && fseeko(f, static_cast<off_t>(n), SEEK_CUR) == 0; }

void FreeTables(DVI_Document* doc) {
  // Engine documents merely point at the engine's arrays, so those are not freed. The pointers are
  // cleared in both cases, which makes a second call harmless.
  if (doc->ownsTables) {
    if (doc->offsets) xfree(doc->offsets, "page directory");
    if (doc->count0) xfree(doc->count0, "page numbers");
  }
  doc->offsets = nullptr;
  doc->count0 = nullptr;
}

// Both arrays hold doc->pages entries, and an entry may be null. This has to run while doc->pages
// is still the count they were allocated for.
void FreeColorTexts(DVI_Document* doc) {
  if (doc->dvibuf) return;  // the engine's own
  for (char** texts : {doc->colorstacks, doc->backgrounds}) {
    if (!texts) continue;
    for (int i = 0; i < doc->pages; i++)
      if (texts[i]) xfree(texts[i], "page colour");
    xfree(texts, "page colours");
  }
  doc->colorstacks = doc->backgrounds = nullptr;
}

// Frees the list nodes but not the AppFont each one points to, which came from APP_RegisterFont.
void FreeFonts(DVI_Document* doc) {
  for (TeXFont* f = doc->fonts; f;) {
    TeXFont* next = f->next;
    xfree(f, "TeXFont structure");
    f = next;
  }
  doc->fonts = nullptr;
}

bool AllocTables(DVI_Document* doc) {
  FreeTables(doc);
  // One entry more than there are pages: offsets[pages] holds the position of the postamble, as
  // the end of the last page.
  size_t n = static_cast<size_t>(doc->pages) + 1;
  doc->offsets = static_cast<int64_t*>(xmalloc(n * sizeof(int64_t), "page directory"));
  doc->count0 = static_cast<int32_t*>(xmalloc(n * sizeof(int32_t), "page numbers"));
  // Set before the null test, so that FreeTables releases the one array that was obtained when the
  // other allocation failed.
  doc->ownsTables = 1;
  if (!doc->offsets || !doc->count0) {
    FreeTables(doc);
    return false;
  }
  return true;
}

bool DVIFile_Preamble(DVI_Document* doc, FILE* f) {
  bool ok = true;
  if (DVIFile_Unsigned(f, 1, ok) != DVI_OP_PRE || !ok) {
    PS_message("ERROR:", "DVI file doesn't start with preamble.");
    return false;
  }
  uint32_t id = DVIFile_Unsigned(f, 1, ok);
  if (id == 7) {
    PS_message("INFO:", "Openning XDV (XeTeX DVI file)");
  } else if (id == 2) {
    PS_message("INFO:", "Openning DVI (Standard TeX DVI file)");
  } else {
    PS_message("ERROR:", "Bad version of DVI-file for me.");
    return false;
  }
  doc->id = id;
  doc->num = DVIFile_Unsigned(f, 4, ok);
  doc->den = DVIFile_Unsigned(f, 4, ok);
  doc->mag = DVIFile_Unsigned(f, 4, ok);
  // mag is in thousandths: 1200 gives a factor of 1.2.
  doc->magf = static_cast<float>(doc->mag) / 1000.0f;
  // The comment's length is a single byte, so at most 255 bytes are read.
  uint32_t k = DVIFile_Unsigned(f, 1, ok);
  std::string comment(k, '\0');
  if (k && fread(comment.data(), 1, k, f) != k) ok = false;
  if (!ok) {
    PS_message("ERROR:", "DVI file doesn't start with preamble.");
    return false;
  }
  // A rescan comes through here with the previous comment still in place.
  if (doc->comment) xfree(doc->comment, "DVI Preamble comment");
  doc->comment = Copy(comment, "DVI Preamble comment");
  // Must come before DVIFile_Postamble stores a new page count, because the old count bounds the
  // loop that frees the texts.
  FreeColorTexts(doc);
  return true;
}

// The postamble through the trailer: p, or -1 after a message (0 and below: failure).
int64_t DVIFile_Postamble(DVI_Document* doc, FILE* f, int64_t& post) {
  int64_t size = FileSize(f);
  // A file of 2000 bytes is read from 1484 on; one shorter than the tail is read whole.
  int64_t start = size > kTailBytes ? size - kTailBytes : 0;
  std::vector<uint8_t> tail(static_cast<size_t>(size - start));
  if (fseeko(f, static_cast<off_t>(start), SEEK_SET) != 0 || fread(tail.data(), 1, tail.size(), f) != tail.size()) {
    PS_message("ERROR:", "DVI file corrupted");
    return -1;
  }
  int64_t idAt = -1;
  if (int64_t run = DVI_FindTrailer(tail.data(), tail.size()); run > 0) {
    // The id byte stands just before the run of trailer bytes. With start 1484 and run 510, the
    // run begins at 1994 and the id is at 1993.
    idAt = start + run - 1;
  } else if (run == 0) {
    // The run reaches back past the bytes read: step back through the file.
    int64_t at = start - 1;
    for (; at >= 0; at--) {
      if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) break;
      if (getc(f) != DVI_OP_TRAILER) break;
    }
    // at is now on the first byte that is not a trailer byte, or -1 if the run fills the file; the
    // latter fails the next test.
    idAt = at;
  }
  if (idAt < 5) {  // room for post_post and q before the id
    PS_message("ERROR:", "DVI file corrupted");
    return -1;
  }
  bool ok = true;
  fseeko(f, static_cast<off_t>(idAt), SEEK_SET);
  // A different id is reported and the scan goes on, unlike a mismatch of num, den or mag further
  // down.
  if (DVIFile_Unsigned(f, 1, ok) != doc->id) PS_message("ERROR:", "Wrong version of DVI output in postamble.");
  fseeko(f, static_cast<off_t>(idAt - 4), SEEK_SET);
  int64_t q = DVIFile_Int(f, 4, ok);
  // q fills the four bytes before the id and must point to a POST opcode ahead of them. Reading
  // that opcode leaves the stream at the postamble's first field.
  if (q <= 0 || q >= idAt - 4 || fseeko(f, static_cast<off_t>(q), SEEK_SET) != 0 || DVIFile_Unsigned(f, 1, ok) != DVI_OP_POST ||
      !ok) {
    PS_message("ERROR:", "Postamble doesn't begin with POST");
    return -1;
  }
  post = q;
  int64_t p = DVIFile_Int(f, 4, ok);
  uint32_t num = DVIFile_Unsigned(f, 4, ok), den = DVIFile_Unsigned(f, 4, ok), mag = DVIFile_Unsigned(f, 4, ok);
  if (num != doc->num || den != doc->den || mag != doc->mag || !ok) {
    PS_message("ERROR:", "Postamble doesn't match preamble");
    return -1;
  }
  doc->maxheight = DVIFile_Int(f, 4, ok);
  doc->maxwidth = DVIFile_Int(f, 4, ok);
  doc->maxstack = DVIFile_Unsigned(f, 2, ok);
  // The count has two bytes, so a document has at most 65535 pages here.
  doc->pages = static_cast<int32_t>(DVIFile_Unsigned(f, 2, ok));
  if (!ok) return -1;
  // The last page lies before the postamble.
  if (p >= q) return -1;
  return p;
}

// Font definitions of the postamble; the first other opcode, or -1.
int DVIFile_FontDefs(DVI_Document* doc, FILE* f) {
  // A rescan builds the list anew instead of adding to the old one.
  FreeFonts(doc);
  for (;;) {
    bool ok = true;
    int op = static_cast<int>(DVIFile_Unsigned(f, 1, ok));
    if (!ok) return -1;
    // The opcode has been consumed, so the caller goes on with its parameters.
    if (!((op >= DVI_OP_FNT_DEF1 && op <= DVI_OP_FNT_DEF4) || op == XDV_OP_NATIVE_FONT_DEF)) return op;
    uint32_t number, checksum = 0, scaled, design = 1000 << 4;
    std::string name;
    if (op == XDV_OP_NATIVE_FONT_DEF) {
      number = DVIFile_Unsigned(f, 4, ok);
      scaled = DVIFile_Unsigned(f, 4, ok);
      uint32_t flags = DVIFile_Unsigned(f, 2, ok);
      uint32_t n = DVIFile_Unsigned(f, 1, ok);
      name.resize(n);
      if (n && fread(name.data(), 1, n, f) != n) ok = false;
      // Four bytes follow the name, and four more for each of these flags: flags 0x3000 skip 12
      // bytes. A wrong count would make the next opcode be read from the middle of this
      // definition.
      int skip = 4;
      for (uint32_t bit : {0x0200u, 0x1000u, 0x2000u, 0x4000u})
        if (flags & bit) skip += 4;
      if (!Skip(f, skip)) ok = false;
    } else {
      number = DVIFile_Unsigned(f, DVI_ParameterBytes(op), ok);
      checksum = DVIFile_Unsigned(f, 4, ok);
      scaled = DVIFile_Unsigned(f, 4, ok);
      design = DVIFile_Unsigned(f, 4, ok);
      uint32_t a = DVIFile_Unsigned(f, 1, ok), l = DVIFile_Unsigned(f, 1, ok);
      // Both parts of the name are read as one string. Lengths of 200 and 100 make 300, which ends
      // the scan.
      if (a + l > kMaxName) {
        PS_message("ERROR:", "Too long font name");
        return -1;
      }
      name.resize(a + l);
      if (a + l && fread(name.data(), 1, a + l, f) != a + l) ok = false;
    }
    if (!ok) return -1;
    AppFont* font = APP_RegisterFont(name.c_str(), checksum, op == XDV_OP_NATIVE_FONT_DEF ? 1000 : (design >> 4) & 0x0FFFFFFF,
                                      op == XDV_OP_NATIVE_FONT_DEF);
    TeXFont* tf = static_cast<TeXFont*>(xmalloc(sizeof(TeXFont), "TeXFont structure"));
    if (!tf) return -1;
    *tf = {doc->fonts, number, static_cast<int32_t>(scaled), font};
    // New definitions go to the front, so if a number is defined twice DVI_FindFont meets the
    // later one first.
    doc->fonts = tf;
    if (DVI_View.traceFlags & 2) {
      char text[400];
      snprintf(text, sizeof text, "%u: %s scaled %d/%u\n", number, name.c_str(), tf->scaled,
               font ? font->designsize : 0);
      PS_message("DVI define font: ", text);
    }
  }
}

// The caller has checked that the special is long enough and left the stream behind the keyword.
// False means the document has no tables, and the caller walks the pages instead.
bool DVIFile_PageIndex(DVI_Document* doc, FILE* f, int64_t post) {
  PS_message("Loading Page Index from Global Special", "");
  if (!AllocTables(doc)) return false;
  bool ok = true;
  // Each entry is a page number followed by an offset, eight bytes together, with one extra entry
  // after the last page.
  for (int i = 0; i <= doc->pages; i++) {
    doc->count0[i] = DVIFile_Int(f, 4, ok);
    doc->offsets[i] = DVIFile_Unsigned(f, 4, ok);
  }
  // Every page starts inside the file, before the postamble, after the previous one.
  bool sound = ok;
  for (int i = 0; i < doc->pages && sound; i++)
    sound = doc->offsets[i] > 0 && doc->offsets[i] < post && (i == 0 || doc->offsets[i] > doc->offsets[i - 1]);
  if (!sound) {
    PS_message("ERROR: ", "Bad pageindex, pages are walked instead");
    FreeTables(doc);
    return false;
  }
  // The end entry is set to the postamble actually found, whatever the special held there.
  doc->offsets[doc->pages] = post;
  return true;
}

// Fills the directory from the last page to the first by following the back pointers, starting at
// p from the postamble. On failure the tables are freed, so no half-filled directory remains.
bool DVIFile_WalkPages(DVI_Document* doc, FILE* f, int64_t p, int64_t post) {
  PS_message("Collect Page Index by walking pages", "");
  if (!AllocTables(doc)) return false;
  int64_t position = p, limit = post;
  for (int i = doc->pages - 1; i >= 0; i--) {
    bool ok = true;
    // Pages lie inside the file before the postamble, each before the one that points to it.
    int byte = position > 0 && position < limit && fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0
                   ? static_cast<int>(DVIFile_Unsigned(f, 1, ok))
                   : -1;
    if (!ok) byte = -1;
    if (byte != DVI_OP_BOP && byte != DVI_OP_SHORT_BOP) {
      char text[700];
      snprintf(text, sizeof text, "Bad page counters(j=%d) in DVI-file '%s':%lld", byte, doc->path ? doc->path : "",
               static_cast<long long>(position));
      PS_message("ERROR:", text);
      FreeTables(doc);
      return false;
    }
    doc->offsets[i] = position;
    doc->count0[i] = DVIFile_Int(f, 4, ok);
    // A BOP holds ten four-byte counts before its back pointer. The first has been read, so 9 * 4
    // = 36 bytes are passed; a short BOP has the pointer right after its one count.
    if (byte == DVI_OP_BOP) Skip(f, 36);
    // The next pointer must lie below this page, so a pointer that leads forward or back to the
    // same page is refused.
    limit = position;
    position = DVIFile_Int(f, 4, ok);
    if (!ok) position = -1;
  }
  doc->offsets[doc->pages] = post;
  doc->count0[doc->pages] = 0;
  return true;
}

// The keyword of a global special: its first bytes up to one below 33 or above 127, '=' or ':'.
std::string ReadKeyword(FILE* f, uint32_t length, uint32_t& used) {
  std::string keyword;
  used = 0;
  while (used < length && keyword.size() < 64) {
    int c = getc(f);
    if (c == EOF) break;
    // The character that ends the keyword is counted too, so length - used is what remains for the
    // data. For \"pageindex:\" the keyword has 9 characters and used is 10.
    used++;
    if (c < 33 || c > 127 || c == '=' || c == ':') break;
    keyword += static_cast<char>(c);
  }
  return keyword;
}

}  // namespace

// Returns 1 on success and 0 on failure. It serves both the first opening and a rescan, and leaves
// closing the file to the caller.
int Scan_DVI_File(DVI_Document* doc, FILE* file) {
  if (!file || fseeko(file, 0, SEEK_SET) != 0) return 0;
  if (!DVIFile_Preamble(doc, file)) return 0;
  doc->size = FileSize(file);
  int64_t post = 0;
  int64_t p = DVIFile_Postamble(doc, file, post);
  if (p < 1) return 0;
  // The font definitions begin after the POST opcode, six four-byte fields and two two-byte
  // fields: 1 + 24 + 4 = 29.
  if (fseeko(file, static_cast<off_t>(post + 29), SEEK_SET) != 0) return 0;
  int op = DVIFile_FontDefs(doc, file);
  if (op < 0) return 0;
  if (op < DVI_OP_XXX1 || op > DVI_OP_POST_POST || (op > DVI_OP_XXX4 && op != DVI_OP_POST_POST)) {
    PS_message("ERROR: ", "Illegal code when DVI POSTPOST expected");
    return 0;
  }
  bool indexed = false;
  while (op >= DVI_OP_XXX1 && op <= DVI_OP_XXX4) {
    bool ok = true;
    uint32_t length = DVIFile_Unsigned(file, DVI_ParameterBytes(op), ok);
    // Kept so that the seek at the end of the loop reaches the next opcode however much of the
    // text was read.
    off_t textStart = ftello(file);
    uint32_t used = 0;
    std::string keyword = ReadKeyword(file, length, used);
    Info("Global special: ", keyword);
    if (strcasecmp(keyword.c_str(), "pageindex") == 0) {
      // Three pages need 8 * 4 = 32 bytes, counting the end entry.
      uint64_t need = 8ull * (static_cast<uint64_t>(doc->pages) + 1);
      if (length - used < need) {
        PS_message("Too short pageindex", "");
      } else if (DVIFile_PageIndex(doc, file, post)) {
        indexed = true;
      }
    } else if (keyword == "header") {
      PS_message("Global header", "");
    } else if (strncasecmp(keyword.c_str(), "papersize", 9) == 0) {
      PS_message("Global papersize specification", "");
    } else if (strncasecmp(keyword.c_str(), "landscape", 9) == 0) {
      PS_message("Global landscape specification", "");
    } else {
      // Like the header, papersize and landscape cases above, this leaves just a message; the
      // special's content is passed over.
      Info("Skipped DVI Resource: ", keyword);
    }
    if (fseeko(file, textStart + static_cast<off_t>(length), SEEK_SET) != 0) return 0;
    op = static_cast<int>(DVIFile_Unsigned(file, 1, ok));
    if (!ok) op = -1;
  }
  if (op != DVI_OP_POST_POST) {
    PS_message("ERROR: ", "Illegal code when DVI POSTPOST expected");
    return 0;
  }
  if (!indexed && !DVIFile_WalkPages(doc, file, p, post)) return 0;
  if (doc->pages > 0 && doc->offsets[0] != 0 && dvi::FirstPageScan) {
    Info("Scanning headers on first page of ", doc->path ? doc->path : "");
    // The stream is lent to the hook for this call. It belongs to the caller, who closes it, so
    // the pointer is dropped afterwards.
    doc->file = file;
    dvi::FirstPageScan(doc);
    doc->file = nullptr;
  }
  Reload(doc);
  return 1;
}

// Moves the font it finds to the front, so repeated lookups are short: in a list 7, 3, 5 a search
// for 5 leaves 5, 7, 3. Code walking doc->fonts must not call this midway, since the links change.
// Returns null for an unknown number.
TeXFont* DVI_FindFont(DVI_Document* doc, uint32_t number) {
  TeXFont* prev = nullptr;
  for (TeXFont* f = doc->fonts; f; prev = f, f = f->next) {
    if (f->number != number) continue;
    if (prev) {
      prev->next = f->next;
      f->next = doc->fonts;
      doc->fonts = f;
    }
    return f;
  }
  return nullptr;
}

// Reads a font definition from the page reader's current position, after the opcode. k is the
// width of the font number in bytes, or the native opcode; any other value returns 0 with nothing
// read.
int Define_DVI_Font(DVI_Document* doc, int k) {
  if (!((k >= 1 && k <= 4) || k == XDV_OP_NATIVE_FONT_DEF)) {
    PS_message("ERROR: Invalid parameter of Define_DVI_Font(); ", "");
    return 0;
  }
  uint32_t number, checksum = 0, scaled, design = 1000;
  uint32_t length;
  if (k == XDV_OP_NATIVE_FONT_DEF) {
    number = DVI_Get_Unsigned(4);
    scaled = DVI_Get_Unsigned(4);
    uint32_t flags = DVI_Get_Unsigned(2);
    length = DVI_Get_Unsigned(1);
    std::string name;
    for (uint32_t i = 0; i < length; i++) {
      uint8_t c = DVI_Get_Byte();
      if (name.size() < kMaxName) name += static_cast<char>(c);
    }
    // These bytes are not used, but they must be read for the reader to stand at the next opcode.
    // The layout is the one DVIFile_FontDefs skips.
    DVI_Get_Unsigned(4);
    for (uint32_t bit : {0x0200u, 0x1000u, 0x2000u, 0x4000u})
      if (flags & bit) DVI_Get_Unsigned(4);
    if (length > kMaxName) PS_message("WARNING: TeX font name was truncated to ", name.c_str());
    return dvi::BindFont(doc, number, static_cast<int32_t>(scaled), name, checksum, design, 1);
  }
  number = DVI_Get_Unsigned(k);
  checksum = DVI_Get_Unsigned(4);
  scaled = DVI_Get_Unsigned(4);
  // The same reduction as in DVIFile_FontDefs, so a font gets the same design size from the page
  // as from the postamble.
  design = (DVI_Get_Unsigned(4) >> 4) & 0x0FFFFFFF;
  length = DVI_Get_Unsigned(1);
  length += DVI_Get_Unsigned(1);
  std::string name;
  // The whole name is read even when it is too long: of 300 bytes, 255 are kept and 45 dropped,
  // and the reader still ends up behind the definition.
  for (uint32_t i = 0; i < length; i++) {
    uint8_t c = DVI_Get_Byte();
    if (name.size() < kMaxName) name += static_cast<char>(c);
  }
  if (length > kMaxName) PS_message("WARNING: TeX font name was truncated to ", name.c_str());
  return dvi::BindFont(doc, number, static_cast<int32_t>(scaled), name, checksum, design, 0);
}

namespace dvi {

// A known number has its size updated, and its font registered again only if it had none or the
// name differs, ignoring case. An unknown number gets a new node at the front of the list. The
// result is 1 even when no memory is left for the node.
int BindFont(DVI_Document* doc, uint32_t number, int32_t scaled, const std::string& name, uint32_t checksum,
             uint32_t design, uint32_t native) {
  if (TeXFont* f = DVI_FindFont(doc, number)) {
    f->scaled = scaled;
    if (!f->font || strcasecmp(f->font->name, name.c_str()) != 0) {
      f->font = APP_RegisterFont(name.c_str(), checksum, design, native);
      PS_message("WARNING: Reassign font: ", name.c_str());
    }
    return 1;
  }
  AppFont* font = APP_RegisterFont(name.c_str(), checksum, design, native);
  TeXFont* tf = static_cast<TeXFont*>(xmalloc(sizeof(TeXFont), "TeXFont structure"));
  if (!tf) return 1;
  *tf = {doc->fonts, number, scaled, font};
  doc->fonts = tf;
  if (DVI_View.traceFlags & 2) {
    char text[400];
    snprintf(text, sizeof text, "%u: %s scaled %d/%u\n", number, name.c_str(), scaled, font ? font->designsize : 0);
    PS_message("DVI define font: ", text);
  }
  return 1;
}

}  // namespace dvi

void Chdir_To_Document(DVI_Document* doc) {
  if (!doc || !doc->path) return;
  std::string path = doc->path;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  // For a file directly under the root the part before the slash is empty, so the root is named
  // explicitly.
  platform::SetWorkingFolder(slash == 0 ? "/" : path.substr(0, slash));
}

// A leading star or engineFlag selects the engine's buffer instead of a file. A name with a folder
// changes the working folder of the whole process. The document returned stays owned by the cache;
// null means no name, no such file, a failed first scan, no engine header or no memory.
DVI_Document* Open_DVI(const char* name, DVI_Document*, int engineFlag) {
  if (!name) return nullptr;
  bool starred = name[0] == '*';
  bool engine = engineFlag || starred;
  std::string path = starred ? name + 1 : name;
  for (char& c : path)
    if (c == '\\') c = '/';
  std::string fileName = path;
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    fileName = path.substr(slash + 1);
    // Going to the folder and asking for its full name gives one cache key for different
    // spellings. From /work, the name ch\\one gives /work/ch/one.
    platform::SetWorkingFolder(folder);
    Info("chdir -> ", folder);
  }
  std::string cwd = platform::WorkingFolder();
  Info("getcwd -> ", cwd);
  std::string docPath = cwd;
  if (docPath.empty() || docPath.back() != '/') docPath += '/';
  // The star stays in the key, so the engine's document is kept apart from a file of the same
  // name.
  if (engine && starred) docPath += '*';
  docPath += fileName;
  Info("Open DVI file: ", docPath);

  FILE* file = nullptr;
  if (!engine) {
    file = fopen(docPath.c_str(), "rb");
    if (!file) {
      // The name is tried as given first. The path stored is the one that opened, because pages
      // are later read by opening it again.
      docPath += ".dvi";
      file = fopen(docPath.c_str(), "rb");
      if (!file) return nullptr;
    }
  }
  for (DVI_Document* doc = DVI_DocumentCache; doc; doc = doc->next) {
    if (strcasecmp(doc->path, docPath.c_str()) != 0) continue;
    int64_t size = file ? FileSize(file) : 0;
    // A size other than the recorded one is taken as a changed file and leads to a new scan. state
    // tells the caller what happened: 1 rescanned, 2 made current again, 3 already current.
    if (size != doc->size) {
      Info("rescan Cached document: ", docPath);
      doc->size = size;
      doc->state = 1;
      Scan_DVI_File(doc, file);
    } else if (doc != DVI_CurrentDocument) {
      Info("Activate Cached document: ", docPath);
      doc->state = 2;
      Reload(doc);
    } else {
      Info("Already opened document: ", docPath);
      doc->state = 3;
    }
    if (file) fclose(file);
    return doc;
  }
  Info("Openning NEW document: ", docPath);
  DVI_Document* doc = static_cast<DVI_Document*>(xmalloc(sizeof(DVI_Document), "dvi file descriptor"));
  if (!doc) {
    if (file) fclose(file);
    return nullptr;
  }
  doc->path = Copy(docPath, "DVI path");
  doc->zoom = 1.0f;
  if (engine) {
    DVIBUF_Header* header = DVI_EngineHeader();
    if (!header) {
      xfree(doc->path, "DVI path");
      xfree(doc, "dvi file descriptor");
      return nullptr;
    }
    doc->dvibuf = header;
    // These arrays remain the engine's; ownsTables is not set, so FreeTables leaves them alone.
    doc->pages = header->pages;
    doc->offsets = header->offsets;
    doc->count0 = header->count0;
    doc->num = header->num;
    doc->den = header->den;
    doc->mag = header->mag;
    doc->magf = static_cast<float>(header->mag) / 1000.0f;
    // There is no postamble to read these limits from, so fixed values stand in for them.
    doc->maxheight = doc->maxwidth = 10000;
    doc->maxstack = 64;
    doc->id = 2;
    doc->comment = Copy("Quelt DVI BUFFER", "DVI Preamble comment");
    // Even the empty texts are allocated, because DVI_ForgetDocuments passes them to xfree.
    doc->headers = Copy("", "DVI headers");
    doc->papersize = Copy("", "DVI papersize");
    Info("DVIBUFFER file is opened ... ", docPath);
    // Engine documents are not scanned, so they are made current here; for files Scan_DVI_File
    // does it.
    Reload(doc);
    doc->next = DVI_DocumentCache;
    DVI_DocumentCache = doc;
    return doc;
  }
  doc->file = file;
  doc->size = FileSize(file);
  int ok = Scan_DVI_File(doc, file);
  fclose(file);
  doc->file = nullptr;
  // The document is not linked into the cache yet, so a failed first scan can free it completely.
  if (!ok) {
    FreeTables(doc);
    FreeFonts(doc);
    if (doc->comment) xfree(doc->comment, "DVI Preamble comment");
    xfree(doc->path, "DVI path");
    xfree(doc, "dvi file descriptor");
    return nullptr;
  }
  doc->next = DVI_DocumentCache;
  DVI_DocumentCache = doc;
  return doc;
}

// Engine documents take the engine's tables again after each engine call.  The TeX run's own
// (texview's texrun, with its font clearing and refreshes) replaces this one where it is linked.
__attribute__((weak)) void Sync_DVI(DVI_Document* doc, int) {
  // Documents read from files keep their own tables. The old pointers are overwritten without
  // freeing, since they belong to the engine.
  if (!doc || !doc->dvibuf) return;
  doc->pages = doc->dvibuf->pages;
  doc->offsets = doc->dvibuf->offsets;
  doc->count0 = doc->dvibuf->count0;
  doc->colorstacks = doc->dvibuf->colorstacks;
  doc->backgrounds = doc->dvibuf->backgrounds;
}

// Frees every cached document with its fonts, tables and texts. Any DVI_Document pointer still
// held elsewhere is invalid afterwards.
void DVI_ForgetDocuments(void) {
  // Also lets go of the stream that page drawing keeps open between pages.
  dvi::ForgetPageFile();
  for (DVI_Document* doc = DVI_DocumentCache; doc;) {
    DVI_Document* next = doc->next;
    // Has to precede freeing the document, as it needs dvibuf to tell whose texts these are and
    // pages to count them.
    FreeColorTexts(doc);
    FreeTables(doc);
    FreeFonts(doc);
    for (char* text : {doc->comment, doc->path, doc->headers, doc->papersize})
      if (text) xfree(text, "DVI text");
    for (DVIHeaderSpecial* s = doc->headerspecials; s;) {
      DVIHeaderSpecial* n = s->next;
      if (s->text) xfree(s->text, "DVI header special");
      xfree(s, "DVI header special");
      s = n;
    }
    xfree(doc, "dvi file descriptor");
    doc = next;
  }
  // The current document was one of those freed, so both globals are cleared together.
  DVI_DocumentCache = DVI_CurrentDocument = nullptr;
}
