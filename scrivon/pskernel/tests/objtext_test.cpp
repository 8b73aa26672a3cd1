// Objects as text: the display text of every type and the source form of writeobject.
#include <cstring>
#include <string>
#include <vector>

#include "kernel_test.h"

namespace {

using kt::Kernel;

// The braces zero the fields that are not set here, so the value is null unless a caller fills it
// in. The cases "-dict:NULL-", "-e:0,0-" and "-f:0,0-" rely on that.
PSObject Tagged(uint8_t tag, uint16_t length = 0) {
  PSObject o{};
  o.tag = tag;
  o.length = length;
  return o;
}

// The object points at the caller's storage and copies nothing, so the body has to live as long as
// the object is in use. The length is given by hand, which lets a string body hold NUL bytes.
PSObject Of(uint8_t tag, void* body, uint16_t length = 0) {
  PSObject o = Tagged(tag, length);
  o.value.ptr = body;
  return o;
}

// Fixture that puts two entries into systemdict, because the printers find a name for an operator
// procedure or a dictionary by what systemdict holds. With the entries the texts are ".myproc."
// and "-statusdict:0/32-"; an object without one falls back to ".unonymous-operator." or
// "-dict:1/4-".
class ObjectText : public Kernel {
 protected:
  void SetUp() override {
    Kernel::SetUp();
    // A procedure turned into an operator, and a dictionary, that systemdict names.
    procOp_ = Of(PS_TAG_EXECOPERATOR, procBody_, 2);
    statusdict_ = PS_dict(32);
    PSObject d = Of(PS_DICT, statusdict_);
    PS_def(PS_SystemDict, kt::Name("myproc"), &procOp_);
    PS_def(PS_SystemDict, kt::Name("statusdict"), &d);
  }
  // The entries go before the kernel is torn down. The operator's body is a member of this
  // fixture, and GoogleTest makes a new fixture for each test, so an entry left behind would point
  // into a destroyed object.
  void TearDown() override {
    PS_undef(PS_SystemDict, kt::Name("myproc"));
    PS_undef(PS_SystemDict, kt::Name("statusdict"));
    Kernel::TearDown();
  }
  // Two null elements. The tests also use procBody_ + 1 as a body that systemdict does not know.
  PSObject procBody_[2] = {};
  PSObject procOp_;
  PSDict* statusdict_ = nullptr;
};

TEST_F(ObjectText, EveryType) {
  PSDict* plain = PS_dict(4);
  PSObject one = PS_makeint(1);
  PS_def(plain, kt::Name("k"), &one);
  kt::MemoryWriter writer;
  PS_write(writer.file(), "0123456789", 10);
  PSExtendedHeader gstate{};
  gstate.kind = kt::Name("gstatetype");
  std::string name127(127, 'n');
  PSObject array, global;
  PS_array(&array, 2);
  // The mode is switched on for this one allocation and back at once: the array made under it
  // prints "-g-", the one before it "-l-".
  PS_GlobalMode = 1;
  PS_array(&global, 5);
  PS_GlobalMode = 0;
  // The executable bit turns the square brackets into braces, "{size=5}".
  global.tag |= PS_EXEC;
  PSObject file = Tagged(PS_FILE);
  file.value.u = static_cast<uint32_t>(writer.slot);
  PSObject nofile = Tagged(PS_FILE);
  nofile.value.u = PS_NOFILE;
  // Eight bytes with a NUL in second place, so the length is passed as 8; strlen would stop at 1.
  const char* withNul = "a\0(b)\\\n\r";
  PSObject escapes = Of(PS_STRING, const_cast<char*>(withNul), 8);
  // The set stands above the low byte: 7 * 256 + 3 = 1795, the number in the expected
  // "-16:1795,0-".
  PSObject unknownOp = PS_makeoperator(PS_opcode(7, 3));  // no such set
  // Same tag as procOp_ but another body, so the search in systemdict finds no name for it.
  PSObject loneProc = Of(PS_TAG_EXECOPERATOR, procBody_ + 1, 1);
  PSObject unicode = Tagged(PS_UNICODESTRING, 3);

  // The text is a std::string because some expectations are put together at run time, from the
  // writer's slot and the long name.
  struct Case {
    PSObject object;
    std::string text;
  } cases[] = {
      {Tagged(PS_NULL), "null"},
      {Tagged(PS_NULL | PS_EXEC), "null"},
      {PS_makebool(1), "true"},
      {PS_makebool(0), "false"},
      {PS_makemark(), "-mark-"},
      {PS_makeint(-42), "-42"},
      {PS_makereal(3.0f), "3."},
      {PS_makereal(0.5f), "0.5"},
      {PS_makereal(1e10f), "1e+10."},
      {PS_makereal(-0.25f), "-0.25"},
      {PS_makename(kt::Name("abc"), 0), "/abc"},
      {PS_makename(kt::Name("abc"), 1), "abc"},
      {PS_makename(PS_name("uni20AC", 0), 0), "/uni20AC"},
      {PS_makename(kt::Name(name127.c_str()), 0), "/" + name127},
      {PS_makeoperator(PSOP_add), ".add."},
      {PS_makeoperator(PSOP_StringDecode), ".StringDecode."},
      {PS_makeoperator(PSOP_errorhandler), "..errorhandler."},
      {unknownOp, "-16:1795,0-"},
      {procOp_, ".myproc."},
      {loneProc, ".unonymous-operator."},
      {kt::String("plain"), "(plain)"},
      {escapes, "(a\\0\\(b\\)\\\\\\n\\r)"},
      {Tagged(PS_SAVE, 3), "-save:3-"},
      {array, "[size=2]-l-0"},
      {global, "{size=5}-g-0"},
      {Tagged(PS_DICT), "-dict:NULL-"},
      {Of(PS_DICT, plain), "-dict:1/4-"},
      {Of(PS_DICT, statusdict_), "-statusdict:0/32-"},
      {file, "-file(" + std::to_string(writer.slot) + ":MemoryWriter+10)-"},
      {nofile, "-file(256:?+0)-"},
      {Tagged(PS_PACKEDARRAY, 3), "[Size=3]"},
      {Tagged(PS_TAG_PACKEDPROC, 3), "{Size=3}"},
      {Of(PS_EXTENDED, &gstate), "-gstatetype-"},
      {Tagged(PS_EXTENDED), "-e:0,0-"},
      {unicode, "-d:0,3-"},
      {Tagged(PS_DELETE), "-f:0,0-"},
  };
  for (const Case& c : cases) EXPECT_EQ(PS_objtext(&c.object), c.text) << "tag " << int(c.object.tag);
}

TEST_F(ObjectText, LongTextsStayInTheBuffer) {
  // A string ends in "...)" once the text reaches 118 characters.
  std::string text(200, 'x');
  PSObject s = kt::String(text.c_str());
  // The opening parenthesis and 117 bytes make 118 characters, where the cut falls; the ending
  // "...)" brings the text to 122.
  EXPECT_EQ(PS_objtext(&s), "(" + std::string(117, 'x') + "...)");
  std::string exact(117, 'y');
  PSObject fits = kt::String(exact.c_str());
  // Here the string is used up just as the text reaches 118, so it closes without dots.
  EXPECT_EQ(PS_objtext(&fits), "(" + exact + ")");
  // Escapes near the cut.
  std::string parens(100, ')');
  PSObject p = kt::String(parens.c_str());
  std::string shown = PS_objtext(&p);
  EXPECT_EQ(shown.substr(shown.size() - 4), "...)");
  // Every byte takes two characters here. The parenthesis and 58 pairs make 117, still below 118,
  // so one more pair may go in: 119 and the four of the ending give 123.
  EXPECT_LE(shown.size(), 124u);

  // Names, systemdict keys and file names of any length are cut, never written past the buffer.
  std::string huge(1000, 'h');
  PSObject name = PS_makename(kt::Name(huge.c_str()), 0);
  std::string n = PS_objtext(&name);
  EXPECT_EQ(n.size(), static_cast<size_t>(PS_OBJTEXT_SIZE - 1));
  EXPECT_EQ(n.substr(0, 4), "/hhh");
  PSDict* d = PS_dict(1);
  PSObject dobj = Of(PS_DICT, d);
  PS_def(PS_SystemDict, kt::Name(huge.c_str()), &dobj);
  EXPECT_EQ(strlen(PS_objtext(&dobj)), static_cast<size_t>(PS_OBJTEXT_SIZE - 1));
  // TearDown removes just the fixture's own two keys, so this one has to be taken out here.
  PS_undef(PS_SystemDict, kt::Name(huge.c_str()));

  kt::MemoryWriter writer;
  std::string path = "/" + std::string(4000, 'p');
  writer.file()->name = path.c_str();
  PSObject file = Tagged(PS_FILE);
  file.value.u = static_cast<uint32_t>(writer.slot);
  std::string f = PS_objtext(&file);
  EXPECT_EQ(f.substr(f.size() - 4), "+0)-");  // the name is cut, the position kept
  EXPECT_LT(f.size(), static_cast<size_t>(PS_OBJTEXT_SIZE));
  // The file borrowed the text of path, which is destroyed before writer because it was declared
  // later. The old name goes back so that the writer is not left with a dangling pointer.
  writer.file()->name = "MemoryWriter";
}

TEST_F(ObjectText, SourceForms) {
  PSObject inner, list, proc;
  PS_array(&list, 3);
  PSObject one = PS_makeint(1), x = PS_makename(kt::Name("x"), 0), s = kt::String("s");
  PS_put(&list, 0, &one);
  PS_put(&list, 1, &x);
  PS_put(&list, 2, &s);
  PS_array(&proc, 2);
  PSObject add = PS_makeoperator(PSOP_add);
  PS_put(&proc, 0, &one);
  PS_put(&proc, 1, &add);
  proc.tag |= PS_EXEC;
  PS_array(&inner, 1);
  PS_put(&inner, 0, &proc);
  // Shares the elements of list; with the tag alone changed, the same contents come out in braces.
  PSObject packed = list;
  packed.tag = PS_TAG_PACKEDPROC;
  uint16_t units[] = {0x41, 0x20AC};
  PSObject unicode = Of(PS_UNICODESTRING, units, 2);
  // Eight bytes again, with the NUL inside. The source form writes it as "\000" where the display
  // text has "\0"; with three digits, a digit that follows cannot be read as part of the escape.
  const char* raw = "a(b)\\\0\n\r";
  PSObject escapes = Of(PS_STRING, const_cast<char*>(raw), 8);

  struct Case {
    PSObject object;
    std::string text;
  } cases[] = {
      {Tagged(PS_NULL), "null "},
      {PS_makebool(1), "true "},
      {PS_makebool(0), "false "},
      {PS_makemark(), "mark "},
      {PS_makeint(42), "42 "},
      {PS_makereal(0.5f), "0.5 "},
      {PS_makereal(3.0f), "3 "},
      {PS_makename(kt::Name("abc"), 0), "/abc "},
      {PS_makename(kt::Name("abc"), 1), "abc "},
      {add, "add "},
      {procOp_, "myproc "},
      {escapes, "(a\\(b\\)\\\\\\000\\n\\r)"},
      {list, "[1 /x (s)] "},
      {inner, "[{1 add } ] "},
      {packed, "{1 /x (s)} "},
      {unicode, "<0041 20ac> cvu "},
  };
  for (const Case& c : cases) {
    kt::MemoryWriter out;
    EXPECT_EQ(PS_writeobject(&c.object, out.file(), 10), 0) << c.text;
    EXPECT_EQ(out.Text(), c.text);
  }

  // Types that cannot be written as source. The last is an operator procedure without a systemdict
  // entry: procOp_ is written as "myproc ", but this one has no name to write.
  PSObject noSource[] = {Tagged(PS_SAVE), Of(PS_DICT, PS_UserDict), Tagged(PS_FILE), Tagged(PS_EXTENDED),
                         Tagged(PS_DELETE), Of(PS_TAG_EXECOPERATOR, procBody_ + 1, 1)};
  for (const PSObject& o : noSource) {
    kt::MemoryWriter out;
    EXPECT_EQ(PS_writeobject(&o, out.file(), 10), static_cast<int>(PS_Errors.typecheck)) << int(o.tag);
  }
}

TEST_F(ObjectText, DepthLimit) {
  // Eleven arrays, one inside the other: depth 10 runs out at the innermost.
  PSObject arrays[11];
  for (int i = 0; i < 11; i++) PS_array(&arrays[i], 1);
  // Linking from the outside in works because an array object refers to its elements: what is put
  // into arrays[1] later is seen through arrays[0].
  for (int i = 0; i < 10; i++) PS_put(&arrays[i], 0, &arrays[i + 1]);
  kt::MemoryWriter out;
  // arrays[1] to arrays[10] are ten levels, which use up the depth of 10; the null inside the last
  // needs none.
  EXPECT_EQ(PS_writeobject(&arrays[1], out.file(), 10), 0);
  EXPECT_EQ(out.Text(), "[[[[[[[[[[null ] ] ] ] ] ] ] ] ] ] ");
  kt::MemoryWriter deep;
  EXPECT_EQ(PS_writeobject(&arrays[0], deep.file(), 10), static_cast<int>(PS_Errors.limitcheck));
  EXPECT_EQ(deep.Text(), "[[[[[[[[[[");  // what was written stays written
  kt::MemoryWriter none;
  PSObject i = PS_makeint(1);
  EXPECT_EQ(PS_writeobject(&i, none.file(), 0), 0);
  // At depth 0 a simple object is still written, but an array is refused even when it holds
  // nothing but a null.
  EXPECT_EQ(PS_writeobject(&arrays[10], none.file(), 0), static_cast<int>(PS_Errors.limitcheck));
}

// The hook takes plain function pointers, so what Start records has to be static. Byte flips the
// lowest bit: 'a' (0x61) becomes '`' (0x60), 'b' becomes 'c', and 0x01 becomes 0.
struct Encryption {
  static inline std::vector<int> starts;
  static void Start(int object) { starts.push_back(object); }
  static int Byte(int b) { return b ^ 1; }
};

TEST_F(ObjectText, StringsThroughTheEncryptionHook) {
  kt::MemoryWriter hooked, plain;
  Encryption::starts.clear();
  PS_StringHook = {hooked.file(), 7, &Encryption::Start, &Encryption::Byte, nullptr};
  PSObject s = kt::String("ab\x01");
  PSObject i = PS_makeint(5);
  PS_writeobject(&s, hooked.file(), 10);
  PS_writeobject(&i, hooked.file(), 10);
  PS_writeobject(&s, plain.file(), 10);
  // The hook is global and names a writer that ends with this test, so it is cleared before
  // anything else is written.
  PS_StringHook = {};
  // One start for three writes: the integer is no string, and the plain writer is not the hook's
  // file.
  EXPECT_EQ(Encryption::starts, (std::vector<int>{7}));
  // Each byte passes the hook before it is escaped: 0x01 becomes a NUL.
  EXPECT_EQ(hooked.Text(), "(`c\\000)5 ");
  EXPECT_EQ(plain.Text(), "(ab\x01)");
}

// A cipher that changes the length takes the string whole; its result is escaped as usual.
const uint8_t* Widen(int, const uint8_t* bytes, int length, int* stored) {
  // Static, because the caller reads the bytes after the return. The next call overwrites them.
  static std::vector<uint8_t> out;
  out.assign(bytes, bytes + length);
  // Puts a NUL and a parenthesis in front, so two bytes become four and both new ones need an
  // escape.
  out.insert(out.begin(), {0, '('});
  *stored = static_cast<int>(out.size());
  return out.data();
}

TEST_F(ObjectText, WholeStringsThroughTheEncryptionHook) {
  kt::MemoryWriter hooked;
  PS_StringHook = {hooked.file(), 7, nullptr, nullptr, &Widen};
  PSObject s = kt::String("ab");
  PS_writeobject(&s, hooked.file(), 10);
  // A null result leaves the string empty: the second write adds "()" and nothing of the text.
  PS_StringHook.whole = [](int, const uint8_t*, int, int*) -> const uint8_t* { return nullptr; };
  PS_writeobject(&s, hooked.file(), 10);
  PS_StringHook = {};
  EXPECT_EQ(hooked.Text(), "(\\000\\(ab)()");
}

}  // namespace
