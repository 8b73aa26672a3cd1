// The parser child: the program's internal option "--parse-child FD NAME" runs Parse_Child, which
// reads the .bib bytes from standard input, restricts itself (no file may be opened, CPU and
// memory limits), parses them with btparse and writes the records (quorvel/records.h) to FD.
// The program that links this must not call btparse for anything else.
#pragma once

#include <string>

namespace quorvel {

constexpr const char* kParseChildOption = "--parse-child";

// The child's whole run; returns its exit code (0 when all records were sent).
int Parse_Child(int recordFd, const std::string& name);

}  // namespace quorvel
