/*
 * Turns TeX's terminal and log output, arriving in pieces of any size, into events appended to the
 * caller's vector. Both readers gather bytes up to a newline, so how the input is split does not
 * matter. The terminal reader holds one error back until its context line gives a column, so the
 * caller must call End after the last Feed. The log reader first joins lines broken at the width.
 */
#include "texlines.h"

#include <cctype>
#include <climits>

namespace quelt {

namespace {

// "./story.tex:12: Undefined control sequence." -> file and line; false for other lines.
bool ErrorPlace(const std::string& l, std::string& file, int& line) {
  for (size_t colon = l.find(':'); colon != std::string::npos; colon = l.find(':', colon + 1)) {
    size_t digits = colon + 1;
    long n = 0;
    // The bound keeps n within an int; a longer number stops the loop on a digit, so the colon
    // test below rejects it.
    while (digits < l.size() && isdigit(static_cast<unsigned char>(l[digits])) && n < INT_MAX / 10)
      n = n * 10 + (l[digits++] - '0');
    if (colon > 0 && digits > colon + 1 && n > 0 && digits + 1 < l.size() && l[digits] == ':' && l[digits + 1] == ' ') {
      file = l.substr(0, colon);
      while (file.size() > 2 && file[0] == '.' && file[1] == '/') file.erase(0, 2);
      line = static_cast<int>(n);
      return true;
    }
  }
  return false;
}

}  // namespace

void TerminalReader::Line(std::vector<TeXEvent>& out) {
  std::string file;
  int line = 0;
  if (ErrorPlace(line_, file, line)) {
    // An earlier error still waiting goes out first, with column 0, since error_ holds only one.
    End(out);
    pending_ = true;
    error_ = TeXEvent{'e', file, line, 0, {}};
  } else if (pending_ && line_.size() > 2 && line_[0] == 'l' && line_[1] == '.') {
    // "l.12 The text bef" -- TeX cuts a long first part to "l.12 ...text bef": no column then.
    size_t at = 2;
    while (at < line_.size() && isdigit(static_cast<unsigned char>(line_[at]))) at++;
    if (at > 2 && at < line_.size() && line_[at] == ' ') {
      std::string first = line_.substr(at + 1);
      // "l.2 a^" leaves "a^", so column 2.
      error_.column = first.compare(0, 3, "...") == 0 ? 0 : static_cast<int>(first.size());
      out.push_back(error_);
      pending_ = false;
    }
  }
  line_.clear();
}

void TerminalReader::Feed(const char* bytes, size_t size, std::vector<TeXEvent>& out) {
  for (size_t i = 0; i < size; i++) {
    if (bytes[i] == '\n')
      Line(out);
    else if (line_.size() < kTeXLineMax)
      line_ += bytes[i];
  }
}

void TerminalReader::End(std::vector<TeXEvent>& out) {
  if (pending_) out.push_back(error_);
  pending_ = false;
}

void LogReader::Line(std::vector<TeXEvent>& out) {
  // A piece that would pass the bound is left out whole.
  if (joined_.size() + line_.size() <= kTeXLineMax) joined_ += line_;
  // A line of exactly the width goes on in the next one.
  bool more = line_.size() == width_;
  line_.clear();
  if (more) return;
  static const char kStart[] = "runsystem(";
  // The last match counts, so a command may itself contain this text; "runsystem(x)...disabled
  // (restricted)." gives end 11 and the text "x".
  size_t end = joined_.rfind(")...disabled");
  if (joined_.compare(0, sizeof kStart - 1, kStart) == 0 && end != std::string::npos && end >= sizeof kStart - 1) {
    TeXEvent e;
    e.kind = 's';
    e.text = joined_.substr(sizeof kStart - 1, end - (sizeof kStart - 1));
    out.push_back(e);
  }
  joined_.clear();
}

void LogReader::Feed(const char* bytes, size_t size, std::vector<TeXEvent>& out) {
  for (size_t i = 0; i < size; i++) {
    if (bytes[i] == '\n')
      Line(out);
    else if (line_.size() < kTeXLineMax)
      line_ += bytes[i];
  }
}

}  // namespace quelt
