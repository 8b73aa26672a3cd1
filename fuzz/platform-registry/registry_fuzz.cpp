// The registry store's reader on any text: every section and entry is decoded and looked up
// without a crash; whatever decodes encodes back to the same; and any bytes stored as a value of
// any type, under any name and key path, read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ini.h"
#include "platform/registry.h"

using namespace platform;

namespace {

void CheckStoreText(const std::string& text) {
  IniText ini = Ini_Parse(text);
  for (const std::string& section : Ini_SectionNames(ini)) {
    std::string path;
    if (!Registry_DecodeKeyPath(section, path)) continue;
    if (!Registry_KeyExists(ini, path)) abort();
    for (const std::string& entry : Ini_KeyNames(ini, section.c_str())) {
      std::string name;
      if (!Registry_DecodeValueName(entry, name)) continue;
      uint32_t type = 0;
      std::string bytes;
      long r = Registry_FindValue(ini, path, name, type, bytes);
      if (r != kRegOk && r != kRegNotFound && r != kRegCorrupt) abort();
      const IniLine* line = Ini_FindEntry(ini, section.c_str(), entry.c_str());
      if (!line) abort();
      if (!Registry_DecodeValue(line->value, type, bytes)) continue;
      uint32_t backType = 0;
      std::string back;
      if (!Registry_DecodeValue(Registry_EncodeValue(type, bytes), backType, back)) abort();
      if (backType != type || back != bytes) abort();
    }
  }
}

void CheckRoundTrip(const uint8_t* data, size_t size) {
  if (size < 4) return;
  uint32_t type;
  memcpy(&type, data, 4);
  if (type & 0x100) type &= 0xF;  // often one of the common types
  std::string bytes(reinterpret_cast<const char*>(data) + 4, size - 4);
  std::string text = Registry_EncodeValue(type, bytes);
  if (text.find_first_of("\r\n", 0) != std::string::npos || text.find('\0') != std::string::npos) abort();
  uint32_t backType = 0;
  std::string back;
  if (!Registry_DecodeValue(text, backType, back) || backType != type || back != bytes) abort();

  // The same bytes as a key path and a value name, in a store built of them.
  std::string keyPath = "HKEY_CURRENT_USER\\" + bytes;
  std::string section = Registry_EncodeKeyPath(keyPath), entry = Registry_EncodeValueName(bytes);
  IniText ini = Ini_Parse("");
  if (!Ini_Edit(ini, section.c_str(), entry.c_str(), text.c_str())) {
    // Only names that lose something to the INI syntax's trimming may be refused, and the
    // encodings leave none of those.
    abort();
  }
  if (!Registry_KeyExists(ini, keyPath)) abort();
  if (Registry_FindValue(ini, keyPath, bytes, backType, back) != kRegOk || backType != type || back != bytes) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckStoreText(std::string(reinterpret_cast<const char*>(data), size));
  CheckRoundTrip(data, size);
  return 0;
}
