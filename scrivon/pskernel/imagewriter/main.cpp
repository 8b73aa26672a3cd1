// psvmwrite: writes a start-up image (".VM") from a plain-text prolog.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pskernel/psimage.h"
#include "vmwriter.h"

namespace {

const char kUsage[] =
    "Usage: psvmwrite [-n NAME] [-t | -r | -p] [-o OUTPUT] INPUT\n"
    "Writes the start-up image of a plain-text PostScript prolog.\n"
    "  -n NAME    the operator set's start-up name (without '/') whose key enciphers the image;\n"
    "             default: INPUT's file name without folder and extension\n"
    "  -t         an image of the PostScript text itself (for a set whose start-up name has no\n"
    "             '/'); default: a token image\n"
    "  -r         INPUT already is a token image: compress and encipher it as it is\n"
    "  -p         write the plain token image itself, neither compressed nor enciphered (to\n"
    "             look at, or as a seed of the loader's fuzz target)\n"
    "  -o OUTPUT  the image file; default: INPUT with the extension .VM\n"
    "  -h         this text\n"
    "Exit status: 0 written, 1 failed, 2 wrong usage.\n";

// Returns the exit status for wrong usage, so that main can leave with a single return statement.
int Usage(const char* message) {
  fprintf(stderr, "psvmwrite: %s\n%s", message, kUsage);
  return 2;
}

// Only the last extension goes: dir/tex.pro gives tex and a.b.pro gives a.b. A name that begins
// with its only dot is kept whole, since cutting there would leave nothing.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// A dot counts only inside the last path component and not as its first character behind a slash:
// a.d/tex becomes a.d/tex.VM, not a.VM, and dir/tex.pro becomes dir/tex.VM.
std::string WithVMExtension(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) return path.substr(0, dot) + ".VM";
  return path + ".VM";
}

}  // namespace

// Settles the options, reads the input whole, turns it into plain image bytes, wraps them unless
// -p is given, and writes the result. The target is touched only by the final rename, so an
// earlier failure leaves an existing image as it was.
int main(int argc, char** argv) {
  std::string name, output, input;
  bool text = false, raw = false, plainOnly = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      fputs(kUsage, stdout);
      return 0;
    }
    if (a == "-t") {
      text = true;
    } else if (a == "-r") {
      raw = true;
    } else if (a == "-p") {
      plainOnly = true;
    } else if (a == "-n" || a == "-o") {
      // The value is taken as it is, even when it begins with '-'.
      if (i + 1 >= argc) return Usage(("option " + a + " needs a value").c_str());
      (a == "-n" ? name : output) = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return Usage(("unknown option " + a).c_str());
    } else if (input.empty()) {
      input = a;
    } else {
      return Usage("more than one input");
    }
  }
  if (input.empty()) return Usage("no input");
  if (int(text) + int(raw) + int(plainOnly) > 1) return Usage("-t, -r and -p exclude each other");
  // An empty -n value counts as none. The default is filled in before the slash is removed, so
  // that the line below treats given and derived names alike: /tex and tex lead to the same key.
  if (name.empty()) name = BaseName(input);
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  if (output.empty()) output = WithVMExtension(input);

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    fprintf(stderr, "psvmwrite: cannot read %s\n", input.c_str());
    return 1;
  }
  std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    fprintf(stderr, "psvmwrite: cannot read %s\n", input.c_str());
    return 1;
  }
  if (source.size() > VM_IMAGE_MAXPLAIN) {
    fprintf(stderr, "psvmwrite: %s: larger than an image may hold\n", input.c_str());
    return 1;
  }

  std::vector<uint8_t> plain;
  // With -t and -r the input is the content already; the default and -p both compile it.
  if (text || raw) {
    plain.assign(source.begin(), source.end());
  } else {
    std::string error;
    if (!vmwriter::CompileTokens(source, &plain, &error)) {
      fprintf(stderr, "psvmwrite: %s: %s\n", input.c_str(), error.c_str());
      return 1;
    }
    // Checked again because tokens can take more room than their text: the single character [
    // compiles to 13 bytes, with the pool, the table and its one filler entry.
    if (plain.size() > VM_IMAGE_MAXPLAIN) {
      fprintf(stderr, "psvmwrite: %s: token image larger than an image may hold\n", input.c_str());
      return 1;
    }
  }
  uint16_t key[8];
  // The key depends on the name alone, so the name must be the one under which the image will be
  // loaded.
  VM_DeriveKey(name.c_str(), key);
  // Input given with -r is marked as tokens, just like compiled text; only -t makes a text image.
  std::vector<uint8_t> image = plainOnly ? plain : vmwriter::WrapImage(plain, text ? VM_KIND_TEXT : VM_KIND_TOKENS, key);

  // Written beside the target and renamed over it, so that a failed run leaves no half image.
  std::string temporary = output + ".tmp";
  FILE* f = fopen(temporary.c_str(), "wb");
  bool ok = f && fwrite(image.data(), 1, image.size(), f) == image.size();
  // Buffered bytes may reach the disk only on closing, so a failed fclose counts as a failed
  // write.
  if (f && fclose(f) != 0) ok = false;
  if (!ok || rename(temporary.c_str(), output.c_str()) != 0) {
    remove(temporary.c_str());
    fprintf(stderr, "psvmwrite: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
