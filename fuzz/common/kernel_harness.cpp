/*
 * Starts the interpreter kernel in a static initializer, so the work happens on the first call and
 * kernel state carries over from one input to the next.
 */
#include "kernel_harness.h"

#include "pskernel/pskernel.h"

namespace fuzzing {

namespace {

int Quiet(const char*, const char*) { return 0; }

}  // namespace

void StartKernel() {
  static bool started = [] {
    AttachInstallation();
    PS_setmessagehook(&Quiet);
    if (PS_initcore() != 1) return false;
    PS_SystemDict = PS_dict(64);
    PS_UserDict = PS_dict(64);
    // Global mode is on only while globaldict is made.
    PS_GlobalMode = 1;
    PS_GlobalDict = PS_dict(64);
    PS_GlobalMode = 0;
    PS_ErrorInfoDict = PS_dict(16);
    if (!PS_SystemDict || !PS_UserDict || !PS_GlobalDict || !PS_ErrorInfoDict) return false;
    PS_resetstacks();
    PSObject v = PS_makeint(7);
    PS_def(PS_UserDict, PS_name("known", 1), &v);
    return true;
  }();
  Check(started);
}

}  // namespace fuzzing
