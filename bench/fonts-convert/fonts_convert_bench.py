#!/usr/bin/python3
"""converttoTTF of Type 1 fonts to .ttf and .otf in one strandel process, against FontForge
(fontforge-nox) doing Open and Generate of both in one process, on the same files.

Each side times, per font, the load and both conversions in processor milliseconds (the best of
PASSES runs of the whole set, 3 by default), so that a busy machine disturbs the figures less.
Prints a Markdown table: font, glyphs, ours, FontForge's, ratio (ours over theirs).

Usage: fonts_convert_bench.py STRANDEL [PASSES] [FONT...]
  (no FONT: the 35 URW base35 fonts and the CM fonts of texlive-base)
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

URW = "/usr/share/fonts/type1/urw-base35"
CM = "/usr/share/texlive/texmf-dist/fonts/type1/public/amsfonts/cm"

FONTFORGE_SCRIPT = r'''
import fontforge, sys, time, os
out = sys.argv[1]
for path in sys.argv[2:]:
    start = time.process_time()
    f = fontforge.open(path)
    base = os.path.join(out, os.path.splitext(os.path.basename(path))[0])
    f.generate(base + ".ttf")
    f.generate(base + ".otf")
    n = sum(1 for g in f.glyphs() if g.isWorthOutputting())
    f.close()
    print("TIME %s %d %.3f" % (os.path.basename(path), n, (time.process_time() - start) * 1000), flush=True)
'''


def ps_string(text):
    return "(" + text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)") + ")"


def font_name(path):
    with open(path, "rb") as f:
        head = f.read(4096)
    return re.search(rb"/FontName\s*/(\S+)", head).group(1).decode()


def ours(strandel, fonts, work):
    program = ""
    for path in fonts:
        base = os.path.join(work, os.path.splitext(os.path.basename(path))[0])
        load = ("%s (r) file /PFBDecode filter cvx exec" if path.endswith(".pfb") else "%s (r) file cvx exec") % ps_string(path)
        program += ("save usertime %s /%s findfont /F exch def\n"
                    "(F) 400 0 0 F /Encoding get %s (w) file dup /O exch def F converttoTTF O closefile\n"
                    "(F) 400 0 0 F /Encoding get %s (w) file dup /O exch def F converttoTTF O closefile\n"
                    "usertime exch sub (TIME %s ) print F /CharStrings get length 20 string cvs print ( ) print "
                    "20 string cvs print (\\n) print restore\n") % (
            load, font_name(path), ps_string(base + ".ttf"), ps_string(base + ".otf"), os.path.basename(path))
    script = os.path.join(work, "bench.ps")
    with open(script, "w") as f:
        f.write(program)
    env = dict(os.environ)
    for var, folder in (("APPDATA", "profile"), ("VARNEL_SYSCONFDIR", "system")):
        env[var] = os.path.join(work, folder)
        os.makedirs(env[var], exist_ok=True)
    r = subprocess.run([strandel, "-u", script], cwd=work, capture_output=True, text=True, env=env)
    return parse(r.stdout)


def theirs(fonts, work):
    script = os.path.join(work, "ff.py")
    with open(script, "w") as f:
        f.write(FONTFORGE_SCRIPT)
    r = subprocess.run(["fontforge", "-quiet", "-lang=py", "-script", script, work] + fonts,
                       capture_output=True, text=True)
    return parse(r.stdout)


def parse(text):
    result = {}
    for m in re.finditer(r"TIME (\S+) (\d+) ([0-9.]+)", text):
        result[m.group(1)] = (int(m.group(2)), float(m.group(3)))
    return result


def best(runs):
    out = {}
    for run in runs:
        for k, (n, t) in run.items():
            if k not in out or t < out[k][1]:
                out[k] = (n, t)
    return out


def main():
    if len(sys.argv) < 2 or sys.argv[1] == "-h":
        print(__doc__)
        return 0
    strandel = os.path.abspath(sys.argv[1])
    passes = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    fonts = sys.argv[3:] or sorted(glob.glob(URW + "/*.t1")) + sorted(glob.glob(CM + "/*.pfb"))
    work = tempfile.mkdtemp(prefix="fonts-convert-bench-")
    try:
        a = best([ours(strandel, fonts, work) for _ in range(passes)])
        b = best([theirs(fonts, work) for _ in range(passes)])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("| font | glyphs | converttoTTF ms | FontForge ms | ratio |")
    print("|---|---:|---:|---:|---:|")
    ta = tb = 0.0
    for path in fonts:
        k = os.path.basename(path)
        if k not in a or k not in b:
            print("| %s | - | %s | %s | - |" % (k, a.get(k, ("", "failed"))[1], b.get(k, ("", "failed"))[1]))
            continue
        ta += a[k][1]
        tb += b[k][1]
        print("| %s | %d | %.1f | %.1f | %.2f |" % (k, a[k][0], a[k][1], b[k][1], a[k][1] / b[k][1] if b[k][1] else 0))
    print("| all | | %.1f | %.1f | %.2f |" % (ta, tb, ta / tb if tb else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
