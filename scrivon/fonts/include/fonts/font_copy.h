// What the font writers and the converter share: a save level for the life of one operator, and
// a copy of a font deep enough that the used marks and replaced entries touch nothing of the
// original.
#pragma once

#include "pskernel/psdict.h"
#include "pskernel/psobject.h"
#include "pskernel/psvm.h"

namespace fontcopy {

// The allocation mode and a save level for the life of one operator: everything it builds
// goes with the restore.
class Scratch {
 public:
  Scratch() : global_(PS_GlobalMode), alloc_(PS_AllocDict) {
    PS_GlobalMode = 0;
    PS_AllocDict = nullptr;
    level_ = PS_save();
  }
  ~Scratch() {
    if (level_ >= 0) PS_restore(level_, 1);
    PS_GlobalMode = global_;
    PS_AllocDict = alloc_;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  int global_;
  PSDict* alloc_;
  int level_;
};

// Sets or adds an entry.
void SetEntry(PSDict* d, uint32_t key, const PSObject& v);

// The font dictionary, CharStrings, Private, its Subrs and Encoding copied with the used marks
// cleared.  0 or invalidfont (no CharStrings or Private dictionary) / VMerror.
int CopyFont(PSDict* font, PSDict** out);

}  // namespace fontcopy
