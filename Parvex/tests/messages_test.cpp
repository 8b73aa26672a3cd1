/*
 * Posts messages through the exported calls and reads them back with their kind, colour and
 * counters. The store outlives a single test, so the tests compare counters before and after a
 * step and look at the newest messages instead of assuming an empty store. The section list is
 * shared in the same way: it appears in log lines and replaces a null prefix, so a test that
 * changes it sets it back to "unit".
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Parvex.h"
#include "tns.h"

namespace {

struct Stored {
  std::string text;
  int kind;
  int colour[3];
};

// Returns up to n messages, newest first. The four bytes in front of each text hold three of
// colour and then the kind; they are read as unsigned because kind 255 could otherwise come out as
// -1. Texts are copied, since later messages may reuse the slots.
std::vector<Stored> Newest(int n) {
  std::vector<char*> texts(static_cast<size_t>(n));
  int got = TNSGetMessages(texts.data(), n);
  std::vector<Stored> out;
  for (int i = 0; i < got; i++) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(texts[i]);
    out.push_back({texts[i], t[-1], {t[-4], t[-3], t[-2]}});
  }
  return out;
}

struct Counters {
  int held, posted, warnings, errors;
};

Counters Now() {
  int* c = TNSMsgInfo();
  return {c[0], c[1], c[2], c[3]};
}

TEST(MessageStore, KindsColoursAndCounters) {
  Counters before = Now();
  EXPECT_EQ(TNSMessage("P: ", "plain", 1), 1);
  EXPECT_EQ(TNSMessage("P: ", "careful", 4), 1);
  EXPECT_EQ(TNSMessage("P: ", "broken", 5), 1);
  // The low byte, 0xFF, is the kind and the upper three, FF 10 20, are the colour. This message
  // adds to neither warnings nor errors, so each of those rises by just one below.
  EXPECT_EQ(TNSMessage("P: ", "red", static_cast<int>(0xFF1020FFu)), 1);
  std::vector<Stored> m = Newest(4);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].text, "P: red");
  EXPECT_EQ(m[0].kind, 255);
  EXPECT_EQ(m[0].colour[0], 0xFF);
  EXPECT_EQ(m[0].colour[1], 0x10);
  EXPECT_EQ(m[0].colour[2], 0x20);
  EXPECT_EQ(m[1].text, "P: broken");
  EXPECT_EQ(m[1].kind, 5);
  EXPECT_EQ(m[2].kind, 4);
  EXPECT_EQ(m[3].text, "P: plain");
  Counters after = Now();
  EXPECT_EQ(after.posted - before.posted, 4);
  EXPECT_EQ(after.warnings - before.warnings, 1);
  EXPECT_EQ(after.errors - before.errors, 1);
}

TEST(MessageStore, SplittingLongTexts) {
  const std::string prefix = "Split: ";  // 7 characters: 93 of text per slot
  std::string exact(93, 'x');
  Counters before = Now();
  // 257 is 256 + 1: the 256 asks for splitting and the rest is the kind that gets stored. Here 7 +
  // 93 fills the 100 characters of a slot exactly.
  TNSMessage(prefix.c_str(), exact.c_str(), 257);
  EXPECT_EQ(Now().posted - before.posted, 1);
  EXPECT_EQ(Newest(1)[0].text, prefix + exact);

  // One more character makes a second slot holding the last character after the prefix.
  before = Now();
  TNSMessage(prefix.c_str(), (exact + "y").c_str(), 257);
  EXPECT_EQ(Now().posted - before.posted, 2);
  std::vector<Stored> m = Newest(2);
  EXPECT_EQ(m[0].text, prefix + "y");
  EXPECT_EQ(m[0].kind, 1);
  EXPECT_EQ(m[1].text, prefix + exact);

  // Kind 260 stores pieces of kind 4 and counts each; kind 4 stores one slot, cut, once.
  std::string longText(250, 'w');
  before = Now();
  // 250 characters at 93 per slot make pieces of 93, 93 and 64, so three warnings are counted.
  TNSMessage(prefix.c_str(), longText.c_str(), 260);
  Counters after = Now();
  EXPECT_EQ(after.posted - before.posted, 3);
  EXPECT_EQ(after.warnings - before.warnings, 3);
  EXPECT_EQ(Newest(1)[0].kind, 4);
  before = Now();
  TNSMessage(prefix.c_str(), longText.c_str(), 4);
  after = Now();
  EXPECT_EQ(after.posted - before.posted, 1);
  EXPECT_EQ(after.warnings - before.warnings, 1);
  EXPECT_EQ(Newest(1)[0].text.size(), 100u);
}

TEST(MessageStore, LongPrefixStillMakesProgress) {
  std::string prefix(150, 'p');
  std::string text(300, 't');
  Counters before = Now();
  TNSMessage(prefix.c_str(), text.c_str(), 257);
  // 50 characters of prefix leave 50 of the slot's 100 for text, and 300 / 50 gives 6.
  int pieces = Now().posted - before.posted;
  // The prefix is cut for the pieces, each carries 50 characters of text.
  EXPECT_EQ(pieces, 6);
  std::vector<Stored> m = Newest(1);
  EXPECT_EQ(m[0].text, std::string(50, 'p') + std::string(50, 't'));
  // Without splitting a long prefix fills the slot and leaves no text, never more.
  TNSMessage(prefix.c_str(), "lost", 1);
  EXPECT_EQ(Newest(1)[0].text, std::string(100, 'p'));
}

TEST(MessageStore, WrapsAroundAtCapacity) {
  Counters before = Now();
  for (int i = 0; i < 1030; i++) TNSMessage("W: ", std::to_string(i).c_str(), 1);
  Counters after = Now();
  EXPECT_EQ(after.held, 1024);
  EXPECT_EQ(after.posted - before.posted, 1030);
  // Asking for more than the store holds gives what is there: numbers 1029 down to 6, which is
  // 1024 messages.
  std::vector<Stored> m = Newest(2000);
  ASSERT_EQ(m.size(), 1024u);
  EXPECT_EQ(m.front().text, "W: 1029");
  EXPECT_EQ(m.back().text, "W: 6");  // the oldest six are gone
}

TEST(MessageStore, NullPrefixIsTheSectionList) {
  TNSReady("Alpha,Beta");
  TNSMessage(nullptr, "x", 1);
  EXPECT_EQ(Newest(1)[0].text, "Alpha,Betax");
  TNSReady("unit");
}

TEST(MessageStore, LibraryLogLines) {
  TNSReady("unit");
  tns::Log("ERROR: something ", "went wrong");
  std::vector<Stored> m = Newest(1);
  EXPECT_EQ(m[0].text, "TNS-unit: ERROR: something went wrong");
  EXPECT_EQ(m[0].kind, 1);
}

TEST(SectionList, LongListIsCutAtTheLastWholeName) {
  std::string list;
  for (int i = 0; i < 10; i++) list += (i ? "," : "") + std::string("Section") + std::to_string(i);  // 79 chars
  TNSReady(list.c_str());
  // Seven names of 8 characters and six commas take 62 of the 63 characters available; an eighth
  // would need 71.
  EXPECT_STREQ(tns::g_process.sections, "Section0,Section1,Section2,Section3,Section4,Section5,Section6");
  std::string recent;
  // The newest three are joined because the warning need not be the last message posted.
  for (const Stored& m : Newest(3)) recent += m.text;
  EXPECT_NE(recent.find("WARNING: Section list too long"), std::string::npos);
  TNSReady(std::string(70, 'S').c_str());  // one name, too long: what fits
  EXPECT_EQ(strlen(tns::g_process.sections), 63u);
  TNSReady("unit");
}

}  // namespace
