#!/usr/bin/python3
"""CFF to Type 1 conversion: cff2type1 (cfftype1) against lcdf-typetools' cfftot1 on the "CFF "
tables of the URW base35 and Latin Modern OpenType fonts (107 fonts), one process per font, the
median wall time of PASSES runs (3 by default) of each whole loop.  Target: at most 1.0 times
cfftot1.  Then vectrix against pdftops -eps on 10 pages whose fonts are Type1C or CID Type 0C
(target: at most 0.9 times).

Usage: cfftype1_bench.py CFF2TYPE1 VECTRIX [PASSES]"""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CFF2TYPE1, VECTRIX = sys.argv[1], sys.argv[2]
PASSES = int(sys.argv[3]) if len(sys.argv) > 3 else 3
FONTS = sorted(glob.glob("/usr/share/fonts/opentype/urw-base35/*.otf") +
               glob.glob("/usr/share/texmf/fonts/opentype/public/lm/*.otf"))
DOC = "/usr/share/texlive/texmf-dist/doc"
PAGES = [(DOC + "/latex/realscripts/realscripts.pdf", 1), (DOC + "/latex/realscripts/realscripts.pdf", 2),
         (DOC + "/amstex/base/amstinst.pdf", 1), (DOC + "/amstex/base/amstinst.pdf", 2),
         (DOC + "/luatex/luaotfload/luaotfload-latex.pdf", 1), (DOC + "/luatex/luaotfload/luaotfload-latex.pdf", 5),
         (DOC + "/luatex/luaotfload/luaotfload-latex.pdf", 10), (DOC + "/latex/fontspec/fontspec.pdf", 1),
         (DOC + "/latex/fontspec/fontspec.pdf", 10), (DOC + "/latex/fontspec/fontspec.pdf", 30)]


def timed(commands):
    runs = []
    for _ in range(PASSES):
        start = time.perf_counter()
        for cmd in commands:
            subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runs.append(time.perf_counter() - start)
    return statistics.median(runs) * 1000


def main():
    if not shutil.which("cfftot1") or not FONTS:
        print("cfftot1 or the fonts are missing")
        return 1
    work = tempfile.mkdtemp(prefix="cfftype1-bench-")
    ours = timed([[CFF2TYPE1, f, os.path.join(work, "ours.pfa")] for f in FONTS])
    theirs = timed([["cfftot1", "-a", f, os.path.join(work, "theirs.pfa")] for f in FONTS])
    print("| conversion | fonts | cff2type1 ms | cfftot1 ms | ratio |")
    print("|---|---|---|---|---|")
    print("| CFF to Type 1 | %d | %.0f | %.0f | %.2f |" % (len(FONTS), ours, theirs, ours / theirs))
    pages = [(p, n) for p, n in PAGES if os.path.exists(p)]
    ours = timed([[VECTRIX, "-p%d" % n, p, os.path.join(work, "v.eps")] for p, n in pages])
    theirs = timed([["pdftops", "-eps", "-f", str(n), "-l", str(n), p, os.path.join(work, "p.eps")] for p, n in pages])
    print("| vectrix, Type1C and CID pages | %d | %.0f | %.0f | %.2f |" % (len(pages), ours, theirs, ours / theirs))
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
