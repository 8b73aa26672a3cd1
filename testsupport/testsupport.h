// Helpers shared by the test programs: throw-away installations and child processes.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// A fresh empty folder under the temporary folder; removed by the caller with RemoveTree.
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);

// A throw-away installation: <root>/bin with copies of the named programs of the build's
// installation tree and libParvex.so, <root>/TEXMF.INI (unless `iniText` is null), and a private
// profile folder and system folder, so that nothing of the real user is touched.
struct Installation {
  std::string root;
  std::string bin;
  std::string profile;  // given to the programs as APPDATA
  std::string system;   // given to the programs as VARNEL_SYSCONFDIR
  std::vector<std::string> Environment() const;  // the entries above, for child processes
};

Installation MakeInstallation(const std::string& tag, const std::vector<std::string>& programs,
                              const char* iniText = "[memory]\n");

// The build's installation tree, the source tree and the folder of the test programs: the build's
// own folders, compiled in (testsupport/CMakeLists.txt); VARNEL_INST, VARNEL_SOURCE and
// VARNEL_TEST_BIN in the environment point a test at other trees.
std::string InstallationTree();
std::string SourceTree();
std::string TestBinTree();  // where the test programs (and test stand-ins) are built

struct Child {
  int pid = -1;
  int outFd = -1;  // the child's standard output (and error, when merged)
};

// Starts argv[0] with argv, extra environment entries added to ours; standard output is a pipe.
Child Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool mergeStderr = true);
// Reads the child's output to its end, waits for it and returns its exit code (-signal when killed).
int Finish(Child& child, std::string* output);
// Reads one line of the child's output (without the newline); false at the end.
bool ReadLine(Child& child, std::string& line);
// Runs to the end.
int Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string* output);

}  // namespace testsupport
