#!/usr/bin/env python3
"""dvi.searchtext against pagerender --find, on clsguide.tex (texlive-latex-base-doc):

  searchtext_bench.py BUILD/inst/bin [-n RUNS] [-k SEARCHES]

shellhost (under xvfb-run) typesets clsguide.tex in the page view to its end, then searches from
the first page for a word that only the last page holds ("Excellent"), SEARCHES (20) times, each
from the first page again: the mean per search from the prolog's usertime.  The peer:
pagerender --find of the same word on latex's own DVI of the file, the whole process.  Medians of
RUNS (3) runs each; prints both, the ratio (target at most 1.0) and both hits' pages.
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

SOURCE = "/usr/share/doc/texlive-doc/latex/base/clsguide.tex.gz"
WORD = "Excellent"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("-n", type=int, default=3)
    ap.add_argument("-k", type=int, default=20)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="searchtext-bench-")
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
        doc = os.path.join(work, "clsguide.tex")
        with gzip.open(SOURCE, "rb") as src, open(doc, "wb") as out:
            out.write(src.read())
        for _ in range(2):
            subprocess.run(["latex", "-interaction=batchmode", "clsguide.tex"], cwd=work, stdout=subprocess.DEVNULL)
        prolog = os.path.join(work, "prolog.ps")
        with open(prolog, "w") as f:
            f.write("/CommandLine { pop } def\n/DefaultCommandLine { (* Console *) loadbuffer pop (%s) loadbuffer pop\n"
                    "  612 792 setpagesize (libquelt.so) tex.processor (%s) () (latex) tex.start pop\n"
                    "  9999 tex.continue pop updatewindow\n"
                    "  0 dvi.setpage (%s) 256 string dvi.searchtext pop\n"
                    "  usertime %d { 0 dvi.setpage (%s) 256 string dvi.searchtext pop } repeat usertime exch sub\n"
                    "  (searchtext ) print 20 string cvs print ( ) print dvi.currentpage 20 string cvs print\n"
                    "  ( ) print dvi.totalpages 20 string cvs print (\\n) print flush } def\n"
                    % (doc, doc, WORD, a.k, WORD))
        env = dict(os.environ, APPDATA=os.path.join(work, "profile"), VARNEL_SYSCONFDIR=os.path.join(work, "etc"),
                   XDG_RUNTIME_DIR=os.path.join(work, "run"), GDK_BACKEND="x11", NO_AT_BRIDGE="1", GTK_THEME="Adwaita")
        ours, peer, pages = [], [], ""
        for _ in range(a.n):
            r = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", os.path.join(inst, "bin", "shellhost"),
                                "--batch", "--quit-after-startup", prolog],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600)
            m = re.search(rb"searchtext (\d+) (\d+) (\d+)", r.stdout)
            if not m:
                sys.exit("searchtext_bench: no result line:\n" + r.stdout.decode(errors="replace"))
            ours.append(int(m.group(1)) / a.k)
            pages = "page view: page %d of %d (from 0)" % (int(m.group(2)), int(m.group(3)))
            t0 = time.perf_counter()
            p = subprocess.run([os.path.join(inst, "bin", "pagerender"), "--find", WORD, "clsguide.dvi"], cwd=work,
                               stdout=subprocess.PIPE, check=True)
            peer.append((time.perf_counter() - t0) * 1000)
            hit = p.stdout.decode().split("\n")[0]
        o, q = statistics.median(ours), statistics.median(peer)
        print("dvi.searchtext (%s), from the first page: %.2f ms; %s" % (WORD, o, pages))
        print("pagerender --find %s clsguide.dvi:       %.2f ms; %s" % (WORD, q, hit))
        print("ratio: %.2f (target at most 1.0)" % (o / q))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
