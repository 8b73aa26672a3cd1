/*
 * Loads a shared library, looks up its symbols and keeps the text of a failed load; a helper gives
 * the program's folder.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include "platform/system.h"

namespace platform {

bool Library::Open(const std::string& path) {
  Close();
  // Drops any older error, so that the text read below belongs to this dlopen.
  dlerror();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : "the library cannot be loaded";
    return false;
  }
  error_.clear();
  return true;
}

void* Library::Symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return dlsym(handle_, name);
}

void Library::Close() {
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

std::string ProgramFolder() {
  std::string path = ProgramPath();
  size_t slash = path.rfind('/');
  // Keeps the final slash: "/opt/app/run" gives "/opt/app/".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace platform
