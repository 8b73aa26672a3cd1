#include "platform/msgbox.h"

#include <cstdio>

namespace platform {

static MessageBoxHook g_hook = nullptr;

void SetMessageBoxHook(MessageBoxHook hook) { g_hook = hook; }

int MessageBox(const char* text, const char* caption, int yesNo, int cancel, int icon) {
  if (g_hook) return g_hook(text, caption, yesNo, cancel, icon);
  fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  fflush(stderr);
  // Without anyone to ask, a question is answered No (or Cancel when that is offered).
  if (yesNo) return cancel ? -1 : 0;
  return 1;
}

}  // namespace platform
