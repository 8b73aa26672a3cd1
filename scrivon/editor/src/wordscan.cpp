// The TeX-aware word scanner: one line read as TeX, words assembled from letters, accent commands
// and shorthands, control sequences and the arguments the syntax dictionary names passed over,
// comments left out; an attribute byte for every character, and with checking on every word looked
// up.  Names are only looked up among those that exist: painting creates none.
#include <cstring>
#include <string>
#include <vector>

#include "editor/spell.h"
#include "editor/wordscan.h"
#include "ops_private.h"
#include "ops_rows.h"
#include "pskernel/psdict.h"
#include "pskernel/psmessage.h"

namespace {

// A line is cut to LINE_ROOM - 16 = 32768 characters, which leaves 16 spare. The other limits are
// for one word, one shorthand replacement and the names looked up.
enum { LINE_ROOM = 32768 + 16, WORD_ROOM = 128, REPLACEMENT_ROOM = 64, NAME_ROOM = 128, ACCENT_NAME_ROOM = 16 };

PSObject g_syntax{}, g_accents{}, g_shortcuts{}, g_hilight{};

// One buffer shared by every scan: the attribute pointers handed to callers point into it and are
// overwritten by the next line prepared.
struct LineBuffer {
  uint8_t attr[LINE_ROOM];
  uint16_t chars[LINE_ROOM];
  int32_t byteOf[LINE_ROOM + 1];  // the byte offset where each character begins
  int n;
};
LineBuffer* g_line = nullptr;

// The word register. It keeps the word on which a find scan stopped until another line is
// prepared, and WordScan_LastWord and Op_ParsedWord read it from here.
char16_t g_word[WORD_ROOM];
int g_wordLen = 0;
int g_wordStart = 0, g_wordEnd = 0;

inline int Cat(uint32_t c) { return PSEdit_CatCodes[c & 0xFFFF]; }

uint16_t InputOf(uint16_t c) {
  const uint16_t* t = Edit_Hooks.GuiInputTable ? Edit_Hooks.GuiInputTable() : nullptr;
  return t && c < 256 ? t[c] : c;
}

// A name that already exists with the text, or 0.
uint32_t Existing(const std::string& text) {
  if (text.empty()) return 0;
  uint32_t id = PS_namen(text.data(), text.size(), -1);
  return id == static_cast<uint32_t>(-1) ? 0 : id;
}
const PSObject* DictValue(const PSObject& dict, uint32_t key) {
  if (!key || PS_type(&dict) != PS_DICT) return nullptr;
  PSDict* d = dict.value.dict;
  if (!d || PS_dictdead(d) || !d->entries) return nullptr;
  int i = PS_known(d, key);
  return i >= 0 ? &d->entries[i].value : nullptr;
}
bool NameIs(const PSObject* v, const char* text) { return PS_type(v) == PS_NAME && v->value.u == PS_name(text, 0); }

// Looks for the n characters in a list whose elements are strings or further lists. The depth
// limit ends the recursion when a list contains itself.
bool HilightIn(const PSObject& list, const uint16_t* w, int n, int depth) {
  int t = PS_type(&list);
  if ((t != PS_ARRAY && t != PS_PACKEDARRAY) || depth > 8) return false;
  for (int i = 0; i < list.length; i++) {
    const PSObject& e = list.value.elements[i];
    int et = PS_type(&e);
    if (et == PS_STRING && e.length == n) {
      bool same = true;
      for (int k = 0; k < n && same; k++) same = e.value.bytes[k] == w[k];
      if (same) return true;
    } else if (et == PS_UNICODESTRING && e.length == n) {
      if (memcmp(e.value.units, w, n * 2) == 0) return true;
    } else if ((et == PS_ARRAY || et == PS_PACKEDARRAY) && HilightIn(e, w, n, depth + 1)) {
      return true;
    }
  }
  return false;
}

// State of one pass over a prepared line. A word stays open across accents, shorthands and empty
// groups until End closes it. With `find` set, the first hit sets `stop` and result 0, and the
// callers up to Run then give up.
struct Scanner {
  LineBuffer& L;
  int start, mode;
  bool find;
  bool open = false;
  int result = 1;
  bool stop = false;

  void Append(uint16_t c) {
    // Letters past WORD_ROOM are dropped from the register, but the marked span still covers the
    // whole word.
    if (g_wordLen < WORD_ROOM) g_word[g_wordLen++] = c;
  }
  void Open(int at) {
    // An already open word keeps its start, so an accent or shorthand in mid-word continues it
    // instead of beginning a new one.
    if (!open) {
      open = true;
      g_wordLen = 0;
      g_wordStart = at;
    }
  }
  // In find mode a word must end after the start position: with start 5, a word ending at 5 is
  // passed over and one ending at 6 is looked up, even if it began earlier.
  bool Counts(int end) const { return find ? end >= start + 1 : end >= start; }
  // Ends an open word at index `end`; true when the scan is to stop (find mode, misspelled).
  bool End(int end) {
    if (!open) return false;
    open = false;
    int from = g_wordStart, to = std::min(end, L.n);
    // 11 marks an ordinary word, 15 one that Check_Word rejected. A negative mode skips the
    // lookup, so words get 11.
    uint8_t a = 11;
    if (Counts(end) && mode >= 0 && g_wordLen > 0) {
      if (!Check_Word(g_word, g_wordLen)) {
        a = 15;
        if (find) {
          g_wordEnd = end;
          result = 0;
          stop = true;
        }
      }
    }
    // Overwrites the attributes set inside the word on the way, such as the 13 of an accent
    // command or the 1 and 2 of an empty group, so the word shows as one piece.
    for (int k = from; k < to; k++) L.attr[k] = a;
    // On a hit the letters stay in the register for the caller to fetch.
    if (!stop) g_wordLen = 0;
    return stop;
  }
  void Mark(int from, int to, uint8_t a) {
    for (int k = std::max(from, 0); k < to && k < L.n; k++) L.attr[k] = a;
  }
  int SkipBlanks(int i) const {
    while (i < L.n && L.chars[i] == 32) i++;
    return i;
  }
  // The control sequence at i (an escape): its end.
  int CsEnd(int i) const {
    int j = i + 1;
    if (j >= L.n) return j;
    // An escape followed by a non-letter is a control sequence of two characters; otherwise the
    // name is the whole run of letters. An escape that ends the line stands alone.
    if (Cat(L.chars[j]) != 11) return j + 1;
    while (j < L.n && Cat(L.chars[j]) == 11) j++;
    return j;
  }
  std::string Text(int from, int to, int room) const {
    std::string s;
    for (int k = from; k < to && static_cast<int>(s.size()) < room; k++) s.push_back(static_cast<char>(L.chars[k] & 0xFF));
    return s;
  }

  // The characters of a replacement scanned as if they stood at `at`.
  void Replacement(const PSObject& repl, int at) {
    int n = std::min<int>(repl.length, REPLACEMENT_ROOM);
    // Letters join the word and other characters end it at `at`. A word still open afterwards goes
    // on with the text behind the shorthand.
    for (int k = 0; k < n && !stop; k++) {
      uint16_t c = repl.value.bytes[k];
      int cat = Cat(c);
      if (cat == 11) {
        Open(at);
        Append(Edit_UTF8() ? c : InputOf(c));
      } else if (End(at)) {
        return;
      }
    }
  }

  // Category 0 at i: the index after what it consumed.
  int Escape(int i) {
    int e = CsEnd(i);
    // The text starts at the escape character, so the dictionary names include it.
    const PSObject* acc = DictValue(g_accents, Existing(Text(i, e, ACCENT_NAME_ROOM)));
    if (acc) {
      int t = PS_type(acc);
      // Zero means the command stands for itself: its own characters, escape included, become part
      // of the word.
      if (t == PS_INTEGER && acc->value.i == 0) {
        Open(i);
        for (int k = i; k < e; k++) Append(L.chars[k]);
        return e;
      }
      // Another integer is the code of the one character the command produces. Blanks behind it
      // are swallowed, so the word goes on after them.
      if (t == PS_INTEGER) {
        Open(i);
        Append(static_cast<uint16_t>(acc->value.i));
        int j = SkipBlanks(e);
        Mark(i, j, 13);
        return j;
      }
      // A string is a table of 256 composed characters indexed by the base letter: for an acute
      // accent before e, entry 101 is appended. The base may also be a command with an integer
      // entry of its own, such as a dotless i.
      if (t == PS_STRING || t == PS_UNICODESTRING) {
        int j = SkipBlanks(e);
        if (acc->length != 256) {
          PS_message("WARNING: ", "invalid entry size in Accents dictionary");
          return j;
        }
        int base = -1, after = j;
        if (j < L.n && Cat(L.chars[j]) == 11) {
          base = L.chars[j];
          after = j + 1;
        } else if (j < L.n && Cat(L.chars[j]) == 0) {
          int be = CsEnd(j);
          const PSObject* bv = DictValue(g_accents, Existing(Text(j, be, ACCENT_NAME_ROOM)));
          if (bv && PS_type(bv) == PS_INTEGER) {
            base = bv->value.i;
            after = SkipBlanks(be);
          }
        }
        if (base >= 0) {
          Open(i);
          // A base beyond the 256 entries composes nothing.
          if (base < 256) {
            uint16_t entry = t == PS_STRING ? acc->value.bytes[base] : acc->value.units[base];
            if (entry) Append(entry);
            else
              for (int k = i; k < j; k++) Append(L.chars[k]);
          }
          return after;
        }
        // No base follows directly, as when a brace opens a group, so the command is treated like
        // an ordinary control sequence and ends the word.
        return Ordinary(i, e);
      }
      // A value of another type makes the command invisible to the word: if \- has such a value,
      // hy\-phen is looked up as hyphen. Inside an open word no mark is needed, because End sets
      // the attributes later.
      int j = SkipBlanks(e);
      if (!open) Mark(i, j, 13);
      return j;
    }
    return Ordinary(i, e);
  }

  int Ordinary(int i, int e) {
    if (End(i)) return e;
    if (PS_type(&g_syntax) != PS_DICT) {
      Hilight(i, e);
      return e;
    }
    const PSObject* v = DictValue(g_syntax, Existing(Text(i, e, NAME_ROOM)));
    if (!v) {
      Hilight(i, e);
      return e;
    }
    Mark(i, e, 13);
    // Only a name value carries a directive; with other values the command is just marked as
    // known.
    if (PS_type(v) != PS_NAME) return e;
    return Directive(i, e, v, 0);
  }

  void Hilight(int i, int e) { Mark(i, e, HilightIn(g_hilight, L.chars + i + 1, e - i - 1, 0) ? 13 : 0); }

  int Directive(int i, int e, const PSObject* v, int depth) {
    bool brackets = NameIs(v, "Skip_Brackets") || NameIs(v, "Skip_Brackets_and_Braces");
    bool braces = NameIs(v, "Skip_Braces") || NameIs(v, "Skip_Brackets_and_Braces") || NameIs(v, "*Environment*");
    // A name that is not a skip directive makes the command itself a hit in find mode. The word
    // length 0 tells it from a misspelled word.
    if (!brackets && !braces) {
      if (find && e >= start + 1) {
        g_wordStart = i;
        g_wordEnd = e;
        g_wordLen = 0;
        result = 0;
        stop = true;
      }
      return e;
    }
    int j = e;
    // Brackets come before braces, so with Skip_Brackets_and_Braces both arguments of
    // \cmd[opt]{arg} are passed over in that order.
    if (brackets) {
      int k = SkipBlanks(j);
      if (k < L.n && L.chars[k] == '[') {
        L.attr[k] = static_cast<uint8_t>(Cat('['));
        int close = k + 1;
        while (close < L.n && L.chars[close] != ']') close++;
        if (close < L.n) {
          Mark(k + 1, close, 6);
          L.attr[close] = static_cast<uint8_t>(Cat(']'));
          j = close + 1;
        } else {
          // Without a closing bracket on this line only the opening one is passed, and the rest is
          // scanned as text.
          j = k + 1;
        }
      }
    }
    if (braces) {
      int k = SkipBlanks(j);
      if (k < L.n && L.chars[k] == '{') {
        L.attr[k] = static_cast<uint8_t>(Cat('{'));
        int close = k + 1;
        while (close < L.n && L.chars[close] != '}') close++;
        if (close < L.n) {
          Mark(k + 1, close, 6);
          L.attr[close] = static_cast<uint8_t>(Cat('}'));
          j = close + 1;
          // The command with its argument, such as \begin{verse}, is looked up as a name of its
          // own, and its directive then applies to what follows the brace. The depth limit bounds
          // entries that lead to *Environment* again.
          if (NameIs(v, "*Environment*") && depth < 4) {
            const PSObject* w = DictValue(g_syntax, Existing(Text(i, j, NAME_ROOM)));
            if (!w) {
              Mark(i, j, 13);
            } else if (PS_type(w) == PS_NAME) {
              int r = Directive(i, j, w, depth + 1);
              if (stop) return r;
              j = std::max(j, r);
            }
          }
        } else {
          j = k + 1;
        }
      }
    }
    return j;
  }

  // Categories 12 and 13 at i outside a replacement: the index after.
  int Other(int i) {
    uint16_t c = L.chars[i];
    int cat = Cat(c);
    if (PS_type(&g_shortcuts) == PS_ARRAY && c < g_shortcuts.length) {
      const PSObject& list = g_shortcuts.value.elements[c];
      if (PS_type(&list) == PS_ARRAY || PS_type(&list) == PS_PACKEDARRAY) {
        // The list holds key and replacement in turn, and the first match wins, so a longer key
        // must stand before a shorter one that begins it. Empty keys are skipped because they
        // would not advance the scan.
        for (int p = 0; p + 1 < list.length; p += 2) {
          const PSObject& key = list.value.elements[p];
          const PSObject& repl = list.value.elements[p + 1];
          if (PS_type(&key) != PS_STRING || PS_type(&repl) != PS_STRING || key.length == 0) continue;
          if (i + key.length > L.n) continue;
          bool same = true;
          for (int k = 0; k < key.length && same; k++) same = L.chars[i + k] == key.value.bytes[k];
          if (!same) continue;
          Mark(i, i + key.length, static_cast<uint8_t>(cat));
          Replacement(repl, i);
          return i + key.length;
        }
      }
    }
    // An apostrophe between letters stays in the word, so don't is looked up whole. Before a lone
    // s it ends the word: dog's gives dog, then s.
    if (Edit_SpellHandleAbbrevs && c == 39 && open && i + 1 < L.n && Cat(L.chars[i + 1]) == 11) {
      bool possessive = L.chars[i + 1] == 's' && (i + 2 >= L.n || Cat(L.chars[i + 2]) != 11);
      if (!possessive) {
        Append(Edit_UTF8() ? 39 : InputOf(39));
        return i + 1;
      }
    }
    if (End(i)) return i;
    L.attr[i] = static_cast<uint8_t>(cat);
    return i + 1;
  }

  void Run() {
    // The loop has no increment: each branch must move i forward or set `stop`, or it would not
    // end.
    for (int i = 0; i < L.n && !stop;) {
      uint16_t c = L.chars[i];
      int cat = Cat(c);
      if (cat == 11) {
        Open(i);
        while (i < L.n && Cat(L.chars[i]) == 11) Append(Edit_UTF8() ? L.chars[i++] : InputOf(L.chars[i++]));
        continue;
      }
      if (cat == 1 && open) {
        // An empty group does not break a word: shelf{}ful is looked up as shelfful.
        if (i + 1 < L.n && Cat(L.chars[i + 1]) == 2) {
          L.attr[i] = 1;
          L.attr[i + 1] = 2;
          i += 2;
          continue;
        }
        if (End(i)) break;
        L.attr[i++] = 1;
        continue;
      }
      if (cat == 14) {
        if (End(i)) break;
        // With comment spelling on, a comment character in the first column is only marked itself
        // and the text behind it is scanned; elsewhere the rest of the line is left out.
        if (Edit_SpellComments && i == 0) {
          L.attr[i++] = 14;
          continue;
        }
        Mark(i, L.n, 14);
        break;
      }
      if (cat == 12 || cat == 13) {
        i = Other(i);
        continue;
      }
      if (cat == 0) {
        i = Escape(i);
        continue;
      }
      if (End(i)) break;
      L.attr[i++] = static_cast<uint8_t>(cat);
    }
    // A word that runs to the end of the line is closed and checked here.
    if (!stop) End(L.n);
  }
};

bool Prepare(const uint8_t* text, int length) {
  if (!g_line) {
    g_line = static_cast<LineBuffer*>(Edit_Alloc(sizeof(LineBuffer), "Line Buffer"));
    if (!g_line) return false;
  }
  LineBuffer& L = *g_line;
  int n = 0;
  length = std::min(length, LINE_ROOM - 16);
  if (Edit_UTF8()) {
    for (int i = 0; i < length && n < LINE_ROOM - 16;) {
      uint32_t c = text[i];
      int len = c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (c >= 0xF0) len = 4;
      // A sequence cut off by the end of the text is taken byte by byte.
      if (i + len > length) len = 1;
      if (len > 1) {
        // Keeps the payload bits of the lead byte: C3 A9 has length 2, so the mask is 1F and the
        // result (3 << 6) | 29 hex is E9.
        c &= 0xFF >> (len + 1);
        for (int k = 1; k < len; k++) c = (c << 6) | (text[i + k] & 0x3F);
      }
      L.byteOf[n] = i;
      // Characters beyond 16 bits become FFFD, so each still takes one slot and one attribute.
      L.chars[n++] = static_cast<uint16_t>(c > 0xFFFF ? 0xFFFD : c);
      i += len;
    }
  } else {
    for (int i = 0; i < length; i++) {
      L.byteOf[n] = i;
      L.chars[n++] = text[i];
    }
  }
  // The extra entry lets an end position equal to n be turned into a byte offset.
  L.byteOf[n] = length;
  L.n = n;
  memset(L.attr, 9, sizeof L.attr);
  g_wordLen = 0;
  g_wordStart = 0;
  return true;
}

}  // namespace

const uint8_t* Prepare_LineBuffer(const uint8_t* text, int length) { return Prepare(text, length) ? g_line->attr : nullptr; }

const uint8_t* Scan_TeXLine(const uint8_t* text, int length, int start, int mode, int* result) {
  *result = 1;
  if (!Prepare(text, length)) return nullptr;
  // Modes below 1 paint: 0 looks words up and -1 does not, as the highlighting option says.
  // Positive modes search for the first hit.
  if (mode < 1) mode = Edit_SpellHighlighting ? 0 : -1;
  Scanner s{*g_line, start, mode, mode > 0};
  s.Run();
  *result = s.result;
  return g_line->attr;
}

const uint8_t* Scan_TeXLineShown(const uint8_t* text, int length, bool spellMarks) {
  int saved = Edit_SpellHighlighting;
  // Scan_TeXLine reads the option itself, so it is switched off for this one call and put back
  // afterwards.
  if (!spellMarks) Edit_SpellHighlighting = 0;
  int result = 0;
  const uint8_t* attrs = Scan_TeXLine(text, length, 0, 0, &result);
  Edit_SpellHighlighting = saved;
  return attrs;
}

int WordScan_LineLength() { return g_line ? g_line->n : 0; }

int WordScan_LastWord(int* start, int* end, int* startByte, int* endByte) {
  *start = g_wordStart;
  *end = g_wordEnd;
  // Before the first prepared line the byte offsets are left untouched, so callers must set them
  // beforehand.
  if (g_line) {
    *startByte = g_line->byteOf[std::clamp(g_wordStart, 0, g_line->n)];
    *endByte = g_line->byteOf[std::clamp(g_wordEnd, 0, g_line->n)];
  }
  return g_wordLen;
}

std::u16string WordScan_DisplayText() {
  std::u16string out;
  if (!g_line) return out;
  int32_t mode = Edit_DisplayMode();
  for (int i = 0; i < g_line->n; i++) {
    uint16_t c = g_line->chars[i];
    if (mode == 1) out.push_back(static_cast<char16_t>(Edit_DisplayTable[c & 0xFF] & 0xFF));
    else if (mode == 3) out.push_back(static_cast<char16_t>(Edit_DisplayTable[c & 0xFF]));
    else out.push_back(static_cast<char16_t>(c));
  }
  return out;
}

void WordScan_SetDictionaries(const PSObject* syntax, const PSObject* accents) {
  g_syntax = *syntax;
  g_accents = *accents;
}

// ---- operators ------------------------------------------------------------------------------------

// Parse-TeXLine: text pos [spelling] -> start end true | false
int Op_ParseTeXLine(PSExecFrame*, const PSObject*) {
  int n = PS_VStackCount;
  if (n < 2) return Err(PS_Errors.stackunderflow);
  int k = 0;
  const PSObject* top = Top(0);
  // The optional spelling operand is recognised by its type; k = 1 then shifts the other two
  // operands down.
  bool withSpelling = PS_type(top) == PS_DICT || PS_type(top) == PS_ARRAY || PS_type(top) == PS_PACKEDARRAY;
  if (withSpelling) {
    if (n < 3) return Err(PS_Errors.stackunderflow);
    k = 1;
  }
  const PSObject* text = Top(k + 1);
  const PSObject* pos = Top(k);
  if (PS_type(text) != PS_STRING || PS_type(pos) != PS_INTEGER) return Err(PS_Errors.typecheck);
  int64_t p = std::clamp<int64_t>(pos->value.i, 0, text->length);
  int startChar = static_cast<int>(p);
  if (Edit_UTF8()) {
    // The position arrives in bytes but the scanner counts characters, so bytes that are not
    // continuations are counted: position 3 in C3 A9 61 becomes 2.
    startChar = 0;
    for (int64_t i = 0; i < p; i++)
      if ((text->value.bytes[i] & 0xC0) != 0x80) startChar++;
  }
  PSObject saved = Spell_Object;
  if (withSpelling) Spell_Object = *top;
  int result;
  const uint8_t* attr = Scan_TeXLine(text->value.bytes, text->length, startChar, 1, &result);
  // Restored before the error test, so a failed scan does not leave the temporary spelling object
  // in place. The operands are dropped only after success.
  if (withSpelling) Spell_Object = saved;
  if (!attr) return Err(PS_Errors.VMerror);
  PS_drop(2 + k);
  if (result == 0) {
    int s, e, sb = 0, eb = 0;
    WordScan_LastWord(&s, &e, &sb, &eb);
    PushInt(Edit_UTF8() ? sb : s);
    PushInt(Edit_UTF8() ? eb : e);
  }
  PushBool(result == 0);
  return 0;
}
// ParsedWord: - -> ustring (a copy of the word register)
int Op_ParsedWord(PSExecFrame*, const PSObject*) {
  PSObject o;
  if (int e = PS_newunicodestring(&o, reinterpret_cast<const uint16_t*>(g_word), g_wordLen))
    return Err(static_cast<uint32_t>(e));
  Push(o);
  return 0;
}
// sethilightdict: array -> -
int Op_SetHilightDict(PSExecFrame*, const PSObject*) {
  const PSObject* a = Top(0);
  // The elements are checked before the list is stored, so an error leaves the previous list in
  // force. Nested lists are not checked here; HilightIn passes over types it does not know.
  for (int i = 0; i < a->length; i++) {
    int t = PS_type(&a->value.elements[i]);
    if (t != PS_STRING && t != PS_UNICODESTRING && t != PS_ARRAY && t != PS_PACKEDARRAY) return Err(PS_Errors.typecheck);
  }
  g_hilight = *a;
  PS_drop(1);
  return 0;
}
int Op_SetSyntaxDict(PSExecFrame*, const PSObject*) {
  // Stored without a type check: while this is not a dictionary, Ordinary uses only the highlight
  // list.
  g_syntax = *Top(0);
  PS_drop(1);
  return 0;
}
int Op_CurrentSyntaxDict(PSExecFrame*, const PSObject*) {
  Push(g_syntax);
  return 0;
}
int Op_SetAccentsDict(PSExecFrame*, const PSObject*) {
  g_accents = *Top(0);
  PS_drop(1);
  return 0;
}
int Op_CurrentAccentsDict(PSExecFrame*, const PSObject*) {
  Push(g_accents);
  return 0;
}
int Op_SetShortcuts(PSExecFrame*, const PSObject*) {
  // Other uses this only while it is an array, indexed by the code of a shorthand's first
  // character.
  g_shortcuts = *Top(0);
  PS_drop(1);
  return 0;
}
int Op_CurrentShortcuts(PSExecFrame*, const PSObject*) {
  Push(g_shortcuts);
  return 0;
}
