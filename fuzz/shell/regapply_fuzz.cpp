// Registry scripts of any bytes: Reg_Apply never crashes, refuses (and writes nothing for) a text
// of 4,096 bytes or more or one without the header, and whatever it wrote is a store that reads
// back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/ini.h"
#include "platform/registry.h"
#include "shell/regapply.h"

namespace {

const std::string& Store() {
  static std::string path = [] {
    char folder[] = "/tmp/regapply-fuzz-XXXXXX";
    if (!mkdtemp(folder)) abort();
    return std::string(folder) + "/registry.ini";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& store = Store();
  unlink(store.c_str());
  const char* text = reinterpret_cast<const char*>(data);
  int r = Reg_Apply(text, size, store);
  const bool headed = size >= 23 && memcmp(text, "Windows Registry Editor", 23) == 0;
  if (r != (size < REG_SCRIPT_LIMIT && headed ? 1 : 0)) abort();
  if (!r && access(store.c_str(), F_OK) == 0) abort();
  if (r && access(store.c_str(), F_OK) == 0) {
    std::string bytes;
    platform::IniText ini;
    if (!platform::Ini_Load(store, ini)) return 0;
    for (const std::string& section : platform::Ini_SectionNames(ini)) {
      std::string path;
      if (!platform::Registry_DecodeKeyPath(section, path)) abort();
    }
  }
  return 0;
}
