// The program's start-up on the GUI library and its windows: no main frame, dialogs owned by a
// window of the calling program while the start-up runs, the first dialog shown registered, the
// end when no dialog is shown any more, and the control bars as windows of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvast {

// What the program's front found before the GUI started.
struct StartState {
  std::vector<std::string> arguments;
  bool checked = true;  // an instance name: the DDE server is started
};
void Set_StartState(const StartState& state);

// The application object's start-up (ShellRunOptions::start): -1 runs the event loop, 1 after
// a failed start (a line on standard error, the box of a failed start).
int Orvast_Start();


// The control bars of a program without a main frame (bars.cpp): setcontrolbar's two forms,
// showing, hiding and toggling, the texts of bars 64 and above; installed over the shell's.
void SetBar(int bar, const uint8_t* templ, int length);
void SetBar_Dict(int bar, const void* dict);
void ShowBar(int bar);
void HideBar(int bar);
void ToggleBar(int a, int b);
void Install_Bars();

// The context menus (popup.cpp): the shell's menu model, which trackmenu shows as a popup on the
// running modal dialog or, with none, at the pointer; the menu rows' lines of level 1 through the
// interpreter's message hook.
void Install_PopupMenus();

}  // namespace orvast
