// The image writer's compiler and wrapper.
//
// The compiler reads the text exactly as the interpreter's scanner reads it (the same delimiters,
// comments, string escapes, name and number syntax, the 127-character token limit), so that an
// image runs as its text would.  Names and numbers go into the token table by their text, which
// the loader scans back; strings go into the pool with their bytes decoded.  A name is stored so
// that scanning its text alone gives that name again: plain, or behind a '/' when its text would
// read as a number (as in /1); the code then says whether the copy is executable, literal or the
// value looked up.
#include "vmwriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "pscipher/idea.h"
#include "pscodecs/ascii85.h"
#include "pscodecs/lzw.h"
#include "pskernel/psimage.h"
#include "pskernel/psscan.h"

namespace vmwriter {

namespace {

// The first test also takes in zero, which strchr would otherwise find as the end of its list.
bool IsDelimiter(int c) { return c <= 32 || strchr("()<>[]{}/%", c) != nullptr; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(int c) { return c >= '0' && c <= '7'; }
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
// 99 is above every base up to 36, so a character that is no digit fails the caller's comparison
// without a test of its own.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 99;
}

// e is the index of the letter E. A digit or a sign must follow it, and after that nothing but
// digits up to the end: 1E5 and 1E-5 pass, 1E and 1E5x do not.
bool ExponentOk(const std::string& t, size_t e) {
  size_t i = e + 1;
  if (i >= t.size() || !(IsDigit(t[i]) || t[i] == '+' || t[i] == '-')) return false;
  if (t[i] == '+' || t[i] == '-') i++;
  while (i < t.size() && IsDigit(t[i])) i++;
  return i == t.size();
}

// Whether the scanner reads the text as a number (its number syntax, without the values).
bool IsNumber(const std::string& t) {
  if (t.empty() || !(IsDigit(t[0]) || t[0] == '+' || t[0] == '-' || t[0] == '.')) return false;
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  size_t start = i;
  // The value matters only as the base in front of a '#'. Adding stops once it passes 2147483647,
  // so a long row of digits cannot wrap around into a valid base.
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < t.size() && IsDigit(t[i]); i++) {
    if (!overflow) {
      magnitude = magnitude * 10 + static_cast<uint64_t>(t[i] - '0');
      if (magnitude > 2147483647u) overflow = true;
    }
  }
  size_t digits = i - start;
  if (i == t.size()) return digits > 0;
  char c = t[i];
  if (c == '.') {
    if (i + 1 == t.size()) return true;
    char d = t[i + 1];
    if (IsDigit(d)) return true;
    // An exponent right behind the point needs digits before it: 5.E3 is a number, .E3 a name.
    return (d == 'E' || d == 'e') && digits && ExponentOk(t, i + 1);
  }
  if ((c == 'E' || c == 'e') && digits) return ExponentOk(t, i);
  // The digits before the '#' give the base: 16#FF is a number, while 8#19 is a name because 9 is
  // no digit in base 8.
  if (c == '#' && digits && !overflow && magnitude >= 2 && magnitude <= 36) {
    for (size_t j = i + 1; j < t.size(); j++)
      if (DigitValue(t[j]) >= static_cast<int>(magnitude)) return false;
    return true;
  }
  return false;
}

enum ItemKind { kBracket, kTable, kPool };
// One token in source order. It keeps an index instead of its final code, because the codes depend
// on the number of table entries, which is known only when the whole text has been read.
struct Item {
  ItemKind kind;
  int q;         // kTable: 0 executable, 1 literal, 2 value looked up
  uint32_t ref;  // kBracket: the code byte; kTable: entry; kPool: string
};

// Works in two steps: Lex collects the items, the distinct texts and the distinct strings, then
// Emit numbers them and writes the image. The collections are not reset, so an object serves for
// one Run.
class Compiler {
 public:
  explicit Compiler(const std::string& text) : t_(text) {}

  bool Run(std::vector<uint8_t>* image, std::string* error) {
    if (!Lex()) {
      *error = "line " + std::to_string(line_) + ": " + error_;
      return false;
    }
    return Emit(image, error);
  }

 private:
  // Held by reference, so the text must outlive the compiler.
  const std::string& t_;
  size_t p_ = 0;
  int line_ = 1;
  std::string error_;
  std::vector<Item> items_;
  std::vector<std::string> texts_;
  std::map<std::string, uint32_t> textIndex_;
  std::vector<std::string> strings_;
  std::map<std::string, uint32_t> stringIndex_;

  // Returns -1 at the end without moving p_, which is why callers call Unget only after a real
  // byte. A CR followed by LF is not counted, as the LF will be; so each line end counts once.
  int Get() {
    if (p_ >= t_.size()) return -1;
    int c = static_cast<uint8_t>(t_[p_++]);
    if (c == '\n' || (c == '\r' && (p_ >= t_.size() || t_[p_] != '\n'))) line_++;
    return c;
  }
  // Mirrors the line count of Get: p_ now stands on the byte given back, so the one behind it is
  // at p_ + 1.
  void Unget() {
    p_--;
    int c = static_cast<uint8_t>(t_[p_]);
    if (c == '\n' || (c == '\r' && (p_ + 1 >= t_.size() || t_[p_ + 1] != '\n'))) line_--;
  }
  bool Fail(const std::string& what) {
    error_ = what;
    return false;
  }

  // Equal texts share one entry, which keeps the table small and lets Emit add up their uses.
  uint32_t Entry(const std::string& stored) {
    auto it = textIndex_.find(stored);
    if (it != textIndex_.end()) return it->second;
    uint32_t i = static_cast<uint32_t>(texts_.size());
    texts_.push_back(stored);
    textIndex_[stored] = i;
    return i;
  }
  // q is kept in the item and not in the entry, so foo, /foo and //foo share the stored text foo.
  void Table(int q, const std::string& stored) { items_.push_back({kTable, q, Entry(stored)}); }
  // Pools decoded bytes, so (A) and <41> become the same string.
  bool String(const std::string& bytes) {
    if (bytes.size() > PS_TOKEN_MAXSTRING) return Fail("string longer than 65535 bytes");
    auto it = stringIndex_.find(bytes);
    uint32_t k;
    if (it != stringIndex_.end()) {
      k = it->second;
    } else {
      k = static_cast<uint32_t>(strings_.size());
      strings_.push_back(bytes);
      stringIndex_[bytes] = k;
    }
    items_.push_back({kPool, 0, k});
    return true;
  }
  // c must be one of the four characters. Its position is added to VM_CODE_BRACKETS, so '{' gets
  // that code plus 2; being fixed, the code needs no table entry.
  void Bracket(int c) {
    static const char kBrackets[] = "[]{}";
    items_.push_back({kBracket, 0, static_cast<uint32_t>(VM_CODE_BRACKETS + (strchr(kBrackets, c) - kBrackets))});
  }

  bool Lex() {
    for (;;) {
      int c;
      do c = Get();
      while (c >= 0 && c <= 32);
      if (c < 0) return true;
      switch (c) {
        case '%':
          for (;;) {
            c = Get();
            if (c < 0 || c == '\n') break;
            if (c == '\r') {
              // A CR ends the comment too. The byte behind it is swallowed only if it is the LF of
              // the same line end; otherwise it belongs to the next token.
              int d = Get();
              if (d >= 0 && d != '\n') Unget();
              break;
            }
          }
          break;
        case '(':
          if (!StringLiteral()) return false;
          break;
        case '<': {
          int d = Get();
          if (d == '<') {
            Table(0, "<<");
          } else if (d == '~') {
            if (!ASCII85String()) return false;
          } else {
            // The byte read to tell the three forms apart is the first of the hexadecimal string,
            // so it goes back.
            if (d >= 0) Unget();
            if (!HexString()) return false;
          }
          break;
        }
        case '>': {
          int d = Get();
          if (d == '>') {
            Table(0, ">>");
            break;
          }
          if (d >= 0) Unget();
          NameOrNumber(c);
          break;
        }
        case '[':
        case ']':
        case '{':
        case '}':
          Bracket(c);
          break;
        default:
          NameOrNumber(c);
          break;
      }
    }
  }

  bool StringLiteral() {
    std::string s;
    int depth = 1;
    int c = Get();
    // At the top of each round c holds a byte that is read but not yet handled. A branch that has
    // already read ahead uses continue, to get past the Get at the bottom.
    for (;;) {
      if (c < 0) return Fail("string without its closing parenthesis");
      if (c == '(') {
        depth++;
        s += '(';
      } else if (c == ')') {
        if (--depth == 0) break;
        s += ')';
      } else if (c == '\r') {
        // Every line end inside a string is stored as one LF, whether it was CR, LF or both.
        s += '\n';
        int d = Get();
        if (d >= 0 && d != '\n') Unget();
      } else if (c == '\\') {
        c = Get();
        // The text ended behind a backslash; the top of the loop reports the open string.
        if (c < 0) continue;
        switch (c) {
          case 'n': s += '\n'; break;
          case 'r': s += '\r'; break;
          case 't': s += '\t'; break;
          case 'b': s += '\b'; break;
          case 'f': s += '\f'; break;
          case '\n': break;
          case '\r': {
            int d = Get();
            if (d >= 0 && d != '\n') Unget();
            break;
          }
          default:
            if (IsOctal(c)) {
              int value = c - '0';
              int digits = 1;
              for (;;) {
                c = Get();
                // The byte after the number has been read by now, so it stays in c for the next
                // round: \1012 gives octal 101, which is A, followed by a plain 2.
                if (digits == 3 || c < 0 || !IsOctal(c)) break;
                value = value * 8 + (c - '0');
                digits++;
              }
              // Three digits can exceed a byte; only the low eight bits stay, so \777 gives 255.
              s += static_cast<char>(value & 0xFF);
              continue;
            }
            // The backslash is dropped and the character kept. This also covers \( and \), which
            // therefore do not change depth.
            s += static_cast<char>(c);
            break;
        }
      } else {
        s += static_cast<char>(c);
      }
      c = Get();
    }
    return String(s);
  }

  bool HexString() {
    std::string s;
    // Holds the first digit of a pair, or -1 while none is waiting.
    int high = -1;
    for (;;) {
      int c = Get();
      if (c < 0) return Fail("hexadecimal string without its closing >");
      if (c <= 32) continue;
      if (c == '>') break;
      int v = HexValue(c);
      if (v < 0) v = 0;  // the scanner reads it as 0 too (and says so)
      if (high < 0) {
        high = v;
      } else {
        s += static_cast<char>(high * 16 + v);
        high = -1;
      }
    }
    // An odd last digit is completed with 0: <ABC> gives the bytes AB and C0.
    if (high >= 0) s += static_cast<char>(high * 16);
    return String(s);
  }

  bool ASCII85String() {
    std::string s;
    PSC_ASCII85Decode codec;
    PSC_ASCII85Decode_Init(&codec);
    uint8_t room[256];
    int r = PSC_OK;
    for (;;) {
      const uint8_t* in = reinterpret_cast<const uint8_t*>(t_.data()) + p_;
      PSCodecIO io{in, t_.size() - p_, 0, room, sizeof room, 0, 0};
      r = PSCodec_Process(&codec.head, &io);
      // Taken bytes go through Get and not simply onto p_, so that the line number stays right for
      // later errors.
      for (size_t i = 0; i < io.inUsed; i++) Get();
      s.append(reinterpret_cast<const char*>(room), io.outUsed);
      // A round that neither takes nor gives anything also ends the loop, which could otherwise
      // run forever on unfinished input.
      if (r != PSC_OK || (io.inUsed == 0 && io.outUsed == 0)) break;
    }
    PSCodec_Release(&codec.head);
    if (r != PSC_END) return Fail("ASCII85 string that does not end with ~>");
    return String(s);
  }

  void NameOrNumber(int c) {
    std::string text(1, static_cast<char>(c));
    if (c == '/') {
      int d = Get();
      if (d == '/')
        text += '/';
      else if (d >= 0)
        Unget();
    }
    // A token at the length limit stops without a delimiter, and what is left of it starts the
    // next token. Leading slashes count toward the limit.
    while (text.size() < PS_TOKEN_MAXNAME) {
      int d = Get();
      if (d < 0) break;
      if (IsDelimiter(d)) {
        // White space is used up with the token, CR LF as one; any other delimiter goes back
        // because it begins the next token.
        if (d <= 32) {
          if (d == '\r') {
            int e = Get();
            if (e >= 0 && e != '\n') Unget();
          }
        } else {
          Unget();
        }
        break;
      }
      text += static_cast<char>(d);
    }
    if (IsNumber(text)) {
      Table(1, text);
      return;
    }
    // foo gives q 0, /foo gives 1 and //foo gives 2, each with the body foo. /1 keeps a slash in
    // its stored text, since 1 alone would be scanned as a number.
    int q = 0;
    std::string body = text;
    if (text.size() >= 2 && text[0] == '/' && text[1] == '/') {
      q = 2;
      body = text.substr(2);
    } else if (text[0] == '/') {
      q = 1;
      body = text.substr(1);
    }
    // Scanned alone, the stored text must give this name back.
    Table(q, body.empty() || IsNumber(body) ? "/" + body : body);
  }

  // Writes the pool length, the string pool, the token count, the token table and then the codes.
  // Multi-byte fields have their low byte masked and the others plain.
  bool Emit(std::vector<uint8_t>* image, std::string* error) {
    uint32_t n = static_cast<uint32_t>(texts_.size());
    uint32_t s = static_cast<uint32_t>(strings_.size());
    if (n == 0) {
      // A table of one entry keeps an image of nothing but strings and brackets loadable.
      n = 1;
      texts_.push_back("0");
    }
    // Each entry takes three codes, one for each q, and each string takes one, so 3n + s codes are
    // needed.
    if (3u * n + s > VM_CODE_LIMIT) {
      *error = "too many distinct names, numbers and strings for one image (" + std::to_string(n) + " and " +
               std::to_string(s) + ")";
      return false;
    }
    // The most used entries take the smallest codes, most of them one byte.
    std::vector<uint32_t> uses(n, 0);
    // Executable uses weigh double because their codes form the lowest block, where a small slot
    // gains the most.
    for (const Item& it : items_)
      if (it.kind == kTable) uses[it.ref] += it.q == 0 ? 2 : 1;
    std::vector<uint32_t> order(n);
    for (uint32_t i = 0; i < n; i++) order[i] = i;
    // A stable sort leaves equally used entries in order of appearance, so the same text gives the
    // same image each time.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return uses[a] > uses[b]; });
    // The inverse of order: order gives the entry at a position, slot the position of an entry.
    std::vector<uint32_t> slot(n);
    for (uint32_t i = 0; i < n; i++) slot[order[i]] = i;

    std::vector<uint8_t>& out = *image;
    out.clear();
    // The string pool.
    std::vector<uint8_t> pool;
    pool.push_back(static_cast<uint8_t>((s & 0xFF) ^ PS_VMMASK_POOLCOUNT));
    pool.push_back(static_cast<uint8_t>(s >> 8));
    // The strings begin behind the two count bytes and s + 1 offsets of three bytes: for two
    // strings at 2 + 9 = 11. The extra offset marks the end of the last string.
    uint32_t offset = 2 + 3 * (s + 1);
    // The order is low, high, middle: 0x012345 is written as 45 (masked), 01, 23.
    auto putOffset = [&](uint32_t o) {
      pool.push_back(static_cast<uint8_t>((o & 0xFF) ^ PS_VMMASK_POOLOFFSET));
      pool.push_back(static_cast<uint8_t>(o >> 16));
      pool.push_back(static_cast<uint8_t>(o >> 8));
    };
    for (const std::string& str : strings_) {
      putOffset(offset);
      offset += static_cast<uint32_t>(str.size());
    }
    putOffset(offset);
    // Three bytes cannot hold a larger offset. The check comes before any string bytes are added
    // to the pool.
    if (offset > 0xFFFFFFu) {
      *error = "string pool larger than 16 MB";
      return false;
    }
    for (const std::string& str : strings_)
      for (char c : str) pool.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) ^ PS_VMMASK_POOLBYTE));
    uint32_t length = static_cast<uint32_t>(pool.size());
    out.push_back(static_cast<uint8_t>((length & 0xFF) ^ VM_MASK_POOLLENGTH));
    out.push_back(static_cast<uint8_t>(length >> 16));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.insert(out.end(), pool.begin(), pool.end());
    // The token table.
    out.push_back(static_cast<uint8_t>((n & 0xFF) ^ VM_MASK_TOKENCOUNT));
    out.push_back(static_cast<uint8_t>(n >> 8));
    // Written in slot order, because the codes below refer to positions in this table and not to
    // the order of appearance.
    for (uint32_t i = 0; i < n; i++) {
      const std::string& text = texts_[order[i]];
      out.push_back(static_cast<uint8_t>(text.size() ^ VM_MASK_TEXTLENGTH));
      for (char c : text) out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(c) ^ VM_MASK_TEXTBYTE));
    }
    // The codes.
    for (const Item& it : items_) {
      uint32_t code;
      if (it.kind == kBracket) {
        out.push_back(static_cast<uint8_t>(it.ref));
        continue;
      }
      // With n = 100, the entry in slot 5 has code 5 as executable, 105 as literal and 205 as
      // looked-up value; the first string has code 300.
      code = it.kind == kTable ? static_cast<uint32_t>(it.q) * n + slot[it.ref] : 3u * n + it.ref;
      if (code < VM_CODE_ONEBYTE) {
        out.push_back(static_cast<uint8_t>(code));
      } else {
        // The first byte carries the high part on top of VM_CODE_ONEBYTE and the second the low
        // part: code 0x0123 becomes VM_CODE_ONEBYTE + 1, then 0x23.
        out.push_back(static_cast<uint8_t>(VM_CODE_ONEBYTE + (code >> 8)));
        out.push_back(static_cast<uint8_t>(code & 0xFF));
      }
    }
    return true;
  }
};

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

}  // namespace

// The image is usable only when this returns true: a failure while reading the text leaves it
// untouched, one while writing may leave it empty. The error is set only on failure.
bool CompileTokens(const std::string& text, std::vector<uint8_t>* image, std::string* error) {
  Compiler compiler(text);
  return compiler.Run(image, error);
}

// Builds a 16-byte header of magic, version, kind, size and checksum, appends the compressed data,
// pads with zeros and enciphers the whole, header included. Size and checksum describe the plain
// bytes before compression.
std::vector<uint8_t> WrapImage(const std::vector<uint8_t>& plain, uint32_t kind, const uint16_t key[8]) {
  std::vector<uint8_t> out;
  Put32(out, VM_IMAGE_MAGIC);
  Put16(out, VM_IMAGE_VERSION);
  Put16(out, kind);
  Put32(out, static_cast<uint32_t>(plain.size()));
  Put32(out, static_cast<uint32_t>(crc32(0L, plain.data(), static_cast<uInt>(plain.size()))));

  auto codec = std::make_unique<PSC_LZWEncode>();
  PSC_LZWEncode_Init(codec.get(), PSC_LZW_COMPRESS, 1);
  uint8_t room[4096];
  size_t taken = 0;
  for (;;) {
    PSCodecIO io{plain.data() + taken, plain.size() - taken, 0, room, sizeof room, 0, 1};
    int r = PSCodec_Process(&codec->head, &io);
    taken += io.inUsed;
    // Appended before the result is tested, since the call that ends the stream can still deliver
    // bytes.
    out.insert(out.end(), room, room + io.outUsed);
    if (r != PSC_OK) break;
  }
  PSCodec_Release(&codec->head);

  // IDEA works on blocks of 8 bytes, so the data must be filled up before it is enciphered in
  // place.
  size_t padded = IDEA_PaddedSize(out.size());
  out.resize(padded, 0);
  IDEA_EncryptBytes(out.data(), out.size(), out.data(), out.size(), key);
  return out;
}

}  // namespace vmwriter
