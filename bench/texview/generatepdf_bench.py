#!/usr/bin/env python3
"""GeneratePDF from the page view against dvipdfmx, on clsguide.tex (texlive-latex-base-doc):

  generatepdf_bench.py BUILD/inst/bin [-n RUNS]

shellhost (under xvfb-run) typesets clsguide.tex in the page view to its end, then exports every
page with GeneratePDF: the time of the export from the prolog's usertime.  The peer: dvipdfmx on
latex's own DVI of the file, the whole process.  Medians of RUNS (3) runs each; prints both, the
ratio (target at most 1.0), both page counts and both sizes, and for each run the time of a
second export in the same process (fonts and prologs loaded).  GENERATEPDF_WRAP (for example
"perf record -o OUT --") is put in front of each shellhost run.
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


def pages(pdf):
    out = subprocess.run(["pdfinfo", pdf], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
    m = re.search(r"Pages:\s+(\d+)", out)
    return int(m.group(1)) if m else -1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("-n", type=int, default=3)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="generatepdf-bench-")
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
        ours_pdf = os.path.join(work, "ours.pdf")
        prolog = os.path.join(work, "prolog.ps")
        with open(prolog, "w") as f:
            f.write("/CommandLine { pop } def\n/DefaultCommandLine { (* Console *) loadbuffer pop (%s) loadbuffer pop\n"
                    "  612 792 setpagesize (libquelt.so) tex.processor (%s) () (latex) tex.start pop\n"
                    "  9999 tex.continue pop updatewindow\n"
                    "  usertime 0 0 0 () (%s) GeneratePDF usertime 3 -1 roll sub exch\n"
                    "  usertime 0 0 0 () (%s) GeneratePDF pop usertime exch sub (again ) print 20 string cvs print (\\n) print\n"
                    "  (generatepdf ) print 20 string cvs print ( ) print 20 string cvs print\n"
                    "  ( ) print dvi.totalpages 20 string cvs print (\\n) print flush } def\n"
                    % (doc, doc, ours_pdf, ours_pdf + ".2"))
        env = dict(os.environ, APPDATA=os.path.join(work, "profile"), VARNEL_SYSCONFDIR=os.path.join(work, "etc"),
                   XDG_RUNTIME_DIR=os.path.join(work, "run"), GDK_BACKEND="x11", NO_AT_BRIDGE="1", GTK_THEME="Adwaita")
        ours, peer, total = [], [], 0
        peer_pdf = os.path.join(work, "peer.pdf")
        for _ in range(a.n):
            r = subprocess.run(os.environ.get("GENERATEPDF_WRAP", "").split() + ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", os.path.join(inst, "bin", "shellhost"),
                                "--batch", "--quit-after-startup", prolog],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600)
            m = re.search(rb"generatepdf (\S+) (-?\d+) (\d+)", r.stdout)
            if not m or m.group(1) != b"true":
                sys.exit("generatepdf_bench: no successful export:\n" + r.stdout.decode(errors="replace"))
            ours.append(int(m.group(2)))
            again = re.search(rb"again (\d+)", r.stdout)
            if again:
                print("second export in the same run: %s ms" % again.group(1).decode())
            total = int(m.group(3))
            t0 = time.perf_counter()
            subprocess.run(["dvipdfmx", "-q", "-o", peer_pdf, "clsguide.dvi"], cwd=work, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            peer.append((time.perf_counter() - t0) * 1000)
        o, q = statistics.median(ours), statistics.median(peer)
        print("GeneratePDF from the page view: %.1f ms; %d pages of %d, %d bytes"
              % (o, pages(ours_pdf), total, os.path.getsize(ours_pdf)))
        print("dvipdfmx clsguide.dvi:          %.1f ms; %d pages, %d bytes"
              % (q, pages(peer_pdf), os.path.getsize(peer_pdf)))
        print("ratio: %.2f (target at most 1.0)" % (o / q))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
