#!/usr/bin/env python3
"""vectrix against made PDFs (command line, header, boxes, the writers' edge cases, hostile files)
and against real PDFs of TeX Live's documentation: the EPS, run by Ghostscript with a recording
ProcSet, must give the operators and operands that qpdf's decoded content gives, and the box that
pdfinfo -box gives.

usage: vectrix_test.py VECTRIX WORKDIR"""
import base64, glob, json, math, os, re, subprocess, sys, zlib

VECTRIX, WORK = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
RECORDER = os.path.join(HERE, "recorder.ps")
os.makedirs(WORK, exist_ok=True)
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:abort_on_error=0", UBSAN_OPTIONS="halt_on_error=1")
ENV.pop("PSLevel", None)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(args, env=None, timeout=120):
    p = subprocess.run([VECTRIX] + args, capture_output=True, env=env or ENV, timeout=timeout)
    check(b"runtime error" not in p.stderr and b"AddressSanitizer" not in p.stderr,
          f"sanitizer report for {args}: {p.stderr[-2000:]!r}")
    return p


# ---- A small PDF writer --------------------------------------------------------------------------

def make_pdf(path, objects, root=1, trailer_extra=b""):
    """objects: {number: bytes body (without 'n 0 obj')}; a body given as (dict, data) is a stream."""
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        body = objects[n]
        if isinstance(body, tuple):
            d, data = body
            if not re.search(rb"/Length[\s/>]", d):
                d = d.rstrip()[:-2] + b" /Length %d >>" % len(data)
            body = d + b"\nstream\n" + data + b"\nendstream"
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root %d 0 R %s>>\nstartxref\n%d\n%%%%EOF\n" % (size, root, trailer_extra, xref)
    with open(path, "wb") as f:
        f.write(out)
    return path


def simple_pdf(name, content, page_extra=b"", resources=b"<< >>", extra=None, pages_extra=b""):
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
            2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 " + pages_extra + b">>",
            3: b"<< /Type /Page /Parent 2 0 R /Resources " + resources + b" " + page_extra +
               (b" /Contents 4 0 R" if content is not None else b"") + b" >>"}
    if content is not None:
        objs[4] = (b"<< >>", content)
    objs.update(extra or {})
    return make_pdf(os.path.join(WORK, name), objs)


def eps_of(pdf, *options):
    out = os.path.join(WORK, os.path.basename(pdf) + ".eps")
    p = run(list(options) + [pdf, out])
    with open(out, "rb") as f:
        return p, f.read()


def record(eps_path):
    """The recording ProcSet's log of an EPS under Ghostscript, and whether gs reported an error."""
    p = subprocess.run(["gs", "-dSAFER", "-dNODISPLAY", "-q", "-dNOPAUSE", "-dBATCH", RECORDER, eps_path],
                       capture_output=True, timeout=300)
    text = p.stdout.decode("latin-1")
    ok = p.returncode == 0 and not re.search(r"^Error: /", text, re.M) and not p.stderr.strip()
    return text, ok, p


def body_of(log):
    lines = log.splitlines()
    if "BeginPage" not in lines:
        return None
    i = lines.index("BeginPage")
    j = lines.index("EndPage") if "EndPage" in lines else len(lines)
    return lines[i + 1:j]


# ---- Command line --------------------------------------------------------------------------------

plain = simple_pdf("plain.pdf", b"1 0 0 1 72 72 cm (Hi) Tj", page_extra=b"/MediaBox [0 0 595 842]")
p = run([])
check(p.returncode == 1 and b"Vectrix [Options] <src-file> [epsfile]" in p.stderr and
      b"(Default=3)" in p.stderr and b"ASCIIHex encoding (Default)\n" in p.stderr, "usage text")
for args, code, text in [
        (["-x", plain], 1, b"Vectrix: Unknown option: '-x'\n"),
        (["-", plain], 1, b"Vectrix: Unknown option: '-'\n"),
        (["-g1,2,3", plain], 1, b"Vectrix: Illegal geometry: `-g1,2,3'\n"),
        (["-p2"], 1, b"Vectrix: Missing input file name.\n"),
        (["-v", "-p1", plain, os.path.join(WORK, "v.eps")], 0, b"In [-p1]\n"),
        (["-help", plain, os.path.join(WORK, "help.eps")], 0, b""),
        ([plain, plain], 2, b"is the input file"),
        ([plain, "/nonexistent-dir/x.eps"], 2, b"Vectrix: cannot open output file /nonexistent-dir/x.eps.\n"),
        ([plain, "/dev/full"], 2, b"Vectrix: cannot write /dev/full.\n")]:
    p = run(args)
    check(p.returncode == code and text in p.stderr, f"{args}: exit {p.returncode}, {p.stderr[-300:]!r}")
with open(plain, "rb") as f:
    check(f.read().startswith(b"%PDF"), "the input survives being named as the output")

# Header, box and rotation; the rotation from qpdf --rotate.
def header(eps):
    return dict(re.findall(rb"^%%(\w+): (.*)$", eps.split(b"%%EndComments")[0], re.M))

for name, page_extra, pages_extra, bbox, rot, line in [
        ("box", b"/MediaBox [0 0 595 842]", b"", b"0 0 595 842", b"0", None),
        ("rot90", b"/MediaBox [0 0 595 842] /Rotate 90", b"", b"0 0 842 595", b"90", b"-90 rotate -595 0 translate % Rotate 90"),
        ("rotm90", b"/MediaBox [0 0 595 842] /Rotate -90", b"", b"0 0 842 595", b"-90", b"90 rotate 0 -842 translate % Rotate 270"),
        ("rot180", b"/MediaBox [0 0 595 842] /Rotate 180", b"", b"0 0 595 842", b"180", b"180 rotate -595 -842 translate % Rotate 180"),
        ("rot45", b"/MediaBox [0 0 595 842] /Rotate 45", b"", b"0 0 595 842", b"0", None),
        ("reals", b"/MediaBox [0.5 0.5 100.2 200.7]", b"", b"0 0 101 201", b"0", None),
        ("nobox", b"", b"", b"0 0 612 792", b"0", None),
        ("inherited", b"", b"/MediaBox [0 0 300 400] /Rotate 90", b"0 0 400 300", b"90", b"-90 rotate -300 0 translate % Rotate 90"),
        ("cropbox", b"/MediaBox [0 0 595 842] /CropBox [10 20 300 400]", b"", b"10 20 300 400", b"0", None)]:
    pdf = simple_pdf(name + ".pdf", b"0 0 m", page_extra=page_extra, pages_extra=pages_extra)
    p, eps = eps_of(pdf)
    h = header(eps)
    check(p.returncode == 0 and h.get(b"BoundingBox") == bbox and h.get(b"Rotate") == rot,
          f"{name}: {h.get(b'BoundingBox')} {h.get(b'Rotate')}")
    check((line in eps) if line else b" rotate " not in eps, f"{name}: rotation line")
    check(h.get(b"DocumentData") == b"Clean7Bit" and h.get(b"LanguageLevel") == b"3", f"{name}: header")

subprocess.run(["qpdf", "--rotate=+90", plain, os.path.join(WORK, "qrot.pdf")], check=True)
p, eps = eps_of(os.path.join(WORK, "qrot.pdf"))
check(header(eps).get(b"BoundingBox") == b"0 0 842 595" and header(eps).get(b"Rotate") == b"90", "qpdf --rotate")

# Levels, pages, fatal errors with their error pages (run by Ghostscript without error).
subprocess.run(["qpdf", "--encrypt", "u", "o", "256", "--", plain, os.path.join(WORK, "enc.pdf")], check=True)
two = make_pdf(os.path.join(WORK, "two.pdf"), {
    1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
    3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>", 4: (b"<< >>", b"1 w"),
    5: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>", 6: (b"<< >>", b"2 w")})
for args, code, error, env in [
        (["-s1", plain], 1, b"Import PDF into PostScript Level 1 is impossible", None),
        (["-s", plain], 1, b"Import PDF into PostScript Level 1 is impossible", None),
        ([os.path.join(WORK, "enc.pdf")], 1, b"Import of Encrypted PDF is impossible", None),
        (["-g?", os.path.join(WORK, "enc.pdf")], 0, None, None),
        (["-p3", two], 1, b"No such page", None),
        (["-p99999999999999", two], 1, b"No such page", None),
        (["-p2", two], 0, None, None),
        (["-p0", two], 0, None, None),
        (["-s3", two], 0, None, dict(ENV, PSLevel="2")),
        (["no-such-file-(x)\\y.pdf"], 1, b"Can't find image", None)]:
    out = os.path.join(WORK, "fatal.eps")
    p = subprocess.run([VECTRIX] + args + [out], capture_output=True, env=env or ENV, timeout=60)
    eps = open(out, "rb").read()
    check(p.returncode == code, f"{args}: exit {p.returncode}")
    if error:
        check(b"%%Error: " + error in eps and error in p.stderr, f"{args}: error page")
        log, ok, g = record(out)
        check(ok and "Vectrix Error:" in log, f"{args}: gs runs the error page: {g.stderr[-300:]!r}")
    if args[0] == "-p2":
        check(header(eps).get(b"BoundingBox") == b"0 0 200 200" and b"\n2 w\n" in eps, "-p2 selects page 2")
    if args[0] == "-p0":
        check(b"\n1 w\n" in eps, "-p0 selects page 1")
    if env:
        check(header(eps).get(b"LanguageLevel") == b"3" and b"Env PSLevel=2" in p.stderr, "PSLevel and -s3")
    if args[0] == "-g?":
        check(eps.rstrip().endswith(b"%%EndComments"), "-g? writes the header only")
# A name with a line end and 8-bit bytes: the comments stay one line each and 7-bit, the error
# page's strings escape them.
out = os.path.join(WORK, "badname.eps")
p = run([os.fsdecode(b"line\nend\xe9 (x).pdf"), out])
eps = open(out, "rb").read()
check(p.returncode == 1 and b"%%Title: line?end? (x).pdf\n" in eps and all(b < 128 for b in eps) and
      b"(line\\012end\\351 \\(x\\).pdf)" in eps, "a hostile input name in the header and error page")
check(record(out)[1], "gs runs the error page of a hostile name")
p = run(["-s1", plain, os.path.join(WORK, "l1.eps")])
check(header(open(os.path.join(WORK, "l1.eps"), "rb").read()).get(b"LanguageLevel") == b"1", "-s1 header")

# ---- Content streams and objects -----------------------------------------------------------------

def page_eps(name, content, **kw):
    pdf = simple_pdf(name, content, **kw)
    p, eps = eps_of(pdf)
    check(p.returncode == 0, f"{name}: exit {p.returncode} {p.stderr[-300:]!r}")
    body = eps.split(b"1 BeginPage\n", 1)[-1].split(b"EndPage\n")[0]
    return eps, body

for content, expected in [
        (b"1 0 0 1 72 72 cm (Hi) Tj", b"1 0 0 1 72 72 cm\n<4869>  Tj\n"),
        (b"0.3333333 w", b"0.333333 w\n"),
        (b"/F#28x#29 12 Tf", b"<46287829> cvn 12 Tf\n"),
        (b"/A#0AB gs", b"<410A42> cvn gs\n"),
        (b"quit (x) (r) file 1 w", b"<78>  <72>  1 w\n"),
        (b"[(a) -5 (b)] TJ", b"[ <61>  -5 <62>  ]\nTJ\n"),
        (b"/P <</MCID 0>> BDC EMC", b"/P <<\n/MCID 0 >>\nBDC\nEMC\n"),
        (b"{ quit } 1 w", b"[/quit] 1 w\n"),
        (b"% comment\n1 w", b"1 w\n")]:
    eps, body = page_eps("content.pdf", content)
    check(body == expected, f"content {content!r}: {body!r}")

# Values: executable names as literal names, nulls, cycles, depth, long streams as hex text.
resources = (b"<< /ExtGState << /G1 6 0 R /G2 11 0 R >> /ColorSpace << /C1 [/ICCBased 7 0 R] /C2 [/ICCBased 8 0 R] >>"
             b" /Pattern << /P1 9 0 R /P2 10 0 R >> >>")
deep = b"[" * 100000 + b"]" * 100000
big = bytes(range(256)) * 300
extra = {6: b"<< /Type /ExtGState /X quit /N null /Self 6 0 R >>", 11: b"<< /Deep " + deep + b" >>",
         7: (b"<< /N 3 >>", b"icc"), 8: (b"<< /N 2 >>", b"icc"),
         9: (b"<< /PatternType 1 /DecodeParms [null << /Predictor 12 >>] >>", b"0 0 m"),
         10: (b"<< /PatternType 1 >>", big)}
eps, body = page_eps("values.pdf", b"/G1 gs", resources=resources, extra=extra)
check(b"/X /quit def" in eps and b" quit " not in eps.replace(b"/quit", b""), "executable name in an object is literal")
check(b"/N null def" in eps, "a PDF null is null")
check(b"/Self null def" in eps, "a dictionary holding itself is null")
check(b"[/DeviceRGB]" in eps and b"[/ICCBased " in eps, "ICCBased with N 3 and N 2")
check(b"/DecodeParms [null 1 dict begin" in eps, "DecodeParms arrays keep their null")
check(b"stream\n" + base64.b16encode(big[:36]) + b"\n" in eps and b"\nendstream\nend\n" in eps, "long stream as hex text")
check(b"/stream <696363>  def" in eps, "short stream as a hex string")
check(all(b < 128 for b in eps), "the EPS is 7-bit")
log, ok, g = record(os.path.join(WORK, "values.pdf.eps"))
check(ok, f"gs runs the values page: {g.stderr[-500:]!r} {log[-500:]}")

# Reference cycles through forms, unknown XObjects, lengths past the file.
extra = {5: b"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Fm1 5 0 R >> >> /Length 3 >>"
            b"\nstream\n0 w\nendstream",
         6: b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Length 99999 >>"
            b"\nstream\nX\nendstream"}
extra[5] = extra[5]
extra[7] = (b"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", b"BI /W 1 /H 1 /BPC 8 /CS /G ID \xff EI")
objs_res = b"<< /XObject << /Fm1 5 0 R /Im1 6 0 R /Fm2 7 0 R >> >>"
pdf = simple_pdf("forms.pdf", b"/Fm1 Do /Im1 Do /Nope Do", resources=objs_res, extra={})
# (the stream objects are raw bodies: rewrite them without the writer's stream helper)
objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /Resources " + objs_res + b" /Contents 4 0 R >>",
        4: (b"<< >>", b"/Fm1 Do /Im1 Do /Nope Do /Fm2 Do")}
objs.update(extra)
make_pdf(pdf, objs)
p, eps = eps_of(pdf)
check(p.returncode == 0 and b"% Unknown XObject `/Nope'" in eps and b"% Unknown XObject `/Im1'" in eps and
      b"\nDo*\n0 w\nEI\n" in eps and all(b < 128 for b in eps) and b"/Filter /ASCIIHexDecode def" in eps,
      f"forms: {p.returncode}")
log, ok, g = record(pdf + ".eps")
check(ok and "Do* 3 " in log, f"gs runs the forms page: {log[-400:]}")

# Inline images.
for name, content, want in [
        ("raw", b"BI /W 2 /H 2 /BPC 8 /CS /G ID \x01\x02\x03\x04\nEI", [b"/F /AHx\nID\n0102\n0304\n>\n"]),
        ("flate", b"BI /W 2 /H 1 /BPC 8 /CS /RGB /F /Fl ID " + zlib.compress(b"\xff" * 6) + b"\nEI",
         [b"/F [/AHx /Fl ] ", base64.b16encode(zlib.compress(b"\xff" * 6)) + b"\n>\n"]),
        ("dct", b"BI /W 1 /H 1 /BPC 8 /CS /G /F /DCT /DP << /K 1 >> ID \xff\xd8\x00\x80 EI",
         [b"/F [/AHx /DCT ] ", b"/DP [null << /K 1 >> ] ", b"FFD80080\n>\nEI\n"]),
        ("badparams", b"BI /CS /RGB /BPC 8 ID \x80\x81 EI", [b"/F /AHx\nID\n8081\n>\nEI\n"])]:
    eps, body = page_eps("inline-%s.pdf" % name, content)
    for w in want:
        check(w in body, f"inline {name}: {w!r} in {body!r}")
    check(all(b < 128 for b in eps), f"inline {name}: 7-bit")
    log, ok, g = record(os.path.join(WORK, "inline-%s.pdf.eps" % name))
    check(ok and "EI " in log, f"inline {name} under gs: {log[-300:]} {g.stderr[-300:]!r}")

# Fonts and resources.
fonts = (b"<< /Font << /F1 6 0 R /T1 7 0 R /F2 8 0 R >> >>")
extra = {6: b"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arial,Bold /Encoding /WinAnsiEncoding >>",
         7: b"<< /Type /Font /Subtype /Type3 /FontMatrix [1 0 0 1 0 0] /CharProcs << >> /Encoding << /Differences [39 /quotesingle 96 /grave] /BaseEncoding /MacRomanEncoding >> >>",
         8: b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"}
eps, body = page_eps("fonts.pdf", b"BT /F1 12 Tf ET", resources=fonts, extra=extra)
check(b"  /F1 /Arial-Bold /WinAnsiEncoding [] MakeFont\n" in eps, "TrueType font not embedded: cleaned name")
check(b"/Name /T1 def" in eps and b"MakeT3Font\n  /T1 /T1 null [] MakeFont\n" in eps, "Type 3 font gets its Name")
check(b"  /F2 /Times-Roman null [] MakeFont\n" in eps, "no Encoding: null []")
# A Type 1 program whose trailer the file leaves out (Length3 0), parts cut to the data, and a
# Type 0 font whose descendant has no program of its own.
t1 = b"%!FontType1\r\n/F 1 dict def\r" + bytes(range(40)) + b""
fonts2 = b"<< /Font << /E1 6 0 R /Z1 8 0 R >> >>"
extra2 = {6: b"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Embedded /FontDescriptor 7 0 R >>",
          7: b"<< /Type /FontDescriptor /FontFile 9 0 R >>",
          8: b"<< /Type /Font /Subtype /Type0 /BaseFont /Zed /Encoding /Identity-H /ToUnicode 10 0 R"
             b" /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Zed >>] >>",
          9: (b"<< /Length1 27 /Length2 4000 /Length3 0 >>", t1),
          10: (b"<< >>", b"cmap")}
eps, body = page_eps("fonts2.pdf", b"BT /E1 1 Tf ET", resources=fonts2, extra=extra2)
check(b"SaveStacks\n%!FontType1\n/F 1 dict def\n\n" + base64.b16encode(bytes(range(32))) + b"\n" +
      base64.b16encode(bytes(range(32, 40))) + b"\n" + (b"\n" + b"0" * 64) * 8 + b"\ncleartomark\nRestoreStacks\n" in eps,
      "Type 1 program: clear text with LF, hex lines cut to the data, zeros and cleartomark")
check(b"  /E1 /ABCDEF+Embedded null [] MakeFont\n" in eps, "an embedded font keeps its name")
check(b"/DescendantFonts [ /DescendantFont findfont ] def\n" in eps and b"ToUnicode" not in eps and
      b"currentdict end MakeT0Font\n  /Z1 /Zed null [] MakeFont\n" in eps, "Type 0 font")
# FontFile3 programs: a real CFF table as /Type1C and as the /OpenType font, a CID-keyed
# descendant, and hostile data (garbage, subroutines calling themselves, an OpenType font without
# a CFF table): always a whole Type 1 program between SaveStacks and RestoreStacks, exit 0.
def t1_programs(eps):
    return [part.split(b"RestoreStacks\n")[0] for part in eps.split(b"SaveStacks\n")[1:]]

urw = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"
if os.path.exists(urw):
    from fontTools.t1Lib import T1Font
    from fontTools.ttLib import TTFont
    source = TTFont(urw)
    cff_bytes = source.reader["CFF "]
    with open(urw, "rb") as f:
        otf_bytes = f.read()
    fonts3 = b"<< /Font << /C1 6 0 R /C2 8 0 R /C3 11 0 R /C4 13 0 R >> >>"
    extra3 = {6: b"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+NimbusSans-Regular /FontDescriptor 7 0 R >>",
              7: b"<< /Type /FontDescriptor /FontFile3 9 0 R >>",
              9: (b"<< /Subtype /Type1C >>", cff_bytes),
              8: b"<< /Type /Font /Subtype /Type1 /BaseFont /OT /FontDescriptor 10 0 R >>",
              10: b"<< /Type /FontDescriptor /FontFile3 12 0 R >>",
              12: (b"<< /Subtype /OpenType >>", otf_bytes),
              11: b"<< /Type /Font /Subtype /Type1 /BaseFont /Garbage /FontDescriptor 14 0 R >>",
              14: b"<< /Type /FontDescriptor /FontFile3 15 0 R >>",
              15: (b"<< /Subtype /Type1C >>", bytes(range(256)) * 3),
              13: b"<< /Type /Font /Subtype /Type1 /BaseFont (No CFF) /FontDescriptor 16 0 R >>",
              16: b"<< /Type /FontDescriptor /FontFile3 17 0 R >>",
              17: (b"<< /Subtype /OpenType >>", b"OTTO" + bytes(8))}
    pdf = simple_pdf("cff.pdf", b"BT /C1 12 Tf (Hi) Tj ET", resources=fonts3, extra=extra3)
    p, eps = eps_of(pdf)
    check(p.returncode == 0, f"FontFile3: exit {p.returncode} {p.stderr[-300:]!r}")
    check(all(b < 128 for b in eps), "FontFile3: the EPS stays 7-bit")
    programs = t1_programs(eps)
    check(len(programs) == 3 and all(x.endswith(b"cleartomark\n") for x in programs),
          f"FontFile3: three whole programs (the OpenType font without CFF is not embedded): {len(programs)}")
    order = source["CFF "].cff.topDictIndex[0].getGlyphOrder()
    for i, program in enumerate(programs[:2]):
        path = os.path.join(WORK, "cff%d.pfa" % i)
        with open(path, "wb") as f:
            f.write(b"%!PS-AdobeFont-1.0: test\n" + program)
        t1 = T1Font(path)
        t1.parse()
        check(sorted(t1.getGlyphSet().keys()) == sorted(order), f"FontFile3 {i}: the source's glyph names")
    check(b"/FontName /ABCDEF+NimbusSans-Regular def" in programs[0], "Type1C defined under the BaseFont name")

p = subprocess.run([VECTRIX, os.path.join(WORK, "plain.pdf")], capture_output=True, env=ENV, timeout=60)
check(p.returncode == 0 and p.stdout.startswith(b"%!PS-Adobe-3.0 EPSF-3.0\n") and b"<4869>  Tj" in p.stdout,
      "the EPS on standard output")
eps, body = page_eps("nocontents.pdf", None, resources=fonts, extra=extra)
check(b"BeginPage" not in eps and b"/Resources 5 dict def" in eps, "page without Contents")
eps, body = page_eps("inhres.pdf", b"/Im1 Do", resources=b"null", pages_extra=b"/Resources << /ColorSpace [/DeviceRGB] >>")
check(b"% Page Resource `ColorSpace'" in eps and b"\n/Im1 Do\n" in eps, "inherited resources; Do without XObjects stays")
p = run(["-fFont", os.path.join(WORK, "fonts.pdf"), os.path.join(WORK, "q.eps")])
check(b"Searching Resource Type=Font, Name=(any)\n" in p.stderr and b"Page 1 includes Font.(any)\n" in p.stderr, "-fFont")
p = run(["-fFont,F2", os.path.join(WORK, "fonts.pdf"), os.path.join(WORK, "q.eps")])
check(b"Page 1 includes Font.F2\n" in p.stderr, "-fFont,F2")
p = run(["-fFont,F9", os.path.join(WORK, "fonts.pdf"), os.path.join(WORK, "q.eps")])
check(b"includes" not in p.stderr, "-fFont,F9")

# ---- Real documents against qpdf, pdfinfo and Ghostscript ----------------------------------------

def pdf_tokens(data):
    """PDF content tokens: (kind, value); inline images as ('image', (dict tokens, raw data))."""
    i, n = 0, len(data)
    ws = b" \t\r\n\f\0"
    delim = b"()<>[]{}/%"
    while i < n:
        c = data[i:i + 1]
        if c in ws and c:
            i += 1
        elif c == b"%":
            while i < n and data[i:i + 1] not in b"\r\n":
                i += 1
        elif c == b"(":
            depth, j, out = 1, i + 1, bytearray()
            while j < n and depth:
                ch = data[j]
                if ch == 0x5C:
                    j += 1
                    e = data[j:j + 1]
                    m = {b"n": 10, b"r": 13, b"t": 9, b"b": 8, b"f": 12}
                    if e in m:
                        out.append(m[e])
                    elif e in b"01234567" and e:
                        k = j
                        while k < j + 3 and k < n and data[k:k + 1] in b"01234567":
                            k += 1
                        out.append(int(data[j:k], 8) & 255)
                        j = k - 1
                    elif e == b"\r":
                        if data[j + 1:j + 2] == b"\n":
                            j += 1
                    elif e == b"\n":
                        pass
                    else:
                        out += e
                    j += 1
                    continue
                if ch == 0x28:
                    depth += 1
                elif ch == 0x29:
                    depth -= 1
                    if depth == 0:
                        break
                out.append(ch)
                j += 1
            yield ("str", bytes(out))
            i = j + 1
        elif data[i:i + 2] in (b"<<", b">>"):
            yield ("op", data[i:i + 2].decode())
            i += 2
        elif c == b"<":
            j = data.index(b">", i)
            h = re.sub(rb"\s", b"", data[i + 1:j])
            if len(h) % 2:
                h += b"0"
            yield ("str", base64.b16decode(h.upper()))
            i = j + 1
        elif c in (b"[", b"]", b"{", b"}"):
            yield ("op", c.decode())
            i += 1
        elif c == b"/":
            j = i + 1
            while j < n and data[j:j + 1] not in ws and data[j:j + 1] not in delim:
                j += 1
            raw = data[i + 1:j]
            yield ("name", re.sub(rb"#([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), raw))
            i = j
        else:
            j = i
            while j < n and data[j:j + 1] not in ws and data[j:j + 1] not in delim:
                j += 1
            word = data[i:j].decode("latin-1")
            i = j
            if re.fullmatch(r"[+-]?(\d+\.?\d*|\.\d+)", word):
                yield ("num", float(word))
            elif word == "BI":
                toks = []
                sub = pdf_tokens(data[i:])
                # The dictionary up to ID, then the data as vectrix and the ProcSet see it.
                m = data.index(b"ID", i)
                while not (data[m - 1:m] in ws and data[m + 2:m + 3] in ws):
                    m = data.index(b"ID", m + 1)
                toks = list(pdf_tokens(data[i:m]))
                start = m + 3
                yield ("image", (toks, data, start))
                e = start
                while True:
                    e = data.index(b"EI", e)
                    if data[e - 1:e] in ws and (e + 2 >= n or data[e + 2:e + 3] in ws):
                        break
                    e += 1
                i = e + 2
            else:
                yield ("op", word)


OPERATORS = set("q Q cm w J j M d ri i gs m l c v y h re S s f F f* B B* b b* n W W* BT ET Tc Tw Tz TL Tf "
                "Tr Ts Td TD Tm T* Tj TJ ' \" d0 d1 CS cs SC SCN sc scn G g RG rg K k sh Do MP DP BMC BDC "
                "EMC BX EX BI ID EI".split())


def show(v):
    kind, x = v
    if kind == "num":
        return repr(x)
    if kind == "name":
        return "/" + x.hex().upper()
    if kind == "str":
        return "<" + x.hex().upper() + ">"
    if kind == "array":
        return "[" + "".join(" " + show(e) for e in x) + " ]"
    if kind == "dict":
        return "<<%d>>" % (len(x) // 2)
    return x


def inline_data(toks, data, start):
    d = {}
    vals = [t for t in toks]
    keys = {}
    for k in range(0, len(vals) - 1, 2):
        if vals[k][0] == "name":
            keys[vals[k][1]] = vals[k + 1]
    get = lambda a, b: keys.get(a, keys.get(b))
    f = get(b"F", b"Filter")
    num = lambda t: int(t[1]) if t and t[0] == "num" else 0
    if f and f[0] == "name" and f[1] in (b"Fl", b"FlateDecode"):
        z = zlib.decompressobj()
        z.decompress(data[start:])
        return data[start:len(data) - len(z.unused_data)]
    if not f:
        w, h, bpc = num(get(b"W", b"Width")), num(get(b"H", b"Height")), num(get(b"BPC", b"BitsPerComponent"))
        cs = get(b"CS", b"ColorSpace")
        comps = {b"G": 1, b"DeviceGray": 1, b"I": 1, b"Indexed": 1, b"RGB": 3, b"DeviceRGB": 3, b"CMYK": 4, b"DeviceCMYK": 4}
        c = comps.get(cs[1], 0) if cs and cs[0] == "name" else 0
        im = get(b"IM", b"ImageMask")
        if im and im == ("op", "true"):
            bpc, c = 1, 1
        return data[start:start + h * ((w * bpc * c + 7) // 8)]
    e = start
    while True:
        e = data.index(b"EI", e)
        if data[e - 1:e] in b" \t\r\n\f\0":
            return data[start:e - 1]
        e += 1


def reference_log(content, xobjects, raw_of):
    """The log the recording ProcSet should print for decoded content (a list of lines)."""
    lines, stack = [], [[]]
    for kind, x in pdf_tokens(content):
        if kind == "image":
            toks, data, start = x
            lines.append("BI")
            raw = inline_data(toks, data, start)
            lines.append("EI %d %d" % (len(raw), sum(raw) & 0xFFFF))
            continue
        if kind == "op" and x in ("[", "<<"):
            stack.append([])
            continue
        if kind == "op" and x in ("]", ">>"):
            if len(stack) > 1:
                inner = stack.pop()
                stack[-1].append(("array" if x == "]" else "dict", inner))
            continue
        if kind == "op" and x in ("true", "false", "null"):
            stack[-1].append(("lit", "--nostringval--" if x == "null" else x))
            continue
        if kind == "op":
            if x not in OPERATORS:
                continue
            ops = stack[-1]
            if x == "Do" and xobjects is not None and ops and ops[-1][0] == "name":
                name = ops.pop()[1]
                raw = raw_of(xobjects, name)
                if raw is None:
                    lines.append("q")
                    lines.append("rg 1 0 0")
                    lines += ["m 0 0", "l 0 1", "l 1 1", "l 1 0", "f", "Q"]
                else:
                    lines.append("Do* %d %d" % (len(raw), sum(raw) & 0xFFFF))
                if ops:
                    lines.append(x)  # never happens in real pages: operands before a Do
                stack = [[]]
                continue
            lines.append(x + "".join(" " + show(v) for v in ops))
            stack = [[]]
            continue
        stack[-1].append((kind, x))
    return lines


def same_line(a, b):
    ta, tb = a.split(" "), b.split(" ")
    if len(ta) != len(tb):
        return False
    for x, y in zip(ta, tb):
        if x == y:
            continue
        try:
            fx, fy = float(x), float(y)
        except ValueError:
            return False
        if abs(fx - fy) > 2e-5 * max(1.0, abs(fx)):
            return False
    return True


def qpdf_json(pdf, decode):
    p = subprocess.run(["qpdf", "--json=2", "--json-key=pages", "--json-key=qpdf", "--json-stream-data=inline",
                        "--decode-level=" + decode, pdf], capture_output=True, timeout=300)
    return json.loads(p.stdout)


def real_page(pdf, page):
    j = qpdf_json(pdf, "generalized")
    raw_j = qpdf_json(pdf, "none")
    objs = j["qpdf"][1]
    raw_objs = raw_j["qpdf"][1]
    get = lambda ref: objs.get("obj:" + ref)
    def value(v):
        if isinstance(v, str) and re.fullmatch(r"\d+ \d+ R", v):
            o = get(v)
            return o.get("value", o) if o else None
        return v
    pg = j["pages"][page - 1]
    content = b""
    streams = []
    for ref in pg["contents"]:
        streams.append(base64.b64decode(get(ref)["stream"]["data"]))
    node = get(pg["object"])["value"]
    res = None
    seen = 0
    while node is not None and seen < 50:
        r = value(node.get("/Resources"))
        if isinstance(r, dict):
            res = r
            break
        node = value(node.get("/Parent"))
        seen += 1
    xobjects = value(res.get("/XObject")) if res else None
    def raw_of(xo, name):
        key = "/" + name.decode("latin-1")
        ref = xo.get(key)
        if not isinstance(ref, str):
            return None
        o = raw_objs.get("obj:" + ref)
        if not o or "stream" not in o:
            return None
        d = o["stream"]["dict"]
        f = d.get("/Filter")
        if f == "/JPXDecode" or (isinstance(f, list) and "/JPXDecode" in f):
            return None
        data = base64.b64decode(o["stream"]["data"])
        return data
    lines = []
    for s in streams:
        lines += reference_log(s, xobjects if isinstance(xobjects, dict) else None, raw_of)
    return lines, j, pg, res


def pdfinfo_box(pdf, page):
    p = subprocess.run(["pdfinfo", "-box", "-f", str(page), "-l", str(page), pdf], capture_output=True, text=True)
    boxes = {}
    for line in p.stdout.splitlines():
        m = re.match(r"Page\s+\d+\s+(\w+):\s+(.*)$", line)
        if m:
            boxes[m.group(1)] = m.group(2).split()
    return boxes


DOCS = "/usr/share/doc/texlive-doc"
candidates = [
    ("latex/amscls/amsbooka.pdf", 2),          # pdfTeX text, Type 1 fonts embedded
    ("latex/base/usrguide.pdf", 3),
    ("latex/pgfplots/pgfplots.pdf", 60),        # pgfplots: shadings, patterns, forms
    ("latex/pgfplots/pgfplots.pdf", 63),        # an Indexed image
    ("latex/pgfplots/pgfplots.pdf", 67),        # an RGB image with a soft mask (Flate, PNG predictors)
    ("generic/pgf/pgfmanual.pdf", 182),         # a DCT image
    ("generic/pgf/pgfmanual.pdf", 1176),        # gray DCT with a DCT soft mask
    ("generic/pgf/pgfmanual.pdf", 200),         # TikZ
    ("generic/pgf/pgfmanual.pdf", 1),
    ("generic/pstricks/pstricks-doc.pdf", 5),
]
real = [(os.path.join(DOCS, f), pg) for f, pg in candidates if os.path.exists(os.path.join(DOCS, f))]
# Whatever of the pictures, science, XeTeX and LuaTeX documentation is there.
for pattern in ["latex/siunitx/*.pdf", "latex/pst-*/*.pdf", "latex/tikz-*/*.pdf", "xelatex/*/*.pdf",
                "lualatex/*/*.pdf", "latex/chemfig/*.pdf"]:
    for f in sorted(glob.glob(os.path.join(DOCS, pattern)))[:2]:
        real.append((f, 1))
check(len(real) >= 4, f"real documents found: {real}")
for index, (pdf, page) in enumerate(real):
    try:
        npages = int(re.search(r"Pages:\s+(\d+)", subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout).group(1))
    except Exception:
        continue
    page = min(page, npages)
    out = os.path.join(WORK, "real-%s-%d.eps" % (os.path.basename(pdf), page))
    p = run(["-p%d" % page, pdf, out], timeout=300)
    check(p.returncode == 0, f"{pdf} p{page}: exit {p.returncode} {p.stderr[-300:]!r}")
    eps = open(out, "rb").read()
    check(all(b < 128 for b in eps), f"{pdf} p{page}: 7-bit")
    boxes = pdfinfo_box(pdf, page)
    box = boxes.get("ArtBox") or boxes.get("CropBox") or boxes.get("MediaBox")
    h = header(eps)
    if box:
        want = [math.floor(float(box[0])), math.floor(float(box[1])), math.ceil(float(box[2])), math.ceil(float(box[3]))]
        got = [int(v) for v in h.get(b"BoundingBox", b"").split()]
        rot = int(h.get(b"Rotate", b"0"))
        if rot % 180:
            want = [want[1], want[0], want[3], want[2]]
        check(got == want, f"{pdf} p{page}: box {got} against pdfinfo {want}")
    log, ok, g = record(out)
    check(ok, f"{pdf} p{page}: gs reports {g.stderr[-400:]!r} {log[-400:]}")
    alone = os.path.join(WORK, "alone.pdf")
    subprocess.run(["qpdf", "--stream-data=preserve", "--empty", "--pages", pdf, str(page), "--", alone],
                   check=True, capture_output=True, timeout=300)
    want_log, j, pg, res = real_page(alone, 1)
    # Fonts of a form's resources are defined in front of its Do*: not operators of the page.
    got_log = [l for l in body_of(log) or [] if l != "MakeFont"]
    bad = next((k for k in range(max(len(got_log), len(want_log)))
                if k >= len(got_log) or k >= len(want_log) or not same_line(got_log[k], want_log[k])), None)
    check(bad is None, f"{pdf} p{page}: log differs at line {bad} of {len(got_log)}/{len(want_log)}: "
          f"{got_log[bad] if bad is not None and bad < len(got_log) else None!r} against "
          f"{want_log[bad] if bad is not None and bad < len(want_log) else None!r}")
    # -f against the page's own resources in qpdf's JSON.
    own = None
    obj = j["qpdf"][1]["obj:" + pg["object"]]["value"]
    r = obj.get("/Resources")
    if isinstance(r, str):
        r = j["qpdf"][1].get("obj:" + r, {}).get("value")
    if isinstance(r, dict) and index < 4:
        for cat in ("Font", "XObject", "Shading", "Pattern"):
            q = run(["-g?", "-f" + cat, pdf, os.path.join(WORK, "query.eps")], timeout=300)
            check((("Page %d includes %s.(any)" % (page, cat)).encode() in q.stderr) == ("/" + cat in r) or
                  "/Resources" not in obj,
                  f"{pdf}: -f{cat} on page {page}")

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
