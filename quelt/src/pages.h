// Reading a TeX child's DVI file while it grows.  The file is untrusted (a document may write
// into it): anything TeX itself never writes ends the reading with an error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quelt {

struct FontDef {
  uint32_t checksum = 0, scaled = 0, design = 0;
  std::string name;  // area and name joined
  bool operator==(const FontDef&) const = default;
};

// One whole page as TeX shipped it: bop to eop without the font definitions, TeX's font numbers.
struct ShippedPage {
  std::vector<uint8_t> bytes;
  int32_t count0 = 0;
  std::vector<uint32_t> defined;  // fonts first defined with this page (before its eop)
  std::string colorstack;         // the colour stack at its start; empty for "Default" alone
  std::string background;         // the background in force at its end; empty for none
  int64_t fileEnd = 0;            // the file's length up to its eop
};

class PageReader {
 public:
  enum State { kReading, kEnded, kBad };

  // Takes the file's next bytes; parses every whole command.  Returns the state after them.
  State Feed(const uint8_t* bytes, size_t size);
  State state() const { return state_; }
  const std::string& error() const { return error_; }

  // The pages completed since the last call, in order.
  std::vector<ShippedPage> TakePages();

  bool HasPreamble() const { return !preamble_.empty(); }
  const std::vector<uint8_t>& preamble() const { return preamble_; }
  uint32_t num() const { return num_; }
  uint32_t den() const { return den_; }
  uint32_t mag() const { return mag_; }
  const std::map<uint32_t, FontDef>& fonts() const { return fonts_; }
  int pagesRead() const { return pagesRead_; }
  int64_t consumed() const { return base_ + static_cast<int64_t>(at_); }

 private:
  State Fail(const std::string& why);
  bool Command(const uint8_t* b, size_t n, size_t* length);

  State state_ = kReading;
  std::string error_;
  std::vector<uint8_t> pending_;
  size_t at_ = 0;          // next command in pending_
  int64_t base_ = 0;       // the file position of pending_[0]
  std::vector<uint8_t> preamble_;
  uint32_t num_ = 0, den_ = 0, mag_ = 0;
  std::map<uint32_t, FontDef> fonts_;
  bool inPage_ = false;
  int depth_ = 0;
  ShippedPage page_;
  std::vector<uint32_t> definedBetween_;
  std::vector<ShippedPage> done_;
  std::string stack_ = "Default", background_;
  int pagesRead_ = 0;
};

// The length of the DVI command at b (its parameters included), 0 when b holds no whole command
// of a TeX DVI file (a preamble, postamble or an unknown code).
size_t CommandLength(const uint8_t* b, size_t size);

// Applies a colour special's text after "color " to a stack text ("a:b", bottom first).
void ApplyColor(std::string& stack, const std::string& text);

}  // namespace quelt
