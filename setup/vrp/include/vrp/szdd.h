// Boot files compressed in the SZDD form (the "_" files of an installation medium), expanded in
// memory by Debian's libmspack: no file is opened by name on its behalf.
#pragma once

#include <cstddef>
#include <string>

namespace vrp {

// The first bytes of an SZDD file.
bool Is_SZDD(const std::string& data);

// Expands `packed` into `out`.  False with the reason in `why` for a text that is no SZDD file,
// a damaged one, or one whose expanded size (as its header tells it, and as it comes out) is
// above `limit`.
bool Expand_SZDD(const std::string& packed, std::string& out, std::string& why, size_t limit = size_t(256) << 20);

}  // namespace vrp
