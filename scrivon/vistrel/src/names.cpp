// The names a viewer derives from its instance id, and its description for the shell.
#include <cstring>

#include "shell/shell.h"
#include "vistrel/vistrel.h"

namespace vistrel {

namespace {

// g_description points into these strings, so they may change only together with it, through
// Set_CurrentNames.
InstanceNames g_names;
ShellDescription g_description;

bool IdByteAllowed(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

}  // namespace

// The first argument starting with "-!" decides and later ones are not looked at; with none the id
// is "0". A refused id returns false and leaves names untouched; error may be null.
bool Instance_Names(const std::vector<std::string>& arguments, InstanceNames* names, std::string* error) {
  std::string id = "0";
  for (const std::string& a : arguments) {
    if (a.size() >= 2 && a[0] == '-' && a[1] == '!') {
      // "-!7" gives "7"; "-!" alone gives an empty id, which passes the checks below.
      id = a.substr(2);
      break;
    }
  }
  // Decided before the byte check, which would refuse "!". Only "-!!" gets here as "!"; "-!!x"
  // gives "!x" and is refused.
  const bool console = id == "!";
  if (!console) {
    if (id.size() > kMaxInstanceId) {
      if (error) *error = "the instance id has " + std::to_string(id.size()) + " bytes, at most " +
                          std::to_string(kMaxInstanceId) + " are allowed";
      return false;
    }
    for (unsigned char c : id) {
      if (!IdByteAllowed(c)) {
        if (error) *error = "the instance id may hold only letters, digits, \"_\", \"-\" and \".\" (\"!\" alone: console mode)";
        return false;
      }
    }
  }
  names->id = id;
  names->console = console;
  names->title = "[" + id + "] - Varnel DVI Viewer";
  names->frameName = "VISTREL-" + id;
  names->service = "Varnel.VISTREL.DDE." + id;
  names->instanceName = "Varnel.VISTREL.ID." + id;
  return true;
}

const InstanceNames& Current_Names() { return g_names; }

void Set_CurrentNames(const InstanceNames& names) {
  // The copy comes first because assigning may move the strings' storage, and the c_str() pointers
  // below must refer to the new text.
  g_names = names;
  g_description = ShellDescription{
      g_names.frameName.c_str(),
      "vistrel",
      "VISTREL",
      "Varnel",
      "vistrel/StartUp.ctr",
      g_names.title.c_str(),
      "Loading Varnel DVI Viewer.",
      "Varnel DVI Viewer Initialization Error",
      "There is an error in initialization of Varnel DVI Viewer.\n"
      "The problem is in startup prologs or unaccessible resources.\n"
      "In this reason, running of the program is impossible.\n"
      "To show more information about an error press [YES] button.\n\n"
      "Do you want to see more information about a problem ?",
      g_names.instanceName.c_str(),
      "VISTREL-%d",  // unused: the viewer registers its frame under its own name
      "Varnel.VISTREL.DDE.%d",  // unused: the service name comes from the id
      1000,
      700,
      Vistrel_Sets,
  };
}

// The reference stays valid across Set_CurrentNames, but name pointers taken from it earlier may
// not.
const ShellDescription& Vistrel_Description() { return g_description; }

}  // namespace vistrel
