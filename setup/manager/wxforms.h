// The windows of setup (the GUI library's form of the seam in seam.h), open for the tests that
// drive them in-process.
#pragma once

#include <cstddef>
#include <string>

class wxDialog;
class wxFrame;
class wxImageList;
class wxWindow;

namespace setupui {

// Control ids of the dialogs (the ids the dialogs always had).
enum {
  kIdOk = 1, kIdCancel = 2, kIdApply = 3,
  kIdFilter = 5, kIdRequired = 10, kIdAvailable = 20, kIdTree = 120,
  kIdName = 200, kIdDownload = 201, kIdPacked = 202, kIdPackaged = 203, kIdInstalled = 204,
  kIdHint = 300, kIdMarkPackages = 301, kIdMarkDocuments = 302,
  kIdInstall = 401, kIdChooseCancel = 404,
  kIdSource = 1001, kIdDestination = 1002,
  kIdSourceLabel = 101, kIdDestinationLabel = 102, kIdOverall = 301, kIdFile = 302,
  kIdWelcomeHint = 100, kIdDestinationField = 302, kIdSingleUser = 701, kIdAllUsers = 702,
  kIdBasic = 901, kIdFull = 902, kIdIcons = 804, kIdWin32 = 501, kIdWin64 = 502, kIdFree = 10,
};

// The PNG of the suite's tree by name ("Open", "Unchecked", ..., "AppIcon", "Install",
// "Background", "Splash"); null for another name.
const unsigned char* Setup_Image(const char* name, size_t* size);

// Starts the GUI library when it is not running (false without a display).
bool Start_Windows();

// The dialogs, made without showing them, for the program's form and for the tests; the owner
// may be null.
wxDialog* New_PM_Frame(wxWindow* owner, bool updateMode);
wxDialog* New_Choose(wxWindow* owner);
wxDialog* New_Progress(wxWindow* owner);
wxDialog* New_Welcome(wxWindow* owner);
// The background window of a first installation (shown full screen by the form).
wxFrame* New_Background();

// The owner of the windows' boxes and dialogs: the dialog most recently opened.
wxWindow* Current_Window();

}  // namespace setupui
