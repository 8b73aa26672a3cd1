// Shared by the reader tests: the running interpreter with the FontManagement set as set 1, the
// fonts fontTools makes, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fonts/cff_scan.h"
#include "fonts/fontmanagement.h"
#include "fonts/ttf_reader.h"
#include "pskernel/pskernel.h"

namespace ft {

enum { kFontSet = 1 };

// The Debian python with fontTools, or "" when it is missing (the tests that need it skip).
const std::string& Python();
// The folder of the fonts make_fonts.py made ("" without fontTools), and one of them.
const std::string& FontDir();
std::string Font(const std::string& name);
// A scratch folder of the run, for hostile files.
const std::string& Scratch();

// Runs a python script of the test folder with arguments; its standard output (stderr dropped).
int RunScript(const std::string& script, const std::vector<std::string>& args, std::string* out);

// Runs text with the operand stack emptied first; the error (0 none).
int RunPS(const std::string& text);
std::vector<std::string> Stack();

// Every PS_message while it lives.
class Messages {
 public:
  Messages();
  ~Messages();
  bool Has(const std::string& text) const;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static int Hook(const char* prefix, const char* text);
  PSMessageHook previous_;
  std::vector<std::string> lines_;
};

// A name id's text; an integer key as "#<code>".
std::string KeyText(uint32_t key);
// The value of a name key in a dictionary (tag 15 when absent).
PSObject Get(const PSDict* d, const char* key);
std::string StringOf(const PSObject& s);
// The value of a name on the dictionary stack (null when undefined).
PSObject Defined(const char* key);

class Reader : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

#define NEED_FONTTOOLS() \
  if (ft::FontDir().empty()) GTEST_SKIP() << "python3-fonttools is not installed"

}  // namespace ft
