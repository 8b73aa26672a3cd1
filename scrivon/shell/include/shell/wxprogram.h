// How every program with a window starts the GUI library, with the shell or without it: the X11
// back end (window ids are X11 ids), no accessibility bus, the GUI library's assertions off and
// its informational messages kept, and SIGTERM and SIGUSR1 to the program's handler.
#pragma once

#include <signal.h>

#include <cstdlib>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

// The settings above; `onSignal` null leaves the signals alone.
inline void WxProgram_Prepare(void (*onSignal)(int)) {
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  if (onSignal) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGUSR1, &sa, nullptr);
  }
  wxSetAssertHandler(nullptr);
  wxLog::SetLogLevel(wxLOG_Info);
}

// Prepares, then runs `app` (the GUI library owns it) to the end of its event loop with the
// program's name as its only argument; the entry's result.
inline int WxProgram_Run(wxApp* app, const char* argv0, void (*onSignal)(int)) {
  WxProgram_Prepare(onSignal);
  wxApp::SetInstance(app);
  int argc = 1;
  char* argv[] = {const_cast<char*>(argv0), nullptr};
  return wxEntry(argc, argv);
}
