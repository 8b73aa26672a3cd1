// Start-up images: the interpreter started from the kernel's image (PS_init runs once per
// process, so this is a program of its own), images written by the build's image writer and run
// with VMLoad, images refused before anything of them runs, nesting, the deciphering stream, and
// pshost started from the image alone.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kernel_test.h"
#include "pskernel/psimage.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Checks start-up images from three sides: inside one interpreter started from the kernel's image,
// through the image writer run as a child process, and through whole pshost runs. Started prepares
// the scratch folder and the interpreter, Image turns a text into an image there, and Load runs it
// under a key made from a name. Results are compared as strings that StackNow makes of the operand
// stack, or as captured messages. The interpreter is shared by the tests of the process, so a test
// clears the definitions and stack entries that could disturb a later one. Raw builds token images
// byte by byte for malformed input.
int Err(uint32_t id) { return static_cast<int>(id); }

// testvmload: path name tokenmode -> result of VMLoad under the key of name.
int ImageDispatch(int index, PSExecFrame* frame, const PSObject* op, uint32_t) {
  int entry = PS_VStackCount;
  // The three operands stay on the stack when they are too few, as PostScript errors expect. Index
  // 0 is testvmload's place in kNames.
  if (index != 0 || PS_VStackCount < 3) return PS_error(Err(PS_Errors.stackunderflow), frame, op);
  PSObject path = PS_VStack[PS_VStackCount - 3], name = PS_VStack[PS_VStackCount - 2];
  PSObject mode = PS_VStack[PS_VStackCount - 1];
  if (PS_type(&path) != PS_STRING || PS_type(&name) != PS_STRING || PS_type(&mode) != PS_INTEGER) {
    PS_VStackCount = entry;
    return PS_error(Err(PS_Errors.typecheck), frame, op);
  }
  // The operands go before the load, so the image sees just the stack beneath them, and whatever
  // it pushes lies under the result.
  PS_VStackCount -= 3;
  // PostScript strings carry a length and no end mark, while the calls below take terminated text,
  // so both are copied first.
  std::string p(reinterpret_cast<const char*>(path.value.bytes), path.length);
  std::string n(reinterpret_cast<const char*>(name.value.bytes), name.length);
  uint16_t key[8];
  VM_KeyFromName(n.c_str(), key);
  // The result is pushed as a number and not raised as an error, so a program whose nested image
  // fails goes on and can look at the number.
  PS_pushint(VMLoad(p.c_str(), key, mode.value.i));
  return 0;
}

const PSOperatorName kNames[] = {{0, "testvmload"}, {0, nullptr}};
PSOperatorSet g_sets[] = {{}, {kNames, nullptr, ImageDispatch, nullptr, nullptr, nullptr}, {}};

// Set by Started; Image and the tests that write files need it, so Started has to come first even
// where no interpreter is used.
std::string g_dir;
// Holds the messages of the one start, which TheInterpreterStartsFromTheKernelImage reads later.
kt::MessageCapture* g_startMessages = nullptr;

// The interpreter, started once from a folder that holds the kernel's image and its prolog.
bool Started() {
  // -1 means not tried yet. Any other value is the result of PS_init, so a failed start is
  // remembered and not tried a second time in this process.
  static int started = -1;
  if (started < 0) {
    g_dir = testsupport::MakeTempDir("psvmimage");
    std::string tree = testsupport::InstallationTree() + "/texmf/startup/";
    // Image and plain prolog lie side by side, so the start also shows which of the two is taken.
    fs::copy_file(tree + "PSKernel.VM", g_dir + "/PSKernel.VM");
    fs::copy_file(tree + "PSKernel.ps", g_dir + "/PSKernel.ps");
    // Has to be set before PS_init, which looks for its start-up file there.
    setenv("VARNEL_STARTUP_PATH", g_dir.c_str(), 1);
    // Made before PS_init so that the loading message is caught; the hook is taken away again once
    // the start is over.
    g_startMessages = new kt::MessageCapture;
    started = PS_init("vmimage", g_sets, 0);
    PS_setmessagehook(nullptr);
  }
  return started == 1;
}

struct Outcome {
  // A status of -1 cannot be mistaken for success when nothing has been run.
  int status = -1;
  std::string out;
};

Outcome Writer(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {testsupport::InstallationTree() + "/bin/psvmwrite"};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome r;
  // Leak detection is switched off in the child, for a leak report would change the exit status
  // and the output that the tests compare.
  r.status = testsupport::Run(argv, {"ASAN_OPTIONS=detect_leaks=0"}, &r.out);
  return r;
}

// Writes the text as an image; options go to the writer before the input.
std::string Image(const std::string& file, const std::string& text, std::vector<std::string> options = {}) {
  // The source stays beside the image as file.src, and the test tables run that same file as text.
  std::string source = g_dir + "/" + file + ".src";
  std::string image = g_dir + "/" + file + ".VM";
  testsupport::WriteFile(source, text);
  options.insert(options.end(), {"-o", image, source});
  // Without a -n of the caller's the key name is Test, the default of Load. Options {"-t"} for
  // file a thus become -n Test -t -o a.VM a.src, with both files in g_dir.
  if (std::find(options.begin(), options.end(), "-n") == options.end()) options.insert(options.begin(), {"-n", "Test"});
  Outcome r = Writer(options);
  // EXPECT and not ASSERT, since ASSERT cannot be used in a function that returns a value. After a
  // failed write the path still comes back, and the caller's Load reports the rest.
  EXPECT_EQ(r.status, 0) << r.out;
  return image;
}

// The name must be the one the image was written with. Token mode 1 goes with the writer's default
// token images, 0 with those written with -t.
int Load(const std::string& path, const char* name = "Test", int tokenmode = 1) {
  uint16_t key[8];
  VM_KeyFromName(name, key);
  return VMLoad(path.c_str(), key, tokenmode);
}

// Looks in userdict alone, so a definition made while another dictionary is current does not
// count.
bool Defined(const char* name) { return PS_known(PS_UserDict, PS_name(name, 1)) >= 0; }
void Undefine(const char* name) { PS_undef(PS_UserDict, PS_name(name, 1)); }

// What an object is, deep enough to tell two scans apart.
std::string Describe(const PSObject& o) {
  // The x tells an executable object from a literal one: /a gives "/a" and the name a inside a
  // procedure gives "x/a". Integers and reals go without it.
  std::string x = (o.tag & PS_EXEC) ? "x" : "";
  switch (PS_type(&o)) {
    case PS_BOOLEAN: return x + (o.value.i ? "true" : "false");
    case PS_INTEGER: return "i" + std::to_string(o.value.i);
    // std::to_string writes six decimals, so 3.14159 reads r3.141590 in the expected values.
    case PS_REAL: return "r" + std::to_string(o.value.r);
    case PS_NAME: return x + "/" + PS_namestring(o.value.u);
    case PS_STRING: return x + "(" + std::string(reinterpret_cast<const char*>(o.value.bytes), o.length) + ")";
    case PS_ARRAY:
    case PS_PACKEDARRAY: {
      // Elements are described in turn, so nested procedures compare in full: { 1 { 2 } } gives
      // "x[i1 x[i2 ] ]". Packed and plain arrays share this form.
      std::string s = x + "[";
      for (int i = 0; i < o.length; i++) s += Describe(o.value.elements[i]) + " ";
      return s + "]";
    }
    // Other types show just their number; two dictionaries, for instance, read the same whatever
    // they hold.
    default: return x + "type" + std::to_string(PS_type(&o));
  }
}

std::vector<std::string> StackNow() {
  std::vector<std::string> v;
  // Runs from the bottom of the stack to the top and leaves the stack as it is.
  for (int i = 0; i < PS_VStackCount; i++) v.push_back(Describe(PS_VStack[i]));
  return v;
}

class Images : public kt::Kernel {
 protected:
  void SetUp() override {
    // A fatal failure leaves SetUp at once, so the base class is not set up over an interpreter
    // that did not start, and the test body is skipped.
    ASSERT_TRUE(Started());
    kt::Kernel::SetUp();
  }
};

TEST_F(Images, TheInterpreterStartsFromTheKernelImage) {
  // In one folder the image comes before the plain prolog.
  EXPECT_TRUE(g_startMessages->Has("Loading <VM> " + g_dir + "/PSKernel.VM")) << g_startMessages->lines().size();
  EXPECT_FALSE(g_startMessages->Has("ERROR"));
  // What the prolog defines works as from the text.
  ASSERT_EQ(PS_exec_String("<< /a 1 /b 2 >> /b get /v 1 def 1 dict begin /v 5 store end v "
                           "{ << /odd >> } stopped $error /errorname get"),
            0);
  // store replaces v where it is already defined, in userdict and not in the new dictionary, so 5
  // outlives the end. The failing >> leaves its operands: type2 is the mark pushed by <<, with
  // /odd above it, then come true from stopped and the error's name.
  EXPECT_EQ(StackNow(), (std::vector<std::string>{"i2", "i5", "type2", "/odd", "true", "/rangecheck"}));
  PS_VStackCount = 0;
}

// Each text leaves the same objects on the operand stack whether it runs as text or as an image.
TEST_F(Images, ImagesRunAsTheirTextDoes) {
  // The cases hold no expected values. The kernel's own reading of the text sets them, so an odd
  // token has to come out the same both ways, whatever it becomes. A case must run without error
  // as text, or the test ends there.
  const char* cases[] = {
      "123 -17 +5 2147483647 2147483648 1.5 123. .5 . 1e3 16#FF -16#FF 2# 1.5x 36#Z 1E-2 -.5e1",
      "{ 1e 8#9 - + abc /abc 1.e5 3#3 37#1 / /1 /-1.5 ) )a >a } /true //true",
      "(a(b)c) (\\n\\r\\t\\b\\f) (\\101) (\\1a) (\\0123) (line\\\ncont) (cr\r\nlf\rx) (\\(\\)\\\\) () (\\q)",
      "<41 42 4> <4G> < 6 1 > <> <~87cURD]i,\"Ebo80~> <~~>",
      "{ 1 { 2 } 3 } [ 1 2 ] << /k (v) >> /k get { } { { { } } }",
      "% a comment\n 5 %another\r 6 } 7 /a%b\n /c[/d]",
      "{ /aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa "
      "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb1 }",
      "(same) (same) 1 1 /x /x { x } { x } true setpacking { 1 2 } false setpacking",
  };
  int i = 0;
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    PS_VStackCount = 0;
    ASSERT_EQ(PS_exec_String(text), 0);
    std::vector<std::string> expected = StackNow();
    // Without this the image's objects would land on top of those the text left, and the
    // comparison would fail.
    PS_VStackCount = 0;
    // The counter gives each case files of its own.
    std::string path = Image("case" + std::to_string(i++), text);
    ASSERT_EQ(Load(path), 0);
    EXPECT_EQ(StackNow(), expected);
    PS_VStackCount = 0;
  }
}

TEST_F(Images, RoundTripDefinesWhatTheTextDefines) {
  // 7 square leaves 49 on the stack while the next tokens are read, and exch puts the name beneath
  // it for def. So the image has to run its tokens in order, calling a procedure it has itself
  // just defined.
  std::string path = Image("defs", "/square { dup mul } def /greeting (hello) def /pi 3.14159 def 7 square /seven exch def");
  ASSERT_EQ(Load(path), 0);
  ASSERT_EQ(PS_exec_String("seven greeting pi 5 square"), 0);
  EXPECT_EQ(StackNow(), (std::vector<std::string>{"i49", "(hello)", "r3.141590", "i25"}));
  // The interpreter outlives this test, so the names are taken out of userdict again.
  for (const char* n : {"square", "greeting", "pi", "seven"}) Undefine(n);
}

// Every PostScript table of the kernel's tests, with its runner, prints the same as an image as
// it does as text.
TEST_F(Images, TheTestTablesRunAsImagesAsTheyDoAsText) {
  std::string ps = testsupport::SourceTree() + "/scrivon/pskernel/tests/ps/";
  // The harness is put in front of every table, so runner and table form one program and one
  // image.
  std::string harness = testsupport::ReadFile(ps + "harness.ps");
  auto printed = [](const kt::MessageCapture& capture) {
    std::string all;
    for (const std::string& l : capture.lines()) all += l + "\n";
    return all;
  };
  auto clean = [] {
    // A table may stop inside a save, in global mode or with dictionaries still open. Going back
    // to level 0 and resetting mode and stacks gives the next run the same footing.
    if (PS_currentlevel() > 0) PS_restore(0, 1);
    PS_GlobalMode = 0;
    PS_resetstacks();
  };
  int tables = 0;
  for (const auto& entry : fs::directory_iterator(ps)) {
    std::string stem = entry.path().stem().string();
    // "refused" fills the process's name pool on purpose, which would leave the other tables none.
    if (entry.path().extension() != ".ps" || stem == "harness" || stem == "crosscheck" || stem == "refused")
      continue;
    SCOPED_TRACE(stem);
    // The text runs below execute the .src file that Image leaves, so both forms come from the
    // same bytes.
    std::string path = Image("table-" + stem, harness + "\n" + testsupport::ReadFile(entry.path().string()));
    // Tables leave traces in the interpreter (definitions, open files), so the text runs once
    // before, and the image is compared with the text's second run.
    auto run = [&](bool image, int* result) {
      kt::MessageCapture capture;
      *result = image ? Load(path) : PS_exec_File((g_dir + "/table-" + stem + ".src").c_str());
      // Buffered output has to reach the capture before its lines are joined.
      PS_flushconsole();
      std::string all = printed(capture);
      clean();
      // File slot numbers differ from run to run.
      for (size_t at = 0; (at = all.find("file(", at)) != std::string::npos;) {
        // Past "file(" the digits up to the colon are cut: in "file(12:" at becomes 5, end is 7,
        // and two characters go, leaving "file(:". The cut is limited to three characters so that
        // other text after "file(" stays. Moving at on also keeps the search from finding the same
        // place again.
        at += 5;
        size_t end = all.find(':', at);
        if (end != std::string::npos && end - at <= 3) all.erase(at, end - at);
      }
      return all;
    };
    int textResult, imageResult;
    run(false, &textResult);
    std::string asImage = run(true, &imageResult);
    // This run overwrites the result and replaces the output of the first text run, which served
    // just to leave the traces.
    std::string asText = run(false, &textResult);
    EXPECT_EQ(imageResult, textResult);
    // Two runs that both broke off before the runner's summary could agree; this line makes sure
    // that the table reached its end.
    EXPECT_NE(asImage.find("RESULT: "), std::string::npos) << asImage;
    EXPECT_EQ(asImage, asText);
    tables++;
  }
  // An empty or misplaced folder would otherwise pass without a single comparison.
  EXPECT_GT(tables, 0);
}

// The prologs TeX Live ships for dvips, as images, do what their texts do (up to the first
// operator this kernel alone lacks, if any): the same result, messages and definitions (tex.pro
// fills TeXDict with the kernel alone).
TEST_F(Images, DvipsPrologsRunAsImagesAsTheyDoAsText) {
  std::string base = "/usr/share/texlive/texmf-dist/dvips/base/";
  if (!fs::exists(base + "tex.pro")) GTEST_SKIP() << "no TeX Live";
  for (const char* name : {"tex.pro", "special.pro", "color.pro", "texps.pro", "finclude.pro", "hps.pro", "crop.pro"}) {
    SCOPED_TRACE(name);
    std::string source = base + name;
    // An installation may hold just some of the prologs; those that are absent are passed over.
    if (!fs::exists(source)) continue;
    std::string image = g_dir + "/" + name + ".VM";
    // The writer is called directly because the source lies outside the scratch folder. The name
    // Test matches the default of Load.
    Outcome w = Writer({"-n", "Test", "-o", image, source});
    ASSERT_EQ(w.status, 0) << w.out;
    auto run = [&](bool asImage, int* result) {
      // The save, undone at the end of the run, takes back what the prolog defined, so the second
      // form starts from the same state as the first.
      int level = PS_save();
      kt::MessageCapture capture;
      *result = asImage ? Load(image) : PS_exec_File(source.c_str());
      PS_flushconsole();
      std::string all;
      for (const std::string& l : capture.lines()) all += l + "\n";
      // What the run defined in userdict, with the types of the values.
      int n = PS_UserDict->count;
      all += "userdict " + std::to_string(n) + "\n";
      all += "stack " + std::to_string(PS_VStackCount) + " dicts " + std::to_string(PS_DictStack.depth) + "\n";
      PS_VStackCount = 0;
      // A prolog may leave dictionaries open or operands behind. Both are recorded above and
      // cleared here, so the query finds userdict and an empty operand stack.
      PS_resetstacks();
      // Gives the number of entries in TeXDict, or -1 where the prolog made none, so both outcomes
      // can be compared.
      EXPECT_EQ(PS_exec_String("userdict /TeXDict known { TeXDict length } { -1 } ifelse"), 0);
      if (PS_VStackCount == 1) all += "TeXDict " + Describe(PS_VStack[0]) + "\n";
      PS_VStackCount = 0;
      PS_resetstacks();
      PS_restore(level, 1);
      return all;
    };
    int imageResult, textResult;
    std::string asImage = run(true, &imageResult);
    std::string asText = run(false, &textResult);
    EXPECT_EQ(imageResult, textResult);
    EXPECT_EQ(asImage, asText);
  }
}

TEST_F(Images, AWrongKeyIsRefusedBeforeAnythingRuns) {
  // Written under Other and first loaded under Test, so key and image disagree though the file
  // itself is whole.
  std::string path = Image("otherkey", "/ranwithwrongkey true def", {"-n", "Other"});
  kt::MessageCapture capture;
  EXPECT_EQ(Load(path, "Test"), Err(PS_Errors.syntaxerror));
  EXPECT_TRUE(capture.Has("wrong key")) << capture.lines().size();
  EXPECT_FALSE(Defined("ranwithwrongkey"));
  // The same file runs under its own key, so the refusal above came from the key and not from the
  // file.
  EXPECT_EQ(Load(path, "Other"), 0);
  EXPECT_TRUE(Defined("ranwithwrongkey"));
  Undefine("ranwithwrongkey");
}

// Any one byte changed, and the image cut anywhere, is refused with nothing run.
TEST_F(Images, ADamagedImageIsRefusedWithNothingRun) {
  // The definition comes first, so even a run broken off early would leave damagedran behind.
  std::string path = Image("whole", "/damagedran true def (some text for the pool) pop 1 2 add /sum exch def");
  std::string good = testsupport::ReadFile(path);
  // At 24 bytes or more, each cut below is truly shorter than the file; the largest fixed one is
  // 16.
  ASSERT_GE(good.size(), 24u);
  std::string bad = g_dir + "/damaged.VM";
  kt::MessageCapture capture;
  for (size_t i = 0; i < good.size(); i++) {
    std::string damaged = good;
    // The exclusive or flips one bit, so the byte is certain to differ from the good one whatever
    // its value.
    damaged[i] = static_cast<char>(damaged[i] ^ 0x04);
    testsupport::WriteFile(bad, damaged);
    // Which error comes depends on the byte that was hit, so any nonzero result will do here; a
    // cut image must give syntaxerror.
    EXPECT_NE(Load(bad), 0) << "byte " << i;
    // Fatal, since once damagedran is defined the later rounds could tell nothing.
    ASSERT_FALSE(Defined("damagedran")) << "byte " << i;
  }
  // The lengths cover an empty file, less than one 8-byte block, whole blocks, a cut in the
  // middle, the last block missing and a single byte missing.
  for (size_t n : {size_t{0}, size_t{5}, size_t{8}, size_t{16}, good.size() / 2, good.size() - 8, good.size() - 1}) {
    testsupport::WriteFile(bad, good.substr(0, n));
    EXPECT_EQ(Load(bad), Err(PS_Errors.syntaxerror)) << "cut at " << n;
    ASSERT_FALSE(Defined("damagedran")) << "cut at " << n;
  }
  EXPECT_TRUE(capture.Has("damaged image"));
  EXPECT_EQ(PS_VStackCount, 0);
  // The undamaged file still loads after the refusals, so they left nothing behind that blocks a
  // later image.
  ASSERT_EQ(Load(path), 0);
  EXPECT_TRUE(Defined("damagedran"));
  Undefine("damagedran");
  Undefine("sum");
}

TEST_F(Images, TheKindMustMatchTheTokenMode) {
  // -t stores the text itself, to be loaded with token mode 0. Both mismatches are tried, and the
  // text image then loads in its own mode, so its refusal was due to the mode.
  std::string text = Image("plaintext", "/textimageran true def", {"-t"});
  EXPECT_EQ(Load(text, "Test", 1), Err(PS_Errors.syntaxerror));
  EXPECT_FALSE(Defined("textimageran"));
  std::string tokens = Image("tokens", "/tokenimageran true def");
  EXPECT_EQ(Load(tokens, "Test", 0), Err(PS_Errors.syntaxerror));
  EXPECT_FALSE(Defined("tokenimageran"));
  EXPECT_EQ(Load(text, "Test", 0), 0);
  EXPECT_TRUE(Defined("textimageran"));
  Undefine("textimageran");
}

TEST_F(Images, AMissingFileGivesTheErrorOfOpeningIt) {
  // A file that cannot be opened keeps its own error, apart from the syntaxerror given for one
  // that opens but is not acceptable.
  EXPECT_EQ(Load(g_dir + "/no-such-image.VM"), Err(PS_Errors.undefinedfilename));
}

TEST_F(Images, AnErrorInsideTheImageEndsItsRun) {
  // The image is well formed and passes the checks before the run. The failure comes from adding a
  // string to 1, between two definitions that show how far the run got.
  std::string path = Image("failing", "/beforefailure true def 1 (a) add /afterfailure true def");
  kt::MessageCapture capture;
  EXPECT_EQ(Load(path), Err(PS_Errors.typecheck));
  // What ran before the error stays defined; a failed run is not rolled back.
  EXPECT_TRUE(Defined("beforefailure"));
  EXPECT_FALSE(Defined("afterfailure"));
  EXPECT_TRUE(capture.Has("typecheck"));
  Undefine("beforefailure");
}

// ---- Token images made by hand ----------------------------------------------------------------

struct Raw {
  // The image's body in file order. Pool, Texts and Codes append to it, so they have to be called
  // in that order for a well-formed image, and a test breaks one by giving false numbers or
  // leaving a part out.
  std::vector<uint8_t> bytes;
  // Three bytes in the order low, high, middle, with just the low one masked: 0x012345 becomes
  // 0x45 under the mask, then 0x01, then 0x23.
  void PoolLength(uint32_t n) {
    bytes.push_back(static_cast<uint8_t>((n & 0xFF) ^ VM_MASK_POOLLENGTH));
    bytes.push_back(static_cast<uint8_t>(n >> 16));
    bytes.push_back(static_cast<uint8_t>(n >> 8));
  }
  // A pool of strings, or with `offsets` given, of those offsets (and no string bytes).
  void Pool(const std::vector<std::string>& strings, std::vector<uint32_t> offsets = {}, int count = -1) {
    // A count given by the caller replaces the true one in the header alone; strings and offsets
    // stay as they are, so the header can be made to lie.
    uint32_t s = count >= 0 ? static_cast<uint32_t>(count) : static_cast<uint32_t>(strings.size());
    std::vector<uint8_t> pool = {static_cast<uint8_t>((s & 0xFF) ^ PS_VMMASK_POOLCOUNT), static_cast<uint8_t>(s >> 8)};
    if (offsets.empty()) {
      // Strings start after the two count bytes and one three-byte offset more than there are
      // strings. For abc, the empty string and xyz that is 2 + 3 * 4 = 14, and the offsets are 14,
      // 17, 17 and 20. A string runs up to the next offset, so the empty one has two equal offsets
      // and the last needs the extra one.
      uint32_t at = 2 + 3 * (static_cast<uint32_t>(strings.size()) + 1);
      for (const std::string& str : strings) {
        offsets.push_back(at);
        at += static_cast<uint32_t>(str.size());
      }
      offsets.push_back(at);
    }
    for (uint32_t o : offsets) {
      pool.push_back(static_cast<uint8_t>((o & 0xFF) ^ PS_VMMASK_POOLOFFSET));
      pool.push_back(static_cast<uint8_t>(o >> 16));
      pool.push_back(static_cast<uint8_t>(o >> 8));
    }
    for (const std::string& str : strings)
      for (char c : str) pool.push_back(static_cast<uint8_t>(c ^ PS_VMMASK_POOLBYTE));
    // Written after the pool is built, because the length stands in front of it and covers count,
    // offsets and strings.
    PoolLength(static_cast<uint32_t>(pool.size()));
    bytes.insert(bytes.end(), pool.begin(), pool.end());
  }
  // Two bytes, the low one masked and then the high one. Called alone, it promises texts that do
  // not follow.
  void Count(uint32_t n) {
    bytes.push_back(static_cast<uint8_t>((n & 0xFF) ^ VM_MASK_TOKENCOUNT));
    bytes.push_back(static_cast<uint8_t>(n >> 8));
  }
  void Texts(const std::vector<std::string>& texts) {
    Count(static_cast<uint32_t>(texts.size()));
    for (const std::string& t : texts) {
      // The length has one byte, so a text must be shorter than 256 characters.
      bytes.push_back(static_cast<uint8_t>(t.size() ^ VM_MASK_TEXTLENGTH));
      for (char c : t) bytes.push_back(static_cast<uint8_t>(c ^ VM_MASK_TEXTBYTE));
    }
  }
  // Codes go in unmasked, one byte each; a two-byte code is given as two numbers.
  void Codes(const std::vector<int>& codes) {
    for (int c : codes) bytes.push_back(static_cast<uint8_t>(c));
  }
};

// The table "rawran true def" and its codes for /rawran true def (3 entries: literal 3, exec 1, 2).
const std::vector<std::string> kTable = {"rawran", "true", "def"};
// Literal codes begin at the number of table entries. So rawran as a literal is 3 here, and 4 in
// the cases below that add a fourth text, while the executable codes 1 and 2 stay.
const std::vector<int> kDefine = {3, 1, 2};

std::string RawImage(const std::string& file, const Raw& raw) {
  // Built from iterators because the bytes may contain zeros. With -r the writer takes them as
  // they are and does not scan them as PostScript.
  return Image(file, std::string(raw.bytes.begin(), raw.bytes.end()), {"-r"});
}

TEST_F(Images, AHandMadeTokenImageRuns) {
  Raw raw;
  raw.Pool({"abc", "", "xyz"});
  raw.Texts(kTable);
  raw.Codes(kDefine);
  // With three table entries the pool's strings begin at code 9. The pair 224, 11 must give the
  // same string as the single byte 11.
  raw.Codes({9 + 0, 9 + 2, 9 + 1, 224, 9 + 2});  // the pool's strings, the last as a two-byte code
  ASSERT_EQ(Load(RawImage("handmade", raw)), 0);
  EXPECT_TRUE(Defined("rawran"));
  EXPECT_EQ(StackNow(), (std::vector<std::string>{"(abc)", "(xyz)", "()", "(xyz)"}));
  PS_VStackCount = 0;
  Undefine("rawran");
}

// Header, pool, table and codes that point outside what they may: refused before the run.
TEST_F(Images, BadTokenImagesAreRefusedBeforeTheirRun) {
  struct Case {
    const char* what;
    Raw raw;
  };
  std::vector<Case> cases;
  // The builder fills a fresh Raw. Where its codes define rawran, a run that should not have
  // happened shows in the loop below.
  auto add = [&](const char* what, auto build) {
    Case c{what, {}};
    build(c.raw);
    cases.push_back(c);
  };
  add("token count 0", [](Raw& r) { r.Pool({"a"}); r.Count(0); r.Codes(kDefine); });
  add("pool length 0", [](Raw& r) { r.PoolLength(0); r.Texts(kTable); r.Codes(kDefine); });
  // Promises 40 bytes of pool and supplies three.
  add("pool cut short", [](Raw& r) { r.PoolLength(40); r.Codes({1, 2, 3}); });
  // One string with two offsets makes a pool of 2 + 6 = 8 bytes; the string starts at 8, the very
  // end, and claims to reach 200.
  add("pool offset past the pool", [](Raw& r) { r.Pool({}, {8, 200}, 1); r.Texts(kTable); r.Codes(kDefine); });
  // The first string would run from 12 back to 8, a length of -4.
  add("pool offsets going back", [](Raw& r) { r.Pool({"abcd"}, {12, 8, 13}, 2); r.Texts(kTable); r.Codes(kDefine); });
  // 300 strings would need 2 + 3 * 301 = 905 bytes before the first string, but this pool has 9.
  add("pool count beyond the pool", [](Raw& r) { r.Pool({"a"}, {}, 300); r.Texts(kTable); r.Codes(kDefine); });
  // Five texts are promised and two bytes follow.
  add("table cut short", [](Raw& r) { r.Pool({"a"}); r.Count(5); r.Codes({0x6E ^ 3, 'a' ^ 0xB1}); });
  // In this and the next four cases the codes do not use the fourth text, so the table itself has
  // to be checked, not just the entries that are used.
  add("a string as token text", [](Raw& r) { r.Pool({"a"}); r.Texts({"rawran", "true", "def", "(str)"}); r.Codes({4, 1, 2}); });
  add("a procedure as token text", [](Raw& r) { r.Pool({"a"}); r.Texts({"rawran", "true", "def", "{1}"}); r.Codes({4, 1, 2}); });
  add("an immediate name as token text", [](Raw& r) { r.Pool({"a"}); r.Texts({"rawran", "true", "def", "//true"}); r.Codes({4, 1, 2}); });
  add("two tokens in one text", [](Raw& r) { r.Pool({"a"}); r.Texts({"rawran", "true", "def", "1 2"}); r.Codes({4, 1, 2}); });
  add("an empty token text", [](Raw& r) { r.Pool({"a"}); r.Texts({"rawran", "true", "def", ""}); r.Codes({4, 1, 2}); });
  // The pool's single string has code 9, so 10 is one too far. The bad code follows a good
  // definition: were codes checked as they run, rawran would already be defined.
  add("pool string index out of range", [](Raw& r) { r.Pool({"a"}); r.Texts(kTable); r.Codes(kDefine); r.Codes({10}); });
  add("two-byte code cut at the end", [](Raw& r) { r.Pool({"a"}); r.Texts(kTable); r.Codes(kDefine); r.Codes({230}); });
  add("two-byte code beyond the pool", [](Raw& r) { r.Pool({"a"}); r.Texts(kTable); r.Codes(kDefine); r.Codes({251, 255}); });

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt::MessageCapture capture;
    EXPECT_EQ(Load(RawImage("bad", c.raw)), Err(PS_Errors.syntaxerror));
    EXPECT_FALSE(Defined("rawran"));
    // The refused image's table and pool must not stay current, or the scanner would go on reading
    // with them.
    EXPECT_EQ(PS_VMTokens, nullptr);
    EXPECT_EQ(PS_VMTokenPool, nullptr);
    EXPECT_EQ(PS_VStackCount, 0);
  }
}

// ---- Nesting ------------------------------------------------------------------------------------

TEST_F(Images, ANestedImageThatFailsLeavesTheOuterImageRunning) {
  // Written under Other while the outer image asks for Test, so this one is refused before it
  // runs; the next one starts and then fails at an unknown name.
  std::string refused = Image("inner-refused", "/innerran true def", {"-n", "Other"});
  std::string failing = Image("inner-failing", "/innerstarted 1 def nosuchoperator /innerdone 1 def");
  std::string fine = Image("inner-fine", "/innerfine { (inner) } def");
  // The outer image's names after each nested load code differently in the inner images'
  // tables: only the outer table put back reads them right.
  std::string outer = Image(
      "outer", "/outerstart true def\n(" + refused + ") (Test) 1 testvmload /refusedresult exch def\n(" + failing +
                   ") (Test) 1 testvmload /failingresult exch def\n(" + fine +
                   ") (Test) 1 testvmload /fineresult exch def\n/outerend (outer's own string) def");
  kt::MessageCapture capture;
  ASSERT_EQ(Load(outer), 0);
  ASSERT_EQ(PS_exec_String("refusedresult failingresult fineresult outerend innerfine"), 0);
  // In order: refused, failed at the unknown name, run to the end. The outer string comes from the
  // outer pool after three nested loads, and innerfine is called after its image has ended, so its
  // string has to outlive that image.
  EXPECT_EQ(StackNow(), (std::vector<std::string>{"i" + std::to_string(Err(PS_Errors.syntaxerror)),
                                                  "i" + std::to_string(Err(PS_Errors.undefined)), "i0",
                                                  "(outer's own string)", "(inner)"}));
  EXPECT_TRUE(Defined("outerstart"));
  EXPECT_FALSE(Defined("innerran"));
  EXPECT_TRUE(Defined("innerstarted"));
  EXPECT_FALSE(Defined("innerdone"));
  // With the outermost image over, no token table is current.
  EXPECT_EQ(PS_VMTokens, nullptr);
  PS_VStackCount = 0;
  for (const char* n : {"outerstart", "refusedresult", "failingresult", "fineresult", "outerend", "innerfine", "innerstarted"})
    Undefine(n);
}

// ---- The deciphering stream -------------------------------------------------------------------

std::string Deciphered(const std::string& bytes, const char* name) {
  int source, slot;
  EXPECT_EQ(PS_stringfile(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), &source), 0);
  uint16_t key[8];
  VM_KeyFromName(name, key);
  // The deciphering stream is a second file that reads from the string file, which therefore stays
  // open until the stream on top of it has been closed.
  EXPECT_EQ(VM_OpenDecode(source, key, &slot), 0);
  std::string out;
  // PS_getc gives a negative number at the end, so bytes from 0 to 255 pass through, zeros
  // included.
  for (int c; (c = PS_getc(PS_fileslot(slot))) >= 0;) out += static_cast<char>(c);
  EXPECT_STREQ(PS_fileslot(slot)->name, "VMLoad");
  PS_closefile(slot);
  PS_closefile(source);
  return out;
}

TEST_F(Images, TheDecipheringStreamPassesOnExactlyTheBytesRead) {
  std::string text;
  // 200 definitions make an image longer than 600 bytes, so the cuts below, up to 300, fall well
  // inside it.
  for (int i = 0; i < 200; i++) text += "/n" + std::to_string(i) + " (" + std::to_string(i * 7) + ") def\n";
  std::string whole = testsupport::ReadFile(Image("long", text));
  ASSERT_GT(whole.size(), 600u);
  // A finished image consists of whole 8-byte blocks.
  ASSERT_EQ(whole.size() % 8, 0u);
  std::string plain = Deciphered(whole, "Test");
  ASSERT_EQ(plain.size(), whole.size());
  EXPECT_EQ(plain.substr(0, 4), "VMIg");
  for (size_t n : {size_t{3}, size_t{13}, size_t{255}, size_t{257}, size_t{300}, whole.size() - 5}) {
    std::string part = Deciphered(whole.substr(0, n), "Test");
    // An incomplete last block is neither dropped nor filled up: three bytes in, three bytes out.
    ASSERT_EQ(part.size(), n);
    // Rounds down to whole blocks: 13 gives 8, 255 gives 248 and 3 gives 0. The bytes after that
    // have lost part of their block, so just their number is checked and not their values.
    size_t blocks = n / 8 * 8;
    EXPECT_EQ(part.substr(0, blocks), plain.substr(0, blocks)) << n;
  }
}

TEST(ImageKey, DependsOnEveryByteOfTheName) {
  // The same name twice shows that the key is repeatable. The others differ in the last letter or
  // lack it, so a key that left out the end of the name would be caught.
  uint16_t a[8], b[8], c[8], d[8];
  VM_KeyFromName("PSKernel", a);
  VM_KeyFromName("PSKernel", b);
  VM_KeyFromName("PSKernem", c);
  VM_KeyFromName("PSKerne", d);
  EXPECT_TRUE(std::equal(a, a + 8, b));
  EXPECT_FALSE(std::equal(a, a + 8, c));
  EXPECT_FALSE(std::equal(a, a + 8, d));
}

// ---- The writer and pshost ----------------------------------------------------------------------

TEST(ImageWriter, UsageAndFailures) {
  // The writer is a program of its own; what is needed here is the scratch folder, and the
  // interpreter for the Load at the end.
  ASSERT_TRUE(Started());
  Outcome help = Writer({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: psvmwrite"), std::string::npos) << help.out;
  // Status 2 stands for a wrong command line, here an unknown option, no input, -n without its
  // name, and -t together with -r. Status 1 is for input that cannot be read or converted.
  EXPECT_EQ(Writer({"--bogus"}).status, 2);
  EXPECT_EQ(Writer({}).status, 2);
  EXPECT_EQ(Writer({"-n"}).status, 2);
  EXPECT_EQ(Writer({"-t", "-r", "x"}).status, 2);
  EXPECT_EQ(Writer({g_dir + "/no-such-prolog.ps"}).status, 1);
  struct Bad {
    const char* text;
    const char* message;
  };
  for (const Bad& b : {Bad{"1 2\n(open", "line 2: string without its closing parenthesis"},
                       Bad{"\n\n<41 42", "line 3: hexadecimal string without its closing >"},
                       Bad{"<~abc", "ASCII85 string"}}) {
    std::string source = g_dir + "/broken.ps", out = g_dir + "/broken.VM";
    testsupport::WriteFile(source, b.text);
    Outcome r = Writer({"-o", out, source});
    EXPECT_EQ(r.status, 1) << b.text;
    EXPECT_NE(r.out.find(b.message), std::string::npos) << r.out;
    // A failed conversion must not leave an output file that a later start could pick up.
    EXPECT_FALSE(fs::exists(out));
  }
  // A PostScript string holds at most 65535 bytes, so 70000 cannot be stored.
  std::string big(70000, 'x');
  testsupport::WriteFile(g_dir + "/big.ps", "(" + big + ")");
  EXPECT_EQ(Writer({"-o", g_dir + "/big.VM", g_dir + "/big.ps"}).status, 1);
  // The default output is the input with .VM, and the default key that of the input's name.
  testsupport::WriteFile(g_dir + "/Named.ps", "/namedran true def");
  ASSERT_EQ(Writer({g_dir + "/Named.ps"}).status, 0);
  EXPECT_EQ(Load(g_dir + "/Named.VM", "Named"), 0);
  EXPECT_TRUE(Defined("namedran"));
  Undefine("namedran");
}

// pshost in an installation that ships the kernel's image alone behaves as in one that ships the
// plain prolog alone: every table and a run that fails print the same.
TEST(ImageStartup, PshostFromTheImageAlone) {
  ASSERT_TRUE(Started());
  // The two installations differ just in the start-up file copied in below, so any difference in
  // output comes from the image.
  testsupport::Installation fromImage = testsupport::MakeInstallation("pshost-vm", {"pshost"});
  testsupport::Installation fromText = testsupport::MakeInstallation("pshost-ps", {"pshost"});
  std::string tree = testsupport::InstallationTree() + "/texmf/startup/";
  fs::create_directories(fromImage.root + "/texmf/startup");
  fs::create_directories(fromText.root + "/texmf/startup");
  fs::copy_file(tree + "PSKernel.VM", fromImage.root + "/texmf/startup/PSKernel.VM");
  fs::copy_file(tree + "PSKernel.ps", fromText.root + "/texmf/startup/PSKernel.ps");
  auto pshost = [](const testsupport::Installation& inst, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {inst.bin + "/pshost"};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome r;
    r.status = testsupport::Run(argv, inst.Environment(), &r.out);
    return r;
  };
  std::string ps = testsupport::SourceTree() + "/scrivon/pskernel/tests/ps/";
  int tables = 0;
  for (const auto& entry : fs::directory_iterator(ps)) {
    std::string stem = entry.path().stem().string();
    // "refused" fills the process's name pool on purpose, which would leave the other tables none.
    if (entry.path().extension() != ".ps" || stem == "harness" || stem == "crosscheck" || stem == "refused")
      continue;
    SCOPED_TRACE(stem);
    Outcome a = pshost(fromImage, {"-q", ps + "harness.ps", entry.path().string()});
    Outcome b = pshost(fromText, {"-q", ps + "harness.ps", entry.path().string()});
    EXPECT_NE(a.out.find("RESULT: "), std::string::npos) << a.out;
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.out, b.out);
    tables++;
  }
  EXPECT_GT(tables, 0);
  // Prints 1, 2, true and /typecheck, the last two from an error that stopped catches. The final
  // add fails outside stopped, which ends the program with status 1.
  std::vector<std::string> program = {"-c",
                                      "<< /a 1 >> /a get == /s 2 def s == { 1 (a) add } stopped == "
                                      "$error /errorname get == 1 (b) add"};
  Outcome a = pshost(fromImage, program), b = pshost(fromText, program);
  // Apart from the line that names the start-up file, the two runs print the same.
  auto withoutLoading = [](const std::string& out) {
    // The added newline closes the last line, so its text is not lost: "a", a loading line and "b"
    // come out as "a" and "b". Both outputs are treated alike, so an extra empty line does no
    // harm.
    std::string kept, line;
    for (char c : out + "\n") {
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.find("Loading <VM> ") == std::string::npos) kept += line + "\n";
      line.clear();
    }
    return kept;
  };
  EXPECT_EQ(a.status, 1);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(withoutLoading(a.out), withoutLoading(b.out));
  EXPECT_NE(a.out.find("ERROR: typecheck"), std::string::npos) << a.out;
  // A developer's plain prolog named by VARNEL_STARTUP_PATH comes before the installation's image.
  std::string dev = fromImage.root + "/dev-startup";
  // This prolog fails on purpose. The command 1 would succeed by itself, so status 3 and the path
  // in the message show that this file was the one read.
  testsupport::WriteFile(dev + "/PSKernel.ps", "1 (a) add\n");
  std::vector<std::string> env = fromImage.Environment();
  env.push_back("VARNEL_STARTUP_PATH=" + dev);
  Outcome d;
  d.status = testsupport::Run({fromImage.bin + "/pshost", "-c", "1"}, env, &d.out);
  EXPECT_EQ(d.status, 3);
  EXPECT_NE(d.out.find("ERROR: Problems with loading of: " + dev + "/PSKernel.ps"), std::string::npos) << d.out;
  testsupport::RemoveTree(fromImage.root);
  testsupport::RemoveTree(fromText.root);
}

}  // namespace
