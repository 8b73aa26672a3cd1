// The program's operator sets: their order, its build of the GUI set from the shared table with
// the rows that differ without a main frame, the console set's place, and .runfile.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "fonts/fontmanagement.h"
#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"
#include "shell/controlbars.h"
#include "shell/download.h"
#include "shell/fileops.h"
#include "shell/guiset.h"
#include "shell/menus.h"
#include "shell/shell.h"
#include "orvast/orvast.h"

namespace orvast {

namespace {

PSObject* Top(int k = 0) { return &PS_VStack[PS_VStackCount - 1 - k]; }

// A line through the interpreter's message hook: its level follows its words.
void Message(const char* prefix, const char* text) { PS_message(prefix, text); }

// Menus, titles and icons belong to a main frame, which this program has not: the shared row
// runs on the menu model (nothing shows) after this warning.
void NoFrame(const char* name) {
  Shell_Log("WARNING: no main window for ", name, 4);
}

int EnableMenuItem(PSExecFrame*, const PSObject*) {
  char text[64];
  snprintf(text, sizeof text, "id=%d, flag=%d", Top(0)->value.i, Top(1)->value.i);
  PS_drop(2);
  Shell_Log("WARNING: attempt to enable item which doesn't exist ", text, 4);
  return 0;
}

// setmenuitem: a context menu (a path that begins with its separator) is built as everywhere;
// a menu-bar path has no bar to go into.
int SetMenuItem(PSExecFrame* frame, const PSObject* op) {
  int n = PS_VStackCount;
  int k = n >= 1 && PS_type(Top(0)) == PS_STRING ? 1 : 0;
  if (n >= k + 2) {
    const PSObject* path = Top(k + 1);
    bool context = false;
    if (PS_type(path) == PS_STRING && path->length > 0) {
      const char* p = reinterpret_cast<const char*>(path->value.bytes);
      bool feed = memchr(p, '\n', path->length) != nullptr;
      context = p[0] == (feed ? '\n' : '>');
    } else if (PS_type(path) == PS_UNICODESTRING && path->length > 0) {
      bool feed = false;
      for (int i = 0; i < path->length; i++) feed = feed || path->value.units[i] == u'\n';
      context = path->value.units[0] == (feed ? u'\n' : u'>');
    }
    if (!context) NoFrame("setmenuitem");
  }
  return GUI_SetMenuItem(frame, op);
}

#define ORVAST_MENU_ROW(Name, Shared, text) \
  int Name(PSExecFrame* frame, const PSObject* op) { \
    NoFrame(text);                                    \
    return Shared(frame, op);                         \
  }
ORVAST_MENU_ROW(CheckMenuItem, GUI_CheckMenuItem, "checkmenuitem")
ORVAST_MENU_ROW(DeleteMenuItem, GUI_DeleteMenuItem, "deletemenuitem")
ORVAST_MENU_ROW(ModifyMenuItem, GUI_ModifyMenuItem, "modifymenuitem")
ORVAST_MENU_ROW(GetMenuItem, GUI_GetMenuItem, "getmenuitem")
ORVAST_MENU_ROW(SetMenuBitmap, GUI_SetMenuBitmap, "setmenubitmap")
#undef ORVAST_MENU_ROW

// setwindowtitle: -2 is the running modal dialog; every other window number would be the frame.
int SetWindowTitle(PSExecFrame* frame, const PSObject* op) {
  if (Top(0)->value.i != -2) NoFrame("setwindowtitle");
  return GUI_SetWindowTitle(frame, op);
}

int AppIconize(PSExecFrame*, const PSObject*) {
  PS_drop(1);
  NoFrame("App.Iconize");
  return 0;
}

// The program ends when its last dialog goes, not on App.Exit.
int AppExit(PSExecFrame*, const PSObject*) { return 0; }

std::string Declined(const char* what) {
  char text[160];
  snprintf(text, sizeof text, "%s (%d, 0x%x, %d, %d); - DECLINED", what, Top(3)->value.i, Top(2)->value.i,
           Top(1)->value.i, Top(0)->value.i);
  return text;
}

int SendMessageRow(PSExecFrame*, const PSObject*) {
  Message("ERROR: ", Declined("SendMessage").c_str());
  PS_drop(4);
  PS_pushint(1);
  return 0;
}

// Without a frame a WM_COMMAND has no window to go to either: declined like every other message.
int PostMessageRow(PSExecFrame*, const PSObject*) {
  Message("ERROR: ", Declined("PostMessage").c_str());
  PS_drop(4);
  PS_pushint(1);
  return 0;
}

int ParentWindow(PSExecFrame*, const PSObject*) {
  Message("WARNING: ", "Parent-Window returns '0'");
  PS_pushint(0);
  return 0;
}

int MainWindow(PSExecFrame*, const PSObject*) {
  NoFrame("Main-Window");
  PS_pushint(0);
  return 0;
}

int DocumentWindow(PSExecFrame*, const PSObject*) {
  Message("ERROR: ", "Document-Window returns NULL");
  PS_pushint(0);
  return 0;
}

// The program's own literal, read-only: a put into it is an invalidaccess, never a write.
int IPCServiceName(PSExecFrame*, const PSObject*) {
  PSObject s = PS_makereadonly(PS_makestaticstring(reinterpret_cast<const uint8_t*>(kServiceName),
                                                   static_cast<uint16_t>(sizeof kServiceName - 1)));
  PS_push(&s);
  return 0;
}

constexpr PSOperatorRow kSharedGuiRows[] = {
#define PS_OP PS_OPERATOR_ROW
#include "shell/gui_ops.def"
#undef PS_OP
};

constexpr const char* kLeftOut[] = {"PasteGra",        "smartshell",       "smartshell*",
                                    "showalarmbutton", "hidealarmbutton", "alarmbuttoncount"};
// Names kept without a case.
constexpr const char* kUnregistered[] = {"seteditingmode", "currenteditingmode", "resetperspective", "showpanel",
                                         "isshownpanel",   "selectvisiblesourcewindow"};
struct Replacement {
  const char* name;
  PSOperatorFunction function;
};
constexpr Replacement kReplaced[] = {
    {"setmenuitem", SetMenuItem},       {"checkmenuitem", CheckMenuItem}, {"enablemenuitem", EnableMenuItem},
    {"deletemenuitem", DeleteMenuItem}, {"modifymenuitem", ModifyMenuItem}, {"getmenuitem", GetMenuItem},
    {"setmenubitmap", SetMenuBitmap},   {"setwindowtitle", SetWindowTitle}, {"App.Exit", AppExit},
    {"App.Iconize", AppIconize},        {"SendMessage", SendMessageRow},  {"PostMessage", PostMessageRow},
    {"Parent-Window", ParentWindow},    {"Main-Window", MainWindow},      {"Document-Window", DocumentWindow},
    {"IPC-Service-Name", IPCServiceName}, {"deletefile", DeleteFileRow},   {"renamefile", RenameFileRow},
};

constexpr bool SameName(const char* a, const char* b) {
  for (; *a && *a == *b; a++, b++) {
  }
  return *a == *b;
}
template <size_t N>
constexpr bool Listed(const char* name, const char* const (&list)[N]) {
  for (const char* n : list)
    if (SameName(name, n)) return true;
  return false;
}

struct GuiRows {
  PSOperatorRow rows[kGuiOperators + 1];
};

constexpr GuiRows MakeGuiRows() {
  GuiRows out{};
  size_t n = 0;
  for (size_t i = 0; i < PS_rowcount(kSharedGuiRows); i++) {
    PSOperatorRow row = kSharedGuiRows[i];
    if (Listed(row.name, kLeftOut)) continue;
    if (n == kGuiOperators) throw "more rows than the program's GUI set has";
    if (Listed(row.name, kUnregistered)) row.function = nullptr;
    for (const Replacement& r : kReplaced)
      if (SameName(row.name, r.name)) row.function = r.function;
    row.code = static_cast<uint32_t>(n);
    out.rows[n++] = row;
  }
  if (n != kGuiOperators) throw "fewer rows than the program's GUI set has";
  out.rows[n] = PS_OPERATOR_END;
  return out;
}

constexpr GuiRows kGui = MakeGuiRows();

}  // namespace

PS_OPERATOR_TABLE(OrvastGUI, kGui.rows);

namespace {

// The shared init, then `revision` made this set's operator again (the shared init finds only
// the word processor's table).
int OrvastGUI_Init() {
  int r = GUI_Init();
  for (int s = 0; s < PS_OperatorSetCount; s++) {
    if (PS_OperatorSets[s].names != OrvastGUI_Names) continue;
    for (int i = 0; i < kGuiOperators; i++) {
      if (strcmp(kGui.rows[i].name, "revision") != 0) continue;
      PSObject op = PS_makeoperator(PS_opcode(s, i));
      PS_def(PS_SystemDict, PS_name("revision", 0), &op);
    }
  }
  return r;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

const char* TemporaryFolder() {
  const char* t = getenv("TMPDIR");
  return t && t[0] == '/' ? t : "/tmp";
}

// path untrusted -> ok
int RunFileRow(PSExecFrame*, const PSObject*) {
  bool untrusted = Top(0)->value.i != 0;
  const PSObject* p = Top(1);
  std::string path(reinterpret_cast<const char*>(p->value.bytes), p->length);
  PS_drop(2);
  PS_pushbool(Run_File(path, untrusted));
  return 0;
}

constexpr PSOperatorRow kRunRows[] = {
    PSOperatorRow{0, ".runfile", RunFileRow, PS_POLICY_refused, PS_compileshape("string bool")}, PS_OPERATOR_END};

}  // namespace

PS_OPERATOR_TABLE(OrvastRun, kRunRows);

int Run_File(const std::string& path, bool untrusted) {
  if (path.empty() || memchr(path.data(), 0, path.size())) return 0;
  if (!IsFile(path)) {
    // The installation's own scripts, by name: trusted, as the prolog is.
    const char* found = path[0] != '/' ? TNSearch("VM", path.c_str()) : nullptr;
    if (!found || !found[0] || found[0] == '[' || !IsFile(found)) {
      Shell_Log("ERROR: No such file: ", path.c_str(), 5);
      return 0;
    }
    std::string script = found;
    Shell_Log("INFO: Run installation script ", script.c_str(), 2);
    return PS_exec_File(script.c_str()) == 0;
  }
  if (!untrusted) {
    Shell_Log("INFO: Run unrestricted ", path.c_str(), 2);
    return PS_exec_File(path.c_str()) == 0;
  }
  Shell_Log("INFO: Run restricted ", path.c_str(), 2);
  PS_ClearAllowedFolders();
  PS_AllowReadFolder(FolderOf(path).c_str());
  PS_AllowWriteFolder(TemporaryFolder());
  int r = PS_exec_FileUntrusted(path.c_str());
  PS_ClearAllowedFolders();
  return r == 0;
}

const PSOperatorRow* OrvastGUI_Rows() { return kGui.rows; }
const PSOperatorRow* OrvastRun_Rows() { return kRunRows; }

const ShellDescription& Orvast_Description() {
  static const ShellDescription d = {
      "Orvast",
      "orvast",
      "ORVAST",
      "Varnel",
      kPrologName,
      "Varnel Orvast",
      "",
      "Varnel Orvast Initialization Error",
      "There is an error in initialization of Varnel Orvast.\n"
      "The problem is in startup prologs or unaccessible resources.\n"
      "In this reason, running of the program is impossible.\n"
      "To show more information about an error press [YES] button.\n\n"
      "Do you want to see more information about a problem ?",
      "",
      kFrameName,
      kServiceName,
      0,
      0,
      Orvast_Sets,
  };
  return d;
}

PSOperatorSet* Orvast_Sets() {
  static PSOperatorSet sets[ORVAST_SETS + 1];
  static bool made = false;
  if (!made) {
    sets[0] = {};  // the kernel's, filled by PS_init
    sets[ORVAST_SET_CONSOLE] = OrvastConsole_Set();
    sets[ORVAST_SET_PSWIN] = PSWin_Set();
    sets[ORVAST_SET_GUI] = {OrvastGUI_Names, OrvastGUI_Init, OrvastGUI_Dispatch, nullptr, nullptr, nullptr};
    sets[ORVAST_SET_FONTS] = FontManagement_Set();
    sets[ORVAST_SET_RUN] = {OrvastRun_Names, nullptr, OrvastRun_Dispatch, nullptr, nullptr, nullptr};
    sets[ORVAST_SETS] = {};
    made = true;
  }
  return sets;
}

}  // namespace orvast
