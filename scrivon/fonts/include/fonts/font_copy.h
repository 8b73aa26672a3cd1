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
  Scratch() : level_(PS_save()) {}
  ~Scratch() {
    if (level_ >= 0) PS_restore(level_, 1);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

 private:
  // Local VM from before the save until after the restore: declared first, so that it is made
  // before the save and ends after the destructor's restore.
  PSAllocationMode mode_{0};
  int level_;
};

// Sets or adds an entry.
void SetEntry(PSDict* d, uint32_t key, const PSObject& v);

// The font dictionary, CharStrings, Private, its Subrs and Encoding copied with the used marks
// cleared.  0 or invalidfont (no CharStrings or Private dictionary) / VMerror.
int CopyFont(PSDict* font, PSDict** out);

}  // namespace fontcopy
