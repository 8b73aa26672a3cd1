// Numbers as text in the C locale's form.
#include "fonts/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "pskernel/psmessage.h"

std::string Number_G(double v, int precision) {
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, precision);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

std::string Number_F(double v) {
  char buffer[400];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

int PDF_FormatReal(char* out, double value) {
  auto zero = [out](bool invalid) {
    if (invalid) PS_message("WARNING: ", "There is invalid floating shipped to PDF");
    out[0] = '0';
    out[1] = 0;
    return 1;
  };
  if (!std::isfinite(value)) return zero(true);
  if (std::fabs(value) < 0.0001) return zero(false);
  // "%.5g", then "%g", then "%f": the first without an exponent.  to_chars in the general form
  // with a precision writes what printf's %g writes, in the C locale whatever the process's is.
  char* end = std::to_chars(out, out + 47, value, std::chars_format::general, 5).ptr;
  if (std::memchr(out, 'e', static_cast<size_t>(end - out)))
    end = std::to_chars(out, out + 47, value, std::chars_format::general, 6).ptr;
  if (std::memchr(out, 'e', static_cast<size_t>(end - out))) {
    auto r = std::to_chars(out, out + 47, value, std::chars_format::fixed, 6);
    if (r.ec != std::errc()) return zero(true);  // beyond 40 digits: no plain form fits
    end = r.ptr;
  }
  *end = 0;
  return static_cast<int>(end - out);
}

std::string PDF_RealText(float v) {
  char buffer[48];
  int n = PDF_FormatReal(buffer, v);
  return std::string(buffer, static_cast<size_t>(n));
}
