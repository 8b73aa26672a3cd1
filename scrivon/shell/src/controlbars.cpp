// The shared data of the control bars and the popup anchor, and the retry question and the bell.
#include <cstdio>
#include <cstring>

#include "platform/msgbox.h"
#include "shell/controlbars.h"

ControlBarSlot ControlBars[CONTROLBAR_SLOTS];
void* CurrentDialog = nullptr;
int AutoUpdateBars = 1;
PopupAnchorRecord PopupAnchor = {POPUP_NONE, 0, 0, 0, 0};

namespace {
void (*g_beep)() = nullptr;
}

void Clear_ControlBars() { memset(ControlBars, 0, sizeof ControlBars); }

int Ask_RetryAlloc(const char* message, const char* caption, int yesno, int cancel, int icon) {
  int answer = platform::MessageBox(message ? message : "", caption ? caption : "", yesno != 0, cancel != 0,
                                    icon >= 1 && icon <= 4 ? icon : platform::IconNone);
  return answer == 1 ? 1 : answer == -1 ? -1 : 0;
}

void Set_BeepHook(void (*hook)()) { g_beep = hook; }

void Beep() {
  if (g_beep) {
    g_beep();
    return;
  }
  fputc('\a', stderr);
  fflush(stderr);
}
