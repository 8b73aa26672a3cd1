// Paste templates from an INI file: whatever the text, it is either used through this code's own
// filling (one number, one type, no other conversion) or replaced by the default.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "shell/paste.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string templ(reinterpret_cast<const char*>(data), size);
  if (!Paste_TemplateValid(templ)) return 0;
  std::string a = Paste_Format(templ, 1, "png"), b = Paste_Format(templ, 2, "png");
  // A valid template always holds the number, so two numbers give two names.
  if (a == b) abort();
  if (a.size() > templ.size() + 40) abort();
  return 0;
}
