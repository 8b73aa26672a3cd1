#!/usr/bin/env python3
"""The page view's paint against dvipng, on sample2e.tex (texlive-latex-base):

  pageview_bench.py BUILD/inst/bin [-n RUNS]

shellhost (under xvfb-run, a 1920x1080 screen) starts the engine on sample2e.tex with a page of
8.5in x 11in at zoom 1 (144 dpi) and prints its dump: the first page drawn into the page cache (a
miss: the DVI page through the screen driver, its spelling marks and virtual points) and the
dump's repaint of the view from the cache.  The peer: dvipng -D 144 -p =1 -l =1 on latex's DVI of
the same file, its whole run.  Median of RUNS (3) runs each, interleaved.  Prints both medians
and their ratio, and the repaint's median.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SAMPLE = "/usr/share/texlive/texmf-dist/tex/latex/base/sample2e.tex"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("-n", type=int, default=3)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="pageview-bench-")
    try:
        inst = os.path.join(work, "inst")
        shutil.copytree(os.path.abspath(os.path.join(a.bin, "..")), inst, symlinks=True)
        ini = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "TEXMF.INI")
        shutil.copy(ini, os.path.join(inst, "TEXMF.INI"))
        for d in ("etc", "profile", "run"):
            os.makedirs(os.path.join(work, d), exist_ok=True)
        os.chmod(os.path.join(work, "run"), 0o700)
        with open(os.path.join(work, "etc", "Varnel.INI"), "w") as f:
            f.write("; the shared user profile\n")
        shutil.copy(SAMPLE, os.path.join(work, "sample2e.tex"))
        doc = os.path.join(work, "sample2e.tex")
        subprocess.run(["latex", "-interaction=batchmode", "sample2e.tex"], cwd=work, stdout=subprocess.DEVNULL, check=True)
        prolog = os.path.join(work, "prolog.ps")
        with open(prolog, "w") as f:
            f.write("/CommandLine { pop } def\n/DefaultCommandLine { (* Console *) loadbuffer pop (%s) loadbuffer pop\n"
                    "  612 792 setpagesize (libquelt.so) tex.processor (%s) () (latex) tex.start pop } def\n" % (doc, doc))
        env = dict(os.environ, APPDATA=os.path.join(work, "profile"), VARNEL_SYSCONFDIR=os.path.join(work, "etc"),
                   XDG_RUNTIME_DIR=os.path.join(work, "run"), GDK_BACKEND="x11", NO_AT_BRIDGE="1", GTK_THEME="Adwaita")
        ours, repaint, peer = [], [], []
        for _ in range(a.n):
            r = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", os.path.join(inst, "bin", "shellhost"),
                                "--batch", "--quit-after-startup", "--dump-pageview", prolog],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=300)
            m = re.search(rb"pageview timing ([\d.]+) ([\d.]+) ([\d.]+)", r.stdout)
            if not m:
                sys.exit("pageview_bench: no timing line:\n" + r.stdout.decode(errors="replace"))
            ours.append(float(m.group(1)))
            repaint.append(float(m.group(3)))
            t0 = time.perf_counter()
            subprocess.run(["dvipng", "-q", "-D", "144", "-p", "=1", "-l", "=1", "-o", os.path.join(work, "p.png"),
                            "sample2e.dvi"], cwd=work, stdout=subprocess.DEVNULL, check=True)
            peer.append((time.perf_counter() - t0) * 1000)
        o, p = statistics.median(ours), statistics.median(peer)
        print("page view first page (cache miss): %.1f ms" % o)
        print("dvipng -D 144 -p =1 -l =1:         %.1f ms" % p)
        print("ratio: %.2f" % (o / p))
        print("cached repaint of the view:        %.2f ms" % statistics.median(repaint))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
