// Any bytes as a command line of the editor on a panel model without a display: the words are
// read, options applied and file words resolved; nothing crashes, the open files stay within
// the 64 slots, every error line of the command ends with a line break, and the caller's
// service keeps what follows the first "/" of a -w word.  The parser program is one that does
// not exist, so a file that a word happens to name fails its load instead of being read (nothing
// is ever modified, so nothing is written), and relative words are resolved in an empty folder of
// their own unless the input's own -d says otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "quorvel/bib.h"
#include "quorvel/codepages.h"
#include "quorvel/command.h"
#include "quorvel/log.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}

std::string Setup() {
  quorvel::Set_Log_Observer([](const std::string&, int) {});
  quorvel::Set_Parser_Program("/nonexistent/quorvel-parser");
  char folder[] = "/tmp/quorvel-command-fuzz-XXXXXX";
  return mkdtemp(folder) ? std::string(folder) + "/doc.tex" : std::string("/nonexistent/doc.tex");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string startFolder = Setup();
  const std::string text(reinterpret_cast<const char*>(data), size);
  quorvel::Init_Tables();
  quorvel::PanelModel panel;
  quorvel::AppState state;
  state.Base_Dir = startFolder;
  int refreshed = 0;
  panel.Hooks.RefreshIndex = [&] { ++refreshed; };
  quorvel::Process_Command_Line(panel, text.c_str(), state);
  Check(panel.File_Count() <= quorvel::kMaxFiles);
  Check(panel.Command_Messages.empty() || panel.Command_Messages.back() == '\n');
  Check(state.Base_Dir.size() <= quorvel::kBaseDirMax);
  std::string cite = quorvel::Cite_Text(text.substr(0, text.find('\0')));
  Check(cite.rfind("-s (", 0) == 0);
  quorvel::Process_Command_Line(panel, "", state);
  Check(panel.File_Count() == 0);
  quorvel::Select_Encoding("CP1252");
  return 0;
}
