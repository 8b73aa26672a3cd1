// The registry that scripts read and write: a per-user store in an INI-format file, never the
// system's own configuration.
//
// The store is the file "registry.ini" beside the user's INI file (the profile folder, then
// "Lgsigq HbV"); each key is a section named by its full path, each value an entry of that
// section.  A key exists when its section exists or when a key below it does, so making
// "A\B\C" makes "A" and "A\B" too; the predefined roots always exist.
//
// Predefined keys are the 32-bit values scripts use (the current-user root is 0x80000001, read
// by PostScript as the integer -2147483647); a handle is such a value widened with its sign, and
// the zero-extended form is taken as well.  Each stands for a section prefix:
//   HKEY_CLASSES_ROOT           0x80000000  "HKEY_CURRENT_USER\Software\Classes" (the user's view)
//   HKEY_CURRENT_USER           0x80000001  "HKEY_CURRENT_USER"
//   HKEY_LOCAL_MACHINE          0x80000002  "HKEY_LOCAL_MACHINE" (a per-user stand-in as well)
//   HKEY_USERS                  0x80000003  "HKEY_USERS"
//   HKEY_CURRENT_CONFIG         0x80000005  "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Hardware Profiles\Current"
//   HKEY_CURRENT_USER_LOCAL_SETTINGS 0x80000007  "HKEY_CURRENT_USER\Software\Classes\Local Settings"
// The performance-data keys (0x80000004, 0x80000050, 0x80000060), HKEY_DYN_DATA (0x80000006)
// and any other handle give kRegInvalidHandle.
//
// Key paths use '\' between names ('/' is an ordinary character of a name, as it is in the
// registry); names compare without regard to ASCII letter case and keep the case of their first
// writer.  A path may end with '\'; one that starts with '\' or holds an empty name is refused
// (kRegBadPathname), as is a name longer than 255 bytes (kRegInvalidParameter).
//
// File format (so that tests, fuzzers and curious users can read it):
//   [HKEY_CURRENT_USER\Software\Varnel]
//   @=sz:the default value%00
//   Count=dword:0000002a
//   Blob=hex:00,ff,10
//   Odd=hex(5):00,00,00,01
// Section and value names are written with '%XX' for the bytes that INI syntax would not keep
// ('%', control bytes, ']' in sections, '=' in value names, blanks at either end, and a leading
// '[', ';' or '@' of a value name); "@" is the default (unnamed) value.  Values are
//   sz:TEXT, expand_sz:TEXT, multi_sz:TEXT  the bytes exactly, '%XX' for '%', control bytes and
//                                           127 (so a terminating zero shows as %00)
//   dword:XXXXXXXX, qword:XXXXXXXXXXXXXXXX  a 4- or 8-byte value, hexadecimal
//   hex:XX,XX,...                           REG_BINARY bytes
//   hex(N):XX,XX,...                        bytes of type N (any other type or size)
// An entry without any of these prefixes reads as REG_SZ of its text exactly (so that a hand-
// written "Name=text" works); a prefix with a damaged body reads as kRegCorrupt.
//
// Writes take an exclusive flock on the file itself, write the whole new text to a temporary
// file beside it, fsync it and rename it over the old one (the protocol of Ini_WriteString, so
// that both can write one file): readers see the old store or the new one, and writers of
// several processes take turns and lose nothing.  A new store is made with mode 0600, its folder
// as needed.
//
// Results are system error codes (kRegOk is 0); nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ini.h"

namespace platform {

// ---- constants ------------------------------------------------------------------------------

constexpr uint32_t kHkeyClassesRoot = 0x80000000u;
constexpr uint32_t kHkeyCurrentUser = 0x80000001u;
constexpr uint32_t kHkeyLocalMachine = 0x80000002u;
constexpr uint32_t kHkeyUsers = 0x80000003u;
constexpr uint32_t kHkeyPerformanceData = 0x80000004u;
constexpr uint32_t kHkeyCurrentConfig = 0x80000005u;
constexpr uint32_t kHkeyDynData = 0x80000006u;
constexpr uint32_t kHkeyCurrentUserLocalSettings = 0x80000007u;

// Value types.
constexpr uint32_t kRegNone = 0;
constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

// Results.
constexpr long kRegOk = 0;
constexpr long kRegNotFound = 2;            // no such key or value
constexpr long kRegInvalidHandle = 6;       // not a predefined key of the store
constexpr long kRegInvalidData = 13;        // the default value is not a string (RegQueryValue)
constexpr long kRegInvalidParameter = 87;   // a name too long, a type RegSetValue does not take, data too large
constexpr long kRegBadPathname = 161;       // a path starting with '\' or holding an empty name
constexpr long kRegMoreData = 234;          // the buffer is too small; *size is what is needed
constexpr long kRegCorrupt = 1015;          // the store's text of that value is damaged
constexpr long kRegIoFailed = 1016;         // the store could not be read or written

constexpr size_t kRegMaxNameLength = 255;        // bytes of one key name
constexpr size_t kRegMaxValueNameLength = 16383;  // bytes of one value name
constexpr size_t kRegMaxDataSize = 1u << 20;     // bytes of one value

// ---- the store's file -----------------------------------------------------------------------

constexpr const char* kRegistryFileName = "registry.ini";

// <profile folder>/Lgsigq HbV/registry.ini; empty when there is no profile folder.  A non-empty
// `profileFolder` replaces platform::ProfileFolder().
std::string Registry_DefaultPath(const std::string& profileFolder = std::string());
// "registry.ini" in the folder of the given user INI file.
std::string Registry_PathBeside(const std::string& userIniPath);

// ---- the operations -------------------------------------------------------------------------

// The section prefix of a predefined key, or null when the handle is none of the store's.
const char* Registry_RootSection(int64_t hkey);

// The full path of a key ("HKEY_CURRENT_USER\Software\Varnel"), or a result code.
long Registry_KeyPath(int64_t hkey, const char* subkey, std::string& path);

// An open key: its full path.  No resources are held; there is nothing to close.  The Ex
// operations refuse (kRegInvalidHandle) a path that lies under no root of the store.
struct RegistryKey {
  std::string path;
};

// RegCreateKey: opens the key, creating it and its missing parents.  A null or empty subkey
// opens the predefined key itself.
long Registry_CreateKey(const std::string& store, int64_t hkey, const char* subkey, RegistryKey& key);
// RegOpenKey: opens an existing key (kRegNotFound otherwise); never writes.
long Registry_OpenKey(const std::string& store, int64_t hkey, const char* subkey, RegistryKey& key);

// RegSetValueEx: stores `size` bytes of `data` (null allowed for size 0) as value `name` (null or
// empty: the default value) of the key, with the given type, replacing what was there.  The
// key's section is written too, so a key removed by hand since it was opened comes back.
long Registry_SetValueEx(const std::string& store, const RegistryKey& key, const char* name, uint32_t type,
                         const void* data, size_t size);

// RegQueryValueEx: the value `name` of the key.  The type goes to *type (when not null).  With a
// null `data` only the size is told (*size, kRegOk).  With a buffer of *size bytes that is large
// enough the bytes are copied exactly as stored and *size becomes their count; one that is too
// small gets nothing, *size becomes the count needed and the result is kRegMoreData.
long Registry_QueryValueEx(const std::string& store, const RegistryKey& key, const char* name, uint32_t* type,
                           void* data, size_t* size);

// RegSetValue: creates the subkey (and its parents) and sets its default value to `text` as
// REG_SZ, stored with its terminating zero, in one write.  type must be kRegSz (else
// kRegInvalidParameter).
long Registry_SetValue(const std::string& store, int64_t hkey, const char* subkey, uint32_t type, const char* text);

// RegQueryValue: the default value of an existing subkey (kRegNotFound when the key is absent;
// the store is not written).  A key without a default value gives the empty string; a default
// value of another type than a string gives kRegInvalidData.  The text comes with a terminating
// zero (added when the stored bytes have none) and *size counts it.  Buffer rules as
// Registry_QueryValueEx.
long Registry_QueryValue(const std::string& store, int64_t hkey, const char* subkey, char* data, size_t* size);

// Conveniences over the Ex forms.
long Registry_SetString(const std::string& store, const RegistryKey& key, const char* name, const std::string& text);
long Registry_SetDword(const std::string& store, const RegistryKey& key, const char* name, uint32_t value);
// A string (REG_SZ or REG_EXPAND_SZ, one terminating zero dropped) or kRegInvalidData.
long Registry_GetString(const std::string& store, const RegistryKey& key, const char* name, std::string& text);
// A REG_DWORD of 4 bytes or kRegInvalidData.
long Registry_GetDword(const std::string& store, const RegistryKey& key, const char* name, uint32_t& value);

// Names below a key and of its values (the default value as ""), in file order, each once.
std::vector<std::string> Registry_SubKeys(const std::string& store, const RegistryKey& key);
std::vector<std::string> Registry_ValueNames(const std::string& store, const RegistryKey& key);

// ---- the file format, for readers of a store's text -----------------------------------------

// The text of a value entry and back.  Decoding fails (false) for a damaged body.
std::string Registry_EncodeValue(uint32_t type, const std::string& bytes);
bool Registry_DecodeValue(const std::string& text, uint32_t& type, std::string& bytes);

// A section name for a key path, a value name for an entry key, and back.  Decoding fails
// (false) for a '%' that is not followed by two hexadecimal digits.
std::string Registry_EncodeKeyPath(const std::string& path);
bool Registry_DecodeKeyPath(const std::string& section, std::string& path);
std::string Registry_EncodeValueName(const std::string& name);
bool Registry_DecodeValueName(const std::string& entry, std::string& name);

// A value looked up in a parsed store (the same rules as Registry_QueryValueEx, without the
// buffer): kRegOk, kRegNotFound or kRegCorrupt.
long Registry_FindValue(const IniText& store, const std::string& keyPath, const std::string& name, uint32_t& type,
                        std::string& bytes);
// Whether the key exists in a parsed store.
bool Registry_KeyExists(const IniText& store, const std::string& keyPath);

}  // namespace platform
