// The organiser's frame, its commands, the progress dialog of downloads and the handler of
// commands from other programs.
#include "docurra/frame.h"

#include <unistd.h>

#include <chrono>
#include <memory>

#include <wx/config.h>
#include <wx/display.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/statusbr.h>
#include <wx/wx.h>

#include "docurra/catalogue.h"
#include "docurra/download.h"
#include "docurra/log.h"
#include "docurra/open.h"
#include "docurra/panel.h"
#include "docurra/wordindex.h"
#include "platform/shell.h"
#include "quorvel/about.h"
#include "quorvel/bitmap.h"
#include "shell/app.h"

namespace docurra {

namespace {

// Set by the constructor and cleared by the destructor, so null means that no organiser window
// exists. Docurra_Execute, RunWaitingCommands and DumpWindow all read it.
MyFrame* g_frame = nullptr;

void Step(const char* name) { Log_Message(messages::Severity::Trace, "Docurra::Frame --- ", name); }

// Bounding rectangle of all displays: two of 1920x1080 side by side give 3840x1080. If no display
// reports a size, the client area of the primary one stands in, so the geometry rule does not get
// an empty screen.
wxRect VirtualScreen() {
  wxRect all;
  for (unsigned i = 0; i < wxDisplay::GetCount(); i++) all.Union(wxDisplay(i).GetGeometry());
  if (all.IsEmpty()) all = wxGetClientDisplayRect();
  return all;
}

// Writes one line per window, parent before children, and the depth lets a reader rebuild the
// tree. A window already waiting for deletion is left out together with its children.
void DumpWindow(FILE* out, wxWindow* w, int depth) {
  if (w->IsBeingDeleted()) return;
  const wxRect r = w->GetScreenRect();
  // The frame is listed under the process id, every other window under the id that Shell_WindowId
  // gives.
  const uint64_t id = w == g_frame ? static_cast<uint64_t>(getpid()) : Shell_WindowId(w);
  fprintf(out, "window %d %s %llu \"%s\" %d %d %d %d %d\n", depth,
          wxString(w->GetClassInfo()->GetClassName()).utf8_str().data(), static_cast<unsigned long long>(id),
          Shell_QuoteLabel(w->GetLabel().utf8_str().data()).c_str(), r.x, r.y, r.width, r.height, w->IsShown() ? 1 : 0);
  for (wxWindow* child : w->GetChildren()) DumpWindow(out, child, depth + 1);
}

// Runs the commands that waited for a download, once none runs any more.
void RunWaitingCommands() {
  std::string text;
  // The frame is tested again on each round because a command may run an event loop in which the
  // window is closed.
  while (g_frame && Docurra_Gate().Next(text)) {
    Log_Text(2, "INFO: DDE server Execute (held) ", text);
    g_frame->Panel()->Docurra_Command(text, true);
  }
}

}  // namespace

CommandGate& Docurra_Gate() {
  // One gate for the whole program, built on first use: Open_With_Progress opens and closes the
  // download on it, and Docurra_Execute asks it for admission.
  static CommandGate gate;
  return gate;
}

MyFrame* Docurra_Frame() { return g_frame; }

// Button clicks are command events and travel up from child to parent, so this table also receives
// those of buttons inside the panel.
wxBEGIN_EVENT_TABLE(MyFrame, wxFrame)
  EVT_BUTTON(wxID_HELP, MyFrame::OnHelp)
  EVT_BUTTON(kIdInternet, MyFrame::OnInternet)
  EVT_BUTTON(wxID_ABOUT, MyFrame::OnAbout)
wxEND_EVENT_TABLE()

void Preload_Catalogue(Preloaded& preloaded) {
  Docurra_Init();
  preloaded.words.Fill_WordIndex(The_WordIndex());
  Collect_Documents(The_WordIndex());
}

MyFrame::MyFrame(const wxString& title, Preloaded* preloaded) : wxFrame(nullptr, wxID_ANY, title) {
  // Set before anything is built, so Docurra_Frame() already answers while the panel and its tree
  // are being made.
  g_frame = this;
  long x = 50, y = 50, w = 800, h = 600;
  // Stored values are device-independent, as StoreGeometry writes them. A missing key, or no
  // configuration at all, gives 800x600 at 50,50.
  if (wxConfigBase* config = Docurra_Config()) {
    x = config->ReadLong("/MainWindow/x", 50);
    y = config->ReadLong("/MainWindow/y", 50);
    w = config->ReadLong("/MainWindow/w", 800);
    h = config->ReadLong("/MainWindow/h", 600);
  }
  // The rule works in device-independent pixels; the screen is the union of the displays.
  const wxRect screen = VirtualScreen();
  const wxSize dipScreen = ToDIP(screen.GetSize());
  SetMinSize(FromDIP(wxSize(512, 512)));
  const FrameGeometry g = Docurra_FrameGeometry(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w),
                                                static_cast<int>(h), dipScreen.x, dipScreen.y);
  // Back to pixels: where one independent unit is two pixels, a width of 800 becomes 1600.
  Move(FromDIP(wxPoint(g.x, g.y)));
  SetSize(FromDIP(wxSize(g.w, g.h)));

  wxImage icon = Load_Bitmap(kFrameName);
  if (icon.IsOk()) {
    wxIcon i;
    i.CopyFromBitmap(wxBitmap(icon));
    SetIcon(i);
  }
  SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL));
  CreateStatusBar(1);
  const int stretch[] = {-1};
  // A negative width is a share of the free space, so the single field fills the bar.
  GetStatusBar()->SetStatusWidths(1, stretch);
  SetStatusText("There are # documents including # TeX commands and # LaTeX environments.");

  Step("Creating Helper ...");
  // The panel is a child window, so wxWidgets deletes it with the frame; that also keeps the
  // captured this valid for as long as the panel can call the function below.
  panel_ = new Docurra(this, wxDefaultPosition, wxDefaultSize, preloaded ? &preloaded->words : nullptr);
  panel_->SetOpen([this](const std::string& name, const char* target) { return Open_With_Progress(this, name, target); });
  Step("Collect_Documents ...");
  if (!preloaded) Collect_Documents(The_WordIndex());
  Step("Fill_Tree ...");
  panel_->Fill_Tree();
  Step("Fill_WordIndex ...");
  Step("Post.");
  const WordList& words = panel_->Words()->Words();
  // Must follow the collecting above, since it replaces the # placeholders with the real counts.
  SetStatusText(Status_Text(static_cast<int>(Documents().size()), words.Commands(), words.Environments()));
  Step("End.");
  // The place is stored when the frame closes: destroying a top-level window hides it first, and
  // a hidden frame is neither maximised nor minimised any more.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
    StoreGeometry();
    e.Skip();
  });
}

MyFrame::~MyFrame() {
  // From here on an Execute finds no frame: it is logged and ignored.
  if (g_frame == this) g_frame = nullptr;
}

// A minimised frame stores nothing. A maximised one writes only its flag, so the last normal
// position and size stay in the configuration.
void MyFrame::StoreGeometry() {
  wxConfigBase* config = Docurra_Config();
  if (!config || IsIconized()) return;
  if (IsMaximized()) {
    config->Write("/MainWindow/Max", 1L);
  } else {
    const wxPoint p = ToDIP(GetPosition());
    const wxSize s = ToDIP(GetSize());
    config->Write("/MainWindow/x", static_cast<long>(p.x));
    config->Write("/MainWindow/y", static_cast<long>(p.y));
    config->Write("/MainWindow/w", static_cast<long>(s.x));
    config->Write("/MainWindow/h", static_cast<long>(s.y));
    config->Write("/MainWindow/Max", 0L);
  }
  config->Flush();
}

void MyFrame::RestoreForCommand() {
  if (IsIconized()) Iconize(false);
  if (!IsShown()) Show();
  // GTK presents the window; the window manager decides about the focus.
  Raise();
}

void MyFrame::OnHelp(wxCommandEvent&) {
  Log_Text(2, "INFO: MyFrame::OnHelp");
  panel_->Docurra_Command(kHelpTopic, true);
}

void MyFrame::OnInternet(wxCommandEvent&) {
  Log_Text(2, "INFO: MyFrame::OnInternet");
  const std::string address = Internet_Address(Get_DocServer());
  // Without an address there is nothing to try, so this case is only logged and shows no box.
  if (address.empty()) {
    Log_Message(messages::Severity::Error, "ERROR: Can't open docuemnt server: ",
                "no document server (DOCSERVER is not set)");
    return;
  }
  Log_Message(messages::Severity::Trace, "Document Server URL: ", address.c_str());
  platform::ShellRequest request;
  request.file = address;
  platform::ShellOutcome outcome;
  // As with the Windows call of that name, a result above 32 means success.
  if (platform::ShellExecute(request, &outcome) > 32) return;
  wxMessageDialog box(nullptr,
                      wxString::Format("Can't open document server url '%s'\n\nIt is probably internet error. Try later.",
                                       wxString::FromUTF8(address.c_str())),
                      "Varnel Docurra Error", wxOK | wxICON_ERROR);
  box.ShowModal();
  Log_Message(messages::Severity::Error, "ERROR: Can't open docuemnt server: ", address.c_str());
}

void MyFrame::OnAbout(wxCommandEvent&) {
  AboutText text;
  text.logo = kFrameName;
  text.title = kFrameTitle;
  text.groups = {{"Lgsigq HbV Documentation Organizer"}, {"Version 5.0 (2011/03/17)"}};
  Show_About(this, text);
}

void MyFrame::DumpWindows(FILE* out) const {
  for (wxWindow* top : wxTopLevelWindows) DumpWindow(out, top, 0);
  panel_->DumpLines(out);
  if (wxStatusBar* bar = GetStatusBar())
    for (int f = 0; f < bar->GetFieldsCount(); f++)
      fprintf(out, "status %d %d \"%s\"\n", f, bar->GetStatusWidth(f),
              Shell_QuoteLabel(bar->GetStatusText(f).utf8_str().data()).c_str());
  // The closing line tells a reader on a pipe that the dump is complete; without the flush it
  // could stay in the buffer.
  fputs("end\n", out);
  fflush(out);
}

// ---- opening with a progress dialog ---------------------------------------------------------

int Open_With_Progress(wxWindow* parent, const std::string& name, const char* target) {
  // Stays empty until downloadBegins runs, so an opening without a download shows no dialog. The
  // callbacks capture these locals by reference and may run only while this function is active.
  std::unique_ptr<wxProgressDialog> dialog;
  auto last = std::chrono::steady_clock::now();
  int shown = -1;
  Open_Options options;
  options.downloadBegins = [&](const std::string& document) {
    // The gate closes before the dialog exists, because the dialog handles events and a command
    // could arrive through them.
    Docurra_Gate().BeginDownload();
    dialog = std::make_unique<wxProgressDialog>(
        "Varnel Docs", wxString::Format("Downloading %s ...", wxString::FromUTF8(document.c_str())), 100, parent,
        wxPD_CAN_ABORT | wxPD_AUTO_HIDE | wxPD_APP_MODAL | wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME |
            wxPD_REMAINING_TIME);
  };
  options.progress = [&](int value) {
    if (!dialog) return true;
    // The transfer reports often; the dialog is brought up to date at most every 50 ms.
    const auto now = std::chrono::steady_clock::now();
    // Only a repeated value within 50 ms is skipped; a changed one goes through at once. Starting
    // at -1 makes a first report of 0 count as a change.
    if (value == shown && now - last < std::chrono::milliseconds(50)) return true;
    last = now;
    shown = value;
    // Held at 99 because reaching the maximum would finish and hide the dialog; downloadEnds sends
    // the 100. Update returns false once the user has pressed Cancel.
    if (dialog->Update(value < 100 ? value : 99)) return true;
    wxMessageDialog ask(dialog.get(), "Are you really want to abort downloading of the module ?",
                        "Lgsigq HbV Setup Abort Question", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    if (ask.ShowModal() == wxID_YES) return false;
    // Clears the cancelled state after a No, so later updates continue normally.
    dialog->Resume();
    return true;
  };
  options.downloadEnds = [&]() {
    if (dialog) {
      dialog->Update(100, "Loading Completed.");
      dialog.reset();
    }
    Docurra_Gate().EndDownload();
    // The held commands run after this opening has returned, never nested in it.
    if (Docurra_Gate().Waiting() && wxTheApp) wxTheApp->CallAfter([] { RunWaitingCommands(); });
  };
  Open_Outcome outcome;
  return Open_File(name, target, options, outcome);
}

void Docurra_Execute(const std::string& text) {
  if (!g_frame) {
    Log_Text(4, "WARNING: DDE server Execute after the window went, ignored: ", text);
    return;
  }
  // Comes before the gate is asked, so the window shows itself even when the command has to wait.
  // A held text is run later by RunWaitingCommands.
  g_frame->RestoreForCommand();
  if (!Docurra_Gate().Admit(text)) {
    Log_Text(2, "INFO: DDE server Execute held until the download has ended: ", text);
    return;
  }
  g_frame->Panel()->Docurra_Command(text, true);
}

}  // namespace docurra
