#!/usr/bin/python3
"""converttoTTF of Type 1 fonts to .ttf in one strandel process (load and conversion), against
fontTools turning the same fonts' OpenType form (written here first) into TrueType: the CFF
outlines through cu2qu at 1 unit into glyf, loca, maxp and post 2 (what fontTools' otf2ttf
recipe does), and saved.

Each side times, per font, in processor milliseconds, the best of PASSES runs (3 by default).
Prints a Markdown table: font, glyphs, ours, fontTools', ratio (ours over theirs).

Usage: otf2ttf_bench.py STRANDEL [PASSES] [FONT...]
  (no FONT: the 35 URW base35 fonts and the CM fonts of texlive-base)
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fonts_convert_bench import CM, URW, best, font_name, parse, ps_string  # noqa: E402

from fontTools.pens.cu2quPen import Cu2QuPen  # noqa: E402
from fontTools.pens.ttGlyphPen import TTGlyphPen  # noqa: E402
from fontTools.ttLib import TTFont, newTable  # noqa: E402


def ours(strandel, fonts, work, ext):
    program = ""
    for path in fonts:
        base = os.path.join(work, os.path.splitext(os.path.basename(path))[0])
        load = ("%s (r) file /PFBDecode filter cvx exec" if path.endswith(".pfb") else "%s (r) file cvx exec") % ps_string(path)
        program += ("save usertime %s /%s findfont /F exch def\n"
                    "(F) 400 0 0 F /Encoding get %s (w) file dup /O exch def F converttoTTF O closefile\n"
                    "usertime exch sub (TIME %s ) print F /CharStrings get length 20 string cvs print ( ) print "
                    "20 string cvs print (\\n) print restore\n") % (
            load, font_name(path), ps_string(base + ext), os.path.basename(path))
    script = os.path.join(work, "bench.ps")
    with open(script, "w") as f:
        f.write(program)
    env = dict(os.environ)
    for var, folder in (("APPDATA", "profile"), ("VARNEL_SYSCONFDIR", "system")):
        env[var] = os.path.join(work, folder)
        os.makedirs(env[var], exist_ok=True)
    r = subprocess.run([strandel, "-u", script], cwd=work, capture_output=True, text=True, env=env)
    return parse(r.stdout)


def otf2ttf(otf, ttf):
    font = TTFont(otf)
    order = font.getGlyphOrder()
    glyphset = font.getGlyphSet()
    glyf = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = {}
    for name in order:
        pen = TTGlyphPen(glyphset)
        glyphset[name].draw(Cu2QuPen(pen, 1.0, reverse_direction=True))
        glyf[name] = pen.glyph()
    font["glyf"] = glyf
    font["loca"] = newTable("loca")
    font["maxp"].tableVersion = 0x00010000
    for attr in ("maxZones", "maxTwilightPoints", "maxStorage", "maxFunctionDefs", "maxInstructionDefs",
                 "maxStackElements", "maxSizeOfInstructions", "maxComponentElements"):
        setattr(font["maxp"], attr, 0)
    font["maxp"].maxZones = 1
    font["post"].formatType = 2.0
    font["post"].extraNames = []
    font["post"].mapping = {}
    font["post"].glyphOrder = None
    del font["CFF "]
    font.sfntVersion = "\x00\x01\x00\x00"
    font.save(ttf)
    return len(order)


def theirs(fonts, work):
    result = {}
    for path in fonts:
        base = os.path.join(work, os.path.splitext(os.path.basename(path))[0])
        start = time.process_time()
        n = otf2ttf(base + ".otf", base + ".ft.ttf")
        result[os.path.basename(path)] = (n, (time.process_time() - start) * 1000)
    return result


def main():
    if len(sys.argv) < 2 or sys.argv[1] == "-h":
        print(__doc__)
        return 0
    strandel = os.path.abspath(sys.argv[1])
    passes = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    fonts = sys.argv[3:] or sorted(glob.glob(URW + "/*.t1")) + sorted(glob.glob(CM + "/*.pfb"))
    work = tempfile.mkdtemp(prefix="fonts-otf2ttf-bench-")
    try:
        ours(strandel, fonts, work, ".otf")  # the OpenType forms fontTools starts from
        a = best([ours(strandel, fonts, work, ".ttf") for _ in range(passes)])
        b = best([theirs(fonts, work) for _ in range(passes)])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("| font | glyphs | converttoTTF ms | fontTools otf2ttf ms | ratio |")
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
