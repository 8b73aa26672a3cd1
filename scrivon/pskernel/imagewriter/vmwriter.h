// The start-up image writer's work, apart from its command line: a plain-text prolog compiled
// into a token image, and any plain content wrapped into an image file (check header, LZW,
// cipher).  The format is the one pskernel/psimage.h describes; the kernel's VMLoad reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vmwriter {

// Compiles PostScript text into a token image: the tokens the interpreter's scanner would read
// from the text, each as a code into a table of names and numbers or a string of the pool, and
// the brackets and braces as their own codes.  false with a message ("line N: ...") in *error for
// text the image cannot carry: an unterminated string, hexadecimal or ASCII85 string, a string
// longer than 65535 bytes, or more distinct tokens and strings than the codes can reach.
bool CompileTokens(const std::string& text, std::vector<uint8_t>* image, std::string* error);

// The image file of plain content of the kind (VM_KIND_TEXT or VM_KIND_TOKENS) enciphered under
// key: check header, the content LZW-compressed, padding to whole cipher blocks.
std::vector<uint8_t> WrapImage(const std::vector<uint8_t>& plain, uint32_t kind, const uint16_t key[8]);

}  // namespace vmwriter
