// The one writer of PDF values in both styles: the writer's own values (cos objects, saved
// objects) and a source file's (the page import), byte for byte; nesting, size and types PDF has
// no syntax for always give one whole value.
#include <string>
#include <vector>

#include "pdftest.h"
#include "pdfwrite/pdfvalue.h"
#include "pdfwrite/pdfwriter.h"
#include "pskernel/pskernel.h"

namespace {

using pdftest::Logged;
using pdftest::OutFile;

// The value PostScript text leaves on the operand stack.
PSObject Value(const char* text) {
  EXPECT_EQ(pdftest::Run(text), 0) << text;
  return PS_taketop();
}

// What the writer makes of the value, line ends as LF.
std::string Written(const PSObject& v, const PDFValueStyle& style) {
  OutFile out;
  PDFW.crlf = false;
  PDFWrite_Value(out.stream(), v, style);
  PDFW.crlf = true;
  return out.Text();
}

int Same(const PSObject& v) { return v.value.i; }
int None(const PSObject&) { return 0; }
bool Abc(PSDict*, std::vector<uint8_t>& data) {
  data = {'a', 'b', 'c'};
  return true;
}
bool Unreadable(PSDict*, std::vector<uint8_t>& data) {
  data.clear();
  return false;
}

PDFValueStyle Own() {
  PDFValueStyle style;
  style.number = Same;
  return style;
}

PDFValueStyle Source() {
  PDFValueStyle style;
  style.number = Same;
  style.keywords_only = true;
  style.entry_lines = true;
  style.stream_key = PS_name("stream", 0);
  style.length_key = PS_name("Length", 0);
  style.stream_data = Abc;
  style.max_depth = 600;
  return style;
}

PSObject Number(int n) {
  PSObject v{};
  v.tag = 15;
  v.value.i = n;
  return v;
}

TEST(Values, BothStylesByteForByte) {
  const struct {
    const char* ps;
    const char* own;
    const char* source;
  } cases[] = {
      {"[1 -2.5 /N#20 (s\\(\\)) true false null 0.00001]", "[1 -2.5 /N#2320 (s\\(\\)) true false null 0]",
       "[1 -2.5 /N#2320 (s\\(\\)) true false null 0]"},
      // Executable arrays and packed ones are brackets.
      {"{1 {2} 3}", "[1 [2] 3]", "[1 [2] 3]"},
      {"true setpacking {1 2} false setpacking", "[1 2]", "[1 2]"},
      // Bare words: plain tokens for the writer's own values, keywords only for a source's.
      {"[/x cvx /true cvx /null cvx /12 cvx]", "[x true null 12]", "[null true null null]"},
      {"/endobj cvx", "/endobj", "null"},
      {"(a b) cvn cvx", "/a#20b", "null"},
      {"/add load", "add", "null"},
      // Nested dictionaries: one line for the writer's own, an entry a line for a source's.
      {"<< /A << /B 1 /C [2] >> >>", "<</A <</B 1/C [2]>>>>", "<</A <</B 1\n/C [2]\n>>\n>>"},
      {"0 dict", "<<>>", "<<>>"},
  };
  for (const auto& c : cases) {
    PSObject v = Value(c.ps);
    EXPECT_EQ(Written(v, Own()), c.own) << c.ps;
    EXPECT_EQ(Written(v, Source()), c.source) << c.ps;
  }
  pdftest::ClearMessages();
  Written(Value("/endobj cvx"), Own());
  EXPECT_TRUE(Logged("WARNING: Not a plain PDF token, written as a name: endobj"));
  Written(Value("/xref cvx"), Source());
  EXPECT_TRUE(Logged("WARNING: A keyword inside an imported value is written as null: xref"));
}

TEST(Values, ObjectNumbers) {
  PDFValueStyle style = Own();
  EXPECT_EQ(Written(Number(7), style), "7 0 R ");
  style.number = None;
  EXPECT_EQ(Written(Number(7), style), "null") << "a number that stands for no object";
  style.number = nullptr;
  EXPECT_EQ(Written(Number(7), style), "null");
  EXPECT_EQ(Written(Number(-3), Own()), "null");
  // A cos reference outside a document names no object.
  PSObject ref{};
  ref.tag = PS_EXTENDED;
  ref.value.ptr = &ref;
  EXPECT_EQ(Written(ref, Own()), "null");
}

TEST(Values, SourceStreams) {
  PSObject d = Value("<< /stream 10 /Length 99 /Filter /FlateDecode >>");
  EXPECT_EQ(Written(d, Source()), "<</Filter /FlateDecode\n/Length 3>>\nstream\nabc\nendstream");
  PDFValueStyle unreadable = Source();
  unreadable.stream_data = Unreadable;
  EXPECT_EQ(Written(d, unreadable), "<</Filter /FlateDecode\n/Length 0>>\nstream\n\nendstream");
  // Only an integer under the stream key makes a stream; the writer's own values have none.
  EXPECT_EQ(Written(Value("<< /stream (x) >>"), Source()), "<</stream (x)\n>>");
  EXPECT_EQ(Written(d, Own()), "<</stream 10/Length 99/Filter /FlateDecode>>");
  // A stream nested in a value is written in place.
  EXPECT_EQ(Written(Value("[<< /stream 1 >>]"), Source()), "[<</Length 3>>\nstream\nabc\nendstream]");
}

TEST(Values, EntriesAndStreamObjects) {
  PSObject d = Value("<< /A 1 /B << /C 2 >> /stream 5 /Length 7 >>");
  ASSERT_EQ(PS_type(&d), PS_DICT);
  const PSDict* dict = d.value.dict;
  auto entries = [&](const PDFValueStyle& style, uint32_t skip, uint32_t skip2) {
    OutFile out;
    PDFW.crlf = false;
    PDFWrite_Entries(out.stream(), dict->entries, dict->count, style, skip, skip2);
    PDFW.crlf = true;
    return out.Text();
  };
  EXPECT_EQ(entries(Own(), PS_name("stream", 0), PS_name("Length", 0)), "/A 1\n/B <</C 2>>\n");
  EXPECT_EQ(entries(Own(), 0, 0), "/A 1\n/B <</C 2>>\n/stream 5\n/Length 7\n");
  OutFile out;
  PDFW.crlf = false;
  const uint8_t data[] = {'x', 'y'};
  PDFWrite_StreamValue(out.stream(), dict->entries, dict->count, data, sizeof data, Source());
  PDFW.crlf = true;
  EXPECT_EQ(out.Text(), "<</A 1\n/B <</C 2\n>>\n/Length 2>>\nstream\nxy\nendstream");
}

TEST(Values, AlwaysOneWholeValue) {
  // Too deep: null, and nothing more of the value; what is open closes.
  PDFValueStyle shallow = Own();
  shallow.max_depth = 2;
  pdftest::ClearMessages();
  EXPECT_EQ(Written(Value("[[[[1]]] 2 << /K [[[3]]] >>]"), shallow), "[[[null]]]");
  EXPECT_TRUE(Logged("ERROR: A value is nested too deeply: null written"));
  EXPECT_EQ(Written(Value("<< /A << /B << /C 1 >> >> /D 2 >>"), shallow), "<</A <</B <</C null>>>>>>");
  // A value that holds itself, as a document can make one.
  pdftest::ClearMessages();
  std::string cyclic = Written(Value("/a [0 0] def a 0 a put a 1 a put a"), Own());
  EXPECT_EQ(cyclic, std::string(65, '[') + "null" + std::string(65, ']'));
  EXPECT_TRUE(Logged("nested too deeply"));
  std::string self = Written(Value("/d 2 dict def d /k d put d /l d put d"), Own());
  std::string closed = "null";
  for (int i = 0; i < 65; i++) closed += ">>";
  EXPECT_EQ(self.substr(self.size() - closed.size()), closed);
  // Twice itself at each of forty levels is 2^40 values: cut, with every bracket closed.
  pdftest::ClearMessages();
  std::string large = Written(Value("/x 0 def 40 { [x x] /x exch def } repeat x"), Own());
  EXPECT_TRUE(Logged("ERROR: A value is too large to write: null written"));
  EXPECT_LT(large.size(), size_t(64) << 20);
  long open = 0;
  for (char c : large) open += c == '[' ? 1 : c == ']' ? -1 : 0;
  EXPECT_EQ(open, 0);
  EXPECT_EQ(large.back(), ']');
  // A type PDF has no syntax for.
  pdftest::ClearMessages();
  PSObject marked = Value("[1 null 2] dup 1 mark put");
  EXPECT_EQ(Written(marked, Own()), "[1 null 2]");
  EXPECT_TRUE(Logged("ERROR: Strange object inside font"));
  EXPECT_EQ(Written(marked, Source()), "[1 null 2]");
}

}  // namespace
