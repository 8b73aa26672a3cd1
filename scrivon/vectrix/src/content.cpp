// Content streams re-tokenised: PDF operators as executable names, operands as data, XObjects
// embedded where they are used and inline images with their data as hex text.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "names.h"
#include "vectrix/jpx.h"
#include "vectrix/vectrix.h"

// Copies PDF content streams to the output token by token, so that nothing but known operators
// goes out as executable names. Write_Page_Contents feeds each stream to Copy_Content_Stream,
// which runs a fresh ContentCopier over the decoded data. The copier holds back one token, because
// a name followed by Do is replaced by the XObject itself, and BI hands over to a separate path
// that reads the image's dictionary and then its raw data from the same file. Binary data becomes
// hex text on the way out, with the filters, parameters and length in the dictionary changed to
// match, so dictionary and data must be changed together.
bool V_IsOperator(uint32_t id);

namespace {

// True for a name equal to either id, so that a key's short and long forms are tested in one call.
// Executable names match as well as literal ones, which the ImageMask test needs for true and
// false.
bool Is(const PSObject& o, uint32_t a, uint32_t b) { return V_IsName(o) && (o.value.u == a || o.value.u == b); }
// The zero byte counts as white space, as it does in PDF. The -1 of PS_getc at the end of the data
// does not, so callers test for it themselves.
bool IsSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }

// A literal name of a content stream with its #xx escapes decoded, as the reader decodes the
// names of objects.
uint32_t DecodeName(uint32_t id) {
  const char* text = PS_namestring(id);
  if (!strchr(text, '#')) return id;
  std::string out;
  for (const char* p = text; *p; p++) {
    // A # counts as an escape only when two hex digits follow, otherwise it stays as it is. For
    // example, A#42 gives A and then 4 << 4 | 2 = 66, the letter B.
    if (*p == '#' && PS_HexValue[static_cast<uint8_t>(p[1])] < 16 && PS_HexValue[static_cast<uint8_t>(p[2])] < 16) {
      out += static_cast<char>(PS_HexValue[static_cast<uint8_t>(p[1])] << 4 | PS_HexValue[static_cast<uint8_t>(p[2])]);
      p += 2;
    } else {
      out += *p;
    }
  }
  uint32_t decoded = PS_namen(out.data(), out.size(), 1);
  // When no name can be made from the decoded bytes, the undecoded one is kept, so the caller
  // always gets a usable id back.
  return decoded ? decoded : id;
}

// One token of a content stream, written as the stream's operand or operator.
void WriteToken(const PSObject& t, const char* operator_end) {
  // operator_end applies to executable names only. Run passes a line end, so each operator closes
  // its line, while inline image entries pass a space; operands are followed by a space either
  // way.
  if (PS_type(&t) == PS_MARK) {  // the scanner's "["
    Vectrix_Write("[ ");
    return;
  }
  if (V_IsExecName(t)) {
    Vectrix_Write(PS_namestring(t.value.u));
    Vectrix_Write(operator_end);
    return;
  }
  // Procedures have no place in content: their elements are written as data in an array.
  PSObject data = PS_makeliteral(t);
  Write_PS_Value(&data, 0);
  Vectrix_Write(" ");
}

// ---- Inline images ------------------------------------------------------------------------------

// A key's value in an inline image dictionary: one token, or a bracketed group of them.
struct InlineValue {
  // Brackets are stored as tokens too: [/A85 /Fl] is held as four tokens, the opening bracket
  // first and the closing one last. ReadValue stores the first token before it checks anything, so
  // a value in an entry is not empty.
  std::vector<PSObject> tokens;
  bool Group() const { return tokens.size() > 1; }
  // The first literal name of the value.
  const PSObject* FirstName() const {
    // Brackets and other executable names are passed over, so /Fl and [/Fl /DCT] both give Fl.
    // Null when the value holds no literal name.
    for (const PSObject& t : tokens)
      if (V_IsName(t) && !V_IsExecName(t)) return &t;
    return nullptr;
  }
};

struct InlineEntry {
  PSObject key;
  InlineValue value;
};

// Copies one stream. Invariant: at most one token is held in pending_token_, and it goes out
// before anything that follows it, unless Do consumes it as the name of an XObject.
class ContentCopier {
 public:
  ContentCopier(PSFile* file, PSDict* xobjects) : file_(file), xobjects_(xobjects) {}
  void Run();

 private:
  // PS_token's result 0 means a token was read; any other result ends the loops that call this.
  bool Next(PSObject* t) { return PS_token(file_, t, 1) == 0; }
  void Flush() {
    if (pending_) WriteToken(pending_token_, "\n");
    pending_ = false;
  }
  void EmbedXObject(uint32_t name);
  void CopyInlineImage();
  bool ReadValue(InlineValue* value, PSObject first);
  void CopyToEI(bool copy);
  void HexToEI();
  bool FlateHex();

  PSFile* file_;
  PSDict* xobjects_;
  bool pending_ = false;
  PSObject pending_token_{};
};

// Each token is held until the next one is seen. In "/Im0 Do" the name is still unwritten when Do
// arrives, so both can be replaced by the embedded object.
void ContentCopier::Run() {
  PSObject t{};
  while (!Vectrix_OutputFailed() && Next(&t)) {
    // Only literal names are decoded. Operators are compared by id exactly as the scanner
    // delivered them.
    if (V_IsName(t) && !(t.tag & PS_EXEC)) t.value.u = DecodeName(t.value.u);
    if (V_IsExecName(t)) {
      uint32_t id = t.value.u;
      if (id == VN.endstream) break;
      // The unknown name is dropped, but the operands before it stay in the output and the held
      // token stays held.
      if (!V_IsOperator(id)) {
        PS_message("WARNING: Not a PDF operator: ", Vectrix_CommentName(id));
        continue;
      }
      // Without an XObject dictionary, or when the operand before it is not a literal name, Do
      // falls through and is copied like any other operator.
      if (id == VN.Do && xobjects_ && pending_ && V_IsName(pending_token_) && !V_IsExecName(pending_token_)) {
        pending_ = false;
        EmbedXObject(pending_token_.value.u);
        continue;
      }
      if (id == VN.BI) {
        // The held operand or operator belongs before the image, so it must go out before
        // CopyInlineImage writes its own BI.
        Flush();
        CopyInlineImage();
        continue;
      }
    }
    Flush();
    pending_token_ = t;
    pending_ = true;
  }
  Flush();
}

// Reads the rest of a value whose first token the caller has already taken. Arrays and
// dictionaries share one depth count, so a nested group such as [null <</K -1>>] ends at its outer
// bracket. False when the tokens run out before the depth is back to 0.
bool ContentCopier::ReadValue(InlineValue* value, PSObject first) {
  value->tokens.push_back(first);
  const bool open = PS_type(&first) == PS_MARK || (V_IsExecName(first) && (first.value.u == VN.open_array || first.value.u == VN.open_dict));
  if (!open) return true;
  int depth = 1;
  PSObject t{};
  while (depth > 0 && Next(&t)) {
    if (V_IsName(t) && !(t.tag & PS_EXEC)) t.value.u = DecodeName(t.value.u);
    if (PS_type(&t) == PS_MARK) {
      depth++;
    } else if (V_IsExecName(t)) {
      if (t.value.u == VN.open_array || t.value.u == VN.open_dict) depth++;
      else if (t.value.u == VN.close_array || t.value.u == VN.close_dict) depth--;
      else if (!V_IsOperator(t.value.u) || t.value.u == VN.ID) {
        PS_message("WARNING: Not a PDF operator: ", Vectrix_CommentName(t.value.u));
        continue;
      }
    }
    value->tokens.push_back(t);
  }
  return depth == 0;
}

// Copies the bytes up to and including the next "EI" (when copy; else drops them), then a line end.
void ContentCopier::CopyToEI(bool copy) {
  std::string out;
  int previous = -1, c;
  while ((c = PS_getc(file_)) >= 0) {
    // The byte is added before the test for EI, so the closing EI itself is part of the copied
    // text. Bytes that are not printable ASCII, tab or line ends are left out, which also keeps
    // zero bytes out of the string written below.
    if (copy && ((c >= 32 && c <= 126) || c == '\n' || c == '\r' || c == '\t')) out += static_cast<char>(c);
    if (previous == 'E' && c == 'I') break;
    previous = c;
  }
  if (!copy) out = "EI";
  out += '\n';
  Vectrix_Write(out.c_str());
}

// The data up to the first "EI" between white space (or the end) as hex text ended by ">".
void ContentCopier::HexToEI() {
  std::vector<uint8_t> data;
  int c;
  while ((c = PS_getc(file_)) >= 0) {
    data.push_back(static_cast<uint8_t>(c));
    size_t n = data.size();
    // Raw data may contain the letters EI by chance, so the bytes on both sides are checked too.
    // For "ab", a line end, "EI" and a space, the match comes at n = 5 and resize(2) leaves "ab".
    if (n >= 3 && data[n - 1] == 'I' && data[n - 2] == 'E' && IsSpace(data[n - 3])) {
      int after = PS_getc(file_);
      if (after < 0 || IsSpace(after) || PS_CharClass[after] > 1) {
        // The byte after EI was read only to look at it. It goes back because it may begin the
        // next token.
        if (after >= 0) file_->cur--;
        data.resize(n - 3);
        break;
      }
      // Not the end marker after all: the byte read ahead is image data and must not be lost.
      if (after >= 0) data.push_back(static_cast<uint8_t>(after));
    }
  }
  int column = 0;
  V_WriteHex(data.data(), data.size(), 36, &column);
  Vectrix_Write(column ? "\n>\nEI\n" : ">\nEI\n");
}

// Flate data: inflated only to find where it ends; the compressed bytes go out as hex text.
bool ContentCopier::FlateHex() {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    PS_message("ERROR: Can't open FlateDecode stream", nullptr);
    return false;
  }
  uint8_t sink[4096];
  int column = 0, r = Z_OK;
  while (r == Z_OK) {
    if (file_->cur >= file_->limit) {
      // PS_getc refills the empty buffer and takes one byte, which is then given back so that
      // inflate sees the buffer from its start.
      if (PS_getc(file_) < 0) break;
      file_->cur--;
    }
    z.next_in = file_->cur;
    z.avail_in = static_cast<uInt>(file_->limit - file_->cur);
    // The same buffer is reused each round, since the inflated bytes are not wanted. Data that
    // inflates to 10000 bytes needs at least three rounds of 4096.
    z.next_out = sink;
    z.avail_out = sizeof sink;
    r = inflate(&z, Z_NO_FLUSH);
    // Only the bytes inflate consumed are written and skipped; what it left in the buffer is
    // offered again in the next round.
    size_t used = static_cast<size_t>(z.next_in - file_->cur);
    V_WriteHex(file_->cur, used, 36, &column);
    file_->cur += used;
    // Z_BUF_ERROR only says that no progress was possible with these buffers. The loop gives up
    // when nothing was consumed and nothing produced, which would otherwise repeat forever; in
    // other cases it goes on.
    if (r == Z_BUF_ERROR && used == 0 && z.avail_out == sizeof sink) break;
    if (r == Z_BUF_ERROR) r = Z_OK;
  }
  if (r != Z_OK && r != Z_STREAM_END) {
    const char* text = r == Z_MEM_ERROR ? "out of memory"
                       : r == Z_DATA_ERROR ? "input data corrupted"
                       : r == Z_STREAM_ERROR ? "inconsistent stream structure"
                       : r == Z_NEED_DICT ? "dict request is unsupported"
                                          : "unknown ZLIB error code";
    PS_message("ERROR: FlateDecode_Read ", text);
  }
  inflateEnd(&z);
  Vectrix_Write(column ? "\n>\n" : ">\n");
  return true;
}

// Works in three steps: collect the entries up to ID, work out the parameters that decide how the
// data is read, then write the changed dictionary and the data. Nothing is written before ID has
// been found, so a broken dictionary leaves no half-written image behind.
void ContentCopier::CopyInlineImage() {
  std::vector<InlineEntry> entries;
  PSObject t{};
  bool ended = false;
  while (Next(&t)) {
    if (V_IsExecName(t) && t.value.u == VN.ID) {
      ended = true;
      break;
    }
    if (V_IsName(t) && !(t.tag & PS_EXEC)) t.value.u = DecodeName(t.value.u);
    if (V_IsExecName(t) && !V_IsOperator(t.value.u)) {
      PS_message("WARNING: Not a PDF operator: ", Vectrix_CommentName(t.value.u));
      continue;
    }
    InlineEntry e{t, {}};
    PSObject v{};
    if (!Next(&v)) break;
    // A key directly followed by ID has no value. The key is dropped and the data starts here.
    if (V_IsExecName(v) && v.value.u == VN.ID) {
      ended = true;
      break;
    }
    if (V_IsName(v) && !(v.tag & PS_EXEC)) v.value.u = DecodeName(v.value.u);
    if (!ReadValue(&e.value, v)) break;
    entries.push_back(e);
  }
  if (!ended) {
    PS_message("WARNING: ", "An inline image ends before its data");
    return;
  }
  // The parameters the data's length follows from.
  int width = 0, height = 0, bpc = 0, components = 0;
  const PSObject* filter = nullptr;
  // These point into entries, so nothing may be added to that vector from here on.
  InlineEntry* filter_entry = nullptr;
  InlineEntry* parms_entry = nullptr;
  for (InlineEntry& e : entries) {
    const PSObject& k = e.key;
    const PSObject& v = e.value.tokens[0];
    if (Is(k, VN.F, VN.Filter)) {
      filter = e.value.FirstName();
      filter_entry = &e;
    } else if (Is(k, VN.W, VN.Width) && V_IsInt(v)) {
      width = v.value.i;
    } else if (Is(k, VN.H, VN.Height) && V_IsInt(v)) {
      height = v.value.i;
    } else if (Is(k, VN.BPC, VN.BitsPerComponent) && V_IsInt(v)) {
      bpc = v.value.i;
    } else if (Is(k, VN.CS, VN.ColorSpace)) {
      const PSObject* cs = e.value.FirstName();
      // An Indexed image stores one index per pixel whatever its base space is: [/Indexed
      // /DeviceRGB 255 ...] gives 1 component, not 3. An unknown space leaves 0, which sends
      // unfiltered data to HexToEI.
      if (cs && (Is(*cs, VN.G, VN.DeviceGray) || Is(*cs, VN.I, VN.Indexed))) components = 1;
      else if (cs && Is(*cs, VN.RGB, VN.DeviceRGB)) components = 3;
      else if (cs && Is(*cs, VN.CMYK, VN.DeviceCMYK)) components = 4;
      else if (cs) PS_message("WARNING: Unsupported InLine Image Color Space ", Vectrix_CommentName(cs->value.u));
    } else if (Is(k, VN.IM, VN.ImageMask)) {
      if (PS_type(&v) == PS_BOOLEAN || Is(v, VN.true_, VN.false_)) {
        bool on = PS_type(&v) == PS_BOOLEAN ? v.value.i != 0 : v.value.u == VN.true_;
        // A mask is one bit per pixel of a single component, and its dictionary need not give
        // either value.
        if (on) bpc = 1, components = 1;
      } else {
        PS_message("ERROR: Strange ImageMask Key - not boolean", nullptr);
      }
    } else if (Is(k, VN.DP, VN.DecodeParms)) {
      parms_entry = &e;
    }
  }
  char info[160];
  snprintf(info, sizeof info, "F=%s, W=%d, H=%d, BPC=%d, CN=%d", filter ? Vectrix_CommentName(filter->value.u) : "(none)",
           width, height, bpc, components);
  PS_message("INFO: copy InLine image: ", info);
  // Data that is not ASCII already goes out as hex text: ASCIIHexDecode joins the filters, and a
  // null joins the decode parameters in front, so that each filter keeps its own.
  const bool ascii = filter && (Is(*filter, VN.AHx, VN.ASCIIHexDecode) || Is(*filter, VN.A85, VN.ASCII85Decode));
  Vectrix_Write("BI\n");
  for (InlineEntry& e : entries) {
    WriteToken(e.key, " ");
    std::vector<PSObject>& v = e.value.tokens;
    // True only for arrays, whose own brackets are left out because new ones are written around
    // the longer list. [/LZW /Fl] becomes [/AHx /LZW /Fl ], while a parameter dictionary is a
    // single element and keeps its brackets, as in [null << /K -1 >> ].
    const bool group = e.value.Group() && (PS_type(&v[0]) == PS_MARK || (V_IsExecName(v[0]) && v[0].value.u == VN.open_array));
    if (&e == filter_entry && !ascii) {
      Vectrix_Write("[/AHx ");
      for (size_t i = group ? 1 : 0; i < v.size() - (group ? 1 : 0); i++) WriteToken(v[i], " ");
      Vectrix_Write("] ");
    } else if (&e == parms_entry && !ascii) {
      Vectrix_Write("[null ");
      for (size_t i = group ? 1 : 0; i < v.size() - (group ? 1 : 0); i++) WriteToken(v[i], " ");
      Vectrix_Write("] ");
    } else {
      for (const PSObject& x : v) WriteToken(x, " ");
    }
  }
  if (!filter) Vectrix_Write("/F /AHx");
  Vectrix_Write("\nID\n");
  if (!filter) {
    // Without a filter the length follows from these four values alone. When one is unusable, the
    // end has to be found by searching for EI instead.
    const bool valid = width >= 1 && height >= 1 && bpc >= 1 && bpc <= 8 &&
                       (components == 1 || components == 3 || components == 4);
    if (!valid) {
      snprintf(info, sizeof info, "W=%d, H=%d, BPC=%d, CN=%d", width, height, bpc, components);
      PS_message("WARNING: wrong InLine Image params: ", info);
      HexToEI();
    } else {
      // Rows are padded to whole bytes: 10 pixels of 3 components at 1 bit are 30 bits, and (30 +
      // 7) / 8 gives 4 bytes.
      const size_t row = (static_cast<size_t>(width) * static_cast<size_t>(bpc) * static_cast<size_t>(components) + 7) / 8;
      std::vector<uint8_t> bytes(row);
      bool early = false;
      for (int y = 0; y < height && !early && !Vectrix_OutputFailed(); y++) {
        int got = row > 0 ? PS_read(file_, bytes.data(), static_cast<int>(row)) : 0;
        // A short read ends the loop after this row, and the bytes that did arrive are still
        // written.
        if (got < static_cast<int>(row)) early = true;
        int column = 0;
        V_WriteHex(bytes.data(), static_cast<size_t>(std::max(got, 0)), 1 << 30, &column);
        Vectrix_Write("\n");
      }
      if (early) PS_message("ERROR: Prematurely EOF in copying InLine image", nullptr);
      Vectrix_Write(">\n");
      CopyToEI(true);
    }
  } else if (Is(*filter, VN.A85, VN.ASCII85Decode) || Is(*filter, VN.AHx, VN.ASCIIHexDecode)) {
    CopyToEI(true);
  } else if (Is(*filter, VN.Fl, VN.FlateDecode)) {
    FlateHex();
    // The hex text is already closed by its >, so this adds what stands between the data and EI,
    // and EI itself.
    CopyToEI(true);
  } else {
    HexToEI();
  }
}

// ---- XObjects -----------------------------------------------------------------------------------

void WriteRedSquare(uint32_t name) {
  Vectrix_Printf("%% Unknown XObject `/%s'\n", Vectrix_CommentName(name));
  Vectrix_Write("q 1 0 0 rg 0 0 m 0 1 l 1 1 l 1 0 l f Q\n");
}

// A JPEG 2000 image as the samples it decodes to: the dictionary says what is written (the decoded
// size, 8 bits, a device space of its component count, no Decode), the data is hex text.  Data
// that does not decode, or an image too large to carry, stands as the unknown square.
void WriteJPXImage(PSDict* d, uint32_t name, long position, long length, const PSObject& filter) {
  PSObject width = V_Get(d, VN.Width), height = V_Get(d, VN.Height);
  if (!V_IsInt(width) || !V_IsInt(height)) {
    PS_message("WARNING: JPXImage dictionary isn't stream", nullptr);
    WriteRedSquare(name);
    return;
  }
  if (V_IsArray(filter) && filter.length != 1) {
    // The filters before JPXDecode would have to run first; images are not written so.
    PS_message("WARNING: JPXDecode behind other filters is not supported: ", Vectrix_CommentName(name));
    WriteRedSquare(name);
    return;
  }
  JPXImage image;
  {
    // The block ends the life of the compressed bytes before the much longer hex text is written.
    std::vector<uint8_t> data(static_cast<size_t>(length));
    if (!V_ReadRaw(position, data.size(), data.data()) || !JPX_Decode(data.data(), data.size(), &image)) {
      PS_message("WARNING: JPEG 2000 image not shown: ", Vectrix_CommentName(name));
      WriteRedSquare(name);
      return;
    }
  }
  // A different size is only reported. The decoded size is the one written below, because it is
  // what the samples fit.
  if (image.width != static_cast<uint32_t>(width.value.i) || image.height != static_cast<uint32_t>(height.value.i)) {
    char text[96];
    snprintf(text, sizeof text, "PS %d x %d, JPX: %u x %u", width.value.i, height.value.i, image.width, image.height);
    PS_message("WARNING: JPXImage has not matched size: ", text);
  }
  const size_t n = image.samples.size();
  const uint32_t replaced[] = {PDFRead_Names.stream, PDFRead_Names.Length, PDFRead_Names.Filter,
                               PDFRead_Names.DecodeParms, VN.Width, VN.Height, VN.BitsPerComponent,
                               VN.ColorSpace, PS_name("Decode", 1), PS_name("SMaskInData", 1)};
  // The 6 extra places are for the keys defined after the loop: Width, Height, BitsPerComponent,
  // ColorSpace, Length and Filter.
  Vectrix_Printf("%d dict begin\n", d->count + 6);
  for (int i = 0; i < d->count; i++) {
    uint32_t key = d->entries[i].key;
    if (std::find(std::begin(replaced), std::end(replaced), key) != std::end(replaced)) continue;
    PSObject v{};
    if (!Fetch_Ref(d, key, &v)) continue;
    Vectrix_WriteName(key, true);
    Vectrix_Write(" ");
    Write_PS_Value(&v, key);
    Vectrix_Write(" def\n");
  }
  const char* space = image.components == 1 ? "DeviceGray" : image.components == 3 ? "DeviceRGB" : "DeviceCMYK";
  Vectrix_Printf("/Width %u def\n/Height %u def\n/BitsPerComponent 8 def\n/ColorSpace /%s def\n", image.width,
                 image.height, space);
  // Two digits per byte and one line end per 36 bytes: a 10 x 10 RGB image has n = 300, so Length
  // is 600 + 8 = 608.
  Vectrix_Printf("/Length %zu def\n/Filter /ASCIIHexDecode def\ncurrentdict end\nDo*", 2 * n + n / 36);
  int column = 0;
  Vectrix_Write("\n");
  V_WriteHex(image.samples.data(), n, 36, &column);
  Vectrix_Write("\nEI\n");
}

// Writes the object's dictionary, Do* and then its data. The way the data travels (as it is, as
// hex, or decoded from JPEG 2000) is settled first, because the dictionary written ahead of the
// data has to describe it.
void ContentCopier::EmbedXObject(uint32_t name) {
  Vectrix_Printf("%% Embedding XObject `/%s'\n", Vectrix_CommentName(name));
  V_FileMark mark;
  PSObject x{};
  if (!V_Lookup(xobjects_, name) || !Fetch_Ref(xobjects_, name, &x) || !V_IsDict(x)) {
    WriteRedSquare(name);
    return;
  }
  PSDict* d = x.value.dict;
  PSObject* at = V_Lookup(d, PDFRead_Names.stream);
  // A dictionary without an integer stream position gets -1 and is treated like one whose length
  // cannot be found.
  long length = at && V_IsInt(*at) ? PDFRead_StreamLength(d) : -1;
  if (length < 0) {
    PS_message("WARNING: Image dictionary isn't stream", nullptr);
    WriteRedSquare(name);
    return;
  }
  enum { kAsIs, kHex, kJPX } kind = kAsIs;
  PSObject filter = V_Get(d, PDFRead_Names.Filter);
  if (!V_Lookup(d, PDFRead_Names.Filter)) {
    PSObject subtype = V_Get(d, VN.Subtype);
    if (!V_IsName(subtype)) PS_message("WARNING: Unknown Subtype of XObject", nullptr);
    else if (subtype.value.u == VN.Image) kind = kHex;
    else if (subtype.value.u != VN.Form) PS_message("WARNING: Unknown XObject Subtype = ", Vectrix_CommentName(subtype.value.u));
  } else {
    // These defaults make a malformed Filter count as text, so the data is copied unchanged after
    // the warning.
    uint32_t first = VN.ASCIIHexDecode, last = 0;
    if (V_IsName(filter)) {
      first = last = filter.value.u;
    } else if (V_IsArray(filter) && filter.length > 0 && V_IsName(filter.value.elements[0])) {
      first = filter.value.elements[0].value.u;
      PSObject e = filter.value.elements[filter.length - 1];
      if (V_IsName(e)) last = e.value.u;
    } else {
      PS_message("WARNING: Incorrect XObject Filter specification ", nullptr);
    }
    // The first filter is the one that reads the stored bytes, so it alone decides whether they
    // are text already. [/ASCII85Decode /DCTDecode] can be copied as it is, [/FlateDecode
    // /DCTDecode] needs hex.
    if (first == VN.JPXDecode || last == VN.JPXDecode) kind = kJPX;
    else if (first != VN.ASCIIHexDecode && first != VN.AHx && first != VN.ASCII85Decode && first != VN.A85) kind = kHex;
  }
  if (kind == kJPX) {
    Vectrix_Write("\n% JPXDecode object removed ...\n");
    WriteJPXImage(d, name, at->value.i, length, filter);
    return;
  }
  // Reached with kAsIs when there is no usable Filter, as for a plain form. One byte that is not
  // plain text is enough to switch the whole stream to hex.
  if (kind == kAsIs && !V_IsName(filter) && !V_IsArray(filter)) {
    // Unfiltered data that is not text (a form's inline image) goes out as hex text too: the
    // file stays the 7-bit file its header says.
    std::vector<uint8_t> data(static_cast<size_t>(length));
    if (V_ReadRaw(at->value.i, data.size(), data.data()))
      for (uint8_t c : data)
        if (c > 126 || (c < 32 && c != '\n' && c != '\r' && c != '\t' && c != '\f')) {
          kind = kHex;
          break;
        }
  }
  if (kind == kAsIs) {
    PSObject value = x;
    Write_PS_Value(&value, VN.XObject);
    Vectrix_Write("\nDo*\n");
  } else {
    // The dictionary of the hex text: every entry but the data's position, Length counting the
    // hex characters, ASCIIHexDecode in front of the filters and null in front of their
    // parameters.
    Vectrix_Printf("%d dict begin\n", d->count);
    for (int i = 0; i < d->count; i++) {
      uint32_t key = d->entries[i].key;
      // The position in the PDF means nothing in the output. Leaving it out also frees the place
      // in the dictionary that an added Filter takes below.
      if (key == PDFRead_Names.stream) continue;
      PSObject v{};
      if (!Fetch_Ref(d, key, &v)) continue;
      Vectrix_WriteName(key, true);
      Vectrix_Write(" ");
      if (key == PDFRead_Names.Length) {
        // Must agree with the line breaks of the hex text written below: 1000 bytes give 2000
        // digits and 1000 / 36 = 27 line ends, so 2027.
        Vectrix_Printf("%ld", 2 * length + length / 36);
      } else if (key == PDFRead_Names.Filter) {
        if (V_IsName(v)) {
          Vectrix_Write("[/ASCIIHexDecode ");
          Write_PS_Value(&v, key);
          Vectrix_Write("]");
        } else if (V_IsArray(v)) {
          PS_message("WARNING: Strange XObject Filter", nullptr);
          Vectrix_Write("[/ASCIIHexDecode ");
          for (int j = 0; j < v.length; j++) {
            PSObject e{};
            // An element that cannot be fetched still takes its place in the list, so later
            // elements do not move up. The parameters below depend on this, as they are matched to
            // the filters by position.
            if (!Fetch_ArrayElement(&v, j, &e)) e = PSObject{};
            Write_PS_Value(&e, key);
            Vectrix_Write(" ");
          }
          Vectrix_Write("]");
        } else {
          PS_message("ERROR: Invalid XObject filter type ...", nullptr);
          Vectrix_Write("/ASCIIHexDecode");
        }
      } else if (key == PDFRead_Names.DecodeParms && (V_IsDict(v) || V_IsArray(v))) {
        Vectrix_Write("[null ");
        if (V_IsDict(v)) {
          Write_PS_Value(&v, key);
        } else {
          for (int j = 0; j < v.length; j++) {
            PSObject e{};
            if (!Fetch_ArrayElement(&v, j, &e)) e = PSObject{};
            Write_PS_Value(&e, key);
            Vectrix_Write(" ");
          }
        }
        Vectrix_Write("]");
      } else {
        Write_PS_Value(&v, key);
      }
      Vectrix_Write(" def\n");
    }
    if (!V_Lookup(d, PDFRead_Names.Filter)) Vectrix_Write("/Filter /ASCIIHexDecode def\n");
    Vectrix_Write("currentdict end\nDo*\n");
  }
  // The data.
  PS_seek(PDFR.file, at->value.i);
  std::vector<uint8_t> chunk(36 * 128);
  // Kept across the chunks, so a short read does not start a new line and upset the Length already
  // written.
  int column = 0;
  for (long done = 0; done < length && !Vectrix_OutputFailed();) {
    int n = PS_read(PDFR.file, chunk.data(), static_cast<int>(std::min<long>(length - done, static_cast<long>(chunk.size()))));
    // When the file ends early, what was read stands and the closing EI is still written.
    if (n <= 0) break;
    if (kind == kHex) V_WriteHex(chunk.data(), static_cast<size_t>(n), 36, &column);
    else Vectrix_WriteBytes(chunk.data(), static_cast<size_t>(n));
    done += n;
  }
  Vectrix_Write(kind == kHex ? "\n\nEI\n" : "\nEI\n");
}

}  // namespace

// A stream that cannot be opened is left out. The filters are closed only after Run, which reads
// through them, and since each stream has its own copier, the last held token is written before
// the next stream begins.
void Copy_Content_Stream(PSDict* stream, PSDict* xobjects) {
  std::vector<int> filters;
  PSFile* f = Open_PDF_Stream(stream, filters);
  if (!f) return;
  ContentCopier(f, xobjects).Run();
  PDFRead_CloseFilters(filters);
}

int Write_Page_Contents(const PSObject* contents, PSDict* xobjects) {
  PSObject c = *contents;
  // A reference that does not resolve becomes an empty object and so ends in the wrong type
  // warning below.
  if (c.tag == PDF_REF && !PDFRead_Resolve(contents, &c)) c = PSObject{};
  if (V_IsDict(c)) {
    Copy_Content_Stream(c.value.dict, xobjects);
    return 1;
  }
  if (!V_IsArray(c)) {
    PS_message("WARNING: Wrong type of page contents", nullptr);
    return 0;
  }
  for (int i = 0; i < c.length; i++) {
    PSObject e{};
    // A bad element costs only itself: the others are still copied in order and the result stays
    // 1, as it does for an empty array.
    if (!Fetch_ArrayElement(&c, i, &e)) {
      PS_message("WARNING: Can't retrieve page contents chunk", nullptr);
      continue;
    }
    if (V_IsDict(e)) Copy_Content_Stream(e.value.dict, xobjects);
    else PS_message("WARNING: Wrong type of page contents chunk", nullptr);
  }
  return 1;
}

// Only looks, and writes nothing to the output. Every failure gives 0, so the result alone does
// not tell a missing page from a missing resource; the warnings do so for some cases.
int Fetch_Page_Resources(int index, uint32_t category, uint32_t name) {
  if (index < 0 || static_cast<size_t>(index) >= PDFR.page_list.size()) return 0;
  PSObject page{};
  if (!PDFRead_Resolve(&PDFR.page_list[static_cast<size_t>(index)], &page)) {
    PS_message("WARNING: Can't load indirect object ", nullptr);
    return 0;
  }
  if (!V_IsDict(page)) {
    PS_message("WARNING: Wrong type of page object", nullptr);
    return 0;
  }
  PSObject resources = V_Get(page.value.dict, PDFRead_Names.Resources);
  if (!V_IsDict(resources)) {
    PS_message("WARNING: Page has no resources dictionary", nullptr);
    return 0;
  }
  if (!V_Lookup(resources.value.dict, category)) return 0;
  // With name 0 the presence of the category is enough, whatever type its value has. Only a search
  // for a name needs it to be a dictionary.
  if (!name) return 1;
  PSObject inner = V_Get(resources.value.dict, category);
  return V_IsDict(inner) && V_Lookup(inner.value.dict, name) ? 1 : 0;
}
