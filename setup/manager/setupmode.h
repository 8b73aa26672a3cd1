// Installation from a medium: setup started from an installation module (its own file holds the
// module's signature) or from a distribution folder (its folder holds "autorun.inf" and the
// distribution's index and control file).  It checks the medium, finds an installation to update
// in place or asks for a new destination (Welcome), copies the boot files and writes the first
// settings; the package installation follows in the program's dispatch.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace setupmode {

struct Welcome_Options {
  std::string destination;
  bool allUsers = false;
  bool full = false;
  bool icons = true;
  bool win64 = false;
};

struct Install_Mode {
  bool on = false;
  bool fromModule = false;
  bool admin = false;            // effective uid 0: all users, the machine's setup values
  std::string self;              // the running program's file
  std::string source;            // the module, or the medium's folder (ending in '/')
  std::string auxIni;            // the medium's control file (a memory file for a module)
  std::string bootSection;       // "Boot" or "Boot.CD"
  std::string newVersionText;
  double newVersion = 0;
  std::string xref;
  // The installation found to update in place, and the destination.
  std::string root;
  std::string installedVersionText;
  double installedVersion = 0;
  std::string installedSetup;
  Welcome_Options options;
  // What the dispatch does next: 1 a collection from the distribution, 2 the module's groups.
  int listDownload = 0;
  std::string list;
  // The environment command's options ("-a", "-u", "-i", "-w64").
  std::string postParameters;
};
Install_Mode& Mode();

// Decides the mode for the program's own file.  1: installation mode, all its steps done; 0: no
// installation medium (package-manager mode follows); -1: a failure shown in its box, the
// process ends with 1.  `background` shows the full-screen window behind the dialogs.
int Start_Installation_Mode(const std::string& self, bool background);

// Null-like empty text when `folder` may be a destination, else the message of the first rule
// it breaks: "/" first; letters, digits, ".", "_" and "/" only; at most 31 characters; no empty,
// "." or ".." part; not inside a system folder (its real place counted too).
std::string Check_Destination(const std::string& folder);

// The proposal: below /opt (all users) or the home folder, "Varnel.TeX", "Varnel.%g",
// "Varnel.%gA" .. "Varnel.%gZ", the first that does not exist; [Info] DefaultDst of the control
// file when the base is unknown.  `base` replaces /opt and the home folder (tests).
std::string Default_Destination(bool allUsers, const std::string& base = std::string());

// The Welcome dialog's caption: "Installation of the %s %s (%s) %s" from the control file.
std::string Title();
// The hint of the Welcome dialog (control 100): its own text, or the single-user note.
std::string Welcome_Hint();
// The free space text of the destination's file system (control 10).
std::string Welcome_Free_Text(const std::string& destination);
// Next: the rules, the running programs, the space; then the destination made and its boot
// files copied.  1 when done; 0 after the box that tells why (the dialog stays); -1 when the
// boot files could not be copied (the dialog ends with 0).
int Welcome_Next(const Welcome_Options& options);

// Copies the boot files of the boot section below the destination root; the first `skip`
// entries only get their [Program] Setup value.  1 when all are in place.
int Copy_BootFiles(int skip);

}  // namespace setupmode
