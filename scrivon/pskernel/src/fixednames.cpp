// The names the kernel interns at start, and the scanner's character tables.
#include <cstring>
#include <initializer_list>

#include "pskernel/pskernel.h"

// Turns fixed texts into name ids kept in globals, and fills tables indexed by a byte's value. An
// id of 0 means not interned yet, so the interning functions can run again and fill only the gaps.
// PS_inittables does not depend on the names and rebuilds its tables on each call.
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

// The texts and the members of PSErrorNames, in the order they are interned.
const char* const kErrorTexts[PS_ERRORNAMES] = {
#define PS_ERROR_TEXT(member, text) text,
    PS_ERROR_NAMES(PS_ERROR_TEXT)
#undef PS_ERROR_TEXT
};

// Expands the same list as kErrorTexts, so index i pairs a member with its text.
uint32_t PSErrorNames::* const kErrorMembers[PS_ERRORNAMES] = {
#define PS_ERROR_POINTER(member, text) &PSErrorNames::member,
    PS_ERROR_NAMES(PS_ERROR_POINTER)
#undef PS_ERROR_POINTER
};

// Indexed by the type bits of a tag, so the order must follow the type codes.
const char* const kTypeTexts[16] = {"nulltype",    "booleantype",     "marktype",         "integertype",
                                    "realtype",    "nametype",        "operatortype",     "stringtype",
                                    "savetype",    "arraytype",       "dicttype",         "filetype",
                                    "packedarraytype", "unicodestringtype", "extendedtype", "delete"};

uint32_t g_typeNames[16];

}  // namespace

void PS_internerrors(void) {
  for (int i = 0; i < PS_ERRORNAMES; i++) {
    uint32_t& id = PS_Errors.*kErrorMembers[i];
    // Mode 0 lets the pool keep this pointer instead of a copy, so the text must be static.
    if (!id) id = PS_name(kErrorTexts[i], 0);
  }
}

const char* PS_errortext(int i) { return (i >= 0 && i < PS_ERRORNAMES) ? kErrorTexts[i] : nullptr; }

uint32_t PS_typename(int tag) {
  // Drops flag bits such as PS_EXEC, so literal and executable arrays share one name.
  int t = tag & PS_TYPEMASK;
  if (!g_typeNames[t]) g_typeNames[t] = PS_name(kTypeTexts[t], 0);
  return g_typeNames[t];
}

void PS_internfixednames(void) {
  for (int t = 0; t < 16; t++) PS_typename(t);
  if (!PS_ShowName) PS_ShowName = PS_name("show", 1);
  // Each key's text is its member's name.
  static const struct {
    uint32_t PSFontKeys::*member;
    const char* text;
  } fontKeys[] = {
#define PS_FONT_KEY(key) {&PSFontKeys::key, #key},
      PS_FONT_KEY(FontInfo) PS_FONT_KEY(version) PS_FONT_KEY(Notice) PS_FONT_KEY(FullName)
      PS_FONT_KEY(FamilyName) PS_FONT_KEY(Weight) PS_FONT_KEY(ItalicAngle) PS_FONT_KEY(FontName)
      PS_FONT_KEY(FontType) PS_FONT_KEY(FontMatrix) PS_FONT_KEY(FontBBox) PS_FONT_KEY(PaintType)
      PS_FONT_KEY(Encoding) PS_FONT_KEY(UniqueID)
#undef PS_FONT_KEY
  };
  for (const auto& key : fontKeys) {
    uint32_t& id = PS_FontKeys.*key.member;
    if (!id) id = PS_name(key.text, 0);
  }
}

void PS_inittables(void) {
  memset(PS_CharClass, 0, sizeof PS_CharClass);
  for (int c = 0; c <= 32; c++) PS_CharClass[c] = 1;
  const char* delimiters = "()<>{}[]/%";
  const uint8_t classes[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Pairs by position: '(' gets 2, '[' gets 8, '%' gets 11. Bytes set neither here nor above stay
  // 0.
  for (int i = 0; delimiters[i]; i++) PS_CharClass[static_cast<unsigned char>(delimiters[i])] = classes[i];

  memset(PS_NumberChars, 0, sizeof PS_NumberChars);
  for (int c = '0'; c <= '9'; c++) PS_NumberChars[c] = 1;
  for (unsigned char c : {'+', '-', '.'}) PS_NumberChars[c] = 1;

  memset(PS_DigitValue, 255, sizeof PS_DigitValue);
  memset(PS_HexValue, 255, sizeof PS_HexValue);
  for (int c = '0'; c <= '9'; c++) PS_DigitValue[c] = PS_HexValue[c] = static_cast<uint8_t>(c - '0');
  for (int c = 0; c < 26; c++) {
    PS_DigitValue['A' + c] = PS_DigitValue['a' + c] = static_cast<uint8_t>(10 + c);
    // Hex stops at F: 'f' is 15 in both tables, while 'g' is 16 as a digit and stays 255 here.
    if (c < 6) PS_HexValue['A' + c] = PS_HexValue['a' + c] = static_cast<uint8_t>(10 + c);
  }
  // Differs from 255, which marks no digit, and lies above the highest digit value, 35 for 'Z'.
  PS_DigitValue[static_cast<unsigned char>('.')] = 254;
  xlevel = 0;
}
