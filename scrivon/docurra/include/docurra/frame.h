// The organiser's frame (library docurra_gui): the main panel, the status line with the counts of
// documents, commands and environments, the place under "/MainWindow" (device-independent
// pixels), the Help, Internet and About commands, the opening of documents with a progress dialog
// for downloads, and the handler of commands from other programs.  GUI thread only.
#pragma once

#include <cstdio>
#include <string>

#include <wx/frame.h>

#include "docurra/window.h"
#include "docurra/wordlist.h"

class wxCommandEvent;

namespace docurra {

class Docurra;

// The catalogue's settings, the Word Index, the document table and the word list, made before the
// frame: the program makes them on a thread of their own while the GUI library starts (they touch
// nothing of it), and the frame takes them as they are.
struct Preloaded {
  WordList words;
};
void Preload_Catalogue(Preloaded& preloaded);

class MyFrame : public wxFrame {
 public:
  // Builds the frame, the panel (which loads the word list), the document table and the tree;
  // with `preloaded`, the catalogue and the words Preload_Catalogue made.
  explicit MyFrame(const wxString& title, Preloaded* preloaded = nullptr);
  ~MyFrame() override;
  // Stores the place (when the frame closes): a maximised frame only "/MainWindow/Max" = 1, a
  // minimised one nothing.
  void StoreGeometry();

  Docurra* Panel() const { return panel_; }
  // Back from minimised, shown and raised (a command from another program brings the window up).
  void RestoreForCommand();

  // Prints the window lines of every top-level window (window DEPTH CLASS ID "LABEL" X Y W H
  // SHOWN; the frame's id is the process id), the panel's lines, "status 0 WIDTH "TEXT"" and
  // "end", and flushes.
  void DumpWindows(FILE* out) const;

 private:
  void OnHelp(wxCommandEvent& event);
  void OnInternet(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);

  Docurra* panel_ = nullptr;
  wxDECLARE_EVENT_TABLE();
};

// The program's frame (null before it exists and once it is being destroyed).
MyFrame* Docurra_Frame();

// Open_File for the window: a download shows the progress dialog ("Varnel Docs", abort asks
// first) and holds commands from other programs back until it has ended.
int Open_With_Progress(wxWindow* parent, const std::string& name, const char* target);

// The Execute handler of the DDE server: restores the frame, then runs the text as one command
// (exact word search); held while a download runs; ignored (logged) when the frame is gone.
void Docurra_Execute(const std::string& text);
CommandGate& Docurra_Gate();

}  // namespace docurra
