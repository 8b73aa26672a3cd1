#include "harness.h"

#include <cstdlib>

#include "Parvex.h"
#include "testsupport.h"
#include "tns.h"

namespace fuzzing {

namespace {
testsupport::Installation& Installation() {
  static testsupport::Installation inst = [] {
    testsupport::Installation made = testsupport::MakeInstallation("fuzz", {});
    setenv("APPDATA", made.profile.c_str(), 1);
    setenv("VARNEL_SYSCONFDIR", made.system.c_str(), 1);
    std::string lib = made.bin + "/libParvex.so";
    std::string prog = made.bin + "/fuzz";
    if (tns::ProcessAttach(lib.c_str(), prog.c_str()) != 1) abort();
    return made;
  }();
  return inst;
}
}  // namespace

const std::string& Attach() {
  static std::string common = Installation().root + "/TEXMF.INI";
  return common;
}

void Configure(const std::string& iniText) {
  testsupport::WriteFile(Attach(), iniText);
  tns::Restart();
}

const std::string& Scratch() {
  static std::string dir = Installation().root + "/scratch";
  return dir;
}

}  // namespace fuzzing
