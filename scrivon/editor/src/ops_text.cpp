// The operators of PSEdit on the clipboard, search and TeX scanning.
#include <cstring>
#include <string>
#include <vector>

#include "editor/texedit.h"
#include "ops_private.h"
#include "ops_rows.h"
#include "pskernel/psmessage.h"
#include "texscan_private.h"

namespace {

// The operands of a row kept aside, put back before an error is raised after they were popped.
struct Saved {
  PSObject objects[8];
  int count, base;
  explicit Saved(int n) : count(n), base(PS_VStackCount - n) {
    for (int i = 0; i < n; i++) objects[i] = PS_VStack[base + i];
  }
  int Restore(int err) {
    for (int i = 0; i < count; i++) PS_VStack[base + i] = objects[i];
    PS_restoredepth(base + count);
    return err;
  }
};

inline int32_t Col32(int64_t c) { return static_cast<int32_t>(std::clamp<int64_t>(c, INT32_MIN, INT32_MAX)); }

}  // namespace

// ---- clipboard -----------------------------------------------------------------------------------

// copytoclipboard: l1 c1 l2 c2 -> -
int Op_CopyToClipboard(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  Copy_ToClipboard(b, IntAt(3), IntAt(2), IntAt(1), IntAt(0));
  PS_drop(4);
  return 0;
}
// insertclipboard: line col -> line col
int Op_InsertClipboard(PSExecFrame*, const PSObject*) {
  NEED_WRITABLE(b);
  int32_t line = SatLine(IntAt(1)), col = Col32(IntAt(0));
  int r = Insert_Clipboard(b, IntAt(1), IntAt(0), &line, &col);
  if (r) return r;
  PS_drop(2);
  PushInt(line);
  PushInt(col);
  return 0;
}
// clipboardstatus, clipboardstatus*: - -> /T | /I | /N
int Op_ClipboardStatus(PSExecFrame*, const PSObject*) {
  static const char* const names[] = {"N", "T", "I"};
  PushName(names[Clipboard_Status(false)]);
  return 0;
}
int Op_ClipboardStatusBitmap(PSExecFrame*, const PSObject*) {
  static const char* const names[] = {"N", "T", "I"};
  PushName(names[Clipboard_Status(true)]);
  return 0;
}
// clipboardmappings: - -> paste copy
int Op_ClipboardMappings(PSExecFrame*, const PSObject*) {
  PushTable(PSEdit_PasteMapping, 258, true);
  PushTable(PSEdit_CopyMapping, 258, true);
  return 0;
}
// insplitok: line col -> line col
int Op_InSplitOk(PSExecFrame*, const PSObject*) {
  NEED_WRITABLE(b);
  int32_t line, col;
  int r = Split_MergedTokens(b, IntAt(1), IntAt(0), &line, &col);
  if (r) return r;
  PS_drop(2);
  PushInt(line);
  PushInt(col);
  return 0;
}

// ---- search --------------------------------------------------------------------------------------

// searchtext: l1 c1 l2 c2 pattern flags table -> line col n
int Op_SearchText(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  const PSObject* table = Top(0);
  const PSObject* pattern = Top(2);
  std::vector<uint16_t> widened;
  const uint16_t* codes = nullptr;
  int length = table->length;
  bool utf8 = false;
  if (PS_type(table) == PS_STRING) {
    if (length != 256) return Err(PS_Errors.rangecheck);
    widened.assign(table->value.bytes, table->value.bytes + 256);
    codes = widened.data();
  } else {
    if (length != 256 && length != 65535) return Err(PS_Errors.rangecheck);
    codes = table->value.units;
    utf8 = length == 65535;
  }
  int32_t line = SatLine(IntAt(6)), col = Col32(IntAt(5));
  bool refused = false;
  int n = 0;
  if (pattern->length > EDIT_SEARCH_MAXPATTERN * 6) refused = true;
  else
    n = Search_Text(b, IntAt(6), IntAt(5), IntAt(4), IntAt(3), pattern->value.bytes, pattern->length,
                    static_cast<int>(IntAt(1)), &line, &col, codes, length, utf8, &refused);
  if (refused) return Err(PS_Errors.rangecheck);
  if (n == 0) {
    int64_t l = IntAt(6), c = IntAt(5);
    line = SatLine(l);
    col = Col32(c);
  }
  PS_drop(7);
  PushInt(line);
  PushInt(col);
  PushInt(n);
  return 0;
}
// buffersearch: line col pattern|patterns flags table -> line col n
int Op_BufferSearch(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  const PSObject* table = Top(0);
  if (table->length != 256) return Err(PS_Errors.typecheck);
  const PSObject* f = Top(1);
  int flags = PS_type(f) == PS_BOOLEAN ? (f->value.i ? 1 : 0) : static_cast<int>(f->value.i);
  const PSObject* pattern = Top(2);
  int32_t line = SatLine(IntAt(4)), col = Col32(IntAt(3));
  int n;
  if (PS_type(pattern) == PS_STRING) {
    n = Buffer_Search(b, IntAt(4), IntAt(3), pattern->value.bytes, pattern->length, flags, &line, &col,
                      table->value.bytes);
  } else {
    std::vector<SearchPattern> pats;
    for (int i = 0; i < pattern->length; i++) {
      const PSObject& e = pattern->value.elements[i];
      if (PS_type(&e) != PS_STRING) return Err(PS_Errors.typecheck);
      pats.push_back(SearchPattern{e.value.bytes, e.length});
    }
    n = Buffer_SearchAny(b, IntAt(4), IntAt(3), pats.data(), static_cast<int>(pats.size()), flags, &line, &col,
                         table->value.bytes);
  }
  if (n == 0) {
    line = SatLine(IntAt(4));
    col = Col32(IntAt(3));
  }
  PS_drop(5);
  PushInt(line);
  PushInt(col);
  PushInt(n);
  return 0;
}

// ---- TeX scanning --------------------------------------------------------------------------------

// searchTeXgroup: l1 c1 l2 c2 -> l1 c1 l2 c2 kind
int Op_SearchTeXGroup(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int64_t l1 = IntAt(3), c1 = IntAt(2), l2 = IntAt(1), c2 = IntAt(0);
  int kind = Search_TeXGroup(b, &l1, &c1, &l2, &c2);
  PS_drop(4);
  PushInt(l1);
  PushInt(c1);
  PushInt(l2);
  PushInt(c2);
  PushInt(kind);
  return 0;
}
// checkTeXgroups: l1 c1 l2 c2 -> level
int Op_CheckTeXGroups(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int level = Check_TeXGroups(b, IntAt(3), IntAt(2), IntAt(1), IntAt(0));
  PS_drop(4);
  PushInt(level);
  return 0;
}

// The rows of a tabular between two positions, proc run for each with a mark, the row's start,
// the position after each top-level "&" and the row's end above it.
int Scan_Tabular(const PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, const PSObject& proc,
                 PSExecFrame* frame) {
  if (b->lineCount <= 0) return 0;
  TexPos p = TexScan_Clamp(b, l1, c1), e = TexScan_Clamp(b, l2, c2);
  int depth = PS_VStackCount;
  // Every push checks the room first: a tabular of many cells meets stackoverflow, not the end of
  // the stack.
  auto room = [](int n) { return PS_VStackCount + n <= PS_VSTACK_SIZE - 16; };
  auto pushPos = [&](TexPos q) {
    if (!room(2)) return false;
    PushInt(q.line);
    PushInt(q.col);
    return true;
  };
  auto pushMark = [&]() {
    if (!room(1)) return false;
    Push(PS_makemark());
    return true;
  };
  auto runRow = [&]() -> int {
    int s = Step(proc, frame);
    PS_cutdepth(depth);
    return s;  // 1 go on, 0 exit, <0 an error passed on
  };
  if (!pushMark() || !pushPos(p)) {
    PS_restoredepth(depth);
    return Err(PS_Errors.stackoverflow);
  }
  int level = 0;
  while (p.line < e.line || (p.line == e.line && p.col < e.col)) {
    int c = TexScan_CharAt(b, p);
    if (c < 0) break;
    int len = LineLength(b, static_cast<int32_t>(p.line));
    const uint8_t* t = LineText(LineAt(b, static_cast<int32_t>(p.line)));
    TexPos next = TexScan_Next(b, p);
    if (c == '&' && level == 0) {
      if (!pushPos(next)) {
        PS_restoredepth(depth);
        return Err(PS_Errors.stackoverflow);
      }
    } else if (c == '\\' && p.col < len) {
      if (p.col + 1 < len && t[p.col + 1] == '\\' && level == 0) {
        TexPos after{p.line, p.col + 2};
        if (!pushPos(after)) {
          PS_restoredepth(depth);
          return Err(PS_Errors.stackoverflow);
        }
        int s = runRow();
        if (s == 0) return 0;
        if (s < 0) return s;
        if (!pushMark() || !pushPos(after)) {
          PS_restoredepth(depth);
          return Err(PS_Errors.stackoverflow);
        }
        p = after;
        continue;
      }
      if (len - p.col - 1 >= 8 && memcmp(t + p.col + 1, "begin{", 6) == 0) level++;
      else if (len - p.col - 1 >= 6 && memcmp(t + p.col + 1, "end{", 4) == 0) level--;
      next = p.col + 1 < len ? TexPos{p.line, p.col + 2} : next;
    } else if (c == '{') {
      level++;
    } else if (c == '}') {
      if (--level < 0) {
        PS_message("ERROR: Scan_Tabular found extra '}' in scanned tabular", nullptr);
        PS_restoredepth(depth);
        return 0;
      }
    }
    p = next;
  }
  if (!pushPos(e)) {
    PS_restoredepth(depth);
    return Err(PS_Errors.stackoverflow);
  }
  int s = runRow();
  return s < 0 ? s : 0;
}

// scanLaTeXtabular: l1 c1 l2 c2 proc -> -
int Op_ScanLaTeXTabular(PSExecFrame* frame, const PSObject*) {
  NEED_BUFFER(b);
  Saved saved(5);
  PSObject proc = *Top(0);
  int64_t l1 = IntAt(4), c1 = IntAt(3), l2 = IntAt(2), c2 = IntAt(1);
  PS_drop(5);
  int r = Scan_Tabular(b, l1, c1, l2, c2, proc, frame);
  if (r > 0) return saved.Restore(r);
  return r;
}
// scanLaTeXtabularcolspec: l1 c1 l2 c2 n -> la ca lb cb
int Op_ScanLaTeXTabularColSpec(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int32_t la, ca, lb, cb;
  int64_t n = IntAt(0);
  if (Scan_Tabular_ColSpec(b, IntAt(4), IntAt(3), IntAt(2), IntAt(1), n - 1, &la, &ca) ||
      Scan_Tabular_ColSpec(b, IntAt(4), IntAt(3), IntAt(2), IntAt(1), n, &lb, &cb))
    return Err(PS_Errors.rangecheck);
  PS_drop(5);
  PushInt(la);
  PushInt(ca);
  PushInt(lb);
  PushInt(cb);
  return 0;
}
// skipTeXargument: l1 c1 l2 c2 -> line col true | false
int Op_SkipTeXArgument(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int32_t line, col;
  int found = Skip_TeXArgument(b, IntAt(3), IntAt(2), IntAt(1), IntAt(0), &line, &col);
  PS_drop(4);
  if (found) {
    PushInt(line);
    PushInt(col);
  }
  PushBool(found);
  return 0;
}
// skipTeXoptarg: l1 c1 l2 c2 delims -> line col
int Op_SkipTeXOptArg(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  const PSObject* d = Top(0);
  if (d->length % 2) return Err(PS_Errors.rangecheck);
  int32_t line = 0, col = 0;
  Skip_TeXOptArg(b, IntAt(4), IntAt(3), IntAt(2), IntAt(1), d->value.bytes, d->length, &line, &col);
  PS_drop(5);
  PushInt(line);
  PushInt(col);
  return 0;
}
// scanTeXcommand: l1 c1 l2 c2 -> line col name true | false
int Op_ScanTeXCommand(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  int32_t line, col;
  std::string name;
  int found = Scan_TeXCommand(b, IntAt(3), IntAt(2), IntAt(1), IntAt(0), &line, &col, &name);
  Saved saved(4);
  PS_drop(4);
  if (found) {
    PushInt(line);
    PushInt(col);
    if (int e = PushCopy(name.data(), name.size())) return saved.Restore(e);
  }
  PushBool(found);
  return 0;
}
// checkTeXcommand: line col -> name true | false
int Op_CheckTeXCommand(PSExecFrame*, const PSObject*) {
  NEED_BUFFER(b);
  std::string name;
  int found = Check_TeXCommand(b, IntAt(1), IntAt(0), &name);
  Saved saved(2);
  PS_drop(2);
  if (found) {
    if (int e = PushCopy(name.data(), name.size())) return saved.Restore(e);
  }
  PushBool(found);
  return 0;
}
