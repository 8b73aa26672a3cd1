// The viewer's command line.  The input's lines up to the first zero byte are the program's
// arguments: the instance id check accepts only ids of at most 64 bytes of letters, digits, "_",
// "-" and "." (or "!" alone).  The rest is the text of "CommandLine" (cut to the 1023 bytes a line
// may have) through the stock prolog in console mode: it ends as words handed to the page view's
// hooks or as a refusal (rangecheck), never as PostScript run, and leaves the interpreter as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "installation.h"
#include "pskernel/pskernel.h"
#include "shell/events.h"
#include "shell/shell.h"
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
  // The hooks' own work needs the page view: recorders take their place, the words are the text.
  fuzzing::Check(PS_exec_String("/Viewer.Open { Viewer.State /Label 3 -1 roll put Viewer.State /File 3 -1 roll put } def"
                                "/Viewer.Page { Viewer.State /Last 3 -1 roll put Viewer.State /Page 3 -1 roll put } def"
                                "/Viewer.Resolution { Viewer.State /Resolution 3 -1 roll put } def"
                                "/Viewer.Output { Viewer.State /Output 3 -1 roll put } def") == 0);
  return true;
}

bool IdByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  (void)started;
  size_t cut = 0;
  while (cut < size && data[cut] != 0) cut++;
  std::vector<std::string> arguments;
  std::string word;
  for (size_t i = 0; i < cut; i++) {
    if (data[i] == '\n') {
      arguments.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  arguments.push_back(word);
  vistrel::InstanceNames names;
  std::string error;
  if (vistrel::Instance_Names(arguments, &names, &error)) {
    if (!names.console) {
      fuzzing::Check(names.id.size() <= vistrel::kMaxInstanceId);
      for (unsigned char c : names.id) fuzzing::Check(IdByte(c));
    }
    fuzzing::Check(names.frameName == "VISTREL-" + names.id);
  } else {
    fuzzing::Check(!error.empty());
  }

  std::string line;
  for (size_t i = cut + 1; i < size && line.size() < 1023; i++)
    if (data[i] != 0) line += static_cast<char>(data[i]);
  // Each line runs under a save of its own: the words and texts a line makes stay in VM until a
  // restore, and a quarter of a million lines in one process would end in VMerror.
  int level = PS_save();
  fuzzing::Check(level >= 0);
  int r = ScrEvent(nullptr, line.c_str(), 41, static_cast<intptr_t>(PS_name("CommandLine", 0)));
  fuzzing::Check(r == 0 || r == static_cast<int>(PS_Errors.rangecheck));
  fuzzing::Check(RunLev == 0);
  PS_resetcustomstacks();
  PS_restore(level, 1);
  return 0;
}
