#!/usr/bin/python3
"""Documents that try to inject syntax into pagerender's PDF and SVG output, checked by peers.

  injection_test.py PAGERENDER WORKDIR

Every written file must pass `qpdf --check` (PDF) or `xmllint --noout` (SVG).  Each attack has a
control: the written file with the protected bytes put back as the attack meant them (of the same
length, so that the cross-reference offsets stay right) is refused by the same peer, which shows
that the attack would have worked.
  - executable names in pdfmark values that are no plain PDF token (endobj, R, a name with
    delimiters and spaces) are written as escaped names;
  - a PDF file whose values hold stray keywords (xref inside an array) is copied with null there;
  - bytes of 128 and above in SVG attributes and text become references unless they are UTF-8;
    svgmark element and attribute names must be XML names (rangecheck);
  - links to javascript:, vbscript: and data: targets are not written in SVG or PDF, while an
    http: link of the same document is.
"""
import json
import os
import re
import shutil
import subprocess
import sys

PAGERENDER = os.path.abspath(sys.argv[1])
WORK = os.path.abspath(sys.argv[2])
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, cwd=WORK, timeout=120, **kw)


def path(name):
    return os.path.join(WORK, name)


def write(name, data):
    with open(path(name), "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    return path(name)


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


def qpdf_ok(name):
    r = run(["qpdf", "--check", path(name)])
    return r.returncode == 0, r.stdout.decode(errors="replace")[-600:] + r.stderr.decode(errors="replace")[-300:]


def xml_ok(name):
    r = run(["xmllint", "--noout", path(name)])
    return r.returncode == 0, r.stderr.decode(errors="replace")[-600:]


def control(name, ours, attack, checker):
    """The written file with `ours` replaced by `attack` (padded to the same length) is refused."""
    data = read(name)
    check(ours in data, "%s holds %r" % (name, ours))
    attack = attack + b" " * (len(ours) - len(attack))
    check(len(attack) == len(ours), "control %r fits in %r" % (attack, ours))
    bad = "control-" + name
    write(bad, data.replace(ours, attack))
    ok, text = checker(bad)
    check(not ok, "control: %s with %r passes its check, the attack would not show" % (name, attack))


# ---- Executable names in PDF values ---------------------------------------------------------------

def pdf_names():
    write("names.ps", r"""
mark /_objdef {o1} /type /dict /OBJ .devicemark
mark {o1} << /K1 (>> endobj 9 0 obj << /Evil true) cvn cvx /K2 /endstream cvx /K3 /R cvx
             /K4 /null cvx /K5 /true cvx /K6 (a b) cvn /K7 /obj cvx >> /PUT .devicemark
mark {Catalog} << /Extra {o1} >> /PUT .devicemark
72 72 moveto 100 100 lineto stroke showpage
""")
    r = run([PAGERENDER, "-d", "PDF_Compression=0", "-o", path("names.pdf"), path("names.ps")])
    check(r.returncode == 0, "names: exit %d %s" % (r.returncode, r.stderr[-500:]))
    if r.returncode:
        return
    ok, text = qpdf_ok("names.pdf")
    check(ok, "names: qpdf --check: " + text)
    data = read("names.pdf")
    for kept in [b"/K4 null", b"/K5 true", b"/K6 /a#20b"]:
        check(kept in data, "names: %r written" % kept)
    check(b"WARNING: Not a plain PDF token, written as a name: endstream" in r.stderr, "names: the warning")
    control("names.pdf", b"/#3E#3E#20endobj#209#200#20obj#20#3C#3C#20#2FEvil#20true",
            b">> endobj 9 0 obj << /Evil true", qpdf_ok)
    control("names.pdf", b"/K2 /endstream", b"/K2 endstream", qpdf_ok)


# ---- Stray keywords of an imported PDF ------------------------------------------------------------

def make_pdf(objects):
    """A PDF file of the objects' bodies (numbered from 1), with a sound cross-reference table."""
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i, body)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return out


def import_keywords():
    content = b"0 0 1 rg 10 10 50 50 re f"
    write("stray.pdf", make_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R"
        b" /Resources << /Stray [1 xref] /Other << /K trailer >> >> >>",
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
    ]))
    r = run([PAGERENDER, "-o", path("stray-copy.pdf"), path("stray.pdf")])
    check(r.returncode == 0, "stray keywords: exit %d %s" % (r.returncode, r.stderr[-500:]))
    if r.returncode:
        return
    ok, text = qpdf_ok("stray-copy.pdf")
    check(ok, "stray keywords: qpdf --check: " + text)
    check(b"A keyword inside an imported value is written as null: xref" in r.stderr, "stray keywords: the warning")
    control("stray-copy.pdf", b"[1 null]", b"[1 xref]", qpdf_ok)


# ---- Damaged files the reader must stand ---------------------------------------------------------

def reader():
    content = b"0 0 1 rg 10 10 50 50 re f"
    cat = b"<< /Type /Catalog /Pages 2 0 R >>"
    pages = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
    stream = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content)

    def page(contents):
        return b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents %s >>" % contents

    good = make_pdf([cat, pages, page(b"4 0 R"), stream])
    xref = good[good.rindex(b"startxref") + 10:].split(b"\n")[0]
    cases = [
        # name, file, copied (else refused with exit 1)
        ("self", make_pdf([cat, pages, page(b"3 0 R"), stream]), True),
        ("self-in-array", make_pdf([cat, pages, page(b"[4 0 R 3 0 R 5 0 R]"), stream, b"[5 0 R 3 0 R]"]), True),
        ("number", make_pdf([cat, pages, page(b"42"), stream]), True),
        ("small-size", good.replace(b"/Size 5", b"/Size 2"), True),
        ("startxref-past-end", good.replace(b"startxref\n" + xref, b"startxref\n99999999999999999999999"), False),
        ("startxref-int64", good.replace(b"startxref\n" + xref, b"startxref\n9223372036854775807"), False),
    ]
    for name, data, copied in cases:
        write("reader-%s.pdf" % name, data)
        try:
            r = run([PAGERENDER, "-o", path("reader-%s-copy.pdf" % name), path("reader-%s.pdf" % name)])
        except subprocess.TimeoutExpired:
            check(False, "reader %s: no end" % name)
            continue
        check(r.returncode == (0 if copied else 1), "reader %s: exit %d %s" % (name, r.returncode, r.stderr[-300:]))
        check(b"runtime error" not in r.stderr and b"Sanitizer" not in r.stderr, "reader %s: %s" % (name, r.stderr[-600:]))
        if copied and r.returncode == 0:
            ok, text = qpdf_ok("reader-%s-copy.pdf" % name)
            check(ok, "reader %s: qpdf --check: %s" % (name, text))
    # The file whose /Size is too small is drawn as poppler draws it (a blue square).
    for f in ["reader-small-size.pdf", "reader-small-size-copy.pdf"]:
        run(["pdftoppm", "-r", "18", "-gray", "-singlefile", path(f), path(f + "-page")])
    if os.path.exists(path("reader-small-size-copy.pdf-page.pgm")):
        check(read("reader-small-size.pdf-page.pgm") == read("reader-small-size-copy.pdf-page.pgm"),
              "reader small-size: the copy is not drawn as poppler draws the source")


# ---- SVG attributes, text and svgmark names -------------------------------------------------------

def svg_output():
    write("marks.ps", r"""
mark /fill (red) /data-latin (caf\351\377) /data-utf8 (caf\303\251) /data-cut (\303) /rect svgmark
{ mark /fill (red) (rect onload="x") cvn svgmark } stopped { (element refused) = } if
{ mark (x="1" onload) cvn (v) /rect svgmark } stopped { (attribute refused) = } if
{ mark /fill (red) (1rect) cvn svgmark } stopped { (digit refused) = } if
72 72 moveto 100 100 lineto stroke showpage
""")
    r = run([PAGERENDER, "-o", path("marks.svg"), path("marks.ps")])
    check(r.returncode == 0, "svg marks: exit %d %s" % (r.returncode, r.stderr[-500:]))
    out = (r.stdout + r.stderr).decode(errors="replace")
    for line in ["element refused", "attribute refused", "digit refused"]:
        check(line in out, "svg marks: %s (stdout %s)" % (line, out[-300:]))
    pages = sorted(f for f in os.listdir(WORK) if f.startswith("marks") and f.endswith(".svg"))
    check(pages, "svg marks: no page file")
    for page in pages:
        ok, text = xml_ok(page)
        check(ok, "svg marks: xmllint %s: %s" % (page, text))
    data = b"".join(read(p) for p in pages)
    check(b'data-latin="caf&#xe9;&#xff;"' in data, "svg marks: Latin-1 bytes as references")
    check('data-utf8="café"'.encode() in data, "svg marks: UTF-8 kept")
    check(b"onload" not in data, "svg marks: no injected attribute")
    page = next((p for p in pages if b"&#xe9;" in read(p)), None)
    if page:
        control(page, b"caf&#xe9;", b"caf\xe9", xml_ok)


# ---- Links that would run code --------------------------------------------------------------------

def links():
    tex = r"""
\nopagenumbers
\def\link#1#2{\special{html:<a href="#1">}#2\special{html:</a>}\par}
\link{javascript:alert(1)}{one}
\link{JaVa script:alert(2)}{two}
\link{vbscript:msgbox(3)}{three}
\link{data:text/html,<script>alert(4)</script>}{four}
\link{http://example.org/ok}{five}
\bye
"""
    write("links.tex", tex)
    r = run(["tex", "-interaction=batchmode", "links.tex"])
    check(r.returncode == 0 and os.path.exists(path("links.dvi")), "links: tex failed")
    if r.returncode:
        return
    for out in ["links.pdf", "links.svg"]:
        r = run([PAGERENDER, "-d", "PDF_Compression=0", "-o", path(out), path("links.dvi")])
        check(r.returncode == 0, "links %s: exit %d %s" % (out, r.returncode, r.stderr[-500:]))
        check(r.stderr.count(b"WARNING: A link that would run code is not written") >= 4,
              "links %s: the warnings: %s" % (out, r.stderr[-800:]))
    if os.path.exists(path("links.pdf")):
        ok, text = qpdf_ok("links.pdf")
        check(ok, "links: qpdf --check: " + text)
        doc = json.loads(run(["qpdf", "--json", path("links.pdf")]).stdout)
        uris = [u[2:] if u.startswith("u:") else u for u in re.findall(r'"/URI": "([^"]*)"', json.dumps(doc))]
        check(uris == ["http://example.org/ok"], "links: the PDF's URIs %s" % uris)
    pages = [f for f in os.listdir(WORK) if f.startswith("links") and f.endswith(".svg")]
    data = b"".join(read(p) for p in pages)
    for page in pages:
        ok, text = xml_ok(page)
        check(ok, "links: xmllint %s: %s" % (page, text))
    hrefs = re.findall(rb'xlink:href="([^"]*)"', data)
    check(b"http://example.org/ok" in hrefs, "links: the http link in SVG (control): %s" % hrefs)
    for bad in [b"javascript", b"script:", b"vbscript", b"data:"]:
        check(not any(bad in h.lower().replace(b" ", b"") for h in hrefs), "links: %r in SVG %s" % (bad, hrefs))


pdf_names()
import_keywords()
reader()
svg_output()
links()
if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("ok")
