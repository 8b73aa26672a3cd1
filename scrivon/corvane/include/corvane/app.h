// The editor's start-up on the GUI library (the application object's initialisation runs it
// through ShellRunOptions::start).
#pragma once

#include <string>
#include <vector>

namespace corvane {

// The folder and the arguments of this start (set by the program's entry before the GUI starts).
void Set_StartArguments(const std::string& cwd, const std::vector<std::string>& arguments);
// -1: the editor runs; 1: the start failed (the box was answered).
int Corvane_Start();
void Stop_Timer();

}  // namespace corvane
