// What the bridge's own files share.
#pragma once

#include <string>

namespace calcivo {

// "Failed to load WHAT:\nREASON\n" on standard error (or the tests' sink) and in the log; a long
// WHAT (a whole MathML text) is shown cut.
void Report_Load_Failure(const std::string& what, const std::string& reason);

// Whether the text is well-formed UTF-8 (what the forwarding client sends).
bool Is_Utf8(const std::string& text);

}  // namespace calcivo
