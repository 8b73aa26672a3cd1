// The conversion's process-wide state shared by the builder, the interpreter and the writer.
#pragma once

#include <cstdint>

#include "cfftype1/cfftype1.h"

namespace cfft1 {

// Problems reported at most once per glyph.
enum Problem : uint32_t {
  kTruncatedValue = 1u << 0,
  kRoundedValue = 1u << 1,
  kOperandOverflow = 1u << 2,
  kOperandUnderflow = 1u << 3,
  kTransientIndex = 1u << 4,
  kCallDepth = 1u << 5,
  kSubrRange = 1u << 6,
  kCutShort = 1u << 7,
  kUnknownOperator = 1u << 8,
  kStemOverflow = 1u << 9,
  kRollOperands = 1u << 10,
  kEndcharArguments = 1u << 11,
  kSeac = 1u << 12,
  kWork = 1u << 13,
  kBufferFull = 1u << 14,
  kFlexCurve = 1u << 15,
  kNotANumber = 1u << 16,
};

struct GlyphState {
  int32_t wx = 0, wy = 0;   // the point written so far (Type 1 mode), integer units
  uint32_t reported = 0;    // Problem bits said for this glyph
  bool widthSeen = false;   // the first stack-clearing operator took (or passed) the width
  int depth = 0;            // subroutine nesting
  int64_t work = 0;         // steps done for this glyph
  bool abandoned = false;   // the glyph stops here (work or buffer limit)
  int declaredStems = 0;    // stems the charstring declared (also those past the table)
  int fd = 0;               // the glyph's dictionary in a CID-keyed font
  const CFFFontDict* dict = nullptr;  // its Private values and local Subrs
  int fontIndex = 0;
  int glyph = -1;
};

extern GlyphState g;
extern int64_t g_fontWork;
extern bool g_fontWorkSaid;  // the font's bound was reported (once per font)

// Messages through cffscan's hook.  Say: every time, no prefix (the text carries its own).
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));  // "CFF_WARNING: "
// Once per glyph for each kind; true when it was said now.
bool Report(Problem kind, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The output sink.
void Out(const void* bytes, size_t n);
void OutText(const char* text);
void OutPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A float as an integer coordinate: NaN 0, clamped to +-2,000,000, rounded to the nearest.
int32_t RoundCoordinate(float v);
// Cut toward zero, saturating (NaN 0).
int32_t CutInt(float v);

void ResetGlyphState(void);

}  // namespace cfft1
