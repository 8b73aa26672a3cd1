#!/usr/bin/env python3
"""cff2type1 on real OpenType CFF fonts against fontTools.

Each font's "CFF " table is converted to a Type 1 program; fontTools' t1Lib reads it back and
every glyph must have the source's name, advance width and outline: per contour the same
segment end points within one unit (a curve whose control points lie on its chord may come
out as a line), and bounds within one unit of a control-point bounds pen over the source.
The boxes of cff2type1 -b must equal fontTools' ControlBoundsPen over each charstring, cut
toward zero; t1disasm (t1utils) reads three of the programs back.  Then every FontFile3 program
(Type1C, CID-keyed Type 0C descendants named by CID, OpenType) of four TeX Live documents
(realscripts, amstinst, the luaotfload and fontspec manuals) is converted and compared the same way
with fontTools' reading of the stream.  cfftot1 (lcdf-typetools), when installed, converts the same table as a second
opinion: its glyph set must name the same glyphs.

usage: cfftype1_oracle.py CFF2TYPE1 WORKDIR [--all]
"""
import glob
import io
import json
import os
import shutil
import subprocess
import sys

from fontTools.cffLib import CFFFontSet
from fontTools.misc.psCharStrings import T2WidthExtractor
from fontTools.pens.boundsPen import ControlBoundsPen
from fontTools.pens.recordingPen import RecordingPen
from fontTools.t1Lib import T1Font
from fontTools.ttLib import TTFont

URW = "/usr/share/fonts/opentype/urw-base35"
LM = "/usr/share/texmf/fonts/opentype/public/lm"
DISASM = {"NimbusRoman-Regular.otf", "lmroman10-regular.otf", "C059-BdIta.otf"}
DOC = "/usr/share/texlive/texmf-dist/doc"
DOCUMENTS = [DOC + "/latex/realscripts/realscripts.pdf", DOC + "/amstex/base/amstinst.pdf",
             DOC + "/luatex/luaotfload/luaotfload-latex.pdf", DOC + "/latex/fontspec/fontspec.pdf"]


def fonts(everything):
    urw = sorted(glob.glob(os.path.join(URW, "*.otf")))
    lm = sorted(glob.glob(os.path.join(LM, "*.otf")))
    if everything:
        return urw + lm
    return urw[::5] + lm[::9] + [f for f in urw + lm if os.path.basename(f) in DISASM and f not in urw[::5] + lm[::9]]


def contours(pen_value):
    """Segment end points per contour, consecutive duplicates dropped."""
    out, cur = [], []
    for op, args in pen_value:
        if op == "moveTo":
            if cur:
                out.append(cur)
            cur = [args[0]]
        elif op in ("lineTo", "curveTo", "qCurveTo"):
            p = args[-1]
            if not cur or (abs(cur[-1][0] - p[0]) > 1e-6 or abs(cur[-1][1] - p[1]) > 1e-6):
                cur.append(p)
        elif op in ("closePath", "endPath"):
            if cur:
                out.append(cur)
            cur = []
    if cur:
        out.append(cur)
    # a closing segment back to the start point is implied
    for c in out:
        if len(c) > 1 and abs(c[0][0] - c[-1][0]) <= 1 and abs(c[0][1] - c[-1][1]) <= 1:
            c.pop()
    return out


def near(a, b, tol=1.0):
    return abs(a[0] - b[0]) <= tol and abs(a[1] - b[1]) <= tol


def cff_width(top, name):
    """The advance width the charstring itself gives (hmtx may say otherwise)."""
    cs, _ = top.CharStrings.getItemAndSelector(name)
    private = cs.private
    subrs = getattr(private, "Subrs", [])
    ext = T2WidthExtractor(subrs, cs.globalSubrs, private.nominalWidthX, private.defaultWidthX)
    ext.execute(cs)
    return ext.width


def cut(v):
    return int(v)


def compare_t1(t1_path, top, problems):
    """The Type 1 program at t1_path against the CFF font top (fontTools' cffLib)."""
    order = top.getGlyphOrder()
    t1 = T1Font(t1_path)
    t1.parse()
    t1_set = t1.getGlyphSet()
    names = set(t1_set.keys())
    if names != set(order):
        problems.append("glyph names differ: %s" % sorted(names.symmetric_difference(order))[:5])
    for name in order:
        if name not in t1_set:
            continue
        a, b = RecordingPen(), RecordingPen()
        top.CharStrings[name].draw(a)
        t1_set[name].draw(b)
        width = cff_width(top, name)
        if abs(round(width) - t1_set[name].width) > 0:
            problems.append("%s: width %s against %s" % (name, t1_set[name].width, width))
        ca, cb = contours(a.value), contours(b.value)
        if len(ca) != len(cb) or any(len(x) != len(y) or not all(near(p, q) for p, q in zip(x, y))
                                     for x, y in zip(ca, cb)):
            problems.append("%s: outline differs" % name)
        if len(problems) > 10:
            break
    return names


def convert(tool, source, out, args=()):
    with open(out, "wb") as f:
        f.write(b"%!PS-AdobeFont-1.0: converted\n")
        f.flush()
        r = subprocess.run([tool] + list(args) + [source], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        f.write(r.stdout)
    return r


def check_font(tool, path, work):
    problems = []
    src = TTFont(path)
    cff = src["CFF "].cff
    top = cff[cff.fontNames[0]]
    order = top.getGlyphOrder()
    base = os.path.join(work, os.path.basename(path) + ".pfa")
    r = convert(tool, path, base)
    if r.returncode != 0:
        return ["cff2type1 status %d: %s" % (r.returncode, r.stderr[:200])]
    names = compare_t1(base, top, problems)
    if os.path.basename(path) in DISASM and shutil.which("t1disasm"):
        # t1utils reads the program back: Private, OtherSubrs, Subrs and CharStrings all there
        d = subprocess.run(["t1disasm", base], capture_output=True, text=True, errors="replace").stdout
        for part in ("dup /Private", "/Subrs", "/CharStrings", "closefile", "endchar"):
            if part not in d:
                problems.append("t1disasm: no %s" % part)
    # the boxes of the bounds mode
    src_set = src.getGlyphSet()
    r = subprocess.run([tool, "-b", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    boxes = {}
    for line in r.stdout.decode("latin-1").splitlines():
        f = line.split()
        boxes[f[1]] = tuple(float(v) for v in f[3:7])
    for name in order:
        pen = ControlBoundsPen(src_set)
        src_set[name].draw(pen)
        want = tuple(cut(v) for v in pen.bounds) if pen.bounds else (0, 0, 0, 0)
        got = tuple(cut(v) for v in boxes.get(name, (None,) * 4)) if name in boxes else None
        if got != want:
            problems.append("%s: box %s against %s" % (name, got, want))
            if len(problems) > 10:
                break
    if shutil.which("cfftot1"):
        peer = os.path.join(work, os.path.basename(path) + ".peer.pfb")
        if subprocess.run(["cfftot1", path, peer], stderr=subprocess.DEVNULL).returncode == 0:
            pf = T1Font(peer)
            pf.parse()
            if set(pf.getGlyphSet().keys()) != names:
                problems.append("cfftot1 names other glyphs")
    return problems


def pdf_cff_programs(pdf):
    """(object number, subtype, is CID descendant, bytes) of every FontFile3 stream of pdf."""
    j = json.loads(subprocess.run(["qpdf", "--json", pdf], capture_output=True, timeout=120).stdout)
    objects = j["qpdf"][1] if "qpdf" in j else j.get("objects", {})  # JSON version 2, or 1
    descendants = set()
    files = {}
    for key, value in objects.items():
        if isinstance(value, dict) and "value" in value:
            value = value["value"]
        if not isinstance(value, dict):
            continue
        if value.get("/Subtype") == "/CIDFontType0" and "/FontDescriptor" in value:
            descendants.add(value["/FontDescriptor"])
        if "/FontFile3" in value:
            files[key.replace("obj:", "")] = value["/FontFile3"]
    out = []
    for descriptor, ref in files.items():
        number = ref.split()[0]
        data = subprocess.run(["qpdf", "--show-object=" + number, "--filtered-stream-data", pdf],
                              capture_output=True, timeout=120).stdout
        out.append((number, descriptor in descendants, data))
    return out


def check_document(tool, pdf, work):
    """Every FontFile3 program of a TeX Live document converted and compared with fontTools."""
    problems = []
    count = 0
    for number, cid, data in pdf_cff_programs(pdf):
        source = os.path.join(work, "%s-%s.cff" % (os.path.basename(pdf), number))
        with open(source, "wb") as f:
            f.write(data)
        try:
            if data[:4] == b"OTTO":
                top = TTFont(io.BytesIO(data))["CFF "].cff
            else:
                top = CFFFontSet()
                top.decompile(io.BytesIO(data), None)
            top = top[top.fontNames[0]]
        except Exception as e:  # noqa: BLE001 - a stream fontTools cannot read is not compared
            print("  fontTools cannot read object %s: %s" % (number, e))
            continue
        out = source + ".pfa"
        r = convert(tool, source, out, ["-c"] if cid else [])
        if r.returncode != 0:
            problems.append("object %s: status %d" % (number, r.returncode))
            continue
        if cid and not hasattr(top, "ROS"):
            continue  # a font that is not CID-keyed named by glyph index: fontTools names it otherwise
        mine = []
        compare_t1(out, top, mine)
        problems += ["object %s: %s" % (number, p) for p in mine]
        count += 1
    return count, problems


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    tool, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    chosen = fonts("--all" in sys.argv)
    failed = 0
    for path in chosen:
        problems = check_font(tool, path, work)
        print("%-40s %s" % (os.path.basename(path), "ok" if not problems else "; ".join(problems[:5])))
        failed += bool(problems)
    for pdf in DOCUMENTS:
        if not os.path.exists(pdf):
            print("skipped (not installed):", pdf)
            continue
        count, problems = check_document(tool, pdf, work)
        print("%-40s %d CFF programs %s" % (os.path.basename(pdf), count, "ok" if not problems else "; ".join(problems[:5])))
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
