// Streams against things made elsewhere: PDF image streams with PNG predictors, Type 1 fonts of
// TeX Live and the URW fonts read through PFBDecode and eexecDecode (checked against t1utils),
// gzip files of python3, streams encoded by Ghostscript, pipes to real programs, file operators in
// a folder of their own, and the chunk buffer seen from C.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "interp.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;
using it::Interp;
using it::RunPS;
using kt::MessageCapture;

int Err(uint32_t id) { return static_cast<int>(id); }

std::string ReadAll(PSFile* f) {
  std::string s;
  for (int c; f && (c = PS_getc(f)) >= 0;) s.push_back(static_cast<char>(c));
  return s;
}

// The file on top of the operand stack.
PSFile* TopFile() { return PS_VStackCount ? PS_objfile(&PS_VStack[PS_VStackCount - 1]) : nullptr; }

// Reads everything the file that text leaves on the stack gives, and closes it.
std::string Drain(const std::string& text) {
  if (RunPS(text) != 0) return "<error>";
  PSFile* f = TopFile();
  std::string out = ReadAll(f);
  if (f) PS_closefile(PS_fileindex(f));
  PS_VStackCount = 0;
  return out;
}

// A path as a PostScript string (the test folders hold no parentheses or backslashes).
std::string Ps(const std::string& path) { return "(" + path + ")"; }

std::string Run(const std::vector<std::string>& argv) {
  std::string out;
  testsupport::Run(argv, {}, &out);
  return out;
}

bool Has(const std::string& program) { return fs::exists(program); }

class Streams : public Interp {
 protected:
  void SetUp() override {
    Interp::SetUp();
    dir_ = testsupport::MakeTempDir("psstreams");
  }
  void TearDown() override {
    testsupport::RemoveTree(dir_);
    Interp::TearDown();
  }
  std::string dir_;
};

// ---- PDF image streams -------------------------------------------------------------------------

std::string Fixture(const std::string& name) {
  return testsupport::ReadFile(testsupport::SourceTree() + "/scrivon/pskernel/codecs/tests/fixtures/" + name);
}

long IntAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

// The picture the fixtures' PNG data hold, as raw rows (Ghostscript rendered both).
std::string Pixels(long colors, long bpc) {
  if (bpc == 16) return Fixture("rgb16.raw");
  if (bpc == 1) {
    std::string pbm = Fixture("mono.pbm"), bits = pbm.substr(pbm.size() - 8 * 48);
    for (char& c : bits) c = static_cast<char>(~c);  // PBM marks black with 1, PNG with 0
    return bits;
  }
  if (colors == 1) return Fixture("gray8.raw");
  std::string ppm = Fixture("rgb8.ppm");
  return ppm.substr(ppm.size() - 64 * 48 * 3);
}

// pdfTeX copied PNG files (rows filtered by libpng: Sub, Up, Average and Paeth among them; 8-
// and 16-bit components, 1 and 3 colours) into image streams; a PDF reader stacks FlateDecode
// with the stream's DecodeParms.
TEST_F(Streams, PDFImageStreamsWithPNGPredictors) {
  std::string pdf = Fixture("images.pdf");
  int found = 0;
  for (size_t at = pdf.find("/DecodeParms"); at != std::string::npos; at = pdf.find("/DecodeParms", at + 1)) {
    size_t start = pdf.rfind(" obj", at), body = pdf.find("stream\n", at);
    ASSERT_NE(body, std::string::npos);
    std::string dictionary = pdf.substr(start, body - start);
    long colors = IntAfter(dictionary, "/Colors"), bpc = IntAfter(dictionary, "/BitsPerComponent");
    std::string path = dir_ + "/stream" + std::to_string(found);
    testsupport::WriteFile(path, pdf.substr(body + 7, static_cast<size_t>(IntAfter(dictionary, "/Length"))));
    std::string params = "<< /Predictor " + std::to_string(IntAfter(dictionary, "/Predictor")) + " /Colors " +
                         std::to_string(colors) + " /BitsPerComponent " + std::to_string(bpc) + " /Columns " +
                         std::to_string(IntAfter(dictionary, "/Columns")) + " >>";
    SCOPED_TRACE(params);
    EXPECT_TRUE(Drain(Ps(path) + " (r) file " + params + " /FlateDecode filter") == Pixels(colors, bpc));
    found++;
  }
  EXPECT_EQ(found, 4);
}

// ---- Type 1 fonts ------------------------------------------------------------------------------

const char* const kT1disasm = "/usr/bin/t1disasm";
const char* const kT1ascii = "/usr/bin/t1ascii";

std::string TexLiveFont(const std::string& name) {
  std::string path = "/usr/share/texlive/texmf-dist/fonts/type1/public/amsfonts/cm/" + name;
  return fs::exists(path) ? path : "";
}

struct FontText {
  std::string clear;      // the text up to and including "eexec"
  std::string decrypted;  // the encrypted section, decrypted (its four lead bytes dropped)
};

// Reads a font file as the font loader does: PFBDecode turns a PFB file into text (and lets
// text through), eexecDecode decrypts what follows "eexec" in either form.
FontText ReadFont(const std::string& path) {
  FontText font;
  if (RunPS(Ps(path) + " (r) file /PFBDecode filter") != 0) return font;
  PSFile* f = TopFile();
  for (int c; f && (c = PS_getc(f)) >= 0;) {
    font.clear.push_back(static_cast<char>(c));
    if (font.clear.size() >= 5 && font.clear.compare(font.clear.size() - 5, 5, "eexec") == 0) break;
  }
  PS_VStack[PS_VStackCount++] = PS_makeint(55665);
  int slot = -1;
  if (PS_filter(PS_name("eexecDecode", 0), &slot) != 0) return font;
  font.decrypted = ReadAll(PS_fileslot(slot));
  PS_closefile(slot);
  PS_closefile(PS_fileindex(f));
  PS_VStackCount = 0;
  return font;
}

// A line of t1disasm's listing that starts with key (the Private dictionary's clear text).
std::string DisasmLine(const std::string& path, const std::string& key) {
  std::string listing = Run({kT1disasm, path});
  size_t at = listing.find("\n" + key);
  if (at == std::string::npos) return "<no " + key + ">";
  size_t end = listing.find('\n', at + 1);
  return listing.substr(at + 1, end - at - 1);
}

std::string Unix(std::string text) {
  for (char& c : text)
    if (c == '\r') c = '\n';
  return text;
}

TEST_F(Streams, TeXLiveFontAsPFBAndAsPFA) {
  std::string pfb = TexLiveFont("cmr10.pfb");
  if (pfb.empty() || !Has(kT1disasm) || !Has(kT1ascii)) GTEST_SKIP() << "no cmr10.pfb or t1utils";
  std::string pfa = dir_ + "/cmr10.pfa";
  testsupport::Run({kT1ascii, pfb, pfa}, {}, nullptr);
  FontText binary = ReadFont(pfb), hex = ReadFont(pfa);
  // The PFB's text segments come out as the PFA's text, line ends turned into LF.
  ASSERT_GT(binary.clear.size(), 100u);
  std::string pfaText = testsupport::ReadFile(pfa);
  EXPECT_EQ(binary.clear, Unix(pfaText.substr(0, binary.clear.size())));
  EXPECT_EQ(Unix(hex.clear), binary.clear);
  // The binary segment, turned into hex digits, and the PFA's hex lines decrypt alike, into the
  // Private dictionary that t1disasm lists.
  EXPECT_EQ(hex.decrypted, binary.decrypted);
  for (const char* key : {"/BlueValues", "/StdVW", "/password"})
    EXPECT_NE(binary.decrypted.find(DisasmLine(pfb, key)), std::string::npos) << key;
  std::string charstrings = DisasmLine(pfb, "2 index /CharStrings");
  EXPECT_NE(binary.decrypted.find(charstrings.substr(0, charstrings.find(" begin"))), std::string::npos);
}

// The URW fonts come as text with a binary eexec section (no PFB segments).
TEST_F(Streams, URWFontWithABinaryEncryptedSection) {
  std::string t1 = "/usr/share/fonts/type1/urw-base35/C059-Bold.t1";
  if (!fs::exists(t1) || !Has(kT1disasm)) GTEST_SKIP() << "no URW fonts or t1utils";
  FontText font = ReadFont(t1);
  EXPECT_EQ(font.clear.compare(0, 17, "%!PS-AdobeFont-1."), 0);
  for (const char* key : {"/BlueValues", "/Subrs", "/StdHW"})
    EXPECT_NE(font.decrypted.find(DisasmLine(t1, key)), std::string::npos) << key;
  std::string charstrings = DisasmLine(t1, "2 index /CharStrings");
  EXPECT_NE(font.decrypted.find(charstrings.substr(0, charstrings.find(" begin"))), std::string::npos);
}

std::string Pfb(int type, const std::string& data) {
  std::string s = {'\x80', static_cast<char>(type)};
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; i++) s.push_back(static_cast<char>(n >> (8 * i) & 0xFF));
  return s + data;
}

TEST_F(Streams, PFBSegments) {
  std::string path = dir_ + "/t.pfb";
  testsupport::WriteFile(path, Pfb(1, "ab\r\n") + Pfb(2, std::string("\x0a\xff", 2)) + Pfb(1, "z") +
                                   std::string("\x80\x03", 2) + "after the end");
  EXPECT_EQ(Drain(Ps(path) + " (r) file /PFBDecode filter"), "ab\n\n0AFFz");
  // Text passes unchanged, and so does a source that has delivered bytes already.
  EXPECT_EQ(Drain("(%!PS\\r\\n) /PFBDecode filter"), "%!PS\r\n");
  EXPECT_EQ(Drain(Ps(path) + " (r) file dup read pop pop /PFBDecode filter").substr(0, 1), "\x01");
  {
    MessageCapture capture;
    testsupport::WriteFile(path, Pfb(1, "ab") + std::string("\x80\x07", 2));
    EXPECT_EQ(Drain(Ps(path) + " (r) file /PFBDecode filter"), "ab");
    EXPECT_TRUE(capture.Has("Strange PFB/PFA record type ")) << (capture.lines().empty() ? "" : capture.lines()[0]);
  }
}

// eexecDecode right over PFBDecode takes a binary segment's bytes from the PFB filter's source as
// they are; over a filter in between it reads them as the PFB filter's hex digits.  Both read the
// same plain text and leave the same rest of the PFB filter's data, whichever way the segments
// fall on the filters' windows: text segments of odd and even lengths, the section split into
// several binary segments, reads that end inside it, after it and past the end of the file.
TEST_F(Streams, EexecStraightOverPFBDecodeAsOverItsDigits) {
  std::string cipher;
  uint32_t seed = 7;
  for (int i = 0; i < 5000; i++) {
    seed = seed * 1103515245u + 12345u;
    cipher.push_back(static_cast<char>(seed >> 16));
  }
  const struct {
    int text;                 // bytes of the clear text before the section
    std::vector<int> pieces;  // the binary segments' lengths
    bool trailer;             // a text segment and the end segment after them
    int read;                 // bytes read through eexecDecode before it is closed
  } cases[] = {
      {300, {5000}, true, 1000},         {301, {5000}, true, 1000},
      {255, {1, 2999, 2000}, true, 4990}, {256, {128, 129, 4743}, true, 6000},
      {257, {4999}, false, 7000},        {1, {700, 300, 4000}, true, 300},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    std::string text(static_cast<size_t>(c.text) - 1, 'a');
    text += '\r';
    std::string file = Pfb(1, text);
    size_t at = 0;
    for (int piece : c.pieces) {
      file += Pfb(2, cipher.substr(at, static_cast<size_t>(piece)));
      at += static_cast<size_t>(piece);
    }
    if (c.trailer) file += Pfb(1, "\r0000cleartomark\r") + std::string("\x80\x03", 2);
    std::string path = dir_ + "/s" + std::to_string(n++) + ".pfb";
    testsupport::WriteFile(path, file);
    std::string results[2][2];
    for (int between = 0; between < 2; between++) {
      ASSERT_EQ(RunPS(Ps(path) + " (r) file /PFBDecode filter " + (between ? "0 () /SubFileDecode filter " : "") +
                      "dup " + std::to_string(c.text) + " string readstring pop pop dup 55665 /eexecDecode filter dup " +
                      std::to_string(c.read) + " string readstring pop exch closefile"),
                0);
      ASSERT_EQ(PS_VStackCount, 2);
      const PSObject& plain = PS_VStack[1];
      results[between][0].assign(reinterpret_cast<const char*>(plain.value.bytes), plain.length);
      PS_VStackCount = 1;
      PSFile* f = TopFile();
      results[between][1] = ReadAll(f);
      if (f) PS_closefile(PS_fileindex(f));
      PS_VStackCount = 0;
    }
    EXPECT_EQ(results[0][0], results[1][0]);
    EXPECT_EQ(results[0][1], results[1][1]);
    // The plain text is the section's, decrypted, its four lead bytes dropped (a read past the
    // section goes on into the hexadecimal digits of the text after it).
    std::string expected = cipher.substr(0, at);
    eexec_Decrypt(reinterpret_cast<uint8_t*>(expected.data()), static_cast<int>(expected.size()), 55665);
    expected = expected.substr(4, static_cast<size_t>(c.read));
    EXPECT_EQ(results[0][0].substr(0, expected.size()), expected);
    EXPECT_EQ(results[0][0].size() > expected.size(), c.trailer && static_cast<size_t>(c.read) > at - 4);
  }
}

// A procedure source under PFBDecode whose PostScript closes the eexec filter or the PFB filter
// while the eexec filter takes the segment's bytes from it: the reads end, nothing breaks.
TEST_F(Streams, EexecOverPFBDecodeWhoseSourceClosesAFilter) {
  for (const char* closed : {"E", "P"}) {
    SCOPED_TRACE(closed);
    std::string program =
        "/T.bin 512 string def 0 1 511 { T.bin exch dup 7 mul 3 add 255 and put } for "
        "/T.chunks [ <8001010000006180020002000000> T.bin 0 100 getinterval T.bin 100 100 getinterval "
        "T.bin 200 100 getinterval T.bin 300 212 getinterval <8003> ] def /T.n 0 def /E null def "
        "/P { T.n T.chunks length lt { T.chunks T.n get /T.n T.n 1 add def T.n 4 eq { " +
        std::string(closed) +
        " closefile } if } { () } ifelse } /PFBDecode filter def "
        "P 1 string readstring pop pop /E P 55665 /eexecDecode filter def "
        "{ E 400 string readstring pop length } stopped";
    ASSERT_EQ(RunPS(program), 0);
    std::vector<std::string> stack = it::Stack();
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[1], "false");  // not stopped
    EXPECT_LT(std::stoi(stack[0]), 400) << stack[0];
    PS_VStackCount = 0;
  }
}

// ---- Other tools' streams ----------------------------------------------------------------------

const char* const kPython = "/usr/bin/python3";
const char* const kGs = "/usr/bin/gs";

std::string Text() {
  std::string text;
  for (int i = 0; i < 3000; i++) text.push_back(static_cast<char>(i % 7 == 0 ? '\n' : 'a' + (i * 31) % 26));
  return text;
}

TEST_F(Streams, GzipFilesOfPython) {
  if (!Has(kPython)) GTEST_SKIP() << "no python3";
  std::string plain = dir_ + "/plain.txt", packed = dir_ + "/python.gz", ours = dir_ + "/ours.gz";
  testsupport::WriteFile(plain, Text());
  testsupport::Run({kPython, "-c",
                    "import gzip,sys; open(sys.argv[2],'wb').write(gzip.compress(open(sys.argv[1],'rb').read()))",
                    plain, packed},
                   {}, nullptr);
  EXPECT_EQ(Drain(Ps(packed) + " (r) gzfile"), Text());
  // Written by us in pieces of every size, read back by python.
  ASSERT_EQ(RunPS(Ps(ours) + " (w) gzfile dup " + Ps(plain) + " (r) file exch copy closefile"), 0);
  PS_VStackCount = 0;
  std::string back = dir_ + "/back.txt";
  testsupport::Run({kPython, "-c",
                    "import gzip,sys; open(sys.argv[2],'wb').write(gzip.decompress(open(sys.argv[1],'rb').read()))",
                    ours, back},
                   {}, nullptr);
  EXPECT_EQ(testsupport::ReadFile(back), Text());
  // The a access writes a fresh file too; filename tells the path.
  ASSERT_EQ(RunPS(Ps(ours) + " (a) gzfile dup (x) writestring dup filename exch closefile"), 0);
  EXPECT_EQ(it::Stack(), std::vector<std::string>{"(" + ours + ")"});
  EXPECT_EQ(Drain(Ps(ours) + " (r) gzfile"), "x");
}

// Ghostscript's encode filters stacked two deep; our decode filters stacked the same way.
TEST_F(Streams, StreamsEncodedByGhostscript) {
  if (!Has(kGs)) GTEST_SKIP() << "no Ghostscript";
  std::string plain = dir_ + "/plain.txt";
  testsupport::WriteFile(plain, Text());
  const struct {
    const char* outer;
    const char* inner;  // with its parameters
  } cases[] = {
      {"ASCII85", "LZW"},
      {"ASCIIHex", "RunLength"},
      {"ASCII85", "Flate"},
      {"ASCIIHex", "<< /EarlyChange 0 >> /LZW"},
      {"ASCII85", "<< /Predictor 12 /Columns 7 >> /Flate"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.outer) + " " + c.inner);
    std::string encoded = dir_ + "/gs" + std::to_string(n++);
    std::string inner = c.inner;
    std::string params = inner.find("<<") == 0 ? inner.substr(0, inner.find(">>") + 2) : "";
    std::string name = inner.substr(inner.rfind('/') == std::string::npos ? 0 : inner.rfind('/') + 1);
    std::string rl = name == "RunLength" ? " 0" : "";
    std::string program = "/o " + Ps(encoded) + " (w) file /" + c.outer + "Encode filter def /e o " + params + rl +
                          " /" + name + "Encode filter def /i " + Ps(plain) +
                          " (r) file def { i 1000 string readstring exch e exch writestring not { exit } if } loop "
                          "e closefile o closefile";
    std::string out;
    testsupport::Run({kGs, "-q", "-dNOSAFER", "-dBATCH", "-dNOPAUSE", "-dNODISPLAY", "-c", program}, {}, &out);
    ASSERT_TRUE(fs::exists(encoded)) << out;
    EXPECT_TRUE(Drain(Ps(encoded) + " (r) file /" + c.outer + "Decode filter " + params + " /" + name +
                      "Decode filter") == Text());
  }
}

// ---- Pipes -------------------------------------------------------------------------------------

TEST_F(Streams, PipesToRealPrograms) {
  std::string plain = dir_ + "/plain.txt";
  testsupport::WriteFile(plain, Text());
  // A '<' redirection feeds the program; no shell sees the line.
  EXPECT_EQ(Drain("(/bin/cat <" + plain + ") (r) pipefile"), Text());
  std::string upper = Text();
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  EXPECT_EQ(Drain("(tr a-z A-Z <" + plain + ") (r) pipefile"), upper);
  // Words with blanks in double quotes, and the exit code of the last pipe closed.
  std::string folder = dir_ + "/a folder";
  fs::create_directory(folder);
  ASSERT_EQ(RunPS("(/bin/ls \"" + folder + "\") (r) pipefile dup closefile pipefile-exitcode"), 0);
  EXPECT_EQ(it::Stack().back(), "0");
  ASSERT_EQ(RunPS("(/bin/ls \"" + dir_ + "/none\") (r) pipefile closefile pipefile-exitcode"), 0);
  EXPECT_EQ(it::Stack(), std::vector<std::string>{"2"});
  // Writing into a program: dd copies what it reads into a file.
  std::string copy = dir_ + "/copy.txt";
  ASSERT_EQ(RunPS("(dd of=" + copy + " status=none) (w) pipefile " + Ps(plain) +
                  " (r) file exch copy closefile pipefile-exitcode"),
            0);
  EXPECT_EQ(it::Stack(), std::vector<std::string>{"0"});
  EXPECT_EQ(testsupport::ReadFile(copy), Text());
  // The name of a pipe is its command.
  ASSERT_EQ(RunPS("(/bin/echo  x) (r) pipefile dup filename exch closefile"), 0);
  EXPECT_EQ(it::Stack(), std::vector<std::string>{"(/bin/echo  x)"});
}

// An empty PATH entry is not the current folder: a program there that shares a command's name is
// not started (the current folder may be a document's), and pipefile finds no such program.
TEST_F(Streams, PipeProgramIsNeverTakenFromTheCurrentFolder) {
  std::string marker = dir_ + "/started";
  std::string program = dir_ + "/varnel-pipe-probe";
  testsupport::WriteFile(program, "#!/bin/sh\necho started > \"" + marker + "\"\n");
  fs::permissions(program, fs::perms::owner_all);
  const char* oldPath = getenv("PATH");
  std::string saved = oldPath ? oldPath : "";
  fs::path oldFolder = fs::current_path();
  fs::current_path(dir_);
  for (const char* path : {":/usr/bin:/bin", "/usr/bin::/bin", "/usr/bin:/bin:"}) {
    SCOPED_TRACE(path);
    setenv("PATH", path, 1);
    MessageCapture messages;
    EXPECT_EQ(RunPS("(varnel-pipe-probe) (r) pipefile"), Err(PS_Errors.undefinedfilename));
    EXPECT_TRUE(messages.Has("no such program in PATH: varnel-pipe-probe"));
    EXPECT_FALSE(fs::exists(marker));
    // A program that PATH has still runs.
    EXPECT_EQ(Drain("(echo found) (r) pipefile"), "found\n");
  }
  setenv("PATH", saved.c_str(), 1);
  fs::current_path(oldFolder);
  EXPECT_FALSE(fs::exists(marker));
}

// ---- File operators in a folder ----------------------------------------------------------------

TEST_F(Streams, FileOperatorsInAFolder) {
  std::string path = dir_ + "/lines.txt";
  // A CR at the end of the first buffer and its LF at the start of the next.
  std::string text = std::string(255, 'x') + "\r\nnext\rlast";
  testsupport::WriteFile(path, text);
  ASSERT_EQ(RunPS("/f " + Ps(path) + " (r) file def f 300 string readline exch length f 300 string readline "
                  "f read pop f 300 string readline f bytesavailable"),
                0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"true", "255", "(next)", "true", "108", "(ast)", "false", "-1"}));
  // status: pages of 1024 bytes rounded up, the size, two times; a folder has no size.
  std::string big = dir_ + "/big.bin";
  testsupport::WriteFile(big, std::string(2049, 'b'));
  ASSERT_EQ(RunPS(Ps(big) + " status " + Ps(dir_) + " status"), 0);
  std::vector<std::string> st = it::Stack();
  ASSERT_EQ(st.size(), 10u);
  EXPECT_EQ(st[0], "3");
  EXPECT_EQ(st[1], "2049");
  EXPECT_EQ(st[4], "true");
  EXPECT_EQ(st[5], "0");
  EXPECT_EQ(st[6], "0");
  EXPECT_EQ(st[9], "true");
  long now = static_cast<long>(time(nullptr));
  EXPECT_LE(std::labs(std::stol(st[3]) - now), 600);
  ASSERT_EQ(RunPS(Ps(dir_) + " fileisdir " + Ps(big) + " fileisdir"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"true", "false"}));
  // a appends; resetfile and flushfile on disk files.
  ASSERT_EQ(RunPS(Ps(big) + " (a) file dup (tail) writestring closefile " + Ps(big) +
                  " (r) file dup flushfile dup read exch dup resetfile read pop"),
            0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"false", "98"}));
  EXPECT_EQ(testsupport::ReadFile(big).size(), 2053u);
  // A write stream's flushfile puts its bytes into the file at once.
  std::string out = dir_ + "/out.txt";
  ASSERT_EQ(RunPS("/w " + Ps(out) + " (w) file def w (early) writestring w flushfile"), 0);
  EXPECT_EQ(testsupport::ReadFile(out), "early");
  ASSERT_EQ(RunPS("w closefile"), 0);
}

// A decode filter over a disk file takes the file's bytes up to its data's end and no further:
// the file reads on from there while the filter is open and after it was closed, whether little
// or much of the file follows, and the file's position and seeking stay right all along.
TEST_F(Streams, ADiskFileReadsOnWhereItsFilterEnded) {
  struct Case {
    size_t decoded, tail;
    bool seek;  // setfileposition on the file while the filter is open
  };
  const Case cases[] = {{100, 100, false}, {100, 5000, false}, {20000, 300, false}, {9000, 40000, false},
                        {100, 5000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.decoded) + " bytes, a tail of " + std::to_string(c.tail));
    std::string hex, tail;
    for (size_t i = 0; i < c.decoded; i++) hex += "0123456789abcdef"[i % 16], hex += '1';
    hex += '>';
    for (size_t i = 0; i < c.tail; i++) tail += static_cast<char>('a' + i % 26);
    std::string path = dir_ + "/filtered.txt";
    testsupport::WriteFile(path, hex + tail);
    std::string seek = c.seek ? "f 1 setfileposition f read pop pop f 2 setfileposition " : "";
    ASSERT_EQ(RunPS("/f " + Ps(path) + " (r) file def /d f /ASCIIHexDecode filter def "
                    "d 65535 string readstring pop length f fileposition f 5 string readstring pop " + seek +
                    "d closefile f fileposition f 65535 string readstring pop dup length exch 0 5 getinterval "
                    "f closefile"),
              0);
    const std::string rest = c.seek ? hex.substr(2) + tail : tail.substr(5);
    const std::string restAt = std::to_string(c.seek ? 2 : hex.size() + 5);
    EXPECT_EQ(it::Stack(), (std::vector<std::string>{std::to_string(c.decoded), std::to_string(hex.size()),
                                                    "(" + tail.substr(0, 5) + ")", restAt, std::to_string(rest.size()),
                                                    "(" + rest.substr(0, 5) + ")"}));
  }
  // The file closed before its filter, and both closed by restore, while the file's window lies
  // in what the filter read.
  const std::string open = "/f " + Ps(dir_ + "/filtered.txt") + " (r) file def /d f /ASCIIHexDecode filter def "
                           "d 10 string readstring pop pop ";
  EXPECT_EQ(RunPS(open + "f closefile d closefile"), 0);
  EXPECT_EQ(RunPS("save " + open + "restore"), 0);
}

// ---- The chunk buffer --------------------------------------------------------------------------

TEST_F(Streams, ChunkBufferCopyAndFlush) {
  std::string data;
  for (int i = 0; i < 1000; i++) data.push_back(static_cast<char>('A' + i % 23));
  PS_flushbufferchunks(nullptr);  // whatever an earlier test left
  ASSERT_EQ(RunPS("/BufferWrite filter"), 0);
  PSFile* buffer = TopFile();
  ASSERT_NE(buffer, nullptr);
  PS_write(buffer, data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(PS_fileposition(buffer), 1000);
  std::string path = dir_ + "/tail.bin";
  int target;
  ASSERT_EQ(PS_file(path.c_str(), "wb", &target), 0);
  // A position inside a chunk: the rest goes to the target and writing goes on at the position.
  EXPECT_EQ(CopyBuffer(buffer, 300, PS_fileslot(target)), 0);
  EXPECT_EQ(PS_fileposition(buffer), 300);
  PS_write(buffer, "--", 2);
  // A position inside the slot's own buffer.
  EXPECT_EQ(CopyBuffer(buffer, 301, PS_fileslot(target)), 0);
  PS_closefile(target);
  EXPECT_EQ(testsupport::ReadFile(path), data.substr(300) + "-");
  {
    MessageCapture capture;
    EXPECT_EQ(CopyBuffer(buffer, 302, nullptr), Err(PS_Errors.rangecheck));
    EXPECT_TRUE(capture.Has("CopyBuffer-Error: Too long required tail"));
    EXPECT_EQ(CopyBuffer(buffer, -1, nullptr), Err(PS_Errors.rangecheck));
    EXPECT_TRUE(capture.Has("CopyBuffer-Error: buffer is shorter then reqired Pos"));
  }
  int other;
  ASSERT_EQ(PS_stringfile(reinterpret_cast<const uint8_t*>("x"), 1, &other), 0);
  EXPECT_EQ(CopyBuffer(PS_fileslot(other), 0, nullptr), Err(PS_Errors.typecheck));
  PS_closefile(other);
  // Closing leaves the data pending; PS_flushbufferchunks writes it out and empties the chain.
  PS_closefile(PS_fileindex(buffer));
  PS_VStackCount = 0;
  ASSERT_EQ(PS_file(path.c_str(), "wb", &target), 0);
  EXPECT_EQ(PS_flushbufferchunks(PS_fileslot(target)), 0);
  PS_closefile(target);
  EXPECT_EQ(testsupport::ReadFile(path), data.substr(0, 300) + "-");
  EXPECT_EQ(Drain("/BufferRead filter"), "");
}

TEST_F(Streams, ASCII85OverASlotAndBytesLeft) {
  const char* text = "87cURD]i,\"Ebo7~>rest";
  int source;
  ASSERT_EQ(PS_stringfile(reinterpret_cast<const uint8_t*>(text), static_cast<int>(strlen(text)), &source), 0);
  int slot = ASCII85_Open(source);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(ReadAll(PS_fileslot(slot)), "Hello World");
  EXPECT_EQ(PS_bytesleft(PS_fileslot(slot)), -1);
  PS_closefile(slot);
  EXPECT_EQ(ReadAll(PS_fileslot(source)), "rest");  // the source stays open
  PS_closefile(source);
  EXPECT_EQ(ASCII85_Open(source), -1);
  ASSERT_EQ(RunPS("(abcdef) /ReusableStreamDecode filter dup read pop pop"), 0);
  EXPECT_EQ(PS_bytesleft(TopFile()), 5);
  PS_closefile(PS_fileindex(TopFile()));
  // The kernel's decryption of charstrings in place, in pieces.
  uint8_t bytes[4] = {0x10, 0xBF, 0x31, 0x70};
  unsigned key = eexec_Decrypt(bytes, 2, 4330);
  eexec_Decrypt(bytes + 2, 2, key);
  uint8_t whole[4] = {0x10, 0xBF, 0x31, 0x70};
  eexec_Decrypt(whole, 4, 4330);
  EXPECT_EQ(memcmp(bytes, whole, 4), 0);
}

}  // namespace
