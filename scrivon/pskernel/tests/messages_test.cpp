// The message sink, its levels in the message store, and the console line.
#include <cmath>
#include <string>
#include <vector>

#include "Parvex.h"
#include "kernel_test.h"

namespace {

struct Stored {
  std::string text;
  int level;
};

std::vector<Stored> Newest(int n) {
  std::vector<char*> texts(static_cast<size_t>(n));
  int got = TNSGetMessages(texts.data(), n);
  std::vector<Stored> out;
  for (int i = 0; i < got; i++) out.push_back({texts[i], static_cast<unsigned char>(texts[i][-1])});
  return out;
}

TEST(KernelMessages, LevelsFromTheWording) {
  ASSERT_EQ(PS_getmessagehook(), nullptr);
  struct Case {
    const char* prefix;
    const char* text;
    int level;
  } cases[] = {
      {"Run", " the start-up", 2},
      {"INFO: ", "ERROR-free text", 5},  // a text holding ERROR is an error wherever it stands
      {"WARNING: ", "careful", 4},
      {"Running ", "with a WARNING inside", 2},
      {"INFO: ", "loaded", 1},
      {"ERROR: ", "broken", 5},
      {"plain", nullptr, 1},
  };
  const std::string program = PS_programprefix();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    PS_message(c.prefix, c.text);
    std::vector<Stored> m = Newest(1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].text, program + c.prefix + (c.text ? c.text : ""));
    EXPECT_EQ(m[0].level, c.level);
  }
}

TEST(KernelMessages, ProgramPrefixIsTheFileNameUpToItsFirstDot) {
  std::string prefix = PS_programprefix();
  std::string path = Program_Path();
  std::string name = path.substr(path.rfind('/') + 1);
  name = name.substr(0, name.find('.')).substr(0, 29);
  EXPECT_EQ(prefix, name + ": ");
}

TEST(KernelMessages, JoinedTextIsCutAt255) {
  std::string prefix(300, 'p');
  // Without a hook the store keeps only its own slot length, so check through the level: the
  // WARNING behind 255 characters is cut off and does not count.
  PS_message(prefix.c_str(), "WARNING");
  EXPECT_EQ(Newest(1)[0].level, 1);
  PS_message("x", (std::string(253, 'y') + "WARNING").c_str());
  EXPECT_EQ(Newest(1)[0].level, 1);
  PS_message("x", (std::string(247, 'y') + "WARNING").c_str());
  EXPECT_EQ(Newest(1)[0].level, 4);
}

TEST(KernelMessages, HookReceivesPrefixAndText) {
  static std::vector<std::string> seen;
  seen.clear();
  PSMessageHook before = PS_getmessagehook();
  PS_setmessagehook([](const char* prefix, const char* text) {
    seen.push_back(std::string(prefix) + "|" + (text ? text : "(null)"));
    return 42;
  });
  EXPECT_EQ(PS_message("ERROR: ", "x"), 42);
  EXPECT_EQ(PS_message("alone", nullptr), 42);
  PS_setmessagehook(before);
  EXPECT_EQ(seen, (std::vector<std::string>{"ERROR: |x", "alone|(null)"}));
}

// A report with its maker's severity is stored under that kind whatever its words say.
TEST(KernelMessages, ReportsKeepTheirSeverity) {
  ASSERT_EQ(PS_getmessagehook(), nullptr);
  using messages::Severity;
  const struct {
    Severity severity;
    const char* prefix;
    const char* text;
  } cases[] = {
      {Severity::Error, "PS CRASH: ", "no memory"},
      {Severity::Info, "ERROR-free: ", "all done"},
      {Severity::Timing, "Time: ", nullptr},
      {Severity::Trace, "Run", " WARNING"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    PS_report(c.severity, c.prefix, c.text);
    std::vector<Stored> m = Newest(1);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].text, PS_programprefix() + std::string(c.prefix) + (c.text ? c.text : ""));
    EXPECT_EQ(m[0].level, messages::Store_Kind(c.severity));
  }
}

// A sink gets every report's severity: PS_report's as given, PS_message's read once from its
// words by the sink's rule (the store's rule when it names none), on the text cut at 255.
TEST(KernelMessages, SinkReceivesTheSeverity) {
  using messages::Severity;
  static std::vector<std::string> seen;
  seen.clear();
  PSReportHook hook = [](Severity severity, const char* prefix, const char* text) {
    seen.push_back(std::to_string(messages::Store_Kind(severity)) + "|" + prefix + "|" + (text ? text : "(null)"));
    return 7;
  };
  struct Case {
    const messages::Marks* marks;
    const char* prefix;
    const char* text;
    const char* expected;
  } cases[] = {
      {nullptr, "INFO: ", "loaded", "1|INFO: |loaded"},
      {&messages::kShellMarks, "INFO: ", "loaded", "2|INFO: |loaded"},
      {&messages::kShellMarks, "INFO: ", "an ERROR", "2|INFO: |an ERROR"},
      {nullptr, "Running ", "with an ERROR", "2|Running |with an ERROR"},
      {&messages::kConsoleMarks, "Running ", "with an ERROR", "5|Running |with an ERROR"},
      {&messages::kConsoleMarks, "PS CRASH: Can't allocate", nullptr, "5|PS CRASH: Can't allocate|(null)"},
      {&messages::kConsoleMarks, "CopyBuffer-Error: ", "short", "5|CopyBuffer-Error: |short"},
      {&messages::kConsoleMarks, "INFO: ", "Error handler", "1|INFO: |Error handler"},
      {&messages::kConsoleMarks, nullptr, "WARNING", "4||WARNING"},
  };
  PSReportSink before = PS_getreportsink();
  for (const Case& c : cases) {
    PS_setmessagehook(PSReportSink{hook, c.marks});
    EXPECT_EQ(PS_message(c.prefix, c.text), 7);
    EXPECT_EQ(seen.back(), c.expected);
  }
  // The words behind the 255th character are not read; the hook still gets the whole text.
  std::string tail = std::string(260, 'y') + "ERROR";
  PS_message("x", tail.c_str());
  EXPECT_EQ(seen.back(), "1|x|" + tail);
  // PS_report's severity goes through unread.
  EXPECT_EQ(PS_report(Severity::Info, "ERROR: ", "x"), 7);
  EXPECT_EQ(seen.back(), "2|ERROR: |x");
  PS_report(Severity::Warning, nullptr, nullptr);
  EXPECT_EQ(seen.back(), "4||(null)");
  PSMathException e{1, "sqrt", -1, 0, 3};
  EXPECT_EQ(MathError(&e), 1);
  EXPECT_EQ(seen.back().substr(0, 22), "5|ERROR: MathError: |s");
  EXPECT_EQ(e.retval, 0);
  // Sink and plain hook replace each other.
  EXPECT_EQ(PS_getmessagehook(), nullptr);
  PS_setmessagehook([](const char*, const char*) { return 3; });
  EXPECT_EQ(PS_getreportsink().hook, nullptr);
  EXPECT_EQ(PS_report(Severity::Error, "a", "b"), 3);
  PS_setmessagehook(PSReportSink{hook, nullptr});
  EXPECT_EQ(PS_getmessagehook(), nullptr);
  PS_setmessagehook(before);
  EXPECT_EQ(PS_getreportsink().hook, before.hook);
}

TEST(KernelConsole, LinesAreCutAtColumn75) {
  kt::MessageCapture capture;
  std::string unbroken(200, 'a');
  PS_writeconsole(unbroken.data(), static_cast<int>(unbroken.size()));
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], ": " + std::string(75, 'a'));
  EXPECT_EQ(capture.lines()[1], ": " + std::string(75, 'a'));
  int pending = 0;
  EXPECT_EQ(std::string(PS_consolepending(&pending)), std::string(50, 'a'));
  PS_flushconsole();
  EXPECT_EQ(capture.lines().back(), ": " + std::string(50, 'a'));
  PS_flushconsole();  // an empty line is not sent
  EXPECT_EQ(capture.lines().size(), 3u);

  // Words: the line is cut at the last blank before the 76th character.
  capture.Clear();
  std::string words;
  for (int i = 0; i < 12; i++) words += "word" + std::to_string(i) + "xx ";
  PS_writeconsole(words.data(), static_cast<int>(words.size()));
  PS_writeconsole("\n", 1);
  ASSERT_EQ(capture.lines().size(), 2u);
  std::string first = capture.lines()[0].substr(2);
  EXPECT_LE(first.size(), 75u);
  EXPECT_EQ(first, words.substr(0, first.size()));
  EXPECT_EQ(words[first.size()], ' ');
  EXPECT_EQ(capture.lines()[1].substr(2), words.substr(first.size() + 1));
}

TEST(KernelConsole, NewlinesSendLinesAndEmptyLinesAreNotSent) {
  kt::MessageCapture capture;
  const char text[] = "one\n\ntwo\nthr";
  PS_writeconsole(text, sizeof text - 1);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{": one", ": two"}));
  PS_flushconsole();
  EXPECT_EQ(capture.lines().back(), ": thr");
}

TEST(KernelMath, ErrorHandlerAndHelpers) {
  kt::MessageCapture capture;
  PSMathException e{1, "log", -1.0, 0.0, 7.0};
  EXPECT_EQ(MathError(&e), 1);
  EXPECT_EQ(e.retval, 0.0);
  EXPECT_TRUE(capture.Has("ERROR: MathError: log(-1,0): DOMAIN\n"));
  PSMathException tloss{5, "sin", 1e30, 0.5, 7.0};
  MathError(&tloss);
  EXPECT_EQ(tloss.retval, 7.0);  // a total loss of precision keeps the result
  EXPECT_TRUE(capture.Has("sin(1e+30,0.5): TLOSS"));

  EXPECT_EQ(PS_sqrt(-4.0f), 0.0f);
  EXPECT_FLOAT_EQ(PS_sqrt(2.25f), 1.5f);
  EXPECT_FLOAT_EQ(PS_atan(1.0f, 1.0f), 45.0f);
  EXPECT_FLOAT_EQ(PS_atan(0.0f, -1.0f), 180.0f);
  EXPECT_FLOAT_EQ(PS_atan(-1.0f, 0.0f), -90.0f);
}

}  // namespace
