// Shared libraries loaded at run time (the TeX engine): open, look up names, close.
//
// A library is opened with every symbol bound at once and kept out of the global scope (RTLD_NOW |
// RTLD_LOCAL), so that a library missing one of its own dependencies fails at the open and none
// of its names can capture another library's.  Which path may be opened at all is the caller's
// decision: this layer loads what it is given.
#pragma once

#include <string>

namespace platform {

class Library {
 public:
  Library() = default;
  ~Library() { Close(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Opens the library at path (closing the one held first).  False with the loader's text in
  // Error() when it cannot be loaded; then none is held.
  bool Open(const std::string& path);
  // The address of a name of the library, or null (also when none is held).
  void* Symbol(const char* name) const;
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // The loader's text for the last failed Open ("" after a good one).
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

// The folder of the running program with a trailing '/', empty when unknown.
std::string ProgramFolder();

}  // namespace platform
