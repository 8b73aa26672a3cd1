#!/usr/bin/python3
"""Images, SVG pages, links, marks and the contents file through pagerender, against peers:
pdfimages lists the PDF's images, Ghostscript draws the PDF as it draws the PostScript source,
xmllint checks every SVG page, librsvg draws the image page as Ghostscript draws the source, PIL
reads the PNG files back, an XML parser reads link targets back (from svgmark and from a latex
document with hyperref's hypertex links), gzip opens .svgz pages.

  images_svg_test.py PAGERENDER WORKDIR
"""
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys
import xml.dom.minidom

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
PAGECOMPARE = os.path.join(HERE, "..", "..", "..", "testsupport", "pagecompare.py")
PROG, WORK = sys.argv[1], sys.argv[2]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def hexdata(data):
    return "".join("%02X" % b for b in data)


def onebit(w, h, seed):
    row = (w + 7) // 8
    return bytes(((i * 7 + seed) ^ (i // row)) & 255 for i in range(row * h))


def image_page(jpeg):
    """One 288 x 288 point page of images: 1-bit inline and XObject, RGB twice, a passed-through
    JPEG, an indexed image twice (one palette), a blue image mask."""
    rgb = bytes(v for y in range(16) for x in range(16) for v in (x * 16, y * 16, 255 - x * 8))
    mask = bytes([0xF0, 0x0F] * 8)
    indexed = bytes((x + y) % 3 for y in range(8) for x in range(8))
    return f"""%!PS
<< /PageSize [288 288] >> setpagedevice
gsave 10 10 translate 80 80 scale
100 100 1 [100 0 0 -100 0 100] {{<{hexdata(onebit(100, 100, 3))}>}} image grestore
gsave 100 10 translate 80 80 scale
300 300 1 [300 0 0 -300 0 300] {{<{hexdata(onebit(300, 300, 5))}>}} image grestore
gsave 190 10 translate 80 80 scale
16 16 8 [16 0 0 -16 0 16] {{<{hexdata(rgb)}>}} false 3 colorimage grestore
gsave 10 100 translate 80 80 scale /DeviceRGB setcolorspace
<< /ImageType 1 /Width 32 /Height 32 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
   /ImageMatrix [32 0 0 -32 0 32] /DataSource ({jpeg}) (r) file /DCTDecode filter >> image grestore
gsave 100 100 translate 80 80 scale [/Indexed /DeviceRGB 2 <FF0000 00A000 2040FF>] setcolorspace
<< /ImageType 1 /Width 8 /Height 8 /BitsPerComponent 8 /Decode [0 255] /ImageMatrix [8 0 0 -8 0 8]
   /DataSource <{hexdata(indexed)}> >> image grestore
gsave 190 100 translate 80 80 scale [/Indexed /DeviceRGB 2 <FF0000 00A000 2040FF>] setcolorspace
<< /ImageType 1 /Width 8 /Height 8 /BitsPerComponent 8 /Decode [0 255] /ImageMatrix [8 0 0 -8 0 8]
   /DataSource <{hexdata(indexed)}> >> image grestore
gsave 10 190 translate 80 80 scale
16 16 8 [16 0 0 -16 0 16] {{<{hexdata(rgb)}>}} false 3 colorimage grestore
gsave 0 0 1 setrgbcolor 100 190 translate 80 80 scale
16 8 true [16 0 0 -8 0 8] {{<{hexdata(mask)}>}} imagemask grestore
showpage
"""


def natural_page(jpeg):
    """The SVG comparison's page: images drawn one sample to a pixel at 36 dpi (2 points a
    sample) on whole pixels, so that no viewer's resampling enters the comparison."""
    rgb = bytes(v for y in range(40) for x in range(40) for v in (x * 6, y * 6, 255 - x * 3))
    bits = onebit(40, 40, 9)
    indexed = bytes((x // 4 + y // 4) % 3 for y in range(40) for x in range(40))
    return f"""%!PS
<< /PageSize [288 288] >> setpagedevice
gsave 10 10 translate 80 80 scale
40 40 8 [40 0 0 -40 0 40] {{<{hexdata(rgb)}>}} false 3 colorimage grestore
gsave 100 10 translate 80 80 scale
40 40 1 [40 0 0 -40 0 40] {{<{hexdata(bits)}>}} image grestore
gsave 190 10 translate 80 80 scale [/Indexed /DeviceRGB 2 <FF0000 00A000 2040FF>] setcolorspace
<< /ImageType 1 /Width 40 /Height 40 /BitsPerComponent 8 /Decode [0 255] /ImageMatrix [40 0 0 -40 0 40]
   /DataSource <{hexdata(indexed)}> >> image grestore
gsave 0 0 1 setrgbcolor 10 100 translate 80 80 scale
40 40 true [40 0 0 -40 0 40] {{<{hexdata(bits)}>}} imagemask grestore
gsave 100 100 translate 80 80 scale /DeviceRGB setcolorspace
<< /ImageType 1 /Width 32 /Height 32 /BitsPerComponent 8 /Decode [0 1 0 1 0 1]
   /ImageMatrix [32 0 0 -32 0 32] /DataSource ({jpeg}) (r) file /DCTDecode filter >> image grestore
showpage
"""


def gs_png(source, out, dpi, extra=()):
    r = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r%d" % dpi,
             "-dDEVICEWIDTHPOINTS=288", "-dDEVICEHEIGHTPOINTS=288", "-dFIXEDMEDIA",
             "--permit-file-read=" + WORK + "/", "-sOutputFile=" + out, *extra, source])
    return r.returncode == 0 and os.path.exists(out)


def compare(a, b):
    r = run([sys.executable, PAGECOMPARE, "--compare", a, b])
    return r.returncode == 0, r.stdout.strip()


def on_white(png, out):
    img = Image.open(png).convert("RGBA")
    white = Image.new("RGBA", img.size, (255, 255, 255, 255))
    Image.alpha_composite(white, img).convert("RGB").save(out)


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    os.chdir(WORK)
    jpeg = os.path.join(WORK, "photo.jpg")
    Image.frombytes("RGB", (32, 32), bytes(v for y in range(32) for x in range(32)
                                            for v in (x * 8, 128, y * 8))).save(jpeg, quality=90)
    with open("images.ps", "w") as f:
        f.write(image_page(jpeg))

    # ---- PDF ----
    r = run([PROG, "-o", "images.pdf", "images.ps"])
    check(r.returncode == 0 and os.path.exists("images.pdf"), "PDF written: " + r.stderr[-300:])
    pdf = open("images.pdf", "rb").read() if os.path.exists("images.pdf") else b""
    listing = run(["pdfimages", "-list", "images.pdf"]).stdout.splitlines()[2:]
    kinds = [(line.split()[2], line.split()[10]) for line in listing]
    # The 100 x 100 bitmap and the mask inline, the others XObjects.
    check(len(kinds) == 8 and kinds[0] == ("image", "[inline]") and kinds[7] == ("stencil", "[inline]") and
          all(k[0] == "image" and k[1] != "[inline]" for k in kinds[1:7]), "pdfimages lists the images: %s" % kinds)
    check(any(" jpeg " in line and " 32 " in line for line in listing), "the JPEG is listed as jpeg")
    jpeg_bytes = open(jpeg, "rb").read()
    check(jpeg_bytes in pdf, "the JPEG's bytes pass through unchanged")
    m = re.search(rb"/Length (\d+) 0 R\s*/Filter /DCTDecode", pdf)
    if m:
        length = re.search(rb"\n%s 0 obj\s*(\d+)" % m.group(1), pdf)
        check(length and int(length.group(1)) == len(jpeg_bytes), "the JPEG's /Length is its byte count")
    else:
        check(False, "a DCTDecode image with an indirect length")
    # The images drawn twice (RGB, indexed) are one XObject each, shown twice.
    check(len(re.findall(rb"/Indexed /DeviceRGB 2 (\d+) 0 R", pdf)) == 1, "two equal indexed images, one XObject")
    objects = [line.split()[10] for line in listing if line.split()[10] != "[inline]"]
    check(len(objects) == 6 and len(set(objects)) == 4 and objects[1] == objects[5] and objects[3] == objects[4],
          "six XObject showings of four objects: %s" % objects)
    check(b"BI\n/W 100\n/H 100\n/BPC 1" in pdf.replace(b"\r\n", b"\n") or
          run(["qpdf", "--qdf", "--object-streams=disable", "images.pdf", "images.qdf"]).returncode == 0 and
          b"BI\n/W 100\n/H 100\n/BPC 1" in open("images.qdf", "rb").read(), "the 100 x 100 bitmap is inline")
    check(run(["qpdf", "--check", "images.pdf"]).returncode == 0, "qpdf --check")
    ok = gs_png("images.pdf", "pdf.png", 36) and gs_png("images.ps", "source.png", 36)
    same, line = compare("pdf.png", "source.png") if ok else (False, "gs failed")
    check(same, "Ghostscript draws the PDF as the source: " + line)

    # ---- PostScript: every image inline, drawn from the file ----
    r = run([PROG, "-o", "out.ps", "images.ps"])
    ok = r.returncode == 0 and gs_png("out.ps", "ps.png", 36)
    same, line = compare("ps.png", "source.png") if ok else (False, "no page: " + r.stderr[-300:])
    check(same, "Ghostscript draws the PostScript output as the source: " + line)

    # ---- SVG ----
    r = run([PROG, "-o", "images.svg", "images.ps"])
    check(r.returncode == 0 and os.path.exists("images.svg"), "SVG written: " + r.stderr[-300:])
    check(run(["xmllint", "--noout", "images.svg"]).returncode == 0, "images.svg passes xmllint")
    pngs = sorted(glob.glob("images_x*.png"))
    svg = open("images.svg").read() if os.path.exists("images.svg") else ""
    refs = re.findall(r'<image xlink:href="([^"]+)"', svg)
    check(len(refs) == 8, "eight image elements: %d" % len(refs))
    check(len(pngs) == 6 and len(set(refs)) == 6, "two equal images and two equal indexed ones share files: %s" % pngs)
    # The RGB samples, bottom row first (the PNG runs bottom-up on the page).
    rgb_file = refs[2] if len(refs) > 2 else ""
    if rgb_file and os.path.exists(rgb_file):
        im = Image.open(rgb_file).convert("RGB")
        want = [(x * 16, (15 - y) * 16, 255 - x * 8) for y in range(16) for x in range(16)]
        check(list(im.getdata()) == want, "the RGB PNG holds the painted samples")
    mask_file = refs[7] if len(refs) > 7 else ""
    if mask_file and os.path.exists(mask_file):
        im = Image.open(mask_file).convert("RGBA")
        alphas = [p[3] for p in im.getdata()]
        colours = {p[:3] for p in im.getdata() if p[3]}
        check(im.size == (16, 8) and alphas.count(0) == 64 and colours == {(0, 0, 255)},
              "the mask PNG: blue where painted, clear elsewhere")
    with open("natural.ps", "w") as f:
        f.write(natural_page(jpeg))
    r = run([PROG, "-o", "natural.svg", "natural.ps"])
    check(r.returncode == 0 and run(["xmllint", "--noout", "natural.svg"]).returncode == 0, "natural.svg written")
    r = run(["rsvg-convert", "-w", "144", "-h", "144", "-o", "svg-rgba.png", "natural.svg"])
    if r.returncode == 0 and gs_png("natural.ps", "natural.png", 36):
        on_white("svg-rgba.png", "svg.png")
        same, line = compare("svg.png", "natural.png")
        check(same, "librsvg draws the SVG page as Ghostscript draws the source: " + line)
    else:
        check(False, "rsvg-convert: " + r.stderr[-200:])

    # ---- Marks, links, contents, bar, compressed pages ----
    with open("pages.ps", "w") as f:
        f.write("""%!PS
<< /PageSize [200 200] >> setpagedevice
/appendoutline where { pop
  0 (Intro & more) (page=1) appendoutline 1 (Deeper) (page=2) appendoutline
  0 (Nowhere) (no such label) appendoutline } if
/svgmark where { pop
  mark /xlink:href (http://example.org/?a=1&b=2) /a true svgmark } if
newpath 10 10 moveto 90 10 lineto 90 90 lineto closepath
/svgmark where { pop mark /fill (red) /d {currentpath} /path svgmark } if
fill
/svgmark where { pop mark /a false svgmark } if
showpage
newpath 20 20 moveto 80 20 lineto 80 80 lineto closepath fill showpage
newpath 30 30 moveto 70 30 lineto 70 70 lineto closepath fill showpage
""")
    r = run([PROG, "--svg-bar", "-p", "1-3", "-o", "doc.htm", "pages.ps"])
    files = ["doc.svg", "doc_p1.svg", "doc_p2.svg"]
    check(r.returncode == 0 and all(os.path.exists(p) for p in files), "three page files: " + r.stderr[-300:])
    for p in files:
        if os.path.exists(p):
            check(run(["xmllint", "--noout", p]).returncode == 0, p + " passes xmllint")
    if os.path.exists("doc.svg"):
        dom = xml.dom.minidom.parse("doc.svg")
        hrefs = [a.getAttribute("xlink:href") for a in dom.getElementsByTagName("a")]
        check("http://example.org/?a=1&b=2" in hrefs, "svgmark's target reads back whole: %s" % hrefs)
        check("doc_p1.svg" in hrefs and "doc_p2.svg" in hrefs, "the bar's next and last buttons link the pages")
        paths = dom.getElementsByTagName("path")
        flat = [p for p in paths if p.getAttribute("fill") == "#000080" and not p.getAttribute("filter")]
        raised = [p for p in paths if p.getAttribute("fill") == "#000080" and p.getAttribute("filter")]
        check(len(flat) == 2 and len(raised) == 2, "first page: two flat buttons, two raised ones")
        check(any(p.getAttribute("fill") == "red" and p.getAttribute("d").startswith("M") for p in paths),
              "svgmark's path with the current path")
    if os.path.exists("doc_toc.html"):
        toc = open("doc_toc.html").read()
        check(re.findall(r'<li><a href="([^"]+)" target="vur2ive-main">(\d+)</a>', toc) ==
              [("doc.svg", "1"), ("doc_p1.svg", "2"), ("doc_p2.svg", "3")], "the contents list the pages")
        check('<li><a href="doc_p1.svg" target="vur2ive-main">Intro &amp; more</a>\n<ul>\n'
              '<li><a href="doc_p2.svg" target="vur2ive-main">Deeper</a>\n</ul>\n' in toc, "the outline in the contents")
        check(toc.count("<li>") == 6 and "There is no bookmark destination: no such label" in r.stderr,
              "an entry without a page is left out")
    else:
        check(False, "doc_toc.html written")
    r = run([PROG, "-o", "zipped.svgz", "pages.ps"])
    ok = r.returncode == 0 and os.path.exists("zipped.svgz")
    check(ok and open("zipped.svgz", "rb").read(2) == b"\x1f\x8b", ".svgz pages are gzip data")
    if ok:
        with gzip.open("zipped.svgz") as z:
            xml.dom.minidom.parseString(z.read())
        check(True, "the .svgz page is well-formed")

    # ---- A latex document with hypertex links ----
    if shutil.which("latex"):
        with open("links.tex", "w") as f:
            f.write(r"""\documentclass{article}
\usepackage[hypertex]{hyperref}
\begin{document}
\href{http://example.org/?a=1&b=2}{outside} \hyperlink{there}{inside}
\newpage
\hypertarget{there}{Target}
\end{document}
""")
        run(["latex", "-interaction=batchmode", "links.tex"])
        r = run([PROG, "-o", "links.svg", "links.dvi"])
        ok = r.returncode == 0 and os.path.exists("links.svg")
        check(ok, "the DVI document to SVG: " + r.stderr[-300:])
        if ok:
            check(run(["xmllint", "--noout", "links.svg"]).returncode == 0, "links.svg passes xmllint")
            dom = xml.dom.minidom.parse("links.svg")
            hrefs = [a.getAttribute("xlink:href") for a in dom.getElementsByTagName("a")]
            check("http://example.org/?a=1&b=2" in hrefs, "hyperref's target reads back whole: %s" % hrefs)
            check("links_p1.svg" in hrefs, "the local link names the second page's file")

    # ---- SVG fonts ----
    pfb = run(["kpsewhich", "cmr10.pfb"]).stdout.strip()
    if shutil.which("tex") and pfb:
        with open("font.tex", "w") as f:
            f.write("\\nopagenumbers\\font\\r=cmr10 \\r a Hi \\& \\bye\n")
        run(["tex", "-interaction=batchmode", "font.tex"])
        r = run([PROG, "-o", "font.svg", "font.dvi"])
        ok = r.returncode == 0 and os.path.exists("font.svg")
        check(ok and run(["xmllint", "--noout", "font.svg"]).returncode == 0, "font.svg written and well-formed")
        if ok:
            dom = xml.dom.minidom.parse("font.svg")
            fonts = dom.getElementsByTagName("font")
            check(len(fonts) == 1, "one font element for the face")
            glyphs = {g.getAttribute("unicode"): g for g in dom.getElementsByTagName("glyph")}
            check(set(glyphs) == {"a", "H", "i", "&", " "}, "the page's glyphs, the blank one: %s" % sorted(glyphs))
            check(len(dom.getElementsByTagName("missing-glyph")) == 1, "the missing glyph")
            face = dom.getElementsByTagName("font-face")
            check(face and face[0].getAttribute("font-family") == "CMR10", "the face's family")
            a = glyphs.get("a")
            if a is not None:
                check(a.getAttribute("horiz-adv-x") == "500", "the advance of a is 500")
                numbers = [float(v) for v in re.findall(r"-?[0-9.]+", a.getAttribute("d"))]
                xs, ys = numbers[0::2], numbers[1::2]
                from fontTools.t1Lib import T1Font
                from fontTools.pens.boundsPen import ControlBoundsPen
                font = T1Font(pfb)
                glyph_set = font.getGlyphSet()
                pen = ControlBoundsPen(glyph_set)
                glyph_set["a"].draw(pen)
                want = pen.bounds
                got = (min(xs), min(ys), max(xs), max(ys))
                check(all(abs(g - w) < 0.01 for g, w in zip(got, want)),
                      "the outline of a has the control bounds of cmr10.pfb's: %s %s" % (got, want))
                check(a.getAttribute("d").rstrip().endswith("Z"), "the closed contour ends in Z")

    print("%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
