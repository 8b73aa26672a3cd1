// Interpreter start-up: the standard dictionaries sized from [memory], every operator of every
// set defined, statusdict filled, then each set's init and start-up file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Parvex.h"
#include "kernelops.h"
#include "pskernel/psimage.h"
#include "pskernel/psrestrict.h"
#include "platform/folders.h"
#include "platform/system.h"

const PSOperatorSet PSKernel_Set = {PSKernel_Names, nullptr, PSKernel_Dispatch, nullptr, nullptr, "/PSKernel"};

int PS_StartingUp = 0;

namespace {

// The kernel alone, for a host that hands over no sets.
PSOperatorSet g_kernelOnly[2];

int MemoryValue(const char* key, int fallback) {
  const char* text = TNSValue("memory", key);
  if (!text || !*text) return fallback;
  // A number beyond any dictionary's size stays beyond it rather than wrapping around.
  long v = strtol(text, nullptr, 10);
  if (v > 1000000) v = 1000000;
  if (v < -1000000) v = -1000000;
  return static_cast<int>(v);
}

PSObject StringObject(const char* text, bool global) {
  PSObject o{};
  o.tag = static_cast<uint8_t>(PS_STRING | (global ? PS_GLOBAL : 0));
  size_t n = strlen(text);
  o.length = static_cast<uint16_t>(n > 65535 ? 65535 : n);
  o.value.bytes = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  return o;
}

PSObject DictObject(PSDict* d) {
  PSObject o{};
  o.tag = PS_DICT;
  o.value.dict = d;
  return o;
}

// A copy that lives as long as the process.
const char* Keep(const std::string& text) {
  char* copy = xstrdup(text.c_str());
  return copy ? copy : "";
}

bool HasVMExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot + 1);
  return ext.size() == 2 && (ext[0] == 'V' || ext[0] == 'v') && (ext[1] == 'M' || ext[1] == 'm');
}

// A set's image: deciphered under the key of its start-up name; a name written with '/' names a
// token image, any other an image of PostScript text.
int LoadImage(const std::string& path, const char* name, bool encrypted) {
  uint16_t key[8];
  VM_KeyFromName(name, key);
  return VMLoad(path.c_str(), key, encrypted ? 1 : 0);
}

void DefineOperators(const PSOperatorSet* sets, int count) {
  for (int s = 0; s < count; s++) {
    for (const PSOperatorName* n = sets[s].names; n && n->name; n++) {
      if (n->index >= 256) {
        PS_message("ERROR: operator index out of range: ", n->name);
        continue;
      }
      PSObject op = PS_makeoperator(PS_opcode(s, static_cast<int>(n->index)));
      bool filter = n->name[0] == '/';
      PSDict* d = filter ? PS_FilterDict : PS_SystemDict;
      PS_def(d, PS_name(filter ? n->name + 1 : n->name, 0), &op);
    }
  }
}

void FillStatusDict(const char* programName, const char* startupDirectory) {
  PSDict* d = PS_StatusDict;
  PSObject product = StringObject(programName, true);
  PS_def(d, PS_name("product", 1), &product);
  PSObject environment = PS_makename(PS_name("Win32", 0), 0);
  PS_def(d, PS_name("Environment", 0), &environment);
  PSObject revision = PS_makeint(0);
  PS_def(d, PS_name("revision", 0), &revision);
  PSObject progname = StringObject(Keep(Program_Path()), true);
  PS_def(d, PS_name("progname", 0), &progname);
  PS_def(d, PS_name("shortprogname", 0), &progname);
  if (startupDirectory) {
    PSObject dir = StringObject(startupDirectory, true);
    PS_def(d, PS_name("StartUpDirectory", 0), &dir);
  }
}

}  // namespace

// The default finder; the library's file search takes its place once it is there.
//
// The folders are tried in order ($VARNEL_STARTUP_PATH's, then the installation's texmf/startup),
// and in each folder the image "<name>.VM" before the plain prolog "<name>.ps".  So an
// installation, which ships both, starts from its image, while a developer who points
// VARNEL_STARTUP_PATH at a folder of plain prologs runs those without rebuilding any image.
__attribute__((weak)) const char* PS_FindStartupFile(const char* name, const char* format) {
  (void)format;
  static std::string found;
  if (!name || !*name) return nullptr;
  std::string base = name;
  size_t slash = base.find_last_of('/');
  bool hasExtension = base.find('.', slash == std::string::npos ? 0 : slash) != std::string::npos;
  std::string candidates[2] = {hasExtension ? base : base + ".VM", hasExtension ? std::string() : base + ".ps"};

  std::string folders;
  if (const char* list = platform::GetEnv("VARNEL_STARTUP_PATH")) folders = list;
  if (const char* ini = TNSINIFile(0)) {
    std::string root = ini;
    size_t cut = root.find_last_of('/');
    root = cut == std::string::npos ? "." : root.substr(0, cut);
    if (!folders.empty()) folders += ':';
    folders += root + "/texmf/startup";
  }
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    for (const std::string& candidate : candidates) {
      if (candidate.empty()) continue;
      std::string path = folder + "/" + candidate;
      if (platform::IsReadableFile(path)) {
        found = path;
        return found.c_str();
      }
    }
  }
  return nullptr;
}

namespace {

// PS_StartingUp while it lives.
struct StartingUp {
  StartingUp() { PS_StartingUp = 1; }
  ~StartingUp() { PS_StartingUp = 0; }
  StartingUp(const StartingUp&) = delete;
  StartingUp& operator=(const StartingUp&) = delete;
};

// Every set's init and start-up file, in the sets' order, while the start is under way.  False
// with the message and its text when one fails.
bool StartSets(const PSOperatorSet* sets, std::string* failure, std::string* text) {
  StartingUp starting;
  for (int s = 0; s < PS_OperatorSetCount; s++) {
    const PSOperatorSet& set = sets[s];
    if (set.init && set.init() != 0) {
      *failure = "PS CRASH: Can't allocate memory for some arrays";
      return false;
    }
    if (!set.startup || !*set.startup) continue;
    bool encrypted = set.startup[0] == '/';
    const char* name = encrypted ? set.startup + 1 : set.startup;
    const char* found = PS_FindStartupFile(name, "VM");
    if (!found) {
      *failure = "ERROR: Can't locate: <VM>";
      *text = name;
      return false;
    }
    std::string path = found;
    PS_message("Loading <VM> ", path.c_str());
    int r = HasVMExtension(path) ? LoadImage(path, name, encrypted) : PS_exec_File(path.c_str());
    if (r) {
      PS_handleerror(r);
      *failure = "ERROR: Problems with loading of: ";
      *text = path;
      return false;
    }
  }
  return true;
}

}  // namespace

int PS_init(const char* programName, PSOperatorSet* sets, int withCustomDict) {
  static bool started = false;
  if (started) return 1;
  if (!programName) programName = "";
  if (!PS_initcore()) return 0;

  if (!sets) {
    sets = g_kernelOnly;
    sets[1] = PSOperatorSet{};
  }
  sets[0] = PSKernel_Set;
  PS_setoperatorsets(sets);

  int operators = 0, filters = 0;
  for (int s = 0; s < PS_OperatorSetCount; s++)
    for (const PSOperatorName* n = sets[s].names; n && n->name; n++) (n->name[0] == '/' ? filters : operators)++;

  PS_GlobalMode = 0;
  PS_DictExtraSize = 0;
  PS_SystemDict = PS_dict(MemoryValue("systemdict_extrasize", 512) + operators);
  PS_FilterDict = PS_dict(MemoryValue("filterdict_extrasize", 32) + filters);
  if (!PS_SystemDict || !PS_FilterDict) {
    PS_message("PS CRASH: Can't allocate memory for some arrays", nullptr);
    return 0;
  }
  DefineOperators(sets, PS_OperatorSetCount);
  PS_ShowName = PS_name("show", 1);
  PS_ShowRedefined = 0;

  int userSize = MemoryValue("userdict_size", 1024);
  int globalSize = MemoryValue("globaldict_size", 1024);
  if (globalSize < 1024) globalSize = 1024;
  int extra = MemoryValue("dict_extrasize", 0);
  PS_UserDict = PS_dict(userSize);
  {
    PSAllocationMode global;
    PS_GlobalDict = PS_dict(globalSize);
    PS_CustomDict = withCustomDict ? PS_dict(userSize) : PS_GlobalDict;
  }
  PS_StatusDict = PS_dict(MemoryValue("statusdict_size", 32));
  PS_InternalDict = PS_dict(MemoryValue("internaldict_size", 32));
  PS_ErrorDict = PS_dict(MemoryValue("errordict_size", 64));
  PS_ErrorInfoDict = PS_dict(extra + 7);
  if (!PS_UserDict || !PS_GlobalDict || !PS_CustomDict || !PS_StatusDict || !PS_InternalDict || !PS_ErrorDict ||
      !PS_ErrorInfoDict) {
    PS_message("PS CRASH: Can't allocate memory for some arrays", nullptr);
    return 0;
  }
  PSObject o = DictObject(PS_ErrorInfoDict);
  PS_def(PS_SystemDict, PS_name("$error", 0), &o);
  o = DictObject(PS_StatusDict);
  PS_def(PS_SystemDict, PS_name("statusdict", 0), &o);
  // internaldict is the operator that gives these two.
  PS_DocumentInternalDict = PS_dict(MemoryValue("internaldict_size", 32));
  if (!PS_DocumentInternalDict) {
    PS_message("PS CRASH: Can't allocate memory for some arrays", nullptr);
    return 0;
  }
  PS_LeaveWritable(PS_DocumentInternalDict);
  PS_DictExtraSize = extra;

  TNSReady(programName);
  const char* startupDirectory = nullptr;
  if (const char* kernel = PS_FindStartupFile("PSKernel", "VM")) {
    std::string dir = kernel;
    size_t cut = dir.find_last_of('/');
    startupDirectory = Keep(cut == std::string::npos ? std::string("./") : dir.substr(0, cut + 1));
  } else {
    PS_message("ERROR: ", "Can't locate PSKERNEL.VM");
  }
  FillStatusDict(programName, startupDirectory);

  PS_resetstacks();
  PS_resetfiles();
  PS_internfixednames();
  started = true;

  std::string failure, text;
  if (!StartSets(sets, &failure, &text)) {
    // Reported once the start is over, so that a host that keeps quiet while starting shows it.
    PS_message(failure.c_str(), text.empty() ? nullptr : text.c_str());
    return 0;
  }
  return 1;
}
