// Parses arbitrary text as an INI file, reads it every way and applies edits: nothing may crash,
// and an edit that succeeds must read back as written.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  platform::IniText ini = platform::Ini_Parse(text);
  if (ini.text != text) abort();  // parsing keeps every byte
  for (const std::string& section : platform::Ini_SectionNames(ini))
    for (const std::string& key : platform::Ini_KeyNames(ini, section.c_str()))
      if (!platform::Ini_FindEntry(ini, section.c_str(), key.c_str())) abort();

  // Names and a value taken from the input itself.
  size_t third = size / 3;
  std::string section = text.substr(0, third), key = text.substr(third, third), value = text.substr(2 * third);
  platform::IniText edited = ini;
  if (platform::Ini_Edit(edited, section.c_str(), key.c_str(), value.c_str())) {
    const platform::IniLine* line = platform::Ini_FindEntry(edited, section.c_str(), key.c_str());
    if (!line || line->value != value.c_str()) abort();
  }
  edited = ini;
  platform::Ini_Edit(edited, "s", key.c_str(), nullptr);
  edited = ini;
  platform::Ini_Edit(edited, section.c_str(), nullptr, nullptr);
  std::string name = section.c_str();
  if (platform::Ini_HasSection(edited, name.c_str()) && name.find_first_of("\r\n]") == std::string::npos &&
      name.find_first_not_of(" \t") != std::string::npos)
    abort();  // a removed section is gone
  return 0;
}
