// Arbitrary bytes as a request of TNSFind: the parse must account for every byte of a request it
// takes, and carrying the request out must neither crash nor hang.  Requests that could make a
// search scan large parts of the disk ("//", and '\' and brace groups, which may make "//") and
// the usage report (which prints) are only parsed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Parvex.h"
#include "installation.h"
#include "testsupport.h"
#include "tns.h"

namespace {

// A throw-away installation with a small tree: a database, a folder to scan, a definition file.
void Prepare(const testsupport::Installation& inst) {
  std::string tree = testsupport::SourceTree() + "/Parvex/tests/fixtures/search";
  std::filesystem::copy(tree + "/tree", inst.root + "/tree", std::filesystem::copy_options::recursive);
  testsupport::WriteFile(inst.root + "/scan/a/b/found.sty", "x");
  testsupport::WriteFile(inst.root + "/TEXMF.INI",
                         "[common]\nTEXMF={$SELFAUTOPARENT/tree,$SELFAUTOPARENT/scan}\nA=$B/a\nB=b\n"
                         "[TNS]\nls-R=$SELFAUTOPARENT/tree\ntfm=$TEXMF/fonts//+.tfm\nsty=$TEXMF/tex//;"
                         "$SELFAUTOPARENT/scan//+.sty\nnames=" + tree + "/fontnames.ini;" + tree +
                             "/morenames.ini\n[Fonts]\nA=fonts\n");
}

void Attach() {
  static bool attached = [] {
    fuzzing::AttachInstallation(&Prepare);
    tns::g_process.autoMake[0] = tns::g_process.autoMake[1] = 1;
    return true;
  }();
  (void)attached;
}

bool Safe(const std::string& request, const tns::Request& r) {
  if (r.kind == tns::RequestKind::Management) return r.action != tns::ManagementAction::Usage;
  return request.find("//") == std::string::npos && request.find_first_of("{\\") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Attach();
  static int runs = 0;
  std::string request(reinterpret_cast<const char*>(data), size);
  request = request.substr(0, request.find('\0'));
  tns::Request r = tns::ParseRequest(request.c_str());
  size_t parts = r.sections.size() + r.format.size() + r.name.size();
  switch (r.kind) {
    case tns::RequestKind::Search:
    case tns::RequestKind::Recycle:
      if (parts + 2 != request.size()) abort();
      break;
    case tns::RequestKind::Variables:
    case tns::RequestKind::PathList:
      if (r.sections.size() + r.expression.size() + 2 > request.size()) abort();
      break;
    case tns::RequestKind::Management:
      if (request.empty() || request[0] != '!' || !r.reply || !*r.reply) abort();
      break;
    case tns::RequestKind::Invalid:
      break;
  }
  if (request.size() > static_cast<size_t>(tns::kRequestMax) && r.kind != tns::RequestKind::Invalid) abort();
  if (Safe(request, r)) {
    const char* reply = TNSFind(request.c_str());
    if (!reply) abort();
    // The management words must not make a later input start a generator or a download.
    tns::g_process.autoMake[0] = tns::g_process.autoMake[1] = 1;
    tns::g_process.trace = 0;
  }
  // The arena fills with formats of made-up names; start afresh now and then.
  if (++runs % 2000 == 0) tns::Restart();
  return 0;
}
