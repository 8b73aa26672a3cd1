// Each input is a sequence of words from a vocabulary of saves, restores and the ways PostScript
// runs code (procedures, loops, forall, executable strings, files, stopped), with procedures and
// strings made after the save; the sequence runs as a document inside save and restore.  What is
// checked is that no restore, wherever it happens, takes memory from under what still runs: the
// sanitizers see every read of the kept bodies, and the interpreter's state is whole afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pskernel/pskernel.h"
#include "pskernel/psrestrict.h"

namespace {

int Quiet(const char*, const char*) { return 0; }

void Check(bool ok) {
  if (!ok) abort();
}

std::vector<std::string> g_words;

bool Setup() {
  PS_setmessagehook(&Quiet);
  setenv("VARNEL_STARTUP_PATH", VARNEL_STARTUP_DIR, 1);
  if (!PS_init("fuzz", nullptr, 0)) return false;
  g_words = {
      // Saves kept where restores find them, and restores of the newest, the oldest and a kept one.
      "save /s1 exch def", "save /s2 exch def", "/s3 save def", "s1 restore", "s2 restore", "s3 restore",
      "save", "restore", "{ s1 restore }", "{ s2 restore } exec",
      // Code made now, after the saves: procedures, strings, files.
      "({ s1 restore 1 }) token pop exch pop", "({ s2 restore (tail) }) token pop exch pop",
      "(s1 restore 2 3) cvx", "(s2 restore 4) dup length string copy cvx",
      "(s1 restore 5) /StringDecode filter cvx", "({ s1 restore } exec 6) cvx", "cvop",
      // The ways to run it.
      "exec", "stopped", "if", "ifelse", "true", "false", "1 { } repeat", "2 exch repeat", "{ exit } loop",
      "[ 1 2 3 ]", "forall", "0 1 3 { pop } for", "{", "}", "dup", "exch", "pop", "clear",
      // Allocations that would land in freed memory.
      "100 string", "50 array", "10 dict", "[ (a) (b) ]", "20 { 64 string pop } repeat",
      "currentfile", "/n 1 def", "n", "userdict", "begin", "end",
  };
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Setup();
  Check(started);
  if (size > 200) return 0;
  std::string text = "/s1 save def /s2 save def /s3 save def { ";
  for (size_t i = 0; i < size; i++) text += g_words[data[i] % g_words.size()] + " ";
  text += "} stopped clear";
  int level = PS_save();
  Check(level >= 0);
  PS_exec_StringUntrusted(text.c_str());
  Check(!PS_IsUntrusted());
  PS_resetstacks();
  if (PS_currentlevel() > level) Check(PS_restore(level, 1) == 0);
  Check(PS_currentlevel() == level);
  // Nothing of the run is running now: the kept memory must be reclaimable.
  for (int l = level + 1; l < VM_LEVELS; l++) Check(PS_RunningBodies[l] == 0);
  return 0;
}
