// The records a parser child sends, as the editor reads them: any bytes, every count, length and
// node type checked; what is accepted makes a model the writer can write.
#include <string>

#include "quorvel/bib.h"
#include "quorvel/records.h"
#include "quorvel/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvel::Init_Tables();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  quorvel::BibFile bib;
  bib.Path = "fuzz.bib";
  std::string why;
  if (quorvel::Read_Records(bytes, bib, why)) {
    if (bib.Messages.size() >= quorvel::kMessageBytes) __builtin_trap();
    for (const auto& e : bib.Entries) {
      if (e.TypeIndex < 0 || static_cast<size_t>(e.TypeIndex) >= quorvel::Type_Table().size()) __builtin_trap();
      for (const auto& f : e.Fields)
        if (f.FieldIndex < 0 || static_cast<size_t>(f.FieldIndex) >= quorvel::Field_Table().size()) __builtin_trap();
    }
    std::string text = quorvel::Write_Bib(bib);
    (void)text;
  } else if (why.empty()) {
    __builtin_trap();
  }
  return 0;
}
