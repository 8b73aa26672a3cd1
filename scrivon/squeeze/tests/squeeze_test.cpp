// The squeezer's token rules, line packing and refusals on small programs, and the program's
// command line (usage, same-file refusal, write failures).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "squeeze/squeeze.h"
#include "testsupport.h"

namespace {

// The result of one run. `text` can hold output even when `status` is 1, because the in-memory
// Sink appends straight to the caller's string and nothing takes bytes back after a refusal.
struct Out {
  int status;
  std::string text, error;
};

// Goes through Squeeze_Bytes, so no stream or flush is involved. `error` stays empty on success,
// since Run assigns it only for a nonzero status.
Out Squeeze(const std::string& in) {
  Out o;
  o.status = squeeze::Squeeze_Bytes(in, o.text, o.error);
  return o;
}

}  // namespace

// Pins when a blank survives. In "/a 12 moveto /b /c" the names "12" and "moveto" follow another
// name and do not begin with "/", so StartName puts a blank before them; "/b" and "/c" carry their
// own separator and close up to "moveto/b/c". Brackets, braces and literals set separated_, so
// what follows them needs no blank.
TEST(Squeeze, TokensAndBlanks) {
  const struct {
    const char* in;
    // The whole output, header included. Run ends it with a line feed only when the last line
    // holds something, so empty input gives "%!\n" and not a second, empty line.
    const char* out;
  } cases[] = {
      {"%!PS-Adobe-3.0\n%%Title: x\n%%EndComments\n/a 1 def\n", "%!\n/a 1 def\n"},
      {"1 2 add % a comment on the last line", "%!\n1 2 add\n"},
      {"/a 12 moveto /b /c", "%!\n/a 12 moveto/b/c\n"},
      {"[ 1 2 3 ] { pop } forall", "%!\n[1 2 3]{pop}forall\n"},
      {"(a \\) b\nc) show", "%!\n(a \\) b\nc)show\n"},
      {"(outer (inner) outer) show", "%!\n(outer (inner) outer)show\n"},
      {"<< /A 1 /B << /C (x) >> >> pop", "%!\n<</A 1/B<</C(x)>>>>pop\n"},
      {"<48 65\n6c> <~87cURD]i,\"Ebo80~> pop", "%!\n<48 65\n6c><~87cURD]i,\"Ebo80~>pop\n"},
      {"<~~> <~a>b~>", "%!\n<~~><~a>b~>\n"},
      {"/a'b `c d\\e x", "%!\n/a'b `c d\\e x\n"},
      {"/ /x // //y", "%!\n/ /x// //y\n"},  // "/" and "/x" must not run together into "//x"
      {"a\rb % cr-only comment\rc\fd", "%!\na b c d\n"},
      {"\x01\x02 x\x1f y", "%!\nx y\n"},
      {"", "%!\n"},
  };
  for (const auto& c : cases) {
    Out o = Squeeze(c.in);
    EXPECT_EQ(o.status, 0) << c.in << ": " << o.error;
    EXPECT_EQ(o.text, c.out) << c.in;
  }
}

// Each case stops the run with status 1, either on a stray byte, an unfinished literal or a use of
// currentfile that Watch does not accept. The SubFileDecode case never gets to "filter": "0", the
// string and the filter's name use up the three watched tokens, and the third one is refused.
TEST(Squeeze, Refusals) {
  const struct {
    // A std::string and not a char pointer, because one input is computed: 5,001 bytes, past the
    // 4,096 that Literal holds back, so it fails after part of it has been streamed.
    std::string in;
    // Compared as a whole. The "Overran buffer" messages have no line feed at their end, unlike
    // the others.
    std::string error;
  } cases[] = {
      {"a ) b", "Oops!  Missed a case: ).\n"},
      {"a > b", "Oops!  Missed a case: >.\n"},
      {"a \x80 b", "Oops!  Missed a case: \x80.\n"},
      {"a \x7f", "Oops!  Missed a case: \x7f.\n"},
      {"(never closed", "Overran buffer seeking )"},
      {"(escape at the end \\", "Overran buffer seeking )"},
      {"<4142", "Overran buffer seeking >"},
      {"<~abc~", "Overran buffer seeking >"},
      {"(" + std::string(5000, 'x'), "Overran buffer seeking )"},
      {"1 2\n/picstr 8 string def\n{currentfile picstr readstring pop} image",
       "? squeeze: data read from currentfile at line 3\n"},
      {"currentfile /LZWDecode filter", "? squeeze: data read from currentfile at line 1\n"},
      {"/p {currentfile /ASCII85Decode filter s readstring pop} def", "? squeeze: data read from currentfile at line 1\n"},
      {"currentfile 0 (%%EndData) /SubFileDecode filter", "? squeeze: data read from currentfile at line 1\n"},
      {"/s currentfile def", "? squeeze: data read from currentfile at line 1\n"},
      {"/@ /currentfile load def\n@ /ASCII85Decode filter", "? squeeze: data read from currentfile at line 1\n"},
      {"{//currentfile s readline}", "? squeeze: data read from currentfile at line 1\n"},
      {"currentfile token pop", "? squeeze: data read from currentfile at line 1\n"},
      {"{currentfile} exec", "? squeeze: data read from currentfile at line 1\n"},
  };
  for (const auto& c : cases) {
    Out o = Squeeze(c.in);
    EXPECT_EQ(o.status, 1) << c.in;
    EXPECT_EQ(o.error, c.error) << c.in;
    // Run writes the header before it reads any input, so it is there even when the first token is
    // refused.
    EXPECT_EQ(o.text.substr(0, 3), "%!\n") << c.in;
  }
  // What was written before the refusal stays.
  EXPECT_EQ(Squeeze("a b (x").text, "%!\na b");
}

TEST(Squeeze, CurrentfileReadersThatIgnoreWhiteSpace) {
  // The third input is the tightest fit: after "currentfile" come "8" and "string", and
  // "readhexstring" is the third and last token watched. Watch tests for that reader before it
  // tests for the used-up count, so the program passes.
  for (const char* in : {"currentfile eexec\nA1B2 C3D4\n0000 cleartomark",
                         "{currentfile picstr readhexstring pop} image\nABCD EF01",
                         "{currentfile 8 string readhexstring pop} image", "currentfile closefile junk"}) {
    Out o = Squeeze(in);
    EXPECT_EQ(o.status, 0) << in << ": " << o.error;
  }
  // The hexadecimal digits are squeezed like ordinary names, so the line feed between the groups
  // turns into a blank.
  EXPECT_EQ(Squeeze("currentfile eexec\nA1B2\nC3D4\n").text, "%!\ncurrentfile eexec A1B2 C3D4\n");
  // Filter data is copied as it stands from the line after the filter up to its end marker.
  const struct {
    const char* in;
    // The tokens up to "filter" are squeezed as usual; from the byte after it CopyData takes over,
    // so the blank, the comment and the "%(<[" inside the data come through unchanged. It breaks
    // the line after the end marker, and squeezing resumes there.
    const char* out;
  } copied[] = {
      {"currentfile /ASCII85Decode filter cvx exec % data\n 9jqo^  %(<[\n/0J~>  1 2 add\n",
       "%!\ncurrentfile/ASCII85Decode filter cvx exec % data\n 9jqo^  %(<[\n/0J~>\n1 2 add\n"},
      {"/D currentfile /ASCIIHexDecode filter /RunLengthDecode filter def D pop\r\n4A 4B>\n x",
       "%!\n/D currentfile/ASCIIHexDecode filter /RunLengthDecode filter def D pop\r\n4A 4B>\nx\n"},
  };
  for (const auto& c : copied) {
    Out o = Squeeze(c.in);
    EXPECT_EQ(o.status, 0) << c.in << ": " << o.error;
    EXPECT_EQ(o.text, c.out) << c.in;
  }
  // Only the status is checked, as the messages differ: a forbidden byte on the filter's line is
  // refused, while data without its end marker overruns. In the last input the copy stops at the
  // first ">" of ">>", and the second one, now alone, is reported by Oops.
  for (const char* in : {"currentfile /ASCII85Decode filter cvx exec 9jqo^~>",  // data on the filter's line
                         "currentfile /ASCII85Decode filter (~>) pop\n~>", "currentfile /ASCII85Decode filter\n9jq",
                         "currentfile /ASCIIHexDecode filter x y",
                         "/D currentfile /ASCIIHexDecode filter def << /DataSource D >> image\n4A 4B>",
                         // hexadecimal data made on a later line ends at the dictionary's ">"
                         "/D currentfile /ASCIIHexDecode filter def\n<< /DataSource D >> image\n4A 4B>"}) {
    Out o = Squeeze(in);
    EXPECT_EQ(o.status, 1) << in;
  }
}

TEST(Squeeze, LinesOfAtMost72Columns) {
  std::string in;
  // Mixes plain names, "/" names, strings and brackets of growing length, so that line breaks fall
  // before different kinds of token.
  for (int i = 0; i < 500; ++i) in += "name" + std::to_string(i) + " /lit" + std::to_string(i) + " (s) [" + std::to_string(i) + "] ";
  Out o = Squeeze(in);
  ASSERT_EQ(o.status, 0);
  size_t start = 0, lines = 0;
  // The last line is checked too, because Run closes it with a line feed; text after the final
  // line feed would escape this loop.
  for (size_t end; (end = o.text.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
    EXPECT_LE(end - start, 72u) << o.text.substr(start, end - start);
  // Shows that the text was really split, as the loop above would accept output with few or no
  // line feeds.
  EXPECT_GT(lines, 50u);
  // The output of a squeeze squeezes to itself.
  EXPECT_EQ(Squeeze(o.text).text, o.text);
}

TEST(Squeeze, LongLiteralsAndNamesStandAlone) {
  // All three are longer than the 4,096 bytes the squeezer holds, so they take the streaming path.
  const std::string s = "(" + std::string(5000, 's') + ")", name = std::string(6000, 'n'),
                    hex = "<" + std::string(9000, 'a') + ">";
  Out o = Squeeze("a " + s + " b /" + name + " c " + hex + " d");
  ASSERT_EQ(o.status, 0) << o.error;
  // Streaming asks for more than a full line and so breaks first. Afterwards the column stands at
  // the token's length, 5,002 for the string, and the next name breaks again without a blank.
  EXPECT_EQ(o.text, "%!\na\n" + s + "\nb\n/" + name + "\nc\n" + hex + "\nd\n");
  // A literal whose first line fits goes on after the tokens before it; the column is then its
  // last line's.
  EXPECT_EQ(Squeeze("a (b\n" + std::string(100, 'c') + ") d").text, "%!\na(b\n" + std::string(100, 'c') + ")\nd\n");
}

namespace {

// The command goes through the shell, so `args` may hold redirections as well as file names. They
// are not quoted, so `dir` must be free of blanks. Returns -1 when the program did not exit
// normally, which matches no expected status.
int RunSqueeze(const std::string& args, const std::string& dir, std::string* err = nullptr) {
  std::string cmd = "'" + testsupport::InstallationTree() + "/bin/squeeze' " + args + " 2>" + dir + "/err";
  int rc = std::system(cmd.c_str());
  if (err) *err = testsupport::ReadFile(dir + "/err");
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace

TEST(SqueezeProgram, CommandLines) {
  std::string dir = testsupport::MakeTempDir("squeeze");
  // The input differs from its squeezed form (a longer header, double blanks), so the comparisons
  // at the end can tell an untouched file from a rewritten one.
  const std::string in = dir + "/in.ps", out = dir + "/out.ps", text = "%!PS\n/a  1  def\n";
  testsupport::WriteFile(in, text);
  const std::string usage = "Usage:  squeeze [infile [outfile]]\n";
  // The cases run in order. The one with the extra argument names out.ps again, but is turned away
  // before a file is opened, so the first case's result is still there to compare. With /dev/full
  // the short output stays buffered until Flush, which is where the failure shows.
  const struct {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {in + " " + out, 0, ""},
      {in + " >" + dir + "/stdout.ps", 0, ""},
      {"<" + in + " >" + dir + "/stdin.ps", 0, ""},
      {"-h", 1, usage},  // taken as a file name
      {in + " " + out + " extra", 1, usage},
      {dir + "/missing.ps", 1, usage},
      {in + " " + dir + "/no/such/dir/out.ps", 1, usage},
      {in + " " + in, 1, usage},
      {in + " " + dir + "/link.ps", 1, usage},
      {in + " /dev/full", 1, "? squeeze: can't write the output: No space left on device\n"},
      {in + " >/dev/full", 1, "? squeeze: can't write the output: No space left on device\n"},
  };
  // Must exist before the loop. SameFile uses stat, which follows the link to the input's own
  // device and inode.
  ASSERT_EQ(symlink(in.c_str(), (dir + "/link.ps").c_str()), 0);
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(RunSqueeze(c.args, dir, &err), c.status) << c.args;
    EXPECT_EQ(err, c.err) << c.args;
  }
  // File to file, file to standard output and standard input to standard output must give the same
  // bytes.
  for (const char* f : {"/out.ps", "/stdout.ps", "/stdin.ps"}) EXPECT_EQ(testsupport::ReadFile(dir + f), "%!\n/a 1 def\n") << f;
  EXPECT_EQ(testsupport::ReadFile(in), text);  // never emptied by naming it as the output
  testsupport::RemoveTree(dir);
}
