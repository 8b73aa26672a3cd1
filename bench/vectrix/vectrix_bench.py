#!/usr/bin/python3
"""vectrix against poppler's pdftops -eps -f N -l N: 40 single-page runs over 20 documents of
TeX Live's documentation, each run timed (wall clock of the whole process) as the median of
PASSES runs (3 by default).  Prints a Markdown table per run and the totals with the ratio
(ours over pdftops'); the target is at most 0.9.

Usage: vectrix_bench.py VECTRIX [PASSES]"""
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import time

VECTRIX = sys.argv[1]
PASSES = int(sys.argv[2]) if len(sys.argv) > 2 else 3
DOCS = "/usr/share/doc/texlive-doc"
PATTERNS = ["latex/base/*.pdf", "latex/amscls/*.pdf", "latex/pgfplots/pgfplots.pdf", "generic/pgf/pgfmanual.pdf",
            "generic/pstricks/*.pdf", "latex/siunitx/*.pdf", "latex/tikz-*/*.pdf", "xelatex/*/*.pdf",
            "lualatex/*/*.pdf", "latex/pst-*/*.pdf"]


def pages_of(pdf):
    out = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def timed(cmd):
    runs = []
    for _ in range(PASSES):
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runs.append(time.perf_counter() - start)
    return statistics.median(runs) * 1000


docs = []
for pattern in PATTERNS:
    for f in sorted(glob.glob(os.path.join(DOCS, pattern))):
        if len(docs) < 20 and f not in docs and pages_of(f) > 0:
            docs.append(f)
            if len([d for d in docs if d.startswith(os.path.join(DOCS, pattern.split("*")[0]))]) >= 3:
                break
out = tempfile.mkdtemp()
print("| document | page | vectrix ms | pdftops ms | ratio |")
print("|---|---:|---:|---:|---:|")
ours_total = theirs_total = 0.0
for pdf in docs:
    n = pages_of(pdf)
    for page in [1, n // 2 + 1] if n > 1 else [1]:
        ours = timed([VECTRIX, "-p%d" % page, pdf, os.path.join(out, "v.eps")])
        theirs = timed(["pdftops", "-eps", "-f", str(page), "-l", str(page), pdf, os.path.join(out, "p.eps")])
        ours_total += ours
        theirs_total += theirs
        print("| %s | %d | %.1f | %.1f | %.2f |" % (os.path.relpath(pdf, DOCS), page, ours, theirs, ours / theirs))
print("| **total** | | %.1f | %.1f | %.2f |" % (ours_total, theirs_total, ours_total / theirs_total))
