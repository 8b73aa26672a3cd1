// The engine's DVI output as a standalone DVI file: the buffer's commands copied one by one, with a
// font definition before each font's first use, each page's colour stack and background as
// specials, the bop back-pointers of the new file and a postamble with every font.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "dvi/dvidoc.h"
#include "dvi/dvidraw.h"
#include "dvi/dviexport.h"
#include "dvi/dviview.h"
#include "dvifile/dviformat.h"
#include "pskernel/psmessage.h"

namespace {

// A font number at or above this has no slot in flags_: its commands are still copied, with an
// error message, but the exporter neither defines it nor lists it in the postamble.
constexpr int kFontSlots = 4096;
// kUsed is set by a selection, kDefined once a definition is in the file, copied or generated.
// Either bit brings the font into the postamble.
constexpr uint8_t kUsed = 1, kDefined = 2;

class Exporter {
 public:
  // Header and file are borrowed: the caller opens and closes out. end is exclusive, and Byte
  // lowers it when the engine gives less than announced.
  Exporter(DVIBUF_Header* header, int64_t end, FILE* out) : header_(header), end_(end), out_(out) {}

  // Copies the whole buffer and writes the postamble; false when a write failed.
  bool Run();
  // A position in the engine's buffer, not the size of the file, which also holds added specials
  // and definitions.
  int64_t Consumed() const { return pos_; }

 private:
  // ---- The buffer ----
  int Byte() {
    if (pos_ >= end_) return -1;
    // The chunk is a window into the engine's memory, fetched again whenever pos_ falls outside
    // it. chunkLen_ starts at 0, so the first call fetches.
    if (pos_ < chunkAt_ || pos_ >= chunkAt_ + chunkLen_) {
      const uint8_t* p = nullptr;
      int32_t n = DVIBUF_Get(header_, pos_, &p);
      if (n <= 0 || !p) {
        // With end_ lowered, later reads and copies stop here too, and Run goes on to the
        // postamble.
        end_ = pos_;  // the engine gives no more
        return -1;
      }
      chunk_ = p;
      chunkAt_ = pos_;
      chunkLen_ = n;
    }
    return chunk_[pos_++ - chunkAt_];
  }
  // An n-byte big-endian number; all bits set past the end of the buffer.
  uint32_t Number(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
      int c = Byte();
      // As a font number this value fails the kFontSlots test, so a number cut short never indexes
      // flags_.
      if (c < 0) return 0xFFFFFFFFu;
      v = v << 8 | static_cast<uint32_t>(c);
    }
    return v;
  }
  // Copies n bytes (fewer at the end of the buffer) to the file.
  void Copy(uint64_t n) {
    while (n > 0 && pos_ < end_) {
      // Byte is called just to bring the chunk under pos_, and the step it took is undone below.
      // With 4 bytes left in the chunk, a copy of 10 writes 4, fetches, then writes 6.
      if (Byte() < 0) return;
      pos_--;
      // The end_ term is needed because a chunk may reach beyond the last whole page.
      int64_t run = std::min<int64_t>({static_cast<int64_t>(n), chunkAt_ + chunkLen_ - pos_, end_ - pos_});
      Write(chunk_ + (pos_ - chunkAt_), static_cast<size_t>(run));
      pos_ += run;
      n -= static_cast<uint64_t>(run);
    }
  }

  // ---- The file ----
  void Write(const void* bytes, size_t n) {
    // The first failure is final: later writes do nothing, so callers need not check each one.
    if (failed_ || n == 0) return;
    if (fwrite(bytes, 1, n, out_) != n) failed_ = true;
    // The back-pointers are taken from this count, so all output has to pass through Write.
    outPos_ += static_cast<int64_t>(n);
  }
  void Put(uint32_t v, int n) {
    uint8_t b[4];
    // Most significant byte first: 258 in two bytes gives 01 02. n may be at most 4, the size of
    // b.
    for (int i = 0; i < n; i++) b[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
    Write(b, static_cast<size_t>(n));
  }
  void WriteFontDef(uint32_t number);
  void WriteSpecial(const std::string& text);
  void DefineWhenNeeded(uint32_t number) {
    if (number < kFontSlots && !(flags_[number] & kDefined)) WriteFontDef(number);
  }
  const char* ColorStack(int page) const {
    if (!header_->colorstacks || page < 0 || page >= header_->pages) return nullptr;
    return header_->colorstacks[page];
  }

  void PageStart();
  void PageEnd();
  void Postamble();
  void CodeMessage(const char* what, int code) {
    char text[64];
    snprintf(text, sizeof text, "%s: %d(%x)", what, code, code);
    PS_message("ERROR: ", text);
  }

  DVIBUF_Header* header_;
  int64_t pos_ = 0, end_;
  const uint8_t* chunk_ = nullptr;
  int64_t chunkAt_ = 0, chunkLen_ = 0;
  FILE* out_;
  bool failed_ = false;
  int64_t outPos_ = 0;
  int page_ = 0;
  int32_t bops_ = 0;
  // Written in four bytes, -1 becomes FFFFFFFF, the format's sign that no page comes before.
  int64_t previousBop_ = -1;
  // Replaced by the preamble's own id, so that the postamble repeats the same one.
  int id_ = 2;
  uint8_t flags_[kFontSlots] = {};
  // The colour stack as the page's copied specials leave it: what the last page pops.
  std::vector<char> running_ = std::vector<char>(COLOR_STACK_AREA, 0);
};

// The entries of a colour stack text, bottom first.
std::vector<std::string> Entries(const char* text) {
  // "Default:red:blue" gives three entries. A text without a colon gives one, even when empty, so
  // entries[0] can be read without a test.
  std::vector<std::string> out;
  std::string s = text;
  size_t start = 0;
  for (;;) {
    size_t colon = s.find(':', start);
    out.push_back(s.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

void Exporter::WriteFontDef(uint32_t number) {
  TeXFontInfo info{};
  // On failure nothing is written and kDefined stays clear, so the next selection and the
  // postamble try again.
  if (!GetTeXFontInfo(number, &info)) {
    PS_message("ERROR: ", "can't retrieve font info...");
    return;
  }
  // Ends a name that fills its field, so that strlen stays inside it.
  info.name[sizeof info.name - 1] = 0;
  size_t len = strlen(info.name);
  // Callers pass numbers below kFontSlots, so two bytes are enough for the long form.
  if (number <= 255) {
    Put(DVI_OP_FNT_DEF1, 1);
    Put(number, 1);
  } else {
    Put(DVI_OP_FNT_DEF1 + 1, 1);
    Put(number, 2);
  }
  Put(info.checksum, 4);
  Put(static_cast<uint32_t>(info.scaled), 4);
  Put(info.designsize, 4);
  // The area length is zero: the whole name goes into the name part.
  Put(0, 1);
  Put(static_cast<uint32_t>(len), 1);
  Write(info.name, len);
  PS_message("Define Font: ", info.name);
  flags_[number] |= kDefined;
}

void Exporter::WriteSpecial(const std::string& text) {
  size_t n = text.size();
  // The shortest form that holds the length is taken: 300 bytes need the two-byte form, with
  // length 01 2C.
  if (n <= 0xFF) {
    Put(DVI_OP_XXX1, 1);
    Put(static_cast<uint32_t>(n), 1);
  } else if (n <= 0xFFFF) {
    Put(DVI_OP_XXX1 + 1, 1);
    Put(static_cast<uint32_t>(n), 2);
  } else if (n <= 0xFFFFFF) {
    Put(DVI_OP_XXX1 + 2, 1);
    Put(static_cast<uint32_t>(n), 3);
  } else {
    Put(DVI_OP_XXX4, 1);
    Put(static_cast<uint32_t>(n), 4);
  }
  Write(text.data(), n);
  PS_message("xxspecial: ", text.c_str());
}

void Exporter::PageStart() {
  // Taken before the opcode is written, since back-pointers must point at the bop itself.
  int64_t here = outPos_;
  Put(DVI_OP_BOP, 1);
  Copy(40);
  Number(4);  // the buffer's back-pointer: the new file has its own
  Put(static_cast<uint32_t>(previousBop_), 4);
  previousBop_ = here;
  bops_++;
  // page_ counts the eops passed, which makes it the index into the header's page tables.
  if (header_->backgrounds && page_ < header_->pages && header_->backgrounds[page_])
    WriteSpecial(std::string("background ") + header_->backgrounds[page_]);
  const char* stack = ColorStack(page_);
  snprintf(running_.data(), running_.size(), "%s", stack ? stack : "Default");
  if (stack) {
    PS_message("Load Color Stack: ", stack);
    std::vector<std::string> entries = Entries(stack);
    // The bottom entry is set, not pushed, and Default needs no special. "red:blue" gives "color
    // red" and "color push blue"; PageEnd then has just one pop to write.
    if (strcasecmp(entries[0].c_str(), "Default") != 0) WriteSpecial("color " + entries[0]);
    for (size_t i = 1; i < entries.size(); i++) WriteSpecial("color push " + entries[i]);
  }
}

void Exporter::PageEnd() {
  page_++;
  // The next page starts from the stack this one ends with; after the last page, that is the
  // stack its own specials leave.
  const char* stack = page_ < header_->pages      ? ColorStack(page_)
                      : strchr(running_.data(), ':') ? running_.data()
                                                     : nullptr;
  if (stack) {
    PS_message("Wrap Color Stack: ", stack);
    // The bottom entry is never popped: "Default:red:blue" ends with two pops. They go before the
    // eop to belong to this page, and the next PageStart pushes its entries anew.
    size_t entries = Entries(stack).size();
    for (size_t i = 1; i < entries; i++) WriteSpecial("color pop");
  }
  Put(DVI_OP_EOP, 1);
}

void Exporter::Postamble() {
  int64_t post = outPos_;
  Put(DVI_OP_POST, 1);
  Put(static_cast<uint32_t>(previousBop_), 4);
  Put(header_->num, 4);
  Put(header_->den, 4);
  Put(header_->mag, 4);
  // Fixed values for the tallest page, the widest page and the deepest stack; the copy does not
  // measure them.
  Put(65536, 4);
  Put(65536, 4);
  Put(1024, 2);
  Put(static_cast<uint32_t>(bops_), 2);
  for (uint32_t n = 0; n < kFontSlots; n++)
    if (flags_[n]) WriteFontDef(n);
  Put(DVI_OP_POST_POST, 1);
  Put(static_cast<uint32_t>(post), 4);
  Put(static_cast<uint32_t>(id_), 1);
  Put(0xDFDFDFDFu, 4);
}

bool Exporter::Run() {
  // Nothing in the stream marks where a command begins, so a branch must take exactly its opcode's
  // parameters, or the next parameter byte would be read as an opcode.
  for (int op; (op = Byte()) >= 0;) {
    const uint8_t code = static_cast<uint8_t>(op);
    if (op <= DVI_OP_PUT_RULE || op == DVI_OP_NOP || op == DVI_OP_PUSH || op == DVI_OP_POP ||
        (op >= DVI_OP_RIGHT1 && op < DVI_OP_FNT_NUM_0)) {
      // set_char, set, put and their rules, nop, push, pop and the movements: copied as they are
      Put(code, 1);
      Copy(static_cast<uint64_t>(DVI_ParameterBytes(op)));
    } else if (op == DVI_OP_BOP) {
      PageStart();
    } else if (op == DVI_OP_EOP) {
      PageEnd();
    } else if (op >= DVI_OP_FNT_NUM_0 && op < DVI_OP_FNT1) {
      uint32_t n = static_cast<uint32_t>(op - DVI_OP_FNT_NUM_0);
      // The definition has to come out before the selection that needs it.
      DefineWhenNeeded(n);
      flags_[n] |= kUsed;
      Put(code, 1);
    } else if (op >= DVI_OP_FNT1 && op < DVI_OP_XXX1) {
      int k = DVI_ParameterBytes(op);
      uint32_t n = Number(k);
      if (n < kFontSlots) {
        DefineWhenNeeded(n);
        flags_[n] |= kUsed;
      } else {
        PS_message("ERROR: ", "font selection number is out of range");
      }
      Put(code, 1);
      Put(n, k);
    } else if (op >= DVI_OP_XXX1 && op <= DVI_OP_XXX4) {
      int k = DVI_ParameterBytes(op);
      uint32_t length = Number(k);
      Put(code, 1);
      Put(length, k);
      // Texts that could be colour specials are held in memory, because the running stack must
      // follow them; others are streamed through.
      if (length >= 5 && length < COLOR_STACK_AREA) {
        std::string text;
        for (int c; text.size() < length && (c = Byte()) >= 0;) text += static_cast<char>(c);
        Write(text.data(), text.size());
        // The character after "color" must be a blank or lower, so "colorful" does not count.
        // "color push red" is applied as "push red".
        if (text.compare(0, 5, "color") == 0 && (text.size() == 5 || static_cast<signed char>(text[5]) <= 32))
          DVI_ColorTextApply(running_.data(), COLOR_STACK_AREA, text.c_str() + (text.size() > 5 ? 6 : 5));
      } else {
        Copy(length);
      }
    } else if (op >= DVI_OP_FNT_DEF1 && op <= DVI_OP_FNT_DEF4) {
      int k = DVI_ParameterBytes(op);
      uint32_t n = Number(k);
      // Marked so that a later selection does not generate a second definition.
      if (n < kFontSlots)
        flags_[n] |= kDefined;
      else
        PS_message("ERROR: ", "font definition number is out of range");
      Put(code, 1);
      Put(n, k);
      Copy(12);
      // The two initialisers run in order, so the area length is read before the name length.
      int area = Byte(), name = Byte();
      // Leaving the loop still leads to the postamble.
      if (area < 0 || name < 0) break;
      Put(static_cast<uint32_t>(area), 1);
      Put(static_cast<uint32_t>(name), 1);
      Copy(static_cast<uint64_t>(area + name));
    } else if (op == DVI_OP_PRE) {
      Put(code, 1);
      int id = Byte();
      if (id < 0) break;
      id_ = id;
      Put(static_cast<uint32_t>(id), 1);
      Copy(12);
      int k = Byte();
      if (k < 0) break;
      Put(static_cast<uint32_t>(k), 1);
      Copy(static_cast<uint64_t>(k));
    } else if (op == DVI_OP_POST || op == DVI_OP_POST_POST) {
      CodeMessage("Missplaced DVI code", op);
    } else if (op == DVI_OP_POST_POST + 1 || op == DVI_OP_POST_POST + 2) {  // 250, 251: undefined
      CodeMessage("Unsupported DVI code", op);
      Put(code, 1);
    } else if (op == XDV_OP_NATIVE_FONT_DEF) {
      uint32_t n = Number(4);
      if (n < kFontSlots)
        flags_[n] |= kDefined;
      else
        PS_message("ERROR: ", "font definition number is out of range");
      Put(code, 1);
      Put(n, 4);
      Copy(4);
      // These flags also decide how long the command's tail is.
      uint32_t fontFlags = Number(2);
      Put(fontFlags, 2);
      int len = Byte();
      if (len < 0) break;
      Put(static_cast<uint32_t>(len), 1);
      Copy(static_cast<uint64_t>(len));
      Copy(4);
      // Each of these bits adds one four-byte parameter: flags 0x1200 mean 8 more bytes.
      for (uint32_t bit : {0x0200u, 0x1000u, 0x2000u, 0x4000u})
        if (fontFlags & bit) Copy(4);
    } else if (op == XDV_OP_GLYPHS || op == XDV_OP_TEXT_AND_GLYPHS) {
      Put(code, 1);
      if (op == XDV_OP_TEXT_AND_GLYPHS) {
        uint32_t t = Number(2);
        Put(t, 2);
        // The count is in two-byte units. The mask bounds it when Number ran into the end of the
        // buffer.
        Copy(2ull * (t & 0xFFFF));
      }
      Copy(4);
      uint32_t g = Number(2);
      Put(g, 2);
      // Ten bytes for each glyph: 3 glyphs take 30.
      Copy(10ull * (g & 0xFFFF));
    } else {
      CodeMessage("Unknown DVI code", op);
      Put(code, 1);
    }
    if (failed_) return false;
  }
  Postamble();
  return !failed_;
}

}  // namespace

int64_t Export_DVI_File(DVI_Document* doc, const char* path) {
  PS_message("Exporting DVI File: ", path ? path : "");
  // A document of an engine since unloaded or replaced has no buffer any more.
  DVIBUF_Header* header = doc ? doc->dvibuf : nullptr;
  // Only the pointers are compared; the header's fields must not be read before this test has
  // passed.
  if (!header || header != DVI_EngineHeader()) {
    PS_message("ERROR: ", "There is no DVI Buffer");
    return 0;
  }
  // Only whole pages: the page being typeset stays out of the file.
  int64_t end = header->total;
  // The entry after the last whole page is where that page ends: with 3 pages, offsets[3] = 8200
  // and a total of 9000, copying stops at 8200.
  if (header->offsets && header->pages >= 0 && header->offsets[header->pages] < end)
    end = header->offsets[header->pages];
  FILE* out = path && *path ? fopen(path, "wb") : nullptr;
  if (!out) {
    PS_message("ERROR: Can't create DVI file: ", path ? path : "");
    return 0;
  }
  Exporter exporter(header, end, out);
  bool written = exporter.Run();
  // Output is buffered, so a full disk may show only at the flush or the close. Each result has
  // its own variable so that fclose runs in every case.
  bool flushed = fflush(out) == 0 && !ferror(out);
  bool closed = fclose(out) == 0;
  if (!written || !flushed || !closed) {
    PS_message("ERROR: Can't write DVI file: ", path);
    return 0;
  }
  return exporter.Consumed();
}
