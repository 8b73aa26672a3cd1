// Search: the text between two positions as one stream of mapped characters (searchtext), and
// one or several byte patterns line by line through a comparison table (buffersearch).
#include <algorithm>
#include <cstring>
#include <vector>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/texedit.h"
#include "pskernel/psmessage.h"

namespace {

// The mask keeps any code inside a 16-bit index. Category 11 is the only one that counts as part
// of a word in the whole-word tests below.
inline bool LetterCode(uint32_t c) { return PSEdit_CatCodes[c & 0xFFFF] == 11; }

struct SChar {
  uint16_t ch;
  int32_t line;
  int32_t col, end;  // bytes [col, end) of the line; a line end: col = the line's length, end -1
};

// Codes at or beyond `length` pass through unchanged apart from being cut to 16 bits, so a length
// of 0 means no mapping and the table is not read. Pattern, text and line ends all go through the
// same map, which is what makes them comparable.
struct Mapper {
  const uint16_t* table;
  int length;
  uint16_t operator()(uint32_t c) const { return c < static_cast<uint32_t>(length) ? table[c] : static_cast<uint16_t>(c); }
};

// The characters of line `line` from byte `from` up to `to`, then its line end when `withEnd`.
void LineChars(const PSEditBuffer* b, int32_t line, int64_t from, int64_t to, bool withEnd, bool utf8,
               const Mapper& map, std::vector<SChar>* out) {
  out->clear();
  // Clamp can leave a position at line == lineCount, just past the text. Such a line has no body
  // to read and yields no characters of its own.
  if (line < 0 || line >= b->lineCount) {
    if (withEnd) out->push_back(SChar{map(10), line, 0, -1});
    return;
  }
  const LineBody* body = LineAt(b, line);
  const uint8_t* t = LineText(body);
  int64_t len = body->length;
  for (int64_t i = from; i < to;) {
    uint32_t c = t[i];
    int64_t n = 1;
    if (utf8 && c >= 192) {
      n = c >= 252 ? 6 : c >= 248 ? 5 : c >= 240 ? 4 : c >= 224 ? 3 : 2;
      // The test is against the line's length and not `to`, so a character that straddles `to` is
      // still taken whole.
      if (i + n > len) {
        // The sequence runs past the line: the lead byte is the character, the rest is skipped.
        out->push_back(SChar{map(c), line, static_cast<int32_t>(i), static_cast<int32_t>(len)});
        break;
      }
      // The mask strips the length bits of the lead byte. For E2 82 AC, n is 3, v starts as 0xE2 &
      // 0x0F = 2, becomes 0x82 and then 0x20AC.
      uint32_t v = c & (0x7F >> n);
      for (int64_t k = 1; k < n; k++) v = (v << 6) | (t[i + k] & 0x3F);
      // Only the low 16 bits are kept, as SChar and the map work with 16-bit codes. The pattern is
      // cut the same way in Search_Text.
      c = v & 0xFFFF;
    }
    out->push_back(SChar{map(c), line, static_cast<int32_t>(i), static_cast<int32_t>(i + n)});
    i += n;
  }
  // A soft break reads as a blank and a hard one as a newline, so a pattern with a space can match
  // across a soft break.
  if (withEnd) out->push_back(SChar{map(body->cont ? 32 : 10), line, static_cast<int32_t>(len), -1});
}

// A position before the text becomes its start, and one after it becomes column 0 of the line just
// past the last. Columns are forced into the line.
void Clamp(const PSEditBuffer* b, int64_t& line, int64_t& col) {
  if (line < 0) {
    line = 0;
    col = 0;
  } else if (line >= b->lineCount) {
    line = b->lineCount;
    col = 0;
  } else {
    col = std::clamp<int64_t>(col, 0, LineLength(b, static_cast<int32_t>(line)));
  }
}

}  // namespace

// The order of the two positions sets the direction: text is read from the first towards the
// second. The result is -m for a forward match, m for a backward one and 0 for none, with m
// counted in characters. The position returned is the far edge in reading direction: the end of a
// forward match, the start of a backward one.
int Search_Text(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, const uint8_t* pattern,
                int patternLength, int flags, int32_t* outLine, int32_t* outCol, const uint16_t* table,
                int tableLength, bool utf8, bool* refused) {
  *refused = false;
  // Clamping comes before the direction is chosen, so two positions beyond the end become equal
  // and give an empty range.
  Clamp(b, l1, c1);
  Clamp(b, l2, c2);
  Mapper map{table, tableLength};
  std::vector<uint16_t> p;
  if (utf8) {
    PS_message("WARNING: Search in UNICODE", nullptr);
    for (int i = 0; i < patternLength;) {
      uint32_t c = pattern[i];
      int n = c >= 252 ? 6 : c >= 248 ? 5 : c >= 240 ? 4 : c >= 224 ? 3 : c >= 192 ? 2 : 1;
      // A sequence cut off by the pattern's end yields its lead byte alone, and the loop goes on
      // with the byte after it.
      if (i + n > patternLength) n = 1;
      else if (n > 1) {
        uint32_t v = c & (0x7F >> n);
        for (int k = 1; k < n; k++) v = (v << 6) | (pattern[i + k] & 0x3F);
        c = v & 0xFFFF;
      }
      p.push_back(map(c));
      i += n;
    }
  } else {
    for (int i = 0; i < patternLength; i++) p.push_back(map(pattern[i]));
  }
  int m = static_cast<int>(p.size());
  if (m > EDIT_SEARCH_MAXPATTERN) {
    *refused = true;
    return 0;
  }
  if (m == 0) return 0;
  bool whole = flags == 2;
  // An end of the pattern is tested only if it is itself a letter. With "(x" the start needs no
  // word boundary, but the end does.
  bool startTest = whole && LetterCode(p[0]), endTest = whole && LetterCode(p[m - 1]);
  bool forward = l1 < l2 || (l1 == l2 && c1 < c2);
  if (l1 == l2 && c1 == c2) return 0;
  // Backward reading meets the last pattern character first, so the pattern is reversed and the
  // same matcher serves both directions.
  std::vector<uint16_t> q = p;
  if (!forward) std::reverse(q.begin(), q.end());
  // The failure function of the pattern in reading order.
  std::vector<int> fail(m, 0);
  // fail[i] is the length of the longest proper prefix of q that also ends at i. For "abab" it is
  // 0, 0, 1, 2, so a mismatch after "abab" resumes with two characters already matched.
  for (int i = 1, k = 0; i < m; i++) {
    while (k > 0 && q[i] != q[k]) k = fail[k - 1];
    if (q[i] == q[k]) k++;
    fail[i] = k;
  }
  // The tests of reading order: `skipTest` on a mismatch, `afterTest` on the character after.
  bool skipTest = forward ? startTest : endTest, afterTest = forward ? endTest : startTest;
  std::vector<SChar> chars;
  // k and `skipping` live outside the line loops, so a match or a skipped word can run over a line
  // break.
  int k = 0;
  bool skipping = false;
  // Feeds one character in reading order; true when it completes a match. A mismatch under
  // `skipTest` skips the rest of the word it falls in.
  auto Matched = [&](uint16_t c) {
    if (skipping) {
      // The first non-letter ends the skip and is then compared like any other character.
      if (LetterCode(c)) return false;
      skipping = false;
    }
    if (c == q[k]) {
      k++;
    } else if (skipTest) {
      // With the pattern "cat" and the text "concat", the "o" fails and the rest of the word is
      // skipped, as no word starts inside it. A non-letter needs no second try, because q[0] is a
      // letter whenever skipTest holds.
      skipping = LetterCode(c);
      k = 0;
      return false;
    } else {
      while (k > 0 && c != q[k]) k = fail[k - 1];
      if (c == q[k]) k++;
    }
    // On true the callers either return or set k back to 0, so q[k] is not read with k == m.
    return k >= m;
  };
  if (forward) {
    for (int64_t line = l1; line <= l2; line++) {
      int64_t from = line == l1 ? c1 : 0, to = line == l2 ? c2 : LineLength(b, static_cast<int32_t>(line));
      // The end of line l2 lies outside the range, so only earlier lines add theirs.
      LineChars(b, static_cast<int32_t>(line), from, to, line < l2, utf8, map, &chars);
      for (size_t i = 0; i < chars.size(); i++) {
        if (!Matched(chars[i].ch)) continue;
        if (afterTest) {
          uint16_t next;
          if (i + 1 < chars.size()) next = chars[i + 1].ch;
          else next = map(line < b->lineCount && LineAt(b, static_cast<int32_t>(line))->cont ? 32 : 10);
          if (LetterCode(next)) {
            // The match stopped inside a longer word, so it is dropped and the remaining letters
            // are passed over.
            skipping = true;
            k = 0;
            continue;
          }
        }
        // A match that ends on a line end is reported as column 0 of the following line, since the
        // line end occupies no bytes.
        const SChar& last = chars[i];
        *outLine = last.end < 0 ? last.line + 1 : last.line;
        *outCol = last.end < 0 ? 0 : last.end;
        return -m;
      }
    }
    return 0;
  }
  for (int64_t line = l1; line >= l2; line--) {
    int64_t from = line == l2 ? c2 : 0, to = line == l1 ? c1 : LineLength(b, static_cast<int32_t>(line));
    // Each line above l1 carries its line end, which the reversed loop feeds first, just as it
    // lies between the two lines.
    LineChars(b, static_cast<int32_t>(line), from, to, line < l1, utf8, map, &chars);
    for (size_t i = chars.size(); i-- > 0;) {
      if (!Matched(chars[i].ch)) continue;
      if (afterTest) {
        // The character before the match: 0 at the start of a line or of the range.
        uint16_t before = i > 0 && chars[i - 1].end >= 0 ? chars[i - 1].ch : 0;
        if (LetterCode(before)) {
          skipping = true;
          k = 0;
          continue;
        }
      }
      *outLine = chars[i].line;
      *outCol = chars[i].col;
      return m;
    }
  }
  return 0;
}

namespace {

// 0 equal, 1 different, the bytes still to compare when a zero byte is met (no match).
int Compare_Mapped(const uint8_t* text, const uint8_t* pattern, int n, const uint8_t* table) {
  for (int i = 0; i < n; i++) {
    // The remainder can itself be 1, so callers only distinguish zero from nonzero. With n == 0
    // the loop is skipped and the parts count as equal, which the soft break code needs when a
    // blank begins or ends the pattern.
    if (text[i] == 0 || pattern[i] == 0) return n - i;
    if (table ? table[text[i]] != table[pattern[i]] : text[i] != pattern[i]) return 1;
  }
  return 0;
}

struct WordTests {
  bool start, end;
};
// `flags` is a single value: 1 means backward and 2 means whole words, so the two do not combine
// here.
WordTests TestsOf(const uint8_t* p, int m, int flags) {
  bool whole = flags == 2;
  return WordTests{whole && m > 0 && LetterCode(p[0]), whole && m > 0 && LetterCode(p[m - 1])};
}
// The whole-word tests of a match of m bytes at p in a line of len bytes.
bool WordOk(const uint8_t* t, int64_t len, int64_t p, int m, WordTests w) {
  // The edges of the line count as word boundaries. The neighbouring bytes are tested as they
  // stand, without the comparison table.
  if (w.start && p > 0 && LetterCode(t[p - 1])) return false;
  if (w.end && p + m < len && LetterCode(t[p + m])) return false;
  return true;
}

const uint8_t* TextOf(const PSEditBuffer* b, int64_t line, int64_t* len) {
  const LineBody* body = LineAt(b, static_cast<int32_t>(line));
  *len = body->length;
  return LineText(body);
}

}  // namespace

// Lengths and columns are in bytes. A forward hit returns -m with the position after the match, a
// backward hit returns m with its start. Each line is searched by itself first, then its join with
// the neighbour across a soft break.
int Buffer_Search(const PSEditBuffer* b, int64_t line, int64_t col, const uint8_t* pat, int m, int flags,
                  int32_t* outLine, int32_t* outCol, const uint8_t* table) {
  if (m <= 0) return 0;
  WordTests w = TestsOf(pat, m, flags);
  bool backward = flags == 1;
  if (!backward) {
    if (line < 0) line = 0, col = 0;
    if (line >= b->lineCount) return 0;
    col = std::clamp<int64_t>(col, 0, LineLength(b, static_cast<int32_t>(line)));
    for (int64_t l = line; l < b->lineCount; l++) {
      int64_t len;
      const uint8_t* t = TextOf(b, l, &len);
      int64_t from = l == line ? col : 0;
      for (int64_t p = from; p + m <= len; p++) {
        if (!WordOk(t, len, p, m, w)) continue;
        if (Compare_Mapped(t + p, pat, m, table) == 0) {
          *outLine = static_cast<int32_t>(l);
          *outCol = static_cast<int32_t>(p + m);
          return -m;
        }
      }
      // Across a soft break: one blank of the pattern stands for the break.
      if (LineAt(b, static_cast<int32_t>(l))->cont && l + 1 < b->lineCount) {
        int64_t nlen;
        const uint8_t* n = TextOf(b, l + 1, &nlen);
        // k is the number of pattern bytes before the break. Going down from the largest k finds
        // the leftmost start first, and len - from keeps that start at or after the column. For
        // "ab cd", k = 2 and rest = 2: this line must end in "ab" and the next begin with "cd".
        for (int64_t k = std::min<int64_t>(m - 1, len - from); k >= 0; k--) {
          if (pat[k] != ' ') continue;
          int64_t rest = m - k - 1;
          // The remainder must fit in the next line, so a match crosses one break at most.
          if (rest > nlen) continue;
          if (Compare_Mapped(t + len - k, pat, static_cast<int>(k), table) != 0) continue;
          if (Compare_Mapped(n, pat + k + 1, static_cast<int>(rest), table) != 0) continue;
          if (w.start && len - k > 0 && LetterCode(t[len - k - 1])) continue;
          if (w.end && rest < nlen && LetterCode(n[rest])) continue;
          *outLine = static_cast<int32_t>(l + 1);
          *outCol = static_cast<int32_t>(rest);
          return -m;
        }
      }
    }
    return 0;
  }
  if (line < 0) return 0;
  // A position past the text starts the backward search at the end of the last line.
  if (line >= b->lineCount) {
    line = b->lineCount - 1;
    col = LineLength(b, static_cast<int32_t>(line));
  }
  if (line < 0) return 0;
  col = std::clamp<int64_t>(col, 0, LineLength(b, static_cast<int32_t>(line)));
  for (int64_t l = line; l >= 0; l--) {
    int64_t len;
    const uint8_t* t = TextOf(b, l, &len);
    // On the starting line the match must end at or before the column: with col 5 and m 3 the
    // first start tried is 2. A negative start skips the loop.
    int64_t first = l == line ? col - m : len - m;
    for (int64_t p = first; p >= 0; p--) {
      if (!WordOk(t, len, p, m, w)) continue;
      if (Compare_Mapped(t + p, pat, m, table) == 0) {
        *outLine = static_cast<int32_t>(l);
        *outCol = static_cast<int32_t>(p);
        return m;
      }
    }
    if (l > 0 && LineAt(b, static_cast<int32_t>(l - 1))->cont) {
      int64_t plen;
      const uint8_t* pv = TextOf(b, l - 1, &plen);
      // Here k counts the bytes on the previous line. Rising from 0 tries the latest start first,
      // which is the nearest one when reading backward.
      for (int64_t k = 0; k < m && k <= plen; k++) {
        if (pat[k] != ' ') continue;
        int64_t rest = m - k - 1;
        if (rest > len) continue;
        if (Compare_Mapped(pv + plen - k, pat, static_cast<int>(k), table) != 0) continue;
        if (Compare_Mapped(t, pat + k + 1, static_cast<int>(rest), table) != 0) continue;
        if (w.start && plen - k > 0 && LetterCode(pv[plen - k - 1])) continue;
        if (w.end && rest < len && LetterCode(t[rest])) continue;
        *outLine = static_cast<int32_t>(l - 1);
        *outCol = static_cast<int32_t>(plen - k);
        return m;
      }
    }
  }
  return 0;
}

// At each position the patterns are tried in array order and the first that fits wins, even if a
// later one is longer. Matches stay within one line. Signs and positions are as in Buffer_Search.
int Buffer_SearchAny(const PSEditBuffer* b, int64_t line, int64_t col, const SearchPattern* pats, int count,
                     int flags, int32_t* outLine, int32_t* outCol, const uint8_t* table) {
  if (count <= 0) return 0;
  // s becomes the shortest length and bounds the start positions. Since it must be at least 1,
  // tryAt can read t[p] at each start it is given.
  int s = INT32_MAX;
  bool sameFirst = true;
  for (int i = 0; i < count; i++) {
    s = std::min(s, pats[i].length);
    if (pats[i].length <= 0 || (table ? table[pats[i].bytes[0]] != table[pats[0].bytes[0]]
                                      : pats[i].bytes[0] != pats[0].bytes[0]))
      sameFirst = false;
  }
  if (s <= 0) return 0;
  auto tryAt = [&](const uint8_t* t, int64_t len, int64_t p, int64_t limit) -> int {
    // When all patterns begin with the same mapped byte, one comparison rules out the position for
    // all of them.
    if (sameFirst && (table ? table[t[p]] != table[pats[0].bytes[0]] : t[p] != pats[0].bytes[0])) return 0;
    for (int i = 0; i < count; i++) {
      int m = pats[i].length;
      // `limit` bounds the end of the match, while WordOk gets the full length so that it sees the
      // bytes beyond the limit.
      if (p + m > limit) continue;
      if (!WordOk(t, len, p, m, TestsOf(pats[i].bytes, m, flags))) continue;
      if (Compare_Mapped(t + p, pats[i].bytes, m, table) == 0) return m;
    }
    return 0;
  };
  bool backward = flags == 1;
  if (!backward) {
    if (line < 0) line = 0, col = 0;
    if (line >= b->lineCount) return 0;
    col = std::clamp<int64_t>(col, 0, LineLength(b, static_cast<int32_t>(line)));
    for (int64_t l = line; l < b->lineCount; l++) {
      int64_t len;
      const uint8_t* t = TextOf(b, l, &len);
      for (int64_t p = l == line ? col : 0; p + s <= len; p++) {
        int m = tryAt(t, len, p, len);
        if (m) {
          *outLine = static_cast<int32_t>(l);
          *outCol = static_cast<int32_t>(p + m);
          return -m;
        }
      }
    }
    return 0;
  }
  if (line < 0) return 0;
  if (line >= b->lineCount) {
    line = b->lineCount - 1;
    col = LineLength(b, static_cast<int32_t>(line));
  }
  if (line < 0) return 0;
  col = std::clamp<int64_t>(col, 0, LineLength(b, static_cast<int32_t>(line)));
  for (int64_t l = line; l >= 0; l--) {
    int64_t len;
    const uint8_t* t = TextOf(b, l, &len);
    int64_t limit = l == line ? col : len;
    // Starts are counted from the shortest pattern, and tryAt drops those that do not fit. With a
    // limit of 6 and lengths 2 and 5, only the first fits at 4, and both fit at 1.
    for (int64_t p = limit - s; p >= 0; p--) {
      int m = tryAt(t, len, p, limit);
      if (m) {
        *outLine = static_cast<int32_t>(l);
        *outCol = static_cast<int32_t>(p);
        return m;
      }
    }
  }
  return 0;
}
