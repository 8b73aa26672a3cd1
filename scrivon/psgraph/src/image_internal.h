// What the image files share: the operands of the two decode filters.
#pragma once

#include "ops_internal.h"
#include "psgraph/psimage.h"

// The filters' operands, source [dict]: the dictionary (null when none), the source object and
// the number of operands they take; CloseSource read from the dictionary.  0 or an error id.
int Filter_Operands(const PSDict** dict, const PSObject** source, int* taken, int* closeSource);

// A fresh filter slot over a bound source (index, link from Prepare_FilterSource): the slot's
// common fields set (read stream, save level, source, close link), or -1 when none is free (the
// bound source is closed again when it was opened for the filter).
int Filter_NewSlot(const char* name, int source, uint32_t link, int closeSource);

// Replaces the filter's operands by the file object of slot.
void Filter_Result(int taken, int slot);
