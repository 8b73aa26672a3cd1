#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A Word Index made by hand, for files the writer would never make: sections hold the raw
// record bytes (a word's offset field written as the number k + 1 of refs[k], or 0), then
// `trailing` bytes; the reference records follow the names.
struct RawIndex {
  int minL = 1, maxL = 0;
  std::vector<std::vector<std::pair<std::string, int>>> sections;  // one per L from minL
  std::vector<std::string> trailing;                                // per section, may be short
  std::vector<std::string> names;
  std::vector<std::string> refs;  // whole reference records
  std::string Build() const;
};

// A reference record: label, then the 16-bit values.
std::string RefRecord(const std::string& label, const std::vector<uint32_t>& values);

// Collects the logged lines.
struct LogCapture {
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines;
  bool Has(const std::string& part) const;
};

std::string TempFile(const std::string& name, const std::string& bytes);
std::string DocurraProgram();
