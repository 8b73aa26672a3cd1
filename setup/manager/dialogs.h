// The rules of setup's dialogs, shared by every form of the seam (seam.h): the package manager
// (PM_Frame), the choice of setup groups (Choose), the installation run (Progress) and the
// Welcome dialog of a first installation.  The forms show what these give and call them with the
// user's choices; nothing here draws.
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "vrp/index.h"

namespace setupui {

// ---- process-wide state of the dialogs ---------------------------------------------------------
struct Dialog_State {
  double requiredMB = 0;   // the total of the Progress dialog's overall bar
  volatile sig_atomic_t busy = 0;  // the Progress dialog removes and installs
  bool autoStart = true;   // Progress starts without waiting for Start
  bool updateMode = false; // the package manager shows "Required Update" first
  volatile sig_atomic_t dialogOpen = 0;      // a dialog of the windows runs
  volatile sig_atomic_t closeRequested = 0;  // SIGTERM: the open dialog ends with 0
};
Dialog_State& Dialogs();

// ---- PM_Frame ---------------------------------------------------------------------------------
constexpr int kFilterCount = 5;
extern const char* const kFilterTexts[kFilterCount];
extern const char* const kPackageHint;
extern const char* const kUpdateHint;

bool Filter_Shows(int filter, const vrp::Package_Record& p);
// The table's indexes that the filter shows, in table order.
std::vector<int> Filtered_Packages(int filter);

struct Package_Details {
  std::string name, download, required, packaged, installed;
};
Package_Details Details_Of(int index);

// "Space required" and "Space available" (the selected groups marked first).
std::string Space_Required_Text();
std::string Space_Available_Text();

// A double click on package `index`: 1 when its mark changed, 0 for a fixed package, -1 after
// the box "document index is out of range".
int Toggle_Package(int index);
// "Mark all packages to install" (documents false) and "Mark all documents to install".
void Mark_All(bool documents);
// Whether button 301 shows: a distribution root is set or can be found.
bool Show_Mark_All_Packages();
// OK and Apply: the marked packages made available, then the Progress dialog of the form with
// the archive mode cleared; the distribution root is forgotten afterwards.
void Apply_Marks();

// ---- Choose -----------------------------------------------------------------------------------
// Tree paths of the setup groups ("section>name"), by group index.
std::vector<std::string> Group_Paths();
// A double click on group `index`: 1 when its selection changed, 0 when it is fixed (required
// or complete) or no group (inner items carry -1).
int Toggle_Group(int index);
// "&Install": 1 when something is to be installed (the required space is set), else the box
// "Nothing to do." and 0.
int Choose_Install();

// ---- Progress ---------------------------------------------------------------------------------
// What the run would do: packages to install or remove.
int Pending_Work();
// The space check of the run: false when the marked packages need more than is free.
bool Enough_Space();
// The installation run over the marks (the "Nothing to do." box when there is nothing), then
// [Installed] of the control INI in one write.  1 when it ended normally.
int Run_Installation();
// The Cancel question while busy; true when answered Yes (the run's abort flag is then set).
bool Ask_Cancel();

// The answer of the "TreeView Notification" boxes.
void Tree_Error(const char* text);

}  // namespace setupui
