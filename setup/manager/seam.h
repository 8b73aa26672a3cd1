// The seam between setup's work and the way it meets the user.  One form is in use per run:
// the console (no display: a dialog says it needs one), the answers file of an unattended run
// (VARNEL_SETUP_ANSWERS), or the windows.  The rules of every dialog live in dialogs.h and are
// the same for all forms; a form only brings the user's choices to them.
#pragma once

#include <cstdint>
#include <string>

namespace setupui {

// Results of the dialogs: 1 for IDOK (Next, Install, OK, a run that ended), 0 for Cancel (or a
// close request).  A form without the dialog answers kNeedsDisplay.
constexpr int kNeedsDisplay = -2;

class Form {
 public:
  virtual ~Form() = default;
  // The check of an installation module ("I am checking Integrity ..."): shown while it runs.
  virtual bool Check_Open() { return true; }
  virtual void Check_Progress(const std::string& /*text*/, int64_t /*position*/, int64_t /*total*/) {}
  virtual void Check_Close() {}
  // The full-screen window behind a first installation.
  virtual void Background_Open() {}
  virtual void Background_Close() {}
  // Welcome: 1 when the destination was made and its boot files copied, 0 when cancelled (the
  // run then ends with exit status 1).
  virtual int Welcome() = 0;
  virtual int Choose() = 0;
  virtual int PM_Frame(bool updateMode) = 0;
  virtual int Progress() = 0;
  // The download server: its tray icon where the desktop has a notification area, the events
  // handled between requests, and whether "Exit" was chosen.
  virtual void Server_Open() {}
  virtual void Server_Pump() {}
  virtual bool Server_Exit() { return false; }
  virtual void Server_Close() {}
};

Form& Current_Form();
void Set_Form(Form* form);

// The console form (no answers, no display).
Form& Console_Form();
// The unattended form: answers from the INI file `path`.  Null when the file cannot be read.
Form* Answers_Form(const std::string& path);
// The windows (the GUI library started on the display); null without a display.
Form* Window_Form();

// The answers file is in use: boxes take their answers from it.
bool Answering();
// "ANSWER: [SECTION] KEY=VALUE" on standard error and in the setup log.
void Log_Answer(const char* section, const char* key, const std::string& value);

}  // namespace setupui
