#!/usr/bin/env python3
"""The engine's edit turnaround, on usrguide.tex (texlive-latex-base-doc) and on a 190-page
document made of its body nine times:

  quelt_bench.py QUELTRUN [typist|long|first|all] [-n EDITS] [--gap MS] [--page N]

typist  usrguide.tex typeset to page N (15), then EDITS (30) one-character edits of a text line
        that synctex puts on that page, one every MS (150) ms: the median of each edit's
        InvalidatePages plus its ContinueTeX to page N (the page readable with its specials), as
        queltrun reports them; target below 60 ms.  The peer: whole `latex` runs, median of 3.
long    the same on the long document's page N (150), EDITS (10) edits: target a median below
        150 ms and at most 0.15 times latex on it, side by side.
first   the long document's first run to its end with checkpoints and without
        (QUELT_CHECKPOINTS=0), median of 3 each: target at most 1.3 times.
all     the three (the default).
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

DOCS = "/usr/share/doc/texlive-doc/latex/base"
CALL = re.compile(r"^(\w+): pages=\d+ pause=\d+ firstfont=-?\d+ ms=([\d.]+)(?: resumed=(\d+))?$", re.M)


def usrguide(folder):
    src = os.path.join(folder, "usrguide.tex")
    with gzip.open(os.path.join(DOCS, "usrguide.tex.gz"), "rb") as f, open(src, "wb") as g:
        g.write(f.read())
    return src


def long_document(folder):
    """usrguide's preamble, its body nine times, its end: about 190 pages."""
    text = open(usrguide(folder), encoding="latin-1").read()
    head, rest = text.split("\\begin{document}", 1)
    body, tail = rest.rsplit("\\end{document}", 1)
    src = os.path.join(folder, "long.tex")
    with open(src, "w", encoding="latin-1") as f:
        f.write(head + "\\begin{document}" + body * 9 + "\\end{document}" + tail)
    os.unlink(os.path.join(folder, "usrguide.tex"))
    return src


def latex_runs(src, count=3):
    """Whole latex runs in a folder of their own: the times.  The first one's SyncTeX, from no
    .aux as the engine's first run, names the lines of the pages."""
    ref = os.path.join(os.path.dirname(src), "ref")
    os.makedirs(ref, exist_ok=True)
    shutil.copy(src, ref)
    subprocess.run(["latex", "-interaction=batchmode", "-synctex=1", os.path.basename(src)], cwd=ref,
                   capture_output=True, check=False)
    first = os.path.join(os.path.dirname(src), "first")
    os.makedirs(first, exist_ok=True)
    for f in os.listdir(ref):
        if f.endswith((".dvi", ".synctex.gz")):
            shutil.copy(os.path.join(ref, f), first)
    runs = []
    for _ in range(count):
        t = time.monotonic()
        subprocess.run(["latex", "-interaction=batchmode", os.path.basename(src)], cwd=ref,
                       capture_output=True, check=False)
        runs.append((time.monotonic() - t) * 1000)
    return first, runs


def line_on_page(ref, src, page):
    base = os.path.basename(src)
    lines = open(src, encoding="latin-1").read().split("\n")
    for n, text in enumerate(lines, 1):
        if not re.match(r"^[A-Za-z][A-Za-z ,.]{30,}$", text):
            continue
        r = subprocess.run(["synctex", "view", "-i", "%d:0:%s" % (n, base), "-o", base[:-4] + ".dvi"], cwd=ref,
                           capture_output=True, text=True)
        m = re.search(r"^Page:(\d+)", r.stdout, re.M)
        if m and int(m.group(1)) == page:
            return n, text
    sys.exit("no text line on page %d" % page)


def edit_times(queltrun, src, page, count, gap):
    ref, runs = latex_runs(src)
    target, base = line_on_page(ref, src, page)
    args = [queltrun, "-p", str(page), "--gap", str(gap)]
    for i in range(count):
        args += ["--edit", "%s:%d:%s" % (os.path.basename(src), target, base[:-1] + "ab"[i % 2])]
    out = subprocess.run(args + [src], capture_output=True, text=True).stdout
    calls = CALL.findall(out)
    edits, resumed = [], 0
    for (c1, m1, _), (c2, m2, r2) in zip(calls[1::2], calls[2::2]):
        if c1 == "invalidate" and c2 == "continue":
            edits.append(float(m1) + float(m2))
            resumed += int(r2 or 0) > 0
    if len(edits) != count:
        sys.exit("queltrun reported %d edits:\n%s" % (len(edits), out))
    return target, edits, resumed, runs


def report_edits(name, src, page, a):
    target, edits, resumed, runs = edit_times(a.queltrun, src, page, a.n, a.gap)
    ours, theirs = statistics.median(edits), statistics.median(runs)
    print("%s, line %d on page %d, %d edits %d ms apart, %d resumed from checkpoints (load %.1f on %d cores)"
          % (name, target, page, a.n, a.gap, resumed, os.getloadavg()[0], os.cpu_count()))
    print("  edit to page %d: median %.1f ms (min %.1f, max %.1f)" % (page, ours, min(edits), max(edits)))
    print("  latex whole run: median %.1f ms of %s" % (theirs, ", ".join("%.0f" % r for r in runs)))
    print("  ratio %.3f" % (ours / theirs))


def first_runs(queltrun, src):
    times = {}
    for label, env in (("with checkpoints", {}), ("without", {"QUELT_CHECKPOINTS": "0"})):
        e = dict(os.environ)
        e.update(env)
        times[label] = []
        for _ in range(3):
            t = time.monotonic()
            subprocess.run([queltrun, "--all", src], capture_output=True, env=e, check=False)
            times[label].append((time.monotonic() - t) * 1000)
    a, b = statistics.median(times["with checkpoints"]), statistics.median(times["without"])
    print("long document, first run to the end (load %.1f): with checkpoints median %.0f ms of %s; without %.0f ms of %s"
          % (os.getloadavg()[0], a, ", ".join("%.0f" % t for t in times["with checkpoints"]), b,
             ", ".join("%.0f" % t for t in times["without"])))
    print("  ratio %.3f" % (a / b))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("queltrun")
    ap.add_argument("case", nargs="?", default="all", choices=["typist", "long", "first", "all"])
    ap.add_argument("-n", type=int)
    ap.add_argument("--gap", type=int, default=150)
    ap.add_argument("--page", type=int)
    a = ap.parse_args()
    queltrun = os.path.abspath(a.queltrun)
    a.queltrun = queltrun
    work = tempfile.mkdtemp(prefix="quelt-bench-")
    try:
        n, page = a.n, a.page
        if a.case in ("typist", "all"):
            a.n = n or 30
            folder = os.path.join(work, "typist")
            os.makedirs(folder)
            report_edits("usrguide.tex", usrguide(folder), page or 15, a)
        if a.case in ("long", "first", "all"):
            folder = os.path.join(work, "long")
            os.makedirs(folder)
            src = long_document(folder)
            if a.case in ("long", "all"):
                a.n = n or 10
                report_edits("long.tex (usrguide's body nine times)", src, page or 150, a)
            if a.case in ("first", "all"):
                first_runs(queltrun, src)
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
