// TeX's own lines, read as they come: the places of its errors on the terminal, its system
// requests in the log.  Both streams are the document's to fill, so every line is bounded and
// nothing read here is ever run.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quelt {

struct TeXEvent {
  char kind = 0;      // 'e' an error with a place, 's' a system request
  std::string file;   // 'e': the file as TeX named it, without a leading "./"
  int line = 0;       // 'e': from 1
  int column = 0;     // 'e': the length of the context line's first part, 0 without one
  std::string text;   // 's': the command
};

constexpr size_t kTeXLineMax = 65536;  // longer lines are cut

// The terminal of a run with -file-line-error: "FILE:LINE: message", then, a few lines on, the
// context line "l.LINE text before the error" whose text gives the column.
class TerminalReader {
 public:
  void Feed(const char* bytes, size_t size, std::vector<TeXEvent>& out);
  void End(std::vector<TeXEvent>& out);  // the run ended: an error still waiting has column 0
  bool pending() const { return pending_; }  // an error line waits for its context line

 private:
  void Line(std::vector<TeXEvent>& out);
  std::string line_;
  bool pending_ = false;
  TeXEvent error_;
};

// The log: "runsystem(TEXT)...disabled." (TeX Live's answer to \write18 without shell escape),
// its lines broken at `width` characters.
class LogReader {
 public:
  explicit LogReader(size_t width = 79) : width_(width) {}
  void Feed(const char* bytes, size_t size, std::vector<TeXEvent>& out);

 private:
  void Line(std::vector<TeXEvent>& out);
  size_t width_;
  std::string line_, joined_;
};

}  // namespace quelt
