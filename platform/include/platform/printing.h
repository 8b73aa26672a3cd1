// Printing a finished PDF file: the system's print spooler through lp.
#pragma once

#include <string>

namespace platform {

// Hands the file to `lp -d PRINTER -t TITLE FILE`, TITLE the last 31 characters of `document`,
// from an argument vector (no shell sees the names), and waits up to 60 s for lp to take it.
// False with `error` when lp could not start or did not take the file; the file stays either way.
bool Print_PdfFile(const std::string& printer, const std::string& document, const std::string& path,
                   std::string& error);

}  // namespace platform
