// The package index (the TEXMFNET index, "ls-R.net") and the package table it is read into.
//
// The index is untrusted: a line is read in pieces of at most 255 characters; a package line
// whose name is not one file name of the entry-name characters, or whose folder is absolute or
// has an empty, "." or ".." part, is logged and skipped, because both become file and download
// paths.  The table holds at most kMaxPackages records in index order and lives for the run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vrp {

constexpr int kMaxPackages = 10240;
constexpr int kMaxFixed = 1024;
constexpr size_t kFixedNameMax = 63;
constexpr size_t kBaseMax = 255;
constexpr int kBaseSlots = 8;
constexpr size_t kIndexLineRoom = 256;  // 255 characters and the terminator
constexpr int kMaxFields = 16;

struct Package_Record {
  std::string name;        // file name, ending in ".vrp"
  std::string path;        // folder on the server and in a distribution (may be empty)
  int32_t mark = 0;        // 1: selected for installation (or stays installed)
  int32_t revision = 1;    // offered by the index, at least 1
  int32_t installed = 0;   // revision in [Installed] of the control INI, 0: not installed
  int32_t runState = 0;    // 0 untouched, -1 removed, 1 installed in this run
  float size = 0;          // unpacked size in megabytes
  int32_t archiveSize = 0; // bytes of the package file
  uint32_t crc = 0;        // CRC-32 of the package file
  int32_t listingOffset = 0;  // index position just after the package line
  std::string requiresList;   // needed packages, comma-separated, without extension
  std::string sha256;      // field 8 when present: the package file's SHA-256, lower-case hex
  bool fromAuto = false;   // found in a distribution's "Auto" folder: no index line vouches for it
  bool namedByUser = false;  // a single archive named on the command line: taken as it stands
};

enum Fixed_Kind { kFixedMandatory = 1, kFixedCritical = 2 };

struct Package_Index {
  std::vector<Package_Record> packages;
  std::string currentBase = "***";
  std::array<std::string, kBaseSlots> bases;  // newest first; the last slot is always empty
  std::vector<std::pair<std::string, int>> fixed;  // names with ".vrp", and their kind
  bool loaded = false;
  int updates = 0;
  bool criticalAllowed = false;  // critical lines count only while programs of the system run
  // The console tool keeps a package's installed revision in [Info] Version of its .Vestiges
  // file, not in [Installed] of the control INI.
  bool installedFromVestiges = false;
};
Package_Index& Index();

// Reads Setup().indexPath into the table (from count 0; the fixed list is kept).  The number of
// installed packages offered in a newer revision, or -1 (logged) when the file cannot be opened.
int Load_TEXMFNET_Index();

void Add_Fixed_Files(const char* list, int kind);
int Is_Fixed_Package(int index);

// Cuts `line` at every ':' in place; stores at most `max` pieces and returns their count.
int Split_Fields(char* line, char** fields, int max);
void Clear_Marks();

// 1 when each of `length` characters is a letter, a digit or one of "_-.!=+ \", else 0.
int Is_Valid_Entry_Name(const char* name, size_t length);
// The index's two path fields: one file name (entry-name characters, no '\', not "." or "..")
// and a relative folder without empty, "." or ".." parts (empty allowed).
bool Is_Valid_Package_Name(const std::string& name);
bool Is_Valid_Package_Folder(const std::string& folder);

// Non-null (a text of the module) when programs of the installation run: another process
// holds the users lock of the installation's shared cache; a test that fails answers non-null.
const char* Check_Running_Programs();

// The package tree's state images, in the order of the image list.
enum Tree_Image { kImageOpen = 0, kImageUnchecked, kImageChecked, kImageUnchecked2, kImageChecked2, kImageCheckedUpd };
struct Item_State {
  int image = kImageUnchecked;
  bool bold = false;
};
// The state of the tree item of package n (or of setup group n while groups are in use), or
// the explicit image -n when n is negative.
Item_State Set_Item_State(int n);

// Makes "<install>/Update/Vestiges/<archive file name>.Vestiges" with [Info] Source, and keeps
// it as the current vestiges file.  Empty when it cannot be made.
std::string Make_Vestiges_File(const std::string& archivePath);
const std::string& Current_Vestiges_File();

}  // namespace vrp
