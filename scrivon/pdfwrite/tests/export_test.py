"""Documents through pagerender's vector output, read back by the peers.

    export_test.py PAGERENDER WORKDIR

A PostScript page and a plain TeX document of three pages made here: qpdf --check is clean on PDF
exports of both; a page takes the size set before it first paints (pdfinfo); a one-page export
of the TeX document keeps the document's numbering (qpdf --json: the page tree holds page
dictionary 6 alone, 5 and 7 are free); the SVG files of all three pages pass xmllint; the
PostScript and PDF outputs are drawn by Ghostscript as Ghostscript draws the source (36 dpi, 4x4
blocks, at most 0.5 % differ); an export to /dev/full fails with exit status 1, an unknown
parameter with 2, a page the document lacks with 1; compressed PDF keeps its plain objects in
object streams (PDF 1.5, a cross-reference stream) but the page tree's root, plain after them,
uncompressed PDF is 1.4 with a table, and
document information holding "endobj" and "endstream" reads back whole; a link's file is
rewritten in place of the link, with its mode, and a file of two names is left with both.
"""
import json
import os
import re
import shutil
import subprocess
import sys

PAGERENDER, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "..", "..", "..", "testsupport", "pagecompare.py")
FAILURES = []


def fail(text):
    FAILURES.append(text)
    print("FAIL:", text)


def run(cmd, check=True):
    r = subprocess.run(cmd, cwd=WORK, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if check and r.returncode != 0:
        fail("%s failed (%d): %s" % (" ".join(cmd), r.returncode, r.stderr.decode(errors="replace")[-1500:]))
    return r


PAGE = """%!PS
<< /PageSize [288 216] >> setpagedevice
8 setlinewidth 1 setlinecap 1 setlinejoin
newpath 20 20 moveto 120 180 lineto 220 40 lineto stroke
0.8 0 0 setrgbcolor 150 120 moveto 200 200 250 120 260 60 curveto closepath fill
0 0 0.7 setrgbcolor 2 setlinewidth [6 3] 0 setdash
newpath 30 150 moveto 110 150 lineto 110 190 lineto 30 190 lineto closepath stroke [] 0 setdash
gsave 0 0.5 0 setrgbcolor newpath 180 30 moveto 270 30 lineto 225 100 lineto closepath
  200 40 moveto 250 40 lineto 225 80 lineto closepath eofill grestore
showpage
"""

# A size set before a page paints holds for it; one set after it has painted waits for the next.
SIZES = """%!PS
<< /PageSize [300 200] >> setpagedevice
10 10 moveto 100 100 lineto stroke
<< /PageSize [500 500] >> setpagedevice
20 20 moveto 50 50 lineto stroke
showpage
<< /PageSize [400 300] >> setpagedevice
10 10 moveto 100 100 lineto stroke
showpage
"""

TEX = r"""
\hsize=3in \vsize=2in \parindent=0pt
First page. \vfill\eject
Second page with a rule \vrule width 1in height 4pt. \vfill\eject
Third page. \bye
"""


def qpdf_objects(pdf):
    r = run(["qpdf", "--json", pdf])
    data = json.loads(r.stdout.decode())
    objects = {}
    # qpdf 11 keeps the objects in qpdf[1], older ones in "objects".
    if "qpdf" in data:
        for key, value in data["qpdf"][1].items():
            if key.startswith("obj:"):
                objects[key[4:]] = value.get("value")
    else:
        objects = data.get("objects", {})
    return objects


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    with open(os.path.join(WORK, "page.ps"), "w") as f:
        f.write(PAGE)
    with open(os.path.join(WORK, "sizes.ps"), "w") as f:
        f.write(SIZES)
    with open(os.path.join(WORK, "doc.tex"), "w") as f:
        f.write(TEX)
    run(["tex", "-interaction=batchmode", "doc.tex"])

    # PDF of PostScript and DVI.
    run([PAGERENDER, "-o", "page.pdf", "page.ps"])
    run([PAGERENDER, "-p", "2", "-o", "two.pdf", "doc.dvi"])
    for pdf in ("page.pdf", "two.pdf"):
        r = run(["qpdf", "--check", pdf], check=False)
        if r.returncode != 0 or b"No syntax or stream encoding errors" not in r.stdout:
            fail("qpdf --check %s: %s" % (pdf, (r.stdout + r.stderr).decode(errors="replace")[-800:]))
    info = run(["pdfinfo", "page.pdf"]).stdout.decode()
    if not re.search(r"Page size:\s+288 x 216 pts", info):
        fail("pdfinfo page.pdf: %s" % info)
    run([PAGERENDER, "-o", "sizes.pdf", "sizes.ps"])
    info = run(["pdfinfo", "-f", "1", "-l", "2", "sizes.pdf"]).stdout.decode()
    if not re.search(r"Page +1 size:\s+300 x 200 pts", info) or not re.search(r"Page +2 size:\s+400 x 300 pts", info):
        fail("page sizes of sizes.pdf: %s" % info)

    # One page of three keeps the document's numbering.
    objects = qpdf_objects(os.path.join(WORK, "two.pdf"))
    pages = objects.get("4 0 R") or {}
    if pages.get("/Count") != 1 or pages.get("/Kids") != ["6 0 R"]:
        fail("the page tree of a one-page export: %s" % pages)
    if (objects.get("6 0 R") or {}).get("/Type") != "/Page":
        fail("page dictionary 6: %s" % objects.get("6 0 R"))
    for free in ("5 0 R", "7 0 R"):
        if objects.get(free) not in (None, "null"):
            fail("object %s should be free: %s" % (free, objects.get(free)))
    if objects.get("1 0 R") != ["/PDF", "/Text", "/ImageB", "/ImageC"]:
        fail("the ProcSet array: %s" % objects.get("1 0 R"))

    # Compressed documents keep their plain objects in object streams (PDF 1.5), found through a
    # cross-reference stream; uncompressed ones stay PDF 1.4 with a table.  Text that looks like
    # the keywords around objects stays text.
    with open(os.path.join(WORK, "marks.ps"), "w") as f:
        f.write(PAGE.replace("setpagedevice\n", "setpagedevice\nmark {DocInfo} << /Title (one endobj two) /Author "
                                                  "(endobj) >> /PUT .devicemark\nmark {Catalog} << /Extra (three "
                                                  "endstream four) >> /PUT .devicemark\n", 1))
    run([PAGERENDER, "-o", "marks.pdf", "marks.ps"])
    run([PAGERENDER, "-d", "PDF_Compression=0", "-o", "plain.pdf", "page.ps"])
    for pdf, version, packed in (("page.pdf", "1.5", True), ("two.pdf", "1.5", True), ("marks.pdf", "1.5", True),
                                 ("plain.pdf", "1.4", False)):
        data = open(os.path.join(WORK, pdf), "rb").read()
        if not data.startswith(b"%PDF-" + version.encode()) or (b"/Type/ObjStm" in data) != packed or \
                (b"/Type/XRef" in data) != packed or (b"\nxref" in data) == packed:
            fail("%s: version %r, object streams %s, expected %s and %s" % (pdf, data[:8], b"/Type/ObjStm" in data,
                                                                            version, packed))
        # The page tree's root stays a plain object after the object streams, its count in sight
        # of a look at the file's end.
        tree = data.rfind(b"\n4 0 obj\n")
        if packed and (tree < data.rfind(b"/Type/ObjStm") or b"/Count " not in data[tree:tree + 200]):
            fail("%s: the page tree's root is not plain at the end: %r" % (pdf, data[-400:]))
        r = run(["qpdf", "--check", pdf], check=False)
        if r.returncode != 0:
            fail("qpdf --check %s: %s" % (pdf, (r.stdout + r.stderr).decode(errors="replace")[-800:]))
    # Through a symbolic link the file it names is rewritten, keeping its mode; a file of two
    # names keeps its plain objects rather than losing the second name.
    target, link = os.path.join(WORK, "target.pdf"), os.path.join(WORK, "link.pdf")
    for name in (target, link, os.path.join(WORK, "other.pdf")):
        if os.path.lexists(name):
            os.remove(name)
    open(target, "wb").close()
    os.chmod(target, 0o640)
    os.symlink("target.pdf", link)
    run([PAGERENDER, "-o", "link.pdf", "page.ps"])
    data = open(target, "rb").read()
    if not os.path.islink(link) or os.stat(target).st_mode & 0o777 != 0o640 or b"/Type/ObjStm" not in data:
        fail("export through a link: link kept %s, mode %o, packed %s" % (
            os.path.islink(link), os.stat(target).st_mode & 0o777, b"/Type/ObjStm" in data))
    os.link(target, os.path.join(WORK, "other.pdf"))
    run([PAGERENDER, "-o", "target.pdf", "page.ps"])
    if os.stat(target).st_nlink != 2 or b"\nxref" not in open(os.path.join(WORK, "other.pdf"), "rb").read():
        fail("a file of two names: %d names" % os.stat(target).st_nlink)
    leftovers = [n for n in os.listdir(WORK) if n.startswith(("target.pdf.", "marks.pdf.", "page.pdf."))]
    if leftovers:
        fail("temporary files left: %s" % leftovers)
    info = run(["pdfinfo", "marks.pdf"]).stdout.decode()
    if not re.search(r"Title:\s+one endobj two", info) or not re.search(r"Author:\s+endobj\n", info):
        fail("pdfinfo marks.pdf: %s" % info)
    catalog = run(["qpdf", "--show-object=2", "marks.pdf"]).stdout.decode(errors="replace")
    if "(three endstream four)" not in catalog:
        fail("the catalog of marks.pdf: %s" % catalog)

    # SVG pages.
    run([PAGERENDER, "-o", "pages.htm", "doc.dvi"])
    for name in ("pages.svg", "pages_p1.svg", "pages_p2.svg"):
        if not os.path.exists(os.path.join(WORK, name)):
            fail("no page file %s" % name)
            continue
        r = run(["xmllint", "--noout", name], check=False)
        if r.returncode != 0:
            fail("xmllint %s: %s" % (name, r.stderr.decode(errors="replace")[-800:]))

    # PostScript output as Ghostscript draws it, against the source.
    run([PAGERENDER, "-o", "out.ps", "page.ps"])
    if not os.path.exists(os.path.join(WORK, "out.ps_Pages")):
        fail("out.ps leaves no out.ps_Pages")
    # The PostScript output sets its pages' size itself.
    for src, png in (("page.ps", "src.png"), ("out.ps", "ours.png"), ("page.pdf", "pdf.png")):
        size = [] if src == "out.ps" else ["-dDEVICEWIDTHPOINTS=288", "-dDEVICEHEIGHTPOINTS=216", "-dFIXEDMEDIA"]
        run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r36", "-dGraphicsAlphaBits=4"]
            + size + ["-sOutputFile=" + png, src])
    for ours in ("ours.png", "pdf.png"):
        r = run(["/usr/bin/python3", COMPARE, "--compare", ours, "src.png"], check=False)
        if r.returncode != 0:
            fail("%s against its source: %s" % (ours, r.stdout.decode(errors="replace")))

    # Failures.
    r = run([PAGERENDER, "-o", "/dev/full", "page.ps"], check=False)
    if r.returncode != 1 or b"PDFWrite ERROR: " not in r.stderr:
        fail("an export to /dev/full: status %d, %s" % (r.returncode, r.stderr.decode(errors="replace")))
    r = run([PAGERENDER, "-d", "NoSuchParameter=1", "-o", "x.pdf", "page.ps"], check=False)
    if r.returncode != 2:
        fail("an unknown parameter: status %d" % r.returncode)
    r = run([PAGERENDER, "-p", "5", "-o", "five.pdf", "doc.dvi"], check=False)
    if r.returncode != 1:
        fail("a page the document lacks: status %d" % r.returncode)

    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("export_test: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
