// Any bytes as a DVI file for dviopen's reader: it refuses the file with a message or gives a
// directory of t + 1 positions inside the file (the walk's in strictly increasing order) and font
// names that fit their definitions.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "kernel_harness.h"
#include "strandel/dvi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!f) return 0;
  strandel::DviTables t;
  bool ok = strandel::DVI_Load_Tables(f, static_cast<int64_t>(size), "fuzz.dvi", t);
  fclose(f);
  if (!ok) return 0;
  fuzzing::Check(t.offsets.size() == t.pages + 1u && t.count0.size() == t.pages + 1u);
  for (size_t i = 0; i < t.offsets.size(); i++) {
    fuzzing::Check(t.offsets[i] >= 0 && static_cast<size_t>(t.offsets[i]) < size);
    if (!t.indexed && i > 0) fuzzing::Check(t.offsets[i - 1] < t.offsets[i]);
  }
  for (const strandel::DviFontDef& font : t.fonts) fuzzing::Check(font.name.size() < 64);
  return 0;
}
