// The configuration parsers' targets on the shared throw-away installation (fuzz/common).
#pragma once

#include <string>

namespace fuzzing {

// The installation's common TEXMF.INI; aborts when the attach fails.
const std::string& Attach();
// Writes the common TEXMF.INI and reloads the configuration.
void Configure(const std::string& iniText);
// A scratch folder of the installation.
const std::string& Scratch();

}  // namespace fuzzing
