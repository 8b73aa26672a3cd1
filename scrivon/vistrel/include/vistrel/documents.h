// The viewer's DVI documents: files that other programs write, kept by the real path of the file
// and rescanned when the file's stamp (modification time, size, inode) changed.  The records,
// scans, pages and searches are the DVI layer's (dvi/dvidoc.h, dvidraw.h, dvisearch.h); this is
// how the viewer drives them from files.
//
// A document never keeps its file open between operations.  There is no engine buffer: a name
// that begins with '*' opens nothing.  A document whose last rescan failed has no pages (nothing
// is read through the old page offsets) until a later scan of its file succeeds.  GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/system.h"

struct DVI_Document;
struct SearchRecord;
struct SrcInfo_Result;

namespace vistrel {

// The real path of a DVI file: the name as given, else with ".dvi" appended, resolved from the
// current folder (links and "." and ".." taken away).  Empty when neither names a file.
std::string Document_RealPath(const char* name);

// Opens a DVI or XDV file as a document (the flag is the page view's: set for the engine buffer,
// which the viewer has not).  Makes the document's folder current (pictures are named relative to
// the document).  The document's state: 0 new, 1 rescanned, 2 from the list made current, 3
// already current and unchanged.  Null when the file cannot be opened or its scan fails.
DVI_Document* Open_DVI(const char* name, DVI_Document* current, int flag);

// Rescans the document when its file's stamp changed.  true when it was rescanned (also when the
// rescan failed: the view is redrawn to say so); false when unchanged or not a document of the
// list.
bool dvi_reload(DVI_Document* doc);

// Before any read of the document's pages: rescans when the file's stamp changed.  false when the
// document cannot be read now (its last scan failed); changed (when given) is set when a rescan
// happened.
bool Check_Document(DVI_Document* doc, bool* changed = nullptr);

// The document's last scan failed (it shows no pages until a scan succeeds); the reason.
bool Document_Failed(const DVI_Document* doc);
std::string Document_Problem(const DVI_Document* doc);

// The special at file offset (an xxx command) into buffer (NUL-terminated, at most size - 1
// bytes): 1, or 0 when the file cannot be opened, changed since its scan, or holds no special
// there.
int Read_DVI_Special(DVI_Document* doc, int64_t offset, char* buffer, size_t size);

// The stamp recorded at the document's last scan.
platform::FileStamp Document_Stamp(const DVI_Document* doc);

// For tests: forget the viewer's records (the DVI layer keeps its list).
void Forget_Documents();

}  // namespace vistrel
