"""Paths, clips and links through pagerender's vector output, checked by the peers.

    paths_links_test.py PAGERENDER WORKDIR

pages/paths.ps (caps, joins, dashes, curves, even-odd fills, nested clips, a scaled pen, a
landscape page): its PDF passes qpdf --check with the page sizes pdfinfo reads; Ghostscript draws
our PDF and our PostScript as it draws the source; pdftoppm draws our PDF as it draws
Ghostscript's PDF of the source; the SVG pages pass xmllint and rsvg-convert draws them as it
draws pdftocairo's SVG of the page (36 dpi, 4x4 blocks, at most 0.5 % differ).

A hyperref document in hypertex mode made here with latex: its URI link (with "&") and its
internal links reach the pages dvipdfmx's PDF of the same DVI file reaches; an export of pages 2-3
alone keeps the targets on those pages.

The outline pages/paths.ps builds with the outline operators (one item with two children, UTF-16
titles, an entry without a destination left out) is read back from its PDF by qpdf --json.
"""
import glob
import json
import os
import re
import shutil
import subprocess
import sys

PAGERENDER, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "testsupport"))
import pagecompare  # noqa: E402  (the block comparison, in this process)

DPI = "36"
FAILURES = []


def fail(text):
    FAILURES.append(text)
    print("FAIL:", text)


def run(cmd, check=True):
    r = subprocess.run(cmd, cwd=WORK, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if check and r.returncode != 0:
        fail("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr.decode(errors="replace")[-1500:]))
    return r


def gs_pages(source, prefix, media=None):
    """Ghostscript's pages of source; with media (points) every page on media of that size (for
    PostScript that sets none)."""
    cmd = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r" + DPI, "-dTextAlphaBits=4",
           "-dGraphicsAlphaBits=4", "-dUseFastColor"]
    if media:
        cmd += ["-dDEVICEWIDTHPOINTS=%d" % media[0], "-dDEVICEHEIGHTPOINTS=%d" % media[1], "-dFIXEDMEDIA"]
    run(cmd + ["-sOutputFile=" + prefix + "-%d.png", source])
    return sorted(glob.glob(os.path.join(WORK, prefix + "-*.png")), key=lambda p: int(p.rsplit("-", 1)[1][:-4]))


SIZES = [(216, 216), (216, 216), (216, 216), (288, 216)]
MEDIA = (288, 216)


def poppler_pages(pdf, prefix):
    run(["pdftoppm", "-r", DPI, "-png", pdf, prefix])
    return sorted(glob.glob(os.path.join(WORK, prefix + "-*.png")), key=lambda p: int(p.rsplit("-", 1)[1][:-4]))


def compare_sets(what, ours, theirs):
    if len(ours) != len(theirs) or not ours:
        fail("%s: %d pages against %d" % (what, len(ours), len(theirs)))
        return
    for n, (a, b) in enumerate(zip(ours, theirs), 1):
        try:
            blocks, differ, _ = pagecompare.compare(a, b, 4, 32, False)
        except ValueError as e:
            fail("%s page %d: %s" % (what, n, e))
            continue
        share = 100.0 * differ / max(blocks, 1)
        print("%s page %d: %d of %d blocks differ (%.3f %%)" % (what, n, differ, blocks, share))
        if share > 0.5:
            fail("%s page %d: %.3f %% of the blocks differ" % (what, n, share))


def check_paths():
    shutil.copy(os.path.join(HERE, "pages", "paths.ps"), os.path.join(WORK, "paths.ps"))
    run([PAGERENDER, "-o", "paths.pdf", "paths.ps"])
    r = run(["qpdf", "--check", "paths.pdf"], check=False)
    out = r.stdout.decode()
    if r.returncode != 0 or "WARNING" in out or "No syntax or stream encoding errors" not in out:
        fail("qpdf --check paths.pdf: " + out[-800:] + r.stderr.decode()[-400:])
    info = run(["pdfinfo", "-f", "1", "-l", "4", "paths.pdf"]).stdout.decode()
    sizes = re.findall(r"Page +(\d+) size: +([\d.]+) x ([\d.]+) pts", info)
    if [(int(w), int(h)) for _, w, h in sizes] != SIZES:
        fail("pdfinfo: page sizes %s, not %s" % (sizes, SIZES))
    # Every page on the largest page's media: our PostScript sets no page size of its own.
    source = gs_pages("paths.ps", "src", MEDIA)
    compare_sets("gs: our PDF", gs_pages("paths.pdf", "pdf", MEDIA), source)
    run([PAGERENDER, "-o", "paths-out.ps", "paths.ps"])
    compare_sets("gs: our PostScript", gs_pages("paths-out.ps", "ps", MEDIA), source)
    run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=gs.pdf", "paths.ps"])
    compare_sets("poppler: our PDF", poppler_pages("paths.pdf", "pop"), poppler_pages("gs.pdf", "popgs"))
    # SVG: one file per page; the first is paths.svg, the others carry their page number.
    os.makedirs(os.path.join(WORK, "svg"), exist_ok=True)
    run([PAGERENDER, "-o", "svg/paths.svg", "paths.ps"])
    files = sorted(glob.glob(os.path.join(WORK, "svg", "*.svg")), key=lambda p: (len(p), p))
    ours, theirs = [], []
    for n, svg in enumerate(files, 1):
        r = run(["xmllint", "--noout", svg], check=False)
        if r.returncode != 0:
            fail("xmllint %s: %s" % (os.path.basename(svg), r.stderr.decode()[-600:]))
            continue
        png = os.path.join(WORK, "svg-%d.png" % n)
        # Both drawn to the page's size in pixels (our sizes are in points, unitless).
        w, h = (str(int(v * int(DPI) / 72)) for v in SIZES[n - 1])
        run(["rsvg-convert", "-w", w, "-h", h, "-b", "white", "-o", png, svg])
        ours.append(png)
        ref = os.path.join(WORK, "ref-%d.svg" % n)
        run(["pdftocairo", "-svg", "-f", str(n), "-l", str(n), "gs.pdf", ref])
        refpng = os.path.join(WORK, "ref-%d.png" % n)
        run(["rsvg-convert", "-w", w, "-h", h, "-b", "white", "-o", refpng, ref])
        theirs.append(refpng)
    compare_sets("rsvg: our SVG", ours, theirs)


HYPER = r"""\documentclass{article}
\usepackage[hypertex]{hyperref}
\pagestyle{empty}
\begin{document}
\section{One}\label{one}
See \href{http://example.org/?a=1&b=2}{a site} and section~\ref{two} and section~\ref{three}.
\newpage
\section{Two}\label{two}
Forward to section~\ref{three}.
\newpage
\section{Three}\label{three}
Back to section~\ref{two}.
\end{document}
"""


def pdf_links(pdf):
    """For each page, the sorted targets of its link annotations: ("uri", text) or ("page", index)."""
    data = json.loads(run(["qpdf", "--json", pdf]).stdout.decode())
    objects = {k[4:]: v.get("value") for k, v in data["qpdf"][1].items() if k.startswith("obj:")}
    pages = [p["object"] for p in data["pages"]]

    def value(v):
        return objects.get(v) if isinstance(v, str) and v.endswith(" R") else v

    catalog = value(data["qpdf"][1]["trailer"]["value"]["/Root"])
    named = {}
    dests = value(catalog.get("/Dests"))
    if isinstance(dests, dict):
        named.update(dests)
    tree = value(value(catalog.get("/Names") or {}).get("/Dests")) if catalog.get("/Names") else None
    pending = [tree] if tree else []
    while pending:
        node = value(pending.pop())
        names = node.get("/Names", [])
        for i in range(0, len(names) - 1, 2):
            named[names[i]] = names[i + 1]
        pending.extend(node.get("/Kids", []))

    def page_of(dest):
        dest = value(dest)
        if isinstance(dest, str):
            dest = value(named.get(dest) or named.get("/" + dest[2:]) or named.get("u:" + dest[1:]))
        if isinstance(dest, dict):
            dest = value(dest.get("/D"))
        if isinstance(dest, list) and dest and dest[0] in pages:
            return pages.index(dest[0])
        return None

    result = []
    for p in data["pages"]:
        page = objects[p["object"]]
        targets = []
        for a in value(page.get("/Annots")) or []:
            annot = value(a)
            if annot.get("/Subtype") != "/Link":
                continue
            action = value(annot.get("/A"))
            if isinstance(action, dict) and action.get("/S") == "/URI":
                targets.append(("uri", action.get("/URI", "")[2:]))
            else:
                targets.append(("page", page_of(annot.get("/Dest"))))
        result.append(sorted(targets, key=str))
    return result


def check_links():
    with open(os.path.join(WORK, "hyper.tex"), "w") as f:
        f.write(HYPER)
    for _ in range(2):
        run(["latex", "-interaction=batchmode", "hyper.tex"])
    run(["dvipdfmx", "-q", "-o", "hyper-peer.pdf", "hyper.dvi"])
    peer = pdf_links("hyper-peer.pdf")
    run([PAGERENDER, "-o", "hyper.pdf", "hyper.dvi"])
    r = run(["qpdf", "--check", "hyper.pdf"], check=False)
    if r.returncode != 0:
        fail("qpdf --check hyper.pdf: " + r.stdout.decode()[-800:])
    ours = pdf_links("hyper.pdf")
    print("links of dvipdfmx:", peer)
    print("links of ours:    ", ours)
    expected = [[("page", 1), ("page", 2), ("uri", "http://example.org/?a=1&b=2")], [("page", 2)], [("page", 1)]]
    if peer != expected:
        fail("dvipdfmx's links are not the document's: %s" % peer)
    if ours != peer:
        fail("our links %s, dvipdfmx's %s" % (ours, peer))
    run([PAGERENDER, "-p", "2-3", "-o", "hyper-part.pdf", "hyper.dvi"])
    part = pdf_links("hyper-part.pdf")
    if part != [[("page", 1)], [("page", 0)]]:
        fail("pages 2-3 alone: links %s" % part)


def check_outline():
    """The outline pages/paths.ps builds: one item with two children, UTF-16 titles, an entry
    whose destination no page has left out."""
    data = json.loads(run(["qpdf", "--json", "paths.pdf"]).stdout.decode())
    objects = {k[4:]: v.get("value") for k, v in data["qpdf"][1].items() if k.startswith("obj:")}
    root = objects[data["qpdf"][1]["trailer"]["value"]["/Root"]]
    top = objects[root["/Outlines"]]
    item = objects[top["/First"]]
    first, last = objects[item["/First"]], objects[item["/Last"]]
    found = (top.get("/Count"), top["/First"] == top["/Last"], item.get("/Count"), "/Next" in item,
             first.get("/Title"), last.get("/Title"), first.get("/Parent"), last.get("/Prev") == item["/First"],
             first.get("/Next") == item["/Last"])
    expected = (2, True, -2, False, "u:A", "u:\u4e2d", top["/First"], True, True)
    if found != expected:
        fail("outline: %s, expected %s" % (found, expected))
    pages = [o.get("destpageposfrom1") for o in data["outlines"][0]["kids"]] if data.get("outlines") else []
    if pages != [1, 2]:
        fail("outline: the children reach pages %s" % pages)


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    check_paths()
    check_outline()
    check_links()
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
