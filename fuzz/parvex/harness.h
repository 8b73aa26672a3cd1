// Attaches the fuzzing process, once, to a throw-away installation of its own.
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
