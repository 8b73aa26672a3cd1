// The parser child: the program's internal option "--parse-child FD NAME [OFFSET LENGTH LINE]"
// runs Parse_Child, which reads the .bib bytes from standard input (a piece of LENGTH bytes from
// OFFSET on, read without moving the shared file offset, whose first line is line LINE of the
// file, when given), restricts itself (no file may be opened, CPU and
// memory limits), parses them with btparse and writes the records (quorvel/records.h) to FD.
// The program that links this must not call btparse for anything else.
#pragma once

#include <string>

namespace quorvel {

constexpr const char* kParseChildOption = "--parse-child";

// The child's whole run; returns its exit code (0 when all records were sent).  `length` 0: the
// whole of standard input.
int Parse_Child(int recordFd, const std::string& name, unsigned long long offset = 0, unsigned long long length = 0,
                int firstLine = 1);

}  // namespace quorvel
