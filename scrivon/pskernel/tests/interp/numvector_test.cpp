// Number vectors (an integer or real whose length counts the numbers its value points at, as the
// DVI reader hands out its page lists): get and length read them; every other operator either
// refuses them or yields a plain number, and none follows their pointer.
#include <string>
#include <vector>

#include "interp.h"

namespace {

using it::Interp;
using it::RunPS;

const int32_t kInts[3] = {10, 20, 30};
const float kReals[3] = {0.5f, 1.5f, 2.5f};

class NumberVector : public Interp {
 protected:
  void SetUp() override {
    Interp::SetUp();
    PSObject ints{};
    ints.tag = PS_INTEGER | PS_NOWRITE;
    ints.length = 3;
    ints.value.ints = const_cast<int32_t*>(kInts);
    PSObject reals{};
    reals.tag = PS_REAL | PS_NOWRITE;
    reals.length = 3;
    reals.value.ptr = const_cast<float*>(kReals);
    ASSERT_EQ(PS_def(PS_UserDict, PS_name("ivec", 1), &ints), 1);
    ASSERT_EQ(PS_def(PS_UserDict, PS_name("rvec", 1), &reals), 1);
  }
  void TearDown() override {
    PS_undef(PS_UserDict, PS_name("ivec", 1));
    PS_undef(PS_UserDict, PS_name("rvec", 1));
    Interp::TearDown();
  }
  // The stack that code leaves, or the name of the error it raised alone.
  static std::vector<std::string> Outcome(const std::string& code) {
    EXPECT_EQ(RunPS("{ " + code + " } stopped { clear $error /errorname get } if"), 0) << code;
    return it::Stack();
  }
};

struct Case {
  const char* code;
  std::vector<std::string> expected;
};

TEST_F(NumberVector, GetAndLengthReadTheNumbers) {
  const Case cases[] = {
      {"ivec length rvec length", {"3", "3"}},
      {"ivec 0 get ivec 2 get", {"10", "30"}},
      {"rvec 1 get", {"1.5"}},
      {"ivec 3 get", {"/rangecheck"}},
      {"ivec -1 get", {"/rangecheck"}},
      {"ivec type", {"integertype"}},
      {"ivec ivec eq ivec rvec eq", {"true", "false"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.code), c.expected) << c.code;
}

TEST_F(NumberVector, NoOtherOperatorTakesThePointer) {
  const char* refused[] = {
      // arithmetic and functions
      "ivec 2 mul", "2 rvec mul", "ivec 2 div", "ivec 2 idiv", "ivec 2 mod", "ivec abs", "rvec neg",
      "ivec ceiling", "rvec floor", "ivec round", "rvec truncate", "ivec sqrt", "ivec 1 atan",
      "ivec 2 exp", "ivec ln", "rvec log", "ivec sin", "ivec cos", "ivec srand",
      // logical and bitwise
      "ivec 1 and", "1 ivec or", "ivec 1 xor", "ivec not", "ivec 1 bitshift", "1 ivec bitshift",
      // order
      "ivec 1 lt", "1 rvec ge", "ivec ivec gt", "rvec 1 le",
      // conversions
      "ivec cvi", "rvec cvi", "ivec cvr", "rvec cvr", "ivec 10 8 string cvrs", "10 ivec 8 string cvrs",
      // counts, indices and keys
      "ivec array", "ivec string", "ivec unistring", "ivec dict", "ivec dynamicaldict",
      "ivec packedarray", "1 2 ivec copy", "1 2 ivec 1 roll", "1 2 2 ivec roll",
      "[ 1 2 ] ivec get", "(ab) ivec get", "[ 1 2 ] ivec 5 put", "(ab) 0 ivec put",
      "(abc) ivec 1 getinterval", "(abc) 0 ivec getinterval", "(abc) ivec (x) putinterval",
      "1 dict ivec 1 put", "1 dict ivec known", "1 dict dup ivec get",
      // what get and length do not cover
      "ivec 0 5 put", "ivec 0 1 getinterval", "ivec { } forall", "ivec 3 array copy",
      // the execution loop's own cases
      "ivec 1 add", "1 ivec sub", "rvec 0.5 add", "1 2 ivec index", "ivec { } repeat",
      "ivec 1 2 { } for", "0 ivec 2 { } for", "0 1 ivec { } for", "0.5 1 rvec { } for",
  };
  for (const char* code : refused) EXPECT_EQ(Outcome(code), (std::vector<std::string>{"/typecheck"})) << code;
}

TEST_F(NumberVector, ResultsAreNeverVectors) {
  // Whatever an operator makes of a vector is a plain number (or an error): never an object that
  // get would read through.
  const char* made[] = {"ivec 0 add", "ivec 1 sub", "0 ivec add", "rvec 0.5 add", "ivec cvlit", "ivec cvx cvlit"};
  for (const char* code : made) {
    std::vector<std::string> got = Outcome(std::string(code) + " dup length exch 0 get");
    bool plain = got == std::vector<std::string>{"/typecheck"};
    bool vector = got.size() == 2 && got[0] == "3";
    // cvlit keeps the object as it is: still the same vector; arithmetic gives plain numbers.
    bool attribute = std::string(code).find("cv") != std::string::npos;
    EXPECT_TRUE(attribute ? vector : plain) << code;
  }
}

TEST_F(NumberVector, TextShowsNoPointer) {
  EXPECT_EQ(Outcome("ivec 20 string cvs rvec 20 string cvs"),
            (std::vector<std::string>{"(--nostringval--)", "(--nostringval--)"}));
}

}  // namespace
