#!/usr/bin/env python3
"""The /PDF ProcSet (data/texmf/startup/PDFProcSet.ps) drawing vectrix's EPS of real pages, by
Ghostscript (-dSAFER -dEPSCrop, the ProcSet in front) and by pagerender (the ProcSet in its start-up
image), each against Ghostscript drawing the PDF page itself: 100 dpi, gray, 8x8 blocks, at most
0.5 % of them differing by more than 32 levels.  Then made pages: nested forms, inline and masked
images, and hostile content (forms, Type 3 glyphs, pattern cells and calculator functions that
hold "(X) print", quit, file, exec), which must draw without printing or failing the page.

usage: procset_test.py VECTRIX PAGERENDER PROCSET WORKDIR"""
import os, re, struct, subprocess, sys, zlib

VECTRIX, PAGERENDER, PROCSET, WORK = sys.argv[1:5]
os.makedirs(WORK, exist_ok=True)
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:abort_on_error=0", UBSAN_OPTIONS="halt_on_error=1")
DPI = 100
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


# ---- Images ------------------------------------------------------------------------------------

def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P5\s+(?:#[^\n]*\n)?\s*(\d+)\s+(\d+)\s+255\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return w, h, data[m.end():m.end() + w * h]


def read_png_gray(path):
    """A PNG of pagerender (8-bit gray, RGB or RGBA) as gray levels."""
    with open(path, "rb") as f:
        d = f.read()
    i, idat = 8, b""
    while i < len(d):
        n, t = struct.unpack(">I4s", d[i:i + 8])
        body = d[i + 8:i + 8 + n]
        i += 12 + n
        if t == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
        elif t == b"IDAT":
            idat += body
    bpp = {0: 1, 2: 3, 4: 2, 6: 4}[ctype]
    raw, stride = zlib.decompress(idat), w * bpp
    out, prev, p = bytearray(), bytearray(stride), 0
    for _ in range(h):
        f, line = raw[p], bytearray(raw[p + 1:p + 1 + stride])
        p += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1: line[x] = (line[x] + a) & 255
            elif f == 2: line[x] = (line[x] + b) & 255
            elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        prev = line
        if bpp >= 3:
            out += bytes((line[k] * 299 + line[k + 1] * 587 + line[k + 2] * 114) // 1000 for k in range(0, stride, bpp))
        else:
            out += bytes(line[0:stride:bpp])
    return w, h, bytes(out)


def differing(a, b, region=None, block=8):
    """Per cent of blocks whose means differ by more than 32 levels; the pictures are matched at
    their lower left corners (an EPS box is the page's rounded outwards).  region: x0, y0, x1, y1
    in pixels from the top left of the reference b."""
    (w1, h1, p1), (w2, h2, p2) = a, b
    w, h = min(w1, w2), min(h1, h2)
    x0, y0, x1, y1 = region or (0, 0, w, h)
    bad = total = 0
    for by in range(max(y0, h2 - h), min(y1, h2) - block + 1, block):
        for bx in range(x0, min(x1, w) - block + 1, block):
            s1 = s2 = 0
            for y in range(by, by + block):
                r1 = (y - (h2 - h) + (h1 - h)) * w1 + bx
                r2 = y * w2 + bx
                s1 += sum(p1[r1:r1 + block])
                s2 += sum(p2[r2:r2 + block])
            total += 1
            bad += abs(s1 - s2) / (block * block) > 32
    return 100.0 * bad / max(total, 1)


GS = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r%d" % DPI,
      "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4"]


def gs_pdf(pdf, page, out):
    subprocess.run(GS + ["-dFirstPage=%d" % page, "-dLastPage=%d" % page, "-sOutputFile=" + out, pdf],
                   check=True, capture_output=True, timeout=300)
    return read_pgm(out)


def gs_eps(eps, out, procset=True):
    p = subprocess.run(GS + ["-dEPSCrop", "-sOutputFile=" + out] + ([PROCSET] if procset else []) + [eps],
                       capture_output=True, timeout=300)
    text = p.stdout + p.stderr
    return (read_pgm(out) if os.path.exists(out) else None), p.returncode == 0 and b"Error" not in text, text


def pagerender(eps, out):
    p = subprocess.run([PAGERENDER, "-r", str(DPI), "-o", out, eps], capture_output=True, env=ENV, timeout=300)
    check(b"runtime error" not in p.stderr and b"AddressSanitizer" not in p.stderr,
          f"pagerender: sanitizer report on {eps}: {p.stderr[-1500:]!r}")
    ok = p.returncode == 0 and b"ERROR" not in p.stderr
    return (read_png_gray(out) if os.path.exists(out) else None), ok, p.stdout + p.stderr


def vectrix(pdf, page, eps):
    p = subprocess.run([VECTRIX, "-p%d" % page, pdf, eps], capture_output=True, env=ENV, timeout=300)
    check(p.returncode == 0, f"vectrix -p{page} {pdf}: exit {p.returncode} {p.stderr[-500:]!r}")
    check(b"runtime error" not in p.stderr and b"AddressSanitizer" not in p.stderr,
          f"vectrix: sanitizer report on {pdf}: {p.stderr[-1500:]!r}")


# ---- Real pages --------------------------------------------------------------------------------

DOC = "/usr/share/doc/texlive-doc"
rotated = os.path.join(WORK, "rotated.pdf")
if os.path.exists(DOC + "/bibtex/base/btxdoc.pdf"):
    subprocess.run(["qpdf", "--rotate=+90:1", "--pages", DOC + "/bibtex/base/btxdoc.pdf", "1", "--",
                    DOC + "/bibtex/base/btxdoc.pdf", rotated], check=True, capture_output=True)

# (file, page, what it shows, region of the reference to compare or None, pagerender too)
PAGES = [
    (DOC + "/bibtex/base/btxdoc.pdf", 1, "Type 1 text", None, True),
    (DOC + "/lualatex/luagcd/luagcd.pdf", 3, "Type 3 bitmap glyphs (inline image masks)", None, True),
    (DOC + "/latex/robotarm/robotarm.pdf", 1, "tiling pattern", None, True),
    (DOC + "/latex/tikzmarmots/tikzmarmots-doc.pdf", 2, "axial and radial shadings", None, True),
    (DOC + "/latex/hyperref/paper.pdf", 2, "Indexed Flate images", None, False),
    # The page's text is a CFF font, which vectrix defines by name: only the picture is compared.
    (DOC + "/generic/pst-marble/pst-marble-doc.pdf", 66, "DCT image, ICCBased", (200, 140, 640, 580), True),
    (rotated, 1, "a page turned by qpdf --rotate", None, True),
    # CFF fonts converted to Type 1: Type1C (pdfTeX) and CID-keyed Type 0C descendants (LuaTeX).
    (DOC + "/amstex/base/amstinst.pdf", 1, "Type1C text", None, True),
    (DOC + "/latex/realscripts/realscripts.pdf", 1, "CID Type 0C text", None, True),
    (DOC + "/luatex/luaotfload/luaotfload-latex.pdf", 1, "CID Type 0C text, OpenType fonts", None, True),
    (DOC + "/amstex/base/amstinst.pdf", 2, "Type1C text, built-in encodings", None, False),
    (DOC + "/latex/realscripts/realscripts.pdf", 3, "CID Type 0C and Type1C text", None, False),
    (DOC + "/luatex/luaotfload/luaotfload-latex.pdf", 5, "CID Type 0C text, five faces", None, False),
    (DOC + "/luatex/luaotfload/luaotfload-latex.pdf", 10, "CID Type 0C text", None, False),
    # Its text is Times-Roman, not embedded, which pagerender substitutes otherwise.
    (DOC + "/generic/pst-uml/pst-uml-encapsuled-pdf-fig.pdf", 1, "an inline image at page level (ps2pdf)", None, False),
]
# paper.pdf's text is Helvetica, not embedded: pagerender's substitute is not Ghostscript's, so its
# pictures alone are compared there.
PAGERENDER_REGION = {DOC + "/latex/hyperref/paper.pdf": (40, 60, 560, 360)}

for pdf, page, what, region, with_pagerender in PAGES:
    if not os.path.exists(pdf):
        print("skipped (not installed):", pdf)
        continue
    tag = os.path.join(WORK, "%s-%d" % (os.path.basename(pdf)[:-4], page))
    ref = gs_pdf(pdf, page, tag + "-ref.pgm")
    # The peer first: pdftops -eps drawn the same way.
    subprocess.run(["pdftops", "-eps", "-f", str(page), "-l", str(page), pdf, tag + "-peer.eps"],
                   capture_output=True, timeout=300)
    peer, _, _ = gs_eps(tag + "-peer.eps", tag + "-peer.pgm", procset=False)
    vectrix(pdf, page, tag + ".eps")
    got, ok, text = gs_eps(tag + ".eps", tag + "-gs.pgm")
    check(ok and got is not None, f"{what}: Ghostscript on the EPS: {text[-600:]!r}")
    d_gs = differing(got, ref, region) if got else 100.0
    d_peer = differing(peer, ref, region) if peer else -1
    line = f"{os.path.basename(pdf)} p{page} ({what}): Ghostscript {d_gs:.2f} %, pdftops -eps {d_peer:.2f} %"
    check(d_gs <= 0.5, line)
    pagerender_region = PAGERENDER_REGION.get(pdf, region)
    if with_pagerender or pdf in PAGERENDER_REGION:
        got, ok, text = pagerender(tag + ".eps", tag + "-pr.png")
        check(ok and got is not None, f"{what}: pagerender on the EPS: {text[-600:]!r}")
        d_pr = differing(got, ref, pagerender_region) if got else 100.0
        line += f", pagerender {d_pr:.2f} %"
        check(d_pr <= 0.5, line)
    print(line)


# ---- Made pages --------------------------------------------------------------------------------

def make_pdf(path, objects):
    """objects: {number: bytes, or (dict bytes, stream data)}; object 1 is the catalog."""
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        body = objects[n]
        if isinstance(body, tuple):
            d, data = body
            body = d.rstrip()[:-2] + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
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


def page_pdf(name, content, resources, extra):
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
            2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 700 200] /Resources " + resources +
               b" /Contents 4 0 R >>",
            4: (b"<< >>", content)}
    objs.update(extra)
    return make_pdf(os.path.join(WORK, name), objs)


HOSTILE = b"(X) print quit (x) (r) file exec { (X) print } exec systemdict /quit get exec "
# Squares 40 pt wide along y 80..120 at x = 10, 60, 110, ...: each one's gray says what drew it.
content = (b"5 5 l (a) (b) re /Nofont 12 Tf 0.5 0.5 scn 7 Tj 1 2 3 cm 0 g\n"  # operators that fail
           b"q 0.2 g 10 80 40 40 re f Q\n"                      # the page itself, after them
           b"/Fm1 Do\n"                                         # a hostile form: 0.4 at x 60
           b"/Fm2 Do\n"                                         # forms three deep: 0.6 at x 110
           b"q 40 0 0 40 160 80 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x80\x80\x80\x80\nEI Q\n"  # 0.5 at 160
           b"q /Pattern cs /P1 scn 210 80 40 40 re f Q\n"       # a hostile pattern cell: 0 at 210
           b"q /CS1 cs 0.3 sc 260 80 40 40 re f Q\n"            # a checked calculator: 0.7 at 260
           b"q /CS2 cs 0.3 sc 310 80 40 40 re f Q\n"            # a hostile one: no print, no stop
           b"BT /T3 1 Tf 40 0 0 40 360 80 Tm (ab) Tj ET\n"      # glyph a fails, b draws at 410
           b"q 0.9 g 460 80 40 40 re f Q\n"                     # and the page goes on: 0.9 at 460
           b"q 40 0 0 40 510 80 cm /Im1 Do Q\n"                 # a stencil mask image: black half
           b"q 40 0 0 40 560 80 cm /Im2 Do Q\n"                 # a colour-key masked image
           b"q 40 0 0 40 610 80 cm /Im3 Do Q\n"                 # an image with a soft mask
           b"q /CS3 cs 50 0 0 sc 660 80 40 40 re f Q\n"         # Lab: L 50 is sRGB gray 119
           b"/Fm4 Do\n")                                        # a Flate form with an inline image
resources = (b"<< /XObject << /Fm1 5 0 R /Fm2 6 0 R /Im1 12 0 R /Im2 14 0 R /Im3 17 0 R /Fm4 19 0 R >> /Pattern << /P1 8 0 R >>"
             b" /ColorSpace << /CS1 [/Separation /T /DeviceGray 9 0 R] /CS2 [/Separation /U /DeviceGray 10 0 R]"
             b" /CS3 [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] >>"
             b" /Font << /T3 11 0 R >> >>")
extra = {
    5: (b"<< /Type /XObject /Subtype /Form /BBox [0 0 700 200] >>", HOSTILE + b"0.4 g 60 80 40 40 re f"),
    6: (b"<< /Type /XObject /Subtype /Form /BBox [0 0 700 200] /Resources << /XObject << /Fm3 7 0 R >> >> >>",
        b"q /Fm3 Do Q"),
    7: (b"<< /Type /XObject /Subtype /Form /BBox [0 0 700 200] /Matrix [1 0 0 1 100 0] >>",
        b"q 0.6 g 10 80 40 40 re f Q"),
    8: (b"<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 >>",
        HOSTILE + b"0 g 0 0 10 10 re f"),
    9: (b"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", b"{ 1 exch sub }"),
    10: (b"<< /FunctionType 4 /Domain [0 1] /Range [0 1] >>", b"{ (X) print pop 0.5 }"),
    11: b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /FirstChar 97"
        b" /LastChar 98 /Widths [1 1] /Encoding << /Differences [97 /a /b] >> /CharProcs << /a 15 0 R /b 16 0 R >> >>",
    12: (b"<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ImageMask true /BitsPerComponent 1 >>", b"\x40"),
    14: (b"<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8"
         b" /Mask [250 255] >>", b"\x00\xff"),
    15: (b"<< >>", HOSTILE + b"1 0 d0 (a) (b) (c) (d) re f 0 0 1 1 re f"),
    16: (b"<< >>", b"1 0 0 0 1 1 d1 0 0 1 1 re f"),
    17: (b"<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8"
         b" /SMask 18 0 R >>", b"\x00\x00"),
    18: (b"<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>",
         b"\x20\xe0"),
    # Its inline image's binary samples hold "EI" and ">": they are read by their count.
    19: (b"<< /Type /XObject /Subtype /Form /BBox [0 0 700 200] /Filter /FlateDecode >>",
         zlib.compress(b"q 40 0 0 40 10 20 cm BI /W 4 /H 1 /BPC 8 /CS /G ID \x00EI>\nEI Q 0.3 g 60 20 40 40 re f")),
}
made = page_pdf("made.pdf", content, resources, extra)
vectrix(made, 1, made + ".eps")
WANT = [(30, 0.2, "the page"), (80, 0.4, "the hostile form"), (130, 0.6, "forms three deep"),
        (180, 0x80 / 255, "an inline image"), (230, 0.0, "the hostile pattern cell"),
        (280, 0.7, "a checked calculator function"), (380, 1.0, "the failing glyph, not drawn"),
        (430, 0.0, "the glyph after it"), (480, 0.9, "the page after the glyph"),
        (520, 0.0, "a stencil's painted half"), (540, 1.0, "a stencil's unpainted half"),
        (570, 0.0, "a colour-key image's kept sample"), (590, 1.0, "its masked sample"),
        (620, 1.0, "a soft mask below one half"), (640, 0.0, "a soft mask above one half"),
        (680, 119 / 255, "a Lab colour"),
        (15, 0.0, "a Flate form's inline image", 40), (25, 0x45 / 255, "its sample 'E'", 40),
        (80, 0.3, "the form after its inline image", 40)]


# Text state (which outlives ET) with a Type 3 font of square glyphs 40 pt wide (b; a space of no width): character and
# word spacing, TJ adjustments, horizontal scaling, rise, and a clip by text (render mode 7).  A
# pattern cell of more than 64 KiB comes as hex text after "stream"; an uncoloured pattern; a sampled
# (type 0) tint function.
big = b"0 g 0 0 10 10 re f" + b" " * 70000
text = (b"BT /T3 40 Tf 10 80 Td 10 Tc 20 Tw (b b) Tj ET\n"               # squares at 10 and 90
        b"BT /T3 40 Tf 170 80 Td [(b) -500 (b)] TJ ET\n"                # squares at 170 and 230
        b"BT /T3 40 Tf 50 Tz 300 80 Td (bb) Tj 100 Tz ET\n"             # 20 pt wide, at 300 and 320
        b"BT /T3 40 Tf 20 Ts 360 60 Td (b) Tj 0 Ts ET\n"                # risen to y 80
        b"q BT 7 Tr /T3 40 Tf 420 80 Td (b) Tj ET 0.3 g 400 0 100 200 re f Q\n"   # the clip: 420..460
        b"q /Pattern cs /P1 scn 520 80 40 40 re f Q\n"                  # the big cell
        b"q /CSP cs 0.5 /P2 scn 580 80 40 40 re f Q\n"                  # an uncoloured cell in gray 0.5
        b"q /CS4 cs 0.25 sc 640 80 40 40 re f Q\n"                      # a sampled tint function
        b"q 20 0 0 40 680 80 cm /FmBig Do Q\n")                          # a form's image of 70 KB
text_pdf = page_pdf("text.pdf", text, b"<< /Font << /T3 11 0 R >> /Pattern << /P1 8 0 R /P2 9 0 R >>"
                    b" /ColorSpace << /CSP [/Pattern /DeviceGray] /CS4 [/Separation /S /DeviceGray 10 0 R] >>"
                    b" /XObject << /FmBig 12 0 R >> >>",
                    {8: (b"<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 >>", big),
                     9: (b"<< /PatternType 1 /PaintType 2 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 >>",
                         b"1 0 0 rg 0 0 10 10 re f"),
                     10: (b"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>", b"\x00\xff"),
                     12: (b"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /ImBig 13 0 R >> >> >>",
                          b"/ImBig Do"),
                     13: (b"<< /Type /XObject /Subtype /Image /Width 256 /Height 274 /ColorSpace /DeviceGray"
                          b" /BitsPerComponent 8 >>", b"\x40" * (256 * 274)),
                     11: b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] /FirstChar 32"
                         b" /LastChar 98 /Encoding << /Differences [32 /space 98 /b] >> /CharProcs << /b 16 0 R /space 17 0 R >> >>",
                     16: (b"<< >>", b"1 0 0 0 1 1 d1 0 0 1 1 re f"), 17: (b"<< >>", b"0 0 d0")})
vectrix(text_pdf, 1, text_pdf + ".eps")
with open(text_pdf + ".eps", "rb") as f:
    check(b"\nstream\n" in f.read(), "the big pattern cell goes as hex text after stream")
WANT_TEXT = [(30, 0.0, "the first square"), (70, 1.0, "character and word spacing"), (110, 0.0, "after the space"),
             (190, 0.0, "TJ's first square"), (220, 1.0, "TJ's adjustment"), (250, 0.0, "after it"),
             (310, 0.0, "a square at half width"), (330, 0.0, "the next at half width"), (350, 1.0, "and no more"),
             (380, 0.0, "a risen square"), (410, 1.0, "outside the text clip"), (440, 0.3, "inside it"),
             (480, 1.0, "outside it again"), (540, 0.0, "the big pattern cell"),
             (600, 0.5, "an uncoloured cell"), (660, 0.25, "a sampled function"),
             (690, 0x40 / 255, "a form's image held as chunks of hex text")]

for name, eps, want in [("the made page", made + ".eps", WANT), ("the text page", text_pdf + ".eps", WANT_TEXT)]:
    for who, (picture, ok, out) in [("Ghostscript", gs_eps(eps, eps + "-gs.pgm")),
                                     ("pagerender", pagerender(eps, eps + "-pr.png"))]:
        check(ok and picture is not None, f"{who} on {name}: {out[-800:]!r}")
        check(b"X" not in re.sub(rb"(WARNING|INFO)[^\n]*\n", b"", out), f"{who}: the hostile content printed: {out[-400:]!r}")
        if picture is None:
            continue
        w, h, pixels = picture
        for x, gray, what, *at in want:
            level = pixels[int((200 - (at[0] if at else 100)) * DPI / 72) * w + int(x * DPI / 72)]
            check(abs(level - gray * 255) <= 16, f"{who}, {name}: {what}: gray {level}, not {gray * 255:.0f}")
        print(f"{who}: {name} checked")

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
