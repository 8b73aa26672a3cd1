// The editor's application side without any GUI: the state of the process (instance, start-up
// folder, the caller), the panel's model of open files, and the command language that every
// command line, DDE Execute and the Open button go through.  The window (panel.h) holds a
// PanelModel and gives it the hooks through which a command reaches the list and the dialogs;
// tests and the fuzz target run commands on a model alone.
//
// A command always states the complete set of files to keep open: files named again keep their
// state in memory, new ones are loaded (and locked while the process may write them), and the
// rest are saved when modified and closed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/filelock.h"
#include "quorvel/bib.h"

namespace quorvel {

constexpr int kMaxFiles = 64;
constexpr size_t kBaseDirMax = 255;
constexpr size_t kServiceNameMax = 263;
constexpr size_t kWordBuffer = 512;
constexpr size_t kSearchTextMax = 255;
constexpr const char* kServicePrefix = "/tmp/Varnel-DDE-";

// One process's names and its caller.
struct AppState {
  std::string Instance_Name = "Quorvel";
  std::string Base_Dir;                       // at most kBaseDirMax bytes
  std::string Service_Name = "/tmp/Varnel-DDE-Quorvel";
  uint64_t Caller_Window = 0;                 // a suite window id (a main frame's: its process id)
  std::string Caller_Service;                 // "" when none
};
AppState& App_State();

// The program's .ini (entry types, templates, descriptions): the program's path with its
// extension replaced by ".ini", unless set (tests point it at the shipped file).
std::string Program_Ini();
void Set_Program_Ini(const std::string& path);

// One row of the entry list: the entry and the index of its file in the panel's Files.
struct Index_Item {
  BibEntry* Entry = nullptr;
  int FileIndex = -1;
};

// What a command needs of the window; every hook may be empty (no window).
struct PanelHooks {
  // A warning box (OK button): the lock failures.
  std::function<void(const std::string& title, const std::string& text)> WarningBox;
  // The list exists: its index is rebuilt keeping no entry, then the second pane updated.
  std::function<void()> RefreshIndex;
  // The load-messages dialog is wanted once the current event is done.
  std::function<void()> QueueMessages;
  // The Save tool: enabled exactly when some file is modified.
  std::function<void(bool)> EnableSave;
};

struct PanelModel {
  std::vector<std::unique_ptr<BibFile>> Files;  // at most kMaxFiles, in the order last named
  int Edit_Mode = 0;
  Index_Item Current;
  BibEntry* Crossref_Parent = nullptr;
  std::string Ini_Path;
  std::string Search_Text;      // 8-bit in the selected code page, at most kSearchTextMax
  std::string Type_Name;
  std::string Command_Messages;
  PanelHooks Hooks;
  // The locks of the files that hold one (LockHandle 1), keyed by the file.
  std::map<const BibFile*, std::unique_ptr<platform::FileLock>> Locks;

  int File_Count() const { return static_cast<int>(Files.size()); }
  PanelModel() = default;
  PanelModel(const PanelModel&) = delete;
  PanelModel& operator=(const PanelModel&) = delete;
  ~PanelModel();  // lets go of every lock (files are not saved here)
};

// The next word of `text` into `buffer` (at most size - 1 bytes, NUL-terminated): leading bytes 1
// to 32 skipped; a word beginning with '"' or '\'' runs to the next same quote (or the end) and is
// stored without the quotes; any other to the next byte 1 to 32.  The rest of the text after the
// word and the blanks that follow it, or null (and an empty buffer) when no word is left.
const char* Read_Word(const char* text, char* buffer, size_t size);

// The program's arguments joined into one line, its first word read: with "-d"/"-D" first, the
// start-up folder, the instance "Quorvel-<folder with '\' as '/'>" and the rest of the line as
// the start-up command; otherwise instance "Quorvel" and the whole line.  Sets the state's names
// (Service_Name "/tmp/Varnel-DDE-" and the instance) and returns the start-up command.
std::string Start_Command(const std::string& line, AppState& state);
// The single-instance name "Varnel-<instance>-<login>" with '%' and '/' written as %25 and %2F.
std::string Instance_Lock_Name(const AppState& state, const std::string& login);

// Runs one command line on the model (see above).  Word rules: options -a, -b (nothing), -d<dir>,
// -e<code page>, -i (the files named so far by this command are no longer named), -w<window>
// [:<n>][/<service>]; anything else beginning with '-' is logged as unknown; other words are .bib
// files ('\' read as '/'; full when beginning with '/'; others beside the start-up folder, then in
// the TeX tree under "bib").  A 65th file is refused with an "ERROR: " line in Command_Messages.
// A command that met errors asks for the messages dialog (Hooks.QueueMessages).
void Process_Command_Line(PanelModel& panel, const char* command, AppState& state = App_State());

// Saves every modified file (no question), taking each file's lock again after its save.
// 0 when no file needed saving or a save failed, 1 when every modified file was saved (the Save
// tool then goes off).
int SaveAll(PanelModel& panel);

// Closes every file (saving the modified ones) as a command naming none does.
void Close_All(PanelModel& panel);

// The citation for the caller: "-s (KEY) ...InsCite" with '\', '(' and ')' of the key escaped by
// a backslash (so that the caller's PostScript string ends where it should), the key's bytes read
// in the selected code page and written as UTF-8.
std::string Cite_Text(const std::string& key);

// ---- the entry index ------------------------------------------------------------------------

// Keys as the list sorts them: one leading '\' or '{' skipped, then byte order with ASCII
// capitals as lower case.  Negative, 0 or positive.
int Compare_Keys(const std::string& a, const std::string& b);
// The rows of the list: every entry of every file (those whose field values hold `search` when
// it is not empty), sorted by Compare_Keys.
void Build_Index(const PanelModel& panel, const std::string& search, std::vector<Index_Item>& items);
// A row's text as stored bytes: "KEY (BASENAME)".
std::string Row_Text(const PanelModel& panel, const Index_Item& item);
// The first row whose text begins with `prefix` (ASCII case ignored), or -1.
int Find_Prefix(const PanelModel& panel, const std::vector<Index_Item>& items, const std::string& prefix);

// Bytes as text: UTF-8 when they are valid UTF-8, else in the selected code page.
std::string Display_Text(const std::string& bytes);

}  // namespace quorvel
