// The squeezer: one pass with one byte of look-ahead, output packed into 72-column lines.
#include "squeeze/squeeze.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace squeeze {

namespace {

// Input in chunks, from a stdio stream or from memory, with one byte of put-back.
class Source {
 public:
  explicit Source(FILE* f) : file_(f), chunk_(1 << 16) {}
  explicit Source(std::string_view b)
      : p_(reinterpret_cast<const unsigned char*>(b.data())), end_(p_ + b.size()) {}

  int Get() {
    if (p_ == end_ && !Refill()) return EOF;
    int c = *p_++;
    if (c == '\n') ++line_;
    return c;
  }
  void PutBack() {  // the byte just read (never EOF) goes back
    --p_;
    if (*p_ == '\n') --line_;
  }
  int Peek() {
    int c = Get();
    if (c != EOF) PutBack();
    return c;
  }
  int Line() const { return line_; }
  bool Failed() const { return file_ && std::ferror(file_); }

 private:
  bool Refill() {
    if (!file_) return false;
    size_t n = std::fread(chunk_.data(), 1, chunk_.size(), file_);
    if (n == 0) return false;
    p_ = chunk_.data();
    end_ = p_ + n;
    return true;
  }
  FILE* file_ = nullptr;
  std::vector<unsigned char> chunk_;
  const unsigned char* p_ = nullptr;
  const unsigned char* end_ = nullptr;
  int line_ = 1;
};

// Output collected in a buffer, handed to the stream when it fills (to memory: kept whole).
class Sink {
 public:
  explicit Sink(FILE* f) : file_(f) { buf_.reserve(kFlushAt + 4096); }
  explicit Sink(std::string& whole) : whole_(&whole) {}

  void Put(char c) {
    Target().push_back(c);
    Check();
  }
  void Put(std::string_view s) {
    Target().append(s);
    Check();
  }
  bool Flush() {
    if (file_ && !buf_.empty()) {
      if (!failed_ && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) failed_ = true;
      buf_.clear();
    }
    if (file_ && !failed_ && std::fflush(file_) != 0) failed_ = true;
    return !failed_;
  }
  bool Failed() const { return failed_; }

 private:
  static constexpr size_t kFlushAt = 1 << 16;
  std::string& Target() { return whole_ ? *whole_ : buf_; }
  void Check() {
    if (file_ && buf_.size() >= kFlushAt) {
      if (!failed_ && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) failed_ = true;
      buf_.clear();
    }
  }
  FILE* file_ = nullptr;
  std::string* whole_ = nullptr;
  std::string buf_;
  bool failed_ = false;
};

// PostScript's regular characters that may stand in a name or number, limited to printable
// ASCII (bytes from 128 on may begin binary tokens).
bool NameByte(int c) {
  if (c <= 32 || c >= 127) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '[': case ']': case '{': case '}': case '/': case '%':
      return false;
    default:
      return true;
  }
}

bool LineEnd(char c) { return c == '\n' || c == '\r'; }

// A literal or token longer than this is streamed: it cannot fit a line anyway.
constexpr size_t kHeld = 4096;

class Squeezer {
 public:
  Squeezer(Source& in, Sink& out) : in_(in), out_(out) {}

  int Run(std::string& error) {
    out_.Put("%!\n");
    int status = Body();
    if (status == 0 && column_ != 0) out_.Put('\n');
    if (status != 0) error = message_;
    return status;
  }

 private:
  int Body() {
    for (int c = in_.Get(); c != EOF; c = in_.Get()) {
      int status = 0;
      if (c == '%') {
        // A comment ends at any of PostScript's line ends.
        do c = in_.Get();
        while (c != EOF && c != '\n' && c != '\r' && c != '\f');
        continue;
      }
      if (c <= 32) continue;
      switch (c) {
        case '(': status = Literal('(', ')'); break;
        case '<': {
          int next = in_.Peek();
          if (next == '<') {
            in_.Get();
            status = Delimiter("<<");
          } else if (next == '~') {
            status = Literal('<', '>', true);
          } else {
            status = Literal('<', '>');
          }
          break;
        }
        case '>':
          if (in_.Peek() == '>') {
            in_.Get();
            status = Delimiter(">>");
          } else {
            status = Oops(c);
          }
          break;
        case '[': status = Delimiter("["); break;
        case ']': status = Delimiter("]"); break;
        case '{': status = Delimiter("{"); break;
        case '}': status = Delimiter("}"); break;
        default:
          if (c == '/' || NameByte(c))
            status = Name(c);
          else
            status = Oops(c);
      }
      if (status != 0) return status;
      if (out_.Failed()) return WriteFailed();
    }
    if (in_.Failed()) {
      message_ = std::string("? squeeze: can't read the input: ") + std::strerror(errno) + "\n";
      return 1;
    }
    return 0;
  }

  int Oops(int c) {
    message_ = "Oops!  Missed a case: ";
    message_ += static_cast<char>(c);
    message_ += ".\n";
    return 1;
  }
  int WriteFailed() {
    message_ = std::string("? squeeze: can't write the output: ") + std::strerror(errno) + "\n";
    return 1;
  }

  void Break() {
    out_.Put('\n');
    column_ = 0;
  }

  int Delimiter(std::string_view d) {
    if (column_ + static_cast<long>(d.size()) > kLineWidth) Break();
    out_.Put(d);
    column_ += static_cast<long>(d.size());
    if (d == "{") ++depth_;
    if (d == "}" && depth_ > 0) --depth_;
    separated_ = true;
    lastName_.clear();
    return Watch(d);
  }

  // Writes the first `held_` bytes of a literal that may go on (`more`): a line break first when
  // its first line does not fit.
  void WriteHeldLiteral(bool more) {
    size_t first = 0;
    while (first < held_.size() && !LineEnd(held_[first])) ++first;
    long need = static_cast<long>(first);
    if (first == held_.size() && more) need = kLineWidth + 1;  // no line end yet: too long anyway
    if (column_ + need > kLineWidth) Break();
    EmitLiteralBytes(held_);
    held_.clear();
  }
  void EmitLiteralBytes(std::string_view s) {
    out_.Put(s);
    size_t last = s.find_last_of("\r\n");
    if (last == std::string_view::npos)
      column_ += static_cast<long>(s.size());
    else
      column_ = static_cast<long>(s.size() - last - 1);
  }

  // "(...)" with nesting and escapes, "<...>" or "<~...~>" (ascii85): copied byte for byte.
  int Literal(char open, char close, bool ascii85 = false) {
    held_.assign(1, open);
    bool streaming = false;
    int depth = 1;
    auto keep = [&](int c) {
      held_.push_back(static_cast<char>(c));
      if (held_.size() >= kHeld) {
        if (!streaming) {
          WriteHeldLiteral(true);
          streaming = true;
        } else {
          EmitLiteralBytes(held_);
          held_.clear();
        }
      }
    };
    int prev = 0;  // the byte before, within the literal's body
    if (ascii85) keep(in_.Get());  // the "~" of "<~", seen by the caller
    while (true) {
      int c = in_.Get();
      if (c == EOF) {
        if (streaming) EmitLiteralBytes(held_);  // a literal short enough to be held is dropped
        message_ = "Overran buffer seeking ";
        message_ += close;
        return 1;
      }
      keep(c);
      if (open == '(') {
        if (c == '\\') {
          int e = in_.Get();
          if (e == EOF) continue;  // reported at the next read
          keep(e);
        } else if (c == '(') {
          ++depth;
        } else if (c == ')' && --depth == 0) {
          break;
        }
      } else if (ascii85) {
        if (c == '>' && prev == '~') break;
      } else if (c == '>') {
        break;
      }
      prev = c;
    }
    if (streaming) EmitLiteralBytes(held_);
    else WriteHeldLiteral(false);
    held_.clear();
    separated_ = true;
    lastName_.clear();
    return Watch("(");
  }

  // A name or number: an optional "/" or "//", then regular characters.
  int Name(int c) {
    held_.assign(1, static_cast<char>(c));
    if (c == '/' && in_.Peek() == '/') held_.push_back(static_cast<char>(in_.Get()));
    bool streaming = false;
    while (true) {
      c = in_.Get();
      if (!NameByte(c)) break;
      held_.push_back(static_cast<char>(c));
      if (held_.size() >= kHeld) {
        if (!streaming) {
          StartName(kLineWidth + 1);
          streaming = true;
        }
        out_.Put(held_);
        column_ += static_cast<long>(held_.size());
        held_.clear();
      }
    }
    if (c != EOF) in_.PutBack();
    if (streaming) {
      out_.Put(held_);
      column_ += static_cast<long>(held_.size());
      separated_ = false;
      lastName_.assign(1, 'x');  // long names never consist of slashes alone
      return Watch("x");
    }
    StartName(static_cast<long>(held_.size()));
    out_.Put(held_);
    column_ += static_cast<long>(held_.size());
    separated_ = false;
    lastName_ = held_;
    return Watch(held_);
  }

  // The line break and blank before a name of `n` bytes (held_ holds at least its start).
  void StartName(long n) {
    if (column_ + n + 1 > kLineWidth) {
      Break();
      separated_ = true;
    }
    // A blank before a name unless it begins with "/", and also then when the name before was
    // "/" or "//" alone: "/" and "/x" would run together into "//x".
    bool slashesOnly = !lastName_.empty() && lastName_.find_first_not_of('/') == std::string::npos;
    if (!separated_ && (held_[0] != '/' || slashesOnly)) {
      out_.Put(' ');
      ++column_;
    }
  }

  // Data that follows "currentfile" is read by the program itself.  Two readers are safe to
  // squeeze, because they ignore white space: eexec (hexadecimal data; binary data stops at its
  // first byte from 128 on) and readhexstring.  An ASCII85Decode or ASCIIHexDecode filter on it
  // made outside a procedure has its data after the line that makes it: the rest of that line
  // and the data are copied unchanged up to the data's end marker.  Everything else is refused.
  int Watch(std::string_view token) {
    if (watch_ > 0) {
      const int after = kWatch - watch_;  // tokens seen after "currentfile" before this one
      --watch_;
      if ((after == 0 && (token == "eexec" || token == "closefile")) || token == "readhexstring") {
        watch_ = 0;
      } else if (after == 0 && (token == "/ASCII85Decode" || token == "/ASCIIHexDecode")) {
        filterEnd_ = token == "/ASCII85Decode" ? '~' : '>';
      } else if (after == 1 && filterEnd_ && token == "filter") {
        if (depth_ > 0) return Refused();  // a procedure's filter: its data is elsewhere
        watch_ = 0;
        return CopyData();
      } else if (watch_ == 0 || token == "readstring" || token == "readline" || token == "read" ||
                 token == "filter" || token == "token" || token == "def" || token == "}") {
        return Refused();
      }
    }
    if (token == "/currentfile") {  // an alias made for it hides its readers
      watchLine_ = in_.Line();
      return Refused();
    }
    if (token == "currentfile" || token == "//currentfile") {
      if (watch_ > 0) return Refused();
      watch_ = kWatch;
      filterEnd_ = 0;
      watchLine_ = in_.Line();
    }
    return 0;
  }

  int Refused() {
    message_ = "? squeeze: data read from currentfile at line " + std::to_string(watchLine_) + "\n";
    return 1;
  }

  // The filter on currentfile is made: the rest of its line and the data that follows, up to and
  // including "~>" (ASCII85) or ">" (hexadecimal), are copied as they stand.  The rest of the
  // line must hold plain tokens only (no string, dictionary or data, whose ">" or "~>" could be
  // taken for the data's end), so that the copy ends where the filter's data ends.
  int CopyData() {
    const char end = filterEnd_;
    filterEnd_ = 0;
    std::string chunk;
    int prev = 0;
    bool firstLine = true;
    while (true) {
      int c = in_.Get();
      if (c == EOF) {
        out_.Put(chunk);
        message_ = "Overran buffer seeking ";
        message_ += end == '~' ? std::string("~>") : std::string(">");
        return 1;
      }
      if (c == '\n' || c == '\r') firstLine = false;
      if (firstLine && (c == '(' || c == '<' || c == '>' || c == '~')) return Refused();
      chunk.push_back(static_cast<char>(c));
      if (c == '>' && (end == '>' || prev == '~')) break;
      prev = c;
      if (chunk.size() >= kHeld) {
        out_.Put(chunk);
        chunk.clear();
      }
    }
    out_.Put(chunk);
    Break();
    separated_ = true;
    lastName_.clear();
    return out_.Failed() ? WriteFailed() : 0;
  }

  static constexpr int kWatch = 3;  // tokens after "currentfile" in which its reader must show

  Source& in_;
  Sink& out_;
  long column_ = 0;
  bool separated_ = true;
  std::string held_;
  std::string lastName_;
  int watch_ = 0;
  int watchLine_ = 0;
  char filterEnd_ = 0;  // "~" or ">": the filter named after "currentfile"
  int depth_ = 0;  // procedure braces open
  std::string message_;
};

}  // namespace

int Squeeze_File(FILE* in, FILE* out, std::string& error) {
  Source source(in);
  Sink sink(out);
  int status = Squeezer(source, sink).Run(error);
  if (!sink.Flush() && status == 0) {
    error = std::string("? squeeze: can't write the output: ") + std::strerror(errno) + "\n";
    status = 1;
  }
  return status;
}

int Squeeze_Bytes(std::string_view in, std::string& out, std::string& error) {
  Source source(in);
  Sink sink(out);
  return Squeezer(source, sink).Run(error);
}

}  // namespace squeeze
