// Numbers as text in the C locale's form.
#include "fonts/number_text.h"

#include <charconv>
#include <cmath>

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

std::string PDF_RealText(float v) {
  double d = v;
  if (std::isnan(d) || std::fabs(d) < 0.0001) return "0";
  std::string text = Number_G(d, 5);
  if (text.find('e') != std::string::npos) text = Number_G(d, 6);
  if (text.find('e') != std::string::npos) text = Number_F(d);
  if (text.find('e') != std::string::npos || std::isinf(d))
    PS_message("WARNING: There is invalid floating shipped to PDF", nullptr);
  return text;
}
