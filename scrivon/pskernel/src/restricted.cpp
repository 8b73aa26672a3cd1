// Restricted mode and the quit hook.
#include "pskernel/psrestrict.h"

#include <cstdio>
#include <cstdlib>

#include "pskernel/pskernel.h"

namespace {
int g_untrusted = 0;
PSQuitHook g_quit = nullptr;
}  // namespace

void PS_EnterUntrusted(void) {
  PS_ProtectSystem();
  g_untrusted++;
}
void PS_LeaveUntrusted(void) {
  if (g_untrusted > 0) g_untrusted--;
}
int PS_IsUntrusted(void) { return g_untrusted > 0; }

int PS_exec_FileUntrusted(const char* path) {
  PS_EnterUntrusted();
  int r = PS_exec_File(path);
  PS_LeaveUntrusted();
  return r;
}
int PS_exec_StringUntrusted(const char* text) {
  PS_EnterUntrusted();
  int r = PS_exec_String(text);
  PS_LeaveUntrusted();
  return r;
}

void PS_AllowReadFolder(const char*) {}
void PS_AllowWriteFolder(const char*) {}
void PS_ClearAllowedFolders(void) {}
int PS_CheckFileAccess(const char*, int) { return 0; }
void PS_RestrictOperator(uint32_t) {}
int PS_RestrictedRefuses(uint32_t) { return 0; }
void PS_ProtectSystem(void) {}

void PS_SetQuitHook(PSQuitHook hook) { g_quit = hook; }

int PS_quit(void) {
  if (g_quit) return g_quit();
  PS_flushconsole();
  fflush(stdout);
  fflush(stderr);
  exit(0);
}
