// Saving a file so that it is never missing or partly written: the new text goes into a temporary
// file beside the target, which takes the target's mode, is flushed to disk and then renamed over
// the target; the folder is flushed last.  A backup of the old file, when asked for, is complete
// (a hard link to the old file, or a finished copy where links fail) before the target changes.
//
//   platform::SaveFile save;
//   if (!save.Begin(path)) ... save.Error()
//   save.Write(bytes, n) ...             (false once a write failed; the rest is ignored)
//   if (!save.Commit(backupPath)) ...    (on any failure the target is as it was)
//
// A save that dies (the process killed) leaves its temporary file behind; the next Begin for the
// same target removes the temporary files of processes that no longer run.  A link is followed:
// the file it names is replaced, the link stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class SaveFile {
 public:
  SaveFile() = default;
  SaveFile(const SaveFile&) = delete;
  SaveFile& operator=(const SaveFile&) = delete;
  // Removes the temporary file of a save that was neither committed nor finished.
  ~SaveFile();

  // Makes the temporary file beside the target (the link's target when `path` is a link).
  bool Begin(const std::string& path);
  // Buffered; false once any write has failed (a full disk, the file-size limit ...).
  bool Write(const void* bytes, size_t n);
  // Flushes, fsyncs and closes the temporary file; when `backup` is not empty and the target
  // exists, makes the backup under that name (never replacing a file of that name: false); renames
  // the temporary file over the target and flushes the folder.  False with Error() on any failure,
  // the target then as it was and the temporary file removed.
  bool Commit(const std::string& backup);
  // Gives up: the temporary file is removed, the target untouched.
  void Abort();

  const std::string& Error() const { return error_; }
  // The file replaced (the link's target when the path was a link).
  const std::string& Target() const { return target_; }

 private:
  bool Flush();
  bool Fail(const std::string& what);

  std::string target_, temp_, error_;
  int fd_ = -1;
  bool failed_ = false;
  std::string buffer_;
};

// Whether the file may be written by this process (access(2) with W_OK).
bool IsWritable(const std::string& path);
// Modification time (seconds) and size of a file; false when it cannot be examined.
bool FileTimeSize(const std::string& path, int64_t* seconds, uint64_t* size);
// Removes a file: true when it is gone afterwards (also when it was not there).
bool RemoveFile(const std::string& path);
// Whether a file or anything else exists under that name (lstat).
bool PathExists(const std::string& path);
// Local time as year, month, day, hour, minute, second.
void LocalTime(int64_t seconds, int out[6]);

}  // namespace platform

namespace platform {
// A write beyond the file-size limit fails with an error instead of ending the process (SIGXFSZ
// ignored), so that a save can report it and keep the old file.
void IgnoreFileSizeSignal();
}  // namespace platform
