// The DVI objects of dviopen, shared by the reader's and the writer's operators.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/filetime.h"
#include "pskernel/pskernel.h"
#include "strandel/dvi.h"

namespace strandel {

// One opened DVI file, kept for the life of the process.
struct DviObject {
  std::string key;        // the name as opened, in upper case: the cache key and FileName
  std::string path;       // the real path, absolute: re-reads and dvicopypage open it
  platform::FileStamp stamp;
  DviTables tables;
  PSDict* dict = nullptr; // the dictionary scripts see (global VM), the same across re-reads
  // Every list a Pages or PageIndex object has pointed at: a script may still hold one.
  std::vector<std::unique_ptr<std::vector<int32_t>>> lists;
};

// Opens a file for reading as the running code may (untrusted code through the judgement of what
// was opened): the stream, or null.
FILE* DVI_OpenForReading(const std::string& path);

// The object whose dictionary dict is, or null for any other dictionary.
DviObject* DVI_ObjectOf(const PSDict* dict);

}  // namespace strandel
