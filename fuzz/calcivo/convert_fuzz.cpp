// Any bytes as MathML for the converter with Debian's mmltex.xsl (the build's link): no crash,
// no leak, a result is never empty, and nothing of a file the text names comes out.  The same
// bytes through the log's 8-bit form: ASCII only, within its limit, a prefix of the whole form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calcivo/calcivo.h"
#include "installation.h"

namespace {

constexpr const char* kSecret = "FUZZSECRET-0815";

void Prepare(const testsupport::Installation& inst) {
  testsupport::WriteFile(inst.root + "/secret.txt", kSecret);
}

calcivo::MML2TEX& Converter() {
  static calcivo::MML2TEX* converter = [] {
    fuzzing::AttachInstallation(Prepare);
    calcivo::Set_Error_Stream([](const std::string&) {});
    return new calcivo::MML2TEX(testsupport::InstallationTree() + "/texmf/Calcivo/mmltex.xsl");
  }();
  return *converter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  calcivo::MML2TEX& converter = Converter();
  fuzzing::Check(converter.Ready());
  std::optional<std::string> tex = converter.Convert(text);
  if (tex) {
    fuzzing::Check(!tex->empty());
    fuzzing::Check(tex->find(kSecret) == std::string::npos || text.find(kSecret) != std::string::npos);
  } else {
    fuzzing::Check(!converter.Last_Failure().empty());
  }

  const size_t limit = size % 600;
  const std::string form = calcivo::Wide_Log_Form(text, limit);
  fuzzing::Check(form.size() <= limit);
  for (unsigned char c : form) fuzzing::Check(c < 0x80);
  const std::string whole = calcivo::Wide_Log_Form(text, SIZE_MAX);
  fuzzing::Check(whole.compare(0, form.size(), form) == 0);
  return 0;
}
