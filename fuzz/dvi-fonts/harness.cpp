/*
 * Gives each DVI target a fresh state and files to work on. Start comes first for every input: it
 * clears what the last one left and installs Search, which answers from g_tfm and g_self. Because
 * Start empties g_self, self.vf has to be written after it. Open and DrawAll then load a written
 * file and interpret its pages.
 */
#include "harness.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dvi/dvicalls.h"
#include "dvi/dvidoc.h"
#include "dvi/dvifont.h"
#include "dvi/dvipage.h"
#include "dvi/dviview.h"
#include "installation.h"
#include "platform/folders.h"
#include "pskernel/psmessage.h"

namespace dvifuzz {

namespace {

std::string g_tfm, g_self;

int Quiet(const char*, const char*) { return 1; }

const char* Search(const char* format, const char* name) {
  std::string n = name;
  if (n == "tst10" && std::string(format) == "tfm") return g_tfm.c_str();
  if (n == "self" && std::string(format) == "vf" && !g_self.empty()) return g_self.c_str();
  return nullptr;
}

}  // namespace

std::string Write(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = fuzzing::ScratchFolder() + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  fuzzing::Check(f != nullptr);
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  if (name == "self.vf") g_self = path;
  return path;
}

void Start() {
  static bool once = false;
  if (!once) {
    once = true;
    fuzzing::AttachInstallation();
    PS_setmessagehook(Quiet);
    // tst10: codes 0..127 with small widths, code 0 of width 0.
    std::vector<uint8_t> t;
    auto be = [&](uint32_t v, int n) {
      for (int i = n - 1; i >= 0; i--) t.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    int bc = 0, ec = 127, nw = 3;
    // The first halfword is the file's length in words: 6 + 2 + 128 + 3 = 139.
    for (int v : {6 + 2 + (ec - bc + 1) + nw, 2, bc, ec, nw, 0, 0, 0, 0, 0, 0, 0}) be(static_cast<uint32_t>(v), 2);
    be(0, 4);
    be(10u << 20, 4);
    // Code 0 takes width index 1, since index 0 marks a missing character in TFM. Entry 1 is 0;
    // entry 2 is 0x80000 / 2^20 = 0.5 of the design size.
    for (int c = bc; c <= ec; c++) be(static_cast<uint32_t>(c == 0 ? 1 : 2) << 24, 4);
    be(0, 4);
    be(0, 4);
    be(0x80000, 4);
    g_tfm = Write("tst10.tfm", t.data(), t.size());
  }
  g_self.clear();
  DVI_ReadNothing();
  DVI_ForgetDocuments();
  AppFontPool_Clear();
  Init_AppFontPool();
  DVI_ResetView();
  DVI_View.displayMode = 1;
  DVI_Calls = DVI_RecordingCalls;
  DVI_SetRecordingSink([](const char*) {});
  DVI_SetMetricSearch(Search);
}

DVI_Document* Open(const std::string& path) {
  // Read on the first call, before Open_DVI here can change the folder.
  static const std::string start = platform::WorkingFolder();
  DVI_Document* doc = Open_DVI(path.c_str(), nullptr, 0);
  platform::SetWorkingFolder(start);
  return doc;
}

void DrawAll(DVI_Document* doc) {
  if (!doc || !doc->path) return;
  FILE* f = fopen(doc->path, "rb");
  if (!f) return;
  for (int i = 0; i < doc->pages && i < 32; i++) {
    DVI_ReadFrom(f, doc->offsets[i]);
    DVIPage page{i, 1.0f, 1.0f};
    DVI_ResetSource();
    DVI_View.stopCount = 0;
    // Pages 0, 3, 6 and so on pass 1 last, the others 128, so two pages cover both.
    DVI_Interpret(doc, &page, 4736287, 4736287, 4736, 4736, DVI_SCAN_DRAW, i % 3 ? 128 : 1);
    fuzzing::Check(DVI_View.stopCount >= 0 && DVI_View.stopCount <= STOPPOINT_COUNT);
  }
  // Comes before fclose so that the reader does not keep a closed file.
  DVI_ReadNothing();
  fclose(f);
}

}  // namespace dvifuzz
