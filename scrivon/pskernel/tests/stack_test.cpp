// The operand stack helpers, the stack printers and option parameters.
#include <cstring>
#include <string>

#include "kernel_test.h"

namespace {

using kt::Kernel;
using kt::MessageCapture;

// Fills the stack to its last slot and then tries each kind of push. A refused push answers 1 and
// leaves the count and the top value as they were.
TEST_F(Kernel, OperandStackLimit) {
  MessageCapture capture;
  // The assertion ends the loop at the first refusal; an expectation could report hundreds of
  // thousands of them.
  for (int i = 0; i < PS_VSTACK_SIZE; i++) ASSERT_EQ(PS_pushint(i), 0);
  EXPECT_EQ(PS_VStackCount, PS_VSTACK_SIZE);
  EXPECT_GE(PS_VSTACK_SIZE, 300000) << "as many as the peers hold";
  EXPECT_EQ(PS_pushint(1), 1);
  EXPECT_EQ(PS_pushreal(1.0f), 1);
  EXPECT_EQ(capture.Count("PS Emulation value stack overflow"), 2);
  EXPECT_EQ(PS_pushstring("x", 0), 1);
  EXPECT_TRUE(capture.Has("PS-ERROR: operand stack overflow"));
  PSObject o = PS_makeint(0);
  EXPECT_EQ(PS_push(&o), 1);
  PS_pushbool(1);  // has no result, but does not write past the stack either
  // Five pushes were refused by now, but just three gave this message; the string push reports in
  // its own words.
  EXPECT_EQ(capture.Count("PS Emulation value stack overflow"), 3);
  EXPECT_EQ(PS_VStackCount, PS_VSTACK_SIZE);
  EXPECT_EQ(PS_VStack[PS_VSTACK_SIZE - 1].value.i, PS_VSTACK_SIZE - 1);
  PS_VStackCount = 0;
}

TEST_F(Kernel, Pops) {
  MessageCapture capture;
  // The counter adds up across calls, so it is set to zero before a count is checked.
  PS_PopErrors = 0;
  EXPECT_EQ(PS_pop("myop"), nullptr);
  EXPECT_TRUE(capture.Has("PS Emulation arithmetic stack underflowmyop"));
  // The number returned tells the two failures apart: 0.1234567 for an empty stack, 0.12345 for an
  // operand of the wrong type.
  EXPECT_FLOAT_EQ(PS_popnumber("add"), 0.1234567f);
  EXPECT_EQ(PS_PopErrors, 2);

  PS_pushint(3);
  PS_pushreal(2.5f);
  EXPECT_FLOAT_EQ(PS_popnumber("add"), 2.5f);
  // The integer comes back as a float, after the real that was pushed on top of it.
  EXPECT_FLOAT_EQ(PS_popnumber("add"), 3.0f);

  // Another type stays on the stack, with a report and a stack dump.
  capture.Clear();
  PS_PopErrors = 0;
  PSObject name = PS_makename(kt::Name("notanumber"), 0);
  PS_push(&name);
  EXPECT_FLOAT_EQ(PS_popnumber("mul"), 0.12345f);
  EXPECT_EQ(PS_PopErrors, 1);
  EXPECT_EQ(PS_VStackCount, 1);
  EXPECT_TRUE(capture.Has("Non float value: nametype for operator: mul"));
  EXPECT_TRUE(capture.Has(": Operand stack: [/notanumber]"));
  PSObject* popped = PS_pop("x");
  ASSERT_NE(popped, nullptr);
  EXPECT_EQ(popped->value.u, name.value.u);

  PS_pushbool(1);
  EXPECT_EQ(PS_popbool(), 1);
  capture.Clear();
  // An empty stack and a false give the same answer, without a message or a report to tell them
  // apart.
  EXPECT_EQ(PS_popbool(), 0);  // empty: no message
  EXPECT_TRUE(capture.lines().empty());
  PS_pushint(1);
  // An integer 1 does not count as true. Unlike PS_popnumber, this pop removes the operand of the
  // wrong type.
  EXPECT_EQ(PS_popbool(), 0);
  EXPECT_EQ(PS_VStackCount, 0);  // popped all the same
  EXPECT_TRUE(capture.Has("Internal error: Not a boolean when axpected"));
  PS_PopErrors = 0;
}

TEST_F(Kernel, StringsOnTheStack) {
  EXPECT_EQ(PopString(), nullptr);
  static const char text[] = "static text";
  PS_pushstring(text, 0);
  // With a last argument of 0 the stack points at the caller's text, which therefore has to
  // outlive the entry. With 1, below, it gets a copy.
  EXPECT_EQ(PS_VStack[0].value.bytes, reinterpret_cast<const uint8_t*>(text));
  EXPECT_EQ(PS_VStack[0].length, strlen(text));
  EXPECT_EQ(PS_VStack[0].savelevel, 0);
  int level = PS_save();
  PS_pushstring(text, 1);
  EXPECT_NE(PS_VStack[1].value.bytes, reinterpret_cast<const uint8_t*>(text));
  // The copy was made after one PS_save and carries level 1; the global string further down
  // carries 0.
  EXPECT_EQ(PS_VStack[1].savelevel, 1);
  EXPECT_EQ(PS_VStack[1].value.bytes[PS_VStack[1].length], 0);
  char* copy = PopString();
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, text);
  // PopString hands over a copy that the caller has to free.
  xfree(copy, "PopString");
  PS_restore(level, 0);
  PS_GlobalMode = 1;
  PS_pushstring("global", 1);
  EXPECT_EQ(PS_VStack[1].tag, PS_TAG_GLOBALSTRING);
  EXPECT_EQ(PS_VStack[1].savelevel, 0);
  PS_GlobalMode = 0;
  PS_pushint(5);
  EXPECT_EQ(PopString(), nullptr);  // not a string: nothing popped
  // The static text, the global string and the integer, which PopString left in place.
  EXPECT_EQ(PS_VStackCount, 3);
  PS_VStackCount = 0;

  std::string huge(70000, 'h');
  PS_pushstring(huge.c_str(), 0);
  // A length has 16 bits, so 70000 is cut to 65535.
  EXPECT_EQ(PS_VStack[0].length, 65535);  // cut to what a length can hold
  PS_VStackCount = 0;
}

TEST_F(Kernel, StackDepthGuardAndNewString) {
  PS_VStackCount = 0;
  PS_pushint(1);
  {
    PSStackDepth depth;
    PS_pushint(2), PS_pushint(3);
    // The guard remembers the count from when it was made, here 1, and not the current one.
    EXPECT_EQ(depth.depth(), 1);
  }
  EXPECT_EQ(PS_VStackCount, 1) << "what was pushed under the guard is dropped";
  {
    PSStackDepth depth;
    // The guard also puts the count back up, from 0 to 1, when the block ends.
    PS_VStackCount = 0;  // a procedure that took more than it was given
  }
  EXPECT_EQ(PS_VStackCount, 1) << "the count is the depth again either way";
  {
    PSStackDepth depth;
    PS_pushint(4);
    // Gives up the reset, so the 4 stays and the count is 2 after the block.
    depth.Keep();
  }
  EXPECT_EQ(PS_VStackCount, 2);
  PS_VStackCount = 0;

  PSObject s;
  ASSERT_EQ(PS_newstring(&s, "abc", 3), 0);
  EXPECT_EQ(PS_type(&s), PS_STRING);
  EXPECT_EQ(s.length, 3);
  // Compares four bytes, the three of the text and the zero behind them.
  EXPECT_EQ(memcmp(s.value.bytes, "abc", 4), 0) << "with a zero byte after its end";
  ASSERT_EQ(PS_newstring(&s, nullptr, 2), 0);
  EXPECT_EQ(s.value.bytes[0], 0);
  // One more than a length can hold. The object is turned into a null, so no old body is left in
  // it.
  EXPECT_EQ(PS_newstring(&s, nullptr, 65536), static_cast<int>(PS_Errors.limitcheck));
  EXPECT_EQ(PS_type(&s), PS_NULL);
}

TEST_F(Kernel, StackPrinter) {
  MessageCapture capture;
  PSObject inner, outer;
  PS_array(&inner, 2);
  PSObject one = PS_makeint(1);
  PS_put(&inner, 0, &one);
  PS_array(&outer, 2);
  PS_put(&outer, 0, &inner);
  // Makes the outer array a procedure, hence the braces around it. Slots that were not filled
  // print as null.
  outer.tag |= PS_EXEC;
  PS_push(&outer);
  PS_pushint(7);
  PS_pushstring("s", 0);
  PS_printstack();
  ASSERT_EQ(capture.lines().size(), 1u);
  // At depth 0 an array inside is shown by its text.
  EXPECT_EQ(capture.lines()[0], ": Operand stack: [{[size=2]-l-0 null} 7 (s)]");
  capture.Clear();
  // The two ones ask for braces and for one level of depth, so the inner array is now opened and
  // not shown as "[size=2]-l-0".
  PS_printarray(outer.value.elements, outer.length, 1, 1);
  // The text is flushed by hand before it is looked at; PS_printstack above needed no such call.
  PS_flushconsole();
  EXPECT_EQ(capture.lines()[0], ": {[1 null] null}");
  PS_VStackCount = 0;
}

class OptParams : public Kernel {};

TEST_F(OptParams, IntegersAndStrings) {
  MessageCapture capture;
  // Static, because the table keeps their addresses and the test does not take the entries out
  // again.
  static int autoSave = 3, other = 9;
  static char driver[32] = "Display";
  int first = PS_intoptparam("Test.AutoSave", &autoSave);
  EXPECT_EQ(first, PS_optparamcount());
  EXPECT_TRUE(capture.Has("INFO: Registering integer Test.AutoSave"));
  // The same name again keeps the first variable.
  EXPECT_EQ(PS_intoptparam("Test.AutoSave", &other), first - 1);
  EXPECT_TRUE(capture.Has("WARNING: double definition of optparam Test.AutoSave"));
  EXPECT_EQ(PS_stringoptparam("Test.AutoSave", driver, 32), first - 1);
  EXPECT_TRUE(capture.Has("ERROR: attempt of redefinition of optparam Test.AutoSave"));
  int second = PS_stringoptparam("Test.Driver", driver, 32);
  EXPECT_EQ(second, first + 1);
  EXPECT_TRUE(capture.Has("INFO: Registering string Test.Driver"));
  EXPECT_EQ(PS_intoptparam("Test.Driver", &other), second - 1);
  EXPECT_TRUE(capture.Has("ERROR: attempt of redefinition of optparam Test.Driver"));

  // A lookup interns the names of the entries it passes, with the registrar's text.
  EXPECT_EQ(Find_OptParam(kt::Name("Test.None")), PS_optparamcount());
  uint32_t intId = PS_name("Test.AutoSave", -1), strId = PS_name("Test.Driver", -1);
  ASSERT_NE(static_cast<int32_t>(intId), -1);
  EXPECT_EQ(PS_optparam(first - 1)->id, intId);
  EXPECT_EQ(Find_OptParam(strId), second - 1);

  PSObject value;
  ASSERT_EQ(PS_getoptparam(intId, &value), 0);
  EXPECT_EQ(PS_type(&value), PS_INTEGER);
  EXPECT_EQ(value.value.i, 3);
  PSObject fifty = PS_makeint(50);
  EXPECT_EQ(PS_setoptparam(intId, &fifty), 0);
  EXPECT_EQ(autoSave, 50);
  EXPECT_EQ(other, 9);

  ASSERT_EQ(PS_getoptparam(strId, &value), 0);
  // Nothing is copied, so a later PS_setoptparam changes the text this object points to.
  EXPECT_EQ(value.value.ptr, static_cast<void*>(driver));  // the host's buffer itself
  EXPECT_EQ(value.length, 7);
  std::string forty(40, 'x');
  PSObject s = kt::String(forty.c_str());
  EXPECT_EQ(PS_setoptparam(strId, &s), 0);
  // A buffer of 32 bytes keeps 31 of the 40 characters and the closing NUL.
  EXPECT_EQ(std::string(driver), std::string(31, 'x'));
  PSObject shorter = kt::String("Printer");
  PS_setoptparam(strId, &shorter);
  EXPECT_STREQ(driver, "Printer");

  EXPECT_EQ(PS_setoptparam(strId, &fifty), static_cast<int>(PS_Errors.undefinedresult));
  EXPECT_STREQ(driver, "Printer");
  EXPECT_EQ(PS_setoptparam(intId, &shorter), static_cast<int>(PS_Errors.undefinedresult));
  PSObject real = PS_makereal(1.0f);
  // A string for an integer parameter gives undefinedresult, but a real gives typecheck and is not
  // rounded.
  EXPECT_EQ(PS_setoptparam(intId, &real), static_cast<int>(PS_Errors.typecheck));
  EXPECT_EQ(PS_setoptparam(kt::Name("Test.None"), &fifty), static_cast<int>(PS_Errors.undefined));
  EXPECT_EQ(PS_getoptparam(kt::Name("Test.None"), &value), static_cast<int>(PS_Errors.undefined));
}

}  // namespace
