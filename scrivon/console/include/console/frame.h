// The console's window: a plain top-level frame whose only child is the console view, placed from
// "/MainFrame" of the program's configuration (pixels) and storing its place there when it goes.
// GUI thread only.
#pragma once

#include <string>

#include <wx/frame.h>

class RUNView;
class wxConfigBase;

namespace console {

class MyFrame : public wxFrame {
 public:
  explicit MyFrame(const wxString& title);
  ~MyFrame() override;

  RUNView* View() { return view_; }
  // Back to the normal size and place (from minimised or maximised), shown and raised.
  void RestoreForCommand();

 private:
  void StoreGeometry();
  RUNView* view_ = nullptr;
};

// The program's frame (null before it exists and after it went).
MyFrame* Console_Frame();
void Console_SetFrame(MyFrame* frame);

// The DDE Execute handler's target: logs "INFO: Received Cmd: ", restores the frame and queues the
// text on the view.  An empty text only restores; a text longer than kMaxCommandLine bytes is
// refused whole with an "ERROR: " line (a cut line could run another command).
void Queue_Command(const std::string& text);

// The program's configuration "Console.conf" beside the user's TEXMF.INI (vendor "Varnel",
// application "Console", defaults recorded), made on first use; null when there is no folder.
wxConfigBase* Console_Config();

}  // namespace console
