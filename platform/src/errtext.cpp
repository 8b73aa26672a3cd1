#include "platform/errtext.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" const char* Last_Error_Text(void) {
  static char text[256];
  int code = errno;
  // The GNU strerror_r may return a static text instead of filling the buffer.
  char scratch[256];
  const char* message = strerror_r(code, scratch, sizeof scratch);
  snprintf(text, sizeof text, "%s", message ? message : "Unknown error");
  return text;
}
