#!/usr/bin/python3
"""Ghostscript drawing vectrix's EPS through the /PDF ProcSet against Ghostscript drawing
pdftops -eps output of the same pages: 20 single pages of TeX Live's documentation at 100 dpi,
each drawing timed (wall clock of the gs process, and its processor time, which a loaded machine
disturbs less) as the median of PASSES runs (3 by default).
The EPS files are made once, before the timing.  Prints a Markdown table per page and the totals
with the ratio (ours over pdftops'); the target is at most 1.25.

Usage: procset_bench.py VECTRIX PROCSET [PASSES]"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

VECTRIX, PROCSET = sys.argv[1], sys.argv[2]
PASSES = int(sys.argv[3]) if len(sys.argv) > 3 else 3
DOCS = "/usr/share/doc/texlive-doc"
PAGES = [("bibtex/base/btxdoc.pdf", 1), ("bibtex/base/btxdoc.pdf", 5), ("lualatex/luagcd/luagcd.pdf", 3),
         ("latex/robotarm/robotarm.pdf", 1), ("latex/robotarm/robotarm.pdf", 10),
         ("latex/tikzmarmots/tikzmarmots-doc.pdf", 2), ("latex/tikzmarmots/tikzmarmots-doc.pdf", 4),
         ("latex/hyperref/paper.pdf", 2), ("latex/hyperref/paper.pdf", 10),
         ("generic/pst-marble/pst-marble-doc.pdf", 66), ("generic/pst-marble/pst-marble-doc.pdf", 10),
         ("latex/oplotsymbl/oPlotSymbl-Manual-en.pdf", 1), ("latex/oplotsymbl/oPlotSymbl-Manual-en.pdf", 5),
         ("latex/tikz-inet/tikz-inet-doc.pdf", 4), ("latex/tikz-inet/tikz-inet-doc.pdf", 2),
         ("latex/base/usrguide.pdf", 1), ("latex/base/usrguide.pdf", 8), ("latex/base/clsguide.pdf", 3),
         ("latex/amscls/amsthdoc.pdf", 2), ("latex/siunitx/siunitx.pdf", 4)]
GS = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r100", "-dTextAlphaBits=4",
      "-dGraphicsAlphaBits=4", "-dEPSCrop"]


def timed(cmd):
    """Median wall and processor (user + system) milliseconds of the process."""
    walls, cpus = [], []
    for _ in range(PASSES):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        walls.append(time.perf_counter() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    return statistics.median(walls) * 1000, statistics.median(cpus) * 1000


out = tempfile.mkdtemp()
print("| document | page | gs on vectrix ms | gs on pdftops ms | ratio | processor time ratio |")
print("|---|---:|---:|---:|---:|---:|")
ours_total = theirs_total = ours_cpu = theirs_cpu = 0.0
env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
for doc, page in PAGES:
    pdf = os.path.join(DOCS, doc)
    if not os.path.exists(pdf):
        continue
    ours_eps, theirs_eps, png = (os.path.join(out, n) for n in ("v.eps", "p.eps", "o.png"))
    subprocess.run([VECTRIX, "-p%d" % page, pdf, ours_eps], capture_output=True, env=env)
    subprocess.run(["pdftops", "-eps", "-f", str(page), "-l", str(page), pdf, theirs_eps], capture_output=True)
    ours, ours_p = timed(GS + ["-sOutputFile=" + png, PROCSET, ours_eps])
    theirs, theirs_p = timed(GS + ["-sOutputFile=" + png, theirs_eps])
    ours_total += ours
    theirs_total += theirs
    ours_cpu += ours_p
    theirs_cpu += theirs_p
    print("| %s | %d | %.1f | %.1f | %.2f | %.2f |" % (doc, page, ours, theirs, ours / theirs, ours_p / theirs_p))
print("| **total** | | %.1f | %.1f | %.2f | %.2f |" % (ours_total, theirs_total, ours_total / theirs_total,
                                                   ours_cpu / theirs_cpu))
