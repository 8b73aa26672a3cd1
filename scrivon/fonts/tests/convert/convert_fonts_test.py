#!/usr/bin/python3
"""Real Type 1 fonts converted to TrueType and OpenType by strandel's converttoTTF, checked by
peers: FreeType loads every glyph hinted and pedantic and renders it (fonts_ftcheck), fontTools
reads every table and recomputes the checksums and the whole-font sum, fc-query accepts the
font; the CFF outlines equal the source's (fontTools pens), the TrueType glyphs render like the
source (FreeType at 100 pixels per em), the widths equal.  Then editTTF, the operators' errors,
hostile fonts, and installing with HOME, XDG_* and FONTCONFIG_FILE in a folder of the test's own.

Usage: convert_fonts_test.py STRANDEL FTCHECK WORKDIR [--operators | --install | FONT...]
  (no more words: the CI fonts; --operators: editTTF, the operators' errors, hostile fonts;
  --install: installing; FONT...: those fonts)
"""
import io
import math
import os
import re
import shutil
import struct
import subprocess
import sys

from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import DecomposingRecordingPen

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import outlines  # noqa: E402

TEXLIVE = "/usr/share/texlive/texmf-dist/fonts/type1"
URW = "/usr/share/fonts/type1/urw-base35"
CMSUPER = "/usr/share/texmf/fonts/type1/public/cm-super"

# (path, family, weight, italic, mode)
CI_FONTS = [
    (TEXLIVE + "/public/amsfonts/cm/cmr10.pfb", "CMR10", 400, 0, 0),
    (TEXLIVE + "/public/amsfonts/cm/cmsy10.pfb", "CMSY10", 400, 0, 2),
    (TEXLIVE + "/bitstrea/charter/bchr8a.pfb", "Charter", 400, 0, 0),
    (URW + "/NimbusSans-Regular.t1", "Nimbus Sans", 400, 0, 0),
    # widths and side bearings made by div; stems past 48 operands; fractional widths
    (TEXLIVE + "/public/amsfonts/cmextra/cmcsc9.pfb", "CMCSC9", 400, 0, 0),
    (TEXLIVE + "/public/marvosym/marvosym.pfb", "Martin Vogel's Symbols", 400, 0, 2),
    (CMSUPER + "/sfrm1000.pfb", "SFRM1000", 400, 0, 0),
]

# Worst share of differing pixels of a TrueType glyph against its source at 100 pixels.
RENDER_TOLERANCE = 0.08
# Farthest a TrueType outline may stray from its source's, in font units.
DEVIATION_TOLERANCE = 1.0
# The CI measures every glyph of its small fonts but every 6th of the two large ones (the whole
# of them, and any other font, when named on the command line), to keep its run time modest.
DEVIATION_EVERY = {"sfrm1000.ttf": 6, "NimbusSans-Regular.ttf": 6}
CI_RUN = False


def half_away(x):
    """Rounding as the font writers round: halves away from zero."""
    return math.floor(x + 0.5) if x >= 0 else -math.floor(-x + 0.5)


def ps_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def loader(path):
    if path.endswith(".pfb"):
        return "%s (r) file /PFBDecode filter cvx exec\n" % ps_string(path)
    return "%s (r) file cvx exec\n" % ps_string(path)


def environment(work):
    env = dict(os.environ)
    for var, folder in (("APPDATA", "profile"), ("VARNEL_SYSCONFDIR", "system")):
        env[var] = os.path.join(work, folder)
        os.makedirs(env[var], exist_ok=True)
    return env


# Printing helpers: a boolean, a number, the error caught by stopped.
PROLOG = """/B { { (true\\n) } { (false\\n) } ifelse print } def
/N { 20 string cvs print (\\n) print } def
/E { (ERR /) print $error /errorname get 64 string cvs print (\\n) print } def
"""


def run(strandel, work, program, env=None, trusted=True):
    script = os.path.join(work, "run.ps")
    with open(script, "w") as f:
        f.write(PROLOG + program)
    argv = [strandel, "-u", script] if trusted else [strandel, script]
    r = subprocess.run(argv, cwd=work, capture_output=True, text=True, timeout=240,
                       env=env or environment(work))
    return r.returncode, r.stdout, r.stderr


def font_name(path):
    with open(path, "rb") as f:
        head = f.read(4096)
    m = re.search(rb"/FontName\s*/(\S+)", head)
    return m.group(1).decode()


def convert_program(path, family, weight, italic, mode, outputs):
    text = loader(path)
    text += "/%s findfont /F exch def\n" % font_name(path)
    for out in outputs:
        text += "%s %d %d %d F /Encoding get %s (w) file dup /O exch def F converttoTTF O closefile\n" % (
            ps_string(family), weight, italic, mode, ps_string(out))
    return text


def whole_sum(path):
    data = open(path, "rb").read()
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def table_checks(path):
    problems = []
    font = TTFont(path, checkChecksums=2)
    for tag in font.reader.keys():
        font[tag]  # every table decompiles
    from fontTools.ttLib.sfnt import calcChecksum
    for tag, entry in font.reader.tables.items():
        data = font.reader[tag]
        if tag == "head":
            data = data[:8] + b"\0\0\0\0" + data[12:]
        if calcChecksum(data) != entry.checkSum:
            problems.append("%s: checksum of %s" % (path, tag))
    if whole_sum(path) != 0xB1B0AFBA:
        problems.append("%s: whole-font sum %#x" % (path, whole_sum(path)))
    return font, problems


_SOURCES = {}


def source_outlines(path):
    """The source's glyphs, read once for both outputs."""
    if path not in _SOURCES:
        _SOURCES[path] = outlines.type1(path)
    return _SOURCES[path]


def check_converted(ftcheck, path, source, family, is_otf):
    problems = []
    r = subprocess.run([ftcheck, path, source], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        return ["%s: FreeType: %s" % (path, r.stdout.strip())]
    m = re.search(r"worst ([0-9.]+) (\S+)", r.stdout)
    worst = float(m.group(1))
    if worst > (0.0 if is_otf else RENDER_TOLERANCE):
        problems.append("%s: %s renders %.3f off the source" % (path, m.group(2), worst))
    font, p = table_checks(path)
    problems += p
    q = subprocess.run(["fc-query", "--format=%{family}\n", path], capture_output=True, text=True)
    if q.returncode != 0 or family not in q.stdout:
        problems.append("%s: fc-query: %s %s" % (path, q.stdout.strip(), q.stderr.strip()))
    problems += validator_checks(path)
    # Widths, and the CFF outlines against the source's; the TrueType ones within a unit of it.
    source_glyphs = source_outlines(source)
    worst, worst_name = 0.0, None
    glyphset = font.getGlyphSet()
    hmtx = font["hmtx"].metrics
    every = DEVIATION_EVERY.get(os.path.basename(path), 1) if CI_RUN else 1
    for index, name in enumerate(font.getGlyphOrder()):
        if name == ".notdef" or name not in source_glyphs:
            continue
        if hmtx[name][0] != half_away(source_glyphs[name][0]):
            problems.append("%s: %s width %d, expected %s" % (path, name, hmtx[name][0], source_glyphs[name][0]))
            continue
        if is_otf:
            pen = DecomposingRecordingPen(glyphset)
            glyphset[name].draw(pen)
            d = outlines.difference(source_glyphs[name], (hmtx[name][0], pen.value))
            if d:
                problems.append("%s: %s: %s" % (path, name, d))
        elif index % every == 0:
            pen = DecomposingRecordingPen(glyphset)
            glyphset[name].draw(pen)
            d = outlines.deviation(source_glyphs[name][1], pen.value)
            if d > worst:
                worst, worst_name = d, name
    if not is_otf:
        print("%s: farthest from the source: %.2f units (%s)" % (os.path.basename(path), worst, worst_name))
    if worst > DEVIATION_TOLERANCE:
        problems.append("%s: %s strays %.2f units from the source" % (path, worst_name, worst))
    return problems[:20]


def validator_checks(path):
    """What browsers' sanitizer (ots-sanitize) and a ttx round trip (XML out and compiled back)
    say of a font (the CI takes the round trip of its small fonts only)."""
    problems = []
    r = subprocess.run(["ots-sanitize", path, path + ".ots"], capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        problems.append("%s: ots-sanitize: %s" % (path, (r.stdout + r.stderr).strip()[-300:]))
    font = TTFont(path)
    if CI_RUN and font["maxp"].numGlyphs > 400:
        return problems  # the round trip of the large fonts when they are named on the command line
    try:
        xml = io.StringIO()
        font.saveXML(xml)
        back = TTFont()
        xml.seek(0)
        back.importXML(xml)
        back.save(io.BytesIO())
    except Exception as e:  # noqa: BLE001 - any failure of the round trip is the finding
        problems.append("%s: ttx round trip: %s" % (path, e))
    return problems


def test_fonts(strandel, ftcheck, work, fonts):
    problems = []
    for path, family, weight, italic, mode in fonts:
        base = os.path.splitext(os.path.basename(path))[0]
        outs = [base + ".ttf", base + ".otf"]
        code, out, err = run(strandel, work, convert_program(path, family, weight, italic, mode, outs))
        if code != 0:
            problems.append("%s: strandel %d: %s" % (path, code, err[-500:]))
            continue
        for o in outs:
            problems += check_converted(ftcheck, os.path.join(work, o), path, family, o.endswith(".otf"))
    return problems


def test_symbol_cmap(work):
    font = TTFont(os.path.join(work, "cmsy10.ttf"))
    cmap = font["cmap"].getcmap(3, 1).cmap
    if not cmap or min(cmap) < 0xF000 or max(cmap) > 0xF0FF:
        return ["cmsy10.ttf: symbol cmap %s..%s" % (min(cmap), max(cmap))]
    return []


def test_edit(strandel, work):
    problems = []
    src = os.path.join(work, "bchr8a.ttf")
    program = "(Renamed Face) (edited.ttf) (w) file dup /O exch def %s editTTF O closefile\n" % ps_string(src)
    code, out, err = run(strandel, work, program)
    if code != 0:
        return ["editTTF: %d %s" % (code, err[-300:])]
    path = os.path.join(work, "edited.ttf")
    font, p = table_checks(path)
    problems += p
    seen = set()
    for rec in font["name"].names:
        if rec.nameID in (1, 4):
            seen.add(rec.platformID)
            if rec.toUnicode() != "Renamed Face":
                problems.append("editTTF: record %d/%d is %r" % (rec.platformID, rec.nameID, rec.toUnicode()))
            raw = rec.string if isinstance(rec.string, bytes) else rec.string.encode("latin-1")
            expected = "Renamed Face".encode("utf-16-be" if rec.platformID == 3 else "latin-1")
            if raw != expected:
                problems.append("editTTF: record %d/%d bytes %r" % (rec.platformID, rec.nameID, raw))
    if seen != {1, 3}:
        problems.append("editTTF: renamed platforms %s" % sorted(seen))
    return problems


OPERATOR_CASES = [
    # (code, expected in the output)
    ("(x) 400 0 1 256 array (o.ttf) (w) file F converttoTTF", "ERR /rangecheck"),
    ("(x) 400 0 0 255 array (o.ttf) (w) file F converttoTTF", "ERR /rangecheck"),
    ("(x) 400 0 0 256 array (o.ttf) (w) file << /FontType 3 >> converttoTTF", "ERR /typecheck"),
    ("(x) 400 0 0 256 array (o.ttf) (w) file << >> converttoTTF", "ERR /typecheck"),
    ("400 0 0 256 array (o.ttf) (w) file F converttoTTF", "ERR /stackunderflow"),
    ("(x) (o.ttf) (w) file (/nonexistent.ttf) editTTF", "ERR /undefinedfilename"),
    ("(x) (o.ttf) (w) file 300 string editTTF", "ERR /rangecheck"),
    ("(x) 5 (o.ttf) editTTF", "ERR /typecheck"),
    ("(x) 400 0 checksysfont", "ERR /stackunderflow"),
    # A file that refuses the bytes is a failure, not a success.
    ("(x) 400 0 0 F /Encoding get (/dev/full) (w) file F converttoTTF", "ERR /ioerror"),
    ("(x) (/dev/full) (w) file (bchr8a.ttf) editTTF", "ERR /ioerror"),
    ("(No Such Face Anywhere) 400 0 0 checksysfont B", "false"),
    ("(tr) TTFTrace", "ERR /typecheck"),
    ("ClearResourcePool ResourcePool length N", "0"),
]


def test_operators(strandel, work):
    problems = []
    font = CI_FONTS[2][0]
    # One process: each case between markers.
    program = loader(font) + "/%s findfont /F exch def\n" % font_name(font)
    for i, (code, expected) in enumerate(OPERATOR_CASES):
        program += "(<%d>) print { %s } stopped { E } if (</%d>\\n) print clear\n" % (i, code, i)
    program += "(No Such Face Anywhere) 400 0 0 checksysfont pop\n"
    program += "4 TTFTrace (Charter) 400 0 0 F /Encoding get (tr.ttf) (w) file F converttoTTF 0 TTFTrace\n"
    rc, out, err = run(strandel, work, program)
    for i, (code, expected) in enumerate(OPERATOR_CASES):
        m = re.search(r"<%d>(.*?)</%d>" % (i, i), out, re.S)
        if not m or expected not in m.group(1):
            problems.append("%s: %r, expected %r" % (code, m.group(1) if m else out[-200:], expected))
    if "No Such Face Anywhere/400/0/0 - REQUIRED(16)" not in err:
        problems.append("checksysfont: no REQUIRED(16) line: %s" % err[-300:])
    if "MakeTTF: Sort table list." not in err:
        problems.append("TTFTrace 4: no writer trace")
    # Untrusted code may not change what is installed.
    program = ""
    for i, op in enumerate(("(x.ttf) AddFontResource", "(x.ttf) RemoveFontResource", "ClearResourcePool")):
        program += "(<%d>) print { %s } stopped { E } if (</%d>\\n) print clear\n" % (i, op, i)
    rc, out, err = run(strandel, work, program, trusted=False)
    if out.count("ERR /invalidaccess") != 3:
        problems.append("untrusted installing: %r" % out.strip())
    return problems


def hostile_font(work, name, subr_body, glyph_body, matrix):
    """A Type 1 font in clear text whose charstrings are assembled by t1asm."""
    raw = os.path.join(work, name + ".raw")
    with open(raw, "w") as f:
        f.write("""%%!PS-AdobeFont-1.0: {n} 001.000
11 dict begin
/FontInfo 2 dict dup begin /FullName ({n}) readonly def end readonly def
/FontName /{n} def
/Encoding StandardEncoding def
/PaintType 0 def
/FontType 1 def
/FontMatrix {m} readonly def
/FontBBox {{0 0 600 700}} readonly def
currentdict end
currentfile eexec
dup /Private 8 dict dup begin
/RD{{string currentfile exch readstring pop}}executeonly def
/ND{{noaccess def}}executeonly def
/NP{{noaccess put}}executeonly def
/BlueValues [-15 0 700 715] def
/lenIV 4 def
/password 5839 def
/Subrs 1 array
dup 0 {{
\t{s}
}} NP
ND
2 index /CharStrings 4 dict dup begin
/.notdef {{
\t0 250 hsbw
\tendchar
}} ND
/A {{
\t{g}
}} ND
end
end
readonly put
noaccess put
dup /FontName get exch definefont pop
mark currentfile closefile
""".format(n=name, m=matrix, s=subr_body, g=glyph_body))
    pfa = os.path.join(work, name + ".pfa")
    subprocess.run(["t1asm", "-a", raw, pfa], check=True, capture_output=True)
    return pfa


def test_hostile(strandel, work):
    problems = []
    cases = [
        ("SelfSubr", "0 callsubr\n\treturn", "0 500 hsbw\n\t0 callsubr\n\t0 0 rmoveto\n\t10 0 rlineto\n\tendchar",
         "[0.001 0 0 0.001 0 0]", "subroutines nest deeper than 10 levels", None),
        ("SelfSeac", "return", "0 500 hsbw\n\t0 0 0 65 65 seac", "[0.001 0 0 0.001 0 0]", "is itself a seac", None),
        ("FarSeac", "return", "0 500 hsbw\n\t0 0 0 900 -3 seac", "[0.001 0 0 0.001 0 0]",
         "No character 900 in Standard encoding", None),
        ("ZeroMatrix", "return", "0 500 hsbw\n\tendchar", "[0 0 0 0 0 0]", "Invalid FontMatrix", "/invalidfont"),
        ("Callothersubr", "return", "0 500 hsbw\n\t1 2 3 200 99 callothersubr\n\tpop pop pop pop\n\tendchar",
         "[0.001 0 0 0.001 0 0]", "Illegal call of unexistant othersubr: 99", None),
    ]
    # One process: each font loaded under a save of its own, each conversion between markers.
    program = ""
    for name, subr, glyph, matrix, message, error in cases:
        pfa = hostile_font(work, name, subr, glyph, matrix)
        program += "/S save def " + loader(pfa).strip() + " /%s findfont /F exch def\n" % name
        for out in (name + ".ttf", name + ".otf"):
            program += ("(<%s>) print { (H) 400 0 0 F /Encoding get %s (w) file dup /O exch def F converttoTTF "
                        "O closefile } stopped { E } { (OK) print } ifelse (</%s>\\n) print\n") % (out, ps_string(out), out)
        program += "clear S restore\n"
    rc, o, e = run(strandel, work, program)
    for name, subr, glyph, matrix, message, error in cases:
        for out in (name + ".ttf", name + ".otf"):
            m = re.search(r"<%s>(.*?)</%s>" % (re.escape(out), re.escape(out)), o, re.S)
            result = m.group(1) if m else "(no result) " + e[-300:]
            if error:
                if "ERR " + error not in result:
                    problems.append("%s: %r" % (out, result))
                continue
            if "OK" not in result:
                problems.append("%s: %r" % (out, result))
                continue
            try:
                table_checks(os.path.join(work, out))
            except Exception as exc:  # noqa: BLE001
                problems.append("%s: fontTools: %s" % (out, exc))
        if message not in e:
            problems.append("%s: no message %r" % (name, message))
    return problems


FONTS_CONF = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir prefix="xdg">fonts</dir>
  <cachedir prefix="xdg">fontconfig</cachedir>
</fontconfig>
"""


def test_install(strandel, work):
    """Installing in a home of the test's own."""
    problems = []
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    env = environment(work)
    env["HOME"] = home
    env["XDG_DATA_HOME"] = os.path.join(home, "data")
    env["XDG_CACHE_HOME"] = os.path.join(home, "cache")
    env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    conf = os.path.join(home, "fonts.conf")
    with open(conf, "w") as f:
        f.write(FONTS_CONF)
    env["FONTCONFIG_FILE"] = conf
    ttf = os.path.join(work, "bchr8a.ttf")
    other = os.path.join(work, "NimbusSans-Regular.ttf")
    check = "(Charter) 400 0 1 checksysfont B"

    def strandel_run(program):
        return run(strandel, work, program, env)

    # Mode 1: copied into the user's font folder and seen at once; never over another file of
    # that name; the pool holds both paths.
    fake = os.path.join(work, "fake")
    os.makedirs(fake, exist_ok=True)
    shutil.copy(other, os.path.join(fake, "bchr8a.ttf"))
    rc, out, err = strandel_run("/FontManagement 1 setoptparam ClearResourcePool\n"
                                "%s AddFontResource B %s AddFontResource B %s\n"
                                "%s AddFontResource B\n"
                                "ResourcePool { dup 0 eq { pop (|) print } { 1 string dup 0 4 -1 roll put print } ifelse } forall\n"
                                % (ps_string(ttf), ps_string(other), check, ps_string(os.path.join(fake, "bchr8a.ttf"))))
    copy = os.path.join(home, "data", "fonts", "bchr8a.ttf")
    if "true\ntrue\ntrue\nfalse\n" not in out or not os.path.exists(copy):
        problems.append("mode 1: %r %s" % (out, err[-400:]))
    if os.path.exists(copy) and open(copy, "rb").read() != open(ttf, "rb").read():
        problems.append("mode 1 overwrote the installed file")
    # The pool: each path ended by its NUL (printed here as |), the newest first.
    if (other + "|" + ttf + "|") not in out.replace("\n", ""):
        problems.append("mode 1 pool: %r" % out)
    listed = subprocess.run(["fc-list", ":", "family", "file"], env=env, capture_output=True, text=True).stdout
    if "Charter" not in listed:
        problems.append("mode 1: fc-list does not list it: %r" % listed[:300])
    # A new process sees it; removing it takes it away.
    rc, out, err = strandel_run("%s\n/FontManagement 1 setoptparam %s RemoveFontResource B %s\n" %
                                (check, ps_string(ttf), check))
    if "true\ntrue\nfalse" not in out or os.path.exists(copy):
        problems.append("mode 1, another process and removal: %r %s" % (out, err[-300:]))
    # Mode 2: this process only, until removed.
    rc, out, err = strandel_run("/FontManagement 2 setoptparam %s AddFontResource B %s\n"
                                "%s RemoveFontResource B %s\n" % (ps_string(ttf), check, ps_string(ttf), check))
    if "true\ntrue\ntrue\nfalse" not in out:
        problems.append("mode 2: %r %s" % (out, err[-300:]))
    # Mode 3 from memory; a new process sees neither the removed nor the private font; a
    # non-font is refused in every mode.
    junk = os.path.join(work, "junk.ttf")
    with open(junk, "wb") as f:
        f.write(b"not a font at all" * 10)
    program = "%s\n/FontManagement 3 setoptparam %s AddFontResource B %s\n" % (check, ps_string(ttf), check)
    for mode in (1, 2, 3):
        program += "/FontManagement %d setoptparam %s AddFontResource B\n" % (mode, ps_string(junk))
    rc, out, err = strandel_run(program)
    if out.split() != ["false", "true", "true", "false", "false", "false"]:
        problems.append("mode 3 and non-fonts: %r %s" % (out, err[-300:]))
    if os.path.exists(os.path.join(home, "data", "fonts", "junk.ttf")):
        problems.append("a non-font was copied into the font folder")
    return problems


def main():
    strandel, ftcheck, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    args = sys.argv[4:]
    if args in (["--install"], ["--operators"]):
        # The fonts they install and edit: converted here first.
        fonts = [f for f in CI_FONTS if "bchr8a" in f[0] or ("NimbusSans" in f[0] and args == ["--install"])]
        problems = []
        for path, family, weight, italic, mode in fonts:
            base = os.path.splitext(os.path.basename(path))[0]
            code, out, err = run(strandel, work, convert_program(path, family, weight, italic, mode, [base + ".ttf"]))
            if code != 0:
                problems.append("%s: strandel %d: %s" % (path, code, err[-500:]))
        if not problems and args == ["--install"]:
            problems += test_install(strandel, work)
        elif not problems:
            problems += test_edit(strandel, work)
            problems += test_operators(strandel, work)
            problems += test_hostile(strandel, work)
    elif args:
        fonts = [(p, os.path.splitext(os.path.basename(p))[0], 400, 0, 0) for p in args]
        problems = test_fonts(strandel, ftcheck, work, fonts)
    else:
        global CI_RUN
        CI_RUN = True
        problems = test_fonts(strandel, ftcheck, work, CI_FONTS)
        problems += test_symbol_cmap(work)
    for p in problems:
        print("FAIL:", p)
    print("%d problems" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
