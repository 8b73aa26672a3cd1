#!/usr/bin/python3
"""Every glyph of real Type 1 fonts through .cffwrite and .type1write, compared with the source
font through fontTools: widths equal, outlines within half a unit (every coordinate rounded once).

For each font strandel loads the font program and writes
  all.cff      .cffwrite of every glyph
  pdf.bin      .type1write, eexec part, charstrings recomputed
  kept.bin     .type1write, eexec part, charstrings kept
  clear.ps     .type1write, clear text, recomputed
  sub.cff      .cffwrite of a few glyphs (and the seac parts they need)
  sub.bin      .type1write of the same glyphs
The eexec forms go through t1disasm and t1asm; the clear-text form is loaded again by strandel
and written as CFF.  A subset must hold .notdef, the glyphs asked for and their seac parts only.

Usage: roundtrip_test.py STRANDEL WORKDIR [FONT...]   (no FONT: the fonts the CI runs; FONT
"all": every CM, Charter, Courier and URW base35 font of the machine)
"""
import glob
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import outlines  # noqa: E402

TEXLIVE = "/usr/share/texlive/texmf-dist/fonts/type1"
URW = "/usr/share/fonts/type1/urw-base35"

CI_FONTS = [
    TEXLIVE + "/public/amsfonts/cm/cmr10.pfb",
    TEXLIVE + "/public/amsfonts/cm/cmsy10.pfb",
    TEXLIVE + "/bitstrea/charter/bchr8a.pfb",
    TEXLIVE + "/urw/courier/ucrr8a.pfb",
    URW + "/NimbusSans-Regular.t1",
]

SUBSET = ["A", "Aacute", "a", "ccedilla", "nosuchglyph"]


def all_fonts():
    fonts = sorted(glob.glob(TEXLIVE + "/public/amsfonts/cm/*.pfb"))[:20]
    fonts += sorted(glob.glob(TEXLIVE + "/bitstrea/charter/*.pfb"))
    fonts += sorted(glob.glob(TEXLIVE + "/urw/courier/*.pfb"))
    fonts += sorted(glob.glob(URW + "/*.t1"))
    return fonts


def ps_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def loader(path):
    if path.endswith(".pfb"):
        return "%s (r) file /PFBDecode filter cvx exec\n" % ps_string(path)
    return "%s (r) file cvx exec\n" % ps_string(path)


def run_strandel(strandel, work, program, trusted=True):
    script = os.path.join(work, "run.ps")
    with open(script, "w") as f:
        f.write(program)
    # A profile and system folder of the test's own: nothing of the user's is touched.
    env = dict(os.environ)
    for var, folder in (("APPDATA", "profile"), ("VARNEL_SYSCONFDIR", "system")):
        env[var] = os.path.join(work, folder)
        os.makedirs(env[var], exist_ok=True)
    argv = [strandel, "-u", script] if trusted else [strandel, script]
    r = subprocess.run(argv, cwd=work, capture_output=True, text=True, timeout=120, env=env)
    return r.returncode, r.stdout + r.stderr


def reassemble(work, name, length1):
    """t1disasm then t1asm: a PFA that fontTools reads, from the eexec form."""
    raw = os.path.join(work, name + ".raw")
    pfa = os.path.join(work, name + ".pfa")
    with open(raw, "w") as out:
        subprocess.run(["t1disasm", outlines.as_pfb(os.path.join(work, name), length1)], stdout=out, check=True)
    subprocess.run(["t1asm", "-a", raw, pfa], check=True)
    return pfa


def compare(source, got, label, expect=None):
    problems = []
    if expect is not None and set(got) != set(expect):
        problems.append("%s: glyphs %s, expected %s" % (label, sorted(got), sorted(expect)))
    for g, rec in got.items():
        if g not in source:
            if g != ".notdef":
                problems.append("%s: %s is not in the source" % (label, g))
            continue
        d = outlines.difference(source[g], rec)
        if d:
            problems.append("%s: %s: %s" % (label, g, d))
    if expect is None:
        missing = set(source) - set(got)
        if missing:
            problems.append("%s: missing %s" % (label, sorted(missing)[:10]))
    return problems


def check_font(strandel, work, path):
    from fontTools.t1Lib import T1Font

    t1 = T1Font(path)
    t1.parse()
    fontname = t1["FontName"]
    source = outlines.type1(path)
    seac = outlines.type1_seac_parts(path)
    wanted = [g for g in SUBSET if g in source]
    expect = {".notdef"} | set(wanted)
    for g in wanted:
        if g in seac:
            expect |= set(seac[g])
    subset = "[" + " ".join("/" + g for g in SUBSET) + "]"
    program = loader(path) + """
/F /%(name)s findfont def
/out { (w) file } def
/= { 20 string cvs print (\n) print } def
F null (all.cff) out dup 4 1 roll .cffwrite exch closefile =
F null (pdf.bin) out dup 4 1 roll true true .type1write exch closefile =
F null (kept.bin) out dup 4 1 roll true false .type1write exch closefile =
F null (clear.ps) out dup 4 1 roll false true .type1write exch closefile =
F %(subset)s (sub.cff) out dup 4 1 roll .cffwrite exch closefile =
F %(subset)s (sub.bin) out dup 4 1 roll true false .type1write exch closefile =
""" % {"name": fontname, "subset": subset}
    status, output = run_strandel(strandel, work, program)
    problems = []
    if status != 0:
        return ["strandel failed (%d): %s" % (status, output[-2000:])]
    lines = [l for l in output.split("\n") if l.strip()]
    results = [l for l in lines if l in ("true", "false") or l.isdigit()]
    if len(results) != 6 or results[0] != "true" or results[4] != "true":
        problems.append("results %s" % results)
    # Length1: the clear-text part ends right after "currentfile eexec\n".
    for name, length1 in (("pdf.bin", 1), ("kept.bin", 2), ("sub.bin", 5)):
        data = open(os.path.join(work, name), "rb").read()
        marker = data.find(b"currentfile eexec\n")
        if len(results) == 6 and (marker < 0 or int(results[length1]) != marker + 18):
            problems.append("%s: Length1 %s, the clear text ends at %d" % (name, results[length1], marker + 18))
    if b"currentfile eexec" in open(os.path.join(work, "clear.ps"), "rb").read():
        problems.append("the clear-text form holds currentfile eexec")

    _, got, _ = outlines.cff(os.path.join(work, "all.cff"))
    problems += compare(source, got, "cff")
    if problems:
        return problems
    for name, length1 in (("pdf.bin", results[1]), ("kept.bin", results[2])):
        problems += compare(source, outlines.type1(reassemble(work, name, int(length1))), name)
    _, got, _ = outlines.cff(os.path.join(work, "sub.cff"))
    problems += compare(source, got, "sub.cff", expect)
    got = outlines.type1(reassemble(work, "sub.bin", int(results[5])))
    problems += compare(source, got, "sub.bin", expect)

    # The clear-text form runs again and gives the same outlines.
    status, output = run_strandel(strandel, work, """
(clear.ps) run
/= { 20 string cvs print (\n) print } def
/%s findfont null (again.cff) (w) file dup 4 1 roll .cffwrite exch closefile =
""" % fontname)
    if status != 0 or "true" not in output:
        problems.append("clear text does not run again: %s" % output[-2000:])
    else:
        _, got, _ = outlines.cff(os.path.join(work, "again.cff"))
        problems += compare(source, got, "clear.ps")
    # A document's font loads and is written in restricted mode too (its flex procedures go into
    # a dictionary of the document's own, the system's internaldict stays sealed).
    local = os.path.join(work, os.path.basename(path))
    shutil.copy(path, local)
    status, output = run_strandel(strandel, work, loader(os.path.basename(path)) + """
/%s findfont null (restricted.cff) (w) file dup 4 1 roll .cffwrite exch closefile
{ (restricted ok\n) print } if
""" % fontname, trusted=False)
    if "restricted ok" not in output:
        problems.append("restricted mode: %s" % output[-1500:])
    return problems


def main():
    strandel, work = sys.argv[1], sys.argv[2]
    fonts = sys.argv[3:] or CI_FONTS
    if fonts == ["all"]:
        fonts = all_fonts()
    failed = 0
    for path in fonts:
        if not os.path.exists(path):
            print("MISSING font", path)
            failed += 1
            continue
        dir = os.path.join(work, os.path.basename(path))
        shutil.rmtree(dir, ignore_errors=True)
        os.makedirs(dir)
        try:
            problems = check_font(strandel, dir, path)
        except Exception as e:  # a file the oracles cannot read is a failure of this font
            problems = ["%s: %s" % (type(e).__name__, e)]
        print("%s: %s" % (os.path.basename(path), "ok" if not problems else "%d problems" % len(problems)))
        for p in problems[:20]:
            print("   ", p)
        if problems:
            failed += 1
        else:
            shutil.rmtree(dir, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
