// The proposed file name of a pasted picture: settings from the section "Pasting Images" of an
// INI file ("Count", "Template", "Type"), and the first free name built from them.
//
// INI texts are data: a template is used only when it holds exactly one integer conversion ("%d"
// with at most a zero fill and a width of at most 32) followed later by exactly one "%s", with
// "%%" for a percent sign and nothing else after a "%"; any other template falls back to the
// default "image%03d.%s".  It is filled by this code, never by printf.
#pragma once

#include <string>

struct PasteSettings {
  long count = 0;
  std::string templ = "image%03d.%s";
  std::string type = "png";
};

extern const char* const kPasteDefaultTemplate;

bool Paste_TemplateValid(const std::string& templ);
// The template (valid) filled with n and the type.
std::string Paste_Format(const std::string& templ, long n, const std::string& type);
// The settings of the INI file (missing file or keys: the defaults; an invalid template: the
// default, with a warning).  Logs the INI path and the template.
PasteSettings Paste_ReadIni(const std::string& iniPath);
// The first candidate for Count + 1, Count + 2, ... that names no existing file, a relative
// template taken in the INI file's folder, or without an INI path in `folder` (the document's,
// or the current one when empty).  The search ends after 10,000 candidates or when a candidate
// repeats; then the answer is empty.
std::string Paste_FreeName(const std::string& iniPath, const std::string& folder, bool (*exists)(const std::string&) = nullptr);
