#!/usr/bin/env python3
"""The engine's edit turnaround against a whole latex run, on usrguide.tex (texlive-latex-base-doc):

  quelt_bench.py QUELTRUN [-n EDITS] [--gap MS] [--page N]

queltrun typesets to page N (15), then makes EDITS (20) one-character edits of a text line that
synctex puts on that page, one every MS (1000) ms; each edit's time is its InvalidatePages plus
its ContinueTeX to page N, as queltrun reports them.  The peer: `latex -interaction=batchmode
usrguide.tex`, whole runs, median of 3.  Prints both medians and their ratio.
"""
import argparse
import gzip
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("queltrun")
    ap.add_argument("-n", type=int, default=20)
    ap.add_argument("--gap", type=int, default=1000)
    ap.add_argument("--page", type=int, default=15)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="quelt-bench-")
    try:
        src = os.path.join(work, "usrguide.tex")
        with gzip.open("/usr/share/doc/texlive-doc/latex/base/usrguide.tex.gz", "rb") as f, open(src, "wb") as g:
            g.write(f.read())
        ref = os.path.join(work, "ref")
        os.makedirs(ref)
        shutil.copy(src, ref)
        runs = []
        for i in range(3):
            t = time.monotonic()
            subprocess.run(["latex", "-interaction=batchmode", "-synctex=1", "usrguide.tex"], cwd=ref,
                           capture_output=True, check=False)
            runs.append((time.monotonic() - t) * 1000)
        lines = open(src, encoding="latin-1").read().split("\n")
        target = None
        for n, text in enumerate(lines, 1):
            if not re.match(r"^[A-Za-z][A-Za-z ,.]{30,}$", text):
                continue
            r = subprocess.run(["synctex", "view", "-i", "%d:0:usrguide.tex" % n, "-o", "usrguide.dvi"], cwd=ref,
                               capture_output=True, text=True)
            m = re.search(r"^Page:(\d+)", r.stdout, re.M)
            if m and int(m.group(1)) == a.page:
                target = n
                break
        if not target:
            sys.exit("no text line on page %d" % a.page)
        base = lines[target - 1]
        args = [a.queltrun, "-p", str(a.page), "--gap", str(a.gap)]
        for i in range(a.n):
            args += ["--edit", "usrguide.tex:%d:%s" % (target, base[:-1] + "ab"[i % 2])]
        out = subprocess.run(args + [src], capture_output=True, text=True).stdout
        calls = re.findall(r"^(\w+): pages=\d+ pause=\d+ firstfont=-?\d+ ms=([\d.]+)(?: resumed=\d+)?$", out, re.M)
        edits = []
        for (c1, m1), (c2, m2) in zip(calls[1::2], calls[2::2]):
            if c1 == "invalidate" and c2 == "continue":
                edits.append(float(m1) + float(m2))
        if len(edits) != a.n:
            sys.exit("queltrun reported %d edits:\n%s" % (len(edits), out))
        ours, theirs = statistics.median(edits), statistics.median(runs)
        load = os.getloadavg()[0]
        print("usrguide.tex, line %d on page %d, %d edits %d ms apart (load %.1f on %d cores)"
              % (target, a.page, a.n, a.gap, load, os.cpu_count()))
        print("edit to page %d: median %.1f ms (min %.1f, max %.1f)" % (a.page, ours, min(edits), max(edits)))
        print("latex whole run: median %.1f ms of %s" % (theirs, ", ".join("%.0f" % r for r in runs)))
        print("ratio %.2f" % (ours / theirs))
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
