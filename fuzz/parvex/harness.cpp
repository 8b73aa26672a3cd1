/*
 * Attaches the installation once, on first use, and writes each new configuration before Restart
 * so that the reload sees it.
 */
#include "harness.h"

#include "installation.h"
#include "testsupport.h"
#include "tns.h"

namespace fuzzing {

const std::string& Attach() {
  static std::string common = AttachInstallation().root + "/TEXMF.INI";
  return common;
}

void Configure(const std::string& iniText) {
  testsupport::WriteFile(Attach(), iniText);
  tns::Restart();
}

const std::string& Scratch() { return ScratchFolder(); }

}  // namespace fuzzing
