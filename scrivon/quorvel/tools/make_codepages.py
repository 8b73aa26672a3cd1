#!/usr/bin/env python3
"""Writes src/codepage_maps.inc: the 51 code pages' maps, made from Python's codecs with the
editor's own changes applied, and the three tables that have no codec, given here in full.
Run from this folder: python3 tools/make_codepages.py > src/codepage_maps.inc"""
import codecs

def rows(text):
    out = []
    for line in text.strip().splitlines():
        out += [int(x, 16) for x in line.split()]
    assert len(out) == 128
    return out

CP708 = rows("""
2502 2524 00E9 00E2 2561 00E0 2562 00E7 00EA 00EB 00E8 00EF 00EE 2556 2555 2563
2551 2557 255D 00F4 255C 255B 00FB 00F9 2510 2514 009A 009B 009C 009D 009E 009F
F8C1 2534 252C 251C 00A4 2500 253C 255E 255F 255A 2554 2569 060C 2566 00AB 00BB
2591 2592 2593 2560 2550 256C 2567 2568 2564 2565 2559 061B 2558 2552 2553 061F
256B 0621 0622 0623 0624 0625 0626 0627 0628 0629 062A 062B 062C 062D 062E 062F
0630 0631 0632 0633 0634 0635 0636 0637 0638 0639 063A 2588 2584 258C 2590 2580
0640 0641 0642 0643 0644 0645 0646 0647 0648 0649 064A 064B 064C 064D 064E 064F
0650 0651 0652 F8C2 F8C3 F8C4 F8C5 F8C6 F8C7 256A 2518 250C 00B5 00A3 25A0 00A0
""")
CP10005 = rows("""
00C4 00C5 00C7 00C9 00D1 00D6 00DC 00E1 00E0 00E2 00E4 00E3 00E5 00E7 00E9 00E8
00EA 00EB 00ED 00EC 00EE 00EF 00F1 00F3 00F2 00F4 00F6 00F5 00FA 00F9 00FB 00FC
F7FC F7FD F7FE F7FF 00A4 F800 20AA F801 F802 F803 F804 F805 F806 F807 F808 F809
F80A F80B F80C F80D F80E F80F F810 F811 F812 F813 F814 F815 F816 F817 F818 F819
F81A 201E F81B F81C F81D 05BD 05BC F81E F81F 2026 00A0 05B8 05B7 05B5 05B6 05B4
2013 2014 201C 201D 2018 2019 F820 F821 05BE 05B0 05B2 05B1 05BB 05C1 05B8 05B3
05D0 05D1 05D2 05D3 05D4 05D5 05D6 05D7 05D8 05D9 05DA 05DB 05DC 05DD 05DE 05DF
05E0 05E1 05E2 05E3 05E4 05E5 05E6 05E7 05E8 05E9 05EA F822 F823 F824 F825 F826
""")
CP10021 = rows("""
00AB 00BB 2026 0E48 0E49 0E4A 0E4B 0E4C 0E48 0E49 0E4A 0E4B 0E4C 201C 201D 0E4D
0000 2022 0E31 0E47 0E34 0E35 0E36 0E37 0E48 0E49 0E4A 0E4B 0E4C 2018 2019 0000
00A0 0E01 0E02 0E03 0E04 0E05 0E06 0E07 0E08 0E09 0E0A 0E0B 0E0C 0E0D 0E0E 0E0F
0E10 0E11 0E12 0E13 0E14 0E15 0E16 0E17 0E18 0E19 0E1A 0E1B 0E1C 0E1D 0E1E 0E1F
0E20 0E21 0E22 0E23 0E24 0E25 0E26 0E27 0E28 0E29 0E2A 0E2B 0E2C 0E2D 0E2E 0E2F
0E30 0E31 0E32 0E33 0E34 0E35 0E36 0E37 0E38 0E39 0E3A FEFF 200B 2013 2014 0E3F
0E40 0E41 0E42 0E43 0E44 0E45 0E46 0E47 0E48 0E49 0E4A 0E4B 0E4C 0E4D 2122 0E4F
0E50 0E51 0E52 0E53 0E54 0E55 0E56 0E57 0E58 0E59 00AE 00A9 0000 0000 0000 0000
""")

def r(a, b): return list(range(a, b + 1))

def seq(bytes_, first):
    return {b: first + i for i, b in enumerate(bytes_)}

def c1(bytes_):
    return {b: b for b in bytes_}

ARABIC_6 = r(0xA1, 0xA3) + r(0xA5, 0xAB) + r(0xAE, 0xBA) + r(0xBC, 0xBE) + [0xC0] + r(0xDB, 0xDF) + r(0xF3, 0xFF)
assert len(ARABIC_6) == 45
MAC_ARABIC = r(0xA0, 0xA4) + r(0xA6, 0xAB) + r(0xAD, 0xAF) + [0xBA] + r(0xBC, 0xBE) + r(0xDB, 0xDF) + r(0xFB, 0xFD)
assert len(MAC_ARABIC) == 26
HEBREW_8 = {0xAF: 0x203E, 0xFD: 0xF7BF, 0xFE: 0xF7C0, 0xA1: 0xF79C, 0xFB: 0xF7BD, 0xFC: 0xF7BE, 0xFF: 0xF7C1}
HEBREW_8.update(seq(r(0xBF, 0xDE), 0xF79D))

# name, description, codec (None: given in full), changes {byte: code point}
PAGES = [
    ("CP1250", "ANSI - Central European", "cp1250", c1([0x81, 0x83, 0x88, 0x90, 0x98])),
    ("CP1251", "ANSI - Cyrillic", "cp1251", c1([0x98])),
    ("CP1252", "ANSI - Latin I", "cp1252", c1([0x81, 0x8D, 0x8F, 0x90, 0x9D])),
    ("CP1253", "ANSI - Greek", "cp1253", {**c1([0x81, 0x88, 0x8A] + r(0x8C, 0x90) + [0x98, 0x9A] + r(0x9C, 0x9F)),
                                          0xAA: 0xF8F9, 0xD2: 0xF8FA, 0xFF: 0xF8FB}),
    ("CP1254", "ANSI - Turkish", "cp1254", c1([0x81] + r(0x8D, 0x90) + [0x9D, 0x9E])),
    ("CP1255", "ANSI - Hebrew", "cp1255", {**c1([0x81, 0x8A] + r(0x8C, 0x90) + [0x9A] + r(0x9C, 0x9F)), 0xCA: 0x05BA,
                                           **seq(r(0xD9, 0xDF), 0xF88D), 0xFB: 0xF894, 0xFC: 0xF895, 0xFF: 0xF896}),
    ("CP1256", "ANSI - Arabic", "cp1256", {}),
    ("CP1257", "ANSI - Baltic", "cp1257", {**c1([0x81, 0x83, 0x88, 0x8A, 0x8C, 0x90, 0x98, 0x9A, 0x9C, 0x9F]),
                                           0xA1: 0xF8FC, 0xA5: 0xF8FD}),
    ("CP1258", "ANSI - Vietnamese", "cp1258", c1([0x81, 0x8A] + r(0x8D, 0x90) + [0x9A, 0x9D, 0x9E])),
    ("CP437", "OEM - United States", "cp437", {}),
    ("CP737", "OEM - Greek (formerly 437G)", "cp737", {}),
    ("CP775", "OEM - Baltic", "cp775", {}),
    ("CP850", "OEM - Multilingual Latin I", "cp850", {}),
    ("CP852", "OEM - Latin II", "cp852", {}),
    ("CP855", "OEM - Cyrillic (primarily Russian)", "cp855", {}),
    ("CP857", "OEM - Turkish", "cp857", {0xD5: 0xF8BB, 0xE7: 0xF8BC, 0xF2: 0xF8BD}),
    ("CP860", "OEM - Portuguese", "cp860", {}),
    ("CP861", "OEM - Icelandic", "cp861", {}),
    ("CP862", "OEM - Hebrew", "cp862", {}),
    ("CP863", "OEM - Canadian-French", "cp863", {}),
    ("CP864", "OEM - Arabic", "cp864", {0x25: 0x25, **c1([0x9B, 0x9C, 0x9F]), 0xA6: 0xF8BE, 0xA7: 0xF8BF, 0xFF: 0xF8C0}),
    ("CP865", "OEM - Nordic", "cp865", {}),
    ("CP866", "OEM - Russian", "cp866", {}),
    ("CP869", "OEM - Modern Greek", "cp869", c1(r(0x80, 0x85) + [0x87, 0x93, 0x94])),
    ("CP708", "Arabic - ASMO 708", None, CP708),
    ("CP720", "Arabic - Transparent ASMO", "cp720", {}),
    ("CP28591", "ISO 8859-1 Latin I", "iso8859_1", {}),
    ("CP28592", "ISO 8859-2 Central Europe", "iso8859_2", {}),
    ("CP28594", "ISO 8859-4 Baltic", "iso8859_4", {}),
    ("CP28595", "ISO 8859-5 Cyrillic", "iso8859_5", {}),
    ("CP28596", "ISO 8859-6 Arabic", "iso8859_6", seq(ARABIC_6, 0xF7C8)),
    ("CP28597", "ISO 8859-7 Greek", "iso8859_7", {0xA1: 0x02BD, 0xA2: 0x02BC, 0xA4: 0xF7C2, 0xA5: 0xF7C3, 0xAA: 0xF7C4,
                                                  0xAE: 0xF7C5, 0xD2: 0xF7C6, 0xFF: 0xF7C7}),
    ("CP28598", "ISO 8859-8 Hebrew", "iso8859_8", HEBREW_8),
    ("CP28599", "ISO 8859-9 Latin 5", "iso8859_9", {}),
    ("CP28605", "ISO 8859-15 Latin 9, Thai", "iso8859_15", {}),
    ("CP38598", "ISO 8859-8 Hebrew", "iso8859_8", HEBREW_8),
    ("CP10000", "MAC - Roman", "mac_roman", {0xBD: 0x2126}),
    ("CP10004", "MAC - Arabic", "mac_arabic", {**seq(MAC_ARABIC, 0xF827), 0xC0: 0x066D}),
    ("CP10005", "MAC - Hebrew", None, CP10005),
    ("CP10006", "MAC - Greek I", "mac_greek", {0x9C: 0x00AD, 0xAF: 0x0387, 0xFF: 0xF8A0}),
    ("CP10007", "MAC - Cyrillic", "mac_cyrillic", {0xA2: 0x00A2, 0xB6: 0x2202, 0xFF: 0x00A4}),
    ("CP10010", "MAC - Romania", "mac_romanian", {0xAF: 0x015E, 0xBF: 0x015F, 0xDE: 0x0162, 0xDF: 0x0163, 0xBD: 0x2126,
                                                 0xDB: 0x00A4}),
    ("CP10017", "MAC - Ukraine", "mac_cyrillic", {0xFF: 0x00A4}),
    ("CP10021", "MAC - Thai", None, CP10021),
    ("CP10029", "MAC - Latin II", "mac_latin2", {}),
    ("CP10079", "MAC - Icelandic", "mac_iceland", {0xBD: 0x2126, 0xDB: 0x00A4}),
    ("CP10081", "MAC - Turkish", "mac_turkish", {0xBD: 0x2126}),
    ("CP10082", "MAC - Croatia", "mac_croatian", {0xBD: 0x2126, 0xDB: 0x00A4}),
    ("CP20127", "US-ASCII (7-bit)", None, [b - 0x80 for b in range(0x80, 0x100)]),
    ("CP20866", "Russian - KOI8-R", "koi8_r", {}),
    ("CP21866", "Ukrainian (KOI8-U)", "koi8_u", {0xAE: 0x045E, 0xBE: 0x040E}),
]
assert len(PAGES) == 51

print("// Made by tools/make_codepages.py: the upper halves (bytes 0x80 to 0xFF) of the 51 maps.")
for name, desc, codec, changes in PAGES:
    if codec is None:
        upper = list(changes)
    else:
        upper = []
        for b in range(0x80, 0x100):
            try:
                s = bytes([b]).decode(codec)
                upper.append(ord(s) if len(s) == 1 else b)
            except UnicodeDecodeError:
                upper.append(b)
        for b, u in changes.items():
            if b >= 0x80:  # the lower half is ASCII in every page (CP864's 0x25 included)
                upper[b - 0x80] = u
    body = ", ".join("0x%04X" % u for u in upper)
    print('{"%s", "%s", {%s}},' % (name, desc, body))
