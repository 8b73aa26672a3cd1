// What the writer's tests share: one started interpreter with the graphics set (pdftest.cpp's
// main), the messages it logged, and an output slot whose bytes can be read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pskernel/psfile.h"

namespace pdftest {

// Messages logged since the last Clear, each prefix + text.
std::vector<std::string>& Messages();
void ClearMessages();
bool Logged(const std::string& part);  // some message holds part

// A scratch folder of this test run (removed at exit).
std::string ScratchDir();

// Runs PostScript text in the started interpreter; its result code.
int Run(const char* text);

// A disk file slot in the scratch folder; Text() closes it and gives its bytes.
class OutFile {
 public:
  explicit OutFile(const std::string& name = "out.bin");
  ~OutFile();
  PSFile* stream() const { return stream_; }
  int slot() const { return slot_; }
  std::string Text();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int slot_ = -1;
  PSFile* stream_ = nullptr;
};

// Reads a whole file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

}  // namespace pdftest
