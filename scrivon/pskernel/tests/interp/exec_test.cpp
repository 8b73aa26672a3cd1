// The loop seen from C: sequences, frames, the depth bound, the interrupt request, errors raised
// from C, and the charstring walk.
#include <atomic>
#include <chrono>
#include <thread>

#include "interp.h"

namespace {

using it::Interp;
using it::RunPS;
using kt::MessageCapture;

int Err(uint32_t id) { return static_cast<int>(id); }

TEST_F(Interp, SequenceFromC) {
  PSObject seq[3] = {PS_makeint(1), PS_makeint(2), PS_makeoperator(PSOP_add)};
  PS_VStackCount = 0;
  EXPECT_EQ(PS_exec(seq, 3, nullptr), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"3"}));
  EXPECT_EQ(PS_exec(seq, 0, nullptr), 0);
  EXPECT_EQ(PS_execdepth(), 0);
}

// Every name is looked up before the change and after it, so that a kept answer would show.
// "big" is a dictionary of more than 64 entries (the loop keeps hits for names found below it).
TEST_F(Interp, NameLookupsFollowDefinitionsTheStackAndRestore) {
  const std::string big = "/big { 200 dict dup begin 0 1 99 { dup def } for end } def ";
  const struct {
    const char* program;
    std::vector<std::string> stack;
  } cases[] = {
      // A new inner definition hides the outer one, and end brings it back.
      {"/v 1 def 70 dict begin v /v 2 def v end v", {"1", "2", "1"}},
      {"/v 1 def big begin v /v 2 def v end v", {"1", "2", "1"}},
      // A definition replaced in place.
      {"/v 1 def big begin v userdict /v 3 put v end", {"1", "3"}},
      // undef uncovers the outer definition.
      {"/v 1 def big begin /v 2 def v currentdict /v undef v end", {"2", "1"}},
      // Two dictionaries at the same depth in turn.
      {"/d1 big def /d2 big def d1 /v 1 put d2 /v 2 put d1 begin v end d2 begin v end d1 begin v end",
       {"1", "2", "1"}},
      // restore takes back a definition made after the save, and one replaced.
      {"/v 1 def big begin v save /v 2 def v exch restore v end", {"1", "2", "1"}},
      {"/v 1 def big begin v save userdict /v 5 put v exch restore v end", {"1", "5", "1"}},
      // A name defined only after it was missing once.
      {"big begin { w } stopped /w 7 def w end", {"true", "7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ASSERT_EQ(RunPS("save /s exch def " + big + c.program + " s restore"), 0);
    EXPECT_EQ(it::Stack(), c.stack);
  }
}

// The dictionary stack written back as a whole from C (as other subsystems do around their own
// runs) changes what a name means, even at the same depth.
TEST_F(Interp, NameLookupsFollowAStackWrittenFromC) {
  uint32_t v = PS_name("cachedname", 1);
  PSDict* first = PS_dict(100);
  PSDict* second = PS_dict(100);
  PSDict* top = PS_dict(100);
  ASSERT_TRUE(first && second && top);
  for (int i = 0; i < 80; i++) {
    PSObject n = PS_makeint(i);
    PS_def(top, PS_intkey(i), &n);  // a large top: the name is looked up below it
  }
  PSObject one = PS_makeint(1), two = PS_makeint(2);
  PS_def(first, v, &one);
  PS_def(second, v, &two);
  PSDictStack kept = PS_DictStack;
  PSObject name = PS_makename(v, 1);
  PSDictStack a = kept, b = kept;
  a.dicts[a.depth] = first;
  b.dicts[b.depth] = second;
  a.dicts[a.depth + 1] = b.dicts[b.depth + 1] = top;
  a.depth += 2;
  b.depth += 2;
  PS_VStackCount = 0;
  for (const PSDictStack* s : {&a, &a, &b, &b, &a}) {
    PS_DictStack = *s;
    ASSERT_EQ(PS_exec(&name, 1, nullptr), 0);
  }
  PS_DictStack = kept;
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"1", "1", "2", "2", "1"}));
}

TEST_F(Interp, LevelsOfAStringRun) {
  // The string's frame, its stream, the level of the exec token and the procedure's own level.
  ASSERT_EQ(RunPS("{ countexecstack } exec"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"4"}));
  ASSERT_EQ(RunPS("/lv { countexecstack } def { { lv } exec } exec"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"6"}));
}

TEST_F(Interp, DepthBoundGivesExecstackoverflowAndUnwinds) {
  ASSERT_EQ(RunPS("/deep { deep } def { deep } stopped $error /errorname get"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"true", "/execstackoverflow"}));
  EXPECT_EQ(PS_execdepth(), 0);
  // Ordinary nesting far below the bound runs.
  ASSERT_EQ(RunPS("/down { dup 0 gt { 1 sub down } if } def 500 down"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"0"}));
}

// repeat, loop and for over integers: each step is a level of its own under the operator's, exit
// ends the innermost loop through the levels above it, and the operators' errors stay theirs.
TEST_F(Interp, LoopsKeepTheirLevelsExitsAndErrors) {
  const struct {
    const char* program;
    std::vector<std::string> stack;
  } kCases[] = {
      {"{ 3 { countexecstack } repeat } exec", {"5", "5", "5"}},
      {"{ 1 1 2 { countexecstack } for } exec 0 { 1 add dup 2 eq { countexecstack exit } if } loop",
       {"1", "5", "2", "5", "2", "5"}},
      {"/p { 3 { 1 exit } repeat } def p p add { 2 { 4 { exit } repeat 5 exit } repeat 6 } exec", {"2", "5", "6"}},
      {"3 { } repeat 0 1 -1 { } for 2 0 { } repeat 1 -1 1 { } for 0 { } for", {}},
      {"{ 1 1 400000 { } for } stopped $error /errorname get count", {"true", "/stackoverflow", "2"}},
      // The operands are back after the error.
      {"[ { 2 (x) repeat } stopped ] length $error /errorname get", {"3", "/typecheck"}},
      {"[ { 0 0 3 { } for } stopped ] length $error /errorname get", {"5", "/rangecheck"}},
      {"[ { loop } stopped ] length $error /errorname get", {"1", "/typecheck"}},
      {"{ loop } stopped $error /errorname get", {"true", "/stackunderflow"}},
      // A loop's level counts against the depth bound as a procedure's does.
      {"/d 0 def /deepe { /d d 1 add def { deepe } exec } def { deepe } stopped pop d "
       "/d 0 def /deepl { /d d 1 add def 1 { deepl } repeat } def { deepl } stopped pop d "
       "/d 0 def /deepo { /d d 1 add def { deepo } loop } def { deepo } stopped pop d "
       "dup 3 1 roll eq 3 1 roll eq",
       {"true", "true"}},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(RunPS(c.program), 0) << c.program;
    EXPECT_EQ(it::Stack(), c.stack) << c.program;
    EXPECT_EQ(PS_execdepth(), 0) << c.program;
  }
}

// def of a name the top dictionary holds and put into a local array: what a save keeps, where
// the name goes, and the refusals with their operands back.
TEST_F(Interp, DefAndPutReplaceWithTheirUndoAndRefusals) {
  const struct {
    const char* program;
    std::vector<std::string> stack;
  } kCases[] = {
      {"/v 1 def save /v 2 def v exch restore v", {"2", "1"}},
      {"/a 2 array def a 0 1 put save a 0 2 put a 0 get exch restore a 0 get", {"2", "1"}},
      {"/u 1 def 1 dict begin /u 2 def u end u", {"2", "1"}},
      {"/r 1 def 1 dict begin /r 5 def currentdict readonly pop { /r 6 def } stopped r end", {"/r", "6", "true", "5"}},
      {"/b 1 array readonly def [ { b 0 1 put } stopped ] length $error /errorname get", {"4", "/invalidaccess"}},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(RunPS(c.program), 0) << c.program;
    EXPECT_EQ(it::Stack(), c.stack) << c.program;
  }
}

void InterruptSoon() {
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PS_interrupt();
  }).detach();
}

TEST_F(Interp, InterruptStopsAnEndlessLoop) {
  MessageCapture capture;
  InterruptSoon();
  EXPECT_EQ(RunPS("{ } loop"), Err(PS_Errors.interrupt));
  EXPECT_TRUE(capture.Has("ERROR: interrupt"));
  InterruptSoon();
  ASSERT_EQ(RunPS("{ 0 { 1 add } loop } stopped $error /errorname get"), 0);
  ASSERT_GE(PS_VStackCount, 2);
  EXPECT_EQ(it::Stack().back(), "/interrupt");
}

TEST_F(Interp, InterruptStopsRecursionWithoutLoops) {
  InterruptSoon();
  ASSERT_EQ(RunPS("/twice { dup 0 gt { 1 sub dup twice twice } { pop } ifelse } def { 60 twice } stopped $error /errorname get"), 0);
  EXPECT_EQ(it::Stack().back(), "/interrupt");
  EXPECT_EQ(PS_execdepth(), 0);
}

TEST_F(Interp, InterruptRequestCanBeWithdrawn) {
  PS_interrupt();
  PS_clearinterrupt();
  EXPECT_EQ(RunPS("1 1 10 { pop } for 5"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"5"}));
}

TEST_F(Interp, ErrorFromCRecordsTheFrames) {
  // Without errordict procedures the error is recorded and returned.
  PSDict* saved = PS_ErrorDict;
  PS_ErrorDict = PS_dict(4);
  PSExecFrame outer{nullptr, PS_makename(PS_name("outer", 1), 1)};
  PSExecFrame inner{&outer, PS_makename(PS_name("inner", 1), 1)};
  PSObject obj = PS_makeint(42);
  PS_VStackCount = 0;
  EXPECT_EQ(PS_error(Err(PS_Errors.rangecheck), &inner, &obj), Err(PS_Errors.rangecheck));
  PS_ErrorDict = saved;
  ASSERT_EQ(RunPS("$error /errorname get $error /command get $error /estack get aload pop"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"/rangecheck", "42", "inner", "outer"}));
}

// A loop of caught errors with a deep operand stack reuses one set of stack copies: the memory
// used does not grow, and each record still shows its own stack.  Inside a save the copies are
// the level's own, and the restore takes them back whole.
TEST_F(Interp, CaughtErrorsReuseTheirStackCopies) {
  ASSERT_EQ(RunPS("0 1 1999 { } for vmstatus exch pop exch pop "
                  "1 1 5000 { pop { 1 0 idiv } stopped pop pop pop } for "
                  "vmstatus exch pop exch pop exch sub 64 lt count"),
            0);
  EXPECT_EQ(it::Stack().back(), "2001") << "the stack is as it was";
  ASSERT_EQ(RunPS("1 2 { 3 4 0 idiv } stopped clear $error /ostack get length "
                  "save { 7 0 idiv } stopped pop pop pop $error /ostack get length exch restore "
                  "$error /ostack get aload length"),
            0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"5", "4", "1", "2", "3", "4", "0", "5"}))
      << "after the restore $error holds the copy made before the save";
}

// ---- The charstring walk -------------------------------------------------------------------

std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out;
  uint32_t r = 4330;
  for (uint8_t p : plain) {
    uint8_t c = static_cast<uint8_t>(p ^ (r >> 8));
    r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
    out.push_back(c);
  }
  return out;
}

// Four lead bytes, then 0 1 108 -108 100000 hsbw (13), 32 + 6 (seac, 12 6), endchar (14).
const std::vector<uint8_t> kCharstring = Encrypt(
    {1, 2, 3, 4, 139, 140, 247, 0, 251, 0, 255, 0, 1, 0x86, 0xA0, 13, 12, 6, 14});

PSObject Handler(const char* text) {
  PS_VStackCount = 0;
  EXPECT_EQ(PS_exec_String(text), 0);
  PSObject h = PS_VStack[PS_VStackCount - 1];
  PS_VStackCount = 0;
  return h;
}

TEST_F(Interp, CharstringWalkWithAProcedure) {
  PSObject handler = Handler("{ }");
  EXPECT_EQ(PS_type1walk(kCharstring.data(), static_cast<int>(kCharstring.size()), 4, &handler), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"0", "1", "108", "-108", "100000", "13", "38", "14"}));
}

TEST_F(Interp, CharstringWalkWithADictionary) {
  PSObject handler = Handler("<< 13 { pop pop pop pop (hsbw) } /Default { (other) } >>");
  EXPECT_EQ(PS_type1walk(kCharstring.data(), static_cast<int>(kCharstring.size()), 4, &handler), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"0", "(hsbw)", "38", "(other)", "14", "(other)"}));
}

TEST_F(Interp, CharstringWalkWithoutEntryOrDefault) {
  PSObject handler = Handler("<< 99 { } >>");
  EXPECT_EQ(PS_type1walk(kCharstring.data(), static_cast<int>(kCharstring.size()), 4, &handler),
            Err(PS_Errors.undefined));
  EXPECT_EQ(it::Stack().back(), "13");  // the command was pushed first
}

TEST_F(Interp, CharstringWalkExitAndBadHandlers) {
  PSObject handler = Handler("{ exit }");
  EXPECT_EQ(PS_type1walk(kCharstring.data(), static_cast<int>(kCharstring.size()), 4, &handler),
            Err(PS_Errors.invalidexit));
  PSObject number = PS_makeint(1);
  EXPECT_EQ(PS_type1walk(kCharstring.data(), static_cast<int>(kCharstring.size()), 4, &number),
            Err(PS_Errors.typecheck));
  PSObject notProc = Handler("<< 13 5 >>");
  EXPECT_EQ(PS_type1walk(kCharstring.data(), static_cast<int>(kCharstring.size()), 4, &notProc),
            Err(PS_Errors.typecheck));
  // A number cut by the end of the bytes ends the walk.
  std::vector<uint8_t> cut = Encrypt({1, 2, 3, 4, 255, 0, 1});
  PSObject any = Handler("{ }");
  EXPECT_EQ(PS_type1walk(cut.data(), static_cast<int>(cut.size()), 4, &any), 0);
  PS_VStackCount = 0;
}

TEST_F(Interp, CustomStringRunsWithCustomdict) {
  PSObject v = PS_makeint(77);
  PS_def(PS_CustomDict, PS_name("incustom", 1), &v);
  PS_VStackCount = 0;
  EXPECT_EQ(PS_exec_CustomString("incustom"), 0);
  EXPECT_EQ(it::Stack(), (std::vector<std::string>{"77"}));
  EXPECT_EQ(PS_DictStack.dicts[1], PS_GlobalDict);  // put back
  MessageCapture capture;
  EXPECT_EQ(RunPS("incustom"), Err(PS_Errors.undefined));
}

}  // namespace
