// Buffer files: loading, saving through a durable replace with backups, the auto-save copy,
// reloading a file changed on disk, and the line marks of the ".ddf" side file.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <string>

#include "edit_private.h"
#include "editor/editor.h"
#include "platform/ini.h"
#include "platform/msgbox.h"
#include "platform/savefile.h"
#include "platform/system.h"
#include "pskernel/pserrors.h"
#include "pskernel/psmessage.h"

// A negative value turns backups off. With 0 or 1 a process keeps one backup name per file and
// replaces that backup; above 1 a backup gets a name stamped with the time of the save.
int Edit_BackupCopies = 1000;
// When not 0, a reload sends the cursors of the buffer's views to the recorded change instead of
// to the first difference.
int Edit_AutoReloadMove2Change = 0;
LineMark Edit_MarkTable[EDIT_MAXMARKS];
int Edit_MarkCount = 0;

namespace {

int Err(uint32_t e) { return static_cast<int>(e); }

const char kMarksSection[] = "LineMarks";

// Reads a whole file; false when it cannot be opened or read to its end (`text` holds what was
// read).
bool ReadAll(const std::string& path, std::string& text) {
  text.clear();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// A file that can't be examined is recorded as time 0 and size 0, and Check_Files_Changed takes
// time 0 to mean that the file was absent before.
void Record(PSEditBuffer* b, const std::string& path) {
  uint32_t t = 0, s = 0;
  File_TimeSize(path.c_str(), &t, &s);
  b->fileTime = t;
  b->fileSize = s;
}

bool EndsWithLineEnd(const std::string& text) {
  return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

// The text inserted at (line, col) with the limits noted: false when the load stopped early or a
// line was broken, so the buffer no longer holds the file whole.
bool InsertText(PSEditBuffer* b, int32_t line, int32_t col, const std::string& text) {
  // Cleared first, so that a line broken by an earlier insertion isn't charged to this one.
  Edit_LongLineMet = false;
  int32_t el, ec;
  int r = Buffer_InsertBytes(b, line, col, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &el, &ec);
  bool whole = r == 0 && !Edit_LongLineMet;
  Edit_LongLineMet = false;
  return whole;
}

void RemoveEmptyLastLine(PSEditBuffer* b) {
  if (b->lineCount > 0 && LineAt(b, b->lineCount - 1)->length == 0) Delete_Lines(b, b->lineCount - 1, 1);
}

// A buffer that does not hold its file whole may not be saved over it.
void MarkCut(PSEditBuffer* b) {
  // BUF_READONLY is what makes Save_Buffer refuse and AutoSave_All pass over the buffer. Callers
  // assign the flags before they come here, since a later assignment would lose the mark.
  b->flags |= BUF_READONLY;
  b->flags &= ~BUF_UNDO;
  PS_message("WARNING: The file was not loaded whole; its buffer is read-only: ", b->name);
  platform::MessageBox(b->name, "I can't load entire file", 0, 0, platform::IconError);
}

}  // namespace

// Both values are cut to 32 bits, so they serve to notice a change, not to measure: a file of
// 4294967301 bytes reports 5. On failure the outputs are left untouched.
bool File_TimeSize(const char* path, uint32_t* time, uint32_t* size) {
  int64_t seconds;
  uint64_t bytes;
  if (!platform::FileTimeSize(path, &seconds, &bytes)) return false;
  *time = static_cast<uint32_t>(seconds);
  *size = static_cast<uint32_t>(bytes);
  return true;
}

std::string AutoSave_Name(const PSEditBuffer* b) { return std::string(b->name) + "-AutoSave"; }

void Clean_AutoSave(const PSEditBuffer* b) {
  // A name that starts with '*' belongs to a buffer without a file, so it has no copy to remove.
  if (b->name[0] == '*') return;
  std::string name = AutoSave_Name(b);
  if (!platform::PathExists(name)) return;
  PS_message("INFO: Cleaning autosave file: ", name.c_str());
  if (!platform::RemoveFile(name)) PS_message("ERROR: Can't clean autosave file: ", name.c_str());
}

// Gives the k-th candidate for a backup's name. With stamped names, k = 0 has no suffix, 1 adds B,
// 25 adds Z, 26 adds Z1 and 27 adds Z2. The stamp is kept between calls, so a search must start at
// k = 0 and then go upward, or it would use the time of an earlier save.
std::string Backup_Name(const PSEditBuffer* b, int k) {
  char text[96];
  int pid = platform::CurrentProcessId();
  // Here k has no effect and each call gives the same name, so the caller has to remove an
  // existing backup rather than try the next k.
  if (Edit_BackupCopies <= 1) {
    snprintf(text, sizeof text, ".Backup-%d", pid);
    return std::string(b->name) + text;
  }
  static int64_t stamp = 0;
  // The time of the save: taken when the first name is asked for.
  if (k == 0) stamp = time(nullptr);
  int t[6];
  platform::LocalTime(stamp, t);
  snprintf(text, sizeof text, ".Backup-%4d%02d%02d-%02d%02d%02d-%d", t[0], t[1], t[2], t[3], t[4], t[5], pid);
  std::string name = std::string(b->name) + text;
  if (k >= 1 && k <= 25) name += static_cast<char>('A' + k);
  // Past Z a number is added: a backup never takes the place of an existing file.
  if (k > 25) {
    name += 'Z';
    name += std::to_string(k - 25);
  }
  return name;
}

// Finds the side file and the key in it for a file. "/a/b.tex" gives "/a/b.ddf" with the key
// "tex", so files that differ only in extension share one side file. Without an extension, "/a/b"
// gives the same side file with the key ".".
void LineMarks_Place(const std::string& file, std::string* ddf, std::string* key) {
  size_t slash = file.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = file.rfind('.');
  // A dot before the last slash belongs to a directory: in "/a.d/b" the name is bare, and cutting
  // at that dot would lose the file's own name.
  const bool bare = dot == std::string::npos || dot < base;
  std::string place(file, 0, bare ? file.size() : dot);
  place += ".ddf";
  std::string name = bare ? std::string(1, '.') : file.substr(dot + 1);
  *ddf = std::move(place);
  *key = std::move(name);
}

int Parse_LineMarks(const char* value, LineMark* out, int max) {
  int count = 0;
  int64_t number = 0;
  int32_t marker = 0;
  for (const char* p = value; *p && count < max; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      // Holding the number at INT32_MAX after each digit keeps the next multiplication by ten
      // inside 64 bits, however long the run of digits, and makes the later cast exact.
      if (number > INT32_MAX) number = INT32_MAX;
    } else if (c == ':') {
      marker = static_cast<int32_t>(number);
      number = 0;
    } else if (c == ';') {
      out[count++] = LineMark{static_cast<int32_t>(number), marker};
      number = 0;
      marker = 0;
    } else if (c > ' ') {
      PS_message("ERROR: Invalid LineMark symbol: ", p);
    }
  }
  return count;
}

void Read_LineMarks(PSEditBuffer* b) {
  if (b->name[0] == '*') return;
  std::string ddf, key, value;
  LineMarks_Place(b->name, &ddf, &key);
  if (!platform::Ini_Get(ddf, kMarksSection, key.c_str(), value)) return;
  // The cut may fall inside an entry; the piece left over has no semicolon, so the parser drops
  // it.
  if (value.size() > 1024) value.resize(1024);
  static LineMark marks[EDIT_MAXMARKS];
  int n = Parse_LineMarks(value.c_str(), marks, EDIT_MAXMARKS);
  // With no entry read, the markers already in the buffer stay. They are cleared only when others
  // are about to take their place.
  if (n == 0) return;
  for (int32_t i = 0; i < b->lineCount; i++)
    if (LineAt(b, i)->marker) Set_LineMarker(b, i, 0);
  for (int k = 0; k < n; k++) {
    int32_t first, end;
    // The marker is stored as one byte and 0 means none, so a value outside 1 to 255 is passed
    // over instead of being cut to some other marker.
    if (marks[k].marker < 1 || marks[k].marker > 255) continue;
    // The side file counts text lines, while a long text line may take several buffer lines. The
    // mark goes on the first of them.
    if (!TextLine_Range(b, marks[k].line, &first, &end)) continue;
    if (LineAt(b, first)->length > 0) Set_LineMarker(b, first, static_cast<uint8_t>(marks[k].marker));
  }
}

// Takes the marks that the last Write_Region left in Edit_MarkTable, so it must follow the write
// of this same buffer with no other region written in between.
void Write_LineMarks(PSEditBuffer* b) {
  std::string ddf, key;
  LineMarks_Place(b->name, &ddf, &key);
  if (Edit_MarkCount == 0) {
    // No marks: a stale entry goes, and no side file is made for none.
    std::string old;
    if (platform::Ini_Get(ddf, kMarksSection, key.c_str(), old)) platform::Ini_WriteString(ddf, kMarksSection, key.c_str(), nullptr);
    return;
  }
  std::string value;
  for (int k = 0; k < Edit_MarkCount && value.size() < 1024; k++) {
    char entry[32];
    snprintf(entry, sizeof entry, "%d:%d;", Edit_MarkTable[k].marker, Edit_MarkTable[k].line);
    value += entry;
  }
  std::string error;
  if (!platform::Ini_WriteString(ddf, kMarksSection, key.c_str(), value.c_str(), &error))
    PS_message("ERROR: Can't write the line marks: ", (ddf + ": " + error).c_str());
}

// Sends the text between two positions to put and returns the number of bytes, or -1 as soon as
// put fails. As a side effect it refills the line-marks table, with lines counted from the start
// of the region. An empty or reversed region writes nothing and returns 0.
int64_t Write_Region(PSEditBuffer* b, int64_t l1, int64_t c1, int64_t l2, int64_t c2, bool crlf,
                     bool (*put)(void* state, const uint8_t* bytes, size_t n), void* state) {
  Pos_Clamp(b, l1, c1);
  Pos_Clamp(b, l2, c2);
  // Reset before the early return, so that an empty region doesn't leave the marks of an earlier
  // write behind.
  Edit_MarkCount = 0;
  if (!(l1 < l2 || (l1 == l2 && c1 < c2))) return 0;
  int64_t written = 0;
  int32_t logical = 0;
  static const uint8_t kCrLf[] = {'\r', '\n'}, kBlank[] = {' '};
  for (int64_t i = l1; i < l2; i++) {
    const LineBody* body = LineAt(b, static_cast<int32_t>(i));
    if (body->marker && Edit_MarkCount < EDIT_MAXMARKS) Edit_MarkTable[Edit_MarkCount++] = LineMark{logical, body->marker};
    int64_t from = i == l1 ? c1 : 0;
    if (body->length > from && !put(state, LineText(body) + from, static_cast<size_t>(body->length - from))) return -1;
    written += body->length - from;
    // The file's last line had no line end: it gets none.
    if (i == b->lineCount - 1 && b->noFinalLineEnd && l2 == b->lineCount && !body->cont) break;
    // A continued buffer line is only part of a text line: a blank joins it to the next one, and
    // the text line count stays where it is. Reload_Buffer expects the same blank when it
    // compares.
    if (body->cont) {
      if (!put(state, kBlank, 1)) return -1;
      written++;
    } else {
      // Starting one byte into kCrLf leaves the line feed alone.
      if (!put(state, crlf ? kCrLf : kCrLf + 1, crlf ? 2 : 1)) return -1;
      written += crlf ? 2 : 1;
      logical++;
    }
  }
  // The loop above stops before line l2, so its first c2 bytes are written here. When l2 equals
  // the line count there is no such line to read. A region from 4,2 to 4,7 skips the loop and
  // writes the five bytes of columns 2 to 6.
  if (l2 < b->lineCount && c2 > 0) {
    const LineBody* body = LineAt(b, static_cast<int32_t>(l2));
    int64_t from = l1 == l2 ? c1 : 0;
    int64_t to = std::min<int64_t>(c2, body->length);
    if (to > from && !put(state, LineText(body) + from, static_cast<size_t>(to - from))) return -1;
    written += std::max<int64_t>(0, to - from);
  }
  return written;
}

// Returns the buffer for a name, null if none can be made. A buffer already open is moved to the
// front of the list and its file isn't read again. Otherwise the text comes from the file or, if
// the user agrees, from its AutoSave copy.
PSEditBuffer* Load_Buffer(const char* name) {
  if (PSEditBuffer* found = Find_Buffer(name)) {
    PSEditBuffer** p = &Edit_Buffers;
    while (*p != found) p = &(*p)->next;
    *p = found->next;
    found->next = Edit_Buffers;
    Edit_Buffers = found;
    return found;
  }
  PSEditBuffer* b = Buffer_New(name);
  if (!b) return nullptr;
  if (name[0] == '*') {
    // BUF_NOTBACKED keeps such a buffer out of saving and out of the check for changed files.
    b->flags = (Edit_Defaults.flags & ~BUF_UNDO) | BUF_NOFILEONDISK | BUF_BACKEDUP | BUF_NOTBACKED;
    return b;
  }
  std::string file = name, source = name;
  bool fromCopy = false;
  std::string copy = AutoSave_Name(b);
  if (platform::FileExists(copy)) {
    std::string text = "Scrivon or Windows system has been damaged when editing\nthe file `" + file +
                       "'.\n\nHowever, there is AutoSave file which may be used to recover your work.\n\nDo you "
                       "want to recover your work by loading this AutoSave file ?";
    if (platform::MessageBox(text.c_str(), "AutoRecovery Save", 1, 0, platform::IconQuestion) == 1) {
      source = copy;
      fromCopy = true;
    }
  }
  if (!platform::PathExists(source)) {
    // An absent file still gives a buffer, empty and with time 0. BUF_BACKEDUP is set because
    // there is no earlier text to back up.
    b->fileTime = b->fileSize = 0;
    b->flags = Edit_Defaults.flags | BUF_NOFILEONDISK | BUF_BACKEDUP;
    if (Edit_Hooks.Load_File_Notify) Edit_Hooks.Load_File_Notify(b, name);
    return b;
  }
  // A restored copy records its file's own time and size, so that the file check does not put the
  // file's text in place of the restored one before it is saved.
  Record(b, platform::PathExists(file) ? file : source);
  PS_message("Load file: ", source.c_str());
  // Zeroed before the insertion because the count is looked at afterwards: if it is still 0,
  // BUF_CRLF is dropped and the file is saved with plain line feeds.
  b->crCount = 0;
  std::string text;
  bool readWhole = ReadAll(source, text);
  // Undo is off while the text goes in, so that undo can't take the user back to an empty buffer.
  // The flags are assigned afresh afterwards, which also drops whatever the insertion set in them.
  b->flags = Edit_Defaults.flags & ~(BUF_UNDO | BUF_NOTBACKED);
  bool whole = InsertText(b, 0, 0, text) && readWhole;
  b->noFinalLineEnd = !text.empty() && !EndsWithLineEnd(text);
  b->flags = Edit_Defaults.flags & ~BUF_NOTBACKED;
  // The restored text differs from what the file holds, and without this flag Save_Buffer would
  // return without writing it.
  if (fromCopy) b->flags |= BUF_MODIFIED;
  // The second test matters for a restored copy whose file is gone: a missing file must not make
  // the buffer read-only.
  if (!platform::IsWritable(file) && platform::PathExists(file)) {
    PS_message("WARNING: Readonly file: ", name);
    b->flags &= ~BUF_UNDO;
    b->flags |= BUF_READONLY;
  }
  if (b->crCount == 0) b->flags &= ~BUF_CRLF;
  if (!whole) MarkCut(b);
  // A modLine equal to the line count stands for no change; Reload_Buffer and PSEdit_UpdateView
  // test for a smaller value.
  b->modLine = b->lineCount;
  b->modCol = 0;
  b->editCount = 0;
  Read_LineMarks(b);
  if (Edit_Hooks.Load_File_Notify) Edit_Hooks.Load_File_Notify(b, name);
  return b;
}

namespace {

bool PutToSave(void* state, const uint8_t* bytes, size_t n) { return static_cast<platform::SaveFile*>(state)->Write(bytes, n); }

}  // namespace

// Picks a backup name, writes the whole buffer through SaveFile and commits it, and only then
// updates the flags, the recorded time and the marks. An unmodified buffer returns 0 without
// touching the disk. After a failure BUF_MODIFIED is still set, so a later call tries again.
int Save_Buffer(PSEditBuffer* b, bool cleanAutoSave) {
  if (b->flags & (BUF_NOTBACKED | BUF_READONLY)) return Err(PS_Errors.invalidaccess);
  if (!(b->flags & BUF_MODIFIED)) return 0;
  PS_message("INFO: Saving modified file: ", b->name);
  std::string file = b->name, backup;
  // BUF_BACKEDUP is set after the first successful save, so later saves of the buffer make no
  // further backup while the flag stays.
  if (!(b->flags & BUF_BACKEDUP) && Edit_BackupCopies >= 0 && platform::PathExists(file)) {
    if (Edit_BackupCopies <= 1) {
      backup = Backup_Name(b, 0);
      if (platform::PathExists(backup) && !platform::RemoveFile(backup)) return Err(PS_Errors.invalidaccess);
    } else {
      for (int k = 0;; k++) {
        backup = Backup_Name(b, k);
        if (!platform::PathExists(backup)) break;
      }
    }
  }
  platform::SaveFile save;
  if (!save.Begin(file)) {
    PS_message("ERROR: Can't save the file: ", save.Error().c_str());
    return Err(PS_Errors.ioerror);
  }
  int64_t n = Write_Region(b, 0, 0, b->lineCount, 0, (b->flags & BUF_CRLF) != 0, PutToSave, &save);
  if (n < 0 || !save.Commit(backup)) {
    PS_message("ERROR: Can't save the file: ", save.Error().c_str());
    save.Abort();
    return Err(PS_Errors.ioerror);
  }
  b->flags |= BUF_BACKEDUP;
  Record(b, file);
  b->flags &= ~BUF_MODIFIED;
  // Uses the marks table just filled by the Write_Region above.
  Write_LineMarks(b);
  if (cleanAutoSave) Clean_AutoSave(b);
  return 0;
}

// Writes each modified, writable buffer to its own file through Save_Buffer and returns how many
// succeeded. One failure doesn't stop the rest.
int AutoSave_All(bool cleanAutoSave) {
  int count = 0;
  for (PSEditBuffer* b = Edit_Buffers; b; b = b->next) {
    if ((b->flags & BUF_MODIFIED) && !(b->flags & (BUF_READONLY | BUF_NOTBACKED)) && Save_Buffer(b, cleanAutoSave) == 0)
      count++;
  }
  return count;
}

int Reload_Buffer(PSEditBuffer* b, uint32_t fileTime, uint32_t fileSize) {
  PS_message("INFO: Reloading changed file: ", b->name);
  std::string text;
  if (!ReadAll(b->name, text)) {
    PS_message("ERROR: Can't open the file: ", b->name);
    return 0;
  }
  if (fileTime == 0) File_TimeSize(b->name, &fileTime, &fileSize);
  // The first difference between the buffer and the file.
  size_t at = 0;
  int32_t line = 0, col = 0;
  bool same = false;
  for (;;) {
    // The buffer has run out: it equals the file only if the file has ended too, otherwise the
    // rest of the file is added at the end.
    if (line >= b->lineCount) {
      same = at == text.size();
      col = 0;
      break;
    }
    const LineBody* body = LineAt(b, line);
    int k = 0;
    while (k < body->length && at < text.size() && static_cast<uint8_t>(text[at]) == LineText(body)[k]) {
      k++;
      at++;
    }
    if (k < body->length) {
      col = k;
      break;
    }
    col = k;
    if (body->cont) {
      if (at < text.size() && text[at] == ' ') {
        at++;
        line++;
        continue;
      }
      break;
    }
    if (at == text.size() && line == b->lineCount - 1) {
      same = true;
      break;
    }
    // Either kind of line end matches, so a file whose line feeds merely became CR LF pairs counts
    // as unchanged.
    if (at < text.size() && text[at] == '\n') {
      at++;
    } else if (at + 1 < text.size() && text[at] == '\r' && text[at + 1] == '\n') {
      at += 2;
    } else {
      break;
    }
    line++;
  }
  if (same) {
    // The text is the same, but the marks in the side file may have changed. Recording the time
    // and size keeps the next check from comparing again.
    Read_LineMarks(b);
    b->fileTime = fileTime;
    b->fileSize = fileSize;
    return 0;
  }
  char info[96];
  snprintf(info, sizeof info, "INFO: Reload_Buffer sync: l=%d, c=%d, ch=%d, fn=", line, col,
           at < text.size() ? static_cast<uint8_t>(text[at]) : -1);
  PS_message(info, b->name);
  // An empty file may be one that another program is just rewriting. The time and size are not
  // recorded, so the next check looks at it again.
  if (line == 0 && col == 0 && text.empty()) {
    PS_message("WARNING: Avoid loading empty file: ", b->name);
    return 0;
  }
  if (b->flags & BUF_MODIFIED) {
    std::string q = std::string("The file `") + b->name +
                    "' has been changed on disk, and its buffer holds edits that are not saved.\n\nDo you want to "
                    "load the file's new text in place of your edits ?";
    if (platform::MessageBox(q.c_str(), "File Changed", 1, 0, platform::IconQuestion) != 1) {
      // The refused version is recorded as seen, so the question isn't repeated until the file
      // changes once more.
      b->fileTime = fileTime;
      b->fileSize = fileSize;
      return 0;
    }
  }
  uint32_t flags = b->flags;
  // The reload is one undo group: undo brings the text before it back.
  Group_Undo(b);
  // Undo is switched on for the reload whenever the buffer has an undo ring, even if the flag was
  // off. The saved flags are put back below, before MarkCut adds its own.
  if (b->undoRing) b->flags |= BUF_UNDO;
  Buffer_Delete(b, line, col, b->lineCount, 0);
  std::string rest = text.substr(at);
  bool whole = InsertText(b, line, col, rest);
  // Text put into the last line ends with its line end: no empty line after it.  (Inserted at the
  // end of the buffer it makes none.)
  if (col > 0 && EndsWithLineEnd(rest)) RemoveEmptyLastLine(b);
  Group_Undo(b);
  b->flags = flags;
  b->noFinalLineEnd = !text.empty() && !EndsWithLineEnd(text);
  if (!whole) MarkCut(b);
  Read_LineMarks(b);
  b->fileTime = fileTime;
  b->fileSize = fileSize;
  bool toChange = Edit_AutoReloadMove2Change && b->modLine < b->lineCount;
  for (Viewport* v = b->firstView; v; v = v->next) {
    bool moved = false;
    if (toChange) {
      v->cursor = EditPos{b->modLine, b->modCol};
      // A cursor before the first difference still stands on unchanged text and stays. One beyond
      // it may point at text that is gone, so it goes to the difference.
      moved = true;
    } else if (v->cursor.line > line || (v->cursor.line == line && v->cursor.col > col)) {
      v->cursor = EditPos{line, SatCol(col)};
      moved = true;
    }
    if (moved && Edit_Hooks.Update) Edit_Hooks.Update(v);
  }
  return 1;
}

// Reloads the buffers whose file has another time or size than recorded, an older time included,
// and returns how many got new text. A null name checks them all; otherwise names are compared
// without regard to case.
int Check_Files_Changed(const char* name) {
  int count = 0;
  for (PSEditBuffer* b = Edit_Buffers; b;) {
    PSEditBuffer* next = b->next;
    if (!(b->flags & BUF_NOTBACKED) && b->name[0] != '*' && (!name || !strcasecmp(name, b->name))) {
      uint32_t t, s;
      if (!File_TimeSize(b->name, &t, &s)) {
        PS_message(b->fileTime ? "ERROR: Can't access the file: " : "WARNING: Still absent file: ", b->name);
      } else if (t != b->fileTime || s != b->fileSize) {
        if (Reload_Buffer(b, t, s)) {
          if (Edit_Hooks.InvalidateBuffer) Edit_Hooks.InvalidateBuffer(b);
          count++;
        }
      }
    }
    b = next;
  }
  return count;
}
