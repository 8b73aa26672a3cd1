// Special folders and access tests for files and folders.
//
// The suite names special folders by the CSIDL numbers of the system it comes from (a value "#26"
// in TEXMF.INI is the application-data folder).  Here they are the XDG folders of the user:
// each XDG_*_DIR from the environment, else from $XDG_CONFIG_HOME/user-dirs.dirs (or
// ~/.config/user-dirs.dirs), else the XDG default.  A number without a counterpart gives none.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// CSIDL numbers that have a counterpart here.
enum ShellFolderId {
  kCsidlDesktop = 0x00,           // XDG_DESKTOP_DIR
  kCsidlPrograms = 0x02,          // $XDG_DATA_HOME/applications
  kCsidlPersonal = 0x05,          // XDG_DOCUMENTS_DIR
  kCsidlStartup = 0x07,           // $XDG_CONFIG_HOME/autostart
  kCsidlMyMusic = 0x0d,           // XDG_MUSIC_DIR
  kCsidlMyVideo = 0x0e,           // XDG_VIDEOS_DIR
  kCsidlDesktopDirectory = 0x10,  // XDG_DESKTOP_DIR
  kCsidlFonts = 0x14,             // $XDG_DATA_HOME/fonts
  kCsidlTemplates = 0x15,         // XDG_TEMPLATES_DIR
  kCsidlAppData = 0x1a,           // the user's profile folder (platform::ProfileFolder)
  kCsidlLocalAppData = 0x1c,      // $XDG_DATA_HOME
  kCsidlInternetCache = 0x20,     // $XDG_CACHE_HOME
  kCsidlWindows = 0x24,           // the system folder (platform::SystemFolder)
  kCsidlMyPictures = 0x27,        // XDG_PICTURES_DIR
  kCsidlProfile = 0x28,           // $HOME
  kCsidlCommonDocuments = 0x2e,   // XDG_PUBLICSHARE_DIR
};

// The folder of CSIDL `id`, without a trailing '/'; empty when the number has no counterpart
// or the folder cannot be told (no home folder).  The folder need not exist.
std::string ShellFolder(int id);

// A regular file (or a link to one) that this process may read.
bool IsReadableFile(const std::string& path);
// A folder (or a link to one) whose entries this process may list.
bool IsReadableDirectory(const std::string& path);
// The whole file into `text`: false when it cannot be read or is larger than `limit` bytes.
bool ReadWholeFile(const std::string& path, std::string& text, size_t limit);

// The process's current folder ("/" when it cannot be told), and changing it: false when the
// folder cannot be made current (the current one stays).
std::string WorkingFolder();
bool SetWorkingFolder(const std::string& folder);

}  // namespace platform
