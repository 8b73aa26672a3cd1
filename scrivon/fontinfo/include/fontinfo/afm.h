// The AFM parser: an Adobe Font Metrics file read from a byte stream into one font information
// record (global information, character metrics or widths, track and pair kerning, composites).
//
// Contract:
// - `Parse_AFM` never reads past the input, never crashes on any bytes and allocates only for what
//   the file's lines give: the counts after "StartCharMetrics", "StartKernPairs", ... are upper
//   bounds (arrays grow with the lines actually read), never allocation sizes.  A negative count is
//   a parse error and counts as 0.
// - Tokens and line tokens are cut to `kAFMMaxToken` bytes; the rest of such a token is read and
//   dropped.
// - The caller owns the result (`std::unique_ptr`); it is set before any section is read, so it
//   holds what was read also after an error.  Nothing is written to any stream.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fontinfo {

// Flags: which parts are kept (the others are still read through).  63 keeps everything.
enum : unsigned {
  kAFMGlobals = 1,     // global font information
  kAFMWidths = 2,      // the 256-entry width table only
  kAFMMetrics = 4,     // full character metrics (usually with kAFMWidths: 6)
  kAFMPairs = 8,       // pair kerning
  kAFMTracks = 16,     // track kerning
  kAFMComposites = 32, // composite characters
  kAFMAll = 63,
};

// Results.  kAFMNormalEnd passes between the section readers only; Parse_AFM never returns it.
enum : int {
  kAFMOk = 0,
  kAFMParseError = -1,   // unknown or misplaced keyword, count mismatch, number out of range
  kAFMEarlyEnd = -2,     // the stream ended before "EndFontMetrics" (or inside a keyword's value)
  kAFMStorage = -3,      // an allocation failed
  kAFMNormalEnd = 1,     // "EndFontMetrics" reached
};

constexpr size_t kAFMTokenBuffer = 4096;            // the shared token area
constexpr size_t kAFMMaxToken = kAFMTokenBuffer - 1;  // longest token kept (and its terminator)

// A text the file does not give has no value (std::nullopt); a given empty line is "".
using AFMText = std::optional<std::string>;

struct AFMGlobalInfo {
  AFMText afmVersion, fontName, fullName, familyName, weight;
  double italicAngle = 0;
  bool isFixedPitch = false;
  std::array<int32_t, 4> fontBBox{};  // llx lly urx ury
  int32_t underlinePosition = 0, underlineThickness = 0;
  AFMText version, notice, encodingScheme;
  int32_t capHeight = 0, xHeight = 0, ascender = 0, descender = 0;
};

struct AFMLigature {
  std::string successor, ligature;
};

struct AFMCharMetric {
  int32_t code = 0;  // negative: unencoded
  int32_t wx = 0, wy = 0;
  AFMText name;
  std::array<int32_t, 4> charBBox{};
  std::vector<AFMLigature> ligatures;  // in file order
};

struct AFMTrackKern {
  int32_t degree = 0;
  float minPointSize = 0, minKernAmount = 0, maxPointSize = 0, maxKernAmount = 0;
};

struct AFMPairKern {
  std::string name1, name2;
  int32_t xamt = 0, yamt = 0;  // yamt stays 0 for "KPX"
};

struct AFMCompositePart {
  std::string name;
  int32_t xdisp = 0, ydisp = 0;
};

struct AFMComposite {
  std::string name;
  int32_t numOfPieces = 0;  // the count the file gives (parts holds those actually read)
  std::vector<AFMCompositePart> parts;
};

struct AFMFontInfo {
  bool startsAsAFM = false;  // the first token was "StartFontMetrics"
  std::unique_ptr<AFMGlobalInfo> gfi;              // with kAFMGlobals
  std::unique_ptr<std::array<int32_t, 256>> cwi;   // widths-only mode (kAFMWidths without kAFMMetrics)
  int32_t numOfChars = 0;                          // the count after "StartCharMetrics" (0 if negative)
  std::vector<AFMCharMetric> cmi;                  // with kAFMMetrics: the records started, at most numOfChars
  int32_t numOfTracks = 0;
  std::vector<AFMTrackKern> tkd;
  int32_t numOfPairs = 0;
  std::vector<AFMPairKern> pkd;
  int32_t numOfComps = 0;
  std::vector<AFMComposite> ccd;
};

// The byte stream the parser reads: a stdio stream or bytes in memory, with one byte of put-back.
class AFMStream {
 public:
  explicit AFMStream(FILE* file) : file_(file) {}
  explicit AFMStream(std::string_view bytes)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())), end_(p_ + bytes.size()) {}
  int Get() {  // a byte 0..255, or EOF
    if (back_ >= 0) {
      int c = back_;
      back_ = -1;
      return c;
    }
    if (file_) return getc_unlocked(file_);
    return p_ < end_ ? *p_++ : EOF;
  }
  void PutBack(int c) { back_ = c; }

 private:
  FILE* file_ = nullptr;
  const unsigned char* p_ = nullptr;
  const unsigned char* end_ = nullptr;
  int back_ = -1;
};

// Reads the AFM from `stream`, keeping the parts `flags` asks for, into a new record stored in
// `fi` (also after errors).  Returns kAFMOk or a negative result above.
int Parse_AFM(AFMStream& stream, std::unique_ptr<AFMFontInfo>& fi, unsigned flags);

// The keyword table, in byte order (binary search), and the index of a token in it
// (kAFMKeywordCount when it is none).
#define FONTINFO_AFM_KEYWORDS(X)                                                                 \
  X(Ascender, "Ascender") X(B, "B") X(C, "C") X(CC, "CC") X(CapHeight, "CapHeight")              \
  X(Comment, "Comment") X(Descender, "Descender") X(EncodingScheme, "EncodingScheme")            \
  X(EndCharMetrics, "EndCharMetrics") X(EndComposites, "EndComposites")                          \
  X(EndFontMetrics, "EndFontMetrics") X(EndKernData, "EndKernData")                              \
  X(EndKernPairs, "EndKernPairs") X(EndTrackKern, "EndTrackKern") X(FamilyName, "FamilyName")    \
  X(FontBBox, "FontBBox") X(FontName, "FontName") X(FullName, "FullName")                        \
  X(IsFixedPitch, "IsFixedPitch") X(ItalicAngle, "ItalicAngle") X(KP, "KP") X(KPX, "KPX")        \
  X(L, "L") X(N, "N") X(Notice, "Notice") X(PCC, "PCC") X(StartCharMetrics, "StartCharMetrics")  \
  X(StartComposites, "StartComposites") X(StartFontMetrics, "StartFontMetrics")                  \
  X(StartKernData, "StartKernData") X(StartKernPairs, "StartKernPairs")                          \
  X(StartTrackKern, "StartTrackKern") X(TrackKern, "TrackKern")                                  \
  X(UnderlinePosition, "UnderlinePosition") X(UnderlineThickness, "UnderlineThickness")          \
  X(Version, "Version") X(W, "W") X(WX, "WX") X(Weight, "Weight") X(XHeight, "XHeight")

enum AFMKeyword : int {
#define FONTINFO_AFM_ENUM(id, text) kAFM_##id,
  FONTINFO_AFM_KEYWORDS(FONTINFO_AFM_ENUM)
#undef FONTINFO_AFM_ENUM
  kAFMKeywordCount  // 40: no keyword
};

int AFM_Keyword_Index(std::string_view token);
const char* AFM_Keyword_Text(int index);  // nullptr for kAFMKeywordCount

}  // namespace fontinfo
