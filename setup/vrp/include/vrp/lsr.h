// ls-R files: the file-name database of one folder tree, written afresh.
//
// The file reads, each line ending with one line feed: the line
// "% ls-R -- filename database for kpathsea; do not change this line.", "/dev/null", an empty
// line, then per folder (the ls-R's own folder first, then depth first in the order the system
// lists them) an empty line, the folder's name ("./" or "./a/b") and ":", and one line per entry.
// A folder is entered once: a link back up the tree is listed, not followed again.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <utility>

namespace vrp {

// 0 when `path` (the ls-R file; '\' read as '/') was written, 1 when it cannot be created.
int Generate_LsR(const std::string& path);
// The same written whole beside it and renamed into place, both judged (platform/judgedopen.h),
// so that a link where the file or its folder stands leads nowhere the judge refuses.
int Generate_LsR(const std::string& path, bool (*judge)(const std::string&, bool, void*), void* context);

// The blocks of `folder` named `name`, and of the folders below it; folders in `entered` (device
// and inode) are not entered again.  A folder that cannot be listed writes nothing.
void List_Directory_Tree(const std::string& name, const std::string& folder, FILE* out,
                         std::set<std::pair<uint64_t, uint64_t>>& entered);

}  // namespace vrp
