// The dialogs of a resource script in scrivon/shell/tests/dialogs/, compiled by the cross
// resource compiler, as PostScript definitions the window tests' prologs take.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "shell/dlgtemplate.h"
#include "testsupport.h"

namespace shelltests {

// "/<prefix><name> <hex> def" for each dialog of `script` (a file name in tests/dialogs/); raw
// gets each dialog's template bytes by its name.
inline std::string TemplateDefinitions(const std::string& script, const std::string& prefix,
                                       std::map<int, std::vector<uint8_t>>* raw) {
  std::string dir = testsupport::MakeTempDir("shell-gui-rc");
  std::string res = dir + "/dialogs.res", out;
  int rc = testsupport::Run({"/usr/bin/x86_64-w64-mingw32-windres", "--preprocessor=cat", "-O", "res",
                             testsupport::SourceTree() + "/scrivon/shell/tests/dialogs/" + script, res},
                            {}, &out);
  EXPECT_EQ(rc, 0) << out;
  std::string bytes = testsupport::ReadFile(res);
  testsupport::RemoveTree(dir);
  std::string ps;
  static const char digits[] = "0123456789abcdef";
  for (ResDialog& d : Res_ReadDialogs(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
    ps += "/" + prefix + std::to_string(d.name) + " <";
    for (uint8_t b : d.data) {
      ps += digits[b >> 4];
      ps += digits[b & 15];
    }
    ps += "> def\n";
    (*raw)[d.name] = d.data;
  }
  return ps;
}

}  // namespace shelltests
