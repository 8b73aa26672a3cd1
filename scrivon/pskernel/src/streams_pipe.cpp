// Pipe streams: a slot over a stdio stream to a program started by the platform's pipe functions
// (never through a shell).
#include <cstdio>
#include <string>

#include "filters.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "pskernel/pskernel.h"

namespace {

// What the last close of a pipe gave; the pipefile-exitcode operator reads it.
int g_exitCode = -1;

int PipeClose(PSFile* f) {
  FILE* stream = static_cast<FILE*>(f->stream);
  f->stream = nullptr;
  if (!stream) return 0;
  // A write stream's bytes still in stdio must reach the program before it sees its input end;
  // the result of the close is what tells whether they did.
  bool lost = (f->flags & PS_FILE_NOREAD) && fflush(stream) != 0;
  g_exitCode = platform::Pipe_Close(stream);
  return lost ? -1 : 0;
}

// The end of the program part: the first byte below 33 outside double quotes.
size_t ProgramEnd(const std::string& command) {
  bool quoted = false;
  for (size_t i = 0; i < command.size(); i++) {
    unsigned char c = static_cast<unsigned char>(command[i]);
    if (c == '"') quoted = !quoted;
    else if (c < 33 && !quoted) return i;
  }
  return command.size();
}

// The command with its program part in this system's form: Windows separators turned round, and
// a bare program name looked up in PATH (the platform's pipes take a program only by its file).
// False when PATH has no such program: an empty PATH entry does not stand for the current folder
// here, so a document's folder never supplies the program.
bool PrepareCommand(const std::string& command, std::string* line, std::string* missing) {
  size_t lead = command.find_first_not_of(" \t");
  if (lead == std::string::npos) {
    *line = command;
    return true;
  }
  size_t end = lead + ProgramEnd(command.substr(lead));
  std::string program = command.substr(lead, end - lead);
  for (char& c : program)
    if (c == '\\') c = '/';
  std::string bare;
  for (char c : program)
    if (c != '"') bare.push_back(c);
  if (!bare.empty() && bare.find('/') == std::string::npos) {
    std::string found = platform::FindInPath(bare);
    if (found.empty()) {
      *missing = bare;
      return false;
    }
    program = platform::QuoteProgram(found);
  }
  *line = program + command.substr(end);
  return true;
}

}  // namespace

int PS_pipefile(const char* command, const char* mode, int* index) {
  if (!command || !mode || !index) return static_cast<int>(PS_Errors.typecheck);
  std::string line, missing;
  if (!PrepareCommand(command, &line, &missing)) {
    PS_message("ERROR: popen: no such program in PATH: ", missing.c_str());
    return static_cast<int>(PS_Errors.undefinedfilename);
  }
  int i = PS_newfile(command);
  if (i < 0) return static_cast<int>(PS_Errors.limitcheck);
  PSFile* f = PS_fileslot(i);
  FILE* stream = platform::Pipe_Open(line.c_str(), mode);
  if (!stream) {
    PS_message("ERROR: popen: ", platform::Pipe_Error());
    return static_cast<int>(PS_Errors.undefinedfilename);
  }
  char* name = xstrdup(command);
  f->stream = stream;
  f->name = name ? name : "pipe";
  f->nameowned = name ? 1 : 0;
  f->close = PipeClose;
  if (mode[0] == 'r') {
    f->flags = PS_FILE_NOWRITE;
    f->refill = PS_StdioRefill;
    f->count = 0;
  } else {
    f->flags = PS_FILE_NOREAD;
    f->flush = PS_StdioFlush;
    f->count = PS_FILEBUFFER;
    f->limit = f->buffer + PS_FILEBUFFER;
  }
  f->savelevel = static_cast<int16_t>(PS_currentlevel());
  *index = i;
  return 0;
}

int PS_pipeexitcode(void) { return g_exitCode; }
