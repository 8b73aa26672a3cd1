/*
 * Checks the eexec and charstring ciphers, first on made-up data and then on real Type 1 fonts.
 * The small tests encrypt known text and expect it back in every form the decoder accepts, with
 * piecewise feeding left to RunAllWays. The font tests decrypt the private section, cut it into
 * subroutines and charstrings, and turn each into words. The same font goes through t1disasm,
 * whose listing is parsed into the same map of key and words, so the two can be compared entry by
 * entry. These tests need the t1utils programs, kpsewhich and the installed fonts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <vector>

#include "codec_support.h"

using namespace codectest;
using namespace std::string_literals;

namespace {

// The values are captured by copy, so the factory can be called again for each run of RunAllWays.
Factory Decoder(int form, int skip, int key = PSC_EEXEC_KEY) {
  return Make<PSC_eexecDecode>([=](auto* c) { return PSC_eexecDecode_Init(c, key, form, skip); });
}

Factory Encoder(int key = PSC_EEXEC_KEY) {
  return Make<PSC_eexecEncode>([=](auto* c) { return PSC_eexecEncode_Init(c, key); });
}

// The parameter is a copy, which is encrypted in place; the caller's text stays as it was.
Bytes Encrypt(Bytes text, unsigned key = PSC_EEXEC_KEY) {
  eexec_Encrypt(reinterpret_cast<uint8_t*>(text.data()), static_cast<int>(text.size()), key);
  return text;
}

Bytes Decrypt(Bytes cipher, unsigned key = PSC_EEXEC_KEY) {
  eexec_Decrypt(reinterpret_cast<uint8_t*>(cipher.data()), static_cast<int>(cipher.size()), key);
  return cipher;
}

Bytes HexOf(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  Bytes text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

bool IsHexDigit(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }

TEST(eexec, CipherInPlaceAndInPieces) {
  Bytes text = RandomText(1000, 20);
  Bytes cipher = Encrypt(text);
  EXPECT_NE(cipher, text);
  Bytes a = cipher;
  // The returned key is the cipher's state after 400 bytes. Starting the second part with
  // PSC_EEXEC_KEY again would garble its beginning.
  unsigned key = eexec_Decrypt(reinterpret_cast<uint8_t*>(a.data()), 400, PSC_EEXEC_KEY);
  eexec_Decrypt(reinterpret_cast<uint8_t*>(a.data()) + 400, 600, key);
  EXPECT_EQ(a, text);
  // The streaming encoder makes the same bytes, and keys count only modulo 65536.
  EXPECT_EQ(RunAllWays(Encoder(), text).out, cipher);
  EXPECT_EQ(RunAllWays(Encoder(PSC_EEXEC_KEY + 65536), text).out, cipher);
  EXPECT_EQ(RunAllWays(Decoder(PSC_EEXEC_BINARY, 0, PSC_EEXEC_KEY - 65536), cipher).out, text);
}

TEST(eexec, Charstrings) {
  Bytes plain = "\x01\x02\x03\x04" "\x8b\x8b\x0d\x0e"s;  // four lead bytes, then 0 0 hsbw endchar
  Bytes cipher(plain.size(), 0);
  PSC_CharstringEncrypt(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), reinterpret_cast<uint8_t*>(cipher.data()));
  Bytes out(plain.size(), 0);
  // The result is the count of bytes left after the lead bytes: 8 in with lenIV 4 gives 4, written
  // from the start of out.
  size_t n = PSC_CharstringDecrypt(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size(),
                                   reinterpret_cast<uint8_t*>(out.data()), 4);
  EXPECT_EQ(out.substr(0, n), plain.substr(4));
  n = PSC_CharstringDecrypt(reinterpret_cast<const uint8_t*>(cipher.data()), cipher.size(), reinterpret_cast<uint8_t*>(out.data()), 0);
  EXPECT_EQ(out.substr(0, n), plain);
  // Three bytes are fewer than the four to be dropped, so nothing is left.
  EXPECT_EQ(PSC_CharstringDecrypt(reinterpret_cast<const uint8_t*>(cipher.data()), 3, reinterpret_cast<uint8_t*>(out.data()), 4), 0u);
  // A negative lenIV: not encrypted at all.
  n = PSC_CharstringDecrypt(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), reinterpret_cast<uint8_t*>(out.data()), -1);
  EXPECT_EQ(out.substr(0, n), plain);
  // In place.
  Bytes inPlace = cipher;
  // Source and target are the same buffer, and the four kept bytes end up at its front.
  n = PSC_CharstringDecrypt(reinterpret_cast<const uint8_t*>(inPlace.data()), inPlace.size(), reinterpret_cast<uint8_t*>(inPlace.data()), 4);
  EXPECT_EQ(inPlace.substr(0, n), plain.substr(4));
}

// Lead bytes whose cipher starts with `hexDigits` hexadecimal digits and then a byte that is none.
Bytes CipherStartingWithHex(const Bytes& text, int hexDigits) {
  // Tries seed after seed until the random lead bytes encrypt to the wanted start. hexDigits has
  // to be 0 to 4, as the count stops at 4 and a larger value would never match.
  for (uint32_t seed = 0;; seed++) {
    Bytes cipher = Encrypt(RandomBytes(4, seed) + text);
    int n = 0;
    while (n < 4 && IsHexDigit(cipher[static_cast<size_t>(n)])) n++;
    // White space as the first cipher byte is refused, because the decoder skips white space ahead
    // of a section and would lose that byte.
    if (n == hexDigits && !isspace(static_cast<unsigned char>(cipher[0]))) return cipher;
  }
}

TEST(eexecDecode, TellsTheFormByTheFirstFourBytes) {
  const Bytes text = "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly def\n";
  Bytes cipher = CipherStartingWithHex(text, 0);
  Bytes almostHex = CipherStartingWithHex(text, 3);
  Bytes lines;
  for (size_t i = 0; i < HexOf(cipher).size(); i += 64) lines += HexOf(cipher).substr(i, 64) + "\r\n";
  // Two cases need a closer look. "AB" ends before four bytes are there and is read as a pair of
  // digits, so it is the one cipher byte 0xAB, and its plain byte is that value xor the high byte
  // of the key. A lone digit at the end of a hexadecimal section adds no byte, so the output is
  // still exactly the text.
  const struct {
    const char* what;
    Bytes in;
    int form, skip;
    Bytes out;
  } cases[] = {
      {"binary", cipher, PSC_EEXEC_AUTO, 4, text},
      {"binary whose first three bytes look hexadecimal", almostHex, PSC_EEXEC_AUTO, 4, text},
      {"hexadecimal lines after white space", "\r\n  \t" + lines, PSC_EEXEC_AUTO, 4, text},
      {"lower-case digits and stray bytes between them", "\n" + HexOf(cipher).substr(0, 6) + "%_" + HexOf(cipher).substr(6),
       PSC_EEXEC_AUTO, 4, text},
      {"white space before a binary section", " \n" + cipher, PSC_EEXEC_AUTO, 4, text},
      {"the lead bytes kept, as the filter does", cipher, PSC_EEXEC_AUTO, 0, Decrypt(cipher)},
      {"a hexadecimal section that ends inside a pair", HexOf(cipher) + "A", PSC_EEXEC_HEX, 4, text},
      {"forced binary", cipher, PSC_EEXEC_BINARY, 4, text},
      {"a section shorter than four bytes", "AB", PSC_EEXEC_AUTO, 0, Bytes(1, static_cast<char>(0xAB ^ (PSC_EEXEC_KEY >> 8)))},
      {"nothing", "", PSC_EEXEC_AUTO, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome got = RunAllWays(Decoder(c.form, c.skip), c.in);
    EXPECT_EQ(got.status, PSC_END);
    EXPECT_EQ(got.taken, c.in.size());
    EXPECT_EQ(Hex(got.out), Hex(c.out));
  }
  PSC_eexecDecode codec;
  EXPECT_EQ(PSC_eexecDecode_Init(&codec, PSC_EEXEC_KEY, 3, 0), PSC_ERROR_RANGE);
  EXPECT_EQ(PSC_eexecDecode_Init(&codec, PSC_EEXEC_KEY, PSC_EEXEC_AUTO, -1), PSC_ERROR_RANGE);
}

// Cipher bytes handed over as bytes in the middle of a hexadecimal section decode as their digits
// would, the lead bytes still dropped; mid-pair, in a binary section and before the form is known
// nothing is taken.
TEST(eexecDecode, CipherBytesInAHexadecimalSection) {
  const Bytes text = RandomText(700, 5);
  const Bytes cipher = Encrypt(RandomBytes(4, 9) + text);
  // All counts are even, so the digits stop between pairs. 6 digits are three of the four lead
  // bytes, which leaves one for the byte path to drop; 8 are exactly the lead bytes; 30 are 15
  // bytes, of which 11 come out as text.
  for (size_t digits : std::vector<size_t>{0, 2, 6, 8, 30}) {
    for (size_t room : std::vector<size_t>{1, 3, 64, 1000}) {
      SCOPED_TRACE(std::to_string(digits) + " digits first, room " + std::to_string(room));
      PSC_eexecDecode codec;
      ASSERT_EQ(PSC_eexecDecode_Init(&codec, PSC_EEXEC_KEY, PSC_EEXEC_HEX, 4), PSC_OK);
      const Bytes hex = HexOf(cipher.substr(0, digits / 2));
      Bytes out(2000, 0);
      // last stays 0, so the section is still open when the raw bytes follow.
      PSCodecIO io{};
      io.in = reinterpret_cast<const uint8_t*>(hex.data());
      io.inLen = hex.size();
      io.out = reinterpret_cast<uint8_t*>(out.data());
      io.outLen = out.size();
      ASSERT_EQ(PSCodec_Process(&codec.head, &io), PSC_OK);
      size_t made = io.outUsed;
      for (size_t at = digits / 2; at < cipher.size();) {
        PSCodecIO part{};
        part.in = reinterpret_cast<const uint8_t*>(cipher.data()) + at;
        part.inLen = std::min(room, cipher.size() - at);
        part.out = reinterpret_cast<uint8_t*>(out.data());
        // The output goes on behind what is already made: outUsed starts at made, and outLen is a
        // position in the whole buffer, not the size of the free part.
        part.outUsed = made;
        part.outLen = std::min(out.size(), made + room);
        ASSERT_EQ(PSC_eexecDecode_HexBytes(&codec, &part), 1);
        // Progress is measured on the input, as a call that takes only lead bytes writes nothing.
        ASSERT_GT(part.inUsed, 0u);
        at += part.inUsed;
        made = part.outUsed;
      }
      EXPECT_EQ(Hex(out.substr(0, made)), Hex(text));
    }
  }
  // 0x41 is the character 'A', a valid hexadecimal digit, so feeding it once leaves a pair half
  // read.
  const uint8_t byte = 0x41;
  uint8_t sink[4];
  PSCodecIO io{};
  io.in = &byte;
  io.inLen = 1;
  io.out = sink;
  io.outLen = sizeof sink;
  PSC_eexecDecode codec;
  PSC_eexecDecode_Init(&codec, PSC_EEXEC_KEY, PSC_EEXEC_HEX, 0);
  ASSERT_EQ(PSCodec_Process(&codec.head, &io), PSC_OK);  // one digit of a pair
  // The same byte is offered again. outUsed needs no reset, as a single digit has produced no
  // output.
  io.inUsed = 0;
  EXPECT_EQ(PSC_eexecDecode_HexBytes(&codec, &io), 0);
  PSC_eexecDecode_Init(&codec, PSC_EEXEC_KEY, PSC_EEXEC_BINARY, 0);
  EXPECT_EQ(PSC_eexecDecode_HexBytes(&codec, &io), 0);
  PSC_eexecDecode_Init(&codec, PSC_EEXEC_KEY, PSC_EEXEC_AUTO, 0);
  EXPECT_EQ(PSC_eexecDecode_HexBytes(&codec, &io), 0);
  EXPECT_EQ(io.inUsed, 0u);
  EXPECT_EQ(io.outUsed, 0u);
}

// ---- Real fonts, against t1utils ----

std::string Kpsewhich(const std::string& name) {
  // kpsewhich ends the path with a line end, which has to go before the path can name a file.
  std::string out;
  EXPECT_EQ(RunTool({"/usr/bin/kpsewhich", name}, &out), 0) << out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

Bytes ToolFile(const std::string& tool, const std::string& input) {
  // The name depends on the tool and the input path, so a repeated call overwrites its own earlier
  // result, while different tools keep separate files.
  std::string out = Scratch() + "/" + tool + "-" + std::to_string(std::hash<std::string>()(input));
  std::string text;
  EXPECT_EQ(RunTool({"/usr/bin/" + tool, input, out}, &text), 0) << text;
  return ReadAll(out);
}

Bytes Decrypted(const Bytes& fontText) {
  size_t at = fontText.find("currentfile eexec");
  EXPECT_NE(at, Bytes::npos);
  // 17 is the length of "currentfile eexec". What follows starts with the line end after it, which
  // the decoder skips as white space.
  Outcome got = RunAllWays(Decoder(PSC_EEXEC_AUTO, 4), fontText.substr(at + 17));
  EXPECT_EQ(got.status, PSC_END);
  return got.out;
}

Bytes PFA(const Bytes& pfb) {
  return RunAllWays(Make<PSC_PFBDecode>([](auto* c) { return PSC_PFBDecode_Init(c, 1); }), pfb).out;
}

// Makes texts comparable whatever their line ends: "a \r\n\rb" gives "a" and "b", as carriage
// returns become line feeds, trailing blanks go and empty lines are dropped.
std::vector<std::string> Lines(Bytes text) {
  for (char& c : text)
    if (c == '\r') c = '\n';
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The clear text of the decrypted section before its first subroutine, as t1disasm shows it.
void ExpectClearText(const Bytes& plain, const Bytes& disassembly) {
  Bytes head = plain.substr(0, plain.find("/Subrs"));
  std::vector<std::string> mine = Lines(head), theirs = Lines(disassembly);
  // The disassembly also shows the part of the font before the encrypted section, so the
  // comparison starts where the first decrypted line turns up.
  auto start = std::find(theirs.begin(), theirs.end(), mine.at(0));
  ASSERT_NE(start, theirs.end()) << mine.at(0);
  // std::equal takes no end for the second range, so this check has to come first or it could read
  // past the listing.
  ASSERT_LE(mine.size(), static_cast<size_t>(theirs.end() - start));
  EXPECT_TRUE(std::equal(mine.begin(), mine.end(), start));
  // Keeps the test from passing on a nearly empty head.
  EXPECT_GT(mine.size(), 5u);
}

std::string Command(const uint8_t*& p, const uint8_t* end) {
  static const std::map<int, const char*> one = {
      {1, "hstem"},     {3, "vstem"},    {4, "vmoveto"},   {5, "rlineto"},   {6, "hlineto"}, {7, "vlineto"},
      {8, "rrcurveto"}, {9, "closepath"}, {10, "callsubr"}, {11, "return"},   {13, "hsbw"},   {14, "endchar"},
      {21, "rmoveto"},  {22, "hmoveto"},  {30, "vhcurveto"}, {31, "hvcurveto"}};
  static const std::map<int, const char*> two = {{0, "dotsection"}, {1, "vstem3"},        {2, "hstem3"},
                                                 {6, "seac"},       {7, "sbw"},           {12, "div"},
                                                 {16, "callothersubr"}, {17, "pop"},      {33, "setcurrentpoint"}};
  // Reads one token and moves the caller's p past it. At least one byte is always taken, so a loop
  // over a program ends. Operand bytes missing at the end are not read.
  int v = *p++;
  if (v >= 32) {
    long n;
    if (v <= 246) {
      n = v - 139;
    } else if (v <= 250) {
      // Two-byte numbers join on to the one-byte range, which ends at 107: 247 0 is 108, and 250
      // 255 is 3 * 256 + 255 + 108 = 1131.
      n = (v - 247) * 256 + (p < end ? *p++ : 0) + 108;
    } else if (v <= 254) {
      // The mirror image: 251 0 is -108 and 254 255 is -768 - 255 - 108 = -1131.
      n = -(v - 251) * 256 - (p < end ? *p++ : 0) - 108;
    } else {
      uint32_t u = 0;
      for (int i = 0; i < 4 && p < end; i++) u = u << 8 | *p++;
      // The four bytes are gathered unsigned, high byte first, and only then read as signed, so
      // 0x80000000 becomes -2147483648.
      n = static_cast<int32_t>(u);
    }
    return std::to_string(n);
  }
  if (v == 12) {
    int w = p < end ? *p++ : -1;
    auto it = two.find(w);
    // An unknown code becomes a word with its number instead of being dropped, so it shows up as a
    // difference from the disassembly.
    return it == two.end() ? "escape" + std::to_string(w) : it->second;
  }
  auto it = one.find(v);
  return it == one.end() ? "op" + std::to_string(v) : it->second;
}

// Every charstring and subroutine of the decrypted section: the key ("/A", "dup 5") and the
// words of its program after the charstring decryption.
std::map<std::string, std::vector<std::string>> Programs(const Bytes& plain) {
  std::map<std::string, std::vector<std::string>> programs;
  size_t pos = plain.find("/Subrs");
  while (pos != Bytes::npos) {
    // Fonts name the reading procedure RD or -|. npos is the largest size_t, so min picks the
    // nearer of the two, or the only one found. Both are four characters long with their blanks,
    // which is why the program starts at rd + 4.
    size_t rd = std::min(plain.find(" RD ", pos), plain.find(" -| ", pos));
    if (rd == Bytes::npos) break;
    // Works backwards from the marker. In "/A 123 RD " the length is 123 and the key "/A"; in "dup
    // 5 23 RD " the length is 23 and the key "5", which gets its "dup " back below.
    size_t lengthAt = plain.rfind(' ', rd - 1) + 1;
    size_t length = std::stoul(plain.substr(lengthAt, rd - lengthAt));
    size_t keyAt = plain.find_last_of(" \n\r", lengthAt - 2) + 1;
    std::string key = plain.substr(keyAt, lengthAt - 1 - keyAt);
    if (key[0] != '/') key = "dup " + key;
    Bytes program(length, 0);
    // Assumes four lead bytes in each program, so n is length - 4 for any program at least that
    // long.
    size_t n = PSC_CharstringDecrypt(reinterpret_cast<const uint8_t*>(plain.data()) + rd + 4, length,
                                     reinterpret_cast<uint8_t*>(program.data()), 4);
    std::vector<std::string> words;
    // The end handed to Command works out as the start of program plus n, wherever p stands.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(program.data());
    while (p < reinterpret_cast<const uint8_t*>(program.data()) + n) words.push_back(Command(p, p + (n - (p - reinterpret_cast<const uint8_t*>(program.data())))));
    programs[key] = words;
    // Jumps over the encrypted bytes, which may themselves contain something like " RD ".
    pos = rd + 4 + length;
  }
  return programs;
}

std::map<std::string, std::vector<std::string>> DisassembledPrograms(const Bytes& disassembly) {
  std::map<std::string, std::vector<std::string>> programs;
  std::vector<std::string> lines = Lines(disassembly);
  // Programs come after /Subrs; procedures of OtherSubrs before it look much the same.
  size_t i = 0;
  while (i < lines.size() && lines[i].compare(0, 6, "/Subrs") != 0) i++;
  for (; i < lines.size(); i++) {
    const std::string& line = lines[i];
    // The size check comes first, as size() - 2 would wrap around on a shorter line.
    if (line.size() < 3 || line.compare(line.size() - 2, 2, " {") != 0) continue;
    std::string key = line.substr(0, line.size() - 2);
    // Accepts "/A {" and "dup 5 {", which leave the keys "/A" and "dup 5", the same form that
    // Programs builds. Other blocks that open with a brace are passed over.
    bool named = key[0] == '/' && key.find(' ') == std::string::npos;
    bool numbered = key.compare(0, 4, "dup ") == 0 && key.find_first_not_of("0123456789", 4) == std::string::npos;
    if (!named && !numbered) continue;
    std::vector<std::string> words;
    // Moves the outer index too, so it stops on the line with the closing brace and the outer loop
    // goes on behind it. Splitting at white space makes the number of commands on a line
    // irrelevant.
    for (i++; i < lines.size() && lines[i].find('}') == std::string::npos; i++) {
      std::istringstream in(lines[i]);
      for (std::string w; in >> w;) words.push_back(w);
    }
    programs[key] = words;
  }
  return programs;
}

// fontPath has to name a file of the same font as fontText, though it may be in another container,
// as t1disasm reads the file by itself.
void ExpectSameFont(const Bytes& fontText, const std::string& fontPath) {
  Bytes plain = Decrypted(fontText);
  Bytes disassembly = ToolFile("t1disasm", fontPath);
  ExpectClearText(plain, disassembly);
  auto mine = Programs(plain);
  auto theirs = DisassembledPrograms(disassembly);
  // Guards against two empty maps, which would otherwise compare as equal.
  EXPECT_GT(mine.size(), 100u);
  EXPECT_EQ(mine.size(), theirs.size());
  // Differences are counted, so a broken cipher gives one failure instead of one for every glyph.
  // With equal map sizes, a count of 0 also means that neither side has a key the other lacks.
  int differ = 0;
  for (const auto& [key, words] : mine) {
    auto it = theirs.find(key);
    if (it == theirs.end() || it->second != words) differ++;
  }
  EXPECT_EQ(differ, 0);
}

TEST(eexecDecode, BinarySectionOfADistributionFont) {
  // The URW fonts come as text files with a binary encrypted section.
  std::string path = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
  Bytes font = ReadAll(path);
  size_t at = font.find("currentfile eexec");
  ASSERT_NE(at, Bytes::npos);
  // Offset 17 is the line end after the operator, so 18 to 21 are the first four cipher bytes. At
  // least one must not be a digit, or the font would not exercise the binary form.
  EXPECT_FALSE(IsHexDigit(font[at + 18]) && IsHexDigit(font[at + 19]) && IsHexDigit(font[at + 20]) && IsHexDigit(font[at + 21]));
  ExpectSameFont(font, path);
}

TEST(eexecDecode, PFBFontThroughPFBDecode) {
  std::string path = Kpsewhich("cmr10.pfb");
  ExpectSameFont(PFA(ReadAll(path)), path);
}

TEST(eexecDecode, PFAFontMadeByT1ascii) {
  std::string path = Kpsewhich("cmmi10.pfb");
  // t1ascii turns the binary section into hexadecimal text, so this run takes the decoder's other
  // path on a real font.
  Bytes pfa = ToolFile("t1ascii", path);
  std::string pfaPath = Scratch() + "/cmmi10.pfa";
  WriteAll(pfaPath, pfa);
  ExpectSameFont(pfa, pfaPath);
  // The binary form made by t1binary from that text decrypts to the same.
  Bytes pfb = ToolFile("t1binary", pfaPath);
  EXPECT_EQ(Decrypted(PFA(pfb)), Decrypted(pfa));
}

}  // namespace
