// The editor's operators through edithost in a throw-away installation.
#pragma once

#include <string>
#include <vector>

namespace edittest {

struct HostRun {
  int status = -1;
  std::string out;  // standard output and standard error, merged
};

// Runs edithost with the prelude below and the text: `-q [extra...] -c PRELUDE -c text`.
// The prelude defines
//   proc E  -> ...   runs proc; prints "/errorname" or "ok", then the operand count, one line each
//   any P   -> -     prints any with == and a line end
//   /DIR             the run's scratch folder (with a trailing slash)
HostRun Edit(const std::string& text, const std::vector<std::string>& extra = {});
// The scratch folder of this test program (made once, removed at the end).
const std::string& Dir();
// The lines of an output, without trailing blanks.
std::vector<std::string> Lines(const std::string& text);
bool Contains(const std::string& text, const std::string& part);
// The path of edithost in the installation, and its environment.
std::string Program();
std::vector<std::string> Environment();

}  // namespace edittest
