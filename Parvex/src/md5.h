// MD5 message digest (RFC 1321): the platform's, shared with the programs that make the same key.
#pragma once

#include "platform/cachekey.h"

namespace tns {

using platform::Md5;

}
