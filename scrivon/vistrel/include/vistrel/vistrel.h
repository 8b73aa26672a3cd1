// The DVI viewer `vistrel` without its windows: the names it derives from its instance id, its
// list of operator sets (the order fixes every operator's code: set x 256 + index), its build of
// the GUI set, the application information set, and the frame's place and status fields as pure
// rules.  No GUI library: the core tests and the program's front use it alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pskernel/psopsets.h"
#include "pskernel/psoptable.h"

struct ShellDescription;

namespace vistrel {

// ---- Instance ids --------------------------------------------------------------------------------

// The id becomes part of socket, lock and configuration file names: at most this many bytes,
// each a letter, a digit, '_', '-' or '.'; "!" alone is console mode; empty ("-!" alone) is an id.
constexpr size_t kMaxInstanceId = 64;

// What a start derives from its instance id.
struct InstanceNames {
  std::string id;            // after "-!" of the first argument that begins with it; "0" without
  bool console = false;      // the id is exactly "!"
  std::string title;         // "[<id>] - Varnel DVI Viewer"
  std::string frameName;     // "VISTREL-<id>": frame registry, application name, message prefix
  std::string service;       // "Varnel.VISTREL.DDE.<id>"
  std::string instanceName;  // "Varnel.VISTREL.ID.<id>": the instance lock
};

// The names of the arguments after the program's name (the "-!" argument stays one of them).
// False with `error` when the id is refused (too long, or a byte outside the set above).
bool Instance_Names(const std::vector<std::string>& arguments, InstanceNames* names, std::string* error);

// The names of this process (set once by the program's start, before the interpreter starts:
// `product` and IPC-Service-Name hand the script views of this storage).
const InstanceNames& Current_Names();
void Set_CurrentNames(const InstanceNames& names);

// The viewer's description for the shell (its name is the frame name, so the GUI library's
// configuration is "VISTREL-<id>.conf", one per id).  Valid after Set_CurrentNames.
const ShellDescription& Vistrel_Description();

// ---- Operator sets ---------------------------------------------------------------------------------

// 1 page view (an empty set until the viewer's page-view set lands, so that no code moves),
// 2 outline, 3 Windows shell ("/PSWin"), 4 GUI (the viewer's build, 76 operators),
// 5 graphics ("PSGraph"), 6 PK font filter, 7 font tools, 8 application information ("PSEdit").
enum {
  VISTREL_SET_PAGEVIEW = 1,
  VISTREL_SET_OUTLINE,
  VISTREL_SET_PSWIN,
  VISTREL_SET_GUI,
  VISTREL_SET_GRAPHICS,
  VISTREL_SET_PKFONT,
  VISTREL_SET_FONTS,
  VISTREL_SET_APPINFO,
  VISTREL_SETS
};
// The array for PS_init (slot 0 the kernel's, ended by a null names pointer); made once.
PSOperatorSet* Vistrel_Sets();
// The set of slot 1 (the viewer's page-view set); before PS_init.  Without it slot 1 is an empty
// set, so that every later code stays where it belongs.
void Vistrel_UsePageViewSet(const PSOperatorSet& set);

// The viewer's GUI set: the shared GUI set's rows without PasteGra, showalarmbutton,
// hidealarmbutton and alarmbuttoncount, the rest renumbered in order; selectvisiblesourcewindow
// keeps its name but answers unregistered (the viewer has no source windows).
constexpr int kGuiOperators = 76;
extern const PSOperatorSet VistrelGUI_Set;
// Its rows (for tests: names and codes come from the shared table).
const PSOperatorRow* VistrelGUI_Rows();

// The application information set (rows in appinfo_ops.def), start-up file "PSEdit".
extern const PSOperatorSet AppInfo_Set;
// Fills the tables: the case tables the identity, the category table 12 but letters 11, "\" 0,
// "%" 14, blank and tab 10; the three low tables zeros.  0.
int AppInfo_Init();
int AppInfo_Ops(int index, PSExecFrame* frame, const PSObject* op, uint32_t code);
// Its rows (tests call them on a full stack) and their indexes.
const PSOperatorRow* AppInfo_Rows();
enum AppInfoOp {
#define PS_OP PS_OPERATOR_ENUM
#include "vistrel/appinfo_ops.def"
#undef PS_OP
};

// ---- The frame's rules ---------------------------------------------------------------------------

struct Rect {
  long x = 0, y = 0, w = 0, h = 0;
};
// Values under "/MainWindow" in device-independent pixels; `has` false: not stored.
struct StoredPlace {
  bool hasX = false, hasY = false, hasW = false, hasH = false, hasMax = false;
  long x = 0, y = 0, w = 0, h = 0, max = 0;
};
struct FramePlace {
  Rect rect;
  bool maximised = false;
};
// Defaults: width the smaller of the client width and 960, x at the client's right edge, y 20,
// height the client height less 30.  A width below 800 or a height below 600 is raised to it, a
// larger one cut to the virtual screen; a negative x or y becomes 0; a frame reaching past the
// virtual screen's right or bottom edge is moved back inside.
FramePlace Frame_Place(const StoredPlace& stored, long clientWidth, long clientHeight, const Rect& virtualScreen);

// The status bar's 8 fields in DIPs (-1: the rest).
constexpr int kStatusFields = 8;
constexpr int kStatusWidths[kStatusFields] = {20, 70, 70, 70, 70, 70, 120, -1};

}  // namespace vistrel
