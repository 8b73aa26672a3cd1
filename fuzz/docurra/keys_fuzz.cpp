// Any bytes as a [Keywords] key and as a command template: the key decodes to at most 63 bytes
// and an encoded keyword decodes back; the template walk ends and gives words without control
// characters (a tab, a blank of the command line, may stand inside a quoted word).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "docurra/catalogue.h"
#include "docurra/log.h"
#include "docurra/open.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (docurra::Set_Log_Observer([](const std::string&, int) {}), true);
  (void)quiet;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Check(docurra::Decode_Key(text).size() <= 63);
  if (size <= 63) Check(docurra::Decode_Key(docurra::Encode_Key(text)) == text);
  const size_t cut = text.find('\n');
  const std::string templ = text.substr(0, cut);
  const std::string target = cut == std::string::npos ? "" : text.substr(cut + 1);
  for (const char* t : {static_cast<const char*>(nullptr), target.c_str()}) {
    std::vector<std::string> argv;
    std::string error;
    if (docurra::Template_Walk(templ, "/doc/a b.pdf", t, argv, error)) {
      Check(!argv.empty());
      for (const std::string& a : argv)
        for (unsigned char c : a) Check((c >= 32 || c == '\t') && c != 127);
    }
  }
  return 0;
}
