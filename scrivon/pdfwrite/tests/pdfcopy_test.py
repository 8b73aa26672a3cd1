#!/usr/bin/python3
"""PDF pages copied by pagerender through the page import, checked by programs no one here wrote.

  pdfcopy_test.py PAGERENDER [copies|hostile]

Fixtures are made at run time: a pdfTeX document with object streams, a cross-reference stream,
a shared font and a page turned by /Rotate 90; Ghostscript's pdfwrite output; qpdf's QDF form; a
hand-appended incremental update.  Each copy must pass `qpdf --check`, keep the page count and the
page sizes, give the source's pdftotext words and be drawn by pdftoppm as the source (36 dpi).
Then the refusals (PNG output of PDF input, an encrypted source), the pdfmark cases read back
with `qpdf --json`, and hostile files that must end in a clear error or a sound copy within
seconds under a 4 GiB address-space limit.
"""
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

import numpy
from PIL import Image

PAGERENDER = os.path.abspath(sys.argv[1])
PARTS = sys.argv[2:] or ["copies", "hostile"]
WORK = tempfile.mkdtemp(prefix="pdfcopy-test-")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, limit=False, timeout=60, **kw):
    def lower():
        if limit:
            four = 4 << 30
            resource.setrlimit(resource.RLIMIT_AS, (four, four))
    return subprocess.run(args, capture_output=True, text=True, errors="replace", timeout=timeout,
                          preexec_fn=lower if limit else None, cwd=WORK, **kw)


def path(name):
    return os.path.join(WORK, name)


def write(name, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path(name), mode) as f:
        f.write(data)
    return path(name)


def copies():
    # ---- Fixtures ------------------------------------------------------------------------------------

    write("doc.tex", r"""\pdfoutput=1 \pdfobjcompresslevel=2 \pdfminorversion=5
    \pdfpagewidth=400pt \pdfpageheight=300pt \hsize=300pt \vsize=200pt \parindent=0pt
    Hello copied world, page one. \vfill\eject
    \pdfpageattr{/Rotate 90}Second page, turned a quarter. \vfill\eject
    \pdfpageattr{}Third page with more words. \bye
    """)
    run(["pdftex", "-interaction=batchmode", "doc.tex"])
    write("gs.ps", "/Helvetica findfont 20 scalefont setfont 72 700 moveto (Ghostscript made page) show\n"
                   "0 0 1 setrgbcolor 72 72 200 100 rectfill showpage\n")
    run(["gs", "-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-sOutputFile=" + path("gs.pdf"),
         path("gs.ps")])
    run(["qpdf", "--qdf", "--object-streams=disable", path("doc.pdf"), path("qdf.pdf")])


    def incremental_update(source, target):
        """A new version of page 1's content stream appended after the old file, /Prev to its table."""
        data = open(source, "rb").read()
        pages = json.loads(run(["qpdf", "--json", "--json-key=pages", source]).stdout)["pages"]
        contents = pages[0]["contents"][0]
        number = int(contents.split()[0])
        trailer = run(["qpdf", "--show-object=trailer", source]).stdout
        root = re.search(r"/Root (\d+) 0 R", trailer).group(1)
        size = re.search(r"/Size (\d+)", trailer).group(1)
        prev = re.findall(rb"startxref\s+(\d+)", data)[-1].decode()
        text = b"BT /F1 12 Tf 20 100 Td (Updated page) Tj ET"
        body = b"\n" + str(number).encode() + b" 0 obj\n<< /Length " + str(len(text)).encode() + b" >>\nstream\n" + text + \
            b"\nendstream\nendobj\n"
        at = len(data) + 1
        xref = len(data) + len(body)
        tail = ("xref\n0 1\n0000000000 65535 f \n%d 1\n%010d 00000 n \ntrailer\n<< /Size %s /Root %s 0 R /Prev %s >>\n"
                "startxref\n%d\n%%%%EOF\n" % (number, at, size, root, prev, xref)).encode()
        open(target, "wb").write(data + body + tail)


    incremental_update(path("qdf.pdf"), path("update.pdf"))


    # ---- Copies --------------------------------------------------------------------------------------

    def pages_of(pdf):
        """The pages' sizes as shown: width and height swapped on pages turned a quarter."""
        out = run(["pdfinfo", "-f", "1", "-l", "1000", pdf]).stdout
        sizes = [tuple(round(float(v)) for v in m) for m in re.findall(r"Page\s+\d+ size:\s+([\d.]+) x ([\d.]+)", out)]
        turns = [int(r) for r in re.findall(r"Page\s+\d+ rot:\s+(-?\d+)", out)]
        return [(h, w) if i < len(turns) and turns[i] % 180 else (w, h) for i, (w, h) in enumerate(sizes)]


    def words(pdf):
        return run(["pdftotext", "-q", pdf, "-"]).stdout.split()


    def images(pdf, name):
        prefix = path(name)
        run(["pdftoppm", "-r", "36", "-png", pdf, prefix])
        files = sorted(f for f in os.listdir(WORK) if f.startswith(name + "-") and f.endswith(".png"))
        return [numpy.asarray(Image.open(os.path.join(WORK, f)).convert("L"), dtype=numpy.int16) for f in files]


    def same_drawing(a, b):
        if a.shape != b.shape:
            return False
        return numpy.mean(numpy.abs(a - b) > 64) < 0.005


    def font_objects(pdf):
        objects = json.loads(run(["qpdf", "--json", "--json-key=qpdf", pdf]).stdout)["qpdf"][1]
        return sum(1 for o in objects.values() if isinstance(o.get("value"), dict) and o["value"].get("/Type") == "/Font")


    def copy(source, target, *extra):
        return run([PAGERENDER, *extra, "-o", target, source])


    # qpdf's overlay gives the pages /Contents arrays of compressed parts.
    run(["qpdf", path("doc.pdf"), "--overlay", path("doc.pdf"), "--", path("overlay.pdf")])

    # The QDF file is copied as the base of the update (its classic table read through /Prev).
    for name in ["doc", "gs", "update", "overlay"]:
        source = path(name + ".pdf")
        target = path(name + "-copy.pdf")
        r = copy(source, target)
        check(r.returncode == 0, "%s: pagerender exit %d: %s" % (name, r.returncode, r.stderr[-800:]))
        if r.returncode:
            continue
        c = run(["qpdf", "--check", target])
        check(c.returncode == 0, "%s: qpdf --check: %s" % (name, c.stdout[-800:] + c.stderr[-800:]))
        check(pages_of(target) == pages_of(source), "%s: page sizes %s, source %s" % (name, pages_of(target), pages_of(source)))
        check(words(target) == words(source), "%s: words %s, source %s" % (name, words(target)[:20], words(source)[:20]))
        ours, theirs = images(target, name + "-ours"), images(source, name + "-src")
        check(len(ours) == len(theirs) and all(same_drawing(a, b) for a, b in zip(ours, theirs)),
              "%s: pdftoppm draws the copy otherwise" % name)

    # Joined content parts are compressed again: the copy is no larger than its source allows.
    ours, source = os.path.getsize(path("overlay-copy.pdf")), os.path.getsize(path("overlay.pdf"))
    check(ours <= 1.2 * source, "overlay: the copy has %d bytes, its source %d" % (ours, source))

    # The source's subset font has no U: pdftotext reads "pdated".
    check(any("pdated" in w for w in words(path("update-copy.pdf"))), "update: the newer content stream is not the one copied")
    check(font_objects(path("doc-copy.pdf")) == font_objects(path("doc.pdf")),
          "the font the pages share is written %d times, source %d" % (font_objects(path("doc-copy.pdf")),
                                                                        font_objects(path("doc.pdf"))))

    r = copy(path("doc.pdf"), path("range.pdf"), "-p", "2-3")
    check(r.returncode == 0 and len(pages_of(path("range.pdf"))) == 2 and words(path("range.pdf"))[0] == "Second",
          "-p 2-3: %d %s" % (r.returncode, r.stderr[-300:]))
    r = copy(path("doc.pdf"), path("range.pdf"), "-p", "9")
    check(r.returncode == 1, "-p 9 of three pages: exit %d" % r.returncode)

    # ---- Refusals ------------------------------------------------------------------------------------

    r = copy(path("doc.pdf"), path("x.png"))
    check(r.returncode == 2 and "PDF content interpreter" in r.stderr, "PNG output of PDF input: %d %s" % (r.returncode, r.stderr))
    run(["qpdf", "--encrypt", "u", "o", "256", "--", path("doc.pdf"), path("encrypted.pdf")])
    r = copy(path("encrypted.pdf"), path("e-copy.pdf"))
    check(r.returncode == 1 and "encrypted" in r.stderr, "encrypted input: %d %s" % (r.returncode, r.stderr))

    # ---- pdfmark -------------------------------------------------------------------------------------

    MARKS = r"""
    mark /_objdef {arr} /type /array /OBJ .devicemark
    mark {arr} 5 [10 20] /PUTINTERVAL .devicemark
    mark {arr} 30 /APPEND .devicemark
    mark {arr} {later} /APPEND .devicemark
    mark /_objdef {later} /type /dict /OBJ .devicemark
    mark {later} << /Key (value) >> /PUT .devicemark
    mark /_objdef {later} /type /array /OBJ .devicemark
    mark /_objdef {st} /type /stream /OBJ .devicemark
    mark {st} (0 0 m 5 5 l S) /PUT .devicemark
    mark {arr} {st} /APPEND .devicemark
    mark /Rect [10 10 60 30] /Page /Prev /Subtype /Link /View [/XYZ 0 0 1 2 3 4] /ANN .devicemark
    mark /_objdef {form} /BBox [0 0 50 50] /BP .devicemark
    0 0 1 setrgbcolor 0 0 50 50 rectfill
    mark /EP .devicemark
    mark {form} /SP .devicemark
    mark /_objdef {imported} /File (FILE) /Page 1 /IMPORT .devicemark
    mark /Title (x) /DOCINFO .devicemark
    mark /A 1 /B /OBJ { .devicemark } stopped { (odd) = } if
    mark /type /dict /OBJ { .devicemark } stopped { (no objdef) = } if
    showpage
    """.replace("FILE", path("doc.pdf"))
    write("marks.ps", MARKS)
    r = run([PAGERENDER, "-o", path("marks.pdf"), path("marks.ps")])
    check(r.returncode == 0, "pdfmark file: exit %d %s" % (r.returncode, r.stderr[-800:]))
    if r.returncode == 0:
        c = run(["qpdf", "--check", path("marks.pdf")])
        check(c.returncode == 0, "pdfmark: qpdf --check: " + c.stdout[-600:])
        doc = json.loads(run(["qpdf", "--json", path("marks.pdf")]).stdout)
        objects = doc["qpdf"][1]
        values = [o.get("value") for o in objects.values()]
        arrays = [v for v in values if isinstance(v, list) and 10 in v and 20 in v]
        check(len(arrays) == 1 and arrays[0][:8] == [None] * 5 + [10, 20, 30] and len(arrays[0]) == 10,
              "OBJ array, PUTINTERVAL at 5, APPEND at 7: %s" % arrays)
        if arrays:
            later = objects.get("obj:" + str(arrays[0][8]))
            check(later is not None and later.get("value", {}).get("/Key") == "u:value",
                  "redefinition keeps the first kind (dict): %s" % later)
            st = objects.get("obj:" + str(arrays[0][9]))
            check(st is not None and "stream" in st, "OBJ stream: %s" % st)
        annots = [v for v in values if isinstance(v, dict) and v.get("/Type") == "/Annot"]
        page1 = doc["pages"][0]["object"]
        check(len(annots) == 1 and annots[0].get("/Dest") == [page1, "/Fit"],
              "ANN /Page /Prev on page 1 with a six-element /View: %s" % annots)
        forms = [o for o in objects.values() if "stream" in o and o["stream"]["dict"].get("/Subtype") == "/Form"]
        check(len(forms) == 2, "BP/EP and IMPORT forms: %d" % len(forms))
        page = objects["obj:" + page1]["value"]
        xobjects = page.get("/Resources", {})
        if isinstance(xobjects, str):
            xobjects = objects["obj:" + xobjects]["value"]
        xobjects = xobjects.get("/XObject", {})
        if isinstance(xobjects, str):
            xobjects = objects["obj:" + xobjects]["value"]
        check(len(xobjects) == 2, "the page names both forms: %s" % xobjects)
        # The writer answers /DOCINFO with unregistered: the graphics module's own handler takes it.
        out = r.stdout + r.stderr
        check("Unknown .devicemark feature: DOCINFO" in out and "odd" in out and "no objdef" in out,
              "/DOCINFO unregistered, odd operands and OBJ without /_objdef refused: %s" % out)



def hostile_files():
    # ---- Hostile files -------------------------------------------------------------------------------


    def classic(bodies, trailer=b"", size=None):
        f = b"%PDF-1.4\n"
        at = []
        for i, b in enumerate(bodies):
            at.append(len(f))
            f += b"%d 0 obj\n" % (i + 1) + b + b"\nendobj\n"
        xref = len(f)
        f += b"xref\n0 %d\n0000000000 65535 f \n" % (len(bodies) + 1)
        for a in at:
            f += b"%010d 00000 n \n" % a
        f += b"trailer\n<< /Size " + (size or b"%d" % (len(bodies) + 1)) + b" /Root 1 0 R " + \
            trailer.replace(b"@XREF@", b"%d" % xref) + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
        return f


    def xref_stream(bodies, overrides=None, w=(1, 4, 2)):
        f = b"%PDF-1.5\n"
        at = []
        for i, b in enumerate(bodies):
            at.append(len(f))
            f += b"%d 0 obj\n" % (i + 1) + b + b"\nendobj\n"
        xref = len(f)
        entries = [(0, 0, 65535)] + [(1, a, 0) for a in at] + [(1, xref, 0)]
        for k, v in (overrides or {}).items():
            entries[k] = v
        data = b"".join(b"".join((v % (1 << (8 * min(n, 8)))).to_bytes(n, "big") for v, n in zip(e, w)) for e in entries)
        n = len(bodies) + 2
        f += b"%d 0 obj\n<< /Type /XRef /Size %d /W [%d %d %d] /Root 1 0 R /Length %d >>\nstream\n" % (
            n - 1, n, w[0], w[1], w[2], len(data)) + data + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref
        return f


    CAT = b"<< /Type /Catalog /Pages 2 0 R >>"
    PAGES = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    PAGE = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << >> >>"
    CONTENTS = b"<< /Length 18 >>\nstream\n0 0 m 90 90 l S\n\nendstream"
    SELF = b"<< /Type /ObjStm /N 1 /First 4 /Length 10 >>\nstream\n4 0 null \nendstream"
    hostile = {
        "page tree loop": classic([CAT, b"<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>", PAGE, CONTENTS]),
        "prev loop": classic([CAT, PAGES, PAGE, CONTENTS], b"/Prev @XREF@"),
        "huge size": classic([CAT, PAGES, PAGE, CONTENTS], size=b"2000000000"),
        "truncated": classic([CAT, PAGES, PAGE, CONTENTS])[:150],
        "object stream inside itself": xref_stream([CAT, PAGES, PAGE, SELF], {4: (2, 4, 0)}),
        "nested arrays": classic([CAT, PAGES, PAGE.replace(b"<< >>", b"<< /X 5 0 R >>"), CONTENTS,
                                  b"[" * 100000 + b"]" * 100000]),
        "huge length": classic([CAT, PAGES, PAGE, b"<< /Length 999999999 >>\nstream\nq Q\nendstream"]),
        "nine-byte field": xref_stream([CAT, PAGES, PAGE, CONTENTS], w=(1, 9, 1)),
    }
    # Under AddressSanitizer the address space is the sanitizer's: no limit then.
    limited = run(["sh", "-c", "ulimit -v 4194304 && exec \"$0\" -h", PAGERENDER]).returncode == 0
    for name, data in hostile.items():
        source = write("hostile.pdf", data)
        try:
            r = run([PAGERENDER, "-o", path("hostile-copy.pdf"), source], limit=limited, timeout=20)
        except subprocess.TimeoutExpired:
            check(False, "%s: no end within 20 s" % name)
            continue
        check(r.returncode in (0, 1), "%s: exit %d %s" % (name, r.returncode, r.stderr[-500:]))
        if r.returncode == 1:
            check("pagerender: " in r.stderr, "%s: no clear message: %s" % (name, r.stderr[-300:]))
        if r.returncode == 0:
            c = run(["qpdf", "--check", path("hostile-copy.pdf")])
            check(c.returncode in (0, 3), "%s: the copy fails qpdf --check: %s" % (name, c.stdout[-400:]))



if "copies" in PARTS:
    copies()
if "hostile" in PARTS:
    hostile_files()

if failures:
    print("%d failures; files kept in %s" % (len(failures), WORK))
    sys.exit(1)
shutil.rmtree(WORK)
print("pdfcopy: all passed")
