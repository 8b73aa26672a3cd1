#!/usr/bin/python3
"""Small TrueType fonts for the loader's tests, made with fontTools: make_ttf_fixtures.py DIR

Every font has the glyphs .notdef, .null, space, A, V, W, delta, pua, nbsp (indices 0 to 8), widths
500 + 10 * index, and boxes A (10 0 490 700), V (20 0 480 700), W (30 0 470 700); each file varies
one table.  Tables fontTools cannot write in the form a test needs are given as raw bytes.
"""
import os
import struct
import sys

from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTCollection, TTFont, newTable
from fontTools.ttLib.tables import _k_e_r_n, otTables
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

ORDER = [".notdef", ".null", "space", "A", "V", "W", "delta", "pua", "nbsp"]
UNICODES = {0x20: "space", 0x41: "A", 0x56: "V", 0x57: "W", 0x2206: "delta", 0xE000: "pua", 0x00A0: "nbsp"}
BOXES = {"A": (10, 490), "V": (20, 480), "W": (30, 470)}


def glyph(name):
    pen = TTGlyphPen(None)
    if name in BOXES:
        x0, x1 = BOXES[name]
        pen.moveTo((x0, 0))
        pen.lineTo((x0, 700))
        pen.lineTo((x1, 700))
        pen.lineTo((x1, 0))
        pen.closePath()
    return pen.glyph()


def base(family="Fixture", mac_style=0, weight=400, extra=0):
    order = ORDER + ["g%04d" % i for i in range(len(ORDER), len(ORDER) + extra)]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(UNICODES)
    fb.setupGlyf({n: glyph(n) for n in order})
    fb.setupHorizontalMetrics({n: (500 + 10 * i if i < len(ORDER) else 0, 0) for i, n in enumerate(order)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": family, "styleName": "Regular", "copyright": "(c) Someone (2024)\\"})
    fb.setupOS2(usWeightClass=weight)
    fb.setupPost()
    fb.font["head"].macStyle = mac_style
    return fb.font


def cff_font(cid=False):
    from fontTools.pens.t2CharStringPen import T2CharStringPen
    order = [".notdef", "space", "A", "Vee", "W"]
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x20: "space", 0x41: "A", 0x56: "Vee", 0x57: "W"})
    strings = {}
    for n in order:
        pen = T2CharStringPen(500, None)
        if n in ("A", "W"):
            pen.moveTo((10, 0))
            pen.lineTo((10, 700))
            pen.lineTo((490, 700))
            pen.closePath()
        strings[n] = pen.getCharString()
    fb.setupCFF("FixtureCFF", {"FullName": "Fixture CFF"}, strings, {})
    fb.setupHorizontalMetrics({n: (500 + 10 * i, 0) for i, n in enumerate(order)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "FixtureCFF", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost(keepGlyphNames=False)
    if cid:
        cff = fb.font["CFF "].cff
        top = cff.topDictIndex[0]
        top.ROS = ("Adobe", "Identity", 0)
        top.CIDCount = 200
        fd = top.Private  # one font dict for every glyph
        from fontTools.cffLib import FDArrayIndex, FontDict
        top.rawDict.pop("Private", None)
        top.__dict__.pop("Private", None)
        fontDict = FontDict()
        fontDict.setCFF2(False)
        fontDict.Private = fd
        fontDict.Private.parent = fontDict
        top.FDArray = FDArrayIndex()
        top.FDArray.append(fontDict)
        from fontTools.cffLib import FDSelect
        top.FDSelect = FDSelect()
        top.FDSelect.format = 3
        top.FDSelect.gidArray = [0] * len(order)
        renamed = [".notdef"] + ["cid%05d" % c for c in (7, 33, 120, 150)]
        top.charset = renamed
        top.CharStrings.charStrings = {r: top.CharStrings.charStrings[n] for r, n in zip(renamed, order)}
        for cs in top.CharStrings.charStrings.values():
            cs.private = fd
        fb.font.setGlyphOrder(renamed)
        fb.font["cmap"].tables[0].cmap = {}
        for t in fb.font["cmap"].tables:
            t.cmap = {}
        fb.font["hmtx"].metrics = {r: (500 + 10 * i, 0) for i, r in enumerate(renamed)}
    return fb.font


def subtable(fmt, platform, encoding, mapping):
    st = CmapSubtable.newSubtable(fmt)
    st.platformID, st.platEncID, st.language = platform, encoding, 0
    st.cmap = dict(mapping)
    return st


def raw(tag, data):
    t = DefaultTable(tag)
    t.data = data
    return t


def post_header(fmt):
    return struct.pack(">IIhhIIIII", fmt, 0, -100, 50, 0, 0, 0, 0, 0)


def kern_format0(pairs, coverage=1):
    k = _k_e_r_n.KernTable_format_0()
    k.version, k.coverage, k.format = 0, coverage, 0
    k.kernTable = dict(pairs)
    return k


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def save(font, name):
        font.save(os.path.join(out, name))

    save(base(), "plain.ttf")
    save(base(mac_style=3, weight=0), "boldit.ttf")
    f = base()
    del f["OS/2"]
    save(f, "noos2.ttf")

    # cmap choices and formats.
    latin = {0x20: "space", 0x41: "A", 0x56: "V"}
    f = base()
    f["cmap"].tables = [subtable(0, 1, 0, latin), subtable(4, 3, 1, UNICODES)]
    save(f, "cmap_31_10.ttf")
    f = base()
    f["cmap"].tables = [subtable(0, 1, 0, latin), subtable(4, 0, 3, UNICODES)]
    save(f, "cmap_10_03.ttf")
    f = base()
    f["cmap"].tables = [subtable(0, 1, 0, latin)]
    save(f, "cmap_10.ttf")
    f = base()
    f["cmap"].tables = [subtable(2, 3, 1, {0x41: "A", 0x8141: "V", 0x8142: "W"})]
    save(f, "cmap_2.ttf")
    f = base()
    f["cmap"].tables = [subtable(6, 3, 1, {0x41: "A", 0x42: "V", 0x44: "W"})]
    save(f, "cmap_6.ttf")
    f = base()
    f["cmap"].tables = [subtable(12, 3, 10, UNICODES)]
    save(f, "cmap_12.ttf")
    # A format-4 subtable by hand: segment 0x41-0x43 with delta -62 (A V W), segment 0x50-0x51
    # through the glyph index array (W, 0), and the final segment.
    seg_end, seg_start, delta, offs = [0x43, 0x51, 0xFFFF], [0x41, 0x50, 0xFFFF], [-62 & 0xffff, 0, 1], [0, 4, 0]
    body = struct.pack(">3H", *seg_end) + b"\0\0" + struct.pack(">3H", *seg_start) + struct.pack(">3H", *delta)
    body += struct.pack(">3H", *offs) + struct.pack(">2H", 5, 0)
    sub = struct.pack(">7H", 4, 14 + len(body), 0, 6, 4, 1, 2) + body
    save_raw = base()
    save_raw["cmap"] = raw("cmap", struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub)
    save(save_raw, "cmap_4.ttf")

    # post formats.
    f = base()
    f["post"] = raw("post", post_header(0x00030000))
    save(f, "post3.ttf")
    f = base()
    f["post"] = raw("post", post_header(0x00010000))
    save(f, "post1.ttf")
    f = base()
    # 2.5: offsets from the glyph index into the standard order (A is 36, V 57, W 58).
    offsets = [0, 0, 1, 33, 53, 53, 1, -4]
    f["post"] = raw("post", post_header(0x00025000) + struct.pack(">H", 8) + bytes(o & 0xff for o in offsets))
    save(f, "post25.ttf")
    f = base()
    # 2.0: glyph 5 names index 270 while the area holds ten strings.
    strings = b"".join(bytes([len(s)]) + s for s in [b"s%d" % i for i in range(10)])
    f["post"] = raw("post", post_header(0x00020000) + struct.pack(">9H", 8, 0, 1, 3, 258, 259, 270, 260, 2) + strings)
    save(f, "post2_missing.ttf")

    # kern: two format-0 subtables, and a format-2 one between them that is passed over.
    f = base()
    kern = newTable("kern")
    kern.version = 0
    fmt2 = _k_e_r_n.KernTable_format_unkown(2)
    fmt2.data = struct.pack(">HHH", 0, 14, 0x0201) + b"\1\2\3\4\5\6\7\x08"
    kern.kernTables = [kern_format0({("A", "V"): -80, ("A", "W"): -40}), fmt2,
                       kern_format0({("A", "V"): -70, ("V", "A"): -30}, coverage=5)]
    f["kern"] = kern
    save(f, "kern.ttf")
    # 40 format-0 subtables: the first 32 are read.
    f = base()
    kern = newTable("kern")
    kern.version = 0
    kern.kernTables = [kern_format0({("A", "V"): -i}) for i in range(1, 41)]
    f["kern"] = kern
    save(f, "kern40.ttf")

    # hmtx with fewer long metrics than glyphs.
    f = base()
    f["hmtx"].metrics = {n: (600 if i >= 3 else 500 + 10 * i, 0) for i, n in enumerate(ORDER)}
    save(f, "hmtx_short.ttf")  # fontTools writes 4 long metrics, the last one 600

    # name tables: Macintosh only, Windows with Macintosh, Café, and a 65535-byte record.
    def name_table(records):
        data = b""
        recs = b""
        for platform, encoding, language, name_id, text in records:
            recs += struct.pack(">6H", platform, encoding, language, name_id, len(text), len(data))
            data += text
        return raw("name", struct.pack(">3H", 0, len(records), 6 + 12 * len(records)) + recs + data)

    f = base()
    f["name"] = name_table([(1, 0, 0, 0, b"Mac notice"), (1, 0, 0, 1, b"MacFamily")])
    save(f, "name_mac.ttf")
    f = base()
    f["name"] = name_table([(1, 0, 0, 1, b"MacFamily"), (3, 1, 0x409, 1, "Caf\u00e9".encode("utf-16-be")),
                            (3, 1, 0x40C, 4, "Fran\u00e7ais".encode("utf-16-be"))])
    save(f, "name_win.ttf")
    f = base()
    big = (b"(\\)" * 21845)[:65535]
    f["name"] = name_table([(3, 1, 0x409, 0, big)])
    save(f, "name_big.ttf")
    f = base()
    del f["name"]
    save(f, "noname.ttf")

    # hostile: a kern subtable claiming 65535 pairs with two present.
    f = base()
    f["kern"] = raw("kern", struct.pack(">HHHHHHHHH", 0, 1, 0, 26, 1, 65535, 0, 0, 0) +
                    struct.pack(">HHhHHh", 3, 4, -80, 3, 5, -40))
    save(f, "kern_claims.ttf")

    # GPOS pair positioning built by feaLib: format 1 with a zero value kept, format 2 with a
    # first class 0 and a zero value dropped, value formats 0x0005 and 0x0001, a device table, an
    # Extension lookup, and first glyphs past index 1023 in a font of 1100 glyphs.
    def fea(name, text, extra=0, extension=False):
        f = base(extra=extra)
        addOpenTypeFeaturesFromString(f, text)
        if extension:
            for lookup in f["GPOS"].table.LookupList.Lookup:
                wrapped = []
                for st in lookup.SubTable:
                    ext = otTables.ExtensionPos()
                    ext.Format, ext.ExtensionLookupType, ext.ExtSubTable = 1, lookup.LookupType, st
                    wrapped.append(ext)
                lookup.LookupType, lookup.SubTable = 9, wrapped
        save(f, name)

    fea("gpos1.ttf", "feature kern { pos A V -80; pos A W -40; pos V A 0; } kern;")
    fea("gpos2.ttf", "@L = [A W]; @R1 = [V]; @R2 = [A W]; feature kern { pos @L @R1 -80; pos @L @R2 0; "
        "pos [V] @R2 -30; } kern;")
    fea("gpos_0005.ttf", "feature kern { pos A V <10 0 -80 0>; pos A W <5 0 -40 0>; } kern;")
    fea("gpos_0001.ttf", "feature kern { pos A V <10 0 0 0>; } kern;")
    fea("gpos_device.ttf", "feature kern { pos A V <0 0 -80 0 <device 11 -1> <device NULL> <device NULL> "
        "<device 12 -2>>; pos A W <0 0 -40 0 <device 11 -1> <device NULL> <device NULL> <device 12 -2>>; } kern;")
    fea("gpos_ext.ttf", "feature kern { pos A V -80; pos V [W] -20; } kern;", extension=True)
    fea("gpos_big.ttf", "@F = [g1050 g1099]; @S = [A g1060]; feature kern { pos @F @S -50; pos [V] @S -10; } kern; "
        "feature kern { pos g1070 A -70; } kern;", extra=1091)
    # kern and GPOS together: the kern pairs first.
    f = base()
    kern = newTable("kern")
    kern.version = 0
    kern.kernTables = [kern_format0({("A", "V"): -70})]
    f["kern"] = kern
    addOpenTypeFeaturesFromString(f, "feature kern { pos A V -80; pos A W -40; } kern;")
    save(f, "gpos_kern.ttf")
    # A raw GPOS table whose LookupList lies 40000 bytes in: format 1, A with V -80.
    sub = struct.pack(">5H", 1, 12, 4, 0, 1) + struct.pack(">H", 18) + struct.pack(">3H", 1, 1, 3) + \
        struct.pack(">3H", 1, 4, -80 & 0xffff)
    lookup = struct.pack(">4H", 2, 0, 1, 8) + sub
    f = base()
    f["GPOS"] = raw("GPOS", struct.pack(">IHHH", 0x00010000, 0, 0, 40000) + bytes(40000 - 10) +
                    struct.pack(">HH", 1, 4) + lookup)
    save(f, "gpos_far.ttf")

    # CFF outlines: glyph names from the CFF charset (the post table says otherwise); and a
    # CID-keyed one, whose glyphs are named by their CIDs.
    save(cff_font(), "cff.otf")
    save(cff_font(cid=True), "cff_cid.otf")

    # A collection of two fonts.
    a = base(family="First")
    b = base(family="Second", weight=700)
    save(a, "first.ttf")
    save(b, "second.ttf")
    c = TTCollection()
    c.fonts = [TTFont(os.path.join(out, "first.ttf")), TTFont(os.path.join(out, "second.ttf"))]
    c.save(os.path.join(out, "two.ttc"))


if __name__ == "__main__":
    main()
