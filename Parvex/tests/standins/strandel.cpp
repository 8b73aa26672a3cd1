// A stand-in of the console interpreter `strandel` acting as a generator: "strandel GENERATOR
// NAME" (the generator may be several words; the name is the last argument).  Copied under
// another name it is that generator itself, as the library runs it on the console: "mkfile NAME".
//
// It prints what it was given, one line to its error output, and does the generator's work in
// its installation (the folder above its own):
//   mkfile         writes <root>/generated/NAME
//   longline       prints a line of 600 characters, then as mkfile
//   slow           waits 1.5 s, then as mkfile
//   needsdownload  downloads ":<$STANDIN_PACKAGE or neededpkg>:tex/NAME" through the library
//                  (as a real generator whose search finds the file only in the network index),
//                  then as mkfile
//   fail           ends with exit code 3 and makes nothing
// and notes "generator G [NAME] end" in <root>/setup.log when it is done.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/system.h"
#include "tns.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  fs::path self = platform::ProgramPath();
  std::string root = self.parent_path().parent_path().string();
  bool asInterpreter = self.filename() == "strandel";
  if (argc < (asInterpreter ? 3 : 2)) {
    fprintf(stderr, "usage: strandel GENERATOR NAME\n");
    return 2;
  }
  std::string generator = asInterpreter ? argv[1] : self.filename().string();
  std::string name = argv[argc - 1];
  printf("standin generator=[%s] argc=%d\n", generator.c_str(), argc - 1);
  for (int i = 1; i < argc; i++) printf("arg [%s]\n", argv[i]);
  fflush(stdout);
  fprintf(stderr, "standin error output for [%s]\n", name.c_str());
  fflush(stderr);

  int result = 0;
  if (generator == "fail") {
    result = 3;
  } else if (name.find('/') != std::string::npos) {
    printf("refused [%s]\n", name.c_str());
    result = 2;
  } else {
    if (generator == "longline") printf("%s\n", std::string(600, 'L').c_str());
    if (generator == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    if (generator == "needsdownload") {
      std::string library = self.parent_path().string() + "/libParvex.so";
      if (!tns::ProcessAttach(library.c_str(), self.c_str())) return 4;
      const char* package = getenv("STANDIN_PACKAGE");
      std::string network = std::string(":") + (package ? package : "neededpkg") + ":tex/" + name;
      int downloaded = tns::Download(network.c_str(), "", 1);
      printf("download result=%d\n", downloaded);
      tns::ProcessDetach();
    }
    fs::create_directories(root + "/generated");
    FILE* f = fopen((root + "/generated/" + name).c_str(), "w");
    if (f) {
      fprintf(f, "made by %s\n", generator.c_str());
      fclose(f);
      printf("made [%s]\n", name.c_str());
    }
  }
  fflush(stdout);
  FILE* log = fopen((root + "/setup.log").c_str(), "a");
  if (log) {
    fprintf(log, "generator %s [%s] end\n", generator.c_str(), name.c_str());
    fclose(log);
  }
  return result;
}
