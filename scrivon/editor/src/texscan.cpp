// TeX and LaTeX scanning over a buffer's lines: balance, the group around a region, the balanced
// selection, column specifications, arguments and control sequences.  Categories come from the
// category table; between two lines the stream holds a line-end character (10, or 32 after a
// soft-wrapped line).  Every read is bounded by its line.
#include <cstring>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/texedit.h"
#include "pskernel/psmessage.h"
#include "texscan_private.h"

namespace {

// Answers where TeX groups, arguments and commands begin and end, without changing the buffer. The
// group operations cut each line into openers (+1) and closers (-1) and add these up, forward or
// backward, until the level shows that a partner is found or missing. The scanners for arguments,
// column specifications and commands walk over the bytes instead. Nothing is kept between calls,
// and the integer results mean something different in each function.
inline int Cat(int c) { return PSEdit_CatCodes[c & 0xFFFF]; }
inline bool Letter(int c) { return c >= 0 && Cat(c) == 11; }

const uint8_t* Text(const PSEditBuffer* b, int64_t line, int* len) {
  if (line < 0 || line >= b->lineCount) {
    *len = 0;
    return nullptr;
  }
  const LineBody* body = LineAt(b, static_cast<int32_t>(line));
  *len = body->length;
  return LineText(body);
}

bool Starts(const uint8_t* t, int len, int i, const char* word) {
  int n = static_cast<int>(strlen(word));
  return i + n <= len && memcmp(t + i, word, n) == 0;
}

}  // namespace

TexPos TexScan_Clamp(const PSEditBuffer* b, int64_t line, int64_t col) {
  if (b->lineCount <= 0) return TexPos{0, 0};
  if (line < 0) return TexPos{0, 0};
  // With 4 lines and a last line of 5 bytes, (9, 0) becomes (3, 5).
  if (line >= b->lineCount) return TexPos{b->lineCount - 1, LineLength(b, b->lineCount - 1)};
  int len = LineLength(b, static_cast<int32_t>(line));
  return TexPos{line, col < 0 ? 0 : col > len ? len : col};
}

int TexScan_CharAt(const PSEditBuffer* b, TexPos p) {
  int len;
  const uint8_t* t = Text(b, p.line, &len);
  if (!t) return -1;
  if (p.col < len) return t[p.col];
  if (p.line + 1 >= b->lineCount) return -1;
  return LineAt(b, static_cast<int32_t>(p.line))->cont ? 32 : 10;
}

// A line of 3 bytes has four positions, columns 0 to 3; the step to the next line is taken from
// its line end.
TexPos TexScan_Next(const PSEditBuffer* b, TexPos p) {
  if (p.col < LineLength(b, static_cast<int32_t>(p.line))) return TexPos{p.line, p.col + 1};
  return TexPos{p.line + 1, 0};
}

// The group tokens of one line, tokenised from its start: braces, begin and end commands, left
// and right commands, \( and \).  A backslash takes the character after it along.
void TexScan_LineTokens(const uint8_t* t, int len, std::vector<GroupToken>* out) {
  out->clear();
  for (int i = 0; i < len;) {
    int c = t[i];
    if (c == '\\') {
      if (i + 1 >= len) break;
      // The scan goes on at the brace after begin, so the name adds a pair of its own: \begin{a}
      // yields +1, +1, -1 and leaves one group open.
      if (Starts(t, len, i + 1, "begin{") && i + 7 < len) {
        out->push_back(GroupToken{i, i + 6, i + 6, +1, 2});
        i += 6;
        continue;
      }
      if (Starts(t, len, i + 1, "end{") && i + 5 < len) {
        // \end takes its name along, so \end{a} is a single -1. Without a closing brace on this
        // line the token stops at i + 4, and the opening brace there becomes its own token.
        const void* close = memchr(t + i + 5, '}', len - i - 5);
        int end = close ? static_cast<int>(static_cast<const uint8_t*>(close) - t) + 1 : i + 4;
        out->push_back(GroupToken{i, end, end, -1, 2});
        i = end;
        continue;
      }
      // The letter test keeps \leftarrow from opening a group. The delimiter is left to the loop,
      // which passes over \{ as an escaped character.
      bool left = Starts(t, len, i + 1, "left") && (i + 5 >= len || !Letter(t[i + 5]));
      if (left) {
        out->push_back(GroupToken{i, i + 5, i + 5, +1, 2});
        i += 5;
        continue;
      }
      bool right = Starts(t, len, i + 1, "right") && (i + 6 >= len || !Letter(t[i + 6]));
      if (right) {
        // The delimiter belongs to the closer, so a region ended by \right) or \right\rangle takes
        // it in.
        int end = static_cast<int>(Skip_TeXToken(t + i + 6, t + len) - t);
        out->push_back(GroupToken{i, end, end, -1, 2});
        i = end;
        continue;
      }
      if (t[i + 1] == '(' || t[i + 1] == ')') {
        out->push_back(GroupToken{i, i + 2, i + 2, t[i + 1] == '(' ? +1 : -1, 2});
        i += 2;
        continue;
      }
      // Stepping over both bytes keeps \{ from counting as a brace and \\begin{a} from opening an
      // environment.
      i += 2;
      continue;
    }
    if (c == '{') out->push_back(GroupToken{i, i + 1, i + 1, +1, 1});
    if (c == '}') out->push_back(GroupToken{i, i + 1, i, -1, 1});
    i++;
  }
}

namespace {

// Reads group tokens forward from `from` (tokens starting at or after it) up to `to` (tokens
// starting before it; to.line < 0: the end of the buffer).  visit(token, line) returns true to stop.
template <class Visit>
bool ForwardTokens(const PSEditBuffer* b, TexPos from, TexPos to, Visit visit) {
  std::vector<GroupToken> toks;
  int64_t last = to.line < 0 ? b->lineCount - 1 : to.line;
  for (int64_t line = from.line; line <= last && line < b->lineCount; line++) {
    int len;
    const uint8_t* t = Text(b, line, &len);
    // The whole line is cut even when the scan starts in its middle, because only from the line's
    // start is it known whether a brace is escaped.
    TexScan_LineTokens(t, len, &toks);
    for (const GroupToken& k : toks) {
      if (line == from.line && k.start < from.col) continue;
      if (to.line >= 0 && line == to.line && k.start >= to.col) break;
      if (visit(k, line)) return true;
    }
  }
  return false;
}

// Reads group tokens backward from `from` (tokens starting before it) to the start of the buffer.
template <class Visit>
bool BackwardTokens(const PSEditBuffer* b, TexPos from, Visit visit) {
  std::vector<GroupToken> toks;
  for (int64_t line = from.line; line >= 0; line--) {
    int len;
    const uint8_t* t = Text(b, line, &len);
    TexScan_LineTokens(t, len, &toks);
    // The tokens are made from the left, as escapes demand, and visited from the right. Testing
    // before the decrement keeps the unsigned index from wrapping when there are none.
    for (size_t i = toks.size(); i-- > 0;) {
      const GroupToken& k = toks[i];
      if (line == from.line && k.start >= from.col) continue;
      if (visit(k, line)) return true;
    }
  }
  return false;
}

bool Less(TexPos a, TexPos z) { return a.line < z.line || (a.line == z.line && a.col < z.col); }

// The owner of a brace group whose "{" is at p: the state machine reading backward from before it.
TexPos OwnerStart(const PSEditBuffer* b, TexPos brace) {
  // States: 0 looks at what stands before a group, 1 expects the backslash of a control symbol, 2
  // reads a command name, 3 passes a brace group, 4 an optional argument. From the second brace of
  // \frac{a}{b} it goes 0, 3, 0, 2 and ends at the backslash. Without an owner, start stays at the
  // brace.
  TexPos start = brace;
  int state = 0, lev = 0;
  TexPos p = brace;
  for (;;) {
    // Step back one character.
    if (p.col > 0) {
      p.col--;
    } else {
      if (p.line == 0) break;
      p.line--;
      p.col = LineLength(b, static_cast<int32_t>(p.line));
    }
    int c = TexScan_CharAt(b, p);
    if (c < 0) break;
    int cat = Cat(c);
    if (state == 0) {
      if (cat == 10) continue;
      if (cat == 11 || c == '*') {
        state = 2;
      } else if (cat == 2) {
        state = 3;
        lev = 1;
      } else if (c == ']') {
        state = 4;
        lev = 0;
      } else if (cat == 12) {
        state = 1;
      } else {
        // A script mark owns the group itself: in x^{2} the start is the ^, not the x.
        if (c == '^' || c == '_') start = p;
        break;
      }
    } else if (state == 1) {
      if (cat == 0) start = p;
      break;
    } else if (state == 2) {
      if (cat == 11) continue;
      if (cat == 0) start = p;
      break;
    } else if (state == 3) {
      if (c == '}') lev++;
      if (c == '{') lev--;
      if (lev < 1) state = 0;
    } else {
      if (c == '}') lev++;
      if (c == '{') lev--;
      if (lev < 1 && c == '[') state = 0;
    }
    if (lev < 0) break;
  }
  return start;
}

}  // namespace

// 0 means balanced, a positive result counts the groups still open, and -1 means a closer came
// before its opener, so }{ gives -1 and not 0. Openers and closers of different kinds cancel out
// here.
int Check_TeXGroups(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2) {
  TexPos s = TexScan_Clamp(b, l1, c1), e = TexScan_Clamp(b, l2, c2);
  int level = 0;
  ForwardTokens(b, s, e, [&](const GroupToken& k, int64_t) {
    level += k.delta;
    return level < 0;
  });
  return level;
}

// Repeated calls widen the region. From the b in \emph{ab} the first call gives ab and returns 1;
// the next returns 2 with everything from \emph to the closing brace. 3 stands for a group made by
// commands, and 0 leaves the arguments untouched.
int Search_TeXGroup(const PSEditBuffer* b, int64_t* l1, int64_t* c1, int64_t* l2, int64_t* c2) {
  if (b->lineCount <= 0) return 0;
  TexPos s = TexScan_Clamp(b, *l1, *c1), e = TexScan_Clamp(b, *l2, *c2);
  // The region is the inside of a brace group: the group with the command it belongs to.
  if (s.col > 0 && TexScan_CharAt(b, TexPos{s.line, s.col - 1}) == '{' && TexScan_CharAt(b, e) == '}') {
    TexPos start = OwnerStart(b, TexPos{s.line, s.col - 1});
    *l1 = start.line;
    *c1 = start.col;
    *l2 = e.line;
    *c2 = e.col + 1;
    return 2;
  }
  int openKind = 0, closeKind = 0;
  TexPos open{}, close{};
  int level = 0;
  BackwardTokens(b, s, [&](const GroupToken& k, int64_t line) {
    // Backward, closers raise the level and openers lower it, so -1 marks the nearest opener not
    // closed before s.
    level -= k.delta;
    if (level == -1) {
      openKind = k.kind;
      open = TexPos{line, k.kind == 1 ? k.end : k.start};
      return true;
    }
    return false;
  });
  level = 0;
  ForwardTokens(b, e, TexPos{-1, 0}, [&](const GroupToken& k, int64_t line) {
    level += k.delta;
    if (level == -1) {
      closeKind = k.kind;
      close = TexPos{line, k.kind == 1 ? k.start : k.end};
      return true;
    }
    return false;
  });
  // A missing partner, or a brace facing a command as in { ... \), is no group. The region is
  // written only after this test.
  if (!openKind || openKind != closeKind) return 0;
  *l1 = open.line;
  *c1 = open.col;
  *l2 = close.line;
  *c2 = close.col;
  return openKind == 1 ? 1 : 3;
}

// Each round stretches the end to close what the region opens. If the region holds a closer whose
// opener lies before it, the start moves back and the round is repeated. A positive result counts
// the groups still open at the buffer's end; a negative one means an opener is missing.
int Adjust_Selection(const PSEditBuffer* b, int64_t* l1, int64_t* c1, int64_t* l2, int64_t* c2) {
  if (b->lineCount <= 0) return 0;
  for (;;) {
    TexPos s = TexScan_Clamp(b, *l1, *c1), e = TexScan_Clamp(b, *l2, *c2);
    *l1 = s.line, *c1 = s.col, *l2 = e.line, *c2 = e.col;
    int level = 0;
    bool negative = false;
    TexPos endAt = e;
    ForwardTokens(b, s, TexPos{-1, 0}, [&](const GroupToken& k, int64_t line) {
      bool inside = Less(TexPos{line, k.start}, e);
      if (!inside && level == 0) return true;
      level += k.delta;
      if (inside && level < 0) {
        negative = true;
        return true;
      }
      if (!inside && level == 0) {
        // The closer that brings the level back to 0 is taken in: the region "a {b" in "a {b} c"
        // ends after the brace.
        endAt = TexPos{line, k.end};
        return true;
      }
      return false;
    });
    if (!negative) {
      if (level > 0) {
        // Not closed before the end of the buffer.
        int64_t last = b->lineCount - 1;
        *l2 = last;
        *c2 = LineLength(b, static_cast<int32_t>(last));
        return level;
      }
      *l2 = endAt.line;
      *c2 = endAt.col;
      return 0;
    }
    // Back from the start to the opener of the closers that have none.
    int back = level;
    GroupToken opener{};
    int64_t openerLine = -1;
    BackwardTokens(b, s, [&](const GroupToken& k, int64_t line) {
      back += k.delta;
      if (back != 0) return false;
      opener = k;
      openerLine = line;
      return true;
    });
    if (openerLine < 0) {
      PS_message("WARNING: ", "Selected region can't be balanced.");
      return back;
    }
    TexPos start{openerLine, opener.start};
    if (opener.kind == 1) {
      // From the empty region just inside the brace, the first search finds the inside of the
      // group and the second adds its owner. For the region "b} c" in "\emph{ab} cd" the start
      // becomes the backslash of \emph.
      int64_t a = openerLine, ac = opener.end, z = openerLine, zc = opener.end;
      start = TexPos{openerLine, opener.end};
      if (Search_TeXGroup(b, &a, &ac, &z, &zc) == 1) {
        int64_t a2 = a, ac2 = ac, z2 = z, zc2 = zc;
        if (Search_TeXGroup(b, &a2, &ac2, &z2, &zc2) != 0) start = TexPos{a2, ac2};
        else start = TexPos{a, ac};
      }
    }
    // Only a start that moves backward is scanned again: anything else would repeat for ever.
    if (!Less(start, s)) {
      char text[96];
      snprintf(text, sizeof text, "There is no moving backward from %lld,%lld", static_cast<long long>(s.line),
               static_cast<long long>(s.col));
      PS_message("WARNING: ", text);
      return 0;
    }
    *l1 = start.line;
    *c1 = start.col;
    PS_message("INFO: ", "Rescan again ...");
  }
}

// Finds the place after n columns, counting from the opening brace. For {l|c|r}, n = 1 gives the
// first | at offset 2, n = 3 the closing brace at offset 6, and n = 4 returns -1. The outputs are
// written only with result 0.
int Scan_Tabular_ColSpec(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, int64_t n,
                         int32_t* outLine, int32_t* outCol) {
  if (b->lineCount <= 0) return -1;
  TexPos p = TexScan_Clamp(b, l1, c1), e = TexScan_Clamp(b, l2, c2);
  int level = 0;
  for (; Less(p, e); p = TexScan_Next(b, p)) {
    int c = TexScan_CharAt(b, p);
    if (c < 0) break;
    bool stop = false;
    if (c == '{') {
      level++;
      continue;
    }
    if (c == '}') {
      level--;
      if (level == 0) {
        if (n > 0) {
          char text[64];
          snprintf(text, sizeof text, "%lld", static_cast<long long>(n));
          PS_message("WARNING: Scan_Tabular_ColSpec left columns ", text);
          return -1;
        }
        stop = true;
      } else if (level < 0) {
        break;
      }
    } else if (level == 1) {
      // Letters count at level 1 only, so p{3cm} is one column.
      bool column = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (column) {
        if (n <= 0) stop = true;
        else n--;
      } else if ((c == '|' || c == '@' || c == '!' || c == '<') && n <= 0) {
        stop = true;
      }
    }
    if (stop) {
      *outLine = static_cast<int32_t>(p.line);
      *outCol = static_cast<int32_t>(p.col);
      return 0;
    }
  }
  PS_message("WARNING: Scan_Tabular_ColSpec - Lev ", level == 0 ? "== 0" : "!= 0");
  return -1;
}

// Returns 1 and the position after the closing brace. If the first character that is not blank is
// no {, or the group is still open at the region's end, it returns 0 and leaves the outputs alone.
int Skip_TeXArgument(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, int32_t* outLine,
                     int32_t* outCol) {
  if (b->lineCount <= 0) return 0;
  TexPos p = TexScan_Clamp(b, l1, c1), e = TexScan_Clamp(b, l2, c2);
  int level = 0;
  for (; Less(p, e); p = TexScan_Next(b, p)) {
    int c = TexScan_CharAt(b, p);
    if (c < 0) break;
    if (level == 0) {
      if (c == 32 || c == 10 || c == 9) continue;
      if (c != '{') return 0;
      level = 1;
      continue;
    }
    if (c == '{') level++;
    if (c == '}' && --level < 1) {
      *outLine = static_cast<int32_t>(p.line);
      *outCol = static_cast<int32_t>(p.col + 1);
      return 1;
    }
  }
  return 0;
}

// delims holds pairs of opening and closing bytes, so []() accepts either kind. In a buffer with
// lines the outputs are first set to the clamped start, and on 0 they still name it.
int Skip_TeXOptArg(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, const uint8_t* delims,
                   int delimLength, int32_t* outLine, int32_t* outCol) {
  if (b->lineCount <= 0) return 0;
  TexPos p = TexScan_Clamp(b, l1, c1), e = TexScan_Clamp(b, l2, c2);
  *outLine = static_cast<int32_t>(p.line);
  *outCol = static_cast<int32_t>(p.col);
  int closer = -1, level = 0;
  for (; Less(p, e); p = TexScan_Next(b, p)) {
    int c = TexScan_CharAt(b, p);
    if (c < 0) break;
    if (closer < 0) {
      if (c == 32 || c == 10 || c == 9) continue;
      for (int i = 0; i + 1 < delimLength; i += 2)
        if (delims[i] == c) {
          closer = delims[i + 1];
          break;
        }
      if (closer < 0) return 0;
      continue;
    }
    if (c == '{') level++;
    else if (c == '}') level--;
    if (level < 0) {
      PS_message("ERROR: Too many `}}' in optional argument", nullptr);
      return 0;
    }
    // The closer counts only outside braces: [a{]}b] ends at its last bracket.
    if (level <= 0 && c == closer) {
      *outLine = static_cast<int32_t>(p.line);
      *outCol = static_cast<int32_t>(p.col + 1);
      return 1;
    }
  }
  if (closer >= 0) PS_message("ERROR: Can't find end of optional argument", nullptr);
  return 0;
}

// The name keeps its backslash, and the outputs name the place right after the command. On 0
// nothing is written.
int Scan_TeXCommand(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, int32_t* outLine,
                    int32_t* outCol, std::string* name) {
  if (b->lineCount <= 0) return 0;
  TexPos p = TexScan_Clamp(b, l1, c1), e = TexScan_Clamp(b, l2, c2);
  for (;; p = TexScan_Next(b, p)) {
    if (!Less(p, e)) return 0;
    int c = TexScan_CharAt(b, p);
    if (c < 0) return 0;
    if (c == 32 || c == 10 || c == 9) continue;
    if (Cat(c) != 0) return 0;
    break;
  }
  int len;
  const uint8_t* t = Text(b, p.line, &len);
  int64_t stop = p.line == e.line ? e.col : len;
  int64_t i = p.col + 1;
  // A backslash at the end of its line takes the line end as a blank: the name is a backslash and
  // a space, and the position is the start of the next line.
  if (i >= stop) {
    *name = std::string(1, static_cast<char>(t[p.col])) + " ";
    *outLine = static_cast<int32_t>(p.line + 1);
    *outCol = 0;
    return 1;
  }
  if (!Letter(t[i])) {
    name->assign(reinterpret_cast<const char*>(t + p.col), 2);
    *outLine = static_cast<int32_t>(p.line);
    *outCol = static_cast<int32_t>(i + 1);
    return 1;
  }
  while (i < stop && Letter(t[i])) i++;
  name->assign(reinterpret_cast<const char*>(t + p.col), static_cast<size_t>(i - p.col));
  *outLine = static_cast<int32_t>(p.line);
  *outCol = static_cast<int32_t>(i);
  return 1;
}

// Finds the control word that ends before col, with blanks allowed between. With col inside a
// word, the name is the part before col.
int Check_TeXCommand(const PSEditBuffer* b, int64_t line, int64_t col, std::string* name) {
  if (line < 0 || line >= b->lineCount) return 0;
  int len;
  const uint8_t* t = Text(b, line, &len);
  if (col < 1 || col > len) return 0;
  int64_t i = col - 1;
  while (i >= 0 && Cat(t[i]) == 10) i--;
  // A letter at index 0 leaves no room for a backslash; i is -1 when only blanks precede col.
  if (i < 1 || !Letter(t[i])) return 0;
  int64_t last = i;
  while (i >= 0 && Letter(t[i])) i--;
  if (i < 0 || Cat(t[i]) != 0) return 0;
  name->assign(reinterpret_cast<const char*>(t + i), static_cast<size_t>(last - i + 1));
  return 1;
}

// Passes blanks, then one byte, a backslash with one non-letter, or a backslash with the letters
// after it. The result does not go past end.
const uint8_t* Skip_TeXToken(const uint8_t* text, const uint8_t* end) {
  while (text < end && (*text == 32 || *text == 9)) text++;
  if (text >= end) return text;
  if (Cat(*text) != 0) return text + 1;
  text++;
  if (text >= end) return text;
  if (!Letter(*text)) return text + 1;
  while (text < end && Letter(*text)) text++;
  return text;
}
