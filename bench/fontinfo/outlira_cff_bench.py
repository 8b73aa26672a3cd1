#!/usr/bin/python3
"""outlira on the URW base35 and Latin Modern OpenType CFF fonts (107) against a FreeType harness
(ft_glyphs: names, advances and FT_Outline_Get_CBox of every glyph loaded with FT_LOAD_NO_SCALE),
one process per font.  PASSES passes (5 by default), each one loop of outlira over the fonts and
then one of the harness, so that both sides see the same load; the medians of the wall time and
of the processor time (user and system of the children) of each loop.  Target: at most 1.0 times.

Usage: outlira_cff_bench.py OUTLIRA FT_GLYPHS [PASSES]"""
import glob
import resource
import statistics
import subprocess
import sys
import time

OUTLIRA, HARNESS = sys.argv[1], sys.argv[2]
PASSES = int(sys.argv[3]) if len(sys.argv) > 3 else 5
FONTS = sorted(glob.glob("/usr/share/fonts/opentype/urw-base35/*.otf") +
               glob.glob("/usr/share/texmf/fonts/opentype/public/lm/*.otf"))


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def loop(program):
    cpu, start = children_cpu(), time.perf_counter()
    for f in FONTS:
        subprocess.run([program, f], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) * 1000, (children_cpu() - cpu) * 1000


loop(OUTLIRA), loop(HARNESS)  # warm the file cache
ours, theirs = [], []
for _ in range(PASSES):
    ours.append(loop(OUTLIRA))
    theirs.append(loop(HARNESS))
wall = [statistics.median(r[0] for r in side) for side in (ours, theirs)]
cpu = [statistics.median(r[1] for r in side) for side in (ours, theirs)]
print("| fonts | outlira ms | FreeType harness ms | ratio | outlira cpu ms | harness cpu ms | cpu ratio |")
print("|---|---|---|---|---|---|---|")
print("| %d | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f |" %
      (len(FONTS), wall[0], wall[1], wall[0] / wall[1], cpu[0], cpu[1], cpu[0] / cpu[1]))
