// Shared by the tests of the running interpreter: the operator sets the test program hands to
// PS_init, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../kernel_test.h"
#include "pskernel/pskernel.h"

namespace it {

// What the test sets saw.
struct Record {
  std::vector<std::string> calls;  // "save:1", "restore:0", "dispatch:<set>:<index>:<code>", ...
  int popErrorsSeen = -1;          // PS_PopErrors when testpoperrors started
  bool initSawOwnOperator = false;
};
Record& Seen();

// Runs text and gives its error code; the operand stack is emptied first.
int RunPS(const std::string& text);
// The operand stack as display texts, bottom first.
std::vector<std::string> Stack();

// The folder of the start-up files of the test sets (the kernel's prolog is copied there too).
const std::string& StartupDir();

// Makes the system dictionary's test entries of the restricted-mode tests and protects the
// system; before the first PS_EnterUntrusted of the program.
void ProtectSystemOnce();

// Every test starts at level 0 with empty stacks and the base dictionaries.
class Interp : public ::testing::Test {
 protected:
  void SetUp() override {
    PS_resetstacks();
    Seen().calls.clear();
  }
  void TearDown() override {
    if (PS_currentlevel() > 0) PS_restore(0, 1);
    PS_GlobalMode = 0;
    PS_AllocDict = nullptr;
    xlevel = 0;
    PS_resetstacks();
  }
};

}  // namespace it
