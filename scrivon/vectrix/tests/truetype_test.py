#!/usr/bin/env python3
"""vectrix's TrueType converter: fonts made with fontTools (each kind of cmap subtable, idDelta
wrapping, idRangeOffset glyph arrays, no cmap, a symbol font, a CID font of 20,000 glyphs, broken
fonts), the real fonts DejaVu and Liberation embedded at test time as simple TrueType fonts and as
CIDFontType2 descendants with identity and stream CIDToGIDMaps, and the TrueType fonts of TeX
Live's documentation.  The sfnts strings must hold the FontFile2 bytes and end at table or glyph
boundaries; CharStrings and Encoding must agree with fontTools' cmap; Ghostscript must draw the
EPS (with the /PDF ProcSet) as it draws the PDF (8x8 blocks, at most 0.5 % differing).

usage: truetype_test.py VECTRIX PROCSET WORKDIR"""
import glob, io, os, re, struct, subprocess, sys, zlib

import numpy
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

VECTRIX, PROCSET, WORK = sys.argv[1:4]
os.makedirs(WORK, exist_ok=True)
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:abort_on_error=0", UBSAN_OPTIONS="halt_on_error=1")
ENV.pop("PSLevel", None)
DPI = 100
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


# ---- PDFs ----------------------------------------------------------------------------------------

def make_pdf(path, objects):
    """objects: {number: body}; a body given as (dict, data) is a stream."""
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        body = objects[n]
        if isinstance(body, tuple):
            d, data = body
            d = d.rstrip()[:-2] + b" /Length %d >>" % len(data)
            body = d + b"\nstream\n" + data + b"\nendstream"
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(path, "wb") as f:
        f.write(out)
    return path


def font_pdf(name, font_bytes, content, simple=True, encoding=b"", cid_map=None, length1=True, box=(400, 200), widths=b"/DW 1000"):
    """A page that shows content with font /F1: a simple TrueType font, or a Type 0 font over a
    CIDFontType2 descendant (cid_map: None for none, b"Identity", or the bytes of a map stream)."""
    file_dict = b"<< /Filter /FlateDecode " + (b"/Length1 %d " % len(font_bytes) if length1 else b"") + b">>"
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
            2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Resources << /Font << /F1 5 0 R >> >> "
               b"/Contents 4 0 R >>" % box,
            4: (b"<< >>", content),
            6: b"<< /Type /FontDescriptor /FontName /ABCDEF+Test /Flags 4 /FontBBox [0 -200 1000 800] "
               b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>",
            7: (file_dict, zlib.compress(font_bytes))}
    if simple:
        objs[5] = b"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Test " + encoding + b" /FontDescriptor 6 0 R >>"
    else:
        objs[5] = b"<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Test /Encoding /Identity-H /DescendantFonts [8 0 R] >>"
        extra = b""
        if cid_map == b"Identity":
            extra = b"/CIDToGIDMap /Identity"
        elif cid_map is not None:
            extra = b"/CIDToGIDMap 9 0 R"
            objs[9] = (b"<< >>", cid_map)
        objs[8] = (b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Test "
                   b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                   b"/FontDescriptor 6 0 R " + widths + b" " + extra + b" >>")
    return make_pdf(os.path.join(WORK, name + ".pdf"), objs)


def vectrix(pdf, eps=None):
    eps = eps or pdf + ".eps"
    p = subprocess.run([VECTRIX, pdf, eps], capture_output=True, env=ENV, timeout=300)
    check(b"runtime error" not in p.stderr and b"AddressSanitizer" not in p.stderr,
          f"{pdf}: sanitizer report {p.stderr[-2000:]!r}")
    data = open(eps, "rb").read() if os.path.exists(eps) else b""
    return p, data


# ---- The EPS's fonts -----------------------------------------------------------------------------

def hex_strings(text):
    return [bytes.fromhex(s.decode()) for s in re.split(rb">\s*<", text)]


def fonts_of(eps):
    """Every Type 42 font of the EPS: FontName, Encoding (or None for StandardEncoding),
    CharStrings, CIDMap strings, sfnts strings, and the text of the Encoding's lines."""
    fonts = []
    for m in re.finditer(rb"SaveStacks\n15 dict begin \n/FontType 42 def\n(.*?)\nRestoreStacks\n", eps, re.S):
        body = m.group(1)
        f = {"FontName": re.search(rb"/FontName /(\S+) def", body).group(1).decode()}
        e = re.search(rb"/Encoding \[(.*?)\] def\n", body, re.S)
        f["Encoding"] = re.findall(r"/([^\s/\[\]]+)", e.group(1).decode()) if e else None
        f["EncodingText"] = e.group(0).decode() if e else ""
        c = re.search(rb"/CharStrings (\d+) dict begin\n(.*?)\ncurrentdict end def", body, re.S)
        f["CharStrings"] = {k.decode(): int(v) for k, v in re.findall(rb"/(\S+?) (\d+) def", c.group(2))}
        f["CharStringsCount"] = int(c.group(1))
        f["CharStringsText"] = c.group(2).decode()
        cm = re.search(rb"/CIDMap \[<\n(.*?)>\] def", body, re.S)
        f["CIDMap"] = hex_strings(cm.group(1)) if cm else None
        f["CIDCount"] = int(re.search(rb"/CIDCount (\d+) def", body).group(1)) if cm else None
        s = re.search(rb"/sfnts \[<\n(.*?)>\] def", body, re.S)
        f["sfnts"] = hex_strings(s.group(1))
        fonts.append(f)
    return fonts


def prolog_names():
    """The glyph names of the prolog's UnicodeEncoding (the installation's Vectrix.PL)."""
    path = os.path.join(os.path.dirname(os.path.abspath(VECTRIX)), "..", "texmf", "startup", "Vectrix.PL")
    text = open(path, encoding="ascii").read()
    body = text[text.index("/UnicodeEncoding [") + len("/UnicodeEncoding ["):text.index("] /Encoding defineresource")]
    names, high = {}, 0
    for block in re.finditer(r"null % ([0-9A-F]{2})\n|\[ % ([0-9A-F]{2})\n(.*?)\n\]\n", body, re.S):
        if block.group(2):
            high = int(block.group(2), 16)
            row = []
            for name, run in re.findall(r"/(\S+)|(\d+) N\b", block.group(3)):
                row += [name] if name else [".notdef"] * int(run)
            check(len(row) == 256, f"the prolog's block {high:02X} holds {len(row)} names")
            for low, n in enumerate(row):
                if n != ".notdef":
                    names[high << 8 | low] = n
    return names


UNICODE_NAMES = prolog_names()


def glyph_boundaries(font_bytes):
    """Table starts and ends and glyph starts inside glyf."""
    t = TTFont(io.BytesIO(font_bytes))
    cuts = set()
    n = struct.unpack(">H", font_bytes[4:6])[0]
    tables = {}
    for i in range(n):
        tag, _, off, length = struct.unpack(">4sIII", font_bytes[12 + 16 * i:28 + 16 * i])
        tables[tag] = (off, length)
        cuts.update((off, off + length))
    if b"glyf" in tables and "loca" in t:
        cuts.update(tables[b"glyf"][0] + o for o in t["loca"].locations)
    return cuts


def check_sfnts(f, font_bytes, what):
    strings = f["sfnts"]
    data = b"".join(strings)
    pad = len(font_bytes) & 1
    check(data == font_bytes + b"\0" * pad, f"{what}: the sfnts bytes are the FontFile2 data")
    check(all(len(s) < 65535 and len(s) % 2 == 0 for s in strings), f"{what}: sfnts string lengths {[len(s) for s in strings][:8]}")
    cuts = glyph_boundaries(font_bytes)
    at = 0
    for s in strings[:-1]:
        at += len(s)
        check(at in cuts or len(s) == 65534, f"{what}: an sfnts string ends at {at}, no table or glyph boundary")


def check_names(f, ttf, what, unicode_cmap=True):
    """CharStrings and Encoding against fontTools' reading of the font's cmap."""
    order = ttf.getGlyphOrder()
    cs = f["CharStrings"]
    check(cs.get(".notdef") == 0, f"{what}: /.notdef 0")
    check(f["CharStringsCount"] == len(cs), f"{what}: CharStrings count {f['CharStringsCount']} of {len(cs)}")
    if unicode_cmap:
        best = ttf["cmap"].getcmap(3, 1).cmap
        wrong = []
        for code, glyph in best.items():
            gid = ttf.getGlyphID(glyph)
            if gid == 0 or gid >= len(order) or code == 0xFFFF:  # beyond the font's glyphs: none
                continue
            name = UNICODE_NAMES.get(code)
            names = [n for n in ([name] if name else []) + ["uni%04X" % code] if n in cs]
            if not names or cs[names[0]] != gid:
                wrong.append((hex(code), glyph, names[:1] and cs[names[0]]))
        check(not wrong, f"{what}: CharStrings against the cmap: {wrong[:5]} ({len(wrong)})")
    mac = ttf["cmap"].getcmap(1, 0)
    if f["Encoding"] is not None and mac:
        # Codes of glyphs that the Unicode table names (others stay .notdef, reported).
        named = set(cs.values())
        bad = [(c, f["Encoding"][c]) for c, g in mac.cmap.items()
               if c < 256 and ttf.getGlyphID(g) in named and ttf.getGlyphID(g) != 0 and
               cs.get(f["Encoding"][c]) != ttf.getGlyphID(g)]
        check(not bad, f"{what}: Encoding against the Mac cmap: {bad[:5]}")


# ---- Made fonts ----------------------------------------------------------------------------------

def box_glyph(width, seed):
    pen = TTGlyphPen(None)
    h = 200 + (seed * 37) % 500
    pen.moveTo((50, 0)); pen.lineTo((50, h)); pen.lineTo((width - 50, h)); pen.lineTo((width - 50, 0)); pen.closePath()
    if seed % 3 == 0:
        pen.moveTo((width // 2 - 20, h + 40)); pen.lineTo((width // 2 + 20, h + 40)); pen.lineTo((width // 2, h + 90)); pen.closePath()
    return pen.glyph()


def make_font(names, subtables, raw_cmap=None, big=False):
    """names: the glyph order (first .notdef); subtables: [(format, platform, encoding, {code: name})]."""
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(names)
    glyphs = {}
    for i, n in enumerate(names):
        g = box_glyph(500 + (i % 5) * 100, i)
        if big and i:
            pen = TTGlyphPen(None)
            for k in range(40):
                pen.moveTo((10 + k, 10)); pen.lineTo((10 + k, 700 - k)); pen.lineTo((400 - k, 700)); pen.lineTo((400, 10 + k)); pen.closePath()
            g = pen.glyph()
        glyphs[n] = g
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (500 + (i % 5) * 100, 50) for i, n in enumerate(names)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Test", "styleName": "Regular"})
    fb.setupCharacterMap({})
    fb.setupOS2()
    fb.setupPost()
    cmap = fb.font["cmap"]
    cmap.tables = []
    for fmt, pid, eid, mapping in subtables:
        st = CmapSubtable.newSubtable(fmt)
        st.platformID, st.platEncID, st.language, st.cmap = pid, eid, 0, mapping
        cmap.tables.append(st)
    if raw_cmap is not None:
        t = DefaultTable("cmap")
        t.data = raw_cmap
        fb.font["cmap"] = t
    if not subtables and raw_cmap is None:
        del fb.font["cmap"]
    out = io.BytesIO()
    fb.font.save(out)
    return out.getvalue()


def format4(segments):
    """A raw cmap with one (3,1) format 4 subtable: segments of (start, end, delta, glyphs or None)."""
    n = len(segments)
    ends = b"".join(struct.pack(">H", e) for s, e, d, g in segments)
    starts = b"".join(struct.pack(">H", s) for s, e, d, g in segments)
    deltas = b"".join(struct.pack(">h", d) for s, e, d, g in segments)
    offsets, arrays = b"", b""
    for i, (s, e, d, g) in enumerate(segments):
        if g is None:
            offsets += b"\0\0"
        else:
            offsets += struct.pack(">H", 2 * (n - i) + len(arrays))
            arrays += b"".join(struct.pack(">H", x) for x in g)
    body = struct.pack(">HHH", n * 2, 0, 0) + struct.pack(">H", 0) + ends + b"\0\0" + starts + deltas + offsets + arrays
    sub = struct.pack(">HHH", 4, 6 + len(body), 0) + body
    return struct.pack(">HH", 0, 1) + struct.pack(">HHI", 3, 1, 12) + sub


LETTERS = [".notdef"] + [chr(c) for c in range(ord("A"), ord("Z") + 1)] + ["space", "Alpha", "uni0416"]
SHOW = b"BT /F1 36 Tf 20 80 Td (ABCZ) Tj ET"


def ascii_map(subset=None):
    m = {ord(n): n for n in LETTERS[1:27]}
    m.update({0x20: "space", 0x391: "Alpha", 0x416: "uni0416"})
    return m


def convert(name, font_bytes, **kw):
    pdf = font_pdf(name, font_bytes, kw.pop("content", SHOW), **kw)
    p, eps = vectrix(pdf)
    check(p.returncode == 0, f"{name}: exit {p.returncode} {p.stderr[-300:]!r}")
    return pdf, eps, fonts_of(eps)


# A (3,1) format 4 table alone: StandardEncoding, names from the glyph list or uniXXXX.
ttf = make_font(LETTERS, [(4, 3, 1, ascii_map())])
pdf, eps, fonts = convert("unicode-only", ttf)
check(len(fonts) == 1 and fonts[0]["Encoding"] is None and b"/Encoding StandardEncoding def" in eps, "(3,1) alone: StandardEncoding")
if fonts:
    f = fonts[0]
    check(f["FontName"] == "ABCDEF+Test", f"FontName {f['FontName']}")
    check(f["CharStrings"].get("A") == 1 and f["CharStrings"].get("Alpha") == 28 and f["CharStrings"].get(UNICODE_NAMES.get(0x416, "uni0416")) == 29,
          f"(3,1) names: {sorted(f['CharStrings'].items())[:8]}")
    check_names(f, TTFont(io.BytesIO(ttf)), "(3,1) alone")
    check_sfnts(f, ttf, "(3,1) alone")
    check(b"  /F1 /ABCDEF+Test null [] MakeFont\n" in eps, "the MakeFont line names the embedded font unchanged")

# idDelta wrapping (modulo 65536) and idRangeOffset arrays (a glyph index 0 in them is no glyph).
raw = format4([(0x41, 0x43, 0, [5, 0, 7]), (0x61, 0x61, -0x61 + 65536 + 3 - 65536, None),
               (0xFFF0, 0xFFF0, 0x20, None), (0xFFFF, 0xFFFF, 1, None)])
raw_font = make_font(LETTERS, [], raw_cmap=raw)
pdf, eps, fonts = convert("iddelta", raw_font)
if fonts:
    cs = fonts[0]["CharStrings"]
    check(cs.get("A") == 5 and "B" not in cs and cs.get("C") == 7, f"idRangeOffset glyphs: {cs}")
    check(cs.get("a") == 3, f"negative idDelta: {cs}")
    check(cs.get("uniFFF0") == 16, f"idDelta wrapping past 65535: {cs}")
else:
    check(False, "idDelta font not written")

# (1,0) format 0 beside (3,1): Encoding element 65 is /A; line lengths of the Encoding.
mac0 = {65: "A", 66: "B", 200: "Alpha", 32: "space"}
ttf = make_font(LETTERS, [(4, 3, 1, ascii_map()), (0, 1, 0, mac0)])
pdf, eps, fonts = convert("mac0-unicode", ttf)
if fonts:
    f = fonts[0]
    check(f["Encoding"] and f["Encoding"][65] == "A" and f["Encoding"][200] == "Alpha" and f["Encoding"][67] == ".notdef",
          f"(1,0) format 0 beside (3,1): {f['Encoding'] and f['Encoding'][60:70]}")
    check_names(f, TTFont(io.BytesIO(ttf)), "(1,0)+(3,1)")
    lines = f["EncodingText"].split("\n")
    check(all(len(l) <= 72 for l in lines) and len(lines) > 3, f"Encoding lines: {[len(l) for l in lines]}")
    check(all(len(l) <= 72 for l in f["CharStringsText"].split("\n")), "CharStrings lines at most 72 characters")

# A Mac-only font (format 6): MacRoman names; a code whose MacRoman name is .notdef gets cidN.
mac6 = {1: "B", 65: "A", 66: "B", 67: "C", 0xA5: "Z"}
ttf = make_font(LETTERS, [(6, 1, 0, mac6)])
pdf, eps, fonts = convert("mac6", ttf)
if fonts:
    f = fonts[0]
    check(f["Encoding"][65] == "A" and f["Encoding"][1] == "cid1" and f["CharStrings"].get("cid1") == 2 and
          f["Encoding"][0xA5] == "bullet" and f["CharStrings"].get("bullet") == 26,
          f"Mac format 6: {f['Encoding'][:3]} {f['Encoding'][0xA5]} {f['CharStrings']}")

# No cmap and 300 glyphs: .notdef, cid1 .. cid255; Encoding code g to glyph g.
many = [".notdef"] + ["g%d" % i for i in range(1, 300)]
ttf = make_font(many, [])
pdf, eps, fonts = convert("nocmap", ttf)
if fonts:
    f = fonts[0]
    check(len(f["CharStrings"]) == 256 and f["CharStrings"].get("cid255") == 255 and "cid256" not in f["CharStrings"],
          f"no cmap: {len(f['CharStrings'])} CharStrings")
    check(f["Encoding"][0] == ".notdef" and f["Encoding"][7] == "cid7" and f["Encoding"][255] == "cid255", "no cmap: Encoding")

# A symbol font, (3,0) alone: code c through 0xF000 + c, then c.
sym = {0xF041: "A", 0xF042: "B", 0x43: "C", 0xF020: "space"}
ttf = make_font(LETTERS, [(4, 3, 0, sym)])
pdf, eps, fonts = convert("symbol", ttf, content=b"BT /F1 36 Tf 20 80 Td (ABC A) Tj ET")
if fonts:
    f = fonts[0]
    enc, cs = f["Encoding"], f["CharStrings"]
    check(enc and cs.get(enc[0x41]) == 1 and cs.get(enc[0x42]) == 2 and cs.get(enc[0x43]) == 3 and cs.get(enc[0x20]) == 27,
          f"(3,0) symbol font: {enc and enc[0x40:0x44]} {cs}")

# A CID font of 20,000 glyphs: CIDMap of three strings (8192, 8192, 3616 entries).
big_names = [".notdef"] + ["c%d" % i for i in range(1, 20000)]
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(big_names)
empty = TTGlyphPen(None).glyph()
fb.setupGlyf({n: (box_glyph(600, 1) if i < 50 else empty) for i, n in enumerate(big_names)})
fb.setupHorizontalMetrics({n: (600, 50) for n in big_names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Big", "styleName": "Regular"})
fb.setupCharacterMap({0x41: "c1"}); fb.setupOS2(); fb.setupPost()
buf = io.BytesIO(); fb.font.save(buf); bigttf = buf.getvalue()
pdf, eps, fonts = convert("cid20000", bigttf, simple=False, cid_map=b"Identity", widths=b"/DW 600",
                          content=b"BT /F1 36 Tf 20 80 Td <00010002> Tj ET")
if fonts:
    f = fonts[0]
    check([len(s) // 2 for s in f["CIDMap"]] == [8192, 8192, 3616] and f["CIDCount"] == 20000,
          f"CIDMap strings {[len(s) // 2 for s in f['CIDMap']]}")
    check(b"/CIDFontType 2 def" in eps and b"/CIDFontName /DescendantFont def" in eps and b"MakeT0Font" in eps, "CID font lines")
    ids = b"".join(f["CIDMap"])
    check(all(struct.unpack(">H", ids[2 * i:2 * i + 2])[0] == i for i in (0, 1, 8191, 8192, 19999)), "identity CIDMap")

# Broken fonts are not written (exit 0, the MakeFont line still names the font, the page ends).
good = make_font(LETTERS, [(4, 3, 1, ascii_map()), (0, 1, 0, mac0)])
tables = {struct.unpack(">4s", good[12 + 16 * i:16 + 16 * i])[0]: struct.unpack(">II", good[20 + 16 * i:28 + 16 * i])
          for i in range(struct.unpack(">H", good[4:6])[0])}
cmap_at = tables[b"cmap"][0]
bad_range = format4([(0x41, 0x42, 0, [1, 2]), (0xFFFF, 0xFFFF, 1, None)])
bad_range = bad_range[:-8] + struct.pack(">H", 0x7FF0) + bad_range[-6:]  # the first segment's idRangeOffset
for name, data in [("cut-in-cmap", good[:cmap_at + 30]), ("cut-in-directory", good[:40]),
                   ("cut-in-head", good[:tables[b"head"][0] + 20]) if tables[b"head"][0] < cmap_at else ("empty", b""),
                   ("bad-range", make_font(LETTERS, [], raw_cmap=bad_range)),
                   ("not-truetype", b"OTTO" + good[4:]), ("garbage", bytes(range(256)) * 4)]:
    pdf, eps, fonts = convert("broken-" + name, data)
    check(not fonts and b"/FontType 42" not in eps and b"/F1 /ABCDEF+Test null [] MakeFont" not in eps and
          b"/F1 /Test null [] MakeFont" in eps and eps.rstrip().endswith(b"end"),
          f"broken font {name}: {eps[-300:]!r}")

# A FontFile2 without Length1 (as LuaTeX writes them) is embedded all the same.
pdf, eps, fonts = convert("nolength1", make_font(LETTERS, [(4, 3, 1, ascii_map())]), length1=False)
check(len(fonts) == 1, "FontFile2 without Length1")

# sfnts strings of a font whose glyf passes 65534 bytes end at glyph boundaries.
wide = [".notdef"] + ["w%d" % i for i in range(1, 400)]
bigglyf = make_font(wide, [(4, 3, 1, {0x41 + i: "w%d" % (i + 1) for i in range(26)})], big=True)
pdf, eps, fonts = convert("bigglyf", bigglyf)
if fonts:
    check(len(fonts[0]["sfnts"]) > 2, f"big glyf: {len(fonts[0]['sfnts'])} strings")
    check_sfnts(fonts[0], bigglyf, "big glyf")


# ---- Pixels --------------------------------------------------------------------------------------

GS = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r%d" % DPI, "-dTextAlphaBits=4",
      "-dGraphicsAlphaBits=4", "-dGridFitTT=0"]


def read_pgm(path):
    data = open(path, "rb").read()
    m = re.match(rb"P5\s+(?:#[^\n]*\n\s*)?(\d+)\s+(\d+)\s+255\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return numpy.frombuffer(data[m.end():m.end() + w * h], numpy.uint8).reshape(h, w).astype(numpy.int32)


def differing(a, b, block=8):
    """Per cent of 8x8 blocks whose means differ by more than 32 levels, matched at the lower left."""
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    a, b = a[a.shape[0] - h:, :w], b[b.shape[0] - h:, :w]
    h, w = h // block * block, w // block * block
    a, b = a[a.shape[0] - h:, :w], b[b.shape[0] - h:, :w]
    ma = a.reshape(h // block, block, w // block, block).mean(axis=(1, 3))
    mb = b.reshape(h // block, block, w // block, block).mean(axis=(1, 3))
    return 100.0 * numpy.count_nonzero(numpy.abs(ma - mb) > 32) / max(ma.size, 1)


def same_drawing(pdf, eps, what, page=1):
    a, b = os.path.join(WORK, "a.pgm"), os.path.join(WORK, "b.pgm")
    subprocess.run(GS + ["-dFirstPage=%d" % page, "-dLastPage=%d" % page, "-sOutputFile=" + a, pdf],
                   check=True, capture_output=True, timeout=300)
    p = subprocess.run(GS + ["-dEPSCrop", "-sOutputFile=" + b, PROCSET, eps], capture_output=True, timeout=300)
    check(p.returncode == 0 and b"Error" not in p.stdout + p.stderr, f"{what}: gs on the EPS {(p.stdout + p.stderr)[-400:]!r}")
    if not os.path.exists(b):
        return
    ref, got = read_pgm(a), read_pgm(b)
    d = differing(got, ref)
    ink = numpy.count_nonzero(ref < 128)
    check(d <= 0.5, f"{what}: {d:.2f} % of 8x8 blocks differ")
    return d, ink


same_drawing(os.path.join(WORK, "unicode-only.pdf"), os.path.join(WORK, "unicode-only.pdf.eps"), "(3,1) font drawn")
same_drawing(os.path.join(WORK, "mac0-unicode.pdf"), os.path.join(WORK, "mac0-unicode.pdf.eps"), "(1,0)+(3,1) font drawn")
same_drawing(os.path.join(WORK, "symbol.pdf"), os.path.join(WORK, "symbol.pdf.eps"), "symbol font drawn")
same_drawing(os.path.join(WORK, "cid20000.pdf"), os.path.join(WORK, "cid20000.pdf.eps"), "CID font drawn")

# Real fonts, embedded whole: as simple fonts (WinAnsi text) and as CIDFontType2 descendants.
REAL = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf",
        "/usr/share/fonts/truetype/liberation2/LiberationSans-Italic.ttf"]
REAL = [f for f in REAL if os.path.exists(f)]
check(len(REAL) >= 2, f"real fonts found: {REAL}")
TEXT = b"Hamburgefonstiv Quick fox 0123 (\\351t\\351) \\200"
for path in REAL:
    base = os.path.basename(path)[:-4]
    data = open(path, "rb").read()
    ttf = TTFont(path)
    order = ttf.getGlyphOrder()
    best = ttf.getBestCmap()
    content = b"BT /F1 24 Tf 10 150 Td (" + TEXT + b") Tj 0 -40 Td (Wavy AVATAR) Tj ET"
    pdf, eps, fonts = convert("real-" + base, data, encoding=b"/Encoding /WinAnsiEncoding", content=content, box=(600, 200))
    check(len(fonts) == 1, f"{base}: one font")
    if fonts:
        check_sfnts(fonts[0], data, base)
        check_names(fonts[0], ttf, base)
        same_drawing(pdf, pdf + ".eps", base + " as a simple font")
    gids = [order.index(best[ord(c)]) for c in "Hamburgefonstiv Quick 0123"]
    scale = 1000.0 / ttf["head"].unitsPerEm
    hmtx = ttf["hmtx"]
    w_all = b"/W [0 [" + b" ".join(b"%d" % round(hmtx[g][0] * scale) for g in order) + b"]]"
    w_map = b"/W [0 [" + b" ".join(b"%d" % round(hmtx[order[g]][0] * scale) for g in [0] + gids) + b"]]"
    show = b"<" + b"".join(b"%04X" % g for g in gids) + b">"
    pdf, eps, fonts = convert("real-cid-" + base, data, simple=False, cid_map=b"Identity", box=(600, 200), widths=w_all,
                              content=b"BT /F1 24 Tf 10 120 Td " + show + b" Tj ET")
    if fonts:
        check(len(fonts[0]["CIDMap"][0]) // 2 == min(len(order), 8192), f"{base}: identity CIDMap")
        same_drawing(pdf, pdf + ".eps", base + " as a CIDFontType2 with /Identity")
    # A stream CIDToGIDMap: CIDs 1, 2, 3 ... stand for the glyphs of the text.
    cmap_stream = b"\0\0" + b"".join(struct.pack(">H", g) for g in gids)
    show = b"<" + b"".join(b"%04X" % (i + 1) for i in range(len(gids))) + b">"
    pdf, eps, fonts = convert("real-cidmap-" + base, data, simple=False, cid_map=cmap_stream, box=(600, 200), widths=w_map,
                              content=b"BT /F1 24 Tf 10 120 Td " + show + b" Tj ET")
    if fonts:
        ids = b"".join(fonts[0]["CIDMap"])
        check(ids == cmap_stream and fonts[0]["CIDCount"] == len(gids) + 1, f"{base}: the CIDMap is the CIDToGIDMap stream")
        same_drawing(pdf, pdf + ".eps", base + " as a CIDFontType2 with a CIDToGIDMap stream")


# ---- TeX Live's documentation --------------------------------------------------------------------

def truetype_pages(pdf, limit):
    """Pages of pdf whose fonts include TrueType or CID TrueType ones (pdffonts per page)."""
    out = []
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    m = re.search(r"Pages:\s+(\d+)", info)
    for page in range(1, min(int(m.group(1)) if m else 0, 12) + 1):
        fonts = subprocess.run(["pdffonts", "-f", str(page), "-l", str(page), pdf], capture_output=True, text=True).stdout
        if re.search(r"\bTrueType\b|CID TrueType", fonts):
            out.append(page)
            if len(out) >= limit:
                break
    return out


DOCS = "/usr/share/doc/texlive-doc"
docs = []
for pattern in ["dvipdfmx/dvipdfmx.pdf", "*/navigator/navigator-doc.pdf", "*/greeknumeral/test-greeknumeral.pdf",
                "dvipdfmx/tug2003-slides.pdf",
                "latex/pgf-periodictable/*.pdf"]:
    docs += sorted(glob.glob(os.path.join(DOCS, pattern)))
pages = []
for pdf in docs:
    for page in truetype_pages(pdf, 3):
        pages.append((pdf, page))
pages = pages[:10]
print("TeX Live pages with TrueType fonts:", [(os.path.basename(p), n) for p, n in pages])
check(len(pages) >= 3, f"TeX Live pages with TrueType fonts: {pages}")
for pdf, page in pages:
    alone = os.path.join(WORK, "doc-%s-%d.pdf" % (os.path.basename(pdf)[:-4], page))
    subprocess.run(["qpdf", "--empty", "--pages", pdf, str(page), "--", alone], check=True, capture_output=True, timeout=300)
    p, eps = vectrix(alone)
    check(p.returncode == 0, f"{alone}: exit {p.returncode}")
    fonts = fonts_of(eps)
    check(fonts, f"{alone}: Type 42 fonts written")
    # The sfnts of each font against the FontFile2 streams of the page (qpdf decodes them).
    j = subprocess.run(["qpdf", "--json", "--json-stream-data=inline", "--decode-level=generalized", alone],
                       capture_output=True, text=True, timeout=300)
    import base64, json
    objs = json.loads(j.stdout)["qpdf"][1]
    files = set()
    for k, o in objs.items():
        v = o.get("value")
        if isinstance(v, dict) and v.get("/FontFile2"):
            s = objs.get("obj:" + v["/FontFile2"], {}).get("stream", {})
            if "data" in s:
                files.add(base64.b64decode(s["data"]))
    for f in fonts:
        data = b"".join(f["sfnts"])
        match = [b for b in files if data in (b, b + b"\0")]
        check(match, f"{alone}: the sfnts of {f['FontName']} are a FontFile2 stream of the page")
        if match:
            check_sfnts(f, match[0], f"{alone} {f['FontName']}")
            t = TTFont(io.BytesIO(match[0]))
            if "cmap" in t and t["cmap"].getcmap(3, 1):
                check_names(f, t, f"{alone} {f['FontName']}")
    same_drawing(alone, alone + ".eps", f"{os.path.basename(pdf)} page {page}")

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
