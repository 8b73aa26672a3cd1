// Spelling: the spelling object (a dictionary with its own lookup procedure, or an array of such),
// the case rules of Check_Word, the lookup in sorted word files, and corrections.  Word files,
// dictionaries and their caches come from outside: every read is bounded by its file or string,
// and a fault of a dictionary makes it answer "not found".
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "editor/spell.h"
#include "ops_private.h"
#include "ops_rows.h"
#include "pskernel/psdict.h"
#include "pskernel/psfile.h"
#include "pskernel/psmessage.h"

// Set by setspelldict and read by every lookup and correction. It may be a dictionary or an array,
// nested or not; an object of another type finds nothing.
PSObject Spell_Object{};

namespace {

// The depth limit also ends the walk through an array that contains itself.
enum { SPELL_MAXDEPTH = 8, SPELL_SPARE = 16 };

// A lookup runs the dictionary's own procedure; one started from inside it answers not found.
bool g_inLookup = false;
// The procedure given to correctionforall may call the operator again; while this is set, the
// inner call does nothing.
bool g_inCorrections = false;

uint32_t Key(const char* name) { return PS_name(name, 0); }

// A missing, dead or empty dictionary and an absent key all give null. The pointer leads into the
// dictionary's own entry, so it holds only while that entry stays in place.
const PSObject* Get(PSDict* d, const char* name) {
  if (!d || PS_dictdead(d) || !d->entries) return nullptr;
  int i = PS_known(d, Key(name));
  return i >= 0 ? &d->entries[i].value : nullptr;
}

// Codes below 256 have case tables of their own; the rest use the 16-bit ones.
inline uint16_t LowerOf(uint32_t c) { return c < 256 ? PSEdit_LowLcCodes[c] : PSEdit_LcCodes[c & 0xFFFF]; }
inline uint16_t UpperOf(uint32_t c) { return c < 256 ? PSEdit_LowUcCodes[c] : PSEdit_UcCodes[c & 0xFFFF]; }

// Callers pass 16-bit units, so three bytes suffice. 0x20AC becomes E2 82 AC.
void EncodeUTF8(uint32_t u, std::string* out) {
  if (u < 0x80) {
    out->push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (u >> 6)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (u >> 12)));
    out->push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
}

// Runs `name` (or the procedure object) with the dictionary on top of the dictionary stack and 16
// spare operand slots below what it sees; the object it leaves, or false when it failed.
bool RunInDict(PSDict* d, const PSObject* proc, const PSObject* arg, PSObject* result, const char* prefix) {
  int depth = PS_VStackCount;
  // The margin leaves room for the spare slots, the argument and some working space before
  // anything is pushed.
  if (depth + SPELL_SPARE + 8 >= PS_VSTACK_SIZE) return false;
  // A procedure that pops too much eats these empty slots before it reaches the operands of the
  // caller.
  for (int i = 0; i < SPELL_SPARE; i++) PS_pushinroom(PSObject{});
  if (arg) PS_pushinroom(*arg);
  // The whole dictionary stack is copied and put back, so dictionaries the procedure leaves open
  // or closes by mistake do not outlast the call.
  PSDictStack saved = PS_DictStack;
  if (PS_begin(d)) {
    PS_restoredepth(depth);
    return false;
  }
  int r;
  if (PS_type(proc) == PS_NAME) {
    // The executable name is looked up when run. As d is on top of the dictionary stack, its own
    // definition is found first.
    PSObject name = PS_makeexecutable(*proc);
    r = PS_exec(&name, 1, nullptr);
  } else {
    r = PS_exec(proc->value.elements, proc->length, nullptr);
  }
  PS_DictStack = saved;
  // Success also needs an object above the spare slots; a procedure that leaves nothing counts as
  // failed.
  bool ok = r == 0 && PS_VStackCount > depth + SPELL_SPARE;
  if (r) PS_handleerror(r);
  if (ok) {
    *result = PS_VStack[PS_VStackCount - 1];
    PS_drop(1);
  }
  // The result is already off the stack, so the depth should be exactly that of the spare slots.
  // Either deviation is only logged, and the depth is restored in both cases.
  if (PS_VStackCount > depth + SPELL_SPARE) PS_message(prefix, "discard garbage after accesing dictionaries");
  else if (PS_VStackCount < depth + SPELL_SPARE) PS_message(prefix, "There is discarted material - IT IS BAD");
  PS_restoredepth(depth);
  return ok;
}

// A temporary 8-bit string object over bytes in the interpreter's memory.
bool TempString(const std::string& bytes, PSObject* out) {
  return PS_newstring(out, bytes.data(), bytes.size()) == 0;
}

// Only booleans and integers can say yes; any other object left by a lookup means not found.
bool Truthy(const PSObject& o) {
  int t = PS_type(&o);
  return (t == PS_BOOLEAN || t == PS_INTEGER) && o.value.i != 0;
}

// The Translate string of a dictionary: 1 present (in *t), 0 absent, -1 unusable (logged).
int TranslateOf(PSDict* d, const PSObject** t) {
  const PSObject* tr = Get(d, "Translate");
  if (!tr) return 0;
  if (PS_type(tr) != PS_STRING || tr->length == 0) {
    PS_message("WARNING: incorrect type of `Translate' key in dictionary", nullptr);
    return -1;
  }
  *t = tr;
  return 1;
}

// Lookups in one dictionary: `translated` words are already in its code (their low bytes).
bool LookupDict(PSDict* d, const char16_t* w, int n, bool translated) {
  // These limits hold for every lookup, and both Check_Word and the corrections reject long words
  // early because of them.
  if (n > 127 || n < 1) return false;
  std::string key;
  const PSObject* tr = nullptr;
  if (translated) {
    for (int i = 0; i < n; i++) key.push_back(static_cast<char>(w[i] & 0xFF));
  } else {
    int t = TranslateOf(d, &tr);
    if (t < 0) return false;
    if (t > 0) {
      // The remainder keeps the index inside the string, and TranslateOf has ruled out length 0.
      // With 256 entries, code 0x141 uses entry 0x41.
      for (int i = 0; i < n; i++) key.push_back(static_cast<char>(tr->value.bytes[w[i] % tr->length]));
    } else {
      for (int i = 0; i < n; i++) EncodeUTF8(w[i], &key);
      // One unit can take three bytes, so a word within the 127 units may still be too long as a
      // key.
      if (key.size() > 128) return false;
    }
  }
  // The flag is shared by all dictionaries, so a lookup started by any running LookupWord
  // procedure is refused.
  if (g_inLookup) return false;
  PSObject s, result;
  if (!TempString(key, &s)) return false;
  PSObject name = PS_makename(Key("LookupWord"), 1);
  g_inLookup = true;
  bool ok = RunInDict(d, &name, &s, &result, "HL-WARNING: ");
  g_inLookup = false;
  return ok && Truthy(result);
}

// Walks the array until one dictionary knows the word. Reordering writes into the array's own
// elements, so it is seen by every holder of that array.
bool LookupIn(PSObject* obj, const char16_t* w, int n, bool translated, int depth) {
  int t = PS_type(obj);
  if (t == PS_DICT) return LookupDict(obj->value.dict, w, n, translated);
  if ((t != PS_ARRAY && t != PS_PACKEDARRAY) || depth >= SPELL_MAXDEPTH) return false;
  PSObject* e = obj->value.elements;
  for (int k = 0; k < obj->length; k++) {
    // The copy is needed because the move below overwrites slot k before the element is stored at
    // the front.
    PSObject element = e[k];
    if (!LookupIn(&element, w, n, translated, depth + 1)) continue;
    // The finder moves to the front (a packed array keeps its order).
    if (k > 0 && t == PS_ARRAY && !(obj->tag & PS_NOWRITE)) {
      // If C finds the word in [A B C], A and B move up one slot and the array becomes [C A B]. A
      // later word is then tried in C first.
      memmove(e + 1, e, sizeof(PSObject) * k);
      e[0] = element;
    }
    return true;
  }
  return false;
}

}  // namespace

bool Lookup_Word(const char16_t* word, int length) { return LookupIn(&Spell_Object, word, length, false, 0); }

// True means the word is accepted. It is tried as written, then in lower case, and a word all in
// capitals also with only its first capital kept. word[0] is read, so callers must not pass an
// empty word.
bool Check_Word(const char16_t* word, int length) {
  if (length < Edit_SpellMinWordLen) return true;
  if (Lookup_Word(word, length)) return true;
  // A first character without a lower form of its own leaves no other spelling to try.
  if (LowerOf(word[0]) == word[0]) return false;
  int U = 0, C = 0;
  for (int i = 0; i < length; i++) {
    if (LowerOf(word[i]) != word[i]) U++;
    if (LowerOf(word[i]) != UpperOf(word[i])) C++;
  }
  // U counts the capitals and C the letters that have case. "HEllo" has U = 2 and C = 5 and is
  // accepted only if a dictionary holds it in exactly that form.
  if (U > 1 && U < C) return false;
  if (length > 127) return false;
  std::u16string lower(word, length);
  for (auto& c : lower) c = LowerOf(c);
  if (Lookup_Word(lower.data(), length)) return true;
  // Here U < C means a single capital, as in "Hello", whose lower form has just failed. "PARIS"
  // has U == C and goes on to be tried as "Paris".
  if (U < C) return false;
  lower[0] = word[0];
  return Lookup_Word(lower.data(), length);
}

// ---- word files --------------------------------------------------------------------------------

namespace {

// The offset must fit a 32-bit long for PS_seek. A short read counts as failure, so the buffer is
// used only when it is full.
bool ReadAt(PSFile* f, int64_t at, uint8_t* buffer, int n) {
  if (at < 0 || at > INT32_MAX) return false;
  if (!PS_seek(f, static_cast<long>(at))) return false;
  return PS_read(f, buffer, n) == n;
}

bool IntElement(const PSObject* a, int i, int64_t* v) {
  const PSObject& e = a->value.elements[i];
  if (PS_type(&e) != PS_INTEGER) return false;
  *v = e.value.i;
  return true;
}

}  // namespace

// Words of length L fill the file range from FileIndex[L-1] to FileIndex[L], each followed by
// WordGap bytes, and must be sorted by byte value. The search bisects that range, first through
// the samples in WordIndex and then in the file. With L = 5, gap 1 and the range 100 to 160, r is
// 6 and N is 10; the first probe is record 4 at offset 124.
bool Dict_FileLookup(PSDict* d, const uint8_t* word, int L) {
  const PSObject* gap = Get(d, "WordGap");
  int64_t wordGap = 1;
  if (!gap || PS_type(gap) != PS_INTEGER || gap->value.i < 0) {
    PS_message("WARNING: missing or invalid type of WordGap, assume = 1", nullptr);
  } else {
    wordGap = gap->value.i;
  }
  int64_t r = L + wordGap;
  const PSObject* file = Get(d, "DictFile");
  PSFile* f = file && PS_type(file) == PS_FILE ? PS_objfile(file) : nullptr;
  if (!f) {
    PS_message("WARNING: missing or invalid type of DictFile, skip dictionary", nullptr);
    return false;
  }
  const PSObject* index = Get(d, "FileIndex");
  if (!index || (PS_type(index) != PS_ARRAY && PS_type(index) != PS_PACKEDARRAY)) {
    PS_message("WARNING: missing or invalid type of FileIndex, skip dictionary", nullptr);
    return false;
  }
  // This keeps both index reads below inside the array and makes r at least 1, so the division is
  // defined.
  if (L < 1 || L >= index->length) return false;
  int64_t b, e;
  if (!IntElement(index, L - 1, &b) || !IntElement(index, L, &e)) {
    PS_message("WARNING: invalid type of entries in FileIndex, skip dictionary", nullptr);
    return false;
  }
  // Decreasing entries or a negative offset: a broken index finds nothing.
  if (b < 0 || e < b) return false;
  // An incomplete record at the end of the range is dropped by the division.
  int64_t N = (e - b) / r;
  if (N <= 0) return false;
  std::vector<uint8_t> rec(static_cast<size_t>(L));
  // The word lies strictly between records lo and hi throughout. -1 and N stand for imaginary
  // records before the first and after the last.
  int64_t lo = -1, hi = N;
  const PSObject* cacheArray = Get(d, "WordIndex");
  bool useCache = cacheArray && (PS_type(cacheArray) == PS_ARRAY || PS_type(cacheArray) == PS_PACKEDARRAY) &&
                  cacheArray->length > L;
  if (!useCache) PS_message("WARNING: WordIndex is absent, use simple method", nullptr);
  const PSObject* cache = useCache ? &cacheArray->value.elements[L] : nullptr;
  // The cache string for length L is cut into slots of L bytes, each holding one sample word.
  if (cache && PS_type(cache) == PS_STRING) {
    int64_t S = cache->length / L;
    bool writable = !(cache->tag & PS_NOWRITE);
    int64_t slo = -1, shi = S;
    while (shi - slo > 1 && hi - lo > 1) {
      // Slots and records are bisected in step, so a slot is always reached by the same path and
      // stands for the same record while N and S are unchanged. With S = 3 and N = 10, slot 1 goes
      // with record 4, and slot 0 with record 1.
      int64_t mid = (lo + hi) / 2, smid = (slo + shi) / 2;
      uint8_t* slot = cache->value.bytes + smid * L;
      const uint8_t* sample = slot;
      // A first byte of zero marks an empty slot, which is filled from the file the first time it
      // is reached.
      if (slot[0] == 0) {
        if (!ReadAt(f, b + mid * r, rec.data(), L)) return false;
        // A read-only cache is left alone, and the record just read serves as the sample.
        if (writable) memcpy(slot, rec.data(), L);
        else sample = rec.data();
      }
      int c = memcmp(word, sample, L);
      if (c == 0) return true;
      if (c < 0) hi = mid, shi = smid;
      else lo = mid, slo = smid;
    }
    int64_t left = hi - lo - 1;
    if (left < 1) return false;
    // If the remaining records fit in the buffer, one read replaces a read per step. Forty records
    // of 6 bytes take 240 and fit; 43 take 258 and do not.
    if (left * r <= 256) {
      uint8_t chunk[256];
      if (!ReadAt(f, b + (lo + 1) * r, chunk, static_cast<int>(left * r))) return false;
      int64_t l2 = -1, h2 = left;
      while (h2 - l2 > 1) {
        int64_t mid = (l2 + h2) / 2;
        int c = memcmp(word, chunk + mid * r, L);
        if (c == 0) return true;
        if (c < 0) h2 = mid;
        else l2 = mid;
      }
      return false;
    }
    char text[64];
    snprintf(text, sizeof text, "%lld x %lld", static_cast<long long>(hi - lo), static_cast<long long>(r));
    PS_message("WARNING: Too long buffer ", text);
  }
  // This serves both the case without a cache and the one where too many records remain. lo and hi
  // keep what the samples have settled, and each step costs one read.
  while (hi - lo >= 2) {
    int64_t mid = (lo + hi) / 2;
    if (!ReadAt(f, b + mid * r, rec.data(), L)) return false;
    int c = memcmp(word, rec.data(), L);
    if (c == 0) return true;
    if (c < 0) hi = mid;
    else lo = mid;
  }
  return false;
}

// ---- corrections --------------------------------------------------------------------------------

namespace {

// Holds the state of one correction run. Dict sets up the tables and the alphabet anew for each
// dictionary, while `reported`, `proc` and `unicode` last for the whole run.
struct Corrector {
  // With a Translate string these work on the dictionary's own bytes, and `reverse` leads from
  // such a byte back to the editor's code.
  uint16_t lower[256], upper[256], reverse[256];
  bool translated = false;
  bool unicode = false;  // the word came as a 16-bit string
  // Tells Report how to treat the case of a candidate: 0 leaves it as generated, 1 puts its first
  // unit through `upper`, 2 puts every unit through it.
  int mode = 0;
  std::vector<char16_t> alphabet;
  std::set<std::u16string> reported;
  PSObject proc{};
  // Points to the object handed to Dict, in an array a local copy in All, so it is valid only
  // during that call.
  PSObject* dictObj = nullptr;
  int result = 0;

  uint16_t Lc(uint32_t c) const { return translated || c < 256 ? lower[c & 0xFF] : PSEdit_LcCodes[c & 0xFFFF]; }
  uint16_t Uc(uint32_t c) const { return translated || c < 256 ? upper[c & 0xFF] : PSEdit_UcCodes[c & 0xFFFF]; }

  bool Look(const std::u16string& w) { return LookupIn(dictObj, w.data(), static_cast<int>(w.size()), translated, 0); }

  // 0 go on; nonzero ends everything.
  int Report(std::u16string c) {
    // The lookup has already succeeded with the uncapitalised form; the case is changed only for
    // what the user's procedure sees.
    if (mode == 1 && !c.empty()) c[0] = upper[c[0] & 0xFF];
    if (mode == 2)
      for (auto& u : c) u = upper[u & 0xFF];
    // Different edits and different dictionaries can lead to the same candidate. It is remembered
    // after the case change, so "hello" and "Hello" count as two.
    if (!reported.insert(c).second) return 0;
    if (translated)
      for (auto& u : c) u = reverse[u & 0xFF];
    int depth = PS_VStackCount;
    if (depth + 4 >= PS_VSTACK_SIZE) return 1;
    // The candidate goes back in the kind of string the word came in: 16-bit units, or bytes in
    // the editor's current encoding.
    if (unicode) {
      PSObject o;
      if (PS_newunicodestring(&o, reinterpret_cast<const uint16_t*>(c.data()), c.size())) return 1;
      Push(o);
    } else {
      std::string bytes;
      for (char16_t u : c) {
        if (Edit_UTF8()) EncodeUTF8(u, &bytes);
        else bytes.push_back(static_cast<char>(u & 0xFF));
      }
      if (bytes.size() > 256) bytes.resize(256);
      if (PushCopy(bytes.data(), bytes.size())) return 1;
    }
    // Any nonzero result travels up through Generate, Form, Dict and All and ends the run.
    int r = PS_exec(proc.value.elements, proc.length, nullptr);
    return r;
  }

  int Found(const std::u16string& cand) { return Look(cand) ? Report(cand) : 0; }

  // Tries every single insertion, swap of neighbours, deletion and replacement, then a split in
  // two. Each candidate costs a run of the lookup procedure: a word of 5 letters with an alphabet
  // of 26 gives 156 insertions, 4 swaps, 5 deletions, up to 130 replacements and 4 splits.
  int Generate(const std::u16string& w) {
    size_t n = w.size();
    // i == n puts the letter after the last one.
    for (size_t i = 0; i <= n; i++)
      for (char16_t a : alphabet) {
        std::u16string c = w;
        c.insert(c.begin() + static_cast<long>(i), a);
        if (int r = Found(c)) return r;
      }
    for (size_t i = 0; i + 1 < n; i++) {
      std::u16string c = w;
      std::swap(c[i], c[i + 1]);
      if (int r = Found(c)) return r;
    }
    // A single letter is not deleted, as that would leave an empty word.
    if (n >= 2)
      for (size_t i = 0; i < n; i++) {
        std::u16string c = w;
        c.erase(c.begin() + static_cast<long>(i));
        if (int r = Found(c)) return r;
      }
    for (size_t i = 0; i < n; i++)
      for (char16_t a : alphabet) {
        if (a == w[i]) continue;
        std::u16string c = w;
        c[i] = a;
        if (int r = Found(c)) return r;
      }
    if (n >= 3 && n <= 94)
      for (size_t i = 1; i < n; i++) {
        std::u16string x = w.substr(0, i), y = w.substr(i);
        // Both halves must be in this same dictionary. The joined text is reported without a
        // lookup of its own.
        if (Look(x) && Look(y))
          if (int r = Report(x + u" " + y)) return r;
      }
    return 0;
  }

  // One form: looked up first when `look`, then all five generators.
  int Form(const std::u16string& f, int reportMode, bool look) {
    // Found has no argument for the case, so the mode must be set before the first Report.
    mode = reportMode;
    if (look && Look(f))
      if (int r = Report(f)) return r;
    return Generate(f);
  }

  // Prepares the case tables, the translated word and the alphabet, then generates from several
  // case forms of the word. A dictionary that cannot be used returns 0, so All goes on to the next
  // one. The word is taken by value because it is translated in place.
  int Dict(PSObject* obj, std::u16string word) {
    PSDict* d = obj->value.dict;
    dictObj = obj;
    for (int i = 0; i < 256; i++) {
      lower[i] = PSEdit_LcCodes[i];
      upper[i] = PSEdit_UcCodes[i];
      reverse[i] = static_cast<uint16_t>(i);
    }
    translated = false;
    const PSObject* tr = nullptr;
    int t = TranslateOf(d, &tr);
    if (t < 0) return 0;
    const PSObject* cs = Get(d, "CharSet");
    if (t > 0) {
      if (word.size() >= 128) return 0;
      int T = tr->length;
      const uint8_t* tb = tr->value.bytes;
      for (auto& u : word) u = tb[u % T];
      // Bytes that Translate does not produce keep themselves as both cases.
      for (int i = 0; i < 256; i++) lower[i] = upper[i] = static_cast<uint16_t>(i);
      for (int i = 0; i < T; i++) {
        // Case is carried over through the translation. If "A" becomes 1 and "a" becomes 33, then
        // lower[1] is 33, upper[33] is 1 and reverse[1] is 65.
        lower[tb[i]] = tb[LowerOf(static_cast<uint32_t>(i)) % T];
        upper[tb[i]] = tb[UpperOf(static_cast<uint32_t>(i)) % T];
        reverse[tb[i]] = static_cast<uint16_t>(i);
      }
      // Whatever codes Translate sends to a question mark, the way back is the question mark
      // itself and not the last of them.
      reverse['?'] = '?';
      translated = true;
    }
    if (!cs) {
      PS_message("INFO: There is no CharSet, ignore dictionary", nullptr);
      return 0;
    }
    alphabet.clear();
    if (translated) {
      // For a translated dictionary CharSet is a table with one byte per code, nonzero for its
      // letters.
      if (PS_type(cs) != PS_STRING || cs->length != 256) {
        PS_message("ERROR: Invalid CharSet type/size, ignore dictionary", nullptr);
        return 0;
      }
      int foreign = 0;
      for (size_t i = 0; i < word.size(); i++) {
        uint32_t b = word[i];
        if (b >= 256) {
          char text[80];
          snprintf(text, sizeof text, "word[%zu/%zu]=%u >= 256", i, word.size(), b);
          PS_message("WARNING: word letter is out of range: ", text);
          b &= 0xFF;
          word[i] = static_cast<char16_t>(b);
          foreign++;
          continue;
        }
        if (!cs->value.bytes[b] && !cs->value.bytes[lower[b]] && !cs->value.bytes[upper[b]]) foreign++;
      }
      // One edit can remove at most one letter the dictionary does not have, so with two of them
      // no candidate could be found.
      if (foreign > 1) return 0;
      for (int b = 0; b < 256; b++)
        if (cs->value.bytes[b]) alphabet.push_back(static_cast<char16_t>(b));
    } else {
      if (PS_type(cs) != PS_ARRAY && PS_type(cs) != PS_PACKEDARRAY) {
        PS_message("ERROR: Invalid CharSet type/size, ignore dictionary", nullptr);
        return 0;
      }
      PSObject bits;
      // Without Translate, CharSet is a procedure that must leave a bit string: 8192 bytes give
      // one bit for each 16-bit code.
      if (!RunInDict(d, cs, nullptr, &bits, "Corrections-WARNING: ")) return 0;
      if (PS_type(&bits) != PS_STRING || bits.length != 8192) {
        PS_message("Corrections-WARNING: ", "Incorrect type/size of CharSetBits");
        return 0;
      }
      // The bit for code 65 is bit 1 of byte 8. The cap of 512 letters bounds the number of
      // insertions and replacements.
      for (int c = 0; c < 65536 && alphabet.size() < 512; c++)
        if (bits.value.bytes[c >> 3] & (1 << (c & 7))) alphabet.push_back(static_cast<char16_t>(c));
    }
    int U = 0, C = 0;
    for (char16_t c : word) {
      if (Lc(c) != c) U++;
      if (Lc(c) != Uc(c)) C++;
    }
    auto lowered = [&](std::u16string w) {
      for (auto& c : w) c = Lc(c);
      return w;
    };
    auto uppered = [&](std::u16string w) {
      for (auto& c : w) c = Uc(c);
      return w;
    };
    bool firstUpper = !word.empty() && Lc(word[0]) != word[0];
    // The word as written comes first, without a lookup of its own.
    int r = Form(word, 0, false);
    if (r) return r;
    // A word in lower case may lack its capitals, so "paris" can lead to "Paris" and "nato" to
    // "NATO".
    if (U == 0) {
      std::u16string f = word;
      if (!f.empty()) f[0] = Uc(f[0]);
      if ((r = Form(f, 0, true))) return r;
      return Form(uppered(word), 0, true);
    }
    if (U == 1 && firstUpper) {
      // For "Helo" the edits start from "helo", and the "hello" found there is reported as
      // "Hello".
      if ((r = Form(lowered(word), 1, false))) return r;
      return Form(uppered(word), 0, true);
    }
    // For a word all in capitals the edits are made in lower case and then with the first capital,
    // and results are reported in capitals. "PARSI" becomes "Parsi", finds "Paris" and is reported
    // as "PARIS".
    if (U >= 2 && U >= C) {
      if ((r = Form(lowered(word), 2, false))) return r;
      std::u16string f = lowered(word);
      f[0] = word[0];
      return Form(f, 2, false);
    }
    // What remains is mixed case, such as "heLlo" or "HEllo". All capitals, all lower case and,
    // where the first letter is a capital, the capitalised form are each looked up before they are
    // edited.
    if ((r = Form(uppered(word), 0, true))) return r;
    bool ownUpper = !word.empty() && Uc(word[0]) == word[0];
    if ((r = Form(lowered(word), ownUpper ? 1 : 0, true))) return r;
    if (ownUpper) {
      std::u16string f = lowered(word);
      f[0] = word[0];
      return Form(f, 0, true);
    }
    return 0;
  }

  // Unlike LookupIn this visits every dictionary and leaves the order of the array as it is.
  int All(PSObject* obj, const std::u16string& word, int depth) {
    int t = PS_type(obj);
    if (t == PS_DICT) return Dict(obj, word);
    if ((t != PS_ARRAY && t != PS_PACKEDARRAY) || depth >= SPELL_MAXDEPTH) return 0;
    for (int k = 0; k < obj->length; k++) {
      PSObject element = obj->value.elements[k];
      if (int r = All(&element, word, depth + 1)) return r;
    }
    return 0;
  }
};

int Corrections(const std::u16string& word, bool unicode, const PSObject& proc) {
  if (static_cast<int>(word.size()) < Edit_SpellMinWordLen || word.empty()) return 0;
  // No candidate of a word this long fits a lookup (127 units at most): nothing to generate.
  if (word.size() > 128) return 0;
  if (g_inCorrections) return 0;
  // The flag is cleared only at the end, so a return added in between would block all later
  // corrections.
  g_inCorrections = true;
  auto* c = new Corrector;
  c->unicode = unicode;
  c->proc = proc;
  int r = c->All(&Spell_Object, word, 0);
  delete c;
  g_inCorrections = false;
  return r;
}

// Gives the word as 16-bit units, as the lookups expect. UTF-8 input stops at 255 units.
std::u16string WordOfBytes(const uint8_t* t, int n) {
  std::u16string w;
  if (Edit_UTF8()) {
    for (int i = 0; i < n && w.size() < 255;) {
      uint32_t c = t[i];
      int len = c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      // Four-byte leads and sequences cut off by the end of the string count as single bytes.
      if (c >= 0xF0 || i + len > n) len = 1;
      if (len > 1) {
        // The shift leaves the data bits of the lead: 0x1F for two bytes, 0x0F for three. C3 A9
        // gives 3, then 0xE9.
        c &= 0xFF >> (len + 1);
        for (int k = 1; k < len; k++) c = (c << 6) | (t[i + k] & 0x3F);
      }
      w.push_back(static_cast<char16_t>(c));
      i += len;
    }
  } else {
    for (int i = 0; i < n; i++) w.push_back(t[i]);
  }
  return w;
}

}  // namespace

// ---- operators ------------------------------------------------------------------------------------

// setspelldict: dict|array -> -
int Op_SetSpellDict(PSExecFrame*, const PSObject*) {
  Spell_Object = *Top(0);
  PS_drop(1);
  // Answers remembered from the former dictionary would be stale. The hook may be unset.
  if (Edit_Hooks.Reset_Spell_WordCache) Edit_Hooks.Reset_Spell_WordCache();
  return 0;
}
// currentspelldict: - -> object | null
int Op_CurrentSpellDict(PSExecFrame*, const PSObject*) {
  Push(Spell_Object);
  return 0;
}
// resetspellcache: - -> -
int Op_ResetSpellCache(PSExecFrame*, const PSObject*) {
  if (Edit_Hooks.Reset_Spell_WordCache) Edit_Hooks.Reset_Spell_WordCache();
  return 0;
}
// setspellparams: mark ... [highlighting] comments abbrevs minlen -> -
int Op_SetSpellParams(PSExecFrame*, const PSObject*) {
  // The operands are read from the top down, and k moves on only when the type fits, so absent
  // ones are passed over. "mark true false 3" sets the minimum length to 3, abbreviations to false
  // and comments to true.
  int n = PS_VStackCount, k = 0;
  auto at = [&](int i) { return &PS_VStack[n - 1 - i]; };
  if (k < n && PS_type(at(k)) == PS_INTEGER) Edit_SpellMinWordLen = at(k++)->value.i;
  if (k < n && PS_type(at(k)) == PS_BOOLEAN) Edit_SpellHandleAbbrevs = at(k++)->value.i != 0;
  if (k < n && PS_type(at(k)) == PS_BOOLEAN) Edit_SpellComments = at(k++)->value.i != 0;
  // Something must still lie below this operand, which leaves room for the mark.
  if (n - k > 1 && PS_type(at(k)) == PS_BOOLEAN) Edit_SpellHighlighting = at(k++)->value.i != 0;
  for (int i = n - 1; i >= 0; i--)
    if (PS_type(&PS_VStack[i]) == PS_MARK) {
      // Restoring to the index of the nearest mark removes the mark along with everything above
      // it.
      PS_restoredepth(i);
      return 0;
    }
  return Err(PS_Errors.unmatchedmark);
}
// checkword: string -> bool
int Op_CheckWord(PSExecFrame*, const PSObject*) {
  std::u16string w = WordOfBytes(Top(0)->value.bytes, Top(0)->length);
  // An empty string counts as correct and is kept away from Check_Word, which reads the first
  // unit.
  bool ok = w.empty() || Check_Word(w.data(), static_cast<int>(w.size()));
  PS_drop(1);
  PushBool(ok);
  return 0;
}
// correctionforall: word alphabet proc -> -
int Op_CorrectionForAll(PSExecFrame*, const PSObject*) {
  // The procedure and the word are copied before the operands are dropped, so the procedure runs
  // on a stack free of them. Candidate letters come from each dictionary's CharSet.
  PSObject proc = *Top(0);
  const PSObject* word = Top(2);
  std::u16string w;
  bool unicode = PS_type(word) == PS_UNICODESTRING;
  if (unicode) w.assign(reinterpret_cast<const char16_t*>(word->value.units), word->length);
  else w = WordOfBytes(word->value.bytes, word->length);
  PS_drop(3);
  int depth = PS_VStackCount;
  // The result only tells that the run ended early, and the operator succeeds either way.
  Corrections(w, unicode, proc);
  // Only a shortfall is made up; objects the procedure leaves above the old depth stay for the
  // caller.
  if (PS_VStackCount < depth) PS_restoredepth(depth);
  return 0;
}
// ZurEziDIC.LookupWord: string -> bool (in the dictionary on top of the dictionary stack)
int Op_DictLookupWord(PSExecFrame*, const PSObject*) {
  const PSObject* w = Top(0);
  // RunInDict has opened the dictionary just before its LookupWord runs, so the top of the
  // dictionary stack is the one being asked.
  PSDict* d = PS_DictStack.depth > 0 ? PS_DictStack.dicts[PS_DictStack.depth - 1] : nullptr;
  bool found = d && Dict_FileLookup(d, w->value.bytes, w->length);
  PS_drop(1);
  PushBool(found);
  return 0;
}
