// What the searches share: opening a document's pages for a scan and continuing the engine.
#pragma once

#include <cstdint>

struct DVI_Document;

namespace dvi {

// Makes a file document's pages readable (opens the file, scans it again when its size changed):
// false when it cannot be opened.  Engine documents need nothing.
bool SearchOpen(DVI_Document* doc);
void SearchClose(DVI_Document* doc);
// Lets the paused engine typeset further pages and takes them: true when new pages came.
bool SearchContinue(DVI_Document* doc);
// True while the engine of an engine document reports a pause condition from 1 to 9.
bool SearchPaused(const DVI_Document* doc);
// The scans' hooks in place (the special handler and the matchers).
void SearchHooks();
// v / 65536, truncated toward zero.
inline int32_t SearchTop(int32_t v) { return v / 65536; }

}  // namespace dvi
