// Numbers of the vector writer: PDFWrite_FormatReal (to_chars) against the printf chain that
// writes the same text ("%.5g", "%g" while the text has an exponent, then "%f"), on 10 million
// values of the kinds page content holds (coordinates, colour components, widths).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pdfwrite/pdfwriter.h"

namespace {

int PrintfChain(char* out, double v) {
  if (std::fabs(v) < 0.0001) return snprintf(out, 48, "0");
  int n = snprintf(out, 48, "%.5g", v);
  if (strchr(out, 'e')) n = snprintf(out, 48, "%g", v);
  if (strchr(out, 'e')) n = snprintf(out, 48, "%f", v);
  return n;
}

template <typename F>
double Seconds(const std::vector<double>& values, int rounds, F format, size_t* bytes) {
  char buffer[48];
  size_t total = 0;
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; r++)
    for (double v : values) total += static_cast<size_t>(format(buffer, v));
  *bytes = total;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (!strcmp(argv[1], "-h") || !strcmp(argv[1], "--help"))) {
    printf("Usage: pdfreal_bench\nTimes 10 million PDFWrite_Real conversions against the printf chain.\n");
    return 0;
  }
  std::vector<double> values;
  values.reserve(1000000);
  unsigned seed = 12345;
  for (int i = 0; i < 1000000; i++) {
    seed = seed * 1103515245u + 12345u;
    double u = (seed >> 8) / double(1 << 24);
    switch (i % 4) {
      case 0: values.push_back(u * 612.0); break;               // a coordinate in points
      case 1: values.push_back(std::round(u * 255) / 255); break;  // a colour component
      case 2: values.push_back(0.072 * std::round(u * 8500)); break;  // device units mapped
      default: values.push_back(u * 1e6); break;                // large values, %f fallback
    }
  }
  // Both give the same text for every value.
  for (double v : values) {
    char a[48], b[48];
    PDFWrite_FormatReal(a, v);
    PrintfChain(b, v);
    if (strcmp(a, b)) {
      fprintf(stderr, "texts differ for %.17g: %s against %s\n", v, a, b);
      return 1;
    }
  }
  size_t bytes1 = 0, bytes2 = 0;
  double t1 = Seconds(values, 10, PDFWrite_FormatReal, &bytes1);
  double t2 = Seconds(values, 10, PrintfChain, &bytes2);
  printf("| conversion | 10 million calls | ns per call | bytes |\n|---|---|---|---|\n");
  printf("| to_chars (PDFWrite_Real) | %.3f s | %.1f | %zu |\n", t1, t1 * 100, bytes1);
  printf("| printf chain | %.3f s | %.1f | %zu |\n", t2, t2 * 100, bytes2);
  printf("ratio %.2f\n", t1 / t2);
  return 0;
}
