// wxGet on the GUI library's URL streams and the progress dialogs on wxProgressDialog.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/protocol/http.h>
#include <wx/url.h>
#include <wx/wx.h>

#include "platform/msgbox.h"
#include "shell/app.h"
#include "shell/download.h"
#include "shell/regapply.h"
#include "shell/shell.h"

// Called after each step of a download dialog when set. It may cancel the dialog, since Step looks
// at the cancelled state again afterwards.
void (*Download_StepHook)(wxWindow* dialog) = nullptr;

namespace {

// At most one such dialog is open, made by StartProgress and deleted by EndProgress. The value and
// text below outlive it, so they can still be read after it closes.
wxProgressDialog* g_progress = nullptr;
int g_progressValue = -1;
std::string g_progressText;

bool SchemeAllowed(const wxURL& url) {
  wxString scheme = url.GetScheme().Lower();
  return scheme == "http" || scheme == "ftp" || scheme == "file";
}

// The size the source announces (an HTTP Content-Length, a file's size), 0 when it tells none.
uint64_t AnnouncedSize(wxURL& url, wxInputStream& in) {
  if (auto* http = dynamic_cast<wxHTTP*>(&url.GetProtocol())) {
    wxString length = http->GetHeader("Content-Length");
    unsigned long long n = 0;
    // A missing or unreadable length counts as 0, which turns off the size check in ToFile.
    return !length.empty() && length.ToULongLong(&n) ? n : 0;
  }
  wxFileOffset size = in.GetLength();
  return size == wxInvalidOffset || size <= 0 ? 0 : static_cast<uint64_t>(size);
}

// The download's own dialog.
class DownloadDialog {
 public:
  DownloadDialog(const char* url, uint64_t expected) : expected_(expected) {
    dialog_ = new wxProgressDialog("Lgsigq HbV File Download", "Please wait, starting...", 100, Shell_Frame(),
                                   wxPD_CAN_ABORT | wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME | wxPD_REMAINING_TIME |
                                       wxPD_AUTO_HIDE | wxPD_APP_MODAL);
    std::string name = url;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    wxString message = wxString::Format("Downloading %s...", wxString::FromUTF8(name));
    // Without an expected size there is no percentage to show, so the bar only pulses, here and in
    // Step.
    if (expected_) {
      dialog_->Update(0, message);
    } else {
      dialog_->Pulse(message);
    }
  }
  // Deleted at once: a dialog made while no event loop runs brings a loop of its own, which
  // must be gone before the next dialog looks for one.
  ~DownloadDialog() { delete dialog_; }

  // False when the user cancelled and confirmed it.
  bool Step(uint64_t total) {
    bool going;
    if (expected_) {
      // The expected size fits 32 bits, so total * 100 overflows only past 10^17 bytes.
      uint64_t percent = total >= expected_ ? 99 : total * 100 / expected_;
      // The bar is held at 99 because the dialog hides itself at its maximum of 100; only Done()
      // goes there. With 200 bytes expected, 50 received show as 25.
      going = dialog_->Update(static_cast<int>(percent > 99 ? 99 : percent));
    } else {
      going = dialog_->Pulse();
    }
    if (Download_StepHook) {
      Download_StepHook(dialog_);
      going = going && !dialog_->WasCancelled();
    }
    if (going) return true;
    wxMessageDialog question(dialog_, "Are you really want to abort downloading of the module ?",
                             "Lgsigq HbV Setup Abort Question", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    if (question.ShowModal() == wxID_YES) return false;
    // Clears the cancelled state after a "no"; otherwise the next update would report the cancel
    // again.
    dialog_->Resume();
    return true;
  }
  void Done() { dialog_->Update(100, "Loading Completed."); }

 private:
  wxProgressDialog* dialog_;
  uint64_t expected_;
};

// Reads at most WXGET_MEMORY_LIMIT bytes, ignores the rest and returns the number read. A stream
// error looks like the end of the data, and without WXGET_APPLY the bytes are only counted.
int ToMemory(const char* url, wxInputStream& in, int flags) {
  char text[WXGET_MEMORY_LIMIT];
  size_t n = 0;
  while (n < sizeof text) {
    in.Read(text + n, sizeof text - n);
    size_t got = in.LastRead();
    if (got == 0) break;
    n += got;
  }
  if (flags & WXGET_APPLY) {
    // Copied with its length because the buffer has no terminator.
    std::string shown(text, n);
    Shell_Log("INFO: Apply: ", shown.c_str(), 2);
    std::string question = std::string("Registry settings were downloaded from\n") + url +
                           "\n\nDo you want to apply them to this installation ?";
    // The settings are applied only after the user agrees, and the question names the address they
    // came from.
    if (platform::MessageBox(question.c_str(), "Lgsigq HbV Registry Settings", 1, 0, platform::IconQuestion) == 1)
      Reg_Apply(text, n);
  }
  return static_cast<int>(n);
}

// Writes to a ".part" file and renames it at the end, so a download that fails on the way leaves
// an existing target as it was. Returns the byte count, or 0 after a failure.
int ToFile(const char* url, wxURL& address, const std::string& target, wxInputStream& in, int flags) {
  const std::string part = target + ".part";
  std::unique_ptr<DownloadDialog> dialog;
  // The flags word also carries the expected size in its WXGET_SIZE_MASK bits; 0 there gives a
  // pulsing bar.
  if (flags & WXGET_PROGRESS) dialog = std::make_unique<DownloadDialog>(url, static_cast<uint32_t>(flags & WXGET_SIZE_MASK));
  // The part file is made fresh, never through what stood at its name.
  std::remove(part.c_str());
  FILE* out = fopen(part.c_str(), "wbx");
  if (!out) {
    Shell_Log("ERROR: wxGet can't create file: ", target.c_str(), 5);
    return 0;
  }
  const uint64_t announced = AnnouncedSize(address, in);
  uint64_t total = 0;
  bool ok = true;
  // Blocks of 4,096 bytes between the steps of a progress dialog; larger ones without.
  std::vector<char> block(dialog ? WXGET_BLOCK : WXGET_BLOCK * 16);
  setvbuf(out, nullptr, _IOFBF, 1 << 16);
  for (;;) {
    in.Read(block.data(), block.size());
    size_t n = in.LastRead();
    // Written before the stream state is looked at, because the last read can deliver data and
    // reach the end at once.
    if (n > 0 && fwrite(block.data(), 1, n, out) != n) {
      Shell_Log("ERROR: wxGet can't write file: ", target.c_str(), 5);
      ok = false;
      break;
    }
    total += n;
    if (n == 0 || !in.IsOk()) {
      if (in.GetLastError() != wxSTREAM_EOF && in.GetLastError() != wxSTREAM_NO_ERROR) {
        Shell_Log("ERROR: wxGet stream failed for ", url, 5);
        ok = false;
      }
      break;
    }
    if (dialog && !dialog->Step(total)) {
      Shell_Log("INFO: wxGet aborted: ", url, 2);
      ok = false;
      break;
    }
  }
  // Closing flushes what is still buffered, so a full disk may show up only here; the check must
  // come before the rename.
  if (fclose(out) != 0) ok = false;
  // Catches a connection that closed early but looked like a normal end of the stream. Without an
  // announced size this cannot be noticed.
  if (ok && announced && total != announced) {
    Shell_Log("ERROR: wxGet stream ended short of its size: ", url, 5);
    ok = false;
  }
  if (ok && std::rename(part.c_str(), target.c_str()) != 0) {
    Shell_Log("ERROR: wxGet can't create file: ", target.c_str(), 5);
    ok = false;
  }
  if (!ok) {
    std::remove(part.c_str());
    return 0;
  }
  if (dialog) dialog->Done();
  // The result is an int, so larger downloads report INT32_MAX.
  return static_cast<int>(total > INT32_MAX ? INT32_MAX : total);
}

int DoGet(const char* url, const char* target, int flags) {
  // Silences the GUI library's own error messages until the function returns; failures are
  // reported through Shell_Log instead.
  wxLogNull quiet;
  wxURL address(wxString::FromUTF8(url ? url : ""));
  if (address.GetError() != wxURL_NOERR || !SchemeAllowed(address)) {
    Shell_Log("ERROR: wxGet can't initialize - ", url ? url : "", 5);
    return 0;
  }
  std::unique_ptr<wxInputStream> in(address.GetInputStream());
  if (!in) {
    Shell_Log("ERROR: wxGet can't initialize stream for ", url, 5);
    return 0;
  }
  // A null or empty target selects the download into memory.
  if (!target || !target[0]) return ToMemory(url, *in, flags);
  return ToFile(url, address, target, *in, flags);
}

void Pump() {
  if (!g_progress) return;
  g_progress->Refresh();
  g_progress->Update();
  // Lets pending events run so that the dialog repaints while the caller is busy. With true, a
  // nested call is ignored instead of raising an error.
  if (wxTheApp) wxTheApp->Yield(true);
}

// Returns 1 when it opened the dialog and 0 when one was already open, which then keeps its title
// and value.
int StartProgress(const char* title) {
  if (g_progress) return 0;
  g_progress = new wxProgressDialog(wxString::FromUTF8(title ? title : ""), "Starting ...", PROGRESS_RANGE,
                                    Shell_Frame(), wxPD_APP_MODAL | wxPD_SMOOTH | wxPD_AUTO_HIDE);
  g_progressValue = 0;
  g_progressText = "Starting ...";
  g_progress->Show();
  Pump();
  return 1;
}

// Opens the dialog when none is open, with the text as its title. The result is 0 in every case
// and tells the caller nothing.
int ProgressMessage(const char* text, int value) {
  const char* t = text ? text : "";
  Shell_Log(g_progress ? "Progress: " : "progress: ", t, 3);
  if (!g_progress && !StartProgress(t)) return 0;
  // Kept one below the range, since reaching it would hide the dialog; that is left to
  // EndProgress. A negative value keeps the current position, and an empty text keeps the current
  // message.
  if (value > PROGRESS_RANGE - 1) value = PROGRESS_RANGE - 1;
  if (value < 0) value = g_progressValue;
  if (t[0]) g_progressText = t;
  g_progressValue = value;
  if (!g_progress->Update(value, t[0] ? wxString::FromUTF8(t) : wxString())) g_progress->Resume();
  Pump();
  return 0;
}

int EndProgress() {
  if (!g_progress) return 0;
  g_progressValue = PROGRESS_RANGE;
  g_progressText = "Completed.";
  if (!g_progress->Update(PROGRESS_RANGE, "Completed.")) {
    g_progress->Resume();
    g_progress->Update(PROGRESS_RANGE, "Completed.");
  }
  delete g_progress;  // at once, as the download's dialog
  g_progress = nullptr;
  return 1;
}

}  // namespace

int Progress_Value() { return g_progressValue; }
std::string Progress_Text() { return g_progressText; }
bool Progress_Open() { return g_progress != nullptr; }

// Puts these functions into the GUI_Fetch table, through which they are called; it must run before
// the first such call.
void Install_Fetch() {
  GUI_Fetch.Get = DoGet;
  GUI_Fetch.StartProgress = StartProgress;
  GUI_Fetch.ProgressMessage = ProgressMessage;
  GUI_Fetch.EndProgress = EndProgress;
}
