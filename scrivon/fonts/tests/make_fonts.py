#!/usr/bin/python3
"""Makes the small test fonts of the reader tests with fontTools, into the folder given.

Each font has a few glyphs with known names, widths and codes, so that the tests can say what
the reader must answer.  Tables fontTools does not write (post 2.5, a CID-keyed CFF) are put in
as raw bytes."""
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.t2CharStringPen import T2CharStringPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont, newTable
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from fontTools.ttLib.tables._c_m_a_p import cmap_classes

OUT = sys.argv[1]
NOW = 3900000000  # 2027, seconds since 1904

# Glyph order, widths and (3,1) codes of the TrueType fonts.
NAMES = [".notdef", ".null", "space", "A", "eacute", "foo.alt", "B"]
WIDTHS = {n: 400 + 10 * i for i, n in enumerate(NAMES)}
CODES = {0x20: "space", 0x41: "A", 0xE9: "eacute", 0x42: "B"}


def box(pen, w):
    pen.moveTo((50, 0))
    pen.lineTo((w - 50, 0))
    pen.lineTo((w - 50, 700))
    pen.lineTo((50, 700))
    pen.closePath()


def truetype(family="Test", style="Regular", weight=400, post=2, names=NAMES, codes=CODES, bold=False):
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap(codes)
    glyphs = {}
    for n in names:
        pen = TTGlyphPen(None)
        if n not in (".null", "space"):
            box(pen, WIDTHS.get(n, 500))
        glyphs[n] = pen.glyph()
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (WIDTHS.get(n, 500), 50) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": style,
                       "fullName": "%s Full Name Of Forty Bytes" % family[:1],
                       "psName": family + "-" + style})
    fb.setupOS2(usWeightClass=weight, fsSelection=0x20 if bold else 0x40)
    fb.setupPost(keepGlyphNames=post == 2)
    fb.setupHead(macStyle=1 if bold else 0, created=NOW, modified=NOW)
    return fb.font


def otf(names, cid_cff=None):
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x41 + i: n for i, n in enumerate(names[1:])})
    strings = {}
    for n in names:
        pen = T2CharStringPen(600, None)
        box(pen, 600)
        strings[n] = pen.getCharString()
    fb.setupCFF("TestCFF-Regular", {"FullName": "Test CFF"}, strings, {})
    fb.setupHorizontalMetrics({n: (600 + i, 0) for i, n in enumerate(names)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "TestCFF", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost(keepGlyphNames=False)
    font = fb.font
    if cid_cff is not None:
        raw = DefaultTable("CFF ")
        raw.data = cid_cff
        font["CFF "] = raw
        font.recalcBBoxes = False
    return font


def index(items, off_size=1):
    if not items:
        return b"\0\0"
    offsets = [1]
    for it in items:
        offsets.append(offsets[-1] + len(it))
    out = struct.pack(">HB", len(items), off_size)
    for o in offsets:
        out += o.to_bytes(off_size, "big")
    return out + b"".join(items)


def cff_int(v):
    return b"\x1d" + struct.pack(">i", v)


def cid_cff(glyphs):
    """A CID-keyed CFF program: ROS in its Top DICT, a CharStrings INDEX of endchars."""
    header = b"\x01\x00\x04\x01"
    name = index([b"TestCID"])
    strings = index([b"Adobe", b"Identity"])
    gsubrs = index([])
    # Top DICT: ROS (391 392 0), CharStrings offset (fixed width so that it can be computed).
    def top(offset):
        return (cff_int(391) + cff_int(392) + cff_int(0) + b"\x0c\x1e" + cff_int(offset) + b"\x11")
    prefix = len(header) + len(name) + len(index([top(0)])) + len(strings) + len(gsubrs)
    charstrings = index([b"\x0e"] * glyphs)
    return header + name + index([top(prefix)]) + strings + gsubrs + charstrings


def set_raw(font, tag, data):
    t = DefaultTable(tag)
    t.data = data
    font[tag] = t


def post_header(version):
    return struct.pack(">I", version) + b"\0" * 28


def save(font, name):
    font.save("%s/%s" % (OUT, name))


# post 2.0 with the names above, and the same font with post 1.0, 2.5 and 3.0.
save(truetype(), "post2.ttf")
f = truetype()
set_raw(f, "post", post_header(0x00010000))
save(f, "post1.ttf")
f = truetype()
# Glyph i takes standard name i + offset: .notdef, .null, CR (row 2's older name), space, A,
# quotesingle, B.
offsets = [0, 0, 0, 0, 32, 5, 31]
set_raw(f, "post", post_header(0x00025000) + struct.pack(">H", len(offsets)) + bytes(o & 0xFF for o in offsets))
save(f, "post25.ttf")
save(truetype(post=3), "post3.ttf")

# post 2.0 whose glyph count (5) differs from maxp's (7).
f = truetype()
names5 = [0, 1, 3, 36, 258]
body = post_header(0x00020000) + struct.pack(">H", len(names5)) + b"".join(struct.pack(">H", i) for i in names5)
body += bytes([7]) + b"extra.a"
set_raw(f, "post", body)
save(f, "post2short.ttf")

# cmap subtables (0,3), (3,0) and (3,1) with different targets; and without (3,1).
def subtable(platform, encoding, mapping):
    st = cmap_classes[4](4)
    st.platformID, st.platEncID, st.language = platform, encoding, 0
    st.cmap = mapping
    return st

f = truetype(post=3)
f["cmap"].tables = [subtable(0, 3, {0x41: "A"}), subtable(3, 0, {0xF041: "B"}), subtable(3, 1, {0x41: "eacute", 0x42: "B"})]
save(f, "cmap_all.ttf")
f = truetype(post=3)
f["cmap"].tables = [subtable(0, 3, {0x41: "A"}), subtable(3, 0, {0xF041: "B", 0xF020: "space"})]
save(f, "cmap_symbol.ttf")

# OpenType with CFF: names from the charset (post 3.0); the same with a CID-keyed CFF.
CFF_NAMES = [".notdef", "A", "B", "foo.alt", "uni20AC"]
save(otf(CFF_NAMES), "cff.otf")
save(otf(CFF_NAMES, cid_cff(len(CFF_NAMES))), "cid.otf")

# Weight class 0 with a bold macStyle; a head table of version 2.0.
f = truetype(weight=0, bold=True)
f["OS/2"].usWeightClass = 0
save(f, "weight0bold.ttf")
f = truetype()
save(f, "head2.ttf")
data = bytearray(open("%s/head2.ttf" % OUT, "rb").read())
font = TTFont("%s/head2.ttf" % OUT)
rec = font.reader.tables["head"]
data[rec.offset:rec.offset + 4] = struct.pack(">I", 0x00020000)
open("%s/head2.ttf" % OUT, "wb").write(bytes(data))

# A collection of three fonts, members told apart by family and their first glyph's width.
members = []
for i, fam in enumerate(["Zero", "One", "Two"]):
    save(truetype(family=fam), "member%d.ttf" % i)
    members.append(TTFont("%s/member%d.ttf" % (OUT, i)))
c = TTCollection()
c.fonts = members
c.save("%s/three.ttc" % OUT)
