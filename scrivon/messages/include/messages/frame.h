// The messages program's frame: a TDSView as its only child and a toolbar (Save, Copy, the
// technical-support page, Properties, About), placed as its stored geometry says.  Its
// destructor stores the geometry under "/MainWindow" in device-independent pixels.
#pragma once

#include <cstdio>

#include <wx/frame.h>

#include "messages/tdsview.h"

class wxToolBar;

namespace messages {

constexpr const char* kFrameTitle = "Lgsigq HbV Messages Window";
constexpr const char* kFrameName = "WX-Messages";     // the frame registry's name
constexpr const char* kInstancePrefix = "Varnel-Messages-";  // + the login name

class MyFrame : public wxFrame {
 public:
  explicit MyFrame(const char* title);
  ~MyFrame() override;

  TDSView* View() const { return view_; }
  wxToolBar* Tools() const { return tools_; }
  int ToolSize() const { return toolSize_; }
  // The technical-support page ([Messages] SupportPage of TEXMF.INI), empty when none is set.
  const std::string& SupportPage() const { return supportPage_; }
  void StoreGeometry();

 private:
  void PlaceFromConfig();
  void MakeToolbar();

  TDSView* view_ = nullptr;
  wxToolBar* tools_ = nullptr;
  int toolSize_ = 16;
  std::string supportPage_;
  bool stored_ = false;
};

// The window lines of --dump-windows for every top-level window, depth first:
//   window DEPTH CLASS ID "LABEL" X Y W H SHOWN
// (the main frame's ID is the process id, other windows get ids above 2^32), then the view's
// "tdsrow" and "tdsscroll" lines, a "tool ID 0|1" line per tool and "end".  Flushed.
void Messages_DumpWindows(FILE* out, MyFrame* frame);

}  // namespace messages
