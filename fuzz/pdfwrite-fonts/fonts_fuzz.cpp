// The font embedding of the vector writer over a Type 1 font built from the input: its first
// byte chooses the program kind (Type 1 text or CFF), recomputed charstrings and lenIV; the rest
// is cut at 0xFF bytes into subroutines (the first quarter) and charstrings, whose glyphs are all
// shown.  Checks that the embedding never leaves its save, a file slot or the operand stack
// changed, and that a program it reports as written ends its object.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel_harness.h"
#include "pdfwrite/pdffonts.h"
#include "pdfwrite/pdfparts.h"
#include "pdfwrite/pdfwriter.h"
#include "pskernel/pskernel.h"

using fuzzing::Check;

namespace {

// Copies the bytes into kernel memory, so the object stays valid after the vector is gone. One
// extra byte is requested so that an empty piece still asks for a nonzero size.
PSObject String(const std::vector<uint8_t>& bytes) {
  PSObject s{};
  s.tag = PS_STRING;
  // The 60000-byte limit on the input keeps each piece below 65536, so this cast cannot cut the
  // length short.
  s.length = static_cast<uint16_t>(bytes.size());
  s.value.bytes = static_cast<uint8_t*>(PS_alloc(static_cast<uint32_t>(bytes.size()) + 1, 1));
  if (s.value.bytes && !bytes.empty()) memcpy(s.value.bytes, bytes.data(), bytes.size());
  return s;
}

PSObject Dict(PSDict* d) {
  PSObject o{};
  o.tag = PS_DICT;
  o.value.dict = d;
  return o;
}

void Def(PSDict* d, const char* key, const PSObject& v) { PS_def(d, PS_name(key, 1), &v); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::StartKernel();
  if (size < 1 || size > 60000) return 0;
  const uint8_t flags = data[0];
  std::vector<std::vector<uint8_t>> pieces(1);
  for (size_t i = 1; i < size; i++) {
    // The 0xFF itself is dropped. Once there are 200 pieces, further 0xFF bytes are kept as data
    // of the last one, which bounds the dictionaries and codes below.
    if (data[i] == 0xFF && pieces.size() < 200) {
      pieces.emplace_back();
    } else {
      pieces.back().push_back(data[i]);
    }
  }
  const int depth = PS_VStackCount;
  const int level = PS_save();
  Check(level >= 0);
  {
    // Eight pieces give two subroutines, then .notdef from piece 2 and g3 to g7 from the rest.
    // Fewer than four pieces give no subroutines, but .notdef is still made because pieces is
    // never empty.
    const size_t nsubrs = pieces.size() / 4;
    PSObject subrs{};
    PS_array(&subrs, static_cast<int>(nsubrs));
    for (size_t i = 0; i < nsubrs; i++) subrs.value.elements[i] = String(pieces[i]);
    PSDict* priv = PS_dict(8);
    Def(priv, "Subrs", subrs);
    // One empty executable procedure serves as RD, ND and NP.
    PSObject proc{};
    PS_array(&proc, 0);
    proc.tag |= PS_EXEC;
    Def(priv, "RD", proc);
    Def(priv, "ND", proc);
    Def(priv, "NP", proc);
    // Without bit 4 the key is left out. With it, bit 16 chooses the value: flags 0x14 store 0 and
    // 0x04 store -1.
    if (flags & 4) Def(priv, "lenIV", PS_makeint((flags >> 4) & 1 ? 0 : -1));
    Def(priv, "StdVW", PS_makeint(flags));
    PSDict* cs = PS_dict(static_cast<int>(pieces.size()) + 1);
    PSObject enc{};
    PS_array(&enc, 256);
    for (int c = 0; c < 256; c++) enc.value.elements[c] = PS_makename(PS_name(".notdef", 0), 0);
    std::vector<uint8_t> used(256, 0);
    for (size_t i = nsubrs; i < pieces.size(); i++) {
      std::string name = i == nsubrs ? ".notdef" : "g" + std::to_string(i);
      PSObject glyph = String(pieces[i]);
      PS_def(cs, PS_name(name.c_str(), 1), &glyph);
      // At most 200 pieces exist, so the index is its own code and no two glyphs share one.
      int code = static_cast<int>(i % 256);
      if (i != nsubrs) {
        enc.value.elements[code] = PS_makename(PS_name(name.c_str(), 1), 0);
        used[code] = 1;
      }
    }
    PSDict* font = PS_dict(12);
    Def(font, "FontType", PS_makeint(1));
    Def(font, "FontName", PS_makename(PS_name("FuzzFont", 1), 0));
    Def(font, "Encoding", enc);
    Def(font, "CharStrings", Dict(cs));
    Def(font, "Private", Dict(priv));
    PSObject bbox{};
    PS_array(&bbox, 4);
    for (int i = 0; i < 4; i++) bbox.value.elements[i] = PS_makeint(i * 100 - 100);
    Def(font, "FontBBox", bbox);

    static const std::string path = fuzzing::ScratchFolder() + "/font.pdf";
    int slot = -1;
    Check(PS_file(path.c_str(), "wb", &slot) == 0);
    PDFW.object_index.Clear();
    PDFW = PDFWriter{};
    PDFW.kind = PDF_KIND_PDF;
    PDFW.next_object = 1;
    // Both streams are the same file, so the search for "endobj" below covers whatever the
    // embedding writes to either.
    PDFW.main_stream = PDFW.cur_stream = PS_fileslot(slot);
    PDFWrite_Params.PDF_CompressFonts = flags & 1;
    PDFWrite_Params.Always_RecomputeCS = (flags >> 1) & 1;
    PDFWrite_Params.PDF_Compression = 0;
    PDFFonts_StartDoc();
    PDFFontEntry entry;
    entry.name = "FuzzFont";
    DescriptorValues d;
    std::vector<const uint8_t*> tables = {used.data()};
    std::vector<const uint32_t*> glyphs = {nullptr};
    int result = PDFWrite_Type1Font(font, &entry, tables, glyphs, d);
    // The pointers are dropped before the slot closes, so the writer never holds a closed file.
    PDFW.main_stream = PDFW.cur_stream = nullptr;
    PDFW.next_object = 0;
    PDFW.object_index.Clear();
    PS_closefile(slot);
    // A nonzero result means a program was reported as written; the file is read back only after
    // PS_closefile has finished with it.
    if (result != 0) {
      FILE* f = fopen(path.c_str(), "rb");
      Check(f != nullptr);
      std::string text;
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
      fclose(f);
      Check(text.find("endobj") != std::string::npos);
    }
  }
  Check(PS_VStackCount == depth);
  PS_restore(level, 1);
  // After the restore no slot may still belong to a save level, whichever way the embedding ended.
  for (int i = 0; i < PS_MAXFILES; i++) Check(PS_fileslot(i)->savelevel < 0);
  return 0;
}
