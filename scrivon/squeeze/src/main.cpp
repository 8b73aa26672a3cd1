// squeeze [infile [outfile]]: the squeezed PostScript of the input (standard input without a
// file) on the output (standard output without a second file).  Status 0 when the whole input was
// squeezed, 1 with a message otherwise; wrong use prints the usage text.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "squeeze/squeeze.h"

namespace {

int Usage() {
  std::fputs("Usage:  squeeze [infile [outfile]]\n", stderr);
  return 1;
}

// True when `path` names the file that `in` reads (an output that would empty its own input).
bool SameFile(FILE* in, const char* path) {
  struct stat a, b;
  return fstat(fileno(in), &a) == 0 && stat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 3) return Usage();
  FILE* in = stdin;
  FILE* out = stdout;
  if (argc >= 2 && !(in = std::fopen(argv[1], "rb"))) return Usage();
  if (argc == 3) {
    if (SameFile(in, argv[2]) || !(out = std::fopen(argv[2], "wb"))) return Usage();
  }
  std::string error;
  int status = squeeze::Squeeze_File(in, out, error);
  if (in != stdin) std::fclose(in);
  if (std::fclose(out) != 0 && status == 0) {
    error = std::string("? squeeze: can't write the output: ") + std::strerror(errno) + "\n";
    status = 1;
  }
  if (status != 0) std::fputs(error.c_str(), stderr);
  return status;
}
