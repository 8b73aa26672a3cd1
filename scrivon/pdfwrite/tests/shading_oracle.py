#!/usr/bin/python3
"""Shadings and encryption of the vector writer against peers, through pagerender.

  shading_oracle.py PAGERENDER WORKDIR

shadings.ps (every kind of shading, 10 pages of 144 x 144 points) is exported to PDF, PostScript
and SVG.  Ghostscript draws our PDF and our PostScript as it draws the source; poppler draws our
PDF as it draws Ghostscript's own PDF of the source; librsvg draws our SVG pages as Ghostscript
draws the source.  qpdf counts the shading objects.  Then the encrypted export: qpdf and poppler
open it with either password and refuse it without one, and it draws as the plain export.
"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "testsupport"))
import pagecompare  # noqa: E402

PAGES = 10
DPI = 36
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, **kw)


def gs_pages(source, stem):
    r = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r%d" % DPI,
             "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dDEVICEWIDTHPOINTS=144",
             "-dDEVICEHEIGHTPOINTS=144", "-dFIXEDMEDIA", "-sOutputFile=%s-%%02d.png" % stem, source])
    return r.returncode == 0


def poppler_pages(pdf, stem, password=None):
    args = ["pdftoppm", "-r", str(DPI), "-png"]
    if password is not None:
        args += ["-upw", password]
    r = run(args + [pdf, stem])
    return r.returncode == 0


def same(a, b, bound):
    try:
        blocks, differ, _ = pagecompare.compare(a, b, 4, 32, False)
    except (ValueError, OSError) as e:
        return False, str(e)
    share = 100.0 * differ / blocks if blocks else 100.0
    return share <= bound, "%.2f %% of %d blocks" % (share, blocks)


def compare_pages(what, ours, theirs, bound, pages=range(1, PAGES + 1)):
    for p in pages:
        ok, how = same(ours % p, theirs % p, bound)
        check(ok, "%s page %d: %s" % (what, p, how))


def main():
    prog, work = sys.argv[1], sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "svg"))
    src = os.path.join(HERE, "shadings.ps")
    w = lambda name: os.path.join(work, name)  # noqa: E731

    def export(out, *extra, source=None):
        size = [] if source else ["-g", "144x144"]
        r = run([prog, *extra, *size, "-o", out, source or src])
        check(r.returncode == 0 and os.path.exists(out), "pagerender %s -o %s" % (" ".join(extra), os.path.basename(out)))
        return r

    # The runs that need nothing of each other go at once.
    with open(w("words.tex"), "w") as f:
        # An outline entry whose title is 600 characters long (the page view's outline operators).
        # and a link to an outside address.
        f.write("\\special{ps: 0 (%s) (page.1) appendoutline}Shaded words typeset here."
                "\\special{html:<a href=\"http://example.org/shade\">}Linked\\special{html:</a>}\n\\bye\n" % ("A" * 600))
    enc = w("enc.pdf")
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        first = [pool.submit(export, w("sh.pdf")), pool.submit(export, w("sh.ps")), pool.submit(export, w("svg/sh.svg")),
                 pool.submit(export, enc, "--user-password", "us\u00e9r", "--owner-password", "owner",
                             "--permissions", "-3904"),
                 pool.submit(gs_pages, src, w("src")),
                 pool.submit(run, ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                   "-dDEVICEWIDTHPOINTS=144", "-dDEVICEHEIGHTPOINTS=144", "-dFIXEDMEDIA",
                                   "-sOutputFile=" + w("gs.pdf"), src]),
                 pool.submit(run, ["tex", "-interaction=batchmode", "words.tex"], cwd=work)]
        results = [f.result() for f in first]
    source_drawn, gs_pdf, tex = results[4], results[5], results[6]

    # Ghostscript: the source, our PDF, our PostScript.
    check(source_drawn, "gs draws the source")
    check(gs_pages(w("sh.pdf"), w("gpdf")), "gs draws our PDF")
    check(gs_pages(w("sh.ps"), w("gps")), "gs draws our PostScript")
    compare_pages("gs: our PDF as the source", w("gpdf-%02d.png"), w("src-%02d.png"), 0.5)
    compare_pages("gs: our PostScript as the source", w("gps-%02d.png"), w("src-%02d.png"), 0.5)

    # poppler: our PDF as Ghostscript's PDF of the source.
    check(gs_pdf.returncode == 0, "gs makes its PDF of the source")
    check(poppler_pages(w("gs.pdf"), w("pgs")) and poppler_pages(w("sh.pdf"), w("pours")), "poppler draws both PDFs")
    # gs's pdfwrite widens a shading's BBox by a pixel: page 10 (two boxes) gets more room there.
    compare_pages("poppler: our PDF as gs's", w("pours-%02d.png"), w("pgs-%02d.png"), 0.5, range(1, PAGES))
    compare_pages("poppler: our PDF as gs's", w("pours-%02d.png"), w("pgs-%02d.png"), 6.0, [PAGES])

    # librsvg: our SVG pages (sh.svg, then sh_p1.svg ...) as the source, within 1 %: the gradients
    # (pages 1, 2, 4, 5, 9, 10; the Separation colours are converted as the stops are written) and
    # the function-based shading SVG declines, which the graphics module paints as pieces (6).  The
    # other declined ones (3, 7, 8) become many small polygons whose seams a renderer lets the
    # background through: they are only checked to be drawn.
    for p in range(1, PAGES + 1):
        svg = w("svg/sh.svg") if p == 1 else w("svg/sh_p%d.svg" % (p - 1))
        png = w("rsvg-%02d.png" % p)
        with open(svg, encoding="utf-8", errors="replace") as f:
            text = f.read()
        gradient = "Gradient id=" in text
        check(gradient == (p in (1, 2, 4, 5, 9, 10)), "SVG page %d: gradients only where SVG can draw them" % p)
        if p in (3, 7, 8):
            check(text.count("<path") >= 1, "SVG page %d: the declined shading is drawn" % p)
            continue
        r = run(["rsvg-convert", "-w", "72", "-h", "72", "-b", "white", svg, "-o", png])
        ok, how = (False, r.stderr.decode(errors="replace").strip()) if r.returncode else same(png, w("src-%02d.png" % p), 1.0)
        check(ok, "rsvg: SVG page %d as the source: %s" % (p, how))

    # qpdf: one object per distinct shading (page 10 repeats page 1's and adds two boxes), in
    # Device spaces but for page 9's, which keeps its Separation space.
    r = run(["qpdf", "--json", w("sh.pdf")])
    objects = {}
    if r.returncode == 0:
        for key, v in json.loads(r.stdout)["qpdf"][1].items():
            # obj:N 0 R -> the dictionary (a stream's own dictionary)
            v = v.get("value", v.get("stream", {}).get("dict"))
            objects[key[4:]] = v
    shadings = {k: v for k, v in objects.items() if isinstance(v, dict) and "/ShadingType" in v}
    check(len(shadings) == 11, "qpdf: %d shading objects (11)" % len(shadings))
    spaces = {v.get("/ColorSpace") for v in shadings.values()}
    named = [objects.get(s) for s in spaces - {"/DeviceGray", "/DeviceRGB", "/DeviceCMYK"}]
    check(len(named) == 1 and isinstance(named[0], list) and named[0][:3] == ["/Separation", "/Spot", "/DeviceRGB"],
          "qpdf: Device spaces and one Separation space: %s" % named)
    boxed = [v for v in shadings.values() if "/BBox" in v]
    check(len(boxed) == 2, "qpdf: two objects for the two boxes")
    pages = [v for v in objects.values() if isinstance(v, dict) and v.get("/Type") == "/Page"]

    def page_shadings(page):
        res = page.get("/Resources", {})
        if isinstance(res, str):
            res = objects.get(res, {})
        sh = res.get("/Shading", {}) if isinstance(res, dict) else {}
        return set(sh.values()) if isinstance(sh, dict) else set()

    used = [page_shadings(p) for p in pages]
    check(len(used) == PAGES and used[0] and used[0] <= used[9], "qpdf: page 10 paints page 1's shading object")

    # Encryption: the plain export against the encrypted one.
    bad = run([prog, "--permissions", "12x", "-g", "144x144", "-o", w("bad.pdf"), src])
    check(bad.returncode == 2 and not os.path.exists(w("bad.pdf")), "a bad --permissions is refused before a file is made")
    with open(enc, "rb") as f:
        head = f.read()
    check(head.startswith(b"%PDF-1.7"), "encrypted file starts %PDF-1.7")
    check(b"/ExtensionLevel 8" in head, "the Catalog carries the ADBE extension level 8")
    r = run(["qpdf", "--show-encryption", "--password=us\u00e9r", enc])
    text = r.stdout.decode(errors="replace")
    check("R = 6" in text and "P = -3904" in text, "qpdf shows R 6 and P -3904")
    check("stream encryption method: AESv3" in text and "string encryption method: AESv3" in text,
          "qpdf shows AESv3 for strings and streams")
    check("print high resolution: not allowed" in text, "qpdf reads the permissions")
    for pw in ("us\u00e9r", "owner"):
        r = run(["qpdf", "--check", "--password=" + pw, enc])
        check(r.returncode == 0 and b"No syntax or stream encoding errors" in r.stdout, "qpdf --check clean with %s" % pw)
    r = run(["qpdf", "--check", enc])
    check(r.returncode != 0 and b"invalid password" in r.stderr, "qpdf refuses the file without a password")
    check(poppler_pages(enc, w("penc"), "us\u00e9r"), "pdftoppm -upw draws the encrypted file")
    for p in range(1, PAGES + 1):
        ok, how = same(w("penc-%02d.png" % p), w("pours-%02d.png" % p), 0.0)
        check(ok, "encrypted page %d draws as the plain export: %s" % (p, how))

    # A TeX document with the user password alone: its embedded font and its words through the
    # cipher, and nothing opens it with the empty password.
    if tex.returncode == 0 and os.path.exists(w("words.dvi")):
        alone = w("words.pdf")
        export(alone, "--user-password", "u", source=w("words.dvi"))
        sealed = run(["pdftotext", "-upw", "u", alone, "-"]).stdout
        with open(alone, "rb") as f:
            check(b"example.org" not in f.read(), "the link's address is not in the clear")
        check(b"Shaded words typeset here." in sealed, "pdftotext -upw gives the TeX document's words")
        r = run(["qpdf", "--check", "--password=u", alone])
        check(r.returncode == 0, "qpdf --check of the encrypted TeX document (its font streams) is clean")
        r = run(["pdffonts", "-upw", "u", alone])
        check(b"CMR10" in r.stdout, "the embedded font is read from the encrypted file")
        r = run(["qpdf", "--json", "--password=u", alone])
        titles = [o.get("title", "") for o in json.loads(r.stdout).get("outlines", [])] if r.returncode == 0 else []
        check(titles == ["A" * 600], "a 600-character outline title reads back whole")
        check(b'"/URI": "u:http://example.org/shade"' in r.stdout, "the link's address decrypts")
        r = run(["qpdf", "--check", "--password=", alone])
        check(r.returncode != 0, "with U alone the empty password opens nothing")
        ids = []
        for f in (enc, alone):
            with open(f, "rb") as fh:
                m = re.search(rb"/ID \[<([0-9a-f]{32})>", fh.read())
            ids.append(m.group(1) if m else None)
        check(ids[0] and ids[1] and ids[0] != ids[1], "two exports differ in /ID")
    else:
        print("skip the TeX document: tex did not run")

    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
