// A table-of-contents file from outside (NAME.toc beside NAME.dvi) read by the stock prolog's
// outline reader in console mode: it never raises an error, leaves the operand stack as it was,
// and makes items no deeper than the outline's levels whose destinations are page labels (or
// none).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "installation.h"
#include "pskernel/pskernel.h"
#include "shell/shell.h"
#include "texview/outline.h"
#include "vistrel/vistrel.h"

namespace {

bool Start() {
  fuzzing::AttachInstallation();
  const std::string startup = testsupport::InstallationTree() + "/texmf/startup";
  setenv("VARNEL_STARTUP_PATH", startup.c_str(), 1);
  vistrel::InstanceNames names;
  fuzzing::Check(vistrel::Instance_Names({"-!!"}, &names, nullptr));
  vistrel::Set_CurrentNames(names);
  Shell_SetDescription(&vistrel::Vistrel_Description());
  PS_setmessagehook([](const char*, const char*) { return 0; });
  fuzzing::Check(PS_init(vistrel::Current_Names().frameName.c_str(), vistrel::Vistrel_Sets(), 0) != 0);
  PS_resetcustomstacks();
  const std::string run = "(" + startup + "/vistrel/StartUp.ctr) run";
  fuzzing::Check(PS_exec_String(run.c_str()) == 0);
  return true;
}

// The items below item, depth first; false for one too deep or with another destination.
bool Sound(const OutlineItem* item, int depth, int* count) {
  for (; item; item = item->next_sibling) {
    if (depth >= OUTLINE_LEVELS || ++*count > 1000000) return false;
    // (The store's own "(unnamed)" items, above an item deeper than the one before, have none.)
    const char* d = item->destination;
    if (d[0] && strncmp(d, "page.", 5) != 0 && strncmp(d, "page=", 5) != 0) return false;
    if (!Sound(item->first_child, depth + 1, count)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  (void)started;
  static const std::string base = fuzzing::ScratchFolder() + "/doc";
  FILE* f = fopen((base + ".toc").c_str(), "wb");
  fuzzing::Check(f != nullptr);
  if (size) fuzzing::Check(fwrite(data, 1, size, f) == size);
  fclose(f);

  const int depth = PS_VStackCount;
  fuzzing::Check(PS_exec_String("resetoutline") == 0);
  const std::string read = "(" + base + ".dvi) Viewer.TocOutline";
  fuzzing::Check(PS_exec_String(read.c_str()) == 0);
  fuzzing::Check(PS_VStackCount == depth);
  int count = 0;
  fuzzing::Check(Sound(Outline_Root(), 0, &count));
  fuzzing::Check(PS_exec_String("resetoutline") == 0);
  return 0;
}
