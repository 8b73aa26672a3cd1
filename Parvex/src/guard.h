// The one exception guard of the library's C exports.
//
// Callers of the exports are C programs and the interpreter: no C++ exception may reach them.
// Every export that does more than hand out a field runs its body through Guarded(), which turns
// any exception (in practice std::bad_alloc from the process's own memory) into the export's
// failure value, the same value it returns for "not attached" or "not found".  Locks taken in the
// body are scoped, so they are released on the way out.
#pragma once

namespace tns {

// Test hook: when set, every guarded export calls it first, inside the guard, with its own name.
// Tests set a probe that throws to see each export turn the exception into its failure value.
using ExportProbe = void (*)(const char* exportName);
extern ExportProbe g_exportProbe;

template <typename Result, typename Body>
Result Guarded(const char* exportName, Result failure, Body&& body) noexcept {
  try {
    if (g_exportProbe) g_exportProbe(exportName);
    return body();
  } catch (...) {
    return failure;
  }
}

// For exports that return nothing.
template <typename Body>
void Guarded(const char* exportName, Body&& body) noexcept {
  try {
    if (g_exportProbe) g_exportProbe(exportName);
    body();
  } catch (...) {
  }
}

}  // namespace tns
