#!/usr/bin/python3
"""vectrix against poppler's pdftops -eps on TrueType and JPEG 2000 pages: 10 single pages of TeX
Live's documentation whose fonts are TrueType or CID TrueType ones, and 5 pages that each hold one
JPEG 2000 image of 2000 x 2000 pixels (made here with opj_compress: gray, RGB, 16-bit RGB, 4:2:0
sYCC, RGBA), each run timed (wall clock of the whole process) as the median of PASSES runs (3 by
default), side by side.  Prints a Markdown table per page and the totals with the ratio (ours over
pdftops'); the target is at most 0.9.

Usage: truetype_jpx_bench.py VECTRIX [PASSES]"""
import glob
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

VECTRIX = sys.argv[1]
PASSES = int(sys.argv[2]) if len(sys.argv) > 2 else 3
DOCS = "/usr/share/doc/texlive-doc"
WORK = tempfile.mkdtemp()


def timed(cmd):
    walls = []
    for _ in range(PASSES):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        walls.append(time.perf_counter() - start)
    return statistics.median(walls) * 1000


def truetype_pages(limit):
    pages = []
    docs = []
    for pattern in ["dvipdfmx/dvipdfmx.pdf", "*/navigator/navigator-doc.pdf", "*/greeknumeral/test-greeknumeral.pdf",
                    "dvipdfmx/tug2003-slides.pdf",
                    "latex/pgf-periodictable/*.pdf"]:
        docs += sorted(glob.glob(os.path.join(DOCS, pattern)))
    for pdf in docs:
        found = 0
        for page in range(1, 13):
            fonts = subprocess.run(["pdffonts", "-f", str(page), "-l", str(page), pdf], capture_output=True, text=True)
            if fonts.returncode:
                break
            if re.search(r"\bTrueType\b|CID TrueType", fonts.stdout):
                pages.append((pdf, page))
                found += 1
                if len(pages) >= limit:
                    return pages
                if found >= 3:
                    break
    return pages


def jpx_pages():
    """Five one-page PDFs of a 2000 x 2000 JPEG 2000 image each."""
    import numpy
    n = 2000
    y, x = numpy.mgrid[0:n, 0:n]
    gray = ((x // 3 + y // 5) % 256).astype(numpy.uint8)
    rgb = numpy.stack([gray, ((x * 7) // 11 % 256).astype(numpy.uint8), ((y * 3) // 7 % 256).astype(numpy.uint8)], axis=2)
    images = []

    def pnm(name, a, maxval=255):
        path = os.path.join(WORK, name)
        kind = b"P5" if a.ndim == 2 else b"P6"
        with open(path, "wb") as f:
            f.write(b"%s\n%d %d\n%d\n" % (kind, a.shape[1], a.shape[0], maxval) + a.tobytes())
        return path

    def opj(src, name, *options):
        out = os.path.join(WORK, name)
        subprocess.run(["opj_compress", "-i", src, "-o", out] + list(options), check=True, capture_output=True)
        return out

    images.append(opj(pnm("g.pgm", gray), "g.jp2"))
    images.append(opj(pnm("c.ppm", rgb), "c.jp2"))
    images.append(opj(pnm("c16.ppm", (rgb.astype(">u2") * 257)), "c16.jp2"))
    raw = os.path.join(WORK, "s.raw")
    with open(raw, "wb") as f:
        f.write(gray.tobytes() + rgb[::2, ::2, 1].tobytes() + rgb[::2, ::2, 2].tobytes())
    images.append(opj(raw, "s.jp2", "-F", "%d,%d,3,8,u@1x1:2x2:2x2" % (n, n)))
    images.append(opj(pnm("c2.ppm", rgb[::-1].copy()), "c2.jp2", "-r", "20"))
    pdfs = []
    for image in images:
        pdf = image + ".pdf"
        subprocess.run(["img2pdf", image, "-o", pdf], check=True, capture_output=True)
        pdfs.append((pdf, 1))
    return pdfs


rows = [("TrueType", p) for p in truetype_pages(10)] + [("JPEG 2000", p) for p in jpx_pages()]
print("| kind | document | page | vectrix ms | pdftops -eps ms | ratio |")
print("|---|---|---:|---:|---:|---:|")
totals = {}
for kind, (pdf, page) in rows:
    ours = timed([VECTRIX, "-p%d" % page, pdf, os.path.join(WORK, "v.eps")])
    theirs = timed(["pdftops", "-eps", "-f", str(page), "-l", str(page), pdf, os.path.join(WORK, "p.eps")])
    t = totals.setdefault(kind, [0.0, 0.0])
    t[0] += ours
    t[1] += theirs
    print("| %s | %s | %d | %.0f | %.0f | %.2f |" % (kind, os.path.basename(pdf), page, ours, theirs, ours / theirs))
for kind, (ours, theirs) in totals.items():
    print("| **%s total** | | | %.0f | %.0f | **%.2f** |" % (kind, ours, theirs, ours / theirs))
