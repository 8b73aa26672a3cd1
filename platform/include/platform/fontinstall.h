// Installed fonts: checking that a face is installed, installing and removing font files, on
// fontconfig and FreeType.
//
// Installation kinds (the suite's install modes):
//   shared   the file is copied into the user's font folder ($XDG_DATA_HOME/fonts, by default
//            ~/.local/share/fonts) through a temporary file and a link that never replaces a
//            file of that name, the folder is refreshed with `fc-cache FOLDER` so that every
//            process sees it, and the copy is added to this process at once;
//   private  the file is added to this process's fonts only (it stays where it is);
//   memory   the file's bytes are read and handed to this process's fonts through an anonymous
//            memory file (they stay until the process ends).
// Only files that FreeType opens as fonts are installed.  Nothing here throws; failures come
// back with their reason in `error`.
#pragma once

#include <string>
#include <vector>

namespace platform {

// One installed face as fontconfig lists it.
struct InstalledFace {
  std::string family;  // the first family name
  std::string style;
  std::string file;
  int weight = 400;    // OpenType weight (100..1000)
  bool italic = false;
  bool truetype = false;  // an sfnt (TrueType or OpenType) font
};

// The installed faces of a family (compared without case).
std::vector<InstalledFace> ListFontFaces(const std::string& family);

// The language that a Windows character set number stands for ("en" for 0, "ru" for 204, ...),
// or empty for 1 (default), 2 (symbol) and numbers without one.
std::string CharsetLanguage(int charset);

// The system font check: 0 when a face of that family, weight and italic state is installed
// and the font chosen for them is it; else the mismatches: 16 no such face, 1 the font chosen
// is of another family, 2 another weight, 4 another italic state, 8 it lacks the language of
// the character set (not checked for 1).  `trace` receives one line per face listed.
int CheckSystemFont(const std::string& family, int weight, bool italic, int charset, std::vector<std::string>* trace);

// True when FreeType opens the file as a font; else false with the reason.
bool IsFontFile(const std::string& path, std::string& error);

// Shared installation: 1 (the path of the copy in *installed), or 0 with the reason.  A copy
// with the same bytes already there counts as installed.
int InstallFontShared(const std::string& path, std::string* installed, std::string& error);
// Private installation: 1, or 0 with the reason.
int InstallFontPrivate(const std::string& path, std::string& error);
// Installation from memory: the number of bytes read, or -1 the size cannot be read, -2 no
// memory, -3 the file cannot be opened, -4 a short read, -5 the installation failed.
long InstallFontFromMemory(const std::string& path, std::string& error);

// Removes the shared copy that holds the named file's bytes (refreshing the folder and this
// process's fonts): true when one was removed.
bool RemoveFontShared(const std::string& path, std::string& error);
// Rebuilds this process's fonts without a privately installed file: true when it was installed.
bool RemoveFontPrivate(const std::string& path, std::string& error);

// The user's font folder ($XDG_DATA_HOME/fonts).
std::string UserFontFolder();

}  // namespace platform
