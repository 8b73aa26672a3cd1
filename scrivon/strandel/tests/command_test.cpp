// The command lines of system: how a line becomes the program's argument vector; and when the
// standard input has given a whole statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "strandel/strandel.h"

namespace {

using strandel::PrepareSystemCommand;
using strandel::SystemCommand;

TEST(SystemCommandLine, SplitsIntoArgumentVectors) {
  struct Case {
    std::string line;
    std::vector<std::string> argv;
    bool wait;
  } cases[] = {
      {"prog a b", {"prog", "a", "b"}, true},
      {"  prog\ta  \n", {"prog", "a"}, true},                          // blanks and the line end around it
      {"prog a &", {"prog", "a"}, false},                              // a bare "&" last: no wait
      {"prog a&", {"prog", "a&"}, true},                               // part of a word
      {"prog \"&\"", {"prog", "&"}, true},                             // quoted: an argument
      {"prog & x", {"prog", "&", "x"}, true},                          // not last
      {"\"/my dir/run me\" \"a b\" c", {"/my dir/run me", "a b", "c"}, true},
      {"C:\\tools\\prog.exe x\\y", {"C:/tools/prog.exe", "x\\y"}, true},  // only the program's path
      {"prog \"a \\\"q\\\" b\"", {"prog", "a \"q\" b"}, true},
      {"prog $(rm -rf x) ; | >", {"prog", "$(rm", "-rf", "x)", ";", "|", ">"}, true},  // no shell
  };
  for (const Case& c : cases) {
    SystemCommand command;
    std::string error;
    ASSERT_TRUE(PrepareSystemCommand(c.line, command, error)) << c.line << ": " << error;
    EXPECT_EQ(command.argv, c.argv) << c.line;
    EXPECT_EQ(command.wait, c.wait) << c.line;
  }
  SystemCommand command;
  std::string error;
  ASSERT_TRUE(PrepareSystemCommand(" \"/my dir/p\" x &\n", command, error));
  EXPECT_EQ(command.line, "\"/my dir/p\" x &");  // shown in the "Run" line as written
}

TEST(SystemCommandLine, RefusesWhatCannotBeStartedAsWritten) {
  std::string many = "prog";
  for (int i = 1; i < strandel::kMaxSystemArguments; i++) many += " a";
  std::string longPath(strandel::kMaxProgramPath, 'p');
  struct Case {
    std::string line;
    bool accepted;
  } cases[] = {
      {"", false},
      {" \n\t ", false},
      {"&", false},
      {" & ", false},
      {"\"\" x", false},                        // an empty program name
      {many, true},                             // 31 words
      {many + " a", false},                     // 32
      {many + " a &", false},                   // the "&" is no argument, the 32nd word is
      {many + " &", true},
      {longPath + " x", true},
      {longPath + "p x", false},
      {std::string("prog a\x01 b"), false},      // a control character inside
      {std::string("prog a\0b", 8), false},
  };
  for (const Case& c : cases) {
    SystemCommand command;
    std::string error;
    EXPECT_EQ(PrepareSystemCommand(c.line, command, error), c.accepted) << "[" << c.line << "] " << error;
    if (!c.accepted) {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(StandardInputStatements, RunOnceNothingIsLeftOpen) {
  struct Case {
    std::string text;
    bool complete;
  } cases[] = {
      {"1 2 add =\n", true},
      {"", true},
      {"/f { dup\n", false},
      {"/f { dup\n mul } def\n", true},
      {"{ { } \n", false},
      {"} 1\n", true},                          // a stray brace: the scanner reports it
      {"(open\n", false},
      {"(a (nested) string)\n", true},
      {"(a \\) still open\n", false},            // an escaped parenthesis
      {"(brace { inside)\n", true},
      {"% a comment { (\n", true},
      {"(% not a comment) {\n", false},
      {"<41 42\n", false},
      {"<41 42> <<\n", true},                   // "<<" opens a dictionary, not a string
      {"<~87cURD\n", false},
      {"<~87cURD]i,\"Ebo80~> {\n", false},
      {"<~87cURD]i,\"Ebo80~>\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(strandel::StatementComplete(c.text), c.complete) << c.text;
}

}  // namespace
