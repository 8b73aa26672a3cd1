// The special table and its dispatch, the picture keywords through a recording prolog, the colour
// stack, the first-page scan, source specials and the page drawing's guards, with the
// interpreter running (started once for the process).
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <zlib.h>
#include <string>
#include <vector>

#include "../src/pdfspecials.h"
#include "../src/scan.h"
#include "dvi/dvidraw.h"
#include "dvitest.h"
#include "psgraph/psgraph.h"
#include "psgraph/psgstate.h"
#include "pskernel/psdict.h"
#include "pskernel/pskernel.h"
#include "testsupport.h"

namespace {

using namespace dvitest;

PSOperatorSet g_sets[] = {{}, PSGraph_Set, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}};

// Procedures that print their name and operands instead of placing a picture, and colour models
// that print theirs.
const char kRecordingProlog[] =
    "/TeXDict 40 dict def TeXDict begin "
    "/.rec { print ( ) print } def "
    "/.recn { print (:) print 20 string cvs .rec } def "
    "/@beginspecial { (@beginspecial) .rec } def /@setspecial { (@setspecial) .rec } def "
    "/@endspecial { (@endspecial) .rec } def "
    "/ImportPSFile { (ImportPSFile=) print .rec } def "
    "/@hscale { (@hscale) .recn } def /@vscale { (@vscale) .recn } def /@angle { (@angle) .recn } def "
    "/@llx { (@llx) .recn } def /@rwi { (@rwi) .recn } def /@HSCALE { (@HSCALE) .recn } def "
    "/@clip { (@clip) .rec } def "
    "/TeXcolorrgb { 3 { 10 string cvs print ( ) print } repeat (rgb) .rec } def "
    "/Blue { (Blue) .rec } def "
    "end "
    "/.TeXrun { TeXDict begin cvx exec end } def "
    "/.special { 20 string cvs /y_ exch def 20 string cvs /x_ exch def print ( ) print x_ print ( ) print "
    "y_ print ( ) print } def";

// Without blanks, which the console may drop at the ends of its lines.
std::string Squeeze(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

// The interpreter is started once and lives through the tests of the process, so what a test
// changes in it or in the global tables stays. SetUp therefore installs the hook, the recording
// prolog and the device again each time, and TearDown puts the scan hooks back.
class DviSpecials : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    static bool started = false;
    if (!started) {
      // The installation's prologs; the library's search is not needed here.
      std::string startup = testsupport::InstallationTree() + "/texmf/startup";
      setenv("VARNEL_STARTUP_PATH", startup.c_str(), 1);
      ASSERT_EQ(PS_init("dvi.test", g_sets, 0), 1);
      started = true;
    }
    PS_setmessagehook(Hook);
    Init_Special_Table();
    savedHooks_ = DVI_ScanHooks;
    savedScan_ = dvi::FirstPageScan;
    Recording_SetSink([](const char*) {});
    PS_exec_String(kRecordingProlog);
    GC_Reset(&Recording_Driver, 0, 0xFFFFFF);
    printed_.clear();
  }
  void TearDown() override {
    DVI_ScanHooks = savedHooks_;
    dvi::FirstPageScan = savedScan_;
    PoolTest::TearDown();
  }
  // The prefix ": " marks what the program printed, which is joined into one string; everything
  // else is a message and becomes one entry with its prefix in front. Null arguments count as
  // empty text.
  static int Hook(const char* prefix, const char* text) {
    std::string p = prefix ? prefix : "", t = text ? text : "";
    if (p == ": ")
      printed_ += t;
    else
      messages_.push_back(p + t);
    return 1;
  }
  // The special through the dispatch at (h, v) with divisors 1: its result and what it printed.
  int Dispatch(const std::string& text, int32_t h = 10, int32_t v = 20) {
    // Do_Special takes a char pointer, so it gets a writable copy with its own terminating null.
    // The copy is gone when Dispatch returns, so nothing run by the special may still point into
    // it.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    DVIPage page{0, 1.0f, 1.0f};
    int r = Do_Special(nullptr, &page, 0, buffer.data(), h, v, 1, 1);
    // Console output is buffered; without the flush a print that ends in no newline might not have
    // reached Hook when the caller looks at printed_.
    PS_flushconsole();
    return r;
  }
  bool Said(const std::string& prefix) const {
    for (const auto& m : messages_)
      if (m.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  static std::string printed_;
  static std::vector<std::string> messages_;
  DVIScanHooks savedHooks_;
  void (*savedScan_)(DVI_Document*);
};
std::string DviSpecials::printed_;
std::vector<std::string> DviSpecials::messages_;

TEST_F(DviSpecials, DispatchFindsTheKeywordThatBeginsTheText) {
  struct Case {
    const char* text;
    int result;
    const char* printed;  // a part of what ran, or null
  } cases[] = {
      {"psfile=a.eps hscale=50", 1, "@beginspecial @hscale:50 @setspecial ImportPSFile=a.eps @endspecial"},
      {"PS: (ps) print", 1, "ps"},
      {"ps::[begin] (begin) print", 1, "begin"},
      {"ps:: (plain) print", 1, "plain"},
      {"color", 1, nullptr},
      {"  \xc8 ps: (after200) print", 1, "after200"},
      {"\xc8\xc8", 0, nullptr},
      {"zzz: nothing", 0, nullptr},
      {"ignore: all of it", 1, nullptr},
      {"landscape", 1, nullptr},
      {"em: line 1,2", 0, nullptr},
      {"\" (quoted) print", 1, "@beginspecial @setspecial quoted@endspecial"},
  };
  for (const Case& c : cases) {
    printed_.clear();
    messages_.clear();
    EXPECT_EQ(Dispatch(c.text), c.result) << c.text;
    if (c.printed) {
      EXPECT_NE(Squeeze(printed_).find(Squeeze(c.printed)), std::string::npos) << c.text << " printed " << printed_;
    }
    if (c.result == 0 && strstr(c.text, "zzz")) {
      EXPECT_TRUE(Said("Unknown special: ")) << c.text;
    }
  }
  EXPECT_EQ(Lookup_Special("PSFILE"), 13u);
  EXPECT_EQ(Lookup_Special("color"), 8u);
  EXPECT_EQ(Lookup_Special("colour"), 0u);
}

TEST_F(DviSpecials, ProcedureSpecialsGetTheirOwnCopyAndThePoint) {
  // .keep is called with the text, x and y on the stack. It rolls the text to the top, stores it
  // under kept, rolls it back below the two numbers and lets .special print all three.
  PS_exec_String("/kept null def /.keep { 3 -1 roll dup /kept exch def 3 1 roll .special } def");
  ASSERT_EQ(Register_Special("em:line", PS_name(".keep", 0), 1), PS_name(".keep", 0));
  EXPECT_EQ(Dispatch("em: line 1,2", 30, 40), 1);  // re-dispatched without the blank
  // The text without its keyword is "1,2"; then come x and y, 30 and 40, which without blanks read
  // 1,23040.
  EXPECT_NE(Squeeze(printed_).find("1,23040"), std::string::npos) << printed_;
  // The procedure kept its string: it is still the special's text after the call.
  PS_exec_String("kept print");
  PS_flushconsole();
  // printed_ has not been cleared, so the kept text follows the first output. The buffer of
  // Dispatch no longer exists here: the string still reads "1,2" because the procedure was given a
  // copy of its own.
  EXPECT_NE(Squeeze(printed_).find("1,23040" "1,2"), std::string::npos) << printed_;
  // Registering again replaces the code only.
  EXPECT_EQ(Register_Special("EM:LINE", 9, 1), 9u);
  EXPECT_EQ(Lookup_Special("em:line"), 9u);
}

TEST_F(DviSpecials, PictureKeywordsRunInTheSpecialsOrder) {
  printed_.clear();
  // The options run in the order they are written, but the file comes last although it is named
  // first: scale and angle have to be in force when the picture is placed.
  Dispatch("psfile=fig.eps hscale=50 vscale=50 angle=90");
  EXPECT_NE(Squeeze(printed_).find(Squeeze("@beginspecial @hscale:50 @vscale:50 @angle:90 @setspecial "
                                            "ImportPSFile=fig.eps @endspecial")),
            std::string::npos)
      << printed_;
  printed_.clear();
  // The quotes keep the blank in the file name, clip stands without a value, and x is no number:
  // HSCALE then runs with 0 and a message is given.
  Dispatch("psfile=\"a b.eps\" clip HSCALE=x rwi=100");
  EXPECT_NE(Squeeze(printed_).find(Squeeze("@clip @HSCALE:0 @rwi:100 @setspecial ImportPSFile=a b.eps")),
            std::string::npos)
      << printed_;
  EXPECT_TRUE(Said("special: Non-numeric value (x) given for keyword HSCALE"));
  messages_.clear();
  printed_.clear();
  Dispatch("psfile=a.eps psfile=b.eps bogus=1");
  EXPECT_TRUE(Said("More than one \\special psfile given ignored: b.eps"));
  EXPECT_TRUE(Said("Unknown keyword in \\special will be ignored: bogus"));
  EXPECT_NE(printed_.find("ImportPSFile=a.eps"), std::string::npos);
}

TEST_F(DviSpecials, ColourStackPushPopReplaceAndOverflow) {
  // The entries of the text are separated by colons. Default is entry 0 and does not count towards
  // the depth, so three entries give depth 2 and entry 2 is Blue.
  DVI_ColorStackReset("Default:rgb 1 0 0:Blue");
  EXPECT_EQ(DVI_ColorStackDepth(), 2);
  EXPECT_STREQ(DVI_ColorStackEntry(2), "Blue");
  printed_.clear();
  // The push runs TeXcolorrgb, which prints its operands from the top of the stack down; 0 1 0
  // reads the same both ways. The pop then runs the colour that has come to the top, so Blue
  // follows.
  Dispatch("color push rgb 0 1 0");
  Dispatch("color pop");
  PS_flushconsole();
  EXPECT_NE(Squeeze(printed_).find("010rgbBlue"), std::string::npos) << printed_;
  Dispatch("color Blue");  // replaces the top
  EXPECT_EQ(DVI_ColorStackDepth(), 2);
  Dispatch("color pop");
  Dispatch("color pop");
  messages_.clear();
  Dispatch("color pop");
  EXPECT_TRUE(Said("WARNING: Color Stack Underflow"));
  EXPECT_EQ(DVI_ColorStackDepth(), 0);
  // 512 slots: the 512th push replaces the top.
  for (int i = 1; i < COLOR_STACK_SLOTS; i++) DVI_ColorSpecial("push Blue");
  EXPECT_EQ(DVI_ColorStackDepth(), COLOR_STACK_SLOTS - 1);
  messages_.clear();
  // The push that finds no free slot overwrites the top, so the depth stays 511 and the colour is
  // still the one asked for. The pop then goes back to entry 510, and the Blue that was
  // overwritten is lost.
  DVI_ColorSpecial("push rgb 1 1 1");
  EXPECT_TRUE(Said("WARNING: Color Stack Overflow"));
  EXPECT_EQ(DVI_ColorStackDepth(), COLOR_STACK_SLOTS - 1);
  EXPECT_STREQ(DVI_ColorStackEntry(COLOR_STACK_SLOTS - 1), "rgb 1 1 1");
  DVI_ColorSpecial("pop");
  EXPECT_STREQ(DVI_ColorStackEntry(DVI_ColorStackDepth()), "Blue");
  // The text area: a push that does not fit is an overflow, nothing written past the area.
  DVI_ColorStackReset(nullptr);
  // The texts share one area, separate from the slots: one of 6000 characters fits, a second does
  // not. With slots still free it is the text that overflows, and the depth stays 1.
  std::string big(6000, 'x');
  DVI_ColorSpecial(("push " + big).c_str());
  messages_.clear();
  DVI_ColorSpecial(("push " + big).c_str());
  EXPECT_TRUE(Said("WARNING: Color Stack Overflow"));
  EXPECT_EQ(DVI_ColorStackDepth(), 1);
  // A page's stack text longer than the area is cut at an entry.
  std::string text = "Default";
  for (int i = 0; i < 600; i++) text += ":Blue";
  DVI_ColorStackReset(text.c_str());
  EXPECT_EQ(DVI_ColorStackDepth(), COLOR_STACK_SLOTS - 1);
  // Default and eleven times :Blue are 62 characters, and a twelfth would make 67, too many for 64
  // bytes. Ending in e shows that the last entry written is whole.
  char out[64];
  DVI_ColorStackText(out, sizeof out);
  EXPECT_EQ(std::string(out).back(), 'e');
  EXPECT_LT(strlen(out), sizeof out);
  // Model names longer than the procedure name's room are refused.
  messages_.clear();
  // The model name becomes part of the name of the procedure to run, as rgb does in TeXcolorrgb,
  // so its length has to be limited.
  Set_TeX_Color((std::string(120, 'm') + " 1 2 3").c_str());
  EXPECT_TRUE(Said("WARNING: colour model name too long"));
}

TEST_F(DviSpecials, ColourTextsOfThePass) {
  // The same operations on a text instead of the live stack: push appends after a colon, a plain
  // colour replaces the last entry, pop removes it. Default cannot be popped, which gives 0.
  char stack[64] = "Default";
  EXPECT_EQ(DVI_ColorTextApply(stack, sizeof stack, "push rgb 1 0 0"), 1);
  EXPECT_STREQ(stack, "Default:rgb 1 0 0");
  DVI_ColorTextApply(stack, sizeof stack, "Blue");
  EXPECT_STREQ(stack, "Default:Blue");
  DVI_ColorTextApply(stack, sizeof stack, "pop");
  EXPECT_STREQ(stack, "Default");
  EXPECT_EQ(DVI_ColorTextApply(stack, sizeof stack, "pop"), 0);
  std::string big(60, 'y');
  DVI_ColorTextApply(stack, sizeof stack, ("push " + big).c_str());
  EXPECT_LT(strlen(stack), sizeof stack);
}

TEST_F(DviSpecials, BackgroundTextsAreCut) {
  // The first byte also carries the state: 0 is no background yet, and 1 one that is fixed, which
  // a later special must not replace.
  DVI_Background[0] = 0;
  DVI_BackgroundSpecial(std::string(80, 'g').c_str(), "background ...");
  EXPECT_EQ(strlen(DVI_Background), 31u);
  messages_.clear();
  DVI_BackgroundSpecial("  ", "background");
  EXPECT_TRUE(Said("WARNING: missing color specification in special: background"));
  DVI_Background[0] = 1;  // fixed for the page
  DVI_BackgroundSpecial("Blue", "background Blue");
  EXPECT_EQ(DVI_Background[0], 1);
  DVI_Background[0] = 0;
}

TEST_F(DviSpecials, FirstPageScanTakesHeadersAndPaperSizeWithinTheText) {
  DVI d;
  // The value is 106 characters long and is kept cut to 63. The later 1in,2in does not replace it,
  // and the header and papersize specials without a value before them are passed over.
  std::string longPaper = "papersize=" + std::string(100, '9') + "pt,1pt";
  d.pages.push_back(Cat({Special("header"), Special("header="), Special("header=a.pro"), Special("papersize"),
                         Special("papersize="), Special(longPaper), Special("papersize=1in,2in"),
                         Special("!/x 1 def"), Special("landscape"), Special("color push Blue")}));
  d.pages.push_back(Cat({Special("color pop"), Special("color push rgb 1 0 0")}));
  d.pages.push_back(Bytes{});
  std::string path = Put("scan.dvi", d.Build());
  DVI_Document* doc = Open_DVI(path.c_str(), nullptr, 0);
  ASSERT_NE(doc, nullptr);
  EXPECT_STREQ(doc->headers, "a.pro");
  ASSERT_NE(doc->papersize, nullptr);
  EXPECT_EQ(strlen(doc->papersize), 63u);
  EXPECT_EQ(doc->landscape, 1u);
  ASSERT_NE(doc->headerspecials, nullptr);
  EXPECT_STREQ(doc->headerspecials->text, "!/x 1 def");
  // The colour pass: page 2 begins inside Blue, page 3 inside red.
  ASSERT_NE(doc->colorstacks, nullptr);
  // An entry is the stack at the beginning of a page. Page 1 begins with nothing pushed and has
  // none; its push shows up only in the entry of page 2.
  EXPECT_EQ(doc->colorstacks[0], nullptr);
  EXPECT_STREQ(doc->colorstacks[1], "Default:Blue");
  EXPECT_STREQ(doc->colorstacks[2], "Default:rgb 1 0 0");
  // The engine stand-in gives an engine document the same texts.
  ASSERT_EQ(DVIEngine_Load(path.c_str(), 512, 0), 1);
  DVI_Document* engine = Open_DVI(("*" + path).c_str(), nullptr, 1);
  ASSERT_NE(engine, nullptr);
  Sync_DVI(engine, 0);
  ASSERT_NE(engine->colorstacks, nullptr);
  EXPECT_EQ(engine->colorstacks[0], nullptr);
  EXPECT_STREQ(engine->colorstacks[1], "Default:Blue");
  EXPECT_STREQ(engine->colorstacks[2], "Default:rgb 1 0 0");
  DVIEngine_Unload();
}

TEST_F(DviSpecials, SourceSpecialsNameTheirFile) {
  struct Case {
    const char* text;
    const char* file;
  } cases[] = {
      {"src:C:/my dir/a.tex 12", "C:/my dir/a.tex"},
      {"src:6 h.tex", "h.tex"},
      {"src:6h.tex", "h.tex"},
      {"om:lines=\"a.tex\",3;\"b.tex\",7;", "b.tex"},
      {":12:5:c.tex", "c.tex"},
      {"om:lines=a.tex,3;", ""},
      {"what", ""},
  };
  for (const Case& c : cases) {
    // The buffer is both input and output: the name found is written over the special's text, and
    // an empty string goes with the result 0. Of several files in an om:lines list the last one
    // counts, b.tex here.
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s", c.text);
    int r = Source_Special_File(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.file) << c.text;
    EXPECT_EQ(r != 0, c.file[0] != 0) << c.text;
  }
  // Each call returns the place where the next one goes on, and null at the end. A quoted value
  // keeps its blank, and a name without an equals sign has a null value, shown here as -.
  char attrs[] = "a href=\"x y\" name=z";
  char *name = nullptr, *value = nullptr, *p = attrs;
  std::vector<std::string> got;
  while ((p = Next_Special_Attr(p, &name, &value))) got.push_back(std::string(name) + "=" + (value ? value : "-"));
  EXPECT_EQ(got, (std::vector<std::string>{"a=-", "href=x y", "name=z"}));
}

TEST_F(DviSpecials, SourceSpecialsMoveTheSourcePositionWhilePainting) {
  DVI_ResetSource();
  Dispatch("src:12 h.tex");  // printing: nothing
  EXPECT_EQ(DVI_Source.kind, 0);
  // The source position follows these specials only in display mode 2; before this line the same
  // special left kind at 0.
  DVI_View.displayMode = 2;
  struct Case {
    const char* text;
    int line;
  } cases[] = {{"src:12 h.tex", 12}, {"src:7h.tex", 7}, {"src:chapter1.tex 9", 9}, {"src:h.tex", 0}};
  for (const Case& c : cases) {
    Dispatch(c.text);
    EXPECT_EQ(DVI_Source.kind, 1) << c.text;
    EXPECT_EQ(DVI_Source.line, c.line) << c.text;
  }
  EXPECT_EQ(DVI_View.regionCount, 4);
  EXPECT_EQ(DVI_View.regions[0].kind, 5);
  Dispatch("om:lines=\"a.tex\",3;\"b.tex\",7;");
  EXPECT_EQ(DVI_Source.line, 7);
  Dispatch("om:col=5");
  EXPECT_EQ(DVI_Source.kind, 3);
  EXPECT_EQ(DVI_Source.column, 5);
  Dispatch("src:30 h.tex");  // a marker, but the line stays
  EXPECT_EQ(DVI_Source.line, 7);
  // Five regions: four from the table and one from this last src:. The om: specials moved the
  // position but added none.
  EXPECT_EQ(DVI_View.regionCount, 5);
  messages_.clear();
  Dispatch("om:lines=\"a.tex\"3");
  EXPECT_TRUE(Said("Warning: wrong special format: "));
  DVI_ResetView();
  DVI_ResetSource();
}

TEST_F(DviSpecials, PageDrawingGuards) {
  DVI d;
  d.pages.push_back(Cat({Rule(65536 * 10, 65536 * 10)}));
  std::string path = Put("guard.dvi", d.Build());
  DVI_Document* doc = Open_DVI(path.c_str(), nullptr, 0);
  ASSERT_NE(doc, nullptr);
  // NAN needs a case of its own, since every ordering comparison with it is false and a plain
  // check for zoom <= 0 lets it through.
  for (float zoom : {0.0f, -1.0f, NAN, INFINITY}) {
    lines.clear();
    Draw_DVI_Page(doc, 0, 0, 0, zoom);
    EXPECT_TRUE(lines.empty()) << zoom;
  }
  lines.clear();
  Draw_DVI_Page(doc, 0, 0, 0, 5000.0f);  // the divisor stays 1
  EXPECT_FALSE(lines.empty());
  EXPECT_EQ(DVI_HConv, 1);
  lines.clear();
  Draw_DVI_Page(doc, 5, 0, 0, 1.0f);  // no such page: nothing
  EXPECT_TRUE(lines.empty());
  // Without BOP in internaldict the page is drawn, and the message comes once.
  DVI_Calls = DVI_RealCalls;
  PS_exec_String("/bop { pop pop } def /eop { } def /rectfill* { pop pop pop pop } def");
  // The entry is copied before PS_undef removes it, so that BOP can be defined again below for the
  // rest of the process. at is negative when there was none, and then nothing is removed or
  // restored.
  PSObject saved{};
  int at = PS_known(PS_InternalDict, PS_name("BOP", 0));
  if (at >= 0) saved = PS_InternalDict->entries[at].value;
  if (at >= 0) PS_undef(PS_InternalDict, PS_name("BOP", 0));
  messages_.clear();
  Draw_DVI_Page(doc, 0, 0, 0, 1.0f);
  Draw_DVI_Page(doc, 0, 0, 0, 1.0f);
  int count = 0;
  for (const auto& m : messages_) count += m == "ERROR: BOP missing in internaldict";
  EXPECT_EQ(count, 1);
  if (at >= 0) PS_def(PS_InternalDict, PS_name("BOP", 0), &saved);
  DVI_Calls = DVI_RecordingCalls;
}

}  // namespace

// The PDF drivers' specials as hyperref's dvipdfmx driver writes them, and texts that are not
// taken: other actions, other annotations, broken syntax.
TEST(DviPdfSpecials, ParserTakesLinksDestinationsOutlineInformationAndPageMode) {
  // An accepted special fills target and keys for a link, or name for a destination, outline entry
  // or page mode. A destination inside the document gets a # in front, an outside URI does not.
  // The keys come out as Border, C, H whatever the order written, with [0 0 0] for a missing
  // Border and the dash list dropped.
  struct Case {
    std::string text;
    PdfSpecial::Kind kind;  // kNone: refused
    std::string target;     // link target, or the name of a destination or outline entry
    std::string more;       // the link's keys, the outline's title, or the first information value
  } cases[] = {
      {"bann<</Type/Annot/Subtype/Link/Border[0 0 1]/H/I/C[1 0 0]/A<</S/GoTo/D(section.1)>>>>",
       PdfSpecial::kBeginLink, "#section.1", "/Border[0 0 1]/C[1 0 0]/H/I"},
      {"bann << /Subtype /Link /A << /S /URI /URI (https://x.org/a\\(b\\)) >> >>", PdfSpecial::kBeginLink,
       "https://x.org/a(b)", "/Border[0 0 0]"},
      {"bannot<</Dest/name.2 /Border[0 0 0 [3 2]]>>", PdfSpecial::kBeginLink, "#name.2", "/Border[0 0 0]"},
      {"bann<</A<</S/Launch/F(/bin/sh)>>>>", PdfSpecial::kNone, "", ""},
      {"bann<</Subtype/Widget/A<</S/GoTo/D(x)>>>>", PdfSpecial::kNone, "", ""},
      {"bann<</A<</S/GoTo/D(x)>>", PdfSpecial::kNone, "", ""},  // not closed
      {"bann" + std::string(100, '['), PdfSpecial::kNone, "", ""},  // nested too deep
      {"eann", PdfSpecial::kEndLink, "", ""},
      {"dest (page.2) [@thispage /XYZ @xpos @ypos null]", PdfSpecial::kDest, "page.2", ""},
      {"dest <7365632E31> [@thispage /FitH @ypos]", PdfSpecial::kDest, "sec.1", ""},
      {"outline [-] 2<</Title(Inner \\(one\\))/A<</S/GoTo/D(subsection.1.1)>>/Count -1>>", PdfSpecial::kOutline,
       "subsection.1.1", "Inner (one)"},
      {"outline 1<</Title<FEFF0041>/A<</S/GoTo/D(s)>>>>", PdfSpecial::kOutline, "s", std::string("\xFE\xFF\0A", 4)},
      {"outline 0<</Title(x)>>", PdfSpecial::kNone, "", ""},  // levels count from 1
      {"docinfo<</Title(A title)/Author(Me)/Trapped/False>>", PdfSpecial::kDocInfo, "", "A title"},
      {"docview<</OpenAction[@page1/Fit]/PageMode/UseOutlines>>", PdfSpecial::kDocView, "UseOutlines", ""},
      {"docview<</PageMode/UseEverything>>", PdfSpecial::kNone, "", ""},
      {"docview<</PageMode(UseOutlines)>>", PdfSpecial::kNone, "", ""},
      {"bcolor [1 0 0]", PdfSpecial::kNone, "", ""},
      {"bannx<<>>", PdfSpecial::kNone, "", ""},
  };
  for (const Case& c : cases) {
    PdfSpecial s;
    const bool taken = DVI_ParsePdfSpecial(c.text.c_str(), &s);
    EXPECT_EQ(taken, c.kind != PdfSpecial::kNone) << c.text;
    if (!taken) continue;
    EXPECT_EQ(s.kind, c.kind) << c.text;
    if (c.kind == PdfSpecial::kBeginLink) {
      EXPECT_EQ(s.target, c.target) << c.text;
      EXPECT_EQ(s.keys, c.more) << c.text;
    }
    if (c.kind == PdfSpecial::kDest || c.kind == PdfSpecial::kOutline || c.kind == PdfSpecial::kDocView) {
      EXPECT_EQ(s.name, c.target) << c.text;
    }
    if (c.kind == PdfSpecial::kOutline) {
      EXPECT_EQ(s.title, c.more) << c.text;
    }
    if (c.kind == PdfSpecial::kDocInfo) {
      // Trapped has the name /False as its value, not a string, and is left out, so two of the
      // three entries remain. ASSERT stops the test before info[0] is read from an empty list.
      ASSERT_EQ(s.info.size(), 2u) << "strings only";
      EXPECT_EQ(s.info[0].second, c.more);
    }
  }
}

// An anchor's "pdf" attribute: only the link's look is written again; entries that would add an
// action or close the annotation's dictionary are left out.
TEST(DviPdfSpecials, AnchorEntriesKeepOnlyTheLinksLook) {
  // Border comes first, [0 0 0] when none is given, then C, then H. In the fourth row reading
  // stops at the unmatched >>: the colour before it is kept, the action after it is not.
  const struct {
    const char* entries;
    const char* keys;
  } cases[] = {
      {"/Border [0 0 1] /C [0 1 0]", "/Border[0 0 1]/C[0 1 0]"},
      {"/H /P /Border[1 1 2]", "/Border[1 1 2]/H/P"},
      {"/Border[0 0 1] /A <</S/JavaScript/JS(app.alert(1))>>", "/Border[0 0 1]"},
      {"/C[1 0 0]>> endobj 9 0 obj <</S/Launch/F(/bin/sh)", "/Border[0 0 0]/C[1 0 0]"},
      {"", "/Border[0 0 0]"},
  };
  for (const auto& c : cases) EXPECT_EQ(DVI_PdfLinkKeys(c.entries), c.keys) << c.entries;
}

// graphicx's dvipdfmx driver: btrans with its operations in order (each before the ones written
// ahead of it, as PostScript's operators compose), etrans, and the "x:" scale and rotation.
TEST(DviPdfSpecials, TransformationsComposeInTheOrderWritten) {
  // rotate 90 is [0 1 -1 0] and xscale 2 written after it multiplies from the left: the first row
  // doubles, giving [0 2 -1 0]. In the other order the first column doubles, giving [0 1 -2 0].
  // For the same reason scale 2 after a matrix leaves the shift 10 20 as it is.
  struct Case {
    bool x;  // an "x:" special
    const char* text;
    PdfSpecial::Kind kind;  // kNone: refused
    double m[6];
  } cases[] = {
      {false, "btrans", PdfSpecial::kBeginTransform, {1, 0, 0, 1, 0, 0}},
      {false, "btrans rotate 90", PdfSpecial::kBeginTransform, {0, 1, -1, 0, 0, 0}},
      {false, "bt rotate 90 xscale 2", PdfSpecial::kBeginTransform, {0, 2, -1, 0, 0, 0}},
      {false, "btrans xscale 2 rotate 90", PdfSpecial::kBeginTransform, {0, 1, -2, 0, 0, 0}},
      {false, "btrans matrix [1 0 0 1 10 20] scale 2", PdfSpecial::kBeginTransform, {2, 0, 0, 2, 10, 20}},
      {false, "btrans matrix 2 0 0 2 4 0 yscale 0.5", PdfSpecial::kBeginTransform, {2, 0, 0, 1, 4, 0}},
      {false, "btrans rotate", PdfSpecial::kNone, {}},
      {false, "btrans rotate 90 spin 3", PdfSpecial::kNone, {}},
      {false, "btrans matrix [1 0 0 1 0]", PdfSpecial::kNone, {}},
      {false, "btrans scale 1e9", PdfSpecial::kNone, {}},
      {false, "btransform", PdfSpecial::kNone, {}},
      {false, "etrans", PdfSpecial::kEndTransform, {1, 0, 0, 1, 0, 0}},
      {false, "et", PdfSpecial::kEndTransform, {1, 0, 0, 1, 0, 0}},
      {true, "scale 2.5 -1", PdfSpecial::kConcat, {2.5, 0, 0, -1, 0, 0}},
      {true, "rotate -90", PdfSpecial::kConcat, {0, -1, 1, 0, 0, 0}},
      {true, "scale 2", PdfSpecial::kNone, {}},
      {true, "scale 2 3 4", PdfSpecial::kNone, {}},
      {true, "backupfont", PdfSpecial::kNone, {}},
  };
  for (const Case& c : cases) {
    PdfSpecial s;
    const bool taken = c.x ? DVI_ParseXSpecial(c.text, &s) : DVI_ParsePdfSpecial(c.text, &s);
    EXPECT_EQ(taken, c.kind != PdfSpecial::kNone) << c.text;
    if (!taken) continue;
    EXPECT_EQ(s.kind, c.kind) << c.text;
    for (int i = 0; i < 6; i++) EXPECT_NEAR(s.matrix[i], c.m[i], 1e-9) << c.text << " entry " << i;
  }
}

// graphicx's dvipdfmx driver's pictures: the part shown, its clip and size, then the file.
TEST(DviPdfSpecials, ImageTakesThePartShownItsSizeAndTheFile) {
  PdfSpecial s;
  ASSERT_TRUE(DVI_ParsePdfSpecial("image bbox 50 30 120 80 clip 1 width 142.26378pt height 1in (pic.jpg) ", &s));
  EXPECT_EQ(s.kind, PdfSpecial::kImage);
  EXPECT_TRUE(s.has_bbox && s.clip);
  EXPECT_DOUBLE_EQ(s.bbox[0], 50);
  EXPECT_DOUBLE_EQ(s.bbox[3], 80);
  EXPECT_DOUBLE_EQ(s.width, 142.26378);
  EXPECT_DOUBLE_EQ(s.height, 72.27);
  EXPECT_EQ(s.name, "pic.jpg");
  // s still holds the first picture, so this also shows that the box, the clip and the width are
  // reset when the text does not give them.
  ASSERT_TRUE(DVI_ParsePdfSpecial("image height 10bp (a b.jpg)", &s));
  EXPECT_FALSE(s.has_bbox || s.clip);
  EXPECT_DOUBLE_EQ(s.height, 10 * 72.27 / 72);
  EXPECT_DOUBLE_EQ(s.width, 0);
  EXPECT_EQ(s.name, "a b.jpg");
  for (const char* refused : {"image (x.jpg) junk", "image width 3 (x.jpg)", "image width -3pt (x.jpg)",
                              "image bbox 0 0 0 5 (x.jpg)", "image page 2 (x.pdf)", "image ()", "image width 1pt"})
    EXPECT_FALSE(DVI_ParsePdfSpecial(refused, &s)) << refused;
}

// A JPEG header: the frame's size and components, the density of its JFIF marker, an Adobe marker.
TEST(DviPdfSpecials, JpegHeaderGivesSizeComponentsAndDensity) {
  using B = std::vector<uint8_t>;
  const B soi = {0xFF, 0xD8};
  const B jfif = {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 2, 0, 100, 0, 50, 0, 0};  // per cm
  const B adobe = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 2};
  // Sizes go high byte first and height before width. Length 11 has room for the three bytes of
  // one component only, whatever n says, so the reader has to take the number from n without
  // needing a description of each.
  auto frame = [](uint8_t marker, uint8_t bits, int h, int w, uint8_t n) {
    return B{0xFF, marker, 0, 11, bits, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), n, 1, 0x11, 0};
  };
  auto join = [](std::initializer_list<B> parts) {
    B out;
    for (const B& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  JpegInfo j;
  B d = join({soi, jfif, frame(0xC0, 8, 300, 640, 3)});
  ASSERT_TRUE(DVI_JpegInfo(d.data(), d.size(), &j));
  EXPECT_EQ(j.width, 640);
  EXPECT_EQ(j.height, 300);
  EXPECT_EQ(j.components, 3);
  EXPECT_DOUBLE_EQ(j.xdpi, 254);
  EXPECT_DOUBLE_EQ(j.ydpi, 127);
  EXPECT_FALSE(j.adobe);
  // No JFIF marker here, so the density must fall back to 72, even though j still holds 254 from
  // the first header.
  d = join({soi, adobe, frame(0xC2, 8, 2, 3, 4)});
  ASSERT_TRUE(DVI_JpegInfo(d.data(), d.size(), &j));
  EXPECT_TRUE(j.adobe);
  EXPECT_EQ(j.components, 4);
  EXPECT_DOUBLE_EQ(j.xdpi, 72);
  for (const B& bad : {join({soi, frame(0xC0, 12, 2, 3, 3)}), join({soi, frame(0xC3, 8, 2, 3, 3)}),
                       join({soi, frame(0xC0, 8, 0, 3, 3)}), join({soi, frame(0xC0, 8, 2, 3, 2)}),
                       join({soi, {0xFF, 0xDA, 0, 2}}), join({soi, {0xFF, 0xE0, 0, 40, 1}}), B{0x89, 'P', 'N', 'G'}}) {
    EXPECT_FALSE(DVI_JpegInfo(bad.data(), bad.size(), &j));
  }
}

namespace {

// A PNG file of the rows given (each with its filter byte first); the checksums are not read.
std::vector<uint8_t> Png(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, const std::vector<uint8_t>& rows,
                         const std::vector<std::pair<std::string, std::vector<uint8_t>>>& before = {},
                         uint8_t interlace = 0) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A chunk is the length of its data, high byte first, the four letters of its type, the data and
  // a checksum, for which four zeros are written.
  auto chunk = [&out](const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(n >> s));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), 4, 0);
  };
  chunk("IHDR", {0, 0, uint8_t(w >> 8), uint8_t(w), 0, 0, uint8_t(h >> 8), uint8_t(h), depth, type, 0, 0, interlace});
  for (const auto& c : before) chunk(c.first.c_str(), c.second);
  // size goes in as the room available and comes back as the bytes used, so z is shortened before
  // it is split.
  uLongf size = compressBound(rows.size());
  std::vector<uint8_t> z(size);
  compress(z.data(), &size, rows.data(), rows.size());
  z.resize(size);
  // The split falls inside the compressed stream, so a reader must join the IDAT data before
  // inflating it or carry the state across.
  chunk("IDAT", std::vector<uint8_t>(z.begin(), z.begin() + z.size() / 2));  // in two chunks
  chunk("IDAT", std::vector<uint8_t>(z.begin() + z.size() / 2, z.end()));
  chunk("IEND", {});
  return out;
}

}  // namespace

// PNG pictures: the filters undone, small depths and palettes expanded, 16 bits cut to 8,
// transparency over white, the density of pHYs; interlaced, short or huge files refused.
TEST(DviPdfSpecials, PngSamplesAreEightBitGreyOrRgbOverWhite) {
  PngImage p;
  // 3x2 RGB, 8 bits: row 1 by Sub, row 2 by Paeth (which picks the pixel above here).
  std::vector<uint8_t> f = Png(3, 2, 8, 2, {1, 10, 20, 30, 5, 5, 5, 5, 5, 5, 4, 0, 0, 0, 0, 0, 0, 1, 1, 1},
                               {{"pHYs", {0, 0, 0x0B, 0x8B, 0, 0, 0x17, 0x16, 1}}});
  ASSERT_TRUE(DVI_ReadPng(f.data(), f.size(), &p));
  EXPECT_EQ(p.width, 3);
  EXPECT_EQ(p.components, 3);
  // Sub adds the pixel to the left: 10, then 10 + 5 = 15, then 15 + 5 = 20. Paeth with differences
  // of 0 repeats the row above, and the last pixel is 1 more, 21 31 41.
  EXPECT_EQ(p.samples, (std::vector<uint8_t>{10, 20, 30, 15, 25, 35, 20, 30, 40, 10, 20, 30, 15, 25, 35, 21, 31, 41}));
  EXPECT_NEAR(p.xdpi, 2955 * 0.0254, 1e-9);
  EXPECT_NEAR(p.ydpi, 5910 * 0.0254, 1e-9);
  // 2-bit palette of three colours, the second half transparent; a row by Up after one by None.
  f = Png(3, 2, 2, 3, {0, 0x18, 2, 0x00},
          {{"PLTE", {255, 0, 0, 0, 0, 255, 0, 0, 0}}, {"tRNS", {255, 128}}});
  ASSERT_TRUE(DVI_ReadPng(f.data(), f.size(), &p));
  // 0x18 is 00 01 10 in pairs of bits, the entries 0, 1 and 2, and two bits of padding. Blue with
  // alpha 128 over white gives 255 - 128 = 127 for red and green. tRNS is shorter than the
  // palette, so the third colour stays opaque.
  EXPECT_EQ(p.samples, (std::vector<uint8_t>{255, 0, 0, 127, 127, 255, 0, 0, 0, 255, 0, 0, 127, 127, 255, 0, 0, 0}));
  // Grey and alpha at 16 bits, by Average; 1-bit grey.
  f = Png(2, 1, 16, 4, {3, 0x80, 0x00, 0xFF, 0xFF, 0x40, 0x00, 0x00, 0x00});
  ASSERT_TRUE(DVI_ReadPng(f.data(), f.size(), &p));
  EXPECT_EQ(p.components, 1);
  // Average adds half the byte four places back: 0x40 + 0x80 / 2 gives grey 128, and 0xFF / 2
  // gives alpha 127. Over white this is (128 * 127 + 255 * 128) / 255, about 191.75, rounded to
  // 192.
  EXPECT_EQ(p.samples, (std::vector<uint8_t>{128, 192}));  // the second half transparent
  f = Png(10, 1, 1, 0, {0, 0xA5, 0xC0});
  ASSERT_TRUE(DVI_ReadPng(f.data(), f.size(), &p));
  // 0xA5 is 10100101 and 0xC0 begins with 11; the other six bits of that byte are padding, since
  // the row has ten pixels.
  EXPECT_EQ(p.samples, (std::vector<uint8_t>{255, 0, 255, 0, 0, 255, 0, 255, 255, 255}));
  // Refused: interlaced, fewer rows than the header says, too many pixels, no palette, a JPEG.
  const std::vector<uint8_t> bad[] = {Png(1, 1, 8, 0, {0, 7}, {}, 1), Png(2, 2, 8, 0, {0, 1, 2}),
                                      Png(8192, 4096, 8, 0, {0, 0}), Png(1, 1, 8, 3, {0, 0}),
                                      {0xFF, 0xD8, 0xFF, 0xE0}};
  for (const auto& b : bad) EXPECT_FALSE(DVI_ReadPng(b.data(), b.size(), &p));
}
