/*
 * Builds throw-away installations on disk and runs programs as child processes with their output
 * on a pipe. An installation's Environment() gives the entries that Start lays over the process's
 * own environment. Start hands back a Child holding the pid and the pipe's read end; ReadLine may
 * take lines from it, and Finish must come last, to drain the pipe, close it and reap the process.
 * A failed start leaves pid at -1, which Finish reports as -1000.
 */
#include "testsupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;

std::string MakeTempDir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("varnel-" + tag + "-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  // mkdtemp replaces the X's in place, hence the writable, null-terminated copy of the pattern.
  if (!mkdtemp(buffer.data())) abort();
  return buffer.data();
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // With the error code passed in, a failed removal does not throw and is dropped.
  fs::remove_all(path, ec);
}

void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty string, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The environment wins, so that a test can be pointed at another tree; the build's own folders
// are the default.
std::string InstallationTree() {
  const char* inst = getenv("VARNEL_INST");
  // A variable that is set but empty counts as unset.
  return inst && *inst ? inst : VARNEL_INST_DIR;
}

std::string SourceTree() {
  const char* src = getenv("VARNEL_SOURCE");
  return src && *src ? src : VARNEL_SOURCE_DIR;
}

std::string TestBinTree() {
  const char* bin = getenv("VARNEL_TEST_BIN");
  return bin && *bin ? bin : VARNEL_TEST_BIN_DIR;
}

std::vector<std::string> Installation::Environment() const {
  return {"APPDATA=" + profile, "VARNEL_SYSCONFDIR=" + system};
}

Installation MakeInstallation(const std::string& tag, const std::vector<std::string>& programs, const char* iniText) {
  Installation inst;
  inst.root = MakeTempDir(tag);
  inst.bin = inst.root + "/bin";
  inst.profile = inst.root + "/profile";
  inst.system = inst.root + "/etc";
  fs::create_directories(inst.bin);
  fs::create_directories(inst.profile);
  fs::create_directories(inst.system);
  std::string tree = InstallationTree() + "/bin/";
  std::vector<std::string> files = programs;
  files.push_back("libParvex.so");
  for (const std::string& name : files) {
    // A name absent from the tree is skipped without an error.
    if (fs::exists(tree + name)) fs::copy_file(tree + name, inst.bin + "/" + name, fs::copy_options::overwrite_existing);
  }
  if (iniText) WriteFile(inst.root + "/TEXMF.INI", iniText);
  WriteFile(inst.system + "/Varnel.INI", "; the shared user profile\n");
  return inst;
}

Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool mergeStderr,
            int stdinFd) {
  Child child;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the dup2 copies made below do not carry
  // the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (mergeStderr) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; e++) envStrings.push_back(*e);
  for (const std::string& entry : env) {
    std::string name = entry.substr(0, entry.find('='));
    // Comparing with the "=" included means that "A=1" replaces "A=0" but leaves "AB=2" alone.
    std::erase_if(envStrings, [&](const std::string& s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
    envStrings.push_back(entry);
  }
  std::vector<char*> cargv, cenv;
  // These pointers borrow from argv and envStrings, so neither may change before the spawn.
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const std::string& e : envStrings) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this copy of the write end is open, reading would never reach the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return child;
  }
  child.pid = pid;
  child.outFd = fds[0];
  return child;
}

bool ReadLine(Child& child, std::string& line) {
  line.clear();
  char c;
  for (;;) {
    // Reading single bytes leaves everything after the newline in the pipe for the next reader.
    ssize_t n = read(child.outFd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // A last line without a newline still counts as a line.
    if (n <= 0) return !line.empty();
    if (c == '\n') return true;
    line += c;
  }
}

int Finish(Child& child, std::string* output) {
  if (child.pid < 0) return -1000;
  char buffer[4096];
  // Draining comes before waiting, since a child blocked on a full pipe would never exit.
  for (;;) {
    ssize_t n = read(child.outFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output) output->append(buffer, static_cast<size_t>(n));
  }
  close(child.outFd);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  child.pid = -1;
  // Exit code 3 gives 3; death by signal 9 gives -9.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return -1000;
}

int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* output) {
  Child child = Start(argv, env);
  return Finish(child, output);
}

}  // namespace testsupport
