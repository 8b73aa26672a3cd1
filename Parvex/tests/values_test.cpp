// Configuration values, variables and their expansion.
#include <chrono>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "platform/ini.h"

namespace {

class Values : public ConfigTest {};

struct ValueCase {
  const char* what;
  const char* user;    // text of [s] in the user INI
  std::string common;  // text of [s] in the common INI
  const char* key;
  std::string expected;
};

// Every row spells the section [S] in the common INI and [s] in the user's, and asks for it as s
// and then as S, so each row also tests that section names ignore case.
TEST_F(Values, UserWinsCommonFillsInFoldersOnlyFromCommon) {
  // APPDATA has to be set in the environment, since a std::string can't be built from the null
  // pointer getenv gives for an unset variable.
  std::string appdata = getenv("APPDATA");
  // 300 characters are more than a 256-byte buffer takes: 255 fit beside the terminating zero,
  // hence substr(0, 255) in the last row.
  const std::string longValue(300, 'v');
  const ValueCase cases[] = {
      {"in both: the user's", "k=user\n", "k=common\n", "k", "user"},
      {"empty in the user's: the common one", "k=\n", "k=common\n", "k", "common"},
      {"only in the common one", "", "k=common\n", "k", "common"},
      {"only in the user's", "k=user\n", "", "k", "user"},
      {"absent in both", "", "", "k", "(null)"},
      {"empty in both", "k=\n", "k=\n", "k", "(null)"},
      {"names ignore case", "", "Key=v\n", "KEY", "v"},
      {"#26 in the common INI is the application-data folder", "", "k=#26\n", "k", appdata},
      {"#26 in the user INI stays as written", "k=#26\n", "k=#40\n", "k", "#26"},
      {"an unknown folder number stays", "", "k=#999\n", "k", "#999"},
      {"a number with more after it stays", "", "k=#26/x\n", "k", "#26/x"},
      {"a lone # stays", "", "k=#\n", "k", "#"},
      {"values are read with 256 bytes", "", "k=" + longValue + "\n", "k", longValue.substr(0, 255)},
  };
  for (const ValueCase& c : cases) {
    Configure(std::string("[S]\n") + c.common, std::string("[s]\n") + c.user);
    EXPECT_EQ(Value("s", c.key), c.expected) << c.what;
    // The second answer comes from the cache and is the same.
    EXPECT_EQ(Value("S", c.key), c.expected) << c.what;
  }
}

TEST_F(Values, BuiltInValuesOfCommon) {
  Configure("[memory]\n");
  EXPECT_EQ(Value("common", "SELFAUTOPARENT"), Root());
  EXPECT_EQ(Value("Common", "APPDATA"), std::string(getenv("APPDATA")));
  EXPECT_EQ(Value(nullptr, "k"), "(null)");
  EXPECT_EQ(Value("s", nullptr), "(null)");
}

TEST_F(Values, ReadOncePerReload) {
  Configure("[s]\nk=first\n");
  EXPECT_EQ(Value("s", "k"), "first");
  EXPECT_EQ(Value("s", "absent"), "(null)");
  testsupport::WriteFile(common_, "[s]\nk=second\nabsent=now\n");
  EXPECT_EQ(Value("s", "k"), "first");
  EXPECT_EQ(Value("s", "absent"), "(null)");  // "known absent" is cached too
  tns::Restart();
  EXPECT_EQ(Value("s", "k"), "second");
  EXPECT_EQ(Value("s", "absent"), "now");
}

// The steps build on one another: each finds the user INI and the cached value as the step before
// left them, so moving one changes what the later ones have to expect.
TEST_F(Values, SetValueCachesWritesAndForgets) {
  Configure("[s]\nk=common\n", "; the user's own\n[s]\nother=1\n");
  EXPECT_EQ(Value("s", "k"), "common");
  EXPECT_EQ(TNSetValue("s", "k", "set"), 0);
  EXPECT_EQ(Value("s", "k"), "set");
  EXPECT_EQ(testsupport::ReadFile(user_), "; the user's own\n[s]\nother=1\nk=set\n");
  EXPECT_EQ(testsupport::ReadFile(common_), "[s]\nk=common\n");  // never written

  // A null value forgets: the files are read again (the user's now says "set"), nothing written.
  testsupport::WriteFile(user_, "[s]\nk=edited\n");
  EXPECT_EQ(TNSetValue("s", "k", nullptr), 0);
  EXPECT_EQ(testsupport::ReadFile(user_), "[s]\nk=edited\n");
  EXPECT_EQ(Value("s", "k"), "edited");
  EXPECT_EQ(Value("s", "k"), "edited");

  // An empty value is a known empty value, and is written.
  TNSetValue("s", "k", "");
  // The common INI still says k=common, and an empty value read from the user's file would fall
  // back to that, as the second row of the first table shows. No value here means that the empty
  // one just set answers for itself.
  EXPECT_EQ(Value("s", "k"), "(null)");
  EXPECT_EQ(testsupport::ReadFile(user_), "[s]\nk=\n");

  // A new section is made for a value set before it was ever read.
  TNSetValue("fresh", "key", "v");
  EXPECT_EQ(Value("FRESH", "KEY"), "v");

  // A value that cannot be written is still set, and the failure is logged.
  int mark = Mark();
  TNSetValue("s", "k", "two\nlines");
  EXPECT_EQ(Value("s", "k"), "two\nlines");
  EXPECT_TRUE(LoggedStart(mark, "ERROR: Can't write user profile: "));
  EXPECT_EQ(testsupport::ReadFile(user_), "[s]\nk=\n\n[fresh]\nkey=v\n");
}

// Each name is missing from one more section than the name before it, so the answer tells which
// section was reached: the ones given to TNSReady in their order, then [memory], then [common]. B
// isn't in [Prog], so [Other] answers; E is nowhere.
TEST_F(Values, VariableLookupOrder) {
  Configure(
      "[Prog]\nA=prog\n[Other]\nA=other\nB=other\n[memory]\nA=memory\nB=memory\nC=memory\n"
      "[common]\nA=common\nB=common\nC=common\nD=common\n");
  SetEnv("A", nullptr);
  SetEnv("D", nullptr);
  TNSReady("Prog,Other");
  EXPECT_EQ(Var("A"), "prog");
  EXPECT_EQ(Var("B"), "other");
  EXPECT_EQ(Var("C"), "memory");
  EXPECT_EQ(Var("D"), "common");
  EXPECT_EQ(Var("E"), "(null)");
  TNSReady("");
  EXPECT_EQ(Var("A"), "memory");
  // A section that doesn't exist and an empty name between two commas are passed over, and the
  // list goes on to [Other]. It stays in force for the rest of the test, which is why A is "other"
  // again at the end.
  TNSReady("Nowhere,,Other");
  EXPECT_EQ(Var("A"), "other");

  // Without [ImportEnvironment] the environment comes first, with a warning.
  int mark = Mark();
  SetEnv("A", "environment");
  EXPECT_EQ(Var("A"), "environment");
  EXPECT_TRUE(Logged(mark, "WARNING: There is inherited environment variable: A"));
  SetEnv("A", "");  // an empty variable counts as unset
  EXPECT_EQ(Var("A"), "other");
}

// An entry reads variable=environment name: TEXMF is taken from MY_TEXMF and not from TEXMF. Once
// the section has an entry, a variable it doesn't list, such as HOME, isn't taken from the
// environment.
TEST_F(Values, ImportEnvironmentModerates) {
  int mark = Mark();
  Configure("[ImportEnvironment]\nTEXMF=MY_TEXMF\n[common]\nTEXMF=ini\nHOME=ini-home\n");
  EXPECT_TRUE(Logged(mark, "Moderation of environment variable import is switched ON"));
  SetEnv("TEXMF", "from-env");
  SetEnv("HOME", "/home/env");
  SetEnv("MY_TEXMF", nullptr);
  EXPECT_EQ(Var("TEXMF"), "ini");     // the named variable is unset: the INI files answer
  EXPECT_EQ(Var("HOME"), "ini-home");  // not imported at all
  SetEnv("MY_TEXMF", "imported");
  EXPECT_EQ(Var("TEXMF"), "imported");

  // An empty section does not moderate.
  mark = Mark();
  Configure("[ImportEnvironment]\n[common]\nTEXMF=ini\n");
  EXPECT_TRUE(Logged(mark, "Moderation of environment variable import is switched OFF"));
  EXPECT_EQ(Var("TEXMF"), "from-env");
}

struct ExpandCase {
  const char* what;
  const char* text;
  int size;
  std::string out;
  // What Expand returns: the bytes left in the buffer, the terminating zero's included. "plain" in
  // 64 bytes leaves 64 - 5 = 59, and a full or truncated buffer leaves 1.
  int room;             // -1: size - length - ... not checked
  // Null means that the log isn't checked, not that it stays empty.
  const char* logged;   // a line the expansion logs, or null
};

TEST_F(Values, ExpansionAndItsErrors) {
  Configure(
      "[common]\n"
      "A=a\nB=b\nAB=$A$B\nNEST=<${AB}>\nEMPTY=\n"
      "SELF=x$SELF\nP=p$Q\nQ=q$P\n"
      "OPEN=x${A\n"
      "WIDE=0123456789\n");
  SetEnv("A", nullptr);
  SetEnv("U", nullptr);
  // "$A_1.$A" reads the name A_1, which is unset, then the dot, then A, giving ".a". For "<$SELF>"
  // the x of SELF's value is already written when the loop is met, so "<x" remains and the closing
  // > isn't reached. Ten digits of WIDE and the zero fill 11 bytes exactly, which leaves no room
  // for the $A after it.
  const ExpandCase cases[] = {
      {"plain text", "plain", 64, "plain", 59, nullptr},
      {"$NAME", "$A/x", 64, "a/x", 61, nullptr},
      {"${NAME}", "${A}x", 64, "ax", 62, nullptr},
      {"a name runs over letters, digits and _", "$A_1.$A", 64, ".a", 62, nullptr},
      {"nested values", "[$NEST]", 64, "[<ab>]", 58, nullptr},
      {"unset expands to nothing", "<$U>", 64, "<>", 62, nullptr},
      {"empty expands to nothing", "<$EMPTY>", 64, "<>", 62, nullptr},
      {"first of a list that is set", "${U,B}", 64, "b", 63, nullptr},
      {"first of a list wins", "${A,B}", 64, "a", 63, nullptr},
      {"bad form: $ and something else", "x$-y", 64, "x$-y", 60, "ERROR: Bad variable expression: $-y"},
      {"bad form: $ at the end", "x$", 64, "x$", 62, "ERROR: Bad variable expression: $"},
      {"missing } at the top", "<${A", 64, "<A", 62, "ERROR: Missed variable terminator ('}') in string: <${A"},
      {"missing } in a variable", "$OPEN", 64, "xA", 62,
       "ERROR: Missed variable terminator ('}') in definition of: OPEN"},
      {"missing } in a variable, the text", "$OPEN", 64, "xA", 62, "ERROR: OPEN=x${A"},
      {"recursion stops the whole expansion", "<$SELF>", 64, "<x", 62, "ERROR: Variable Recursion: SELF <- SELF"},
      {"recursion through two", "$P", 64, "pq", 62, "ERROR: Variable Recursion: P <- Q <- P"},
      {"exact fit", "abc", 4, "abc", 1, nullptr},
      {"truncated text", "abcdefgh", 4, "abc", 1, "Truncated expansion of: abcdefgh"},
      {"truncated value", "$WIDE", 5, "0123", 1, "Truncated expansion of: 0123456789"},
      {"truncation stops the rest", "$WIDE$A", 11, "0123456789", 1, nullptr},
      {"size 1 holds only the zero", "x", 1, "", 1, "Truncated expansion of: x"},
  };
  for (const ExpandCase& c : cases) {
    // The 8 extra bytes are filled with # so that a write just past the given size shows up as a
    // changed byte instead of damaging other memory.
    std::vector<char> out(static_cast<size_t>(c.size) + 8, '#');
    int mark = Mark();
    int room = tns::Expand(c.text, out.data(), c.size, nullptr);
    EXPECT_EQ(std::string(out.data()), c.out) << c.what;
    EXPECT_EQ(room, c.room) << c.what;
    EXPECT_EQ(out[static_cast<size_t>(c.size)], '#') << c.what << ": wrote past the buffer";
    if (c.logged) {
      EXPECT_TRUE(Logged(mark, c.logged)) << c.what << ": no line " << c.logged;
    }
  }
  char none[1] = {'#'};
  EXPECT_EQ(tns::Expand("x", none, 0, nullptr), 0);
  EXPECT_EQ(none[0], '#');
}

TEST_F(Values, ExpansionEndsOnValuesThatMultiply) {
  // Each variable refers to the next twice: 2^30 references to follow, all empty in the end.
  std::string ini = "[common]\n";
  // E0=$E1$E1 and so on to E29=$E30$E30, with E30 left undefined. As no text comes out, a full
  // buffer can't end the expansion early; only a limit on the references can.
  for (int i = 0; i < 30; i++) ini += "E" + std::to_string(i) + "=$E" + std::to_string(i + 1) + "$E" +
                                      std::to_string(i + 1) + "\n";
  Configure(ini);
  char out[64];
  int mark = Mark();
  auto start = std::chrono::steady_clock::now();
  tns::Expand("$E0", out, sizeof out, nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_TRUE(LoggedStart(mark, "ERROR: Too many variable references in: "));
}

TEST_F(Values, VariablesThroughTheFormatChainAndSections) {
  Configure("[TNS]\nloop=$loop/x\n[common]\nroot=/r\n[Prog]\nroot=/prog\n");
  char out[64];
  // The chain tells Expand that loop is already being expanded, so the $loop in the text is a
  // recursion at its first use and the log shows loop <- loop.
  tns::ExpandChain chain{"loop", nullptr};
  int mark = Mark();
  tns::Expand("$loop/x", out, sizeof out, &chain);
  EXPECT_TRUE(Logged(mark, "ERROR: Variable Recursion: loop <- loop"));
  TNSReady("Prog");
  tns::Expand("$root", out, sizeof out, nullptr);
  EXPECT_STREQ(out, "/prog");
  TNSReady("Else");
  tns::Expand("$root", out, sizeof out, nullptr);
  EXPECT_STREQ(out, "/r");
}

}  // namespace
