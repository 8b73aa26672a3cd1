// The built-in filters; declared with the file slots (pskernel/psfile.h).
#pragma once

#include "pskernel/psfile.h"
