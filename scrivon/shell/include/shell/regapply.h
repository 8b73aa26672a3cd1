// Registry scripts in the registry editor's text form, applied to the suite's registry store
// (platform/registry.h: the store the kernel's registry operators use too, never the system's):
//
//   Windows Registry Editor Version 5.00        the first line must begin with these words
//   [HKEY_CURRENT_USER\Software\Varnel\Scrivon]  a key, made with its parents
//   "Name"="text"                                a string, stored with its terminating zero
//   "Count"=42                                   a decimal number, a 32-bit value
//   @="default"                                  the key's default value
//
// Roots (any case): HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
// HKEY_CURRENT_CONFIG.  Lines end at CR or LF (a LF right after the end belongs to the same
// break).  Quoted strings take no escapes; other value forms (dword:, hex:) are skipped without a
// message.  Each line is logged ("INFO: AppLine "); a line that cannot be applied is logged and
// the others still take effect.
#pragma once

#include <cstddef>
#include <string>

enum { REG_SCRIPT_LIMIT = 4096 };

// 1 when the text was processed, 0 when it was refused (4,096 bytes or more, or a first line that
// is not the header), in which case nothing was changed.  store: the registry file; empty: the
// suite's (Reg_StorePath).
int Reg_Apply(const char* text, size_t length, const std::string& store = std::string());
// The store beside the user's INI file, or the default one without it.
std::string Reg_StorePath();
