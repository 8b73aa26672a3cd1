"""Real documents through both PDF paths against their peers.

    realdocs_test.py PAGERENDER WORKDIR

- TeX Live's sample2e.tex and small2e.tex and a page of displayed maths through latex, then
  pagerender -o against dvipdfmx: qpdf --check clean, every font embedded, subset, Type 1 and with
  a ToUnicode map, the lines pdftotext gives the peer's, pages drawn by pdftoppm as the peer's;
- the same DVI files through dvips, then pagerender -o of the PostScript against ps2pdf: every
  font embedded (those the file carries, CMSY10 among them), the text the peer's; printed, Type 1
  fonts and pages drawn as the peer's;
- a groff manual page and an enscript listing through pagerender -o and through the printer
  path (--pdf) against ps2pdf: qpdf --check, fonts embedded (with /Widths in every font
  dictionary of -o), the peer's text with its words where the peer's words are (readers space
  text by the widths), pages drawn alike, the printed file at most 4 times the peer's size;
- a TrueType font as a Type 42 font in PostScript to PDF, PostScript and SVG, and Ghostscript's
  TrueType PDF through pdftops and back: drawn as Ghostscript draws the source, text size in points;
  printed, a TrueType subset;
- the printer keeps lines thinner than a pixel as wide as they are;
- a CMYK EPS in a LaTeX page keeps its colours as DeviceCMYK components;
- Separation and DeviceN colours give Ghostscript the plates of ps2pdf's PDF;
- a PNG and a JPEG shown again (twice on a page, on the next) through graphicx's dvipdfmx
  driver are one image object each, drawn as dvipdfmx's pages.
"""
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import unicodedata
import zlib

PAGERENDER, WORK = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "..", "..", "..", "testsupport", "pagecompare.py")
FAILURES = []


def fail(text):
    FAILURES.append(text)
    print("FAIL:", text)


def run(cmd, check=True, timeout=180):
    r = subprocess.run(cmd, cwd=WORK, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if check and r.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (cmd, r.returncode, r.stderr.decode(errors="replace")[-2000:]))
    return r


def path(name):
    return os.path.join(WORK, name)


def qpdf_clean(pdf):
    r = run(["qpdf", "--check", path(pdf)], check=False)
    if r.returncode != 0:
        fail("%s: qpdf --check: %s" % (pdf, r.stdout.decode(errors="replace")[-400:]))


def fonts(pdf):
    rows = []
    for line in run(["pdffonts", path(pdf)]).stdout.decode().splitlines()[2:]:
        m = re.match(r"(\S+)\s+(Type 1C|Type 1|TrueType|Type 3|CID \S+|\S+)\s+(\S+)\s+(yes|no)\s+(yes|no)\s+(yes|no)", line)
        if m:
            rows.append({"name": m.group(1), "type": m.group(2), "emb": m.group(4), "sub": m.group(5), "uni": m.group(6)})
    return rows


# The big operators of the maths extension font: the peers write some of them as the letter that
# their glyph's code has (summationdisplay is P) where this writer maps them all.
BIG_OPERATORS = str.maketrans({"\u2211": "P", "\u220f": "Y", "\u222b": "Z", "\u222e": "I"})


def lines(pdf):
    """The text lines, ligatures and accents folded; sorted, as readers order lines by their own
    rules from the fonts' ascent and descent."""
    text = run(["pdftotext", "-enc", "UTF-8", path(pdf), "-"]).stdout.decode("utf-8", errors="replace")
    text = unicodedata.normalize("NFKC", text).translate(BIG_OPERATORS)
    return sorted(l.strip() for l in text.splitlines() if l.strip())


def peer_lines(pdf):
    """lines() for a comparison with dvipdfmx, which gives the sized delimiters of the maths
    extension font no characters (a reader shows their codes, control characters): without
    control characters and without lines of one delimiter alone."""
    out = ("".join(c for c in l if ord(c) >= 32).strip() for l in lines(pdf))
    return [l for l in out if l and l not in ("(", ")", "[", "]", "{", "}")]


def joined(pdf):
    """The text without its spaces and line breaks: a reader guesses both from the gaps between
    glyphs, which differ with the fonts' kinds (the printer's fonts are Type 3)."""
    return "".join("".join(lines(pdf)).split())


def words(pdf, page=1):
    """(text, xMin, yMin) of the words of a page."""
    out = run(["pdftotext", "-bbox", "-f", str(page), "-l", str(page), path(pdf), "-"]).stdout.decode("utf-8", errors="replace")
    return [(unicodedata.normalize("NFKC", m.group(3)), float(m.group(1)), float(m.group(2)))
            for m in re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)"[^>]*>([^<]*)</word>', out)]


def same_places(ours, peer, tag, tolerance=1.5, height=5, share=50):
    """Every word of the peer's page is found among ours at the same place."""
    missing = []
    for text, x, y in peer:
        # The box's top comes from the font's ascent (or a Type 3 font's box), which writers take
        # from different sources.
        if not any(t == text and abs(a - x) <= tolerance and abs(b - y) <= height for t, a, b in ours):
            missing.append((text, round(x, 1), round(y, 1)))
    if len(missing) > len(peer) // share:
        fail("%s: %d of %d words not where the peer has them, first %s" % (tag, len(missing), len(peer), missing[:6]))


def widths_everywhere(pdf):
    qdf = path(pdf + ".qdf")
    run(["qpdf", "--qdf", "--object-streams=disable", path(pdf), qdf])
    data = open(qdf, "rb").read()
    for m in re.finditer(rb"<<((?:(?!>>\n).)*?/Type /Font\n(?:(?!endobj).)*?)endobj", data, re.S):
        body = m.group(1)
        if b"/Subtype /Type3" not in body and b"/Widths" not in body:
            fail("%s: a font dictionary without /Widths: %r" % (pdf, body[:160]))


def draw(pdf, stem, dpi=72):
    for old in glob.glob(path(stem + "-[0-9]*.png")):
        os.remove(old)
    run(["pdftoppm", "-r", str(dpi), "-f", "1", "-l", "1", "-png", path(pdf), path(stem)])
    return glob.glob(path(stem + "-[0-9]*.png"))[0]


def same_pixels(a, b, tag, bound=0.5):
    r = run([sys.executable, COMPARE, "--compare", a, b, "--block", "8", "--bound", str(bound)], check=False)
    print(tag, r.stdout.decode().strip())
    if r.returncode != 0:
        fail("%s: %s" % (tag, r.stdout.decode().strip() or r.stderr.decode()[-300:]))


def pagerender(*args):
    r = run([PAGERENDER] + list(args), check=False)
    if r.returncode != 0:
        fail("pagerender %s: exit %d: %s" % (" ".join(args), r.returncode, r.stderr.decode(errors="replace")[-400:]))
    return r.returncode == 0


MATHS = r"""\documentclass{article}\usepackage{amsmath}\begin{document}
\section{Sums and integrals}
For $n\ge1$ we have $\sum_{k=1}^n k=\frac{n(n+1)}{2}$ and
\[ \int_0^\infty e^{-x^2}\,dx=\frac{\sqrt\pi}{2},\qquad
   \prod_{p\ \mathrm{prime}}\frac{1}{1-p^{-s}}=\zeta(s). \]
\begin{align}
  \nabla\times\mathbf{E} &= -\frac{\partial\mathbf{B}}{\partial t}, &
  \oint_{\partial\Sigma}\mathbf{B}\cdot d\boldsymbol{\ell} &= \mu_0 I.
\end{align}
Greek $\alpha\beta\gamma\delta\epsilon$, relations $a\le b\ne c\approx d$, $f'(x)$, arrows
$f\colon A\to B$, and a matrix $\begin{pmatrix}a&b\\c&d\end{pmatrix}$.
\end{document}
"""

CMYK_EPS = """%!PS-Adobe-3.0 EPSF-3.0
%%BoundingBox: 0 0 100 50
0.1 0.6 0.9 0.05 setcmykcolor 0 0 50 50 rectfill
0 0 0 1 setcmykcolor 50 0 50 50 rectfill
%%EOF
"""

# cm-super's fonts, whose FullName ("Computer Modern Roman") is not their PostScript name.
T1_TEX = r"""\documentclass{article}\usepackage[T1]{fontenc}\begin{document}
T1 text: K\"oln, Stra\ss e, gar\c{c}on, \textit{italic} and \textbf{bold}.
\end{document}
"""

CMYK_TEX = r"""\documentclass{article}\usepackage{graphicx}\pagestyle{empty}\begin{document}
\includegraphics{cmyk.eps}
\end{document}
"""

TYPE42_PAGE = """
/DejaVuSans findfont 24 scalefont setfont 72 700 moveto (Hello TrueType) show
/DejaVuSans findfont 12 scalefont setfont 72 650 moveto (Smaller text, kerning AVAT) show
showpage
"""


def latex_documents():
    docs = []
    for name in ("sample2e.tex", "small2e.tex"):
        source = run(["kpsewhich", name]).stdout.decode().strip()
        shutil.copy(source, path(name))
        docs.append(name[:-4])
    open(path("maths.tex"), "w").write(MATHS)
    docs.append("maths")
    open(path("t1text.tex"), "w").write(T1_TEX)
    docs.append("t1text")
    for doc in docs:
        run(["latex", "-interaction=batchmode", doc + ".tex"])
    return docs


def dvi_to_pdf(docs):
    for doc in docs:
        run(["dvipdfmx", "-q", "-p", "letter", "-o", doc + "-peer.pdf", doc + ".dvi"])
        if not pagerender("-o", doc + ".pdf", doc + ".dvi"):
            continue
        qpdf_clean(doc + ".pdf")
        rows = fonts(doc + ".pdf")
        if len(rows) < 3:
            fail("%s.pdf: fonts %s" % (doc, rows))
        for row in rows:
            if row["type"] != "Type 1" or (row["emb"], row["sub"], row["uni"]) != ("yes", "yes", "yes"):
                fail("%s.pdf: font %s" % (doc, row))
        # Fonts are named by their PostScript names, as dvipdfmx names them (SFRM1000, CMR10).
        untagged = lambda rs: sorted(set(re.sub(r"^[A-Z]{6}\+", "", r["name"]) for r in rs))
        if untagged(rows) != untagged(fonts(doc + "-peer.pdf")):
            fail("%s.pdf: font names %s, dvipdfmx's %s" % (doc, untagged(rows), untagged(fonts(doc + "-peer.pdf"))))
        if peer_lines(doc + ".pdf") != peer_lines(doc + "-peer.pdf"):
            ours, peer = peer_lines(doc + ".pdf"), peer_lines(doc + "-peer.pdf")
            fail("%s.pdf: text differs from dvipdfmx's: %s" % (doc, [l for l in ours if l not in peer][:4] +
                                                               ["|"] + [l for l in peer if l not in ours][:4]))
        same_pixels(draw(doc + ".pdf", doc), draw(doc + "-peer.pdf", doc + "-peer"), doc + ".pdf")
        sizes = (os.path.getsize(path(doc + ".pdf")), os.path.getsize(path(doc + "-peer.pdf")))
        print("%s: %d bytes, dvipdfmx %d bytes" % (doc, sizes[0], sizes[1]))


def dvips_to_pdf(docs):
    for doc in docs[:2]:
        run(["dvips", "-q", "-o", doc + ".ps", doc + ".dvi"])
        run(["ps2pdf", doc + ".ps", doc + "-gs.pdf"])
        if not pagerender("-o", doc + "-ps.pdf", doc + ".ps"):
            continue
        qpdf_clean(doc + "-ps.pdf")
        rows = fonts(doc + "-ps.pdf")
        names = [re.sub(r"^[A-Z]{6}\+", "", row["name"]) for row in rows]
        if "CMSY10" not in names:
            fail("%s-ps.pdf: CMSY10 missing: %s" % (doc, rows))
        for row in rows:
            if row["emb"] != "yes":
                fail("%s-ps.pdf: a font of the file is not embedded: %s" % (doc, row))
        if lines(doc + "-ps.pdf") != lines(doc + "-gs.pdf"):
            ours, peer = lines(doc + "-ps.pdf"), lines(doc + "-gs.pdf")
            fail("%s-ps.pdf: text differs from ps2pdf's: %s" % (doc, [l for l in ours if l not in peer][:4] +
                                                                ["|"] + [l for l in peer if l not in ours][:4]))
        same_places(words(doc + "-ps.pdf"), words(doc + "-gs.pdf"), doc + "-ps.pdf")
        # Printed, the fonts the file carries stay Type 1 fonts and its pages draw as the peer's.
        printed = doc + "-ps-printed.pdf"
        if pagerender("--pdf", printed, doc + ".ps"):
            qpdf_clean(printed)
            rows = fonts(printed)
            names = set(re.sub(r"^[A-Z]{6}\+", "", row["name"]) for row in rows)
            if "CMSY10" not in names or any(row["type"] != "Type 1" or row["emb"] != "yes" for row in rows):
                fail("%s: fonts %s" % (printed, rows))
            same_pixels(draw(printed, doc + "-ps-printed"), draw(doc + "-gs.pdf", doc + "-gs"), printed)
            size, peer_size = os.path.getsize(path(printed)), os.path.getsize(path(doc + "-gs.pdf"))
            print("%s: printer path %d bytes, ps2pdf %d bytes" % (doc, size, peer_size))


def same_text(pdf, writers):
    ours, theirs = joined(pdf), joined(writers)
    if ours != theirs:
        at = next((i for i in range(min(len(ours), len(theirs))) if ours[i] != theirs[i]), 0)
        fail("%s: text differs from %s's at %r | %r" % (pdf, writers, ours[at:at + 40], theirs[at:at + 40]))


def printed_maths():
    """The maths fonts' glyph names (prime, lessequal, the sized delimiters of the extension font)
    give the characters of their text, printed as by the PDF writer, and no control characters."""
    run(["dvips", "-q", "-o", "maths.ps", "maths.dvi"])
    if not (pagerender("-o", "maths-ps.pdf", "maths.ps") and pagerender("--pdf", "maths-printed.pdf", "maths.ps")):
        return
    text = "".join(lines("maths-ps.pdf"))
    bad = sorted(set(c for c in text if ord(c) < 32))
    if bad:
        fail("maths-ps.pdf: control characters %r in the text" % bad)
    for want in ("\u2032", "\u2264", "(1)"):
        if want not in text:
            fail("maths-ps.pdf: no %r in the text" % want)
    same_text("maths-printed.pdf", "maths-ps.pdf")


def program_postscript():
    made = []
    manual = "/usr/share/man/man1/ls.1.gz"
    if shutil.which("groff") and os.path.exists(manual):
        run(["sh", "-c", "zcat %s | groff -man -Tps > man.ps" % manual])
        made.append("man")
    if shutil.which("enscript"):
        run(["enscript", "-q", "-p", "listing.ps", "-Ec", "--color=0", os.path.join(HERE, "pdftest.h")])
        made.append("listing")
    for stem in made:
        run(["ps2pdf", stem + ".ps", stem + "-gs.pdf"])
        peer_png = draw(stem + "-gs.pdf", stem + "-gs")
        if pagerender("-o", stem + ".pdf", stem + ".ps"):
            qpdf_clean(stem + ".pdf")
            # (enscript loads its italic inside a page's save under a name of its own: that font is
            # not found again at the end of the document.)
            for row in fonts(stem + ".pdf"):
                if row["emb"] != "yes" and stem != "listing":
                    fail("%s.pdf: font not embedded: %s" % (stem, row))
            widths_everywhere(stem + ".pdf")
            if lines(stem + ".pdf") != lines(stem + "-gs.pdf"):
                fail("%s.pdf: text differs from ps2pdf's" % stem)
            same_places(words(stem + ".pdf"), words(stem + "-gs.pdf"), stem + ".pdf")
            same_pixels(draw(stem + ".pdf", stem), peer_png, stem + ".pdf")
        # The printer path: a PDF file that the readers take and that draws as the peer's, its
        # glyphs text in embedded fonts of the source's own type (glyph paths made it 35 times
        # the peer's size, glyphs of Type 3 fonts 1.3 times).
        printed = stem + "-printed.pdf"
        if pagerender("--pdf", printed, stem + ".ps"):
            qpdf_clean(printed)
            same_pixels(draw(printed, stem + "-printed"), peer_png, printed)
            rows = fonts(printed)
            if not rows or any(row["emb"] != "yes" or row["type"] != "Type 1" for row in rows):
                fail("%s: fonts %s" % (printed, rows))
            if sorted(joined(printed)) != sorted(joined(stem + "-gs.pdf")):
                ours, peer = joined(printed), joined(stem + "-gs.pdf")
                fail("%s: text differs from ps2pdf's: %s" % (printed, sorted(set(ours) ^ set(peer))))
            # (The boxes of its Type 3 fonts are the glyphs' own: taller than the peer's; a reader
            # splits words at other gaps, "[OPTION ]" for "[OPTION]".)
            same_places(words(printed), words(stem + "-gs.pdf"), printed, height=9, share=20)
            size, peer_size = os.path.getsize(path(printed)), os.path.getsize(path(stem + "-gs.pdf"))
            print("%s: printer path %d bytes, ps2pdf %d bytes" % (stem, size, peer_size))
            if size > 4 * peer_size:
                fail("%s: %d bytes, ps2pdf's %d" % (printed, size, peer_size))


def type42():
    ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
    if not (os.path.exists(ttf) and shutil.which("ttftotype42")):
        print("SKIP: no DejaVuSans or ttftotype42")
        return
    run(["ttftotype42", ttf, "dejavu.t42"])
    open(path("t42.ps"), "w").write("%!PS\n" + open(path("dejavu.t42"), encoding="latin-1").read() + TYPE42_PAGE)
    gs = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sPAPERSIZE=letter", "-dFIXEDMEDIA"]
    run(gs + ["-sDEVICE=png16m", "-r72", "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dGridFitTT=0",
              "-o", path("t42-src.png"), "t42.ps"])
    if pagerender("-o", "t42.pdf", "t42.ps"):
        qpdf_clean("t42.pdf")
        rows = fonts("t42.pdf")
        if not rows or rows[0]["type"] != "TrueType" or rows[0]["emb"] != "yes":
            fail("t42.pdf: fonts %s" % rows)
        run(gs + ["-sDEVICE=png16m", "-r72", "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dGridFitTT=0",
                  "-o", path("t42-pdf.png"), "t42.pdf"])
        same_pixels(path("t42-pdf.png"), path("t42-src.png"), "t42.pdf")
    if pagerender("-o", "t42out.ps", "t42.ps"):
        run(gs + ["-sDEVICE=png16m", "-r72", "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dGridFitTT=0",
                  "-o", path("t42-ps.png"), "t42out.ps"])
        same_pixels(path("t42-ps.png"), path("t42-src.png"), "t42out.ps")
    if pagerender("-o", "t42.svg", "t42.ps"):
        svg = open(sorted(glob.glob(path("t42*.svg")))[0]).read()
        sizes = sorted(set(re.findall(r'font-size="([\d.]+)"', svg)))
        if sizes != ["12", "24"]:
            fail("t42.svg: font sizes %s" % sizes)
    # Ghostscript's TrueType PDF through pdftops (odd sfnts strings with a padding byte) and back.
    run(gs + ["-sDEVICE=pdfwrite", "-o", path("t42-gs.pdf"), "t42.ps"])
    run(["pdftops", "t42-gs.pdf", "t42-back.ps"])
    if pagerender("-o", "t42-back.pdf", "t42-back.ps"):
        qpdf_clean("t42-back.pdf")
        # Ghostscript's subset and the whole font of pdftops are drawn with their own hints.
        same_pixels(draw("t42-back.pdf", "t42-back"), draw("t42-gs.pdf", "t42-gs"), "t42-back.pdf", 1.0)
        if run(["pdftotext", path("t42-back.pdf"), "-"]).stdout.decode().split()[:2] != ["Hello", "TrueType"]:
            fail("t42-back.pdf: text lost")
    # The printer path prints the Type 42 font as a TrueType font.
    if pagerender("--pdf", "t42-printed.pdf", "t42.ps"):
        qpdf_clean("t42-printed.pdf")
        rows = fonts("t42-printed.pdf")
        if not rows or any(row["type"] != "TrueType" or row["emb"] != "yes" or row["sub"] != "yes" for row in rows):
            fail("t42-printed.pdf: fonts %s" % rows)
        if run(["pdftotext", path("t42-printed.pdf"), "-"]).stdout.decode().split()[:2] != ["Hello", "TrueType"]:
            fail("t42-printed.pdf: text lost")
        run(gs + ["-sDEVICE=png16m", "-r72", "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dGridFitTT=0",
                  "-o", path("t42-printed.png"), "t42-printed.pdf"])
        same_pixels(path("t42-printed.png"), path("t42-src.png"), "t42-printed.pdf")


# A copy of a URW font whose A and B charstrings are junk, then the font itself.
BROKEN_FONT = """%!PS
/NimbusRoman-Regular findfont dup length dict begin
  { 1 index /FID ne { def } { pop pop } ifelse } forall
  /CharStrings CharStrings dup length 2 add dict copy def
  CharStrings /A (\\377\\377\\377\\377\\377\\377\\377\\377\\377\\377\\377\\377) put
  CharStrings /B <8b8b0d0e> put
  /FontName /Broken def
  currentdict end /Broken exch definefont pop
/Broken findfont 24 scalefont setfont 72 700 moveto (ABCDE) show
/NimbusRoman-Regular findfont 24 scalefont setfont 72 650 moveto (After the broken font) show
showpage
"""


def broken_font_printed():
    """Printing a font whose charstrings are junk loses neither the page nor the text after it."""
    open(path("broken.ps"), "w").write(BROKEN_FONT)
    if not pagerender("--pdf", "broken.pdf", "broken.ps"):
        return
    qpdf_clean("broken.pdf")
    text = run(["pdftotext", path("broken.pdf"), "-"]).stdout.decode()
    if "After the broken font" not in text or "CDE" not in text:
        fail("broken.pdf: text %r" % text)


HAIRLINES = """%!PS
0.1 setlinewidth 72 72 moveto 300 72 lineto stroke
0 setlinewidth 72 100 moveto 300 100 lineto stroke
0.4 setlinewidth 72 130 moveto 300 130 lineto stroke
showpage
"""


def hairlines():
    """The printer keeps lines thinner than a pixel as wide as they are; 0 is one printer dot."""
    open(path("hair.ps"), "w").write(HAIRLINES)
    if not pagerender("--pdf", "hair.pdf", "hair.ps"):
        return
    run(["qpdf", "--qdf", "--object-streams=disable", path("hair.pdf"), path("hair.qdf")])
    widths = re.findall(rb"^([\d.]+) w$", open(path("hair.qdf"), "rb").read(), re.M)
    if widths != [b"0.1", b"0.24", b"0.4"]:
        fail("hair.pdf: line widths %s" % widths)


def cmyk():
    open(path("cmyk.eps"), "w").write(CMYK_EPS)
    open(path("cmyk.tex"), "w").write(CMYK_TEX)
    run(["latex", "-interaction=batchmode", "cmyk.tex"])
    if not pagerender("-o", "cmyk.pdf", "cmyk.dvi"):
        return
    qpdf_clean("cmyk.pdf")
    run(["qpdf", "--qdf", "--object-streams=disable", path("cmyk.pdf"), path("cmyk.qdf")])
    content = open(path("cmyk.qdf"), "rb").read()
    for want in (rb"0\.1 0\.6 0\.9 0\.05\s+k", rb"0 0 0 1\s+k"):
        if not re.search(want, content):
            fail("cmyk.pdf: no %s in the content" % want.decode())


# Spot colours: a Separation space with a calculator transform, one whose transform calls a
# procedure of the document (sampled in PDF), a DeviceN space of two process colorants and a
# varnish, an axial shading and an image of the first spot colour, and an image of the DeviceN
# space (its samples are tints, not RGB).
SPOT = """%!PS
<< /PageSize [200 100] >> setpagedevice
[/Separation (PANTONE 185 C) /DeviceCMYK {dup 0 mul exch dup 0.91 mul exch dup 0.76 mul exch 0 mul}] setcolorspace
0.8 setcolor 10 10 50 50 rectfill
/halftint {0.5 mul} def
[/Separation /Gold /DeviceRGB {halftint dup 1 exch sub exch dup 1 exch sub exch pop 1 exch sub 0.2 exch}] setcolorspace
1 setcolor 70 10 50 50 rectfill 0.4 setcolor 70 65 50 30 rectfill
[/DeviceN [/Cyan /Magenta /Varnish] /DeviceCMYK {3 1 roll 0 0 5 -1 roll pop}] setcolorspace
0.3 0.7 0.5 setcolor 130 10 50 50 rectfill
gsave 10 65 50 30 rectclip
<< /ShadingType 2 /Coords [10 0 60 0] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>
   /ColorSpace [/Separation (PANTONE 185 C) /DeviceCMYK {dup 0 mul exch dup 0.91 mul exch dup 0.76 mul exch 0 mul}]
>> shfill grestore
gsave 130 65 translate 50 30 scale
[/Separation (PANTONE 185 C) /DeviceCMYK {dup 0 mul exch dup 0.91 mul exch dup 0.76 mul exch 0 mul}] setcolorspace
<< /ImageType 1 /Width 4 /Height 1 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [4 0 0 1 0 0]
   /DataSource <004080FF> >> image grestore
gsave 182 10 translate 16 80 scale
[/DeviceN [/Cyan /Magenta /Varnish] /DeviceCMYK {3 1 roll 0 0 5 -1 roll pop}] setcolorspace
<< /ImageType 1 /Width 1 /Height 2 /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [1 0 0 2 0 0]
   /DataSource <FF0000 00FF80> >> image grestore
showpage
"""


def plates(pdf, stem):
    """Ghostscript's separations of the PDF: {colorant: 8-bit plate}."""
    run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=tiffsep", "-r36", "-sOutputFile=" + path(stem + ".tif"),
         path(pdf)])
    found = {}
    for f in glob.glob(path(stem + "(*).tif")):
        found[f[len(path(stem)) + 1:-5]] = f
    return found


def spot_colours():
    """Separation and DeviceN colours stay spot colours in PDF: Ghostscript separates our PDF into
    the plates it makes of ps2pdf's, with the same tints on them."""
    open(path("spot.ps"), "w").write(SPOT)
    if not pagerender("-o", "spot.pdf", "spot.ps"):
        return
    qpdf_clean("spot.pdf")
    run(["ps2pdf", "spot.ps", "spot-peer.pdf"])
    ours, peer = plates("spot.pdf", "spot"), plates("spot-peer.pdf", "spot-peer")
    if sorted(ours) != sorted(peer):
        fail("spot.pdf: separations %s, the peer's %s" % (sorted(ours), sorted(peer)))
        return
    run(["qpdf", "--qdf", "--object-streams=disable", path("spot.pdf"), path("spot.qdf")])
    if not re.search(rb"/ColorSpace \d+ 0 R\s[^>]*/ShadingType 2", open(path("spot.qdf"), "rb").read()):
        fail("spot.pdf: the shading is not written in its Separation space")
    try:
        from PIL import Image, ImageChops
    except ImportError:
        print("SKIP: the plates' tints (no PIL)")
        return
    for name in sorted(ours):
        a, b = Image.open(ours[name]).convert("L"), Image.open(peer[name]).convert("L")
        if a.size != b.size:
            fail("spot.pdf: plate %s is %s, the peer's %s" % (name, a.size, b.size))
            continue
        worst = ImageChops.difference(a, b).getextrema()[1]
        print("spot plate", name, "largest difference", worst)
        if worst > 3:
            fail("spot.pdf: plate %s differs from the peer's by up to %d of 255" % (name, worst))


# A gray image of 2 x 1 samples painted through a 4 x 2 checkerboard mask (ImageType 3).
MASKED = """%!PS
<< /PageSize [200 100] >> setpagedevice
0 1 0 setrgbcolor 0 0 200 100 rectfill
gsave 200 100 scale /DeviceGray setcolorspace << /ImageType 3 /InterleaveType 3
 /DataDict << /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 1] /ImageMatrix [2 0 0 1 0 0]
   /DataSource <0080> >>
 /MaskDict << /ImageType 1 /Width 4 /Height 2 /BitsPerComponent 1 /Decode [0 1] /ImageMatrix [4 0 0 2 0 0]
   /DataSource <50a0> >> >> image grestore showpage
"""


def masked_images():
    """An ImageType 3 image keeps its mask in PDF: a stencil mask at the mask's resolution."""
    open(path("masked.ps"), "w").write(MASKED)
    if not pagerender("-o", "masked.pdf", "masked.ps"):
        return
    qpdf_clean("masked.pdf")
    run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r72", "-sOutputFile=" + path("masked-gs.png"),
         path("masked.ps")])
    same_pixels(draw("masked.pdf", "masked"), path("masked-gs.png"), "masked.pdf", bound=0)


TINT_IMAGES = """%!PS
<< /PageSize [200 100] >> setpagedevice
gsave 10 10 translate 50 80 scale
[/DeviceN [/Spot1 /Spot2] /DeviceRGB {1 exch sub exch 1 exch sub 0.5}] setcolorspace
<< /ImageType 1 /Width 2 /Height 2 /BitsPerComponent 8 /Decode [0 1 0 1] /ImageMatrix [2 0 0 2 0 0]
   /DataSource <00FFFF00 80804040> >> image grestore
gsave 70 10 translate 50 80 scale
[/DeviceN [/A /B /C] /DeviceRGB {0.5 mul 3 1 roll}] setcolorspace
<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /ImageMatrix [2 0 0 1 0 0]
   /DataSource <FF00FF 20FF00> >> image grestore
gsave 130 10 translate 50 80 scale
[/DeviceN [/A /B /C /D] /DeviceRGB {4 1 roll pop pop pop 1 exch sub dup 0}] setcolorspace
<< /ImageType 1 /Width 2 /Height 1 /BitsPerComponent 4 /Decode [0 1 0 1 0 1 0 1] /ImageMatrix [2 0 0 1 0 0]
   /DataSource <000F0008> >> image grestore
showpage
"""


def tint_images():
    """Images of DeviceN spaces of two, three and four colorants show their tint transform's
    colours on the screen, in PDF (which keeps the space) and in PostScript, as Ghostscript shows
    the program."""
    open(path("tints.ps"), "w").write(TINT_IMAGES)
    gs = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r72"]
    run(gs + ["-o", path("tints-gs.png"), path("tints.ps")])
    if pagerender("-r", "72", "-o", "tints-screen.png", "tints.ps"):
        same_pixels(path("tints-screen.png"), path("tints-gs.png"), "tints on the screen", bound=0)
    if pagerender("-o", "tints.pdf", "tints.ps"):
        run(["qpdf", "--qdf", "--object-streams=disable", path("tints.pdf"), path("tints.qdf")])
        if not re.search(rb"/DeviceN\s*\[\s*/Spot1\s*/Spot2\s*\]", open(path("tints.qdf"), "rb").read()):
            fail("tints.pdf: the two-colorant image lost its DeviceN space")
        run(gs + ["-o", path("tints-pdf.png"), path("tints.pdf")])
        same_pixels(path("tints-pdf.png"), path("tints-gs.png"), "tints.pdf", bound=0)
    if pagerender("-o", "tints-out.ps", "tints.ps"):
        run(gs + ["-o", path("tints-ps.png"), path("tints-out.ps")])
        same_pixels(path("tints-ps.png"), path("tints-gs.png"), "tints-out.ps", bound=0)


PICTURES_TEX = r"""\documentclass{article}\usepackage[dvipdfmx]{graphicx}\pagestyle{empty}\begin{document}
\includegraphics[width=3cm]{pic.png} \includegraphics[width=2cm]{pic.png} \includegraphics[width=3cm]{pic.jpg}
\newpage
\includegraphics[width=4cm]{pic.png} \includegraphics{pic.jpg}
\end{document}
"""


def png_file(name, width, height):
    """An RGB PNG of a diagonal over a colour ramp."""
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in
                                   ((0, 0, 255) if x % height == y else (200, x * 4 % 256, y * 6 % 256)))
                    for y in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    with open(path(name), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def repeated_pictures():
    """A PNG shown twice on a page and again on the next, a JPEG on both: one image object each,
    every showing naming it; the file checks clean and draws as dvipdfmx's."""
    png_file("pic.png", 60, 40)
    run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=jpeg", "-g60x40", "-o", path("pic.jpg"), "-c",
         "0.8 0.1 0.2 setrgbcolor 0 0 60 40 rectfill 0 0 1 setrgbcolor 0 0 moveto 60 40 lineto stroke showpage"])
    open(path("pictures.tex"), "w").write(PICTURES_TEX)
    run(["latex", "-interaction=batchmode", "pictures.tex"])
    run(["dvipdfmx", "-q", "-o", "pictures-peer.pdf", "pictures.dvi"])
    if not pagerender("-o", "pictures.pdf", "pictures.dvi"):
        return
    qpdf_clean("pictures.pdf")
    listing = [l.split() for l in run(["pdfimages", "-list", path("pictures.pdf")]).stdout.decode().splitlines()[2:]]
    shown = [(l[0], l[8], l[10]) for l in listing]
    objects = {enc: set(o for _, e, o in shown if e == enc) for enc in ("image", "jpeg")}
    if len(shown) != 5 or len(objects["image"]) != 1 or len(objects["jpeg"]) != 1:
        fail("pictures.pdf: five showings of one PNG and one JPEG object: %s" % shown)
    for page in ("1", "2"):
        for stem in ("pictures", "pictures-peer"):
            run(["pdftoppm", "-r", "72", "-f", page, "-l", page, "-png", "-singlefile", path(stem + ".pdf"),
                 path("%s-p%s" % (stem, page))])
        same_pixels(path("pictures-p%s.png" % page), path("pictures-peer-p%s.png" % page), "pictures.pdf page " + page)
    print("pictures: %d bytes, dvipdfmx %d bytes" % (os.path.getsize(path("pictures.pdf")),
                                                     os.path.getsize(path("pictures-peer.pdf"))))


def main():
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    for tool in ("latex", "dvipdfmx", "dvips", "ps2pdf", "gs", "qpdf", "pdffonts", "pdftotext", "pdftoppm", "pdftops"):
        if not shutil.which(tool):
            print("SKIP: %s is missing" % tool)
            return 0
    docs = latex_documents()
    dvi_to_pdf(docs)
    dvips_to_pdf(docs)
    printed_maths()
    program_postscript()
    type42()
    hairlines()
    broken_font_printed()
    cmyk()
    spot_colours()
    masked_images()
    tint_images()
    repeated_pictures()
    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
