// The headless defaults of the shell's services: no windows, questions through the platform's
// message box (a line on standard error without a GUI), memory questions answered No.
#include "editor/editor.h"
#include "platform/msgbox.h"

namespace {

int NoRetry(const char*) { return 0; }

void* NoWindow(Viewport*, int, int, int, int, int kind) {
  // The panes of source and working files; any other kind is the script's mistake.
  if (kind < 20 || kind > 39)
    platform::MessageBox("A view can be attached only to the Sources (20-29) or the Working (30-39) pane.",
                         "Attach View", 0, 0, platform::IconError);
  return nullptr;
}

void CloseWithoutWindow(Viewport* v) { Detach_View(v); }

}  // namespace

EditorHooks Edit_Hooks;

void Edit_ResetHooks() {
  Edit_Hooks = EditorHooks{};
  Edit_Hooks.Ask_RetryAlloc = NoRetry;
  Edit_Hooks.AttachWindow = NoWindow;
  Edit_Hooks.Close_ViewPage = CloseWithoutWindow;
}

namespace {
// The defaults are in place before any code runs.
struct Defaults {
  Defaults() { Edit_ResetHooks(); }
} g_defaults;
}  // namespace
