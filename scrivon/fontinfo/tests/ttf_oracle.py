#!/usr/bin/python3
"""outlira on the system's TrueType fonts, read back by Ghostscript and compared with fontTools.

  ttf_oracle.py OUTLIRA [--all] [FONT...]

For each font the default output runs in Ghostscript under a script that prints what its
dictionary holds; the names of IDs 0, 1, 2 and 4 to 7 (zero bytes left out), the macStyle flags,
the OS/2 weight, unitsPerEm, the head box and the FontMatrix, the (3,1) cmap as Encoding rows, and
per glyph its post name (CFF name), advance width, glyf box (for CFF outlines the control-point
bounds of its charstring, cut toward zero) and
kern-table and GPOS pairs must be what fontTools reads.
The -m and -e forms are checked the same way.  Without --all, a sample of the DejaVu and
Liberation fonts (every font in the default mode with --all; -m and -e on every font too).
"""
import glob
import os
import struct
import subprocess
import sys
import tempfile

from fontTools.pens.boundsPen import ControlBoundsPen
from fontTools.ttLib import TTFont

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gpos_oracle import gpos_nodes  # noqa: E402

FONTS = sorted(glob.glob("/usr/share/fonts/truetype/dejavu/*.ttf") +
               glob.glob("/usr/share/fonts/truetype/liberation2/*.ttf"))
OPENTYPE = sorted(glob.glob("/usr/share/texmf/fonts/opentype/public/lm/*.otf") +
                  glob.glob("/usr/share/fonts/opentype/urw-base35/*.otf"))
SAMPLE = ["lmroman10-regular.otf", "NimbusSans-Regular.otf", "DejaVuSans.ttf", "DejaVuSerif-Italic.ttf", "DejaVuSans-ExtraLight.ttf", "LiberationSans-Bold.ttf",
          "LiberationMono-Regular.ttf"]

DUMP = r"""
/out (%stdout) (w) file def
/s 65535 string def
/wr { out exch writestring } bind def
/wx { out exch writehexstring } bind def
/wn { s cvs wx } bind def
/wi { s cvs wr } bind def
/nl { (\n) wr } bind def
/enc { % array -> rows "E high low name"
  0 1 255 { /h exch def dup h get dup type /arraytype eq {
    0 1 255 { /l exch def dup l get dup /.notdef ne { (E ) wr h wi ( ) wr l wi ( ) wr wn nl } { pop } ifelse } for
  } if pop } for pop
} bind def
/met { % dict -> "M name width [box]" and "K name right value"
  { exch /g exch def (M ) wr g wn ( ) wr
    dup type /dicttype eq {
      dup /Width get wi
      dup /BBox known { dup /BBox get { ( ) wr wi } forall } if nl
      dup /Kerns known { /Kerns get { (K ) wr g wn ( ) wr exch wn ( ) wr wi nl } forall } { pop } ifelse
    } { wi nl } ifelse
  } forall
} bind def
/val { % any -> printed
  dup type /stringtype eq { (S ) wr wx } {
  dup type /arraytype eq { (A) wr { ( ) wr wi } forall } { (V ) wr wi } ifelse } ifelse
} bind def
"""

DUMP_FULL = DUMP + r"""
count 1 ne { (stack ) wr count wi nl } if
/D exch def
D { exch dup /Encoding eq 1 index /Metrics eq or { pop pop } { (G ) wr wi ( ) wr val nl } ifelse } forall
D /Encoding get enc
D /Metrics get met
"""
DUMP_METRICS = DUMP + r"""
count 0 ne { (stack ) wr count wi nl } if
(G FontMatrix ) wr FontMatrix val nl
Metrics met
"""
DUMP_ENCODING = DUMP + r"""
count 0 ne { (stack ) wr count wi nl } if
(Enc\(x) cvn load enc
"""


def ghostscript(ps, dump):
    with tempfile.NamedTemporaryFile("wb", suffix=".ps", delete=False) as f:
        f.write(ps + b"\n" + dump.encode("ascii"))
        name = f.name
    try:
        r = subprocess.run(["gs", "-q", "-dNODISPLAY", "-dBATCH", "-dNOPAUSE", "-dSAFER", name],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    finally:
        os.unlink(name)
    if r.returncode != 0 or b"Error" in r.stdout:
        raise AssertionError("Ghostscript: %s %s" % (r.stdout[-500:], r.stderr[-500:]))
    got = {"G": {}, "E": set(), "M": {}, "K": {}}
    for line in r.stdout.decode("ascii").splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "G":
            key, _, value = rest.partition(" ")
            got["G"][key] = "S " + value[2:].lower() if value.startswith("S ") else value
        elif kind == "E":
            h, l, name = rest.split()
            got["E"].add((int(h) * 256 + int(l), bytes.fromhex(name).decode("latin-1")))
        elif kind == "M":
            parts = rest.split()
            got["M"][bytes.fromhex(parts[0]).decode("latin-1")] = [int(x) for x in parts[1:]]
        elif kind == "K":
            g, right, value = rest.split()
            got["K"].setdefault(bytes.fromhex(g).decode("latin-1"), {})[bytes.fromhex(right).decode("latin-1")] = int(value)
        else:
            raise AssertionError("unexpected line from the dump: " + line)
    return got


def name_bytes(tt, name_id):
    for platform in (3, 1):
        for rec in tt["name"].names:
            if rec.platformID == platform and rec.langID & 0xff in (9, 0) and rec.nameID == name_id:
                return rec.toBytes().replace(b"\0", b"")
    return b"Unknown"


# The six entries of the standard Macintosh order that outlira names as the older list did.
OLDER_MAC_NAMES = {"nonmarkingreturn": "CR", "Delta": "increment", "nonbreakingspace": "nbspace",
                   "apple": "applelogo", "Idotaccent": "Idot", "dcroat": "dmacron"}


def expected(path):
    tt = TTFont(path)
    extra = set(getattr(tt["post"], "extraNames", []))
    # The post table's older Macintosh names; CFF glyphs are named by the CFF charset.
    rename = {} if "glyf" not in tt else {n: o for n, o in OLDER_MAC_NAMES.items() if n not in extra}
    original = tt.getGlyphOrder()
    # fontTools makes repeated post names unique ("uni00AD#1"); outlira writes the font's name
    # each time, so the glyph put last into /Metrics is the one Ghostscript keeps.
    names = set(original)
    def plain(n):
        base, sep, count = n.rpartition("#")
        n = base if sep and count.isdigit() and base in names else n
        return rename.get(n, n)
    order = [plain(n) for n in original]
    rename = {n: plain(n) for n in original}
    e = {"G": {}, "E": set(), "M": {}, "K": {}}
    keys = {0: "Copyright", 1: "Family", 2: "Style", 4: "FullName", 5: "Version", 6: "FontName", 7: "Trademark"}
    for name_id, key in keys.items():
        e["G"][key] = "S " + name_bytes(tt, name_id).hex()
    head = tt["head"]
    e["G"]["isBold"] = "V " + ("true" if head.macStyle & 1 else "false")
    e["G"]["isItalic"] = "V " + ("true" if head.macStyle & 2 else "false")
    weight = tt["OS/2"].usWeightClass if "OS/2" in tt else 0
    if weight:
        e["G"]["Weight"] = "V %d" % weight
    e["G"]["FontUnits"] = "V %d" % head.unitsPerEm
    e["G"]["FontBBox"] = "A %d %d %d %d" % (head.xMin, head.yMin, head.xMax, head.yMax)
    e["scale"] = struct.unpack("f", struct.pack("f", 1.0 / head.unitsPerEm))[0]
    cmap = tt["cmap"].getcmap(3, 1)
    ids = {n: i for i, n in enumerate(order)}
    for code, glyph in (cmap.cmap.items() if cmap else []):
        glyph = rename.get(glyph, glyph)
        if code < 0xFFFF and ids[glyph] > 0:
            e["E"].add((code, glyph))
    if "glyf" not in tt:
        # CFF outlines: names from the CFF charset (fontTools' glyph order), widths, and boxes of
        # the charstrings' points, control points included, cut toward zero.
        glyphs = tt.getGlyphSet()
        for i, glyph in enumerate(order):
            pen = ControlBoundsPen(glyphs)
            glyphs[original[i]].draw(pen)
            box = [int(v) for v in pen.bounds] if pen.bounds else [0, 0, 0, 0]
            e["M"][glyph] = [tt["hmtx"][original[i]][0]] + box
    else:
        glyf = tt["glyf"]
        for i, glyph in enumerate(order):
            g = glyf[original[i]]
            box = [0, 0, 0, 0] if g.numberOfContours == 0 else [g.xMin, g.yMin, g.xMax, g.yMax]
            e["M"][glyph] = [tt["hmtx"][original[i]][0]] + box
    if "kern" in tt:
        for sub in tt["kern"].kernTables:
            if sub.format != 0:
                continue
            for (left, right), value in sub.kernTable.items():
                e["K"].setdefault(rename.get(left, left), {})[rename.get(right, right)] = value
    # Then the GPOS pairs in list order: a pair written again keeps the later value.
    for first, pairs in reversed(gpos_nodes(tt)):
        for second, value in pairs:
            e["K"].setdefault(order[first], {})[order[second]] = value
    return e


def compare(what, got, want):
    if got == want:
        return []
    if isinstance(want, dict):
        bad = [k for k in set(got) | set(want) if got.get(k) != want.get(k)]
        return ["%s: %d differ, e.g. %r: %r against %r" % (what, len(bad), bad[0], got.get(bad[0]), want.get(bad[0]))]
    if isinstance(want, set):
        return ["%s: %d only ours (%r), %d only fontTools' (%r)" % (
            what, len(got - want), sorted(got - want)[:3], len(want - got), sorted(want - got)[:3])]
    return ["%s: %r against %r" % (what, got, want)]


def check_matrix(got, scale):
    parts = got.split()
    if parts[0] != "A" or len(parts) != 7:
        return ["FontMatrix: " + got]
    m = [float(x) for x in parts[1:]]
    if abs(m[0] - scale) > scale * 1e-5 or abs(m[3] - scale) > scale * 1e-5 or any(m[i] != 0 for i in (1, 2, 4, 5)):
        return ["FontMatrix: %s against %g" % (got, scale)]
    return []


def run(outlira, args):
    r = subprocess.run([outlira] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    if r.returncode != 0:
        raise AssertionError("outlira %s: status %d: %s" % (args, r.returncode, r.stderr[-300:]))
    return r.stdout


def check_font(outlira, path, other_modes):
    want = expected(path)
    problems = []
    got = ghostscript(run(outlira, [path]), DUMP_FULL)
    g = dict(got["G"])
    problems += check_matrix(g.pop("FontMatrix", "missing"), want["scale"])
    problems += compare("font information", g, want["G"])
    problems += compare("Encoding", got["E"], want["E"])
    problems += compare("metrics", got["M"], want["M"])
    problems += compare("kerning", got["K"], want["K"])
    if other_modes:
        got = ghostscript(run(outlira, ["-m", path]), DUMP_METRICS)
        problems += check_matrix(got["G"].get("FontMatrix", "missing"), want["scale"])
        widths = {k: v[0] for k, v in want["M"].items()}
        # Without the Encoding, glyphs without post names take generated names: the fonts here
        # name every glyph.
        problems += compare("-m widths", {k: v[0] for k, v in got["M"].items()}, widths)
        got = ghostscript(run(outlira, ["-eEnc(x", path]), DUMP_ENCODING)
        problems += compare("-e Encoding", got["E"], want["E"])
    return problems


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    outlira = args.pop(0)
    everything = "--all" in args
    fonts = [a for a in args if not a.startswith("--")]
    if not fonts:
        fonts = FONTS + OPENTYPE if everything else [f for f in FONTS + OPENTYPE if os.path.basename(f) in SAMPLE]
    if not fonts:
        print("no fonts of the system to compare with")
        return 0
    failed = 0
    for i, path in enumerate(fonts):
        problems = check_font(outlira, path, everything or i < 3)
        print("%s: %s" % (os.path.basename(path), "ok" if not problems else "; ".join(problems)))
        failed += bool(problems)
    print("%d fonts, %d differ" % (len(fonts), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
