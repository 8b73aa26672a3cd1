// The clipboard: copying buffer text as 16-bit units by the copy mapping, pasting 16-bit text by
// the paste mapping, the memory clipboard of hosts without windows, and the two guards that keep
// a control word from merging with the letters after it.
#include <algorithm>
#include <cstring>
#include <string>

#include "editor/editor.h"
#include "editor/psedit.h"
#include "editor/texedit.h"
#include "platform/msgbox.h"
#include "pskernel/psmessage.h"
#include "texscan_private.h"

// Copying gathers a buffer region into one string of 16-bit units and hands it to the clipboard
// through the Edit_Clipboard function table. Pasting runs the other way: a PasteStream turns units
// back into bytes, and Buffer_Insert pulls them one at a time. A mode kept in each mapping table
// chooses between UTF-8 conversion (2) and byte lookup (3). HasText, HasBitmap, GetText and
// SetText are called only between a successful Open and its Close. The TeX guards work on the
// buffer alone, reading category codes around an edit and adding a blank where needed.
bool Edit_MemoryClipboardLocked = false;
bool Edit_MemoryClipboardBitmap = false;
std::u16string Edit_MemoryClipboardText;

namespace {

bool MemOpen() { return !Edit_MemoryClipboardLocked; }
void MemClose() {}
bool MemHasText() { return !Edit_MemoryClipboardText.empty(); }
bool MemHasBitmap() { return Edit_MemoryClipboardBitmap; }
std::u16string MemGetText() { return Edit_MemoryClipboardText; }
void MemSetText(const std::u16string& text) {
  Edit_MemoryClipboardText = text;
  // New text replaces the whole contents, so a bitmap marked earlier no longer counts in
  // Clipboard_Status.
  Edit_MemoryClipboardBitmap = false;
}

void LockedBox() {
  platform::MessageBox("Clipboard Locked by another application.\n Try again later.", "Scrivon - Copy Tool - Error",
                       0, 0, platform::IconError);
}

// Entries 0 to 255 map bytes; the two after them hold the mode as a 32-bit number, low half first,
// so mode 3 is stored as 3, 0.
int32_t Mode(const uint16_t* mapping) {
  return static_cast<int32_t>(mapping[256] | (static_cast<uint32_t>(mapping[257]) << 16));
}
void SetMode(uint16_t* mapping, int32_t mode) {
  mapping[256] = static_cast<uint16_t>(mode & 0xFFFF);
  mapping[257] = static_cast<uint16_t>(static_cast<uint32_t>(mode) >> 16);
}

// Appends the UTF-8 text of one line as 16-bit units (characters above U+FFFF as surrogate
// pairs; a malformed byte stands for itself).
void DecodeUTF8(const uint8_t* t, int64_t n, std::u16string* out) {
  for (int64_t i = 0; i < n;) {
    uint32_t c = t[i];
    int len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // Bytes from 0xF8 up also pass the 0xE0 test above and would be taken as three-byte leads.
    if (c >= 0xF8) len = 1;
    // A sequence cut off by the end of the run counts as malformed, so each of its bytes goes out
    // alone.
    bool ok = len > 1 && i + len <= n;
    for (int k = 1; ok && k < len; k++) ok = (t[i + k] & 0xC0) == 0x80;
    if (!ok) {
      out->push_back(static_cast<char16_t>(c));
      i++;
      continue;
    }
    // Strips the length bits of the lead byte: E2 82 AC keeps 0x2, then 0x82, then 0x20AC.
    c &= 0xFF >> (len + 1);
    for (int k = 1; k < len; k++) c = (c << 6) | (t[i + k] & 0x3F);
    // U+1F600 leaves 0xF600 after the subtraction, which gives the pair D83D DE00.
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c > 0xFFFF ? 0xFFFD : c));
    }
    i += len;
  }
}

// The paste stream over 16-bit units: each read fills a 256-byte buffer as the mode says, and the
// bytes go out one by one.  A zero unit ends the text.
struct PasteStream {
  const char16_t* units;
  size_t count, pos;
  int mode;
  uint8_t buffer[256];
  // The bytes from next up to fill are still to be handed out; Read refills only when none are
  // left.
  int fill, next;
  // Byte for each 16-bit unit, filled in and used only in mode 3.
  uint8_t reverse[65536];

  bool Read() {
    fill = next = 0;
    if (pos >= count) return false;
    if (mode == 2) {
      // One character takes up to four bytes, so stopping at 252 keeps the last one inside the
      // 256-byte buffer.
      while (fill < 252 && pos < count) {
        uint32_t u = units[pos];
        if (u == 0) {
          // Shortening count makes the end permanent: later reads fail at once instead of going
          // past the zero.
          count = pos;
          break;
        }
        pos++;
        if (u >= 0xD800 && u < 0xDC00 && pos < count && units[pos] >= 0xDC00 && units[pos] < 0xE000) {
          u = 0x10000 + ((u - 0xD800) << 10) + (units[pos] - 0xDC00);
          pos++;
        } else if (u >= 0xD800 && u < 0xE000) {
          u = 0xFFFD;  // a lone surrogate
        }
        if (u < 0x80) {
          buffer[fill++] = static_cast<uint8_t>(u);
        } else if (u < 0x800) {
          buffer[fill++] = static_cast<uint8_t>(0xC0 | (u >> 6));
          buffer[fill++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
          buffer[fill++] = static_cast<uint8_t>(0xE0 | (u >> 12));
          buffer[fill++] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
          buffer[fill++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        } else {
          buffer[fill++] = static_cast<uint8_t>(0xF0 | (u >> 18));
          buffer[fill++] = static_cast<uint8_t>(0x80 | ((u >> 12) & 0x3F));
          buffer[fill++] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
          buffer[fill++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
        }
      }
    } else {
      while (fill < 256 && pos < count) {
        uint16_t u = units[pos];
        if (u == 0) {
          count = pos;
          break;
        }
        pos++;
        buffer[fill++] = reverse[u];
      }
    }
    return fill > 0;
  }
  // Must go on returning -1 after the end, because Buffer_Insert looks one byte ahead after a
  // carriage return and then asks again.
  static int Next(void* state) {
    auto* s = static_cast<PasteStream*>(state);
    if (s->next >= s->fill && !s->Read()) return -1;
    return s->buffer[s->next++];
  }
};

// A source of a single byte: the first call gives it, later calls give -1.
struct OneByte {
  int byte;
  static int Next(void* state) {
    auto* s = static_cast<OneByte*>(state);
    int c = s->byte;
    s->byte = -1;
    return c;
  }
};

// TeX category codes; the guards below test for 0 (escape), 10 (space) and 11 (letter).
inline int Cat(int c) { return PSEdit_CatCodes[c & 0xFFFF]; }

}  // namespace

EditClipboard Edit_Clipboard = {MemOpen, MemClose, MemHasText, MemHasBitmap, MemGetText, MemSetText};

void Edit_UseMemoryClipboard() {
  Edit_Clipboard = EditClipboard{MemOpen, MemClose, MemHasText, MemHasBitmap, MemGetText, MemSetText};
}

bool Copy_ToClipboard(PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2) {
  int32_t mode = Mode(PSEdit_CopyMapping);
  // Modes 0 and 1 become 3, and the change is written back to the table; any other mode except 2
  // refuses the copy.
  if (mode == 0 || mode == 1) {
    mode = 3;
    SetMode(PSEdit_CopyMapping, 3);
  }
  if (mode != 2 && mode != 3) return false;
  Pos_Clamp(b, l1, c1);
  Pos_Clamp(b, l2, c2);
  if (l2 < l1 || (l2 == l1 && c2 < c1)) {
    std::swap(l1, l2);
    std::swap(c1, c2);
  }
  // The size comes from the text itself, so no estimate can fall short of it.
  std::u16string text;
  // After clamping, l2 can be one past the last line; the last line is then copied with its line
  // end.
  for (int64_t line = l1; line <= l2 && line < b->lineCount; line++) {
    const LineBody* body = LineAt(b, static_cast<int32_t>(line));
    int64_t from = line == l1 ? c1 : 0, to = line == l2 ? c2 : body->length;
    if (to > from) {
      const uint8_t* t = LineText(body) + from;
      if (mode == 2) {
        DecodeUTF8(t, to - from, &text);
      } else {
        for (int64_t i = 0; i < to - from; i++) text.push_back(static_cast<char16_t>(PSEdit_CopyMapping[t[i]]));
      }
    }
    if (line < l2) {
      // A soft break stands for the blank that the wrap removed, so "ab" wrapped before "cd" is
      // copied as "ab cd".
      if (body->cont) text.push_back(u' ');
      else text.append(u"\r\n");
    }
  }
  // An empty region leaves the earlier clipboard contents in place.
  if (text.empty()) return false;
  if (!Edit_Clipboard.Open()) {
    LockedBox();
    return false;
  }
  Edit_Clipboard.SetText(text);
  Edit_Clipboard.Close();
  return true;
}

// Returns 0 for nothing usable or a locked clipboard, 1 for text, 2 for a bitmap. With both
// present, bitmapFirst decides.
int Clipboard_Status(bool bitmapFirst) {
  if (!Edit_Clipboard.Open()) {
    LockedBox();
    return 0;
  }
  bool text = Edit_Clipboard.HasText(), bitmap = Edit_Clipboard.HasBitmap();
  Edit_Clipboard.Close();
  if (bitmapFirst) return bitmap ? 2 : text ? 1 : 0;
  return text ? 1 : bitmap ? 2 : 0;
}

int Insert_ClipboardText(PSEditBuffer* b, int64_t line, int64_t col, const char16_t* units, size_t n,
                         int32_t* outLine, int32_t* outCol) {
  int32_t mode = Mode(PSEdit_PasteMapping);
  if (mode == 0 || mode == 1) {
    mode = 3;
    SetMode(PSEdit_PasteMapping, 3);
  }
  if (mode != 2 && mode != 3) return 0;
  // Taken from the heap because the reverse table alone is 64 KB. If this is refused, nothing is
  // inserted and the output position is not written.
  auto* s = static_cast<PasteStream*>(Edit_Alloc(sizeof(PasteStream), "PSEDIT"));
  if (!s) return 0;
  s->units = units;
  s->count = n;
  s->pos = 0;
  s->mode = mode;
  s->fill = s->next = 0;
  if (mode == 3) {
    // Units that no byte maps to are pasted as '?'. If several bytes share a unit, the highest
    // byte wins, since the loop runs upwards.
    memset(s->reverse, '?', sizeof s->reverse);
    for (int c = 0; c < 256; c++) s->reverse[PSEdit_PasteMapping[c]] = static_cast<uint8_t>(c);
  }
  int r = Buffer_Insert(b, line, col, EditSource{PasteStream::Next, s}, outLine, outCol);
  Edit_Free(s);
  return r;
}

// Unlike copying, a locked clipboard shows no box here and just returns 0.
int Insert_Clipboard(PSEditBuffer* b, int64_t line, int64_t col, int32_t* outLine, int32_t* outCol) {
  if (!Edit_Clipboard.Open()) return 0;
  int r = 0;
  if (Edit_Clipboard.HasText()) {
    std::u16string text = Edit_Clipboard.GetText();
    r = Insert_ClipboardText(b, line, col, text.data(), text.size(), outLine, outCol);
  }
  Edit_Clipboard.Close();
  return r;
}

// Adds a blank at col when a control word would run into the letters after it: in "\alphax" at
// column 6 the result is "\alpha x", with the output column at 7. Otherwise the output is the
// given position.
int Split_MergedTokens(PSEditBuffer* b, int64_t line, int64_t col, int32_t* outLine, int32_t* outCol) {
  *outLine = SatLine(line);
  *outCol = static_cast<int32_t>(std::clamp<int64_t>(col, INT32_MIN, INT32_MAX));
  if (line < 0 || line >= b->lineCount) return 0;
  const LineBody* body = LineAt(b, static_cast<int32_t>(line));
  const uint8_t* t = LineText(body);
  if (col < 1 || col >= body->length) return 0;
  if (Cat(t[col - 1]) != 11 || Cat(t[col]) != 11) return 0;
  int64_t i = col - 1;
  while (i >= 0 && Cat(t[i]) == 11) i--;
  // The letters must follow an escape character on the same line; a plain word is left whole.
  if (i < 0 || Cat(t[i]) != 0) return 0;
  PS_message("INFO: ", "Split merged tokens ...");
  OneByte blank{' '};
  return Buffer_Insert(b, line, col, EditSource{OneByte::Next, &blank}, outLine, outCol);
}

// Deletes a region unless Check_TeXGroups objects, and puts a blank in its place if a control word
// before it would meet a letter after it. Deleting "+" from "\alpha+x" gives "\alpha x". Both
// lines must exist, so a region ending past the last line is refused.
int Delete_TeXSafe(PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2) {
  if (l1 < 0 || l1 >= b->lineCount || l2 < 0 || l2 >= b->lineCount) return 0;
  if (Check_TeXGroups(b, l1, c1, l2, c2) != 0) return 0;
  const LineBody* first = LineAt(b, static_cast<int32_t>(l1));
  const uint8_t* t = LineText(first);
  bool risk = false;
  int64_t p = std::min<int64_t>(c1, first->length) - 1;
  while (p >= 0 && Cat(t[p]) == 11) p--;
  if (p >= 0 && Cat(t[p]) == 0) {
    PS_message("INFO: ", "There is TeX CS before deleted region");
    const LineBody* last = LineAt(b, static_cast<int32_t>(l2));
    risk = c2 >= 0 && c2 < last->length && Cat(LineText(last)[c2]) == 11;
  }
  // The region is just the one blank that ends the control word; deleting it would only mean
  // putting it back, so the buffer stays untouched.
  if (risk && l1 == l2 && c2 - c1 == 1 && c1 >= 0 && c1 < first->length && Cat(t[c1]) == 10) return 0;
  // The risk has to be settled before this call, which can free the line body that t points into.
  int r = Buffer_Delete(b, l1, c1, l2, c2);
  if (r || !risk) return r;
  int32_t el, ec;
  OneByte blank{' '};
  // With undo on, this record joins the deletion's in the open group, so one undo takes back both.
  return Buffer_Insert(b, l1, c1, EditSource{OneByte::Next, &blank}, &el, &ec);
}
