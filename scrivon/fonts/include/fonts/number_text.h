// Numbers as text in the C locale's form, whatever LC_NUMERIC says: the decimal point is always
// '.', so font programs and PDF files read the same everywhere.
#pragma once

#include <string>

// printf's "%g" with the given precision (6 for plain "%g").
std::string Number_G(double v, int precision = 6);
// printf's "%f" (six decimals).
std::string Number_F(double v);

// The compact form of a real in PDF and font program text: "0" when |v| < 0.0001, else "%.5g",
// retried with "%g" and then "%f" while the text holds an exponent.  A value that is not finite,
// or one with no plain form in 47 characters, is "0" after the line "WARNING: " "There is invalid
// floating shipped to PDF".  PDF_FormatReal writes it into out (48 bytes at least, NUL-ended) and
// returns its length; the vector writer's output primitives are written with it.
int PDF_FormatReal(char* out, double value);
std::string PDF_RealText(float v);
