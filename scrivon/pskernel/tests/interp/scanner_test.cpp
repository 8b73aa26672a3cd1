// The scanner seen from C: re-entrant refills, procedures across inputs, the binary token mode
// and the collection limits.
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "interp.h"

namespace {

using it::Interp;
using it::RunPS;
using kt::MessageCapture;

int Err(uint32_t id) { return static_cast<int>(id); }

// A read stream that hands out its text in pieces and runs PostScript before each piece, as a
// procedure-driven source does.
struct PieceStream {
  static inline std::vector<std::string> pieces;
  static inline size_t next = 0;
  static inline std::string script;     // run at every refill
  static inline int popWhileRefilling = 0;
  static inline std::string current;
  int slot = -1;

  explicit PieceStream(std::vector<std::string> p, std::string s) {
    pieces = std::move(p);
    next = 0;
    script = std::move(s);
    popWhileRefilling = 0;
    slot = PS_newfile("PieceStream");
    PSFile* f = PS_fileslot(slot);
    f->savelevel = 0;
    f->flags = PS_FILE_NOWRITE;
    f->name = "PieceStream";
    f->refill = &Refill;
  }
  ~PieceStream() { PS_closefile(slot); }
  PSFile* file() const { return PS_fileslot(slot); }

  static int Refill(PSFile* f) {
    if (!script.empty()) PS_exec_String(script.c_str());
    if (popWhileRefilling) PS_VStackCount -= popWhileRefilling;
    if (next >= pieces.size()) {
      f->cur = f->limit = f->buffer;
      return -1;
    }
    current = pieces[next++];
    f->cur = reinterpret_cast<uint8_t*>(current.data());
    f->limit = f->cur + current.size();
    f->count += static_cast<int32_t>(current.size());
    return static_cast<int>(current.size());
  }
};

std::string Text(const PSObject& s) { return std::string(reinterpret_cast<char*>(s.value.bytes), s.length); }

TEST_F(Interp, ScannerIsReEntrantWhileARefillRunsPostScript) {
  MessageCapture capture;
  // The refill scans procedures, strings and names of its own and balances the stack.
  PieceStream in({"{ 10 (ab", "cd) /na", "me 20 { 30 } }"}, "{ 1 { 2 } } pop (zz) 3 pop pop");
  PS_VStackCount = 0;
  PSObject token;
  ASSERT_EQ(PS_token(in.file(), &token, 1), 0);
  EXPECT_FALSE(capture.Has("PS_token resets non-zero xlevel"));
  EXPECT_EQ(PS_VStackCount, 0);
  ASSERT_EQ(PS_type(&token), PS_ARRAY);
  ASSERT_EQ(token.length, 5);
  EXPECT_EQ(token.value.elements[0].value.i, 10);
  EXPECT_EQ(Text(token.value.elements[1]), "abcd");
  EXPECT_STREQ(PS_namestring(token.value.elements[2].value.u), "name");
  EXPECT_EQ(token.value.elements[3].value.i, 20);
  EXPECT_EQ(token.value.elements[4].length, 1);
  EXPECT_EQ(xlevel, 0);
}

TEST_F(Interp, RefillThatTakesGatheredElementsIsASyntaxError) {
  PieceStream in({"{ 1 2 ", "3 }"}, "");
  PS_VStackCount = 0;
  PSObject token;
  // Read until the first refill is due, then let that refill take an element away.
  PSFile* f = in.file();
  PieceStream::Refill(f);
  PieceStream::popWhileRefilling = 1;
  MessageCapture capture;
  EXPECT_EQ(PS_token(f, &token, 1), Err(PS_Errors.syntaxerror));
  EXPECT_EQ(xlevel, 0);
  EXPECT_EQ(PS_VStackCount, 0);
  EXPECT_TRUE(capture.Has("took away a procedure being read"));
}

TEST_F(Interp, ProcedureContinuesAcrossTextsWhenKept) {
  ASSERT_EQ(PS_exec_StringEx("{ 1 2", 1), 0);
  EXPECT_EQ(xlevel, 1);
  EXPECT_EQ(PS_VStackCount, 2);  // the elements wait on the operand stack
  ASSERT_EQ(PS_exec_StringEx("3 } /kept exch def", 1), 0);
  EXPECT_EQ(xlevel, 0);
  ASSERT_EQ(RunPS("/kept load length"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"3"}));
}

TEST_F(Interp, UnfinishedProcedureAtTheTopIsASyntaxError) {
  MessageCapture capture;
  EXPECT_EQ(RunPS("1 { 2"), Err(PS_Errors.syntaxerror));
  EXPECT_EQ(xlevel, 0);
  EXPECT_TRUE(capture.Has("ERROR: syntaxerror"));  // handleerror reported it
}

TEST_F(Interp, TopLevelScanDropsBracesLeftOpen) {
  MessageCapture capture;
  ASSERT_EQ(PS_exec_StringEx("{ 1 2", 1), 0);
  ASSERT_EQ(PS_exec_String("5"), 0);
  EXPECT_TRUE(capture.Has("WARNING: PS_token resets non-zero xlevel"));
  EXPECT_EQ(xlevel, 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"5"}));
}

TEST_F(Interp, BalancedRunInsideAProcedureKeepsTheDepth) {
  MessageCapture capture;
  ASSERT_EQ(PS_exec_StringEx("{ 1", 1), 0);
  EXPECT_EQ(PS_exec_StringBalanced("5 6"), 0);
  EXPECT_TRUE(capture.Has("WARNING: Stack overflow in exec of: 5 6"));
  EXPECT_EQ(PS_VStackCount, 1);
  EXPECT_EQ(xlevel, 1);
  EXPECT_EQ(PS_exec_StringBalanced("pop"), 0);
  EXPECT_TRUE(capture.Has("ERROR: Stack underflow in exec of: pop"));
  EXPECT_EQ(PS_VStackCount, 1);
  ASSERT_EQ(PS_exec_StringEx("} /balanced exch def", 1), 0);
  ASSERT_EQ(RunPS("/balanced load aload pop"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"0"}));  // the element the text took became 0
}

// Decimal reals come out bit for bit as the C library's conversion of their text gives them (to
// a double, then a float), short ones and long ones alike, whatever follows the longest number.
TEST_F(Interp, DecimalsAreReadAsTheCLibraryConvertsThem) {
  const char* const texts[] = {"0.1", "-0.1", "+3.25", ".5", "-.75", "00.50", "16777217.0", "0.30000001",
                               "123456789.012345", "999999999999.999", "1234567890.1234567", ".000000000000001",
                               "0.0000000000000001", "-0.0", "1.5.3", "3.4028236e38", "98765.4321e-3"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const char* digits = text + (text[0] == '+' || text[0] == '-');
    double wide = 0;
    std::from_chars(digits, text + strlen(text), wide, std::chars_format::general);
    const float expected = static_cast<float>(text[0] == '-' ? -wide : wide);
    int slot = -1;
    ASSERT_EQ(PS_stringfile(reinterpret_cast<const uint8_t*>(text), static_cast<int>(strlen(text)), &slot), 0);
    PSObject token{};
    ASSERT_EQ(PS_token(PS_fileslot(slot), &token, 1), 0);
    PS_closefile(slot);
    ASSERT_EQ(PS_type(&token), PS_REAL);
    EXPECT_EQ(memcmp(&token.value.r, &expected, sizeof expected), 0) << token.value.r << " against " << expected;
  }
}

TEST_F(Interp, StringLongerThanTheFreeStackIsRefused) {
  MessageCapture capture;
  std::string text = "(" + std::string(200, 'a') + ")";
  int slot;
  ASSERT_EQ(PS_stringfile(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), &slot), 0);
  PS_VStackCount = PS_VSTACK_SIZE - 8;  // 8 free places: 128 bytes
  PSObject token;
  EXPECT_EQ(PS_token(PS_fileslot(slot), &token, 1), Err(PS_Errors.limitcheck));
  EXPECT_TRUE(capture.Has("ERROR: Too long ascii string, pool overflow..."));
  PS_VStackCount = PS_VSTACK_SIZE - 768;  // with room it is read
  PS_seek(PS_fileslot(slot), 0);
  ASSERT_EQ(PS_token(PS_fileslot(slot), &token, 1), 0);
  EXPECT_EQ(token.length, 200);
  PS_closefile(slot);
  PS_VStackCount = 0;
}

TEST_F(Interp, LongStringsUseTheirOwnBufferAndEndInANul) {
  std::string body(60000, 'x');
  body[30000] = 'y';
  std::string text = "(" + body + ")";
  int slot;
  ASSERT_EQ(PS_stringfile(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), &slot), 0);
  PSObject token;
  ASSERT_EQ(PS_token(PS_fileslot(slot), &token, 1), 0);
  ASSERT_EQ(token.length, 60000);
  EXPECT_EQ(Text(token), body);
  EXPECT_EQ(token.value.bytes[60000], 0);
  PS_closefile(slot);
}

TEST_F(Interp, StringsOfMoreThan65535BytesAreRefused) {
  std::string text = "(" + std::string(70000, 'x') + ") 5";
  int slot;
  ASSERT_EQ(PS_stringfile(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), &slot), 0);
  PSObject token;
  MessageCapture capture;
  EXPECT_EQ(PS_token(PS_fileslot(slot), &token, 1), Err(PS_Errors.limitcheck));
  // The input stays in step: the next token is the one after the string.
  ASSERT_EQ(PS_token(PS_fileslot(slot), &token, 1), 0);
  EXPECT_EQ(token.value.i, 5);
  PS_closefile(slot);
}

// ---- Binary token mode -----------------------------------------------------------------------

class BinaryTokens : public Interp {
 protected:
  void SetUp() override {
    Interp::SetUp();
    table_[0] = PS_makename(PS_name("add", 1), 0);
    table_[1] = PS_makeint(7);
    table_[2] = PS_makename(PS_name("binaryvalue", 1), 0);
    PS_VMTokens = table_;
    PS_VMTokenCount = 3;
    // Two strings, "hi" and "abc": count, three offsets, then the bytes, all masked.
    std::vector<uint8_t> pool = {static_cast<uint8_t>(2 ^ PS_VMMASK_POOLCOUNT), 0};
    uint32_t offsets[3] = {11, 13, 16};
    for (uint32_t o : offsets) {
      pool.push_back(static_cast<uint8_t>((o & 0xFF) ^ PS_VMMASK_POOLOFFSET));
      pool.push_back(static_cast<uint8_t>(o >> 16));
      pool.push_back(static_cast<uint8_t>(o >> 8));
    }
    for (char c : std::string("hiabc")) pool.push_back(static_cast<uint8_t>(c ^ PS_VMMASK_POOLBYTE));
    pool_ = pool;
    PS_VMTokenPool = pool_.data();
    PS_VMTokenPoolSize = static_cast<uint32_t>(pool_.size());
  }
  void TearDown() override {
    PS_VMTokens = nullptr;
    PS_VMTokenCount = 0;
    PS_VMTokenPool = nullptr;
    PS_VMTokenPoolSize = 0;
    Interp::TearDown();
  }
  // A slot in binary token mode over the codes.
  int Open(const std::vector<uint8_t>& codes) {
    codes_ = codes;
    int slot;
    EXPECT_EQ(PS_stringfile(codes_.data(), static_cast<int>(codes_.size()), &slot), 0);
    PS_fileslot(slot)->flags |= PS_FILE_BINARYTOKENS;
    return slot;
  }
  PSObject table_[3];
  std::vector<uint8_t> pool_, codes_;
};

TEST_F(BinaryTokens, CodesGiveTableEntriesValuesAndPoolStrings) {
  ASSERT_EQ(RunPS("/binaryvalue 99 def"), 0);
  int slot = Open({1 * 3 + 1, 0, 3 * 3 + 0, 3 * 3 + 1, 2 * 3 + 2, 224, 4});
  PSFile* f = PS_fileslot(slot);
  PSObject t;
  ASSERT_EQ(PS_token(f, &t, 1), 0);
  EXPECT_EQ(t.tag, PS_INTEGER);  // literal copy of entry 1
  EXPECT_EQ(t.value.i, 7);
  ASSERT_EQ(PS_token(f, &t, 1), 0);
  EXPECT_EQ(t.tag, PS_NAME | PS_EXEC);  // executable copy of entry 0
  ASSERT_EQ(PS_token(f, &t, 1), 0);
  EXPECT_EQ(Text(t), "hi");
  ASSERT_EQ(PS_token(f, &t, 1), 0);
  EXPECT_EQ(Text(t), "abc");
  EXPECT_EQ(t.value.bytes[3], 0);
  ASSERT_EQ(PS_token(f, &t, 1), 0);
  EXPECT_EQ(t.value.i, 99);  // the value of entry 2's name
  ASSERT_EQ(PS_token(f, &t, 1), 0);  // a two-byte code: (224 - 224) * 256 + 4
  EXPECT_EQ(t.value.i, 7);
  EXPECT_EQ(PS_token(f, &t, 1), Err(PS_Errors.endoffile));
  PS_closefile(slot);
}

TEST_F(BinaryTokens, BracketCodesBuildProcedures) {
  int slot = Open({254, 4, 254, 3, 255, 255, 252, 253});
  PSFile* f = PS_fileslot(slot);
  PSObject t;
  ASSERT_EQ(PS_token(f, &t, 1), 0);
  ASSERT_EQ(t.tag & (PS_TYPEMASK | PS_EXEC), PS_ARRAY | PS_EXEC);
  ASSERT_EQ(t.length, 2);
  EXPECT_EQ(t.value.elements[1].length, 1);
  ASSERT_EQ(PS_token(f, &t, 1), 0);
  EXPECT_EQ(PS_type(&t), PS_MARK);
  ASSERT_EQ(PS_token(f, &t, 1), 0);
  EXPECT_STREQ(PS_namestring(t.value.u), "]");
  PS_closefile(slot);
}

TEST_F(BinaryTokens, BadReferencesAreErrors) {
  PSObject t;
  int slot = Open({3 * 3 + 2});  // pool string 2 of 2
  EXPECT_EQ(PS_token(PS_fileslot(slot), &t, 1), Err(PS_Errors.syntaxerror));
  PS_closefile(slot);
  ASSERT_EQ(RunPS("userdict /binaryvalue undef"), 0);
  slot = Open({2 * 3 + 2});
  EXPECT_EQ(PS_token(PS_fileslot(slot), &t, 1), Err(PS_Errors.undefined));
  PS_closefile(slot);
  slot = Open({230});  // a two-byte code cut by the end
  EXPECT_EQ(PS_token(PS_fileslot(slot), &t, 1), Err(PS_Errors.syntaxerror));
  PS_closefile(slot);
  // A pool whose offsets point outside it.
  pool_[2 + 3] = static_cast<uint8_t>(0xF0 ^ PS_VMMASK_POOLOFFSET);
  slot = Open({3 * 3 + 0});
  EXPECT_EQ(PS_token(PS_fileslot(slot), &t, 1), Err(PS_Errors.syntaxerror));
  PS_closefile(slot);
}

TEST_F(BinaryTokens, LookedUpValuesKeepTheirSaveLevel) {
  ASSERT_EQ(RunPS("/binaryvalue [ 1 2 ] def"), 0);
  int level = PS_save();
  int slot = Open({2 * 3 + 2, 3 * 3});
  PSObject value, string;
  ASSERT_EQ(PS_token(PS_fileslot(slot), &value, 1), 0);
  ASSERT_EQ(PS_token(PS_fileslot(slot), &string, 1), 0);
  EXPECT_EQ(value.savelevel, 0);
  EXPECT_EQ(string.savelevel, 1);  // made now
  PS_closefile(slot);
  PS_VStackCount = 0;
  PS_push(&value);
  EXPECT_EQ(PS_restore(level, 0), 0);  // an old value on the stack does not stop restore
  PS_VStackCount = 0;
}

}  // namespace
