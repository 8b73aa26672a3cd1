#!/usr/bin/python3
"""Real PostScript of the producers TeX users meet, drawn at 150 dpi by pagerender and by
Ghostscript, side by side.

The files are made first by the producers themselves (dvips of sample2e and small2e, PSTricks
and TikZ through latex and dvips, pdftops and pdftocairo of a TeX Live PDF, rsvg-convert,
Graphviz, enscript, a2ps, groff, gnuplot, psnup) and taken from TeX Live's trees (EPS
pictures).  Each side draws page 1 into a PNG file as a process (pagerender -r 150 -p 1 -o;
gs -r150 -sDEVICE=png16m with 4-bit text and graphics antialiasing, the first page only);
the time is the median wall-clock time of RUNS runs (3 by default), ours and Ghostscript's in
turn.  Prints a Markdown table: file, ours, Ghostscript's, ratio (ours over theirs); the target
is at most 0.7 on every file.  FILTER (a regular expression) picks files by name.

Usage: corpus_bench.py PAGERENDER [RUNS [FILTER]]
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TL = "/usr/share/texlive/texmf-dist/tex/latex"
DOCS = "/usr/share/doc/texlive-doc"

PST = r"""\documentclass{article}\usepackage{pstricks,pst-plot}\pagestyle{empty}
\begin{document}\begin{pspicture}(0,0)(6,4)\psgrid[subgriddiv=2,gridlabels=7pt](0,0)(6,4)
\psframe[fillstyle=solid,fillcolor=yellow](1,1)(3,2)\pscircle[linecolor=red,linewidth=2pt](4,2){1}
\psplot[plotpoints=200,linecolor=blue]{0}{6}{x 57.3 mul sin 1 add}\rput(3,3.5){PSTricks}
\end{pspicture}\end{document}
"""
TIKZ = r"""\documentclass{article}\usepackage{tikz}\pagestyle{empty}\begin{document}
\begin{tikzpicture}\draw[step=0.25cm,gray,very thin] (-2,-2) grid (2,2);
\draw[red,thick] (0,0) circle (1.5cm);\shade[left color=green,right color=yellow] (2.5,-1) rectangle (4,1);
\node[draw,rounded corners] at (3,1.8) {TikZ node};\end{tikzpicture}\end{document}
"""


def sh(command, cwd):
    subprocess.run(["/bin/sh", "-c", command], cwd=cwd, check=False, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make(work):
    for name, text in (("pst.tex", PST), ("tikz.tex", TIKZ)):
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    sh('cp "$(kpsewhich sample2e.tex)" "$(kpsewhich small2e.tex)" .', work)
    for doc in ("sample2e", "small2e", "pst", "tikz"):
        sh("latex -interaction=batchmode %s.tex && dvips -q -o %s.ps %s.dvi" % (doc, doc, doc), work)
    sh("touch empty.map && dvips -q -u empty.map -D 300 -o small2e-pk.ps small2e.dvi", work)
    pdf = DOCS + "/latex/natbib/natnotes.pdf"
    sh("pdftops -f 1 -l 1 %s pdftops.ps && pdftocairo -ps -f 1 -l 1 %s pdftocairo.ps" % (pdf, pdf), work)
    with open(os.path.join(work, "graph.dot"), "w") as f:
        f.write("digraph G { a -> b -> c; a -> d; d -> c; c -> e; e -> a; }\n")
    sh("dot -Tps graph.dot -o dot.ps", work)
    with open(os.path.join(work, "picture.svg"), "w") as f:
        f.write("<svg xmlns='http://www.w3.org/2000/svg' width='300' height='200'><rect x='10' y='10' "
                "width='120' height='80' fill='#3a6'/><circle cx='200' cy='100' r='60' fill='none' "
                "stroke='#c30' stroke-width='8'/></svg>\n")
    sh("rsvg-convert -f ps -o rsvg.ps picture.svg", work)
    src = "/usr/share/texlive/texmf-dist/tex/latex/base/latex.ltx"
    if not os.path.exists(src):
        src = "/etc/services"
    sh("enscript -q -o enscript.ps %s && a2ps -q -o a2ps.ps %s" % (src, src), work)
    sh("zcat /usr/share/man/man1/ls.1.gz | groff -man -Tps > groff.ps", work)
    sh("gnuplot -e 'set terminal postscript eps color; set output \"gnuplot.eps\"; set pm3d map; splot x*y'", work)
    sh("psnup -q -2 sample2e.ps psnup.ps", work)
    for eps in (TL + "/europecv/europasslogo.eps", TL + "/elpres/ep-ball-02.eps", DOCS + "/generic/tex-ps/cmyk-hax/fountain.eps.gz"):
        name = os.path.basename(eps)
        if name.endswith(".gz"):
            name = name[:-3]
        sh("zcat -f '%s' > '%s'" % (eps, name), work)
    names = ["sample2e.ps", "small2e.ps", "small2e-pk.ps", "pst.ps", "tikz.ps", "pdftops.ps", "pdftocairo.ps",
             "dot.ps", "rsvg.ps", "enscript.ps", "a2ps.ps", "groff.ps", "gnuplot.eps", "psnup.ps",
             "europasslogo.eps", "ep-ball-02.eps", "fountain.eps"]
    return [n for n in names if os.path.exists(os.path.join(work, n)) and os.path.getsize(os.path.join(work, n))]


def timed(commands, runs):
    """The median times of the commands, run in turn RUNS times."""
    times = [[] for _ in commands]
    for _ in range(runs):
        for i, argv in enumerate(commands):
            start = time.perf_counter()
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
            times[i].append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    pagerender = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    only = re.compile(sys.argv[3]) if len(sys.argv) > 3 else None
    work = tempfile.mkdtemp(prefix="corpus-bench-")
    try:
        files = make(work)
        print("| file | pagerender (ms) | Ghostscript (ms) | ratio |")
        print("|---|---:|---:|---:|")
        for name in files:
            if only and not only.search(name):
                continue
            path = os.path.join(work, name)
            crop = ["-dEPSCrop"] if name.endswith(".eps") else []
            ours, theirs = timed([[pagerender, "-r", "150", "-p", "1", "-o", os.path.join(work, "ours.png"), path],
                                  ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r150",
                                   "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-dFirstPage=1", "-dLastPage=1"] +
                                  crop + ["-sOutputFile=" + os.path.join(work, "gs.png"), path]], runs)
            print("| %s | %.0f | %.0f | %.2f |" % (name, ours * 1000, theirs * 1000, ours / theirs), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
