// Message boxes.  Without a GUI a box is one line "caption: text" on standard error; a GUI
// program installs a hook that shows a real dialog.
#pragma once

namespace platform {

enum MessageBoxIcon { IconNone = 0, IconError = 1, IconQuestion = 2, IconWarning = 3, IconInformation = 4 };

// Result: 1 for Yes or OK, 0 for No, -1 for Cancel.
using MessageBoxHook = int (*)(const char* text, const char* caption, int yesNo, int cancel, int icon);

void SetMessageBoxHook(MessageBoxHook hook);
int MessageBox(const char* text, const char* caption, int yesNo, int cancel, int icon);

}  // namespace platform
