// Opening and changing files for code whose paths cannot be trusted.
//
// A path judged first and opened by name afterwards may name another file by then: a link
// swapped in between (anyone can do that in /tmp) leads outside.  These functions judge what they
// actually hold: a file read is opened first and judged by the path of the open descriptor; a file
// written, made, removed or renamed is reached through its opened parent folder, judged by that
// folder's real path and the last name, and the last name is never followed as a link.  New
// files are made with O_EXCL, so an existing file is never taken for a new one.
#pragma once

#include <string>

namespace platform {

// What the judge says of a real path (no links, no "." or ".."): true to go on.
using PathJudge = bool (*)(const std::string& realPath, bool write, void* context);

enum class JudgedResult {
  Ok,
  Refused,  // the judge refused, or the file is not one the caller may write (a link, a
            // device, a file with several names)
  Missing,  // no such file or folder
  Failed,   // the system refused (permissions, a full disk, a name too long)
};

enum class JudgedAccess {
  Read,
  Write,   // made when missing, else emptied (only after the judgement)
  Append,  // made when missing
};

// A descriptor (close-on-exec) for path, or -1 with the reason in `result`.
int Open_Judged(const std::string& path, JudgedAccess access, PathJudge judge, void* context,
                JudgedResult& result);

// Removes a file (not a folder), makes a folder, renames a file, each judged as a write.
JudgedResult Remove_Judged(const std::string& path, PathJudge judge, void* context);
JudgedResult MakeDir_Judged(const std::string& path, PathJudge judge, void* context);
JudgedResult Rename_Judged(const std::string& from, const std::string& to, PathJudge judge, void* context);

// The real path of an open descriptor; empty when it cannot be told or the file was removed.
std::string DescriptorPath(int fd);

}  // namespace platform
