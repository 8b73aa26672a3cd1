// pagerender's searches over DVI pages (dvifind.cpp): --find, --find-unicode, --label, --srcinfo
// and --targets.
#pragma once

// The exit status when the command line asks for a search; -1 when it does not.
int DVIFind_Run(int argc, char** argv);
const char* DVIFind_Usage(void);
