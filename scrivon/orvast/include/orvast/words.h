// The window program's command line, read before anything else starts: its own words, the
// instance names and the parent-window option.  No interpreter, no GUI library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvast {

// The service every instance serves and every forwarding start calls, whatever its name.
constexpr const char kServiceName[] = "Varnel.DDE.Orvast";
// The name of the frame registry's entry of the first dialog shown.
constexpr const char kFrameName[] = "Orvast";
constexpr const char kPrologName[] = "Orvelan/StartUp.ctr";

// ---- The command line ----------------------------------------------------------------------------

// The program's own words, taken out wherever they stand before the first argument is looked at
// ("--dump-windows", "--batch"), then the arguments for the prolog in their order.
struct StartWords {
  bool dumpWindows = false;
  bool batch = false;
  bool help = false;  // the first argument is -h or --help
  std::vector<std::string> arguments;
};
StartWords Start_Words(int argc, const char* const* argv);

// The instance: "Orvast" by default, the whole first argument when it begins with "-1", none
// (no check, no server) when it begins with "--".
struct Instance {
  bool checked = true;
  std::string name;      // "Orvast", "-1abc", or empty
  std::string lockName;  // "Varnel-<name>-<user>", empty without a check
};
Instance Instance_Of(const std::vector<std::string>& arguments, const std::string& user);

// The parent-window option: the first "-W" anywhere in the joined command line (inside another
// word too).  found: there is one; text: what follows it; handle: its leading decimal number
// (blanks, a sign, digits, as atoi reads them; 0 without digits or past 2^63).
struct ParentOption {
  bool found = false;
  std::string text;
  int64_t handle = 0;
};
ParentOption Parent_Option(const std::string& commandLine);

}  // namespace orvast
