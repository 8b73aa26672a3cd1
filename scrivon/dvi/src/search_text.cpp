// The text search: the 8-bit matcher with its case folding, the Unicode matcher with the
// ligature letters, and the page walk with its wrap-around and engine continuation.
#include <cstdio>
#include <vector>

#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "dvi/dvisearch.h"
#include "dvi/dviview.h"
#include "pskernel/psmessage.h"
#include "search.h"
#include "specials.h"

namespace {

uint8_t g_fold[256];
SearchRecord* g_record = nullptr;
const uint16_t* g_table = nullptr;
int32_t g_matched = 0;   // pattern characters matched so far (across runs and pages)
int32_t g_skip = 0;      // characters of the start page not examined
int32_t g_first = 0;     // character index where the partial match began
std::vector<int32_t> g_unitChar;  // Unicode matcher: the character of each matched unit

const char* const kLigatures[7] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};

// Accents that TeX's 7-bit text fonts make from two characters: the accent's code, then the
// letters it goes over and what they become.
struct Accent {
  uint8_t code;
  const char* bases;
  uint16_t composed[40];
};
const Accent kAccents[] = {
    {18, "aeinouwyAEINOUWY", {0xE0, 0xE8, 0xEC, 0x1F9, 0xF2, 0xF9, 0x1E81, 0x1EF3, 0xC0, 0xC8, 0xCC, 0x1F8, 0xD2, 0xD9, 0x1E80, 0x1EF2}},
    {19, "acegiklmnoprsuwyzACEGIKLMNOPRSUWYZ", {0xE1, 0x107, 0xE9, 0x1F5, 0xED, 0x1E31, 0x13A, 0x1E3F, 0x144, 0xF3, 0x1E55, 0x155, 0x15B, 0xFA, 0x1E83, 0xFD, 0x17A, 0xC1, 0x106, 0xC9, 0x1F4, 0xCD, 0x1E30, 0x139, 0x1E3E, 0x143, 0xD3, 0x1E54, 0x154, 0x15A, 0xDA, 0x1E82, 0xDD, 0x179}},
    {20, "acdeghijklnorstuzACDEGHIKLNORSTUZ", {0x1CE, 0x10D, 0x10F, 0x11B, 0x1E7, 0x21F, 0x1D0, 0x1F0, 0x1E9, 0x13E, 0x148, 0x1D2, 0x159, 0x161, 0x165, 0x1D4, 0x17E, 0x1CD, 0x10C, 0x10E, 0x11A, 0x1E6, 0x21E, 0x1CF, 0x1E8, 0x13D, 0x147, 0x1D1, 0x158, 0x160, 0x164, 0x1D3, 0x17D}},
    {21, "aegiouAEGIOU", {0x103, 0x115, 0x11F, 0x12D, 0x14F, 0x16D, 0x102, 0x114, 0x11E, 0x12C, 0x14E, 0x16C}},
    {22, "aegiouyAEGIOUY", {0x101, 0x113, 0x1E21, 0x12B, 0x14D, 0x16B, 0x233, 0x100, 0x112, 0x1E20, 0x12A, 0x14C, 0x16A, 0x232}},
    {23, "auwyAU", {0xE5, 0x16F, 0x1E98, 0x1E99, 0xC5, 0x16E}},
    {24, "cdeghklnrstCDEGHKLNRST", {0xE7, 0x1E11, 0x229, 0x123, 0x1E29, 0x137, 0x13C, 0x146, 0x157, 0x15F, 0x163, 0xC7, 0x1E10, 0x228, 0x122, 0x1E28, 0x136, 0x13B, 0x145, 0x156, 0x15E, 0x162}},
    {94, "aceghijosuwyzACEGHIJOSUWYZ", {0xE2, 0x109, 0xEA, 0x11D, 0x125, 0xEE, 0x135, 0xF4, 0x15D, 0xFB, 0x175, 0x177, 0x1E91, 0xC2, 0x108, 0xCA, 0x11C, 0x124, 0xCE, 0x134, 0xD4, 0x15C, 0xDB, 0x174, 0x176, 0x1E90}},
    {95, "abcdefghmnoprstwxyzABCDEFGHIMNOPRSTWXYZ", {0x227, 0x1E03, 0x10B, 0x1E0B, 0x117, 0x1E1F, 0x121, 0x1E23, 0x1E41, 0x1E45, 0x22F, 0x1E57, 0x1E59, 0x1E61, 0x1E6B, 0x1E87, 0x1E8B, 0x1E8F, 0x17C, 0x226, 0x1E02, 0x10A, 0x1E0A, 0x116, 0x1E1E, 0x120, 0x1E22, 0x130, 0x1E40, 0x1E44, 0x22E, 0x1E56, 0x1E58, 0x1E60, 0x1E6A, 0x1E86, 0x1E8A, 0x1E8E, 0x17B}},
    {125, "ouOU", {0x151, 0x171, 0x150, 0x170}},
    {126, "aeinouvyAEINOUVY", {0xE3, 0x1EBD, 0x129, 0xF1, 0xF5, 0x169, 0x1E7D, 0x1EF9, 0xC3, 0x1EBC, 0x128, 0xD1, 0xD5, 0x168, 0x1E7C, 0x1EF8}},
    {127, "aehiotuwxyAEHIOUWXY", {0xE4, 0xEB, 0x1E27, 0xEF, 0xF6, 0x1E97, 0xFC, 0x1E85, 0x1E8D, 0xFF, 0xC4, 0xCB, 0x1E26, 0xCF, 0xD6, 0xDC, 0x1E84, 0x1E8C, 0x178}},
};

const Accent* AccentOf(uint8_t code) {
  for (const Accent& a : kAccents)
    if (a.code == code) return &a;
  return nullptr;
}

// The accented letter, or 0 when the accent does not go over that letter.  The dotless i and j
// (codes 16 and 17) take accents as i and j do.
uint16_t Compose(const Accent& a, uint8_t base) {
  if (base == 16) base = 'i';
  if (base == 17) base = 'j';
  for (int i = 0; a.bases[i]; i++)
    if (static_cast<uint8_t>(a.bases[i]) == base) return a.composed[i];
  return 0;
}

// Unicode matcher: an accent that ended its character group waits for the letter that follows
// (TeX sets the accent, moves back and sets the letter).
const Accent* g_accent = nullptr;
int32_t g_accentAt = 0;
int32_t g_accentV = 0;

bool Found() { return g_record->last >= 0; }

void Hit(int32_t first, int32_t last, int32_t v) {
  g_record->first = first;
  g_record->last = last;
  g_record->reserved = 0;
  g_record->top = dvi::SearchTop(v);
}

// One unit of the Unicode matcher from the character at index at.
void MatchUnit(uint16_t u, int32_t at, int32_t v) {
  if (Found() || u == 0x2D) return;
  const uint16_t* pattern = static_cast<const uint16_t*>(g_record->text);
  if (u == pattern[g_matched]) {
    if (g_matched == 0) g_first = at;
    g_unitChar[static_cast<size_t>(g_matched)] = at;
    if (++g_matched == g_record->length) Hit(g_first, at + 1, v);
    return;
  }
  if (g_matched == 0) return;
  // The longest shorter match that ends with this unit: pattern[0..k-1] equal to the last k
  // units matched and pattern[k] equal to u.
  int32_t m = g_matched;
  for (int32_t k = m - 1; k >= 0; k--) {
    if (pattern[k] != u) continue;
    bool same = true;
    for (int32_t j = 0; j < k && same; j++) same = pattern[j] == pattern[m - k + j];
    if (!same) continue;
    for (int32_t j = 0; j < k; j++) g_unitChar[static_cast<size_t>(j)] = g_unitChar[static_cast<size_t>(m - k + j)];
    g_unitChar[static_cast<size_t>(k)] = at;
    g_first = g_unitChar[0];
    g_matched = k + 1;
    if (g_matched == g_record->length) Hit(g_first, at + 1, v);
    return;
  }
  g_matched = 0;
}

int ScanPages(DVI_Document* doc, int mode, int32_t from, int32_t to) {
  for (int32_t p = from; p < to; p++) {
    g_accent = nullptr;
    Scan_DVI(doc, p, mode);
    if (Found()) return p;
    g_skip = 0;
  }
  return -1;
}

}  // namespace

uint8_t Search_Fold(uint8_t c) { return g_fold[c]; }

void Init_Search_CaseTable(void) {
  for (int i = 0; i < 256; i++) g_fold[i] = static_cast<uint8_t>(i);
  for (int i = 'a'; i <= 'z'; i++) g_fold[i] = static_cast<uint8_t>(i - 32);
  for (int i = 192; i <= 223; i++) g_fold[i] = static_cast<uint8_t>(i + 32);
  g_fold[168] = 184;
}

void DVI_TextFontUnicode(uint16_t table[256]) {
  for (int c = 0; c < 256; c++) table[c] = 0xFFFD;
  for (int c = 11; c <= 15; c++) table[c] = static_cast<uint16_t>(0xFB00 + c - 11);
  for (int c = 33; c <= 126; c++) table[c] = static_cast<uint16_t>(c);
}

namespace {

// One byte of the 8-bit matcher at character index at: true at a hit.
bool MatchByte(uint8_t c, int32_t at, int32_t v) {
  const uint8_t* pattern = static_cast<const uint8_t*>(g_record->text);
  if (c == '-') return false;
  if (g_fold[c] == g_fold[pattern[g_matched]]) {
    if (g_matched == 0) g_first = at;
    if (++g_matched == g_record->length) {
      Hit(g_first, at + 1, v);
      return true;
    }
  } else {
    g_matched = 0;
  }
  return false;
}

// The units of one character code of the Unicode matcher, with its index.
void MatchCode(AppFont* font, uint8_t code, int32_t at, int32_t v) {
  if (const char* letters = AppFont_Ligature(font, code)) {
    for (const char* l = letters; *l; l++) MatchUnit(static_cast<uint8_t>(*l), at, v);
    return;
  }
  uint16_t u = g_table[code];
  if (u >= 0xFB00 && u <= 0xFB06) {
    for (const char* l = kLigatures[u - 0xFB00]; *l; l++) MatchUnit(static_cast<uint8_t>(*l), at, v);
  } else {
    MatchUnit(u, at, v);
  }
}

}  // namespace

void Match_Text(AppFont* font, const uint8_t* codes, int n, int32_t v) {
  int32_t before = DVI_Counters.charsShown;
  DVI_Counters.charsShown += n;
  if (!g_record || Found() || n <= 0) return;
  int start = before < g_skip ? g_skip - before : 0;
  for (int i = start; i < n; i++) {
    // A ligature of the font's TFM is matched as the letters it stands for, all at its index.
    if (const char* letters = AppFont_Ligature(font, codes[i])) {
      for (const char* l = letters; *l; l++)
        if (MatchByte(static_cast<uint8_t>(*l), before + i, v)) return;
    } else if (MatchByte(codes[i], before + i, v)) {
      return;
    }
  }
}

void Match_Text_Unicode(AppFont* font, const uint8_t* codes, int n, int32_t v) {
  int32_t before = DVI_Counters.charsShown;
  DVI_Counters.charsShown += n;
  if (!g_record || !g_table || Found() || n <= 0 || before + n <= g_skip) {
    g_accent = nullptr;
    return;
  }
  // Units are matched as they come from each code, so a group of any size is taken whole.
  for (int i = 0; i < n && !Found(); i++) {
    int32_t at = before + i;
    if (at < g_skip) continue;
    if (g_accent) {
      // The accent of the group before and this group's first letter are one character.
      const Accent* a = g_accent;
      g_accent = nullptr;
      if (i == 0) {
        if (uint16_t composed = Compose(*a, codes[i])) {
          MatchUnit(composed, g_accentAt, g_accentV);
          continue;
        }
      }
      MatchCode(font, a->code, g_accentAt, g_accentV);
      if (Found()) break;
    }
    if (i == n - 1 && !AppFont_Ligature(font, codes[i]) && (g_accent = AccentOf(codes[i]))) {
      g_accentAt = at, g_accentV = v;
      continue;
    }
    MatchCode(font, codes[i], at, v);
  }
}

int Search_Text_Page(DVI_Document* doc, SearchRecord* record, const uint16_t* unicode) {
  if (!record) return 0;
  Init_Search_CaseTable();
  record->document = doc;
  g_record = record;
  g_table = unicode;
  g_matched = 0;
  g_first = 0;
  g_accent = nullptr;
  g_skip = record->last;
  record->last = -1;
  // An empty pattern finds nothing, and nothing is read for it.
  if (!doc || !record->text || record->length <= 0 || (doc->pages < 1 && !dvi::SearchPaused(doc))) {
    g_record = nullptr;
    return 0;
  }
  g_unitChar.assign(static_cast<size_t>(record->length), 0);
  const int mode = unicode ? DVI_SCAN_UNICODE : DVI_SCAN_TEXT;
  dvi::SearchHooks();
  int32_t start = record->page;
  if (start < 0 || start >= doc->pages) start = 0;
  if (g_skip < 0) g_skip = 0;
  if (!dvi::SearchOpen(doc)) {
    g_record = nullptr;
    return -1;
  }
  int32_t page = -1;
  if (doc->dvibuf) {
    for (int32_t p = start;; p++) {
      if (p >= doc->pages && !(dvi::SearchPaused(doc) && dvi::SearchContinue(doc))) break;
      page = ScanPages(doc, mode, p, p + 1);
      if (page >= 0) break;
    }
    if (page < 0) page = ScanPages(doc, mode, 0, start);
  } else {
    const int32_t pages = doc->pages;
    for (int32_t i = 0; i < pages && page < 0; i++) page = ScanPages(doc, mode, (start + i) % pages, (start + i) % pages + 1);
  }
  dvi::SearchClose(doc);
  if (page >= 0) record->page = page;
  g_record = nullptr;
  return record->last >= 0 ? 1 : 0;
}

// ---- What the searches share ----------------------------------------------------------------------

namespace dvi {

void SearchHooks() {
  DVI_InstallScans();
  DVI_ScanHooks.MatchText = Match_Text;
  DVI_ScanHooks.MatchTextUnicode = Match_Text_Unicode;
}

bool SearchOpen(DVI_Document* doc) {
  if (doc->dvibuf) return true;
  FILE* file = fopen(doc->path, "rb");
  if (!file) {
    PS_message("ERROR: Can't open DVI-file: ", doc->path);
    return false;
  }
  doc->file = file;
  int64_t size = -1;
  if (fseeko(file, 0, SEEK_END) == 0) size = ftello(file);
  if (size >= 0 && size != doc->size) {
    doc->size = size;
    Scan_DVI_File(doc, file);
  }
  return true;
}

void SearchClose(DVI_Document* doc) {
  if (doc->dvibuf || !doc->file) return;
  fclose(doc->file);
  doc->file = nullptr;
  DVI_ReadNothing();
}

bool SearchPaused(const DVI_Document* doc) {
  return doc->dvibuf && doc->dvibuf->pause >= 1 && doc->dvibuf->pause <= 9;
}

bool SearchContinue(DVI_Document* doc) {
  int32_t pages = doc->pages;
  TeXPause pause{-1, 0, 0, pages, -1000000};
  ContinueTeX(&pause);
  Sync_DVI(doc, 0);
  return doc->pages > pages;
}

}  // namespace dvi
