// What the DVI tests share: a fixture with a fresh font pool, captured messages and trace lines,
// a metric search over a scratch folder and TeX Live's fonts, and builders of TFM, VF and DVI
// files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dvi/dvicalls.h"
#include "dvi/dvidoc.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "dvi/dviview.h"

namespace dvitest {

using Bytes = std::vector<uint8_t>;

void Be(Bytes& b, uint64_t v, int n);

// A TFM of the given (code, fix_word width) pairs; codes between them exist with width index 0.
Bytes MakeTFM(const std::vector<std::pair<int, int32_t>>& chars);
// The offset of the width table.
size_t TFMWidthTable(const Bytes& tfm);

// A virtual font: preamble, font definitions, packets, postamble (Post) or none (Bytes_).
struct VF {
  Bytes b;
  VF();
  VF& Font(uint32_t number, const std::string& name, uint32_t scale = 0x100000);
  VF& Short(uint8_t code, int32_t width, const Bytes& packet);
  VF& Long(uint32_t code, int32_t width, const Bytes& packet);
  VF& LongClaim(int32_t length, uint32_t code, int32_t width);  // a header claiming length bytes
  VF& Raw(const Bytes& bytes);
  Bytes Post();
  Bytes Bytes_();
};

// A DVI file: pages of raw commands between bop and eop, fonts in the postamble.
struct DVI {
  struct FontDef {
    uint32_t number;
    std::string name;
    uint32_t scaled;
  };
  std::vector<Bytes> pages;
  std::vector<FontDef> fonts;
  uint32_t mag = 1000;
  Bytes postSpecials;   // global specials of the postamble
  int trailing = 4;     // bytes 223 at the end
  Bytes Build(std::vector<int64_t>* bops = nullptr) const;
};

// Commands.
Bytes Right(int32_t v);
Bytes Down(int32_t v);
Bytes Special(const std::string& text);
Bytes FontNum(uint32_t n);
Bytes Rule(int32_t a, int32_t b, bool set = true);
Bytes Cat(std::initializer_list<Bytes> parts);

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A file of the scratch folder that the metric search finds by its name.
  std::string Put(const std::string& name, const Bytes& bytes);
  bool Logged(const std::string& line) const;
  bool LoggedPrefix(const std::string& prefix) const;
  std::string AllMessages() const;
  void ClearMessages();

  // Interprets page index of the file at path: the recording table's lines.
  std::vector<std::string> Trace(const std::string& path, int index = 0, int maxchars = 1, int32_t conv = 4736);

  std::string folder;
 public:
  std::map<std::string, int>& searches_() { return searches; }
  const std::string& Folder() const { return folder; }
 protected:
  std::map<std::string, int> searches;  // font name -> searches made
  std::vector<std::string> lines;       // trace lines of the recording table
};

}  // namespace dvitest
