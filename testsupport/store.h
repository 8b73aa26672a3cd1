// What tests that attach to an installation read of its message store, and of a child's output
// lines; header only (the test links the library through its own component).
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "Parvex.h"
#include "testsupport.h"

namespace testsupport {

// The store's texts, oldest first.
inline std::vector<std::string> StoreTexts() {
  static char* texts[4096];
  int n = TNSGetMessages(texts, 4096);
  std::vector<std::string> out;
  for (int i = 0; i < n; i++) out.emplace_back(texts[i]);
  return out;
}

// Whether a text of the store holds part; with a level of 0 or more, one stored at that level
// (the kind byte before the text).
inline bool StoreHas(const std::string& part, int level = -1) {
  static char* texts[4096];
  int n = TNSGetMessages(texts, 4096);
  for (int i = 0; i < n; i++)
    if (std::string(texts[i]).find(part) != std::string::npos &&
        (level < 0 || static_cast<unsigned char>(texts[i][-1]) == level))
      return true;
  return false;
}

// How many texts of the store hold part.
inline int StoreCount(const std::string& part) {
  static char* texts[8192];
  int n = TNSGetMessages(texts, 8192);
  int found = 0;
  for (int i = 0; i < n; i++) found += std::string(texts[i]).find(part) != std::string::npos;
  return found;
}

// A line of the child's output within `ms`; false at its end or when the time is up.
inline bool ReadLineWithin(Child& child, std::string& line, int ms) {
  struct pollfd p = {child.outFd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  return ReadLine(child, line);
}

// Bytes from their hexadecimal text (pairs of digits).
inline std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace testsupport
