// kernova's output: an AFM font information record as PostScript text.
//
// Texts go inside parentheses with "(", ")" and "\" escaped and bytes outside printable ASCII
// written as \ooo, so that any AFM text gives a balanced string.  A glyph or encoding name made of
// anything but PostScript's printable regular characters is written "(text) cvn" in place of
// "/text".  A glyph's /Kerns names each successor once (its first pair, else its first
// ligature).  A text the AFM does not give is written "(null)"; a missing font box as four zeros.
#pragma once

#include <string>

#include "fontinfo/afm.h"

namespace fontinfo {

struct KernovaMode {
  bool encoding = false;     // -e: the encoding array alone, under encodingName
  std::string encodingName;  // may be empty
  bool metrics = false;      // -m: /FontMatrix and /Metrics with plain widths
};

// The whole output for `fi` (a record parsed with every part kept) in the given mode.
std::string Kernova_Output(const AFMFontInfo& fi, const KernovaMode& mode);

// "/name", or "(name) cvn" when the name needs it.
std::string PS_Name(const std::string& name);
// "(text)" with the escapes above.
std::string PS_String(const std::string& text);

}  // namespace fontinfo
