// The console's command-line join and its frame geometry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "platform/process.h"

namespace {

TEST(ConsoleCore, TheJoinSkipsLeadingDashWordsAndQuotesBlanks) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const Case cases[] = {
      {{}, ""},
      {{"-x", "-y"}, ""},  // all begin with "-"
      {{"-x", "-y", "tex", "my file.tex", "-z"}, "tex \"my file.tex\" -z"},
      {{"tex", "a\tb"}, "tex a\tb"},  // tabs do not count
      {{"tex", "\t"}, "tex \t"},
      {{"my prog", "x"}, "\"my prog\" x"},
      {{"tex", "say \"hi\""}, "tex \"say \\\"hi\\\"\""},
      {{"tex", "a\"b"}, "tex \"a\\\"b\""},
      {{"tex", "end\\ x\\"}, "tex \"end\\ x\\\\\""},
      {{"tex", "$(id);x"}, "tex $(id);x"},
  };
  for (const Case& c : cases) EXPECT_EQ(console::Console_CommandLine(c.arguments), c.line);
}

// What the console's view makes of the joined line (the C run-time's split) gives the arguments
// back as they were.
TEST(ConsoleCore, TheJoinedLineSplitsBackIntoTheArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"/usr/bin/printf", "my file \"with\" quotes $(id) ; `x`.tex"},
      {"tex", "a\\\\\"b", "c\\", "d e\\"},
      {"tex", "-z", "-", "x'y", "'quoted words'"},
      {"my prog", "\xc3\xa4 \xe2\x9c\x93"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> back;
    std::string error;
    ASSERT_TRUE(platform::SplitCommandLine(console::Console_CommandLine(args), back, error)) << error;
    EXPECT_EQ(back, args) << console::Console_CommandLine(args);
  }
}

TEST(ConsoleCore, TheFrameIsPlacedOnTheScreenAtLeast800By600) {
  struct Case {
    int x, y, w, h;
    console::FrameGeometry expected;
  };
  const Case cases[] = {
      {50, 50, 800, 600, {50, 50, 800, 600}},      // the defaults
      {-20, 10, 300, 300, {0, 10, 800, 600}},      // too small, off the left edge
      {1500, 900, 900, 700, {1020, 340, 900, 700}},  // past the right and bottom edges
      {10, 10, 5000, 3000, {0, 0, 1920, 1040}},    // larger than the screen
      {100, -5, 1000, 599, {100, 0, 1000, 600}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(console::Console_FrameGeometry(c.x, c.y, c.w, c.h, 1920, 1040), c.expected) << c.x << "," << c.y;
}

}  // namespace
