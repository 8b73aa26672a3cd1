// Selecting packages: by name with everything they require, by a section of SETUP.INI, or by the
// name endings of the files that lie in a local distribution; and recognising a distribution.
//
// A distribution folder holds "autorun.inf" and, directly or in ".varnel/", "update/ls-R.net"
// (its index) and "auto/setupall.ini"; packages lie at the root, their index folder and their
// name, and packages the index does not list may lie in "Auto".  Its fixed names are found
// without regard to case when the exact spelling is missing, so that one medium serves on every
// file system.
#pragma once

#include <string>
#include <vector>

#include "platform/volume.h"

namespace vrp {

constexpr int kMarkStack = 64;

// The path of `relative` ('/' between parts) below `folder`: the exact spelling when it exists,
// else each part matched without regard to case; empty when there is none.
std::string Find_Name_Any_Case(const std::string& folder, const std::string& relative);

// Marks the package `name` (with ".vrp") and what it requires; the count this call marked.  A
// name the index lacks is looked for in the distribution root's "Auto" folder.
int Mark_Module(const std::string& name, bool force);
// Clears the marks, then marks every key of the section of Setup().controlIni.
int Mark_Section(const std::string& section, bool force);
// Clears the marks, then marks each package whose ending (its name from the first '.') occurs in
// `endings` and whose file lies in the distribution root with its index size.
int Mark_Dist_Files(const std::string& endings);

// Tests a folder for a distribution; on success `root` becomes the distribution root (ending in
// '/', with ".varnel/" appended for that form).  `console` logs the failure with the last path
// tested.
int Is_Dist_Root(std::string& root);

// The places a distribution medium may be mounted, in the order they are tried: the mount points
// of removable and optical volumes in the table, then the folders in /media/USER, /run/media/USER
// and /mnt (each below `top`, "/" but in tests), each folder's entries in name order.
std::vector<std::string> Dist_Root_Candidates(const std::vector<platform::MountEntry>& table, const std::string& user,
                                              const std::string& top = "/");
// Setup().distRoot when it is set; else the first candidate that is a distribution becomes it
// (logged "Find_Dist_Root() -> %s").  Empty when none is.
std::string Find_Dist_Root();

}  // namespace vrp
