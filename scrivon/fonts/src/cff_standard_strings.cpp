// The 391 standard strings of CFF font programs by SID, over the reader's table.
#include "fonts/cff_strings.h"

const char* CFF_StandardString(int sid) {
  return sid >= 0 && sid < CFF_STANDARD_STRINGS ? CFF_StandardStrings[sid] : nullptr;
}
