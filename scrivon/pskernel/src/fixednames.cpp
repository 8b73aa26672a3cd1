// The names the kernel interns at start, and the scanner's character tables.
#include <cstring>
#include <initializer_list>

#include "pskernel/pskernel.h"

PSErrorNames PS_Errors;
PSFontKeys PS_FontKeys;
uint32_t PS_ShowName;

uint8_t PS_CharClass[256];
uint8_t PS_NumberChars[256];
uint8_t PS_DigitValue[256];
uint8_t PS_HexValue[256];
int xlevel;
int PS_ProcMarks[PS_PROCMARKS];

namespace {

// In the order of PSErrorNames, which is the order they are interned in.
const char* const kErrorTexts[PS_ERRORNAMES] = {
    ".stopping.", "dictfull", "dictstackoverflow", "dictstackunderflow", "execstackoverflow", "handlerror",
    "interrupt", "invalidaccess", "invalidexit", "invalidfileaccess", "invalidfont", "invalidrestore", "ioerror",
    "limitcheck", "nocurrentpoint", "rangecheck", "stackoverflow", "stackunderflow", "syntaxerror", "timeout",
    "typecheck", "undefined", "undefinedfilename", "undefinedfiltername", "endoffile", "undefinedresult",
    "unmatchedmark", "undefinedresource", "unregistered", "VMerror", "nowindow", "nobuffer", "protectedbuffer",
    "exitserver"};

const char* const kTypeTexts[16] = {"nulltype",    "booleantype",     "marktype",         "integertype",
                                    "realtype",    "nametype",        "operatortype",     "stringtype",
                                    "savetype",    "arraytype",       "dicttype",         "filetype",
                                    "packedarraytype", "unicodestringtype", "extendedtype", "delete"};

uint32_t g_typeNames[16];

}  // namespace

void PS_internerrors(void) {
  uint32_t* ids = reinterpret_cast<uint32_t*>(&PS_Errors);
  for (int i = 0; i < PS_ERRORNAMES; i++)
    if (!ids[i]) ids[i] = PS_name(kErrorTexts[i], 0);
}

const char* PS_errortext(int i) { return (i >= 0 && i < PS_ERRORNAMES) ? kErrorTexts[i] : nullptr; }

uint32_t PS_typename(int tag) {
  int t = tag & PS_TYPEMASK;
  if (!g_typeNames[t]) g_typeNames[t] = PS_name(kTypeTexts[t], 0);
  return g_typeNames[t];
}

void PS_internfixednames(void) {
  for (int t = 0; t < 16; t++) PS_typename(t);
  if (!PS_ShowName) PS_ShowName = PS_name("show", 1);
  static const char* const fontKeys[14] = {"FontInfo",   "version",    "Notice",   "FullName",  "FamilyName",
                                           "Weight",     "ItalicAngle", "FontName", "FontType",  "FontMatrix",
                                           "FontBBox",   "PaintType",  "Encoding", "UniqueID"};
  uint32_t* ids = reinterpret_cast<uint32_t*>(&PS_FontKeys);
  for (int i = 0; i < 14; i++)
    if (!ids[i]) ids[i] = PS_name(fontKeys[i], 0);
}

void PS_inittables(void) {
  memset(PS_CharClass, 0, sizeof PS_CharClass);
  for (int c = 0; c <= 32; c++) PS_CharClass[c] = 1;
  const char* delimiters = "()<>{}[]/%";
  const uint8_t classes[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (int i = 0; delimiters[i]; i++) PS_CharClass[static_cast<unsigned char>(delimiters[i])] = classes[i];

  memset(PS_NumberChars, 0, sizeof PS_NumberChars);
  for (int c = '0'; c <= '9'; c++) PS_NumberChars[c] = 1;
  for (unsigned char c : {'+', '-', '.'}) PS_NumberChars[c] = 1;

  memset(PS_DigitValue, 255, sizeof PS_DigitValue);
  memset(PS_HexValue, 255, sizeof PS_HexValue);
  for (int c = '0'; c <= '9'; c++) PS_DigitValue[c] = PS_HexValue[c] = static_cast<uint8_t>(c - '0');
  for (int c = 0; c < 26; c++) {
    PS_DigitValue['A' + c] = PS_DigitValue['a' + c] = static_cast<uint8_t>(10 + c);
    if (c < 6) PS_HexValue['A' + c] = PS_HexValue['a' + c] = static_cast<uint8_t>(10 + c);
  }
  PS_DigitValue[static_cast<unsigned char>('.')] = 254;
  xlevel = 0;
}
