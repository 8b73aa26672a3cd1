// File slots: string and string-array streams, disk files, seeking, the slot table's limit and
// reclaiming, closing along close links, and file objects of reused slots.
#include <cstdio>
#include <string>
#include <vector>

#include "interp.h"
#include "testsupport.h"

namespace {

using it::Interp;
using it::RunPS;
using kt::MessageCapture;

// PS_Errors holds unsigned ids, while the functions return them as int; the cast lets the two be
// compared.
int Err(uint32_t id) { return static_cast<int>(id); }

// Reads from the current position and leaves the stream at its end. The character stays an int
// until it is tested, so a byte of 255 is not taken for the end.
std::string ReadAll(PSFile* f) {
  std::string s;
  for (int c; (c = PS_getc(f)) >= 0;) s.push_back(static_cast<char>(c));
  return s;
}

PSObject Str(const char* text) { return kt::String(text); }

TEST_F(Interp, StringStreamPositionAndSeek) {
  const char* text = "0123456789";
  int slot;
  ASSERT_EQ(PS_stringfile(reinterpret_cast<const uint8_t*>(text), 10, &slot), 0);
  PSFile* f = PS_fileslot(slot);
  EXPECT_STREQ(f->name, "StringDecode");
  EXPECT_TRUE(f->flags & PS_FILE_NOWRITE);
  char buffer[4];
  EXPECT_EQ(PS_read(f, buffer, 4), 4);
  EXPECT_EQ(PS_fileposition(f), 4);
  // Seeking before the start succeeds and stops at 0.
  EXPECT_EQ(PS_seek(f, -3), 1);
  EXPECT_EQ(PS_fileposition(f), 0);
  EXPECT_EQ(PS_seek(f, 7), 1);
  EXPECT_EQ(ReadAll(f), "789");
  // Seeking past the 10 bytes succeeds too; it is the next read that reports the end.
  EXPECT_EQ(PS_seek(f, 99), 1);
  EXPECT_EQ(PS_getc(f), -1);
  EXPECT_EQ(PS_putc(f, 'x'), -1);  // a read stream cannot be written
  EXPECT_EQ(PS_closefile(slot), 0);
  // The pointer still leads to the slot after the close, and a free slot reads as ended.
  EXPECT_EQ(PS_getc(f), -1);  // free now
  EXPECT_EQ(PS_closefile(256), Err(PS_Errors.typecheck));
  EXPECT_EQ(PS_closefile(-1), Err(PS_Errors.typecheck));
}

TEST_F(Interp, StringArrayStreams) {
  PSObject array;
  ASSERT_EQ(PS_newarray(&array, 3), 0);
  PSObject a = Str("abc"), b = Str("de"), c = Str("");
  PS_put(&array, 0, &a);
  // The empty string sits between the other two, so the stream has to step over it instead of
  // taking it for the end.
  PS_put(&array, 1, &c);
  PS_put(&array, 2, &b);
  int slot;
  ASSERT_EQ(PS_stringarrayfile(&array, 0, &slot), 0);
  PSFile* f = PS_fileslot(slot);
  EXPECT_STREQ(f->name, "StringArrayDecode");
  EXPECT_EQ(ReadAll(f), "abcde");
  EXPECT_EQ(PS_fileposition(f), 5);
  EXPECT_TRUE(f->exhausted);
  // Seeking works after the end was reached and across strings: with 3 bytes in the first string
  // and none in the second, position 4 is the second byte of "de".
  EXPECT_EQ(PS_seek(f, 4), 1);
  EXPECT_EQ(ReadAll(f), "e");
  EXPECT_EQ(PS_seek(f, 0), 1);
  EXPECT_EQ(ReadAll(f), "abcde");
  PS_closefile(slot);
  // The sfnts rule drops the padding byte of odd-length strings.
  ASSERT_EQ(PS_stringarrayfile(&array, 1, &slot), 0);
  // "abc" has 3 bytes and loses its c; "de" has 2 and stays whole.
  EXPECT_EQ(ReadAll(PS_fileslot(slot)), "abde");
  PS_closefile(slot);
  // A plain string makes a string stream; anything but strings is refused.
  ASSERT_EQ(PS_stringarrayfile(&a, 0, &slot), 0);
  EXPECT_EQ(ReadAll(PS_fileslot(slot)), "abc");
  PS_closefile(slot);
  PSObject n = PS_makeint(1);
  PS_put(&array, 1, &n);
  // The array now holds a number between two strings, and one such element is enough to refuse it.
  EXPECT_EQ(PS_stringarrayfile(&array, 0, &slot), Err(PS_Errors.typecheck));
  EXPECT_EQ(PS_stringarrayfile(&n, 0, &slot), Err(PS_Errors.typecheck));
}

TEST_F(Interp, DiskFiles) {
  std::string dir = testsupport::MakeTempDir("psfile");
  std::string path = dir + "/data.bin";
  int slot;
  ASSERT_EQ(PS_file(path.c_str(), "wb", &slot), 0);
  PSFile* f = PS_fileslot(slot);
  EXPECT_TRUE(PS_isdiskfile(f));
  EXPECT_EQ(std::string(f->name), path);
  std::string text(1000, 'a');
  // The letters repeat every 26 bytes, so a position wrong by less than that reads a different
  // letter.
  for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('a' + i % 26);
  PS_write(f, text.data(), static_cast<int>(text.size()));
  // The position counts every byte written, before the file is closed.
  EXPECT_EQ(PS_fileposition(f), 1000);
  EXPECT_EQ(PS_getc(f), -1);  // a write stream cannot be read
  // Closing must come before ReadFile, since bytes may still be buffered until then.
  PS_closefile(slot);
  EXPECT_EQ(testsupport::ReadFile(path), text);

  ASSERT_EQ(PS_file(path.c_str(), "rb", &slot), 0);
  f = PS_fileslot(slot);
  EXPECT_EQ(ReadAll(f), text);
  EXPECT_EQ(PS_seek(f, 260), 1);
  EXPECT_EQ(PS_getc(f), text[260]);
  EXPECT_EQ(PS_fileposition(f), 261);
  PS_closefile(slot);

  // Windows separators in a path are read as this system's.
  std::string windows = dir + "\\data.bin";
  ASSERT_EQ(PS_file(windows.c_str(), "rb", &slot), 0);
  PS_closefile(slot);
  EXPECT_EQ(PS_file((dir + "/missing").c_str(), "rb", &slot), Err(PS_Errors.undefinedfilename));
  testsupport::RemoveTree(dir);
}

TEST_F(Interp, AllSlotsInUseThenAnExhaustedOneIsReclaimed) {
  std::vector<int> slots;
  const uint8_t text[] = "x";
  // Needs the whole table to be available, so a slot left open by other code would make the count
  // below fall short.
  for (int i = 0; i < PS_MAXFILES; i++) {
    int slot;
    if (PS_stringfile(text, 1, &slot) != 0) break;
    slots.push_back(slot);
  }
  ASSERT_EQ(slots.size(), static_cast<size_t>(PS_MAXFILES));
  {
    MessageCapture capture;
    int slot;
    // None of the streams has been read, so none counts as ended and there is nothing to take
    // back.
    EXPECT_EQ(PS_stringfile(text, 1, &slot), Err(PS_Errors.limitcheck));
    EXPECT_TRUE(capture.Has("WARNING: No more files for: PS_stringfile"));
    EXPECT_TRUE(capture.Has("Info: 0: SL=0, Name=StringDecode Count=1"));
    EXPECT_TRUE(capture.Has("Info: End of List"));
  }
  // One stream that reached its end (and has nothing buffered) may be taken back.
  PSFile* done = PS_fileslot(slots[10]);
  // Sets by hand what reading to the end would leave: the end seen, and no bytes between cur and
  // limit.
  done->exhausted = 1;
  done->cur = done->limit;
  // Kept before the next open, which changes the slot in place; done points to the same slot
  // afterwards.
  uint16_t generation = done->generation;
  int slot;
  ASSERT_EQ(PS_stringfile(text, 1, &slot), 0);
  EXPECT_EQ(slot, slots[10]);
  EXPECT_EQ(PS_fileslot(slot)->generation, generation + 1);
  // slots[10] now belongs to the new stream, so this loop closes that one as well.
  for (int s : slots) PS_closefile(s);
}

// A filter-like slot over a source: closing it closes the source along the close link, unless
// the source was closed and its slot handed out again meanwhile.
int Filter(int source) {
  int slot = PS_newfile("TestFilter");
  PSFile* f = PS_fileslot(slot);
  // A level of 0 or more marks the slot as in use; a closed slot has a negative one, which the
  // tests below check.
  f->savelevel = 0;
  f->flags = PS_FILE_NOWRITE;
  f->source = source;
  // Closing compares this copy with the source's generation at that time to tell whether the slot
  // still holds the same stream.
  f->sourcegeneration = PS_fileslot(source)->generation;
  // The link is the slot number plus one, so source 0 is stored as 1.
  f->closelink = static_cast<uint32_t>(source + 1);
  return slot;
}

TEST_F(Interp, ClosingAFilterClosesItsSourceOnlyWhileItIsTheSame) {
  const uint8_t text[] = "abc";
  int source;
  ASSERT_EQ(PS_stringfile(text, 3, &source), 0);
  int filter = Filter(source);
  PS_closefile(filter);
  EXPECT_LT(PS_fileslot(source)->savelevel, 0);

  ASSERT_EQ(PS_stringfile(text, 3, &source), 0);
  filter = Filter(source);
  // The source is closed while the filter still names it. The next open takes the same slot under
  // a new generation, so closing the filter must leave it alone.
  PS_closefile(source);
  int occupant;
  ASSERT_EQ(PS_stringfile(text, 3, &occupant), 0);
  ASSERT_EQ(occupant, source);  // the first free slot
  PS_closefile(filter);
  EXPECT_GE(PS_fileslot(occupant)->savelevel, 0);  // the new occupant stays open
  PS_closefile(occupant);
}

TEST_F(Interp, FileObjectsOfReusedSlotsReachNothing) {
  const uint8_t text[] = "abc";
  int slot;
  ASSERT_EQ(PS_stringfile(text, 3, &slot), 0);
  PSObject file = PS_fileobject(slot);
  EXPECT_EQ(PS_objfile(&file), PS_fileslot(slot));
  PS_closefile(slot);
  // The object is dead as soon as its slot is closed, and it stays dead when the slot is used
  // again, because the generation it was made with no longer matches.
  EXPECT_EQ(PS_objfile(&file), nullptr);
  int again;
  ASSERT_EQ(PS_stringfile(text, 3, &again), 0);
  ASSERT_EQ(again, slot);
  EXPECT_EQ(PS_objfile(&file), nullptr);
  PSObject fresh = PS_fileobject(again);
  EXPECT_EQ(PS_objfile(&fresh), PS_fileslot(again));
  PSObject none = PS_fileobject(PS_NOFILE);
  EXPECT_EQ(PS_objfile(&none), nullptr);
  PS_closefile(again);
}

TEST_F(Interp, RestoreClosesSlotsOpenedAfterTheSave) {
  const uint8_t text[] = "abc";
  int level = PS_save();
  int slot;
  ASSERT_EQ(PS_stringfile(text, 3, &slot), 0);
  // The slot records the save level it was opened at, and restore closes those above the level it
  // returns to.
  EXPECT_EQ(PS_fileslot(slot)->savelevel, 1);
  // PostScript's restore fails while the stack holds composite objects newer than the save, so the
  // stack is emptied first.
  PS_VStackCount = 0;
  ASSERT_EQ(PS_restore(level, 0), 0);
  EXPECT_LT(PS_fileslot(slot)->savelevel, 0);
}

TEST_F(Interp, FileOperatorsFromPostScript) {
  std::string dir = testsupport::MakeTempDir("psfileops");
  std::string path = dir + "/out.txt";
  std::string program = "(" + path + ") (w) file dup (line one\\nline\\rtwo) writestring closefile " +
                        "/f (" + path + ") (r) file def f 20 string readline pop f 20 string readline pop " +
                        "f 20 string readline";
  ASSERT_EQ(RunPS(program), 0);
  // readline ends a line at the newline and at the carriage return alike. The last line has
  // neither, so it comes with false; the flags of the first two were popped.
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"(line one)", "(line)", "(two)", "false"}));
  ASSERT_EQ(RunPS("(" + path + ") status"), 0);
  EXPECT_EQ(it::Stack().size(), 5u);
  // The second of the five results is the size: 8 + 1 + 4 + 1 + 3 = 17 bytes.
  EXPECT_EQ(it::Stack()[1], "17");
  ASSERT_EQ(RunPS("(" + dir + "/none) status (" + dir + ") fileisdir"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"false", "true"}));
  EXPECT_EQ(RunPS("{ (" + path + ") (rb) file } stopped $error /errorname get"), 0);
  // PS_file takes "rb" from C, but the operator refuses it. The two operands, true and the error
  // name make four.
  ASSERT_EQ(it::Stack().size(), 4u);  // the operands came back
  EXPECT_EQ(it::Stack()[3], "/invalidaccess");
  ASSERT_EQ(RunPS("(" + path + ") (r) file dup 5 setfileposition dup fileposition exch read pop"), 0);
  // Offset 5 in "line one" is the o, code 111; the popped value is read's true.
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"5", "111"}));
  ASSERT_EQ(RunPS("(" + path + ") (r) file dup flushfile read"), 0);
  // flushfile on a file being read skips to its end, so read finds no byte and gives false alone.
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"false"}));
  // The copy is closed before it is read back. Its bytes match the original, with both kinds of
  // line end unchanged.
  ASSERT_EQ(RunPS("(" + path + ") (r) file (" + dir + "/copy) (w) file copy closefile"), 0);
  EXPECT_EQ(testsupport::ReadFile(dir + "/copy"), "line one\nline\rtwo");
  testsupport::RemoveTree(dir);
}

}  // namespace
