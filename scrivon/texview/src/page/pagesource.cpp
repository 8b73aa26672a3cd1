// Source specials of the page view's document, and TeX's logical lines on the editor's buffers.
#include "texview/pagesource.h"

#include <cstdio>
#include <cstring>

#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "editor/editor.h"
#include "pskernel/psmessage.h"
#include "pskernel/psutil.h"
#include "texview/pagestops.h"
#include "texview/texrun.h"

// Reads source file names out of DVI specials and ties TeX source positions to text in the
// editor's buffers. A file number here is the position of a special in the DVI data:
// Document_Special reads its text, Document_SourceName reduces that to a name, and TeXFile_Buffer
// looks for an open buffer with that path. Buffer_SourceProbe builds on this chain and remembers
// its last lookup until Forget_SourceProbe. Reading moves the shared DVI reader, so its mark is
// saved first and restored before returning.
bool Document_Special(DVI_Document* doc, int64_t position, char* out, int size) {
  if (!doc || position <= 0 || size < 1) return false;
  out[0] = 0;
  const DVIReaderMark mark = DVI_SaveReader();
  FILE* file = nullptr;
  if (doc->dvibuf) {
    DVI_ReadFromEngine(doc->dvibuf, position);
  } else if (doc->path && (file = fopen(doc->path, "rb"))) {
    DVI_ReadFrom(file, position);
  } else {
    DVI_RestoreReader(mark);
    return false;
  }
  bool ok = false;
  const uint8_t op = DVI_Get_Byte();
  if (op >= 239 && op <= 242) {
    // Opcodes 239 to 242 are DVI's xxx1 to xxx4, so op - 238 is the byte count of the length
    // field: 240 has a two-byte length.
    const uint32_t length = DVI_Get_Unsigned(op - 238);
    uint32_t k = 0;
    // Text that does not fit is cut at size - 1 characters, which still counts as success.
    for (; k < length && static_cast<int>(k) + 1 < size; k++) out[k] = static_cast<char>(DVI_Get_Byte());
    out[k] = 0;
    ok = true;
  }
  DVI_RestoreReader(mark);
  if (file) fclose(file);
  return ok;
}

bool Document_SourceName(int32_t file, char* out, int size) {
  if (!Document_Special(TeX_View.document, file, out, size)) return false;
  return Source_Special_File(out, size) != 0;
}

PSEditBuffer* TeXFile_Buffer(int32_t file) {
  if (file == 0) {
    PS_message("WARNING-TeXFile_Buffer: ", "TeXFile == 0");
    return nullptr;
  }
  char name[257];
  if (!Document_SourceName(file, name, sizeof name)) return nullptr;
  for (PSEditBuffer* b = Edit_Buffers; b; b = b->next)
    if (b->name && Compare_Path(b->name, name) == 0) return b;
  return nullptr;
}

// Line and column count from 0. With physical lines of 5 and 4 characters, column 7 becomes 7 - 6
// = 1 on the second; a column past the logical line lands at its end.
bool TextLine2Pos(const PSEditBuffer* b, int64_t line, int64_t column, int32_t* outLine, int32_t* outCol) {
  int32_t first, end;
  if (!b || !TextLine_Range(b, line, &first, &end)) return false;
  if (column < 0) column = 0;
  for (int32_t i = first; i < end; i++) {
    const int64_t length = b->index[i >> 8][i & 255]->length;
    if (column <= length || i + 1 == end) {
      *outLine = i;
      *outCol = static_cast<int32_t>(column < length ? column : length);
      return true;
    }
    column -= length + 1;  // the blank that joins it to the next physical line
  }
  return false;
}

namespace {
int32_t cachedFile = -1;
PSEditBuffer* cached = nullptr;
}  // namespace

void Forget_SourceProbe() {
  cachedFile = -1;
  cached = nullptr;
}

SourceProbe Buffer_SourceProbe(int32_t file, int32_t line, int32_t column) {
  // A failed lookup is remembered too, so a buffer opened later is found only after another file
  // number or Forget_SourceProbe.
  if (file != cachedFile) {
    cachedFile = file;
    cached = TeXFile_Buffer(file);
  }
  // A buffer found once may have gone since: take it again from the list when it is not there.
  bool alive = false;
  for (PSEditBuffer* b = Edit_Buffers; b && !alive; b = b->next) alive = b == cached;
  if (!alive) return PROBE_NONE;
  int32_t first, end;
  if (line < 1 || column < 1 || !TextLine_Range(cached, line - 1, &first, &end)) return PROBE_NONE;
  int64_t c = column - 1;
  for (int32_t i = first; i < end; i++) {
    const LineBody* body = cached->index[i >> 8][i & 255];
    if (c < body->length) return LineText(body)[c] == ' ' || LineText(body)[c] == '\t' ? PROBE_BLANK : PROBE_CHAR;
    // One past the last character is the line end; it counts as continued when another physical
    // line of the same logical line follows.
    if (c == body->length) return i + 1 < end ? PROBE_END_CONTINUED : PROBE_END;
    c -= body->length + 1;
  }
  return PROBE_NONE;
}
