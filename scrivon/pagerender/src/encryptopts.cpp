/*
 * Collects the encryption options of the command line and passes them to the interpreter as a
 * dictionary. EncryptOptions_Take checks one option per call and keeps it in g_encrypt;
 * EncryptOptions_Apply later turns that state into PostScript text and runs it, so it belongs
 * after the last Take. When no option was taken, Apply runs nothing and returns 0.
 */
#include "encryptopts.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pdfwrite/pdfcrypt.h"
#include "pskernel/psexec.h"

namespace {

struct EncryptOptions {
  bool given = false;
  bool has_owner = false;
  std::string user, owner;
  long permissions = -4;
};
EncryptOptions g_encrypt;

int Refuse(const char* option, const char* why) {
  fprintf(stderr, "pagerender: %s: %s\n", option, why);
  return -1;
}

// Hex digits keep parentheses and backslashes in a password from ending the string in the
// PostScript text: "a)" becomes <6129>.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char b : bytes) out += digits[b >> 4], out += digits[b & 15];
  return out + ">";
}

}  // namespace

const char* const kEncryptUsage =
    "  --user-password U   encrypt the PDF (AES-256); U opens it (UTF-8, at most 127 bytes)\n"
    "  --owner-password O  the owner's password (without it a random one is made)\n"
    "  --permissions P     the permission word P, a decimal integer (-4: everything allowed)\n";

int EncryptOptions_Take(int argc, char** argv, int* i) {
  std::string a = argv[*i];
  if (a != "--user-password" && a != "--owner-password" && a != "--permissions") return 0;
  if (*i + 1 >= argc) return Refuse(a.c_str(), "needs a value");
  std::string value = argv[++*i];
  g_encrypt.given = true;
  if (a == "--permissions") {
    char* end = nullptr;
    errno = 0;
    long p = strtol(value.c_str(), &end, 10);
    // Where long has 64 bits, strtol accepts values beyond 32, hence the separate range test; *end
    // catches trailing text, as in "12x".
    if (value.empty() || *end || errno || p < INT32_MIN || p > INT32_MAX)
      return Refuse(a.c_str(), "not a decimal 32-bit integer");
    g_encrypt.permissions = p;
    return 1;
  }
  if (value.size() > PDFCRYPT_MAXPASSWORD) return Refuse(a.c_str(), "longer than 127 bytes");
  if (!PDFCrypt_IsUTF8(value)) return Refuse(a.c_str(), "not UTF-8 text");
  if (a == "--user-password") {
    g_encrypt.user = value;
  } else {
    g_encrypt.owner = value;
    // Tells an empty owner password, written as /O <>, from none, which leaves /O out.
    g_encrypt.has_owner = true;
  }
  return 1;
}

bool EncryptOptions_Given(void) { return g_encrypt.given; }

int EncryptOptions_Apply(void) {
  if (!g_encrypt.given) return 0;
  std::string text = "statusdict /Encrypt << /U " + Hex(g_encrypt.user);
  if (g_encrypt.has_owner) text += " /O " + Hex(g_encrypt.owner);
  text += " /P " + std::to_string(g_encrypt.permissions) + " >> put";
  return PS_exec_String(text.c_str());
}
