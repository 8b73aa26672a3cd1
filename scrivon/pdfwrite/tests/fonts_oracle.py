"""Text and fonts of pagerender's PDF, PostScript and SVG export against peers, on a plain TeX
document that TeX typesets here (CM fonts, ligatures, accents, maths).

    fonts_oracle.py PAGERENDER WORKDIR

- pdffonts: every font embedded and subset, Type 1 (Type 1C with PDF_CompressFonts), with ToUnicode
  maps (Generate_Cmaps=0 leaves them out);
- pdftotext gives the words it gives for dvipdfmx's PDF of the same DVI file;
- pdftoppm draws our pages as dvipdfmx's (at most 0.5 % of 4x4 blocks differ by more than 32);
- the embedded programs parse: Type 1 with t1disasm, CFF with fontTools; their glyphs are the
  glyphs shown and .notdef;
- the PostScript export through gs -sDEVICE=pdfwrite draws like dvipdfmx's PDF;
- the SVG export's text elements hold the page's characters;
- a PostScript page in a URW font embeds it; a font named Times-Roman is embedded too, unless
  PDF_EmbedStdFonts=0; every font dictionary has /Widths.
"""
import glob
import io
import os
import re
import shutil
import subprocess
import sys
import unicodedata
import zlib
import xml.etree.ElementTree as ET

PAGERENDER, WORK = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "..", "..", "..", "testsupport", "pagecompare.py")
FAILURES = []


def fail(text):
    FAILURES.append(text)
    print("FAIL:", text)


def run(cmd, check=True, timeout=120):
    r = subprocess.run(cmd, cwd=WORK, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if check and r.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (cmd, r.returncode, r.stderr.decode(errors="replace")[-3000:]))
    return r


def export(*args):
    """pagerender with the arguments; its messages hold no error."""
    r = run([PAGERENDER] + list(args))
    errors = [line for line in r.stderr.decode(errors="replace").splitlines() if "ERROR" in line]
    if errors:
        fail("pagerender %s: %s" % (" ".join(args), errors[:3]))
    return r


DOC = r"""
\hsize=4in \vsize=3in \parindent=1em \nopagenumbers
\centerline{\bf Fonts and Figures}
\medskip
A first office affair: fluffy waffles, {\it efficient fjords} and \"Ol, caf\'e, na\"\i ve,
Fran\c cois and \AE sop. The {\tt typewriter} and {\sl slanted} text follow.
$$x^2+y^2=z^2,\qquad \int_0^\infty e^{-x}\,dx = 1,\qquad \sum_{k=1}^n k = {n(n+1)\over 2}$$
\bye
"""

URW_PAGE = r"""%!PS
/Times-Roman findfont 24 scalefont setfont 72 700 moveto (Hello URW fonts) show
/Times-Roman findfont dup length dict copy dup /FID undef dup /FontInfo undef
dup /FontName /Times-Roman put /Times-Roman exch definefont pop
/Times-Roman findfont 18 scalefont setfont 72 600 moveto (Resident standard) show
showpage
"""


def words(path, fold=False):
    r = run(["pdftotext", "-enc", "UTF-8", path, "-"])
    text = r.stdout.decode("utf-8", errors="replace")
    return (unicodedata.normalize("NFKC", text) if fold else text).split()


# Without ToUnicode maps a reader takes the glyph names, and the big operators of cmex10
# (integraltext, summationtext) are in neither glyph list of TeX Live: the peer's maps name them.
PEER_ONLY = {"\u222b", "\u2211"}


def same_words(ours, peer, maps=True):
    if maps:
        return ours == peer
    return len(ours) == len(peer) and all(a == b or b in PEER_ONLY for a, b in zip(ours, peer))


def pdffonts(path):
    lines = run(["pdffonts", path]).stdout.decode().splitlines()[2:]
    rows = []
    for line in lines:
        m = re.match(r"(\S+)\s+(Type 1C|Type 1|TrueType|Type 3|CID \S+|\S+)\s+(\S+)\s+(yes|no)\s+(yes|no)\s+(yes|no)", line)
        if m:
            rows.append({"name": m.group(1), "type": m.group(2), "emb": m.group(4), "sub": m.group(5), "uni": m.group(6)})
    return rows


def objects(data):
    """object number -> (dictionary text, stream bytes or None), for an uncompressed xref PDF."""
    out = {}
    for m in re.finditer(rb"(\d+) 0 obj", data):
        n = int(m.group(1))
        start = m.end()
        end = data.find(b"endobj", start)
        body = data[start:end]
        s = body.find(b"stream")
        if s >= 0 and re.search(rb"/Length\s+(\d+)", body[:s]):
            length = int(re.search(rb"/Length\s+(\d+)", body[:s]).group(1))
            p = s + 6
            if body[p:p + 2] == b"\r\n":
                p += 2
            elif body[p:p + 1] == b"\n":
                p += 1
            out[n] = (body[:s], data[start + p:start + p + length])
        else:
            out[n] = (body, None)
    return out


def font_programs(path):
    """(kind, dictionary text, bytes) of every embedded font program."""
    data = open(path, "rb").read()
    objs = objects(data)
    found = []
    for n, (d, _) in objs.items():
        for m in re.finditer(rb"/(FontFile[23]?) (\d+) 0 R", d):
            k = int(m.group(2))
            if k in objs and objs[k][1] is not None:
                sd, sb = objs[k]
                if b"/FlateDecode" in sd:
                    sb = zlib.decompress(sb)
                found.append((m.group(1).decode(), sd, sb))
    return found


def check_type1(dictionary, program, shown):
    l1 = int(re.search(rb"/Length1 (\d+)", dictionary).group(1))
    l2 = len(program) - l1
    pfb = io.BytesIO()
    for kind, part in ((1, program[:l1]), (2, program[l1:l1 + l2])):
        pfb.write(bytes([128, kind]) + len(part).to_bytes(4, "little") + part)
    pfb.write(bytes([128, 3]))
    path = os.path.join(WORK, "font.pfb")
    open(path, "wb").write(pfb.getvalue())
    r = run(["t1disasm", path], check=False)
    text = r.stdout.decode("latin-1")
    if r.returncode != 0 or "/CharStrings" not in text:
        fail("t1disasm cannot read an embedded Type 1 program: " + r.stderr.decode(errors="replace")[:300])
        return set()
    return set(re.findall(r"^/(\S+) \{", text, re.M))


def check_cff(program):
    from fontTools.cffLib import CFFFontSet
    cff = CFFFontSet()
    cff.decompile(io.BytesIO(program), None)
    top = cff[cff.fontNames[0]]
    names = set(top.charset)
    for name in names:
        top.CharStrings[name].decompile()
    return names


def cff_glyph_sets(pdf):
    """font name without tag -> glyph names of its CFF program (qpdf decodes the objects)."""
    qdf = pdf + ".qdf"
    run(["qpdf", "--qdf", "--object-streams=disable", pdf, qdf])
    q = open(qdf, "rb").read()
    out = {}
    for m in re.finditer(rb"/FontName\s*/([^\s/>\[\]]+)", q):
        f = re.search(rb"/FontFile3\s+(\d+) 0 R", q[m.start():m.start() + 2000])
        if f:
            data = run(["qpdf", "--show-object=" + f.group(1).decode(), "--filtered-stream-data", qdf]).stdout
            out[m.group(1).decode().split("+")[-1]] = check_cff(data)
    return out


def compare_pages(a, b, tag):
    r = run([sys.executable, COMPARE, "--compare", a, b], check=False)
    print(tag, r.stdout.decode().strip())
    if r.returncode != 0:
        fail("%s: pages differ from dvipdfmx's: %s" % (tag, r.stdout.decode().strip() or r.stderr.decode()[-500:]))


def render(pdf, stem):
    run(["pdftoppm", "-r", "36", "-f", "1", "-l", "1", "-png", pdf, os.path.join(WORK, stem)])
    return glob.glob(os.path.join(WORK, stem + "*.png"))[0]


def main():
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    for tool in ("tex", "dvipdfmx", "pdffonts", "pdftotext", "pdftoppm", "t1disasm", "gs"):
        if not shutil.which(tool):
            print("SKIP: %s is missing" % tool)
            return 0
    open(os.path.join(WORK, "doc.tex"), "w").write(DOC)
    run(["tex", "-interaction=batchmode", "doc.tex"])
    run(["dvipdfmx", "-q", "-p", "letter", "-o", "ref.pdf", "doc.dvi"])
    export("-o", "t1.pdf", "doc.dvi")
    export("-d", "PDF_CompressFonts=1", "-o", "cff.pdf", "doc.dvi")
    export("-d", "Generate_Cmaps=0", "-o", "nomaps.pdf", "doc.dvi")

    # Fonts: embedded, subset, of the right type; ToUnicode with the maps.
    for pdf, kind, uni in (("t1.pdf", "Type 1", "yes"), ("cff.pdf", "Type 1C", "yes"), ("nomaps.pdf", "Type 1", "no")):
        rows = pdffonts(os.path.join(WORK, pdf))
        if len(rows) < 5:
            fail("%s: %d fonts listed" % (pdf, len(rows)))
        for row in rows:
            if row["type"] != kind or row["emb"] != "yes" or row["sub"] != "yes" or (uni and row["uni"] != uni):
                fail("%s: font %s" % (pdf, row))
            if not re.match(r"[A-Z]{6}\+CM", row["name"]):
                fail("%s: no subset tag in %s" % (pdf, row["name"]))

    # Text as the peer's PDF gives it.
    # Without ToUnicode maps the reader takes the glyph names (ligatures as their letters).
    ref_words = words(os.path.join(WORK, "ref.pdf"))
    for pdf, fold in (("t1.pdf", False), ("cff.pdf", False), ("nomaps.pdf", True)):
        ours, peer = words(os.path.join(WORK, pdf), fold), words(os.path.join(WORK, "ref.pdf"), fold)
        if not same_words(ours, peer, not fold):
            fail("%s: pdftotext words differ:\n ours %s\n peer %s" % (pdf, ours, peer))

    # Pages as the peer's.
    ref_png = render(os.path.join(WORK, "ref.pdf"), "ref")
    compare_pages(render(os.path.join(WORK, "t1.pdf"), "t1"), ref_png, "t1.pdf")
    compare_pages(render(os.path.join(WORK, "cff.pdf"), "cff"), ref_png, "cff.pdf")

    # The programs parse and hold the glyphs shown and .notdef.
    ligatures = False
    for pdf, want in (("t1.pdf", "FontFile"), ("cff.pdf", "FontFile3")):
        programs = font_programs(os.path.join(WORK, pdf))
        if not programs or any(k != want for k, _, _ in programs):
            fail("%s: font programs %s" % (pdf, [k for k, _, _ in programs]))
        for kind, d, program in programs:
            names = check_type1(d, program, None) if kind == "FontFile" else check_cff(program)
            if ".notdef" not in names or len(names) < 2 or len(names) > 80:
                fail("%s: glyph set of an embedded font: %s" % (pdf, sorted(names)))
            if kind == "FontFile" and {"ffl", "fi"} <= names:
                ligatures = True
    if not ligatures:
        fail("t1.pdf: no embedded font holds the ligatures")
    # The glyphs kept are the peer's: those shown and .notdef.
    if shutil.which("qpdf"):
        ours, peer = cff_glyph_sets(os.path.join(WORK, "cff.pdf")), cff_glyph_sets(os.path.join(WORK, "ref.pdf"))
        if len(peer) < 5:
            fail("the peer's CFF programs not found: %s" % sorted(peer))
        for name, glyphs in peer.items():
            if ours.get(name) != glyphs:
                fail("%s: glyphs %s, the peer's %s" % (name, sorted(ours.get(name, [])), sorted(glyphs)))

    # PostScript export through Ghostscript's PDF writer.
    export("-o", "doc.ps", "doc.dvi")
    r = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sPAPERSIZE=letter", "-dFIXEDMEDIA",
             "-o", "ps.pdf", "doc.ps"], check=False)
    if r.returncode != 0:
        fail("gs cannot run our PostScript: " + r.stdout.decode(errors="replace")[-800:])
    else:
        compare_pages(render(os.path.join(WORK, "ps.pdf"), "ps"), ref_png, "doc.ps")
        if not same_words(words(os.path.join(WORK, "ps.pdf"), True), words(os.path.join(WORK, "ref.pdf"), True), False):
            fail("doc.ps: the text through gs differs: %s" % words(os.path.join(WORK, "ps.pdf")))

    # SVG text elements hold the characters.
    export("-o", "doc.svg", "doc.dvi")
    svgs = sorted(glob.glob(os.path.join(WORK, "doc*.svg")))
    if not svgs:
        fail("no SVG page written")
    else:
        root = ET.parse(svgs[0]).getroot()
        text = "".join("".join(t.itertext()) for t in root.iter() if t.tag.endswith("}text") or t.tag == "text")
        text = unicodedata.normalize("NFKC", text)
        letters = "".join(ch for ch in text if ch.isalpha())
        for word in ("Fonts", "Figures", "first", "affair", "efficient", "typewriter", "slanted", "caf"):
            if word not in letters:
                fail("SVG text lacks %r: %r" % (word, letters[:200]))

    # A URW font of a PostScript page is embedded, and so is one named Times-Roman unless
    # PDF_EmbedStdFonts=0; every font dictionary has its widths.
    open(os.path.join(WORK, "urw.ps"), "w").write(URW_PAGE)
    export("-o", "urw.pdf", "urw.ps")
    export("-d", "PDF_EmbedStdFonts=0", "-o", "resident.pdf", "urw.ps")
    for pdf, times in (("urw.pdf", "yes"), ("resident.pdf", "no")):
        rows = pdffonts(os.path.join(WORK, pdf))
        names = {re.sub(r"^[A-Z]{6}\+", "", row["name"]): row for row in rows}
        urw = [row for row in rows if "Nimbus" in row["name"]]
        if not urw or urw[0]["emb"] != "yes":
            fail("%s: the URW font is not embedded: %s" % (pdf, rows))
        if "Times-Roman" not in names or names["Times-Roman"]["emb"] != times:
            fail("%s: Times-Roman embedded %s: %s" % (pdf, times, rows))
    for n, (d, _) in objects(open(os.path.join(WORK, "urw.pdf"), "rb").read()).items():
        if re.search(rb"/Type /Font\s", d) and b"/Widths" not in d:
            fail("urw.pdf: a font dictionary without /Widths: %r" % d[:200])
    w = words(os.path.join(WORK, "urw.pdf"))
    if w[:3] != ["Hello", "URW", "fonts"]:
        fail("urw.pdf: text %s" % w)

    print("%d failures" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
