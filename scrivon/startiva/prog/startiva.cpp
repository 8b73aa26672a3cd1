// startiva: opens a .tex file in the word processor or the source editor of the suite.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/wx.h>

#include "Parvex.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/x11window.h"
#include "startiva/dialog.h"
#include "startiva/startiva.h"

namespace {

using namespace startiva;
using messages::Severity;

void Usage(FILE* out) {
  fputs(
      "Usage: startiva [-w ID] FILE.tex\n"
      "Opens FILE.tex in the word processor (scrivon) or the source editor (corvane): plain TeX\n"
      "goes to the source editor, AmS-TeX, LaTeX 2.09 and LaTeX 2e documents ask which program\n"
      "to use unless the answer was remembered (the registry value LaunchMask of\n"
      "HKEY_CURRENT_USER\\Software\\Varnel\\Startiva in the suite's store).  Without a file it\n"
      "offers to forget the remembered answers.\n"
      "\n"
      "  -w ID       the window id of the calling program (its process id), which owns the\n"
      "              launcher's window\n"
      "  -h, --help  this text\n"
      "\n"
      "Exit status: 1 without a file, else 0.\n",
      out);
}

// True only between a complete StartGui and StopGui; Box chooses its form by it.
bool g_gui = false;
// Launch_Editor's choices.
constexpr int kChoiceSourceEditor = 1, kChoiceWordProcessor = 2;

// A box: a real one once the GUI runs, else a line on standard error.  1 Yes/OK, 0 No.
int Box(const std::string& text, const char* caption, bool yesNo, int icon, wxWindow* owner = nullptr) {
  // Also the way out when StartGui has failed, so callers may go on to Box without looking at its
  // result.
  if (!g_gui) return platform::MessageBox(text.c_str(), caption, yesNo ? 1 : 0, 0, icon);
  long style = yesNo ? wxYES_NO : wxOK;
  style |= icon == platform::IconError ? wxICON_ERROR : icon == platform::IconQuestion ? wxICON_QUESTION : wxICON_INFORMATION;
  int r = wxMessageBox(wxString::FromUTF8(text), wxString::FromUTF8(caption), style, owner);
  // Any other answer, such as No, counts as 0.
  return r == wxYES || r == wxOK ? 1 : 0;
}

// The GUI library sees only the program's name: the arguments are the launcher's.
bool StartGui(char* program) {
  if (g_gui) return true;
  // Static, because the library takes argc by reference and may use both after this function has
  // returned.
  static int argc = 1;
  static char* argv[] = {program, nullptr};
  // The environment must be set before wxEntryStart opens the display. X11 is forced because OwnBy
  // finds and links the windows through X11 calls.
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
  // The library owns this object from here on; wxEntryCleanup deletes it.
  wxApp::SetInstance(new wxApp);
  // The order matters: OnInit may run only after wxEntryStart has succeeded. On failure g_gui
  // stays false.
  if (!wxEntryStart(argc, argv) || !wxTheApp || !wxTheApp->CallOnInit()) {
    Startiva_Log(Severity::Error, "ERROR: The window cannot be made: ", "no display");
    return false;
  }
  g_gui = true;
  return true;
}

void StopGui() {
  // Lets main call this on paths that never started the GUI.
  if (!g_gui) return;
  wxTheApp->OnExit();
  wxEntryCleanup();
  g_gui = false;
}

// Launches and reports a failure in a box; false when nothing started.
bool Launch(const std::string& file, int choice, wxWindow* owner) {
  std::string shown, error;
  bool notFound = false;
  // A failure is either a program that was not found, which gets a box naming it, or one that
  // would not start, whose reason goes to the log while the box shows the command line.
  if (Launch_Editor(file, choice, shown, error, notFound)) return true;
  if (notFound) {
    Box(std::string("Can't find the program ") + Program_Title(choice), "Execution Error", false, platform::IconError,
        owner);
  } else {
    Startiva_Log(Severity::Error, "ERROR: Can't execute process: ", error);
    Box(shown + "\n -- Can't execute process.", "Execution Error", false, platform::IconError, owner);
  }
  return false;
}

// The dialog's window made owned by the caller's once it is on the display.
void OwnBy(LaunchDialog* dialog, uint64_t window, const std::string& title) {
  // 0 means that no "-w" was given, and the dialog stays without an owner.
  if (!window) return;
  uint64_t owner = platform::X11_WindowOfSuiteId(window);
  if (!owner) {
    Startiva_Log(Severity::Warning, "WARNING: The calling window is not on the display: ", std::to_string(window));
    return;
  }
  // The window may not be on the display yet, so it is looked for up to 50 times with 10 ms
  // between tries, about half a second plus the time spent on events. Among the process's windows
  // it is known by its title, the file's path.
  for (int attempt = 0; attempt < 50; attempt++) {
    for (uint64_t w : platform::X11_TopLevelsOfProcess(getpid(), true)) {
      if (platform::X11_WindowTitle(w) != title) continue;
      if (!platform::X11_SetTransientFor(w, owner))
        Startiva_Log(Severity::Warning, "WARNING: The window cannot be owned by ", std::to_string(window));
      return;
    }
    // Runs pending events so that the window can appear. The user may close the dialog meanwhile,
    // hence the test that follows.
    wxTheApp->Yield(true);
    if (!dialog->IsShown()) return;
    usleep(10000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> argvs(argv, argv + argc);
  Arguments args = Parse_Arguments(argvs);
  if (args.help) {
    Usage(stdout);
    return 0;
  }
  std::vector<std::string> words(argvs.begin() + (argvs.empty() ? 0 : 1), argvs.end());
  std::string whole = argvs.empty() ? std::string() : platform::QuoteProgram(argvs[0]);
  for (const std::string& w : words) {
    whole += ' ';
    whole += platform::QuoteArgument(w);
  }
  Startiva_Log(Severity::Trace, "Command Line - ", whole);
  for (const std::string& u : args.unknown) Startiva_Log(Severity::Trace, "Unknown argument: ", u);

  // An empty DISPLAY counts as none.
  const bool display = getenv("DISPLAY") && getenv("DISPLAY")[0];
  if (args.file.empty()) {
    if (display) StartGui(argv[0]);
    int yes = Box("There is no input TeX file\n\nHowever, now you can reset options of the program.\n\n"
                  "Do you want to reset options ?",
                  "Startiva Options Reset", true, platform::IconQuestion);
    // 0 clears the bits that suppress the question and also the remembered preference for the word
    // processor. The exit status is 1 whatever the answer.
    if (yes == 1 && !Write_Launch_Mask(0)) Startiva_Log(Severity::Error, "ERROR: LaunchMask cannot be written", "");
    StopGui();
    return 1;
  }

  uint32_t mask = Read_Launch_Mask();
  int kind = Classify_TeX_File(args.file);
  Startiva_Log(Severity::Trace, "INFO: LaunchMask " + Mask_Text(mask) + ", kind ", std::to_string(kind));
  // The first three outcomes return 0, even when Launch could not start the program; only Ask goes
  // on below.
  switch (Decide(kind, mask)) {
    case Action::Nothing:
      Startiva_Log(Severity::Error, "INTERNAL-ERROR: ", "Invalid mode case");
      return 0;
    case Action::SourceEditor:
      Launch(args.file, kChoiceSourceEditor, nullptr);
      StopGui();
      return 0;
    case Action::WordProcessor:
      Launch(args.file, kChoiceWordProcessor, nullptr);
      StopGui();
      return 0;
    case Action::Ask:
      break;
  }
  // Without a window the question cannot be put, so no program is started; StartGui has logged the
  // reason.
  if (!StartGui(argv[0])) return 0;
  auto* dialog = new LaunchDialog(nullptr, args.file, kind);
  const uint64_t window = args.window;
  const std::string title = args.file;
  // Queued, because the window appears only in ShowModal, which blocks until the dialog ends; its
  // event loop runs the call. The lambda holds its own copies of the id and the title.
  wxTheApp->CallAfter([dialog, window, title] { OwnBy(dialog, window, title); });
  dialog->ShowModal();
  int choice = dialog->Choice();
  // Cancel, Escape and the close box give 2, which neither starts a program nor changes the stored
  // mask.
  if (choice == kButtonSourceEditor || choice == kButtonWordProcessor) {
    // By the header's rule, mask 1 with kind 3, the box checked and the word processor chosen
    // gives 1 + 8 + 256 = 265 when both programs are offered. Checked is asked while the dialog
    // still exists.
    uint32_t after = Mask_After_Choice(mask, kind, dialog->Checked(), choice);
    if (!Write_Launch_Mask(after)) Startiva_Log(Severity::Error, "ERROR: LaunchMask cannot be written", "");
    // Takes the question off the screen before Launch, which may put up a failure box of its own.
    dialog->Hide();
    Launch(args.file, choice == kButtonWordProcessor ? kChoiceWordProcessor : kChoiceSourceEditor, nullptr);
  }
  // Has to come before StopGui, which ends the library the dialog belongs to.
  dialog->Destroy();
  StopGui();
  return 0;
}
