// The interpreter's message hooks of pagerender's runs: errors and warnings on standard error,
// everything with PAGERENDER_DEBUG set.
#pragma once

#include "pskernel/psmessage.h"

// For runs that draw a document: also its printed lines (the console prefix ": ") on standard
// output, except while the interpreter starts; the outline fonts' unit-scale notes are left out.
extern const PSReportSink Pagerender_Messages;

// For runs whose standard output is their result (traces, copies): errors and warnings only.
extern const PSReportSink Pagerender_QuietMessages;
