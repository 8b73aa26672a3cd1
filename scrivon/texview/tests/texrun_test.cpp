// The TeX run against stand-in engine libraries: the binding and its guards, the call protocol,
// the sync and invalidation, the callbacks on buffers, the operator table and the cancel clock.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attach.h"
#include "dvi/dvidoc.h"
#include "dvi/dviview.h"
#include "editor/editor.h"
#include "editor/psedit.h"
#include "fake_engine.h"
#include "pskernel/pskernel.h"
#include "pskernel/psmessage.h"
#include "pskernel/psoptable.h"
#include "pskernel/psstack.h"
#include "pskernel/psutil.h"
#include "pskernel/psvm.h"
#include "testsupport.h"
#include "texview/texrun.h"

namespace {

// A table that holds nothing but its end mark, for the operator set slots that must exist but
// serve no operators here.
constexpr PSOperatorRow kNoRows[] = {PS_OPERATOR_END};
PS_OPERATOR_TABLE(EmptySlot, kNoRows);

// Lines taken from TeX_LogHook, each with its level and a space in front ("5 ERROR: ..."), so a
// test can check the level and the text in one search. The fixture empties it before a test; tests
// empty it again before the step they look at.
std::vector<std::string> g_log;
// Text caught by the message hook since the last clear. PSRun clears it at its start, so whatever
// is wanted from an earlier run has to be copied out first.
std::string g_console;

std::string FakePath(const char* which) { return testsupport::TestBinTree() + "/libfake_engine_" + which + ".so"; }

// The stand-in's record, reached through a second open of the loaded library.
FakeEngineState* Fake(const char* which = "full") {
  // RTLD_NOLOAD gives a handle only when the library is already in the process, so asking can't
  // load it by accident. The open still counts as a reference and is given back at once; the
  // returned pointer stays good only as long as the binding keeps the library loaded. After
  // another Load_TeX_DLL the record has to be fetched again.
  void* h = dlopen(FakePath(which).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!h) return nullptr;
  auto* state = static_cast<FakeEngineState*>(dlsym(h, "FakeEngine_State"));
  dlclose(h);
  return state;
}
bool IsLoaded(const char* which) {
  // The probe drops its own reference straight away; otherwise the library would stay resident
  // after the binding frees it, and the tests on unloading would fail.
  void* h = dlopen(FakePath(which).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// Finds part anywhere in a line logged since the last clear. The level is checked only when part
// begins with it, as in "5 ERROR: ...".
bool Logged(const std::string& part) {
  for (const std::string& line : g_log)
    if (line.find(part) != std::string::npos) return true;
  return false;
}

// Prepares the process once for all tests: the installation first, then the startup path in the
// environment, then the interpreter with its operator sets, and last the hooks that fill g_console
// and g_log. Interpreter definitions, options and globals therefore live on from one test to the
// next unless a test or the fixture resets them.
class Started : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::AttachToInstallation("texrun", "texrun.test");
    ASSERT_FALSE(inst_.root.empty());
    std::string startup = testsupport::InstallationTree() + "/texmf/startup";
    setenv("VARNEL_STARTUP_PATH", startup.c_str(), 1);
    static PSOperatorSet empty{EmptySlot_Names, nullptr, EmptySlot_Dispatch, nullptr, nullptr, nullptr};
    // The position in this array is the set's number: the TeX operators are set 1, which
    // PS_opcode(1, 8) and PS_operatortable(1) rely on below, and the editor's are set 6. The four
    // empty sets hold places 2 to 5, so removing one would shift the editor's number.
    static PSOperatorSet sets[] = {{}, TeX_Set(), empty, empty, empty, empty, PSEdit_Set(), {}};
    ASSERT_EQ(PS_init("texrun.test", sets, 0), 1);
    // Q prints the top operand in its source form with a space after it. Several results thus read
    // as one line from the top of the stack down, as in "true false".
    PS_exec_String("/Q { == ( ) print } def");
    // Keeps only messages with the prefix ": ", and takes a null text as empty. Other messages are
    // answered with 1 too, but leave no trace in g_console.
    PS_setmessagehook([](const char* prefix, const char* text) {
      if (prefix && !strcmp(prefix, ": ")) g_console += std::string(text ? text : "") + "\n";
      return 1;
    });
    TeX_LogHook = [](const char* line, int level) { g_log.push_back(std::to_string(level) + " " + line); };
  }
  void TearDown() override { testsupport::DetachInstallation(inst_); }

 private:
  testsupport::Installation inst_;
};
// The registration runs while static objects are set up, before main, so that SetUp comes before
// the first test. GoogleTest owns the object from then on.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Started);

// Runs PostScript and answers what it printed.
std::string PSRun(const std::string& text) {
  // The flush has to come before the copy, so that text still held by the console gets into the
  // answer. Trailing spaces and line ends are then cut, which removes the space Q leaves: "true "
  // becomes "true". A nested call, made from inside a running operator, clears what the outer one
  // had printed.
  g_console.clear();
  PS_exec_String(text.c_str());
  PS_flushconsole();
  std::string out = g_console;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The bytes a buffer holds, as a save writes them.
std::string TextOf(PSEditBuffer* b) {
  std::string text;
  // The region runs from the first line to column 0 of the line after the last, which takes in the
  // whole buffer. The writer may hand over the bytes in several pieces; they are appended in the
  // order they come.
  Write_Region(b, 0, 0, b->lineCount, 0, false,
               [](void* state, const uint8_t* bytes, size_t n) {
                 static_cast<std::string*>(state)->append(reinterpret_cast<const char*>(bytes), n);
                 return true;
               },
               &text);
  return text;
}

// Gives a test a newly bound full engine with its callbacks installed, and no buffers from the
// test before. TeX_DocumentDir, TeX_Busy, TeX_Busy_Time and the options aren't reset here, so a
// test that changes them has to put them back itself.
class TeXRun : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    ASSERT_EQ(Load_TeX_DLL(FakePath("full").c_str()), 1);
    fake_ = Fake();
    ASSERT_NE(fake_, nullptr);
    // The counters go to zero before Setup_TeX_Procs runs, so what they show when the test body
    // starts is the work of that one set-up. Clearing them after it would break the test that
    // expects one call of each installer.
    for (int& c : fake_->calls) c = 0;
    fake_->header = DVIBUF_Header{};
    // -1 means that no fonts are to be dropped; 0 would be a font number to restart from.
    fake_->header.firstfont = -1;
    fake_->during = nullptr;
    TeX_Ready = 1;
    Setup_TeX_Procs();
    TeX_Hooks = {};
    TeX_View = {nullptr, 0, 1.0f, -2};
    TeX_ErrorCount = 0;
    PS_VStackCount = 0;
  }
  void TearDown() override {
    while (Edit_Buffers) Kill_Buffer(Edit_Buffers);
    PSEdit_CurrentBuffer = nullptr;
    PSEdit_CurrentView = nullptr;
  }
  // A buffer of lines; cont marks the lines that go on in the next one.
  PSEditBuffer* Buffer(const char* name, const std::vector<std::string>& lines, const std::vector<int>& cont = {}) {
    PSEditBuffer* b = Buffer_New(name);
    std::string text;
    for (size_t i = 0; i < lines.size(); i++) text += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    int32_t el, ec;
    Buffer_InsertBytes(b, 0, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size(), &el, &ec);
    for (int i : cont) Set_LineCont(b, i, 1);
    // The first modified line set to the line count means "nothing modified". Without this the
    // insertion above would count as an edit to report to the engine.
    b->modLine = b->lineCount;
    return b;
  }
  FakeEngineState* fake_ = nullptr;
};

// ---- Binding ----

TEST_F(TeXRun, LoadsBareNamesFromTheProgramFolderAndAbsolutePathsOnly) {
  // A bare name is looked for in the program folder, while an absolute path is taken as it stands.
  EXPECT_EQ(Load_TeX_DLL("libfake_engine_minimal.so"), 1);
  EXPECT_TRUE(IsLoaded("minimal"));
  EXPECT_FALSE(IsLoaded("full")) << "a second load frees the first";
  // A relative name with a folder part, a backslash, ".." and the empty name are refused. The
  // first refusal already unbinds the minimal engine, so TeX_Loaded is false from there on.
  for (const char* refused : {"./libfake_engine_full.so", "tests/libfake_engine_full.so", "..", "", "a\\b.so"}) {
    g_log.clear();
    EXPECT_EQ(Load_TeX_DLL(refused), 0) << refused;
    EXPECT_FALSE(TeX_Loaded());
    EXPECT_TRUE(Logged("ERROR: download ")) << refused;
  }
  ASSERT_EQ(Load_TeX_DLL(FakePath("full").c_str()), 1);
  g_log.clear();
  // An absolute path passes the name check and reaches the system loader, hence two messages: one
  // for the refused load and one with the loader's own reason.
  EXPECT_EQ(Load_TeX_DLL("/nonexistent/libquelt.so"), 0);
  EXPECT_FALSE(TeX_Loaded()) << "a failed load leaves none, even after a good one";
  EXPECT_FALSE(IsLoaded("full"));
  EXPECT_TRUE(Logged("5 ERROR: download /nonexistent/libquelt.so"));
  EXPECT_TRUE(Logged("5 ERROR: with /nonexistent/libquelt.so: cannot open shared object file"));
  g_log.clear();
  TeXPause pause{};
  // With no library bound the wrapper logs the entry's name and returns 0, rather than calling
  // through an empty pointer.
  EXPECT_EQ(texengine::ContinueTeX(&pause), 0);
  EXPECT_TRUE(Logged("5 ERROR: Yet not inialized call of ContinueTeX"));
}

TEST_F(TeXRun, MissingEntriesAreReportedWhenCalledAndTheSetUpGoesOn) {
  // This library lacks only Set_Error_Hook. The call is reported twice, by the binding as an error
  // and by the set-up as a warning, and the system hook is still installed afterwards.
  ASSERT_EQ(Load_TeX_DLL(FakePath("noerrorhook").c_str()), 1);
  g_log.clear();
  EXPECT_EQ(Setup_TeX_Procs(), 1);
  EXPECT_TRUE(Logged("ERROR: Yet not inialized call of Set_Error_Hook"));
  EXPECT_TRUE(Logged("1 WARNING: TeX Error Hook isn't setup"));
  EXPECT_FALSE(Logged("System Hook isn't setup"));
  // Fetched anew because fake_ points into the full library, which the load above has freed.
  EXPECT_EQ(Fake("noerrorhook")->calls[FAKE_Set_System_Hook], 1);

  ASSERT_EQ(Load_TeX_DLL(FakePath("minimal").c_str()), 1);
  g_log.clear();
  Setup_TeX_Procs();
  for (const char* name : {"DVIBUF_Init", "Set_Input_Procs", "Set_Output_Procs", "Set_System_Hook"})
    EXPECT_TRUE(Logged(std::string("ERROR: Yet not inialized call of ") + name)) << name;
  // The fixture had set both to the full engine's header. They have to become null here, since
  // that header went away with its library.
  EXPECT_EQ(TeX_Header, nullptr);
  EXPECT_EQ(DVI_EngineHeader(), nullptr);
}

TEST_F(TeXRun, SetUpInstallsEveryCallbackAndTheDVICodesTable) {
  for (int call : {FAKE_DVIBUF_Init, FAKE_Set_Input_Procs, FAKE_Enable_StdIn_Redirection, FAKE_Set_InputExists_Proc,
                   FAKE_Set_Output_Procs, FAKE_Set_OutputSeek_Proc, FAKE_Set_OutputClose_Proc,
                   FAKE_Enable_StdOut_Redirection, FAKE_Set_FileReVersion_Proc, FAKE_Set_Error_Hook,
                   FAKE_Set_System_Hook})
    EXPECT_EQ(fake_->calls[call], 1) << call;
  // The engine gets input_line itself, so the tests below can call it directly and see what the
  // engine would read.
  EXPECT_EQ(fake_->line, &input_line);
  EXPECT_EQ(TeX_Header, &fake_->header);
  EXPECT_EQ(DVI_EngineHeader(), &fake_->header);
  // The fourth field is the page, which the fake engine records as 4.
  TeXPause pause{-1, 0, 0, 4, -1000000};
  ::ContinueTeX(&pause);  // the DVI code's call
  EXPECT_EQ(fake_->calls[FAKE_ContinueTeX], 1);
  EXPECT_EQ(fake_->page, 4);
}

TEST(TeXMessage, LevelsByTheirWords) {
  // The level comes from words found anywhere in the text, and the order of the search decides
  // when there are two: INFO wins over ERROR, giving 2, and WARNING wins over ERROR, giving 4.
  // Text with none of them is level 1.
  struct {
    const char* text;
    int level;
  } cases[] = {{"plain", 1}, {"INFO: x", 2}, {"WARNING: y", 4}, {"ERROR: z", 5},
               {"ERROR and INFO", 2}, {"WARNING and ERROR", 4}};
  for (auto& c : cases) EXPECT_EQ(TeX_MessageLevel(c.text), c.level) << c.text;
  g_log.clear();
  // The message is cut to 255 bytes with its prefix counted: 9 for "WARNING: " and 246 of the 400
  // x. The logged line is 2 longer for the level and its space.
  std::string longText(400, 'x');
  TeX_Message("WARNING: ", longText.c_str());
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0].size(), 2 + 255u);
  EXPECT_EQ(g_log[0].substr(0, 11), "4 WARNING: ");
}

// ---- The call protocol ----

std::vector<std::string> g_status;
// Plays the status field. g_status keeps the texts set, in order, and g_field the one now shown.
std::string g_field = "Ready";
// Answers the text shown before the call. A null text only reads, which lets the caller save the
// old text and put it back later.
std::string StatusHook(const char* text) {
  std::string old = g_field;
  if (text) {
    g_field = text;
    g_status.push_back(text);
  }
  return old;
}

TEST_F(TeXRun, BusyRefusesReentryAndTheStatusTextComesBack) {
  TeX_Hooks.StatusText = StatusHook;
  g_status.clear();
  g_field = "Line 12";
  // Static because the lambda must convert to a plain function pointer and so can't capture
  // locals.
  static int nested;
  static int busyInside;
  // Runs inside the engine's call, when TeX_Busy is already 1. The nested TeX_Call is therefore
  // turned away with -1 before it touches the engine, and the page stays 7 instead of becoming 3.
  fake_->during = [] {
    busyInside = TeX_Busy.load();
    nested = TeX_Call("ContinueTeX", 0, nullptr, 3);
  };
  fake_->header.pause = 1;
  EXPECT_EQ(TeX_Call("ContinueTeX", 0, nullptr, 7), 1);
  EXPECT_EQ(busyInside, 1);
  EXPECT_EQ(nested, -1);
  EXPECT_EQ(fake_->calls[FAKE_ContinueTeX], 1) << "the nested call never reached the engine";
  EXPECT_EQ(fake_->page, 7);
  EXPECT_EQ(fake_->pauseRecord[0], -1);
  EXPECT_EQ(fake_->pauseRecord[1], -1000000);
  EXPECT_TRUE(Logged("5 ERROR: ContinueTeX is skipped because of processor is busy ..."));
  EXPECT_EQ(g_status, (std::vector<std::string>{"TeXing", "Line 12"}));
  EXPECT_EQ(TeX_Busy.load(), 0);
}

TEST_F(TeXRun, ClearFontsDropsTheFontsFromTheRestartNumberOnInOrder) {
  auto* doc = static_cast<DVI_Document*>(xmalloc(sizeof(DVI_Document), "dvi file descriptor"));
  memset(doc, 0, sizeof *doc);
  doc->dvibuf = &fake_->header;
  // tail points at the link to fill next, so the list keeps the order 7, 5, 2, 9, 3, 5, 4. With
  // restart number 5 the fonts 7, 5, 9 and 5 go, which covers removal at the head, two in a row,
  // in the middle and a number that occurs twice.
  TeXFont** tail = &doc->fonts;
  for (uint32_t n : {7u, 5u, 2u, 9u, 3u, 5u, 4u}) {
    auto* f = static_cast<TeXFont*>(xmalloc(sizeof(TeXFont), "TeXFont structure"));
    memset(f, 0, sizeof *f);
    f->number = n;
    *tail = f;
    tail = &f->next;
  }
  fake_->header.pages = 3;
  fake_->header.firstfont = 5;
  Sync_DVI(doc, 1);
  std::vector<uint32_t> kept;
  for (TeXFont* f = doc->fonts; f; f = f->next) kept.push_back(f->number);
  EXPECT_EQ(kept, (std::vector<uint32_t>{2, 3, 4}));
  EXPECT_EQ(doc->pages, 3);
  EXPECT_TRUE(Logged("INFO: Sync_DVI - ClearFonts"));
  // With -1 a second sync leaves the list alone, and font 2 is still at its head.
  fake_->header.firstfont = -1;
  Sync_DVI(doc, 1);
  EXPECT_EQ(doc->fonts->number, 2u);
  while (doc->fonts) {
    TeXFont* n = doc->fonts->next;
    xfree(doc->fonts, "TeXFont structure");
    doc->fonts = n;
  }
  xfree(doc, "dvi file descriptor");
}

TEST_F(TeXRun, InvalidateBufferPassesTheLogicalLinePlusOne) {
  PSEditBuffer* b = Buffer("/doc/a.tex", {"one", "two", "three", "four", "five", "six"}, {1, 2});
  b->modLine = b->lineCount;
  InvalidateBuffer(b);
  EXPECT_EQ(fake_->calls[FAKE_InvalidatePages], 0) << "nothing when the first modified line is the count";
  b->modLine = 4;  // physical 4 is logical 2: lines 1, 2 and 3 are one
  // The document folder is taken off the buffer's path, so "/doc/a.tex" is reported to the engine
  // as "a.tex".
  strcpy(TeX_DocumentDir, "/doc/");
  InvalidateBuffer(b);
  EXPECT_EQ(fake_->calls[FAKE_InvalidatePages], 1);
  EXPECT_EQ(fake_->invalidLine, Line2TextLine(b, 4) + 1);
  EXPECT_EQ(fake_->invalidLine, 3);
  EXPECT_EQ(fake_->invalidName, "a.tex");
  // The report marks the buffer as unmodified again, so a further call without an edit would send
  // nothing.
  EXPECT_EQ(b->modLine, b->lineCount);
  // Six bytes hold "A.tex" and its terminator. Once set, the name TeX used for the file wins over
  // the one made from the path.
  b->texName = static_cast<char*>(Edit_Alloc(6, "TeX name"));
  strcpy(b->texName, "A.tex");
  b->modLine = 0;
  InvalidateBuffer(b);
  EXPECT_EQ(fake_->invalidName, "A.tex");
  EXPECT_EQ(fake_->invalidLine, 1);
  // When the engine isn't ready the call is only logged, and the count stays at 2.
  TeX_Ready = 0;
  b->modLine = 0;
  g_log.clear();
  InvalidateBuffer(b);
  EXPECT_EQ(fake_->calls[FAKE_InvalidatePages], 2);
  EXPECT_TRUE(Logged("WARNING-InvalidatePages: Quelt is yet not ready."));
  TeX_DocumentDir[0] = 0;
}

// ---- Callbacks ----

TEST_F(TeXRun, InputLinesAreLogicalLinesWithTheSaveStateAfterBeginDocument) {
  strcpy(TeX_DocumentDir, "/doc/");
  PSEditBuffer* b = Buffer("/doc/main.tex", {"\\begin{document}", "a", "b", "c", "end"}, {1, 2});
  TeXFile f{'i', 1, 0, "main.tex", nullptr, 0, 0};
  ASSERT_EQ(TeXInputOpen_Proc(&f), 1);
  // Opening finds the buffer under the document folder plus the name, keeps it in host, and notes
  // in texName the name the engine asked for.
  EXPECT_EQ(f.host, b);
  EXPECT_STREQ(b->texName, "main.tex");
  char line[64];
  // The length counts the space put after the line but not the terminator: 16 characters and the
  // space make 17. Reading the \begin{document} line doesn't itself save the state; the request
  // for the line after it does.
  EXPECT_EQ(input_line(&f, line, sizeof line), 17);
  EXPECT_EQ(fake_->calls[FAKE_Set_SaveState], 0);
  TeX_Busy_Time = 700;
  EXPECT_EQ(input_line(&f, line, sizeof line), 6);
  EXPECT_STREQ(line, "a b c ") << "three physical lines reach TeX as one";
  EXPECT_EQ(fake_->calls[FAKE_Set_SaveState], 1);
  // A line delivered counts as progress: the 700 ms gathered so far go back to 0, which keeps the
  // cancel popup away.
  EXPECT_EQ(TeX_Busy_Time.load(), 0);
  EXPECT_EQ(input_line(&f, line, sizeof line), 4);
  EXPECT_EQ(input_line(&f, line, sizeof line), -1);
  // next counts physical lines, so 1 is the line after \begin{document}, and the last line is 4
  // although it is only the third logical one.
  f.next = 1;  // read again after a restart: the save state again
  input_line(&f, line, sizeof line);
  EXPECT_EQ(fake_->calls[FAKE_Set_SaveState], 2);

  // A line cut to the room is logged with its buffer and line.
  f.next = 4;
  char small[4];
  g_log.clear();
  // "end" with its space and terminator needs five bytes and the room is four, so the line is
  // shortened and the cut is logged.
  EXPECT_EQ(input_line(&f, small, sizeof small), 2);
  EXPECT_TRUE(Logged("/doc/main.tex line 5"));

  // A buffer that has gone ends the file (an empty line would be read for ever).
  Kill_Buffer(b);
  EXPECT_EQ(input_line(&f, line, sizeof line), -1);
  // Standard input has no buffer behind it and ends at once.
  TeXFile in{'s', 1, 0, "stdin", nullptr, 0, 0};
  EXPECT_EQ(input_line(&in, line, sizeof line), -1);
  TeX_DocumentDir[0] = 0;
}

TEST_F(TeXRun, ClassFilesAndAbsoluteNamesAreLeftToTheEngine) {
  // 1 means that an open buffer may supply the file. The extension is compared without regard to
  // case (size10.CLO), and a dot in a folder name is no extension, so "a.b/c" counts as having
  // none.
  struct {
    const char* name;
    int served;
  } cases[] = {{"article.cls", 0}, {"size10.CLO", 0}, {"x.sty", 0}, {"t1cmr.fd", 0}, {"cmr10.tfm", 0},
               {"/usr/x.tex", 0}, {"chapter.tex", 1}, {"noext", 1}, {"a.b/c", 1}};
  for (auto& c : cases) EXPECT_EQ(Served_By_Buffer(c.name), c.served) << c.name;
}

TEST_F(TeXRun, HostileOutputNamesAreRefused) {
  std::string dir = testsupport::MakeTempDir("texrun-out") + "/";
  snprintf(TeX_DocumentDir, sizeof TeX_DocumentDir, "%s", dir.c_str());
  // Refused are names that climb out of the document folder, with either slash, absolute names,
  // the console's name, and names with a line end. A refusal leaves state as it was and creates no
  // buffer.
  for (const char* name : {"../x.aux", "/etc/x.aux", "a/../../x.aux", "..", "sub\\..\\..\\x", "*Console*", "a\nb"}) {
    TeXFile f{'o', 1, 1, name, nullptr, 0, 0};
    EXPECT_EQ(TeXOutputOpen_Proc(&f, 0), 0) << name;
    EXPECT_EQ(f.state, 1) << name;
  }
  EXPECT_EQ(Edit_Buffers, nullptr);
  TeXFile ok{'o', 1, 1, "sub/ok.aux", nullptr, 0, 0};
  ASSERT_EQ(TeXOutputOpen_Proc(&ok, 0), 1);
  EXPECT_EQ(TeXOutputWrite_Proc(&ok, "\\relax\n", 7), 1);
  // next counts the bytes written: "\relax" and the line end make 7.
  EXPECT_EQ(ok.next, 7);
  Sync_TeXAUX_With_Disk = 1;
  EXPECT_EQ(TeXOutputClose_Proc(&ok, 1), 1);
  Sync_TeXAUX_With_Disk = 0;
  // A close with publish leaves two buffers: a read-only one under the plain name and one with the
  // version as suffix, here _1 from the file's third field.
  PSEditBuffer* published = Find_Buffer((dir + "sub/ok.aux").c_str());
  ASSERT_NE(published, nullptr);
  EXPECT_NE(Find_Buffer((dir + "sub/ok.aux_1").c_str()), nullptr);
  EXPECT_TRUE(published->flags & BUF_READONLY);
  testsupport::RemoveTree(dir);
  TeX_DocumentDir[0] = 0;
}

TEST_F(TeXRun, OutputSeeksTruncateAndCloseWithoutPublishKeepsTheVersion) {
  TeXFile f{'o', 1, 2, "a.log", nullptr, 0, 0};
  ASSERT_EQ(TeXOutputOpen_Proc(&f, 0), 1);
  TeXOutputWrite_Proc(&f, "line one\nline two\n", 18);
  EXPECT_EQ(TeXOutputSeek_Proc(&f, 30), 1);
  EXPECT_EQ(f.next, 18) << "a seek forward changes nothing";
  // Seeking back cuts the text at that byte: 9 keeps "line one" and its line end, and 4 cuts
  // inside the first line. Writing goes on from there, so next ends at 4 + 2 + 3 = 9.
  EXPECT_EQ(TeXOutputSeek_Proc(&f, 9), 1);
  PSEditBuffer* b = static_cast<PSEditBuffer*>(f.host);
  EXPECT_EQ(TextOf(b), "line one\n");
  EXPECT_EQ(TeXOutputSeek_Proc(&f, 4), 1);
  EXPECT_EQ(TextOf(b), "line");
  TeXOutputWrite_Proc(&f, "s\n", 2);
  TeXOutputWrite_Proc(&f, "two", 3);
  EXPECT_EQ(TextOf(b), "lines\ntwo");
  EXPECT_EQ(f.next, 9);
  EXPECT_EQ(TeXOutputClose_Proc(&f, 0), 1);
  // Closed without publish, the text is found only under a.log_2, and no a.log appears.
  EXPECT_EQ(Find_Buffer("a.log"), nullptr);
  EXPECT_NE(Find_Buffer("a.log_2"), nullptr);
  // A file that was never opened has no buffer, and closing it answers 0 even with publish asked
  // for.
  TeXFile never{'o', 1, 1, "b.log", nullptr, 0, 0};
  EXPECT_EQ(TeXOutputClose_Proc(&never, 1), 0);
}

TEST_F(TeXRun, ErrorsRecordAHundredAndAreLookedUpByConsoleLine) {
  EXPECT_EQ(Error_Hook_Proc("a.tex", 1, 0), 0) << "no console";
  PSEditBuffer* console = Buffer("* Console *", {"start"});
  Buffer("a.tex", {"x"});
  TeXFile out{'s', 1, 0, "stdout", nullptr, 0, 0};
  // One error more than the table holds. The last one isn't recorded, but the hook still answers
  // 1, so the engine sees no difference.
  for (int i = 0; i < 101; i++) {
    std::string text = "./a.tex:" + std::to_string(i + 1) + ": oops\nl." + std::to_string(i + 1) + " x\n\n";
    ASSERT_EQ(TeXOutputWrite_Proc(&out, text.data(), static_cast<int>(text.size())), 1);
    EXPECT_EQ(Error_Hook_Proc("a.tex", i + 1, 3), 1);
  }
  EXPECT_EQ(TeX_ErrorCount, 100);
  EXPECT_EQ(LineAt(console, TeX_Errors[0].consoleLine)->marker, 14);
  TeXError e;
  ASSERT_TRUE(TeX_ErrorSource(TeX_Errors[5].consoleLine, &e));
  EXPECT_EQ(e.line, 6);
  EXPECT_EQ(e.column, 3);
  // The lookup wants the very line an error was recorded at. The text of one error takes three
  // console lines, so the next line belongs to none.
  EXPECT_FALSE(TeX_ErrorSource(TeX_Errors[5].consoleLine + 1, &e)) << "a line between two errors";
  // The operator leaves name, line, column and true on the stack, or just false. Q prints from the
  // top down, hence "true 3 1 (a.tex)".
  EXPECT_EQ(PSRun("0 texerrorsource Q  " + std::to_string(TeX_Errors[0].consoleLine) +
                " texerrorsource Q Q Q Q"),
            "false true 3 1 (a.tex)");
  // The console rewound: the errors after the new end go.
  EXPECT_EQ(TeXOutputSeek_Proc(&out, 6), 1);
  EXPECT_EQ(TeX_ErrorCount, 0);
  // An unknown file is recorded without a buffer and never opened.
  TeXOutputWrite_Proc(&out, "x\n", 2);
  g_log.clear();
  EXPECT_EQ(Error_Hook_Proc("/etc/passwd", 1, 0), 1);
  EXPECT_TRUE(Logged("WARNING: Can't find buffer: /etc/passwd"));
  EXPECT_EQ(Find_Buffer("/etc/passwd"), nullptr);
  EXPECT_FALSE(TeX_ErrorSource(TeX_Errors[0].consoleLine, &e));
}

TEST_F(TeXRun, SystemRequestsReachTheScriptAsText) {
  // The request arrives as one string operand: the first print writes "got: ", the second takes
  // the string, and the last writes the line end. An empty stack afterwards shows that nothing was
  // left over.
  PSRun("/$SystemHook { (got: ) print print (\\n) print } def");
  g_console.clear();
  EXPECT_EQ(System_Hook_Proc("touch pwned"), 0);
  PS_flushconsole();
  EXPECT_NE(g_console.find("got: touch pwned"), std::string::npos);
  EXPECT_EQ(PS_VStackCount, 0);
}

// ---- The operator table ----

TEST_F(TeXRun, EveryRowChecksItsOperandsAndLeavesTheStack) {
  // Operands before the operator, the error it must raise; the stack must hold the operands as
  // they were ("1 2" below them marks the bottom).
  struct {
    const char* operands;
    const char* op;
    const char* error;
  } cases[] = {
      {"", "tex.processor", "stackunderflow"},       {"7", "tex.processor", "typecheck"},
      {"4096 string", "tex.processor", "rangecheck"}, {"(noengine.so)", "tex.processor", "undefinedfilename"},
      {"(a) (b)", "tex.start", "stackunderflow"},    {"(a) 1 (c)", "tex.start", "typecheck"},
      {"(a) (b) 3", "tex.start", "typecheck"},       {"(f) (t) (0123456789012345678901234567890x)", "tex.start", "rangecheck"},
      {"(f) (0123456789012345678901234567890x) (l)", "tex.start", "rangecheck"},
      {"4096 string (t) (l)", "tex.start", "rangecheck"},
      {"", "tex.continue", "stackunderflow"},        {"(x)", "tex.continue", "typecheck"},
      {"3", "tex.continue", "nobuffer"},
      {"", "tex.setuptcx", "stackunderflow"},        {"1", "tex.setuptcx", "typecheck"},
      {"(0123456789012345678901234567890x)", "tex.setuptcx", "rangecheck"},
      {"", "tex.touch", "nobuffer"},
      {"", "texerrorsource", "stackunderflow"},      {"(x)", "texerrorsource", "typecheck"},
      {"", "checktexcs", "stackunderflow"},          {"1", "checktexcs", "typecheck"},
  };
  for (auto& c : cases) {
    // The underflow cases run without "1 2" beneath them. Those two would count as operands, and
    // an operator short of one would raise a typecheck instead.
    bool under = !strcmp(c.error, "stackunderflow");
    // stopped catches the error, after which the error's name and the stack depth are printed. The
    // closing clear keeps one case from reaching into the next.
    std::string text = std::string(under ? "" : "1 2 ") + c.operands + " {" + c.op +
                       "} stopped { $error /errorname get Q count Q } { (none) Q } ifelse clear";
    // The operands are counted by the spaces between them, so no string in the table may contain
    // one. "4096 string" is two words but one operand, hence the 1 taken off: "4096 string (t)
    // (l)" gives 3, and 5 with the two marks below.
    std::string operandCount = std::to_string((under ? 0 : 2) + (c.operands[0] ? std::count(c.operands, c.operands + strlen(c.operands), ' ') + 1 : 0) -
                                              (strstr(c.operands, "string") ? 1 : 0));
    EXPECT_EQ(PSRun(text), std::string("/") + c.error + " " + operandCount) << c.op << " " << c.operands;
  }
  // A 63-byte name is no range fault any more: it is looked for.
  EXPECT_EQ(PSRun("(" + std::string(63, 'q') + ") {tex.processor} stopped { $error /errorname get Q } if clear"),
            "/undefinedfilename");
  // The set has eight rows: index 8 answers unregistered.
  PSOperatorSet set = TeX_Set();
  int before = PS_VStackCount;
  // Calls the dispatcher directly with the first index past the table, which no operator name can
  // lead to. It has to answer an error and leave the stack as it found it.
  PSObject op{};
  op.tag = PS_OPERATOR;
  op.value.u = PS_opcode(1, 8);
  int r = set.dispatch(8, nullptr, &op, PS_opcode(1, 8));
  EXPECT_NE(r, 0);
  EXPECT_EQ(PS_VStackCount, before);
  const PSOperatorTable* table = PS_operatortable(1);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->count, 8);
  EXPECT_STREQ(table->rows[7].name, "checktexcs");
}

TEST_F(TeXRun, StartCutsTheFileAtHashAndGivesSevenOrEightArguments) {
  std::string dir = testsupport::MakeTempDir("texrun-start") + "/";
  std::string file = dir + "paper.tex";
  // The part from # on is not passed to the engine. The path is split into the document folder,
  // with its last slash, and the bare name paper.tex.
  EXPECT_EQ(PSRun("(" + file + "#7) () (latex) tex.start Q"), "true");
  EXPECT_EQ(fake_->argc, 7);
  EXPECT_EQ(fake_->args, "tex.exe|-progname=latex|-fmt=latex|-int=scrollmode|-ipc|-srcinfo=14|paper.tex|");
  EXPECT_EQ(fake_->page, 0);
  EXPECT_STREQ(TeX_DocumentDir, dir.c_str());
  EXPECT_EQ(TeX_View.stopPoint, -2);
  // A non-empty second operand adds -tcx before the file name, which makes eight arguments; when
  // it is empty the argument is left out altogether.
  EXPECT_EQ(PSRun("(" + file + ") (cp227.tcx) (plain) tex.start Q"), "true");
  EXPECT_EQ(fake_->argc, 8);
  EXPECT_EQ(fake_->args, "tex.exe|-progname=plain|-fmt=plain|-int=scrollmode|-ipc|-srcinfo=14|-tcx=cp227.tcx|paper.tex|");
  // tex.continue answers one less than the engine's page count, 4 for 5 pages, although page 9 was
  // asked for.
  fake_->header.pages = 5;
  EXPECT_EQ(PSRun("9 tex.continue Q"), "4");
  EXPECT_EQ(fake_->page, 9);
  EXPECT_EQ(PSRun("(relax) checktexcs Q (relax!) checktexcs Q"), "true false");
  EXPECT_EQ(PSRun("() tex.setuptcx Q (x.tcx) tex.setuptcx Q"), "false true");
  static int restarts;
  restarts = 0;
  // tex.restart doesn't restart anything itself; it calls this hook once.
  TeX_Hooks.RequestRestart = [] { restarts++; };
  PSRun("tex.restart");
  EXPECT_EQ(restarts, 1);
  // A refused start still answers its result.
  static std::string inner;
  // Runs while the outer start is busy. The refused tex.start still pushes true and tex.continue
  // still answers 4 from the header, so a script finds the operands it expects. The result is kept
  // in inner because the outer PSRun shares g_console.
  fake_->during = [] { inner = PSRun("(/x/y.tex) () (latex) tex.start Q 2 tex.continue Q"); };
  PSRun("(" + file + ") () (latex) tex.start pop");
  EXPECT_EQ(inner, "true 4");
  EXPECT_TRUE(Logged("ERROR: StartTeX is skipped because of processor is busy ..."));
  testsupport::RemoveTree(dir);
  TeX_DocumentDir[0] = 0;
}

TEST_F(TeXRun, InitSetsTheOptionsAndTheGuiTablesToIdentity) {
  // The option is stored in the C variable itself, so output closing sees the change at once. It
  // is set back to 0 below, as it outlives the test.
  PSRun("/Sync.TeXAUX.Files.with.Disk 1 setoptparam");
  EXPECT_EQ(Sync_TeXAUX_With_Disk, 1);
  EXPECT_EQ(PSRun("/AutoToggle.TextMath.Toolbars getoptparam Q"), "1");
  PSRun("/Sync.TeXAUX.Files.with.Disk 0 setoptparam");
  EXPECT_EQ(Edit_Hooks.InvalidateBuffer, &InvalidateBuffer);
}

// ---- The cancel clock ----

struct PopupRecord {
  int shows = 0, hides = 0;
  std::vector<int> blinks;
  int x = 0, y = 0, w = 0, h = 0;
};
PopupRecord g_popup;

// Popup operations that only record. The frame lies at 100, 50 and measures 1000 by 700, so a 400
// by 30 popup in its lower right corner belongs at 700, 720.
CancelPopupOps RecordingPopup() {
  CancelPopupOps ops{};
  ops.FrameClientRect = [](int* x, int* y, int* w, int* h) {
    *x = 100;
    *y = 50;
    *w = 1000;
    *h = 700;
    return true;
  };
  ops.Show = [](int x, int y, int w, int h) {
    g_popup.shows++;
    g_popup.x = x;
    g_popup.y = y;
    g_popup.w = w;
    g_popup.h = h;
  };
  ops.Hide = [] { g_popup.hides++; };
  ops.Blink = [](int phase) { g_popup.blinks.push_back(phase); };
  return ops;
}

TEST_F(TeXRun, TheCancelClockShowsAfterASecondWithoutProgress) {
  g_popup = {};
  CancelState state{};
  CancelPopupOps ops = RecordingPopup();
  TeX_Busy = 1;
  TeX_Busy_Time = 0;
  // A tick counts as 50 ms: 19 ticks make 950 ms and show nothing, the 20th reaches 1000.
  for (int i = 0; i < 19; i++) Cancel_Tick(state, ops);
  EXPECT_EQ(g_popup.shows, 0);
  Cancel_Tick(state, ops);
  EXPECT_EQ(g_popup.shows, 1) << "shown after 20 ticks";
  EXPECT_EQ(g_popup.x, 100 + 1000 - 400);
  EXPECT_EQ(g_popup.y, 50 + 700 - 30);
  EXPECT_EQ(g_popup.w, 400);
  EXPECT_EQ(g_popup.h, 30);
  // Blinks every 300 ms of counted time: 1000 ms is phase 1, 1200 phase 0, 1500 phase 1.
  for (int i = 0; i < 10; i++) Cancel_Tick(state, ops);
  // The phase is the counted time divided by 300, modulo 2. Blink is called when the popup appears
  // and then only when the phase changes, so the ticks between 1050 and 1150 ms add no entry.
  EXPECT_EQ(g_popup.blinks, (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(g_popup.shows, 1);
  TeX_Busy = 0;
  Cancel_Tick(state, ops);
  EXPECT_EQ(g_popup.hides, 1);
  EXPECT_FALSE(state.shown);

  // A line every 900 ms (input_line resets the time) never shows it; nor does a ten-second
  // download while the state text is set.
  g_popup = {};
  state = {};
  TeX_Busy = 1;
  TeX_Busy_Time = 0;
  for (int i = 0; i < 400; i++) {
    // The reset comes before every 18th tick, so the time never gets past 900 ms in the 400 ticks,
    // which stand for 20 seconds.
    if (i % 18 == 17) TeX_Busy_Time = 0;
    Cancel_Tick(state, ops);
  }
  EXPECT_EQ(g_popup.shows, 0);
  TeX_Busy_Time = 0;
  TeX_State_Notifier("Download");
  for (int i = 0; i < 200; i++) Cancel_Tick(state, ops);
  EXPECT_EQ(g_popup.shows, 0);
  TeX_State_Notifier(nullptr);
  // Once the state text is cleared the clock works as before, and 20 ticks are enough to show the
  // popup.
  for (int i = 0; i < 20; i++) Cancel_Tick(state, ops);
  EXPECT_EQ(g_popup.shows, 1);
  TeX_Busy = 0;
  TeX_Busy_Time = 0;
}

TEST_F(TeXRun, OneClickOneInterrupt) {
  // The click goes to the engine's interrupt entry and needs neither a popup on show nor a run in
  // progress.
  Cancel_Click();
  EXPECT_EQ(fake_->calls[FAKE_SetTeXInterrupt], 1);
  EXPECT_EQ(fake_->interrupt, 1);
  EXPECT_TRUE(Logged("LBUTTON Down"));
}

TEST_F(TeXRun, TheCancelThreadTicksOnItsOwn) {
  g_popup = {};
  TeX_Busy = 1;
  // Starting at 900 ms leaves only about two ticks to wait before the popup is due.
  TeX_Busy_Time = 900;
  ASSERT_TRUE(Start_Cancel_Thread(RecordingPopup()));
  // Waits for the thread at most 100 times 20 ms, two seconds, and stops as soon as the popup
  // shows. The wait for hiding works the same way, and TeX_Busy has to be 0 before it, since that
  // is what hides the popup.
  for (int i = 0; i < 100 && g_popup.shows == 0; i++) usleep(20000);
  TeX_Busy = 0;
  for (int i = 0; i < 100 && g_popup.hides == 0; i++) usleep(20000);
  // The thread is stopped before the counts are compared, so they can't change any more.
  Stop_Cancel_Thread();
  EXPECT_EQ(g_popup.shows, 1);
  EXPECT_EQ(g_popup.hides, 1);
  TeX_Busy_Time = 0;
}

TEST_F(TeXRun, BarsAreAnnouncedWhenTheirStateChanges) {
  static std::vector<std::string> runs;
  runs.clear();
  // Update_TeX_Bars remembers what it announced and runs a procedure only on a change. The first
  // two calls and the repeated one are silent: six updates give three announcements, the error bar
  // on at the first error, the preview bar off, and the error bar off when the count is back at 0.
  TeX_Hooks.RunProcedureBool = [](const char* name, bool v) { runs.push_back(std::string(name) + (v ? " 1" : " 0")); };
  Update_TeX_Bars();
  Update_TeX_Bars();
  TeX_ErrorCount = 1;
  Update_TeX_Bars();
  TeX_SyncPreviewWish = 0;
  Update_TeX_Bars();
  Update_TeX_Bars();
  TeX_ErrorCount = 0;
  Update_TeX_Bars();
  EXPECT_EQ(runs, (std::vector<std::string>{"$ToggleTeXErrorBar 1", "$ToggleSyncPreviewBar 0", "$ToggleTeXErrorBar 0"}));
}

}  // namespace
