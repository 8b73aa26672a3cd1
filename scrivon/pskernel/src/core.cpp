// The first steps of the interpreter's start.
#include "pskernel/pskernel.h"

// Returns 1 once the core is ready and 0 on failure. Later calls do nothing after a success; done
// is set last, so a failed start runs again in full.
int PS_initcore(void) {
  static bool done = false;
  if (done) return 1;
  VM_init(&PS_LocalVM);
  VM_init(&PS_GlobalVM);
  PS_GlobalMode = 0;
  PS_AllocDict = nullptr;
  PS_internerrors();
  PS_internfixednames();
  PS_VStack = static_cast<PSObject*>(VM_alloc(&PS_LocalVM, PS_VSTACK_SIZE, sizeof(PSObject)));
  if (!PS_VStack || PS_resetfiles() != 0) {
    PS_message("PS CRASH: Can't allocate memory for some arrays", nullptr);
    return 0;
  }
  PS_VStackCount = 0;
  PS_DictStack.depth = 0;
  PS_inittables();
  done = true;
  return 1;
}
