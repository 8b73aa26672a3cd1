// The profile, registry, shell and cipher operators.
#include "platformops.h"

using namespace kops;

bool PS_IsPlatformOp(int index) {
  return (index >= 184 && index <= 196) || (index >= 198 && index <= 200) || (index >= 207 && index <= 209);
}

int PS_ServePlatformOp(int, PSExecFrame*, const PSObject*) { return Err(PS_Errors.unregistered); }
