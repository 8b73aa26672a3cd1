#!/usr/bin/python3
"""outlira on the URW base35 and Latin Modern OpenType CFF fonts (107) against a FreeType harness
(ft_glyphs: names, advances and FT_Outline_Get_CBox of every glyph loaded with FT_LOAD_NO_SCALE),
one process per font, the median wall time of PASSES runs (3 by default) of each whole loop.
Target: at most 1.0 times.

Usage: outlira_cff_bench.py OUTLIRA FT_GLYPHS [PASSES]"""
import glob
import statistics
import subprocess
import sys
import time

OUTLIRA, HARNESS = sys.argv[1], sys.argv[2]
PASSES = int(sys.argv[3]) if len(sys.argv) > 3 else 3
FONTS = sorted(glob.glob("/usr/share/fonts/opentype/urw-base35/*.otf") +
               glob.glob("/usr/share/texmf/fonts/opentype/public/lm/*.otf"))


def timed(commands):
    runs = []
    for _ in range(PASSES):
        start = time.perf_counter()
        for cmd in commands:
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runs.append(time.perf_counter() - start)
    return statistics.median(runs) * 1000


ours = timed([[OUTLIRA, f] for f in FONTS])
theirs = timed([[HARNESS, f] for f in FONTS])
print("| fonts | outlira ms | FreeType harness ms | ratio |")
print("|---|---|---|---|")
print("| %d | %.0f | %.0f | %.2f |" % (len(FONTS), ours, theirs, ours / theirs))
