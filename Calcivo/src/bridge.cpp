// Inserts: converted, logged, sent to the caller.
#include <cstdio>

#include <wx/app.h>

#include "ParvexTools.h"
#include "calcivo/calcivo.h"
#include "internal.h"
#include "shell/forward.h"

namespace calcivo {

void MICEventHandler::Insert(const std::string& mathml) {
  if (done_) return;
  if (OnInsert(mathml)) Close();
}

void MICEventHandler::Close() {
  if (done_) return;
  if (hide) hide();
  done_ = true;
}

bool MainWindow::OnInsert(const std::string& mathml) {
  std::optional<std::string> tex = Convert(mathml);
  Calcivo_Log_Wide("MathML: ", mathml);
  const std::string& sent = tex ? *tex : mathml;
  if (tex) Calcivo_Log_Wide("TeX: ", *tex);
  Send_TeX(settings_, sent);
  if (settings_.print) {
    if (print) {
      print(sent);
    } else {
      fwrite(sent.data(), 1, sent.size(), stdout);
      fputc('\n', stdout);
      fflush(stdout);
    }
  }
  return settings_.closeAfterInsert;
}

void Send_TeX(const Settings& settings, const std::string& text) {
  if (!settings.callerWindow || settings.service.empty()) return;
  // Bringing the caller to the front is the caller's own job here: a program presents its frame
  // when a command line reaches it.
  DDE_Execute(settings.service, kTopic, "-m " + text);
}

void DDE_Execute(const std::string& service, const std::string& topic, const std::string& command) {
  const char* step = "INFO: DDE_Execute, ";
  Calcivo_Log("INFO: DDE_Execute, Server = ", service);
  Calcivo_Log("INFO: DDE_Execute, Topic = ", topic);
  // The client runs on the GUI library's base (the program starts it, with or without a window).
  if (!wxAppConsole::GetInstance()) {
    Calcivo_Log("ERROR: Can't initialize DDE");
    Calcivo_Log(step, "End.");
    return;
  }
  ForwardTarget target;
  target.key = TNSToolCacheKey();
  target.service = service;
  // One attempt: a caller that does not answer is not waited for.
  target.lockName.clear();
  Forward_SetSender(kSender);
  if (command.size() > kMaxCommandLine || !Is_Utf8(command)) {
    // The caller would refuse it whole (too long, or no UTF-8 text): the client says so and
    // sends nothing.
    SendCommand(command, target);
    Calcivo_Log("ERROR: Unable to establish DDE connection for: ", service);
  } else if (SendCommand(command, target)) {
    Calcivo_Log(step, "disconecting...");
  } else {
    Calcivo_Log("WARNING: ", "No connection, then no Server launched (?)");
  }
  Calcivo_Log(step, "free strings...");
  Calcivo_Log(step, "uninitializing dde framework...");
  Calcivo_Log(step, "End.");
}

Rect Centre_Over(const Rect& caller, const Rect& window) {
  Rect placed = window;
  placed.x += caller.x - window.x + (caller.width - window.width) / 2;
  placed.y += caller.y - window.y + (caller.height - window.height) / 2;
  return placed;
}

}  // namespace calcivo
