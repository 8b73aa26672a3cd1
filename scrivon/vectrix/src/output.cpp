// The one output stream of a run, every write checked, and the text forms of names and strings.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "pskernel/pskernel.h"
#include "vectrix/vectrix.h"

namespace {

// Borrowed from the caller: this code stores the pointer but does not open or close the stream.
// While it is null, writes are dropped without counting as failures.
FILE* g_out = nullptr;
// Sticky: one short write sets it and later writes return at once, so a caller may write on and
// ask once at the end. Vectrix_SetOutput clears it.
bool g_failed = false;

// Regular PostScript name characters: printable ASCII without the delimiters.
bool Regular(unsigned char c) { return c >= 33 && c <= 126 && !strchr("()<>[]{}/%", c); }

std::string NameText(uint32_t id) {
  char buffer[PS_TOKEN_MAXNAME * 4 + 8];
  int n = PS_nametext(id, buffer, sizeof buffer);
  return n ? std::string(buffer) : std::string();
}

bool AllRegular(const std::string& s) {
  // An empty name has no bare spelling, so it must take the hex form.
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!Regular(c)) return false;
  return true;
}

}  // namespace

void Vectrix_SetOutput(FILE* out) {
  g_out = out;
  g_failed = false;
}

bool Vectrix_OutputFailed(void) { return g_failed; }

void Vectrix_WriteBytes(const void* bytes, size_t n) {
  if (g_failed || !g_out || n == 0) return;
  if (fwrite(bytes, 1, n, g_out) != n) g_failed = true;
}

void Vectrix_Write(const char* text) { Vectrix_WriteBytes(text, strlen(text)); }

void Vectrix_Printf(const char* format, ...) {
  if (g_failed || !g_out) return;
  va_list ap;
  va_start(ap, format);
  if (vfprintf(g_out, format, ap) < 0) g_failed = true;
  va_end(ap);
}

std::string Vectrix_NameForm(uint32_t id, bool literal) {
  std::string text = NameText(id);
  // The name "A B" holds a space and becomes <412042> cvn, or <412042> cvn cvx when executable; a
  // plain Top becomes /Top or Top.
  if (AllRegular(text)) return literal ? "/" + text : text;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char c : text) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  out += literal ? "> cvn" : "> cvn cvx";
  return out;
}

void Vectrix_WriteName(uint32_t id, bool literal) { Vectrix_Write(Vectrix_NameForm(id, literal).c_str()); }

const char* Vectrix_CommentName(uint32_t id) {
  // The result points into this one string and lasts only until the next call, so copy it before
  // asking for a second name.
  static std::string text;
  text = NameText(id);
  if (AllRegular(text)) return text.c_str();
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "<";
  for (unsigned char c : text) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  text = out + ">";
  return text.c_str();
}

void Vectrix_WriteEscaped(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    if (*p == '(' || *p == ')' || *p == '\\') {
      out += '\\';
      out += static_cast<char>(*p);
    } else if (*p < 32 || *p > 126) {
      char octal[8];
      // Always three digits, so a digit that follows in the text is not taken into the code: byte
      // 7 before "1" gives \0071.
      snprintf(octal, sizeof octal, "\\%03o", *p);
      out += octal;
    } else {
      out += static_cast<char>(*p);
    }
  }
  Vectrix_Write(out.c_str());
}
