// Generator runs: making a missing file with the format's generator.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tns.h"

namespace tns {

namespace {

constexpr int kLineSize = 260;  // output lines are logged in pieces of at most 259 characters

std::string ProgramFolder() {
  const std::string& path = g_process.programPath;
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool RunThroughPipe(const std::vector<std::string>& words, const char* generator, const char* name,
                    platform::SpawnOptions& options) {
  std::string strandel = ProgramFolder() + "/strandel";
  std::vector<std::string> argv = {strandel};
  argv.insert(argv.end(), words.begin(), words.end());
  argv.push_back(name);
  std::string line = "\"" + strandel + "\" " + generator + " \"" + name + "\"";
  Log("Running ", line.c_str());
  FILE* pipe = platform::Pipe_OpenArgv(argv, "r", platform::kPipeMergeStderr, &options);
  if (!pipe) {
    Log("ERROR: popen -- ", platform::Pipe_Error());
    return false;
  }
  char buffer[kLineSize];
  while (fgets(buffer, sizeof buffer, pipe)) {
    size_t length = strlen(buffer);
    while (length && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r')) buffer[--length] = 0;
    Log("Message: ", buffer);
  }
  platform::Pipe_Close(pipe);
  return true;
}

bool RunOnConsole(const std::vector<std::string>& words, const char* generator, const char* name,
                  platform::SpawnOptions& options) {
  std::vector<std::string> argv = words;
  argv.push_back(name);
  std::string line = std::string(generator) + " \"" + name + "\"";
  fprintf(stderr, "\nRunning [%s]\n", line.c_str());
  fflush(stderr);
  options.searchPath = true;
  platform::ChildProcess child;
  std::string error;
  if (!platform::Spawn(argv, options, child, error)) {
    Log("ERROR: ", error.c_str());
    return false;
  }
  platform::Process_Wait(child, -1);
  platform::Process_Close(child);
  return true;
}

// The generator gets a plain file name: no folder of any kind, so that what it makes lands in
// its own folder whatever it does with separators.
bool PlainName(const char* name) {
  return strpbrk(name, "/\\") == nullptr && strstr(name, "..") == nullptr;
}

}  // namespace

int RunGenerator(const char* generator, const char* name, bool throughPipe) {
  std::vector<std::string> words;
  std::string error;
  if (!generator || !platform::SplitCommandLine(generator, words, error) || words.empty()) {
    Log("ERROR: Refused to run the generator: ", words.empty() && error.empty() ? "none" : error.c_str());
    return 0;
  }
  if (!AcceptableName(name) || !PlainName(name)) {
    std::string shown = name ? name : "";
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    Log("ERROR: Refused to generate a file of this name: ", shown.c_str());
    return 0;
  }

  // The notifier hears of the generator before the wait for the mutex, which may be long.
  const char* state = NotifyState(generator);
  DownloadLock();
  platform::SpawnOptions options;
  // The generator may itself need a download; it shares our hold of the mutex instead of
  // waiting for it while we wait for the generator.
  PassDownloadLock(options);
  bool ran = throughPipe ? RunThroughPipe(words, generator, name, options) : RunOnConsole(words, generator, name, options);
  NotifyState(state);
  DownloadUnlock();
  return ran ? 1 : 0;
}

}  // namespace tns
