/*
 * Splits a growing DVI byte stream into whole pages. Feed appends new bytes to pending_, measures
 * the command at at_ with CommandLength and hands it to Command. Font definitions go into fonts_;
 * a page's other commands are copied into page_ until its eop moves it to done_, which TakePages
 * empties. The colour stack and the background live on from page to page, so a page can be
 * rendered without reading those before it. After the postamble or a Fail, Feed ignores its input.
 */
#include "pages.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace quelt {
namespace {

constexpr size_t kSpecialMax = size_t{1} << 24;  // a special's bytes, at most
constexpr int kDepthMax = 65536;
constexpr size_t kStackMax = 10240, kStackEntries = 512;

// The first byte is the highest: 01 02 with n = 2 gives 258. Callers pass an n of 1 to 4, which
// the 32 bits can hold.
uint32_t BE(const uint8_t* b, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | b[i];
  return v;
}

// Control characters count as blanks too. The unsigned casts keep bytes from 128 up, as in UTF-8
// text, from comparing as negative and being cut.
std::string Trim(std::string s) {
  size_t a = 0;
  while (a < s.size() && static_cast<unsigned char>(s[a]) <= 32) a++;
  size_t e = s.size();
  while (e > a && static_cast<unsigned char>(s[e - 1]) <= 32) e--;
  return s.substr(a, e - a);
}

}  // namespace

size_t CommandLength(const uint8_t* b, size_t size) {
  if (size == 0) return 0;
  uint8_t op = b[0];
  size_t n = 0;
  // Commands without parameters: characters 0 to 127, nop, eop, push, pop, w0, x0, y0, z0 and the
  // 64 short font selections.
  if (op <= 127 || op == 138 || op == 140 || op == 141 || op == 142 || op == 147 || op == 152 || op == 161 ||
      op == 166 || (op >= 171 && op <= 234)) {
    n = 1;
  } else if (op >= 128 && op <= 131) {
    // In each group of four, the first command takes one parameter byte and the last four: 130 is
    // 1 + (130 - 127) = 4 bytes long.
    n = 1u + (op - 127u);
  } else if (op >= 133 && op <= 136) {
    n = 1u + (op - 132u);
  } else if (op == 132 || op == 137) {
    n = 9;
  } else if (op == 139) {
    // A bop: the code, ten counts of four bytes and a four-byte back pointer.
    n = 45;
  } else if (op >= 143 && op <= 146) {
    n = 1u + (op - 142u);
  } else if (op >= 148 && op <= 151) {
    n = 1u + (op - 147u);
  } else if (op >= 153 && op <= 156) {
    n = 1u + (op - 152u);
  } else if (op >= 157 && op <= 160) {
    n = 1u + (op - 156u);
  } else if (op >= 162 && op <= 165) {
    n = 1u + (op - 161u);
  } else if (op >= 167 && op <= 170) {
    n = 1u + (op - 166u);
  } else if (op >= 235 && op <= 238) {
    n = 1u + (op - 234u);
  } else if (op >= 239 && op <= 242) {
    int k = op - 238;
    if (size < 1u + k) return 0;
    uint64_t length = BE(b + 1, k);
    // This 0 looks like an incomplete command, so Feed tests the length again to tell the two
    // apart.
    if (length > kSpecialMax) return 0;
    n = 1 + k + static_cast<size_t>(length);
  } else if (op >= 243 && op <= 246) {
    int k = op - 242;
    // The number's k bytes and 12 bytes of checksum and sizes come before the two lengths of area
    // and name. For 243, k is 1 and at is 14; with an area of 0 and a name of 5 bytes the command
    // has 21.
    size_t at = 1 + k + 12;
    if (size < at + 2) return 0;
    n = at + 2 + b[at] + b[at + 1];
  } else {
    return 0;
  }
  // A nonzero result promises that every parameter lies within size; Command reads them without
  // further checks.
  return n <= size ? n : 0;
}

// The top entry is the text after the last colon. "push red" turns "Default" into "Default:red",
// "pop" cuts it back, and other text replaces the top entry alone.
void ApplyColor(std::string& stack, const std::string& colour) {
  std::string s = Trim(colour);
  size_t last = stack.rfind(':');
  std::string below = last == std::string::npos ? std::string() : stack.substr(0, last + 1);
  if (strncasecmp(s.c_str(), "push", 4) == 0) {
    std::string entry = Trim(s.substr(4));
    size_t entries = 1 + std::count(stack.begin(), stack.end(), ':');
    // A push past the limits replaces the top entry instead; if even that is too long, the stack
    // stays as it is.
    if (entries < kStackEntries && stack.size() + entry.size() + 2 <= kStackMax)
      stack += ':' + entry;
    else if (below.size() + entry.size() < kStackMax)
      stack = below + entry;
  } else if (strncasecmp(s.c_str(), "pop", 3) == 0) {
    if (last != std::string::npos) stack.resize(last);
  } else if (below.size() + s.size() < kStackMax) {
    stack = below + s;
  }
}

PageReader::State PageReader::Fail(const std::string& why) {
  state_ = kBad;
  char where[48];
  // at_ moves only after a command has succeeded, so the position is where the refused command
  // starts.
  snprintf(where, sizeof where, " at byte %lld", static_cast<long long>(consumed()));
  error_ = why + where;
  return state_;
}

PageReader::State PageReader::Feed(const uint8_t* bytes, size_t size) {
  if (state_ != kReading) return state_;
  pending_.insert(pending_.end(), bytes, bytes + size);
  while (state_ == kReading) {
    const uint8_t* b = pending_.data() + at_;
    size_t n = pending_.size() - at_;
    if (n == 0) break;
    if (preamble_.empty()) {
      if (b[0] != 247) return Fail("no DVI preamble");
      // The first 15 bytes hold the fixed fields, the last of them the comment's length; the whole
      // preamble is awaited before anything is stored in preamble_.
      if (n < 15) break;
      if (b[1] != 2) return Fail("DVI version is not 2");
      num_ = BE(b + 2, 4), den_ = BE(b + 6, 4), mag_ = BE(b + 10, 4);
      if (!num_ || !den_ || !mag_ || num_ > 0x7FFFFFFF || den_ > 0x7FFFFFFF || mag_ > 0x7FFFFFFF)
        return Fail("bad DVI units");
      size_t length = 15u + b[14];
      if (n < length) break;
      preamble_.assign(b, b + length);
      at_ += length;
      continue;
    }
    uint8_t op = b[0];
    if (op == 248) {  // the postamble: the run has written its last page
      if (inPage_) return Fail("postamble inside a page");
      state_ = kEnded;
      break;
    }
    size_t length = CommandLength(b, n);
    if (length == 0) {
      // A command that is not whole yet, or none at all.
      if (op > 246) return Fail("unknown DVI command " + std::to_string(op));
      // Fails as soon as the length bytes are in, without buffering a special that would be
      // refused anyway.
      if (op >= 239 && op <= 242 && n >= 1u + (op - 238u) && BE(b + 1, op - 238) > kSpecialMax)
        return Fail("special too long");
      // The longest valid command, a special with four length bytes, has 2^24 + 5 bytes; with more
      // than this pending, waiting cannot help.
      if (n > kSpecialMax + 64) return Fail("command too long");
      break;
    }
    if (!Command(b, n, &length)) return state_;
    at_ += length;
  }
  // Drop what is parsed (the page being read holds its own copy).
  if (at_ > 0) {
    // base_ grows by just what is erased, so consumed() gives the same position before and after.
    base_ += static_cast<int64_t>(at_);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(at_));
    at_ = 0;
  }
  return state_;
}

// Needs the nonzero length CommandLength gave for b. A false return means Fail has already set the
// state and the error.
bool PageReader::Command(const uint8_t* b, size_t, size_t* length) {
  uint8_t op = b[0];
  size_t n = *length;
  if (op >= 243 && op <= 246) {  // a font definition: kept apart, out of the page
    int k = op - 242;
    uint32_t number = BE(b + 1, k);
    FontDef f;
    f.checksum = BE(b + 1 + k, 4);
    f.scaled = BE(b + 5 + k, 4);
    f.design = BE(b + 9 + k, 4);
    // The name starts after the code, k number bytes, 12 bytes and two lengths, at 15 + k; area
    // and name follow each other there.
    f.name.assign(reinterpret_cast<const char*>(b + 15 + k), b[13 + k] + b[14 + k]);
    if (f.name.empty() || f.name.find('\0') != std::string::npos || f.name.size() > 255) {
      Fail("bad font name");
      return false;
    }
    auto it = fonts_.find(number);
    if (it != fonts_.end()) {
      if (!(it->second == f)) {
        Fail("font " + std::to_string(number) + " defined twice");
        return false;
      }
    } else {
      fonts_[number] = f;
      // Gathers until the next eop, so a font defined between two pages is listed with the later
      // one. An identical repeat is accepted but not listed again.
      definedBetween_.push_back(number);
    }
    return true;
  }
  if (!inPage_) {
    if (op == 138) return true;  // nop
    if (op != 139) {
      Fail("DVI command " + std::to_string(op) + " outside a page");
      return false;
    }
    inPage_ = true;
    depth_ = 0;
    page_ = ShippedPage{};
    page_.count0 = static_cast<int32_t>(BE(b + 1, 4));
    // Taken at the bop, before the page's own colour specials change stack_.
    page_.colorstack = stack_ == "Default" ? std::string() : stack_;
    page_.bytes.assign(b, b + n);
    return true;
  }
  switch (op) {
    case 139:
      Fail("bop inside a page");
      return false;
    case 141:
      if (++depth_ > kDepthMax) {
        Fail("DVI stack too deep");
        return false;
      }
      break;
    case 142:
      if (--depth_ < 0) {
        Fail("pop of an empty DVI stack");
        return false;
      }
      break;
    default:
      break;
  }
  if ((op >= 171 && op <= 238)) {
    // Codes 171 to 234 carry the font number themselves, 171 being font 0; the later ones have it
    // in their parameters.
    uint32_t number = op <= 234 ? op - 171u : BE(b + 1, op - 234);
    if (!fonts_.count(number)) {
      Fail("font " + std::to_string(number) + " used before its definition");
      return false;
    }
  }
  if (op >= 239 && op <= 242) {
    int k = op - 238;
    std::string text(reinterpret_cast<const char*>(b + 1 + k), n - 1 - k);
    // The keyword must end in a blank or with the text, so "colorful" is no colour command. These
    // specials still go into the page's bytes below.
    if (text.size() >= 5 && strncasecmp(text.c_str(), "color", 5) == 0 &&
        (text.size() == 5 || static_cast<unsigned char>(text[5]) <= 32))
      ApplyColor(stack_, text.size() > 5 ? text.substr(6) : std::string());
    else if (text.size() >= 10 && strncasecmp(text.c_str(), "background", 10) == 0 &&
             (text.size() == 10 || static_cast<unsigned char>(text[10]) <= 32))
      background_ = Trim(text.substr(10));
  }
  page_.bytes.insert(page_.bytes.end(), b, b + n);
  if (op == 140) {
    if (depth_ != 0) {
      Fail("page ends inside a group of its DVI stack");
      return false;
    }
    inPage_ = false;
    page_.defined = std::move(definedBetween_);
    definedBetween_.clear();
    page_.background = background_;
    // Feed has not moved at_ past this eop yet, so its length is added here.
    page_.fileEnd = consumed() + static_cast<int64_t>(n);
    done_.push_back(std::move(page_));
    page_ = ShippedPage{};
    pagesRead_++;
  }
  return true;
}

std::vector<ShippedPage> PageReader::TakePages() {
  std::vector<ShippedPage> out;
  out.swap(done_);
  return out;
}

}  // namespace quelt
