// The interpreter's message hooks of pagerender's runs: errors and warnings on standard error,
// everything with PAGERENDER_DEBUG set.
#pragma once

// For runs that draw a document: also its printed lines (the console prefix ": ") on standard
// output, except while the interpreter starts; the outline fonts' unit-scale notes are left out.
int Pagerender_Messages(const char* prefix, const char* text);

// For runs whose standard output is their result (traces, copies): errors and warnings only.
int Pagerender_QuietMessages(const char* prefix, const char* text);
