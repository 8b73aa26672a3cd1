/*
 * Pushes bibliography text through a real file on disk into a model, collects what the library
 * logs in one process-wide vector, and renders a model as comparable text. Loading installs the
 * log observer first, so a load's messages can be searched afterwards. The collected lines pile up
 * until a test clears the vector.
 */
#include <atomic>

#include "quorvel/log.h"
#include "quorvel_tests.h"
#include "testsupport.h"

using namespace quorvel;

std::vector<std::string>& LoggedLines() {
  static std::vector<std::string> lines;
  static bool installed = false;
  if (!installed) {
    installed = true;
    Set_Log_Observer([](const std::string& text, int) { lines.push_back(text); });
  }
  return lines;
}

bool Logged(const std::string& piece) {
  for (const std::string& line : LoggedLines())
    if (line.find(piece) != std::string::npos) return true;
  return false;
}

std::string WriteTemp(const std::string& tag, const std::string& name, const std::string& content) {
  std::string dir = testsupport::MakeTempDir(tag);
  testsupport::WriteFile(dir + "/" + name, content);
  return dir + "/" + name;
}

std::unique_ptr<BibFile> LoadText(const std::string& text, bool fresh) {
  if (fresh) Init_Tables();
  LoggedLines();
  std::string path = WriteTemp("quorvel-load", "t.bib", text);
  auto bib = Load_Bib(path);
  // Cutting the path at its last slash gives the temporary folder, which goes away even when the
  // load returned null.
  testsupport::RemoveTree(path.substr(0, path.rfind('/')));
  return bib;
}

std::string ModelText(const BibFile& bib) {
  std::string out;
  for (const auto& c : bib.Comments) out += "comment " + c.Text + "\n";
  out += "preamble " + bib.Preamble + "\n";
  for (const auto& s : bib.Strings) out += "string " + s.Name + " = " + s.Value + "\n";
  for (const auto& e : bib.Entries) {
    out += "entry " + Type_Table()[e.TypeIndex] + " " + e.Key + "\n";
    for (const auto& f : e.Fields) out += "  " + Field_Table()[f.FieldIndex] + " = " + f.Value + "\n";
  }
  return out;
}
