// The outline store and its operator set in one interpreter: the shapes the two ways of adding
// items build, the walk, the reset and the store's bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "attach.h"
#include "pskernel/pskernel.h"
#include "pskernel/psoptable.h"
#include "pskernel/psstack.h"
#include "texview/outline.h"

namespace {

std::vector<std::string> g_messages;
std::string g_console;

int Capture(const char* prefix, const char* text) {
  std::string p = prefix ? prefix : "", t = text ? text : "";
  if (p == ": ")
    g_console += t + "\n";
  else
    g_messages.push_back(p + t);
  return 1;
}

constexpr PSOperatorRow kNoRows[] = {PS_OPERATOR_END};
PS_OPERATOR_TABLE(EmptySlot, kNoRows);
PSOperatorSet g_empty{EmptySlot_Names, nullptr, EmptySlot_Dispatch, nullptr, nullptr, nullptr};
PSOperatorSet g_sets[] = {{}, g_empty, g_empty, Outline_Set, {}};

class Started : public ::testing::Environment {
 public:
  void SetUp() override {
    inst_ = testsupport::AttachToInstallation("outline", "outline.test");
    ASSERT_FALSE(inst_.root.empty());
    std::string startup = testsupport::InstallationTree() + "/texmf/startup";
    setenv("VARNEL_STARTUP_PATH", startup.c_str(), 1);
    PS_setmessagehook(Capture);
    ASSERT_EQ(PS_init("outline.test", g_sets, 0), 1);
  }
  void TearDown() override { testsupport::DetachInstallation(inst_); }

 private:
  testsupport::Installation inst_;
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new Started);

int g_refreshes = 0;

class Outline : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset_Outline();
    g_messages.clear();
    g_console.clear();
    g_refreshes = 0;
    Outline_RefreshHook = [] { g_refreshes++; };
  }
  void TearDown() override {
    Outline_RefreshHook = nullptr;
    Reset_Outline();
    PS_resetstacks();
  }
  // What the PostScript printed, line ends dropped.
  static std::string Run(const std::string& text, int* result = nullptr) {
    g_console.clear();
    int r = PS_exec_String(text.c_str());
    if (result) *result = r;
    PS_flushconsole();
    std::string out;
    for (char c : g_console)
      if (c != '\n') out += c;
    return out;
  }
  static bool Logged(const std::string& part) {
    for (const std::string& m : g_messages)
      if (m.find(part) != std::string::npos) return true;
    return false;
  }
};

// The tree as text: each item's title, its children in brackets.
std::string Shape(const OutlineItem* item) {
  std::string out;
  for (; item; item = item->next_sibling) {
    if (!out.empty()) out += ' ';
    out.append(reinterpret_cast<const char*>(item->title), item->title_length);
    if (item->first_child) out += "[" + Shape(item->first_child) + "]";
  }
  return out;
}

TEST_F(Outline, ShapesOfBothWaysOfAdding) {
  struct Case {
    const char* program;
    const char* shape;
  } cases[] = {
      // Two top-level items, the first with two children; the base level is 1.
      {"1 (A) (a) appendoutline 2 (B) (b) appendoutline 2 (C) (c) appendoutline 1 (D) (d) appendoutline", "A[B C] D"},
      // A level-2 item with no level-1 item: a level-1 parent is made.
      {"0 (A) (a) appendoutline 2 (B) (b) appendoutline 2 (C) (c) appendoutline", "A[(unnamed)[B C]]"},
      // The first item sets the base level; one above it goes over the tree so far.
      {"2 (A) (a) appendoutline 1 (B) (b) appendoutline", "(unnamed)[A] B"},
      // Level 0 after level 1: the old tree goes under a level-0 placeholder, the item beside it.
      {"1 (A) (a) appendoutline 1 (B) (b) appendoutline 0 (C) (c) appendoutline 1 (D) (d) appendoutline",
       "(unnamed)[A B] C[D]"},
      // A deeper item after a shallower one starts a new child list.
      {"0 (A) (a) appendoutline 1 (B) (b) appendoutline 0 (C) (c) appendoutline 1 (D) (d) appendoutline",
       "A[B] C[D]"},
      // Counts 2, 0, 0, 0: one item with two children, then a sibling of the first.
      {"2 (A) (a) pdfoutline 0 (B) (b) pdfoutline 0 (C) (c) pdfoutline 0 (D) (d) pdfoutline", "A[B C] D"},
      // A closed item expects as many children as the count's absolute value.
      {"-2 (A) (a) pdfoutline 0 (B) (b) pdfoutline 1 (C) (c) pdfoutline 0 (E) (e) pdfoutline 0 (D) (d) pdfoutline",
       "A[B C[E]] D"},
      // Levels outside 0..31 are refused without an error.
      {"-1 (A) (a) appendoutline 32 (B) (b) appendoutline 0 (C) (c) appendoutline", "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Reset_Outline();
    int r = -1;
    Run(c.program, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(Shape(Outline_Root()), c.shape);
    EXPECT_EQ(PS_VStackCount, 0) << "the operators push nothing";
  }
}

TEST_F(Outline, PdfDepthStopsAt31AndTitlesKeepTheirBytes) {
  std::string program;
  for (int i = 0; i < 40; i++) program += "1 (L" + std::to_string(i) + ") () pdfoutline ";
  Run(program);
  int depth = 0;
  for (const OutlineItem* item = Outline_Root(); item; item = item->first_child) depth++;
  EXPECT_EQ(depth, OUTLINE_LEVELS - 1) << "items at depth 31 are refused";

  // A 16-bit title is kept behind a big-endian byte-order mark; both kinds end in two zeros.
  Reset_Outline();
  Run("0 (Ab) (x) appendoutline 0 (Z) (y) appendoutline");
  const OutlineItem* a = Outline_Root();
  ASSERT_TRUE(a && a->next_sibling);
  EXPECT_EQ(a->title_length, 2u);
  EXPECT_EQ(a->title[2], 0);
  EXPECT_EQ(a->title[3], 0);
  EXPECT_STREQ(a->next_sibling->destination, "y");
}

TEST_F(Outline, TheWalkSeesDepthTitleDestinationAndStopsAtExit) {
  Run("1 (A) (a) appendoutline 2 (B) (b) appendoutline 1 (C) (c) appendoutline");
  Run("/Show { 3 1 roll exch 20 string cvs print ( ) print print ( ) print print (|) print } def");
  EXPECT_EQ(Run("{ Show } OutlineForAll"), "0 A a|1 B b|0 C c|");
  // exit on the first item: its three values once, no error.
  int r = -1;
  EXPECT_EQ(Run("{ Show exit } OutlineForAll (after) print", &r), "0 A a|after");
  EXPECT_EQ(r, 0);
  // Another error is the operator's, with the procedure back on the stack.
  EXPECT_EQ(Run("{ { pop pop pop nosuchname } OutlineForAll } stopped = clear"), "true");
  EXPECT_EQ(Run("clear { 1 OutlineForAll } stopped = count ="), "true1") << "a procedure is needed";
  // The strings are read-only views of the store.
  EXPECT_EQ(Run("clear { { pop 0 65 put } OutlineForAll } stopped = clear"), "true");
  EXPECT_EQ(Shape(Outline_Root()), "A[B] C");
}

TEST_F(Outline, ResetThenRefreshAndOperandChecks) {
  Run("0 (A) (a) appendoutline refreshoutline");
  EXPECT_EQ(g_refreshes, 1);
  Run("resetoutline refreshoutline");
  EXPECT_EQ(Outline_Root(), nullptr);
  EXPECT_EQ(g_refreshes, 2) << "the host decides what an empty outline shows";
  // Operand errors leave the stack as it was.
  EXPECT_EQ(Run("{ (A) (a) appendoutline } stopped = count ="), "true2");
  EXPECT_EQ(Run("clear { 0 1 (a) pdfoutline } stopped = count ="), "true3");
  EXPECT_EQ(Outline_Root(), nullptr);
}

TEST_F(Outline, TheStoreRefusesItemsPastItsBound) {
  // Items: the 100,000th is the last one taken.
  Run("0 1 99999 { pop 1 (t) (d) appendoutline } for");
  EXPECT_EQ(Add_Outline_Item(1, reinterpret_cast<const uint8_t*>("x"), 1, "", 0), 0) << "the store is full";
  Reset_Outline();
  int r = -1;
  Run("0 1 100004 { pop 0 (t) (d) appendoutline } for", &r);
  EXPECT_EQ(r, 0) << "refused items raise nothing";
  size_t n = 0;
  for (const OutlineItem* item = Outline_Root(); item; item = item->next_sibling) n++;
  EXPECT_EQ(n, OUTLINE_MAX_ITEMS);
  EXPECT_FALSE(Logged("ERROR")) << "refused silently";

  // Text: 16 MB of titles and destinations.
  Reset_Outline();
  std::string big(1 << 20, 'x');
  int taken = 0;
  for (int i = 0; i < 20; i++)
    taken += Add_Outline_Item(0, reinterpret_cast<const uint8_t*>(big.data()), static_cast<uint32_t>(big.size()), "", 0);
  EXPECT_EQ(taken, 16);
  EXPECT_EQ(Add_Outline_Item(0, reinterpret_cast<const uint8_t*>("x"), 1, "", 0), 0) << "no byte left";
  // A reset gives everything back.
  Reset_Outline();
  EXPECT_EQ(Add_Outline_Item(0, reinterpret_cast<const uint8_t*>(big.data()), static_cast<uint32_t>(big.size()), "d", 0), 1);
  // An admitted item at level 3 gets its missing parents even at the bound.
  Reset_Outline();
  for (unsigned i = 0; i + 1 < OUTLINE_MAX_ITEMS; i++) Add_Outline_Item(0, reinterpret_cast<const uint8_t*>("t"), 1, "", 0);
  ASSERT_EQ(Add_Outline_Item(3, reinterpret_cast<const uint8_t*>("deep"), 4, "deep", 0), 1);
  EXPECT_FALSE(Logged("Can't add an outline item")) << "the item was linked";
}

}  // namespace
