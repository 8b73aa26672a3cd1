// Downloads of documents from the document server: http and https only (certificates checked),
// at most 5 redirects, at most 256 MiB, with time-outs.  The bytes go to "PATH.part", which is
// renamed to PATH only when the transfer completed with status 200; otherwise nothing is left at
// either name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace docurra {

constexpr int kMaxRedirects = 5;
constexpr int64_t kMaxDownload = 256ll << 20;

// Told the progress from .. to for the bytes so far of the expected size (64-bit, capped at to);
// returns false to stop the transfer.
using Progress = std::function<bool(int value)>;
int Progress_Value(int from, int to, int64_t total, int64_t expected);

struct Download_Result {
  bool ok = false;
  long status = 0;    // the last HTTP status, 0 when none came
  int64_t bytes = 0;  // bytes of the completed document
  std::string error;
};

Download_Result wxGet(const std::string& address, const std::string& path, int64_t expected,
                      const Progress& progress, long timeoutSeconds = 300);

// The document server's base address (DOCSERVER), fixed at the first use; empty when unset.
std::string Get_DocServer();
// A name that may be fetched and stored below the local folder: relative, without "..", "." or
// empty components, backslashes or control characters.
bool Safe_Document_Name(const std::string& name);
// Creates the folders above a file path (mode 0700); false when that failed.
bool Make_Parent_Dirs(const std::string& path);

}  // namespace docurra
