// The bridge without a window: its command line and log texts, and the converter against
// xsltproc with the same stylesheet over MathML that blahtexml makes of real TeX formulas, and
// against hostile MathML and hostile stylesheets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Parvex.h"
#include "attach.h"
#include "calcivo/calcivo.h"
#include "testsupport.h"

namespace {

using namespace calcivo;
namespace fs = std::filesystem;

// An empty part is found in any text, so a caller that builds the part from test data still needs
// some fixed words in it for the check to mean anything.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The build's link to Debian's stylesheet.
std::string Stylesheet() { return testsupport::InstallationTree() + "/texmf/Calcivo/mmltex.xsl"; }

// The inner text goes in as it stands, with no escaping. That lets the tests put markup, entity
// references and deep nesting into the element, and it means that a plain "<" or "&" has to be
// escaped by the caller.
std::string Math(const std::string& inner) {
  return "<math xmlns=\"http://www.w3.org/1998/Math/MathML\">" + inner + "</math>";
}

// The tests share one installation, made before the first and dropped after the last. SetUp
// empties the caught error lines but not the message log, so Logged can also find lines that an
// earlier test of this suite wrote. A check that something was not logged therefore speaks for the
// earlier tests as well.
class CalcivoCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    inst = new testsupport::Installation(testsupport::AttachToInstallation("calcivo-core", "calcivo"));
    ASSERT_FALSE(inst->root.empty());
    // Lines are appended without a separator, so a test sees everything since the last clear as
    // one string and can look for text that includes the line's own newline.
    Set_Error_Stream([](const std::string& line) { errors += line; });
  }
  static void TearDownTestSuite() {
    // The sink is taken away before the installation goes, so nothing reported during the
    // detaching lands in the errors of a finished suite.
    Set_Error_Stream(nullptr);
    testsupport::DetachInstallation(*inst);
    delete inst;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running. A missing stylesheet thus shows
    // up as this one message and not as a row of failed conversions.
    ASSERT_TRUE(fs::exists(Stylesheet())) << "python3-sympy's mmltex.xsl";
    errors.clear();
  }
  // Each stored text is searched by itself, so the part has to lie within one of them; words that
  // run on into the next slot are not found. At most 1024 texts are looked at.
  static bool Logged(const std::string& part) {
    static char* texts[1024];
    int n = TNSGetMessages(texts, 1024);
    for (int i = 0; i < n; i++)
      if (Has(texts[i], part)) return true;
    return false;
  }
  static testsupport::Installation* inst;
  static std::string errors;
};
testsupport::Installation* CalcivoCore::inst = nullptr;
std::string CalcivoCore::errors;

TEST(CalcivoArguments, WordsOfTheCommandLine) {
  struct Case {
    std::vector<std::string> words;
    uint64_t window;
    std::string service;
    bool close;
    std::vector<std::string> unknown, ignored;
    bool bad;
  };
  // The digits up to the first slash are the window and all that follows is the service: "-w9/a/b"
  // gives 9 and "a/b". A slash with nothing behind it is allowed and leaves the service empty, but
  // a missing or non-numeric window is a usage error and leaves the window at 0.
  const std::vector<Case> cases = {
      {{"-c", "-w1234/Varnel.DDE.SV1234"}, 1234, "Varnel.DDE.SV1234", true, {}, {}, false},
      {{"-w77"}, 77, "", false, {}, {}, false},
      {{"-w5/"}, 5, "", false, {}, {}, false},
      {{"-x", "file.tex", "-w9/a/b"}, 9, "a/b", false, {"-x"}, {"file.tex"}, false},
      {{"-w"}, 0, "", false, {}, {}, true},
      {{"-wabc"}, 0, "", false, {}, {}, true},
      {{"-w/Service"}, 0, "", false, {}, {}, true},
      {{"--mathml"}, 0, "", false, {}, {}, true},
  };
  for (const Case& c : cases) {
    Settings s = Parse_Command_Line(c.words);
    EXPECT_EQ(s.callerWindow, c.window) << c.words[0];
    EXPECT_EQ(s.service, c.service) << c.words[0];
    EXPECT_EQ(s.closeAfterInsert, c.close) << c.words[0];
    EXPECT_EQ(s.unknown, c.unknown) << c.words[0];
    EXPECT_EQ(s.ignored, c.ignored) << c.words[0];
    EXPECT_EQ(!s.usageError.empty(), c.bad) << c.words[0];
  }
  // The option --mathml takes exactly one following word, even one with a blank in it or a bare
  // "-", and may be repeated. The files keep the order in which they were given, with other
  // options in between.
  Settings s = Parse_Command_Line({"--mathml", "a b.xml", "--print", "--mathml", "-", "-h"});
  EXPECT_EQ(s.files, (std::vector<std::string>{"a b.xml", "-"}));
  EXPECT_TRUE(s.print);
  EXPECT_TRUE(s.help);
  // A word is cut to 511 bytes: the service too, and never inside a character.
  s = Parse_Command_Line({"-w1/" + std::string(506, 's') + "\xc3\xa9xyz"});
  // "-w1/" and 506 letters make 510 bytes. The next character has two bytes and would end at 512,
  // past the limit of 511, so the cut falls before it and the service keeps just the letters.
  EXPECT_EQ(s.service, std::string(506, 's'));
}

TEST(CalcivoLog, LevelsTextsAndEightBitForms) {
  // The order of precedence matters here: "Running WARNING" is level 2 although it holds WARNING,
  // and a text with both WARNING and ERROR is 3, not 4. Case counts too, as "run" falls through to
  // level 1.
  const std::vector<std::pair<std::string, int>> levels = {
      {"Run x", 2},      {"Open file", 2}, {"Launch it", 2}, {"WARNING: x", 3},
      {"ERROR: x", 4},   {"A WARNING and an ERROR", 3},      {"INFO: x", 1},
      {"Running WARNING", 2}, {"run", 1},
  };
  for (const auto& [text, level] : levels) EXPECT_EQ(Calcivo_Log_Level(text), level) << text;

  EXPECT_EQ(Calcivo_Log_Text("TeX: ", "$x$"), "TeX: $x$");
  // 510 bytes and a two-byte character come to 512, one more than fits, so the whole character is
  // dropped and 510 bytes remain.
  std::string cut = Calcivo_Log_Text(std::string(510, 'a'), "\xc3\xa9");
  EXPECT_EQ(cut, std::string(510, 'a')) << "no half character";

  // Units below 128 stay; others are "&#x0" and four digits per UTF-16 unit (a pair for the
  // astral plane); bytes that are no UTF-8 stand as U+FFFD.
  EXPECT_EQ(Wide_Log_Form("a<\xce\xb1>\xe2\x88\x91", 511), "a<&#x003b1>&#x02211");
  // The four bytes are U+1D538. Less 0x10000 that is 0xD538, whose upper ten bits give 0xD835 and
  // whose lower ten give 0xDD38.
  EXPECT_EQ(Wide_Log_Form("\xf0\x9d\x94\xb8", 511), "&#x0d835&#x0dd38");
  // The bytes C0 AF are an overlong form that UTF-8 forbids. They yield one replacement form
  // between y and z, not one for each byte.
  EXPECT_EQ(Wide_Log_Form("x\xff" "y\xc0\xafz", 511), "x&#x0fffdy&#x0fffdz");
  // The limit stops before a form that would not fit whole.
  EXPECT_EQ(Wide_Log_Form("ab\xce\xb1", 9), "ab");
  // One form has 8 bytes, so "ab" and the form need 10: a limit of 9 drops the form whole and 10
  // just holds it. A surrogate pair needs 16, which is why 15 leaves nothing in the next check.
  EXPECT_EQ(Wide_Log_Form("ab\xce\xb1", 10), "ab&#x003b1");
  EXPECT_EQ(Wide_Log_Form("\xf0\x9d\x94\xb8", 15), "") << "a surrogate pair is never split";
  // A text far beyond 10,243 bytes of forms: converted only as far as the log keeps.
  std::string greek;
  for (int i = 0; i < 20000; i++) greek += "\xce\xb1";
  std::string form = Wide_Log_Form(greek, kMaxLogText - 8);
  EXPECT_LE(form.size(), kMaxLogText - 8);
  // Every character of this text turns into a form of 8 bytes, so a remainder would mean that the
  // limit had cut through one.
  EXPECT_EQ(form.size() % 8, 0u);
}

TEST_F(CalcivoCore, TheStylesheetIsFoundInTheTreeAndItsLineLogged) {
  // The throw-away installation has no tree of its own: the bracketed reply, and no TeX.
  std::string reply = MML2TEX::Find_Stylesheet();
  EXPECT_EQ(reply, "[file not found]");
  EXPECT_TRUE(Logged("Calcivo: Calcivo<$TEXMF/Calcivo//>mmltex.xsl = [file not found]"));
  // The bracketed reply is handed on as if it were a path. The converter has to take it without
  // throwing, report it by that name and refuse conversions afterwards.
  MML2TEX none(reply);
  EXPECT_FALSE(none.Ready());
  EXPECT_TRUE(Has(errors, "Failed to load [file not found]:\n")) << errors;
  EXPECT_FALSE(none.Convert(Math("<mi>x</mi>")));
  // A stylesheet that is XML but no XSLT.
  const std::string bad = inst->root + "/bad.xsl";
  testsupport::WriteFile(bad, "<nothing/>");
  errors.clear();
  EXPECT_FALSE(MML2TEX(bad).Ready());
  EXPECT_TRUE(Has(errors, "Failed to load " + bad + ":\n")) << errors;
}

// Runs a program with a file as its standard input; its output.
std::string RunWithInput(const std::vector<std::string>& argv, const std::string& input, int* status) {
  // The input goes through a file and not a pipe, so the test cannot get stuck writing while the
  // child waits for its own output to be read.
  const std::string dir = testsupport::MakeTempDir("calcivo-in");
  testsupport::WriteFile(dir + "/in", input);
  int fd = open((dir + "/in").c_str(), O_RDONLY | O_CLOEXEC);
  testsupport::Child child = testsupport::Start(argv, {}, false, fd);
  close(fd);
  std::string out;
  *status = testsupport::Finish(child, &out);
  testsupport::RemoveTree(dir);
  return out;
}

// blahtexml's MathML of a TeX formula, as a MathML document; "" when it fails.
std::string BlahtexMathML(const std::string& tex) {
  int status = -1;
  std::string out = RunWithInput({"/usr/bin/blahtexml", "--mathml", "--mathml-encoding", "raw"}, tex + "\n", &status);
  size_t from = out.find("<markup>"), to = out.find("</markup>");
  // Either sign of failure, a non-zero exit or a missing pair of markup tags, gives the empty
  // string, which the caller asserts against along with the formula.
  if (status != 0 || from == std::string::npos || to == std::string::npos) return std::string();
  // The 8 is the length of "<markup>", so the piece starts right behind the opening tag and ends
  // right before the closing one.
  std::string inner = out.substr(from + 8, to - from - 8);
  // Newlines are taken off both ends. The second test for emptiness is needed because the erase
  // may have removed the last character: with a lone newline, back() would otherwise be called on
  // an empty string.
  while (!inner.empty() && (inner.front() == '\n' || inner.back() == '\n')) {
    if (inner.front() == '\n') inner.erase(0, 1);
    if (!inner.empty() && inner.back() == '\n') inner.pop_back();
  }
  return Math(inner);
}

TEST_F(CalcivoCore, ConvertsRealFormulasAsXsltprocDoes) {
  ASSERT_TRUE(fs::exists("/usr/bin/blahtexml") && fs::exists("/usr/bin/xsltproc")) << "Debian's blahtexml, xsltproc";
  const std::vector<std::string> formulas = {
      "\\frac{a+b}{c-d}",
      "\\sqrt{x^2+y^2}",
      "\\sqrt[3]{\\frac{1}{2}}",
      "\\sum_{i=1}^{n} i^2 = \\frac{n(n+1)(2n+1)}{6}",
      "\\int_0^\\infty e^{-x^2}\\,dx = \\frac{\\sqrt{\\pi}}{2}",
      "\\oint_C \\vec{F}\\cdot d\\vec{r}",
      "\\alpha\\beta\\gamma\\Delta\\Omega\\epsilon\\varepsilon",
      "\\left( \\frac{a}{b} \\right)^2",
      "\\left[ x \\right] + \\left\\{ y \\right\\} + |z|",
      "\\sin^2\\theta + \\cos^2\\theta = 1",
      "\\lim_{n\\to\\infty} \\left(1+\\frac{1}{n}\\right)^n = e",
      "\\log_2 x + \\ln y - \\exp(z)",
      "x_{i,j}^{k}",
      "a_1, a_2, \\ldots, a_n",
      "\\prod_{k=1}^{\\infty} \\frac{1}{1-p_k^{-s}}",
      "\\binom{n}{k} = \\frac{n!}{k!(n-k)!}",
      "\\max_{x\\in A} f(x) \\leq \\sup B",
      "\\mathbf{A}\\mathbf{x} = \\mathbf{b}",
      "\\frac{\\partial^2 u}{\\partial t^2} = c^2 \\nabla^2 u",
      "e^{i\\pi} + 1 = 0",
  };
  // One converter serves all the formulas, so anything that one conversion left behind would show
  // as a difference in a later one.
  MML2TEX converter(Stylesheet());
  ASSERT_TRUE(converter.Ready());
  const std::string dir = testsupport::MakeTempDir("calcivo-formulas");
  int n = 0;
  for (const std::string& tex : formulas) {
    const std::string mathml = BlahtexMathML(tex);
    ASSERT_FALSE(mathml.empty()) << tex;
    const std::string file = dir + "/f" + std::to_string(n++) + ".mml";
    testsupport::WriteFile(file, mathml);
    std::string peer;
    // The peer reads the same MathML from a file and must succeed first; its standard output is
    // then compared byte for byte, so even a difference in blanks counts.
    ASSERT_EQ(testsupport::Run({"/usr/bin/xsltproc", "--nonet", Stylesheet(), file}, {}, &peer), 0) << tex;
    std::optional<std::string> ours = converter.Convert(mathml);
    ASSERT_TRUE(ours) << tex << ": " << converter.Last_Failure();
    EXPECT_EQ(*ours, peer) << tex << "\n" << mathml;
  }
  testsupport::RemoveTree(dir);
  // Literal non-ASCII characters come out as UTF-8, as the peer writes them.
  std::optional<std::string> text = converter.Convert(Math("<mtext>Gr\xc3\xb6\xc3\x9f" "e</mtext><mi>\xcf\xb5</mi>"));
  // The literal is split before the "e" because a hex escape takes every hex digit that follows,
  // and "\x9fe" would be read as one number. U+03F5 comes through as a character and not as a TeX
  // command.
  EXPECT_EQ(text.value_or("none"), "$\\text{Gr\xc3\xb6\xc3\x9f" "e}\xcf\xb5$");
}

TEST_F(CalcivoCore, TextThatIsNoMathMLGivesNoTeXAndAReason) {
  MML2TEX converter(Stylesheet());
  // The four texts fail in different ways: TeX that is no XML, tags that do not match, nothing at
  // all, and bytes that are no UTF-8. For the empty one the check on the error line can only
  // confirm its fixed words.
  for (const std::string& text : {std::string("x^2 + \\frac{1}{2}"), std::string("<math><mi>x</mo></math>"),
                                  std::string(""), std::string("<a>\xff\xfe</a>")}) {
    errors.clear();
    EXPECT_FALSE(converter.Convert(text)) << text;
    EXPECT_FALSE(converter.Last_Failure().empty()) << text;
    EXPECT_TRUE(Has(errors, "Failed to load " + text)) << errors;
  }
  // A long text is shown cut in the line.
  errors.clear();
  EXPECT_FALSE(converter.Convert(std::string(5000, 'q')));
  EXPECT_LT(errors.size(), 1000u);
}

// A listening socket on the loopback; whether anybody knocked.
class Listener {
 public:
  Listener() {
    // The socket is non-blocking so that Knocked can ask at any time and get an answer at once,
    // even if nobody has come.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port is left at 0, so the kernel picks a free one and getsockname reads it back. If any
    // step fails port_ stays 0, which the test asserts against before it uses the address.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~Listener() { close(fd_); }
  int Port() const { return port_; }
  // The kernel completes a connection and queues it without any accept, so asking once after all
  // the conversions still finds an earlier attempt. An empty queue makes accept4 fail, which
  // counts as no knock. Each call takes one connection off the queue.
  bool Knocked() {
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(CalcivoCore, HostileMathMLLeaksNothingAndFallsBack) {
  MML2TEX converter(Stylesheet());
  const std::string secret = inst->root + "/secret.txt";
  testsupport::WriteFile(secret, "TOPSECRET-4711");
  Listener net;
  ASSERT_NE(net.Port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(net.Port());
  const std::vector<std::string> hostile = {
      "<!DOCTYPE math [<!ENTITY x SYSTEM \"file://" + secret + "\">]>" + Math("<mi>&x;</mi>"),
      "<!DOCTYPE math [<!ENTITY x SYSTEM \"" + secret + "\">]>" + Math("<mi>a&x;b</mi>"),
      "<!DOCTYPE math [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]>" + Math("<mi>x</mi>"),
      "<!DOCTYPE math SYSTEM \"" + url + "/mathml.dtd\">" + Math("<mi>x</mi>"),
      "<!DOCTYPE math [<!ENTITY x SYSTEM \"" + url + "/entity\">]>" + Math("<mi>&x;</mi>"),
      "<!DOCTYPE math [<!ENTITY % p SYSTEM \"" + url + "/p\"> %p;]>" + Math("<mi>x</mi>"),
      Math("<mi xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + secret + "\" parse=\"text\"/></mi>"),
      // Internal entities are not substituted either (nor multiplied).
      "<!DOCTYPE math [<!ENTITY a \"TOPSECRET-4711\">]>" + Math("<mi>&a;</mi>"),
      "<!DOCTYPE math [<!ENTITY a \"TOPSECRET-4711\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>" +
          Math("<mi>&d;&d;&d;&d;&d;&d;&d;&d;</mi><mi mathvariant=\"&a;\">y</mi>"),
  };
  for (const std::string& text : hostile) {
    std::optional<std::string> tex = converter.Convert(text);
    // Both outcomes are allowed, no TeX or TeX without the marker. What counts is that neither the
    // file's content nor the entity's text, which is the same word, gets into the result.
    if (tex) {
      EXPECT_FALSE(Has(*tex, "TOPSECRET")) << text << "\n" << *tex;
    }
  }
  EXPECT_FALSE(net.Knocked()) << "a request left";

  // 100,000 nested elements: past the nesting limit, no TeX and no crash.
  std::string deep;
  for (int i = 0; i < 100000; i++) deep += "<mrow>";
  deep += "<mi>x</mi>";
  for (int i = 0; i < 100000; i++) deep += "</mrow>";
  EXPECT_FALSE(converter.Convert(Math(deep)));
  // 2 MB of text: refused before parsing.
  EXPECT_FALSE(converter.Convert(Math("<mi>" + std::string(2 << 20, 'x') + "</mi>")));
  // The text alone has 2,097,152 characters, twice the limit. The reason has to name that limit,
  // which tells this refusal apart from an ordinary parse error.
  EXPECT_TRUE(Has(converter.Last_Failure(), "at most 1048576")) << converter.Last_Failure();
  // The converter still works afterwards.
  EXPECT_EQ(converter.Convert(Math("<mi>x</mi>")).value_or("none"), "$x$");
}

TEST_F(CalcivoCore, TheTransformMayNotWriteReadOrRecurseWithoutEnd) {
  const std::string secret = inst->root + "/secret.txt";
  testsupport::WriteFile(secret, "TOPSECRET-4711");
  const std::string written = inst->root + "/written.txt";
  // Naming exsl as an extension prefix makes exsl:document an instruction to the processor.
  // Without that it would be a literal element, and the write case would prove nothing.
  const std::string head =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
      "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
      "<xsl:output method=\"text\"/>";
  struct Case {
    const char* what;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"recursion", "<xsl:template match=\"/\"><xsl:call-template name=\"r\"/></xsl:template>"
                    "<xsl:template name=\"r\">x<xsl:call-template name=\"r\"/></xsl:template>"},
      {"write", "<xsl:template match=\"/\"><exsl:document href=\"" + written +
                    "\" method=\"text\">boom</exsl:document>ok</xsl:template>"},
      {"read", "<xsl:template match=\"/\">[<xsl:value-of select=\"document('" + secret +
                   "')\"/>]</xsl:template>"},
  };
  for (const Case& c : cases) {
    const std::string path = inst->root + "/" + c.what + ".xsl";
    testsupport::WriteFile(path, head + c.body + "</xsl:stylesheet>");
    MML2TEX converter(path);
    // These stylesheets are well-formed and must load, so the refusal is tested where it belongs,
    // during the transformation.
    ASSERT_TRUE(converter.Ready()) << c.what;
    std::optional<std::string> tex = converter.Convert(Math("<mi>x</mi>"));
    if (tex) {
      EXPECT_FALSE(Has(*tex, "TOPSECRET")) << c.what << ": " << *tex;
    }
    EXPECT_FALSE(fs::exists(written)) << c.what;
    // Recursion and writing must end with no TeX at all, not with the "x" or "ok" produced on the
    // way. Reading may still give a result, such as the empty brackets, as long as the secret is
    // not in it.
    if (std::string(c.what) != "read") {
      EXPECT_FALSE(tex) << c.what << ": " << tex.value_or("");
    }
  }
}

TEST_F(CalcivoCore, AnInsertLogsItsFormsAndPrintsWhatItWouldSend) {
  Settings settings;
  settings.print = true;
  MainWindow bridge(settings, Stylesheet());
  std::vector<std::string> printed;
  bridge.print = [&](const std::string& text) { printed.push_back(text); };
  bridge.Insert(Math("<msup><mi>\xcf\xb5</mi><mn>2</mn></msup>"));
  bridge.Insert("\\alpha^2");
  EXPECT_FALSE(bridge.Done()) << "without -c the source stays open";
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0], "${\xcf\xb5}^{2}$");
  EXPECT_EQ(printed[1], "\\alpha^2") << "typed TeX passes through";
  EXPECT_TRUE(Logged("Calcivo: MathML: <math xmlns=\"http://www.w3.org/1998/Math/MathML\"><msup><mi>&#x003f5"));
  EXPECT_TRUE(Logged("Calcivo: TeX: ${&#x003f5}^{2}$"));
  // Without a caller nothing is sent: no send lines.
  EXPECT_FALSE(Logged("DDE_Execute"));
  // With -c the first insert closes, later ones are not taken.
  settings.closeAfterInsert = true;
  // The second insert must leave no trace: hide runs once, and the printed list holds the first
  // formula alone.
  MainWindow once(settings, Stylesheet());
  int hidden = 0;
  once.hide = [&] { hidden++; };
  printed.clear();
  once.print = [&](const std::string& text) { printed.push_back(text); };
  once.Insert(Math("<mi>x</mi>"));
  once.Insert(Math("<mi>y</mi>"));
  EXPECT_TRUE(once.Done());
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(printed, std::vector<std::string>{"$x$"});
}

TEST(CalcivoPlacement, CentredOnTheCallerEvenWhenItIsSmaller) {
  // The offset is half the difference in size, rounded toward zero: 100 + (101 - 400) / 2 is 100 -
  // 149 = -49, where rounding down would give -50. In the third case (300 - 301) / 2 is 0, so the
  // corner stays put. The window's own old position has no effect.
  const struct {
    Rect caller, window, expect;
  } cases[] = {
      {{100, 100, 800, 600}, {0, 0, 400, 200}, {300, 300, 400, 200}},
      {{100, 100, 101, 51}, {7, 9, 400, 200}, {-49, 26, 400, 200}},
      {{-50, 0, 300, 300}, {500, 500, 301, 301}, {-50, 0, 301, 301}},
  };
  for (const auto& c : cases) {
    Rect r = Centre_Over(c.caller, c.window);
    EXPECT_EQ(r.x, c.expect.x);
    EXPECT_EQ(r.y, c.expect.y);
    EXPECT_EQ(r.width, c.expect.width);
  }
}

}  // namespace
