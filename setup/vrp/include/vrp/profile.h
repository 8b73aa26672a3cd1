// INI files held in memory (the members of an installation module) and the profile reader that
// serves them and hands every other file to the platform's INI reader.
//
// A memory file is a text without CRs that ends, outside its length, with the sentinel
// "\n[]\n\n\n": a section header that no lookup uses, so that the last section ends like any
// other.  The list is in most-recently-used order: a lookup that finds a file moves it to the
// front.  Files live until the process ends.
//
// The memory reader keeps the simple rules of the files it serves: a key is found only when "="
// follows it directly ("key = v" is not found in memory, while the platform's reader, which
// trims, finds it on disk); the value runs from after "=" to the end of the line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vrp {

constexpr const char* kMemoryIniSentinel = "\n[]\n\n\n";

struct Memory_INI_File {
  std::string name;                // own copy
  std::vector<char> text;          // capacity + 10 bytes
  size_t length = 0;               // bytes of text in use (the sentinel follows, not counted)
  std::vector<size_t> sections;    // positions of the section headers, built on first use
  bool indexed = false;
};

// A new memory file at the head of the list with room for `capacity` bytes of text (and the
// sentinel); the caller fills text[0 .. length-1], sets `length` and calls Seal_Memory_File.
Memory_INI_File* Add_Memory_File(const std::string& name, size_t capacity);
// Writes the sentinel after the text.
void Seal_Memory_File(Memory_INI_File& file);
// A memory file made from a whole text (CRs dropped, the sentinel added).
Memory_INI_File* Add_Memory_Text(const std::string& name, const std::string& text);

// The stored name of the first file (from the head) whose name, or whose base name (after the
// last '\' or '/'), equals that of `name`, without regard to case; null when there is none.
const char* Find_Memory_File(const std::string& name);

// Drops every memory file (for tests and fuzzers).
void Clear_Memory_Files();

// The profile lookup of `file`: a memory file of that name (without regard to case) is read
// here, any other file by platform::Ini_ReadString.  A null key lists the section's keys, each
// with a zero, then a second zero.  The result is the length written without the final zero.
size_t Read_Profile_String(const char* section, const char* key, const char* fallback, char* out, size_t size,
                           const std::string& file);
// Every line of the section, each with a zero, then a second zero (whole-line listing).
size_t Read_Profile_Section(const char* section, char* out, size_t size, const std::string& file);

// Conveniences: the value as a string, and the entries of a zero-separated list.
std::string Profile_String(const char* section, const char* key, const char* fallback, const std::string& file,
                           size_t size = 256);
std::vector<std::string> Split_Zero_List(const char* list, size_t length);

}  // namespace vrp
