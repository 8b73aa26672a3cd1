// Numbers as text in the C locale's form, whatever LC_NUMERIC says: the decimal point is always
// '.', so font programs and PDF files read the same everywhere.
#pragma once

#include <string>

// printf's "%g" with the given precision (6 for plain "%g").
std::string Number_G(double v, int precision = 6);
// printf's "%f" (six decimals).
std::string Number_F(double v);

// The compact form of a real in PDF and font program text: "0" when |v| < 0.0001, else "%.5g",
// retried with "%g" and then "%f" while the text holds an exponent.  This is the vector
// writer's number rule; its output primitive takes this function over.
std::string PDF_RealText(float v);
