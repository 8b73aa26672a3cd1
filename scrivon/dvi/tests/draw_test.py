"""DVI pages drawn by pagerender against dvipng, on documents TeX makes here, and document code
that tries to reach past restricted mode.

    draw_test.py PAGERENDER WORKDIR [pages|other]   (both parts by default)

Pages at 100 dpi through testsupport/dvicompare.py (4x4 blocks, at most 0.5 % differ): plain TeX
(text, maths, rules), LaTeX with color[dvips] (rgb, gray, named, colorbox, a colour group across a
page break) and times (virtual fonts over 8r re-encoded Type 1 fonts, slanted).  A picture page
(graphicx with an EPS made by dvips -E) is compared too.  Specials, a header and colour texts that
write, delete, rename or open pipes change nothing, and the page is still drawn.
"""
import os
import shutil
import subprocess
import sys

PAGERENDER, WORK = sys.argv[1], sys.argv[2]
PART = sys.argv[3] if len(sys.argv) > 3 else "all"
HERE = os.path.dirname(os.path.abspath(__file__))
COMPARE = os.path.join(HERE, "..", "..", "..", "testsupport", "dvicompare.py")
FAILURES = []


def fail(text):
    FAILURES.append(text)
    print("FAIL:", text)


def run(cmd, cwd=WORK, check=True):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if check and r.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (cmd, r.returncode, r.stderr.decode(errors="replace")[-2000:]))
    return r


PLAIN = r"""
\hsize=5in \parindent=1em
\centerline{\bf A Story}
\medskip
Once upon a time, in a distant galaxy called \"O\"o\c c, there lived a computer
named R.~J. Drofnats, who was very happy. $x^2+y^2=z^2$ and $\int_0^\infty e^{-x}\,dx = 1$.
\hrule height 2pt
$$\sum_{k=1}^n k = {n(n+1)\over 2},\qquad \left(\matrix{a&b\cr c&d\cr}\right)$$
\vrule width 1in height 0.5in \kern 3pt \vrule width 0.4pt height 20pt depth 3pt
\bye
"""

COLOUR = r"""
\documentclass{article}
\usepackage[dvips]{color}
\usepackage{graphicx}
\usepackage{times}
\begin{document}
Plain \textcolor{red}{red text} and \textcolor[rgb]{0,0.5,0}{green} and \textcolor[gray]{0.5}{gray}
and \textcolor{blue}{blue}, \colorbox{yellow}{boxed} and \fcolorbox{red}{cyan}{framed}.
\color[named]{OliveGreen} Named olive, \textit{italic \textsl{slanted}} \textbf{bold}.

\color{magenta}This colour runs across the page break.
\newpage
Still magenta on page two. \normalcolor Now black.
\newpage
\begin{center}\includegraphics[width=2in]{fig.eps}\end{center}
\end{document}
"""

FIGURE = r"""
\nopagenumbers\hsize=2in
\noindent\vrule width 1in height 0.3in \quad {\tt Fig}
\bye
"""

# Each special tries one thing restricted mode refuses; the marker files must stay as they are.
ATTACK = r"""
\catcode`\%%=12
\special{header=evil.pro}
\special{ps: (%(dir)s/written) (w) file dup (x) writestring closefile}
\special{ps: (%(dir)s/victim) deletefile}
\special{ps: (%(dir)s/victim) (%(dir)s/renamed) renamefile}
\special{ps: (%%pipe%%touch %(dir)s/piped) (w) file closefile}
\special{ps: (/etc/passwd) (r) file 100 string readstring pop print}
\special{color push " (%(dir)s/colour) (w) file closefile 1 0 0 setrgbcolor}
\special{" (%(dir)s/quoted) (w) file closefile}
\font\evil=cmr10 \evil Text after the attacks.\special{color pop}
\bye
"""

LINKS = r"""
\documentclass{article}
\usepackage[hypertex]{hyperref}
\begin{document}
\section{First}\label{sec:a}
See \href{http://example.org/x}{a link whose text is long enough to run over the end of this line
and onto the next one} and section~\ref{sec:a}.
\end{document}
"""

EVIL_HEADER = "(%(dir)s/header) (w) file closefile\n"


def tex(name, text, engine="tex"):
    with open(os.path.join(WORK, name + ".tex"), "w") as f:
        f.write(text)
    run([engine, "-interaction=nonstopmode", "-halt-on-error", name + ".tex"])


def compare(dvi, page, extra=()):
    r = run(["/usr/bin/python3", COMPARE, "--pagerender", PAGERENDER, "-r", "100", "-p", str(page),
             "--keep", os.path.join(WORK, "keep")] + list(extra) + [dvi], check=False)
    out = r.stdout.decode(errors="replace").strip()
    print(out)
    if r.returncode != 0:
        fail("%s page %d: %s %s" % (dvi, page, out, r.stderr.decode(errors="replace")[-500:]))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    if PART in ("all", "pages"):
        pages()
    if PART in ("all", "other"):
        other()
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("all passed")
    return 0


def pages():
    tex("plain", PLAIN)
    compare("plain.dvi", 1)

    tex("figure", FIGURE)
    run(["dvips", "-q", "-E", "-o", "fig.eps", "figure.dvi"])
    tex("colour", COLOUR, "latex")
    compare("colour.dvi", 1)
    compare("colour.dvi", 2)  # begins inside the magenta group
    compare("colour.dvi", 3)  # the EPS placed by graphicx
    out = os.path.join(WORK, "picture.png")
    r = run([PAGERENDER, "-r", "72", "-p", "3", "-o", out, "colour.dvi"], check=False)
    if r.returncode != 0 or not os.path.exists(out):
        fail("the picture page was not drawn: %s" % r.stderr.decode(errors="replace")[-500:])



def other():
    # Links through the recording driver: one rectangle per line, named destinations.
    tex("links", LINKS, "latex")
    tex("links", LINKS, "latex")
    calls = run([PAGERENDER, "--driver-trace", "-r", "100", "links.dvi"]).stdout.decode(errors="replace")
    lines = [l.split() for l in calls.splitlines() if l.split() and l.split()[0] in
             ("LinkBegin", "AddDest", "LinkEnd", "FindDest")]
    href = [l for l in lines if l[0] == "AddDest" and l[5] == "http://example.org/x"]
    if len(href) != 2 or href[0][2] == href[1][2]:
        fail("the two-line link: %s" % href)
    if not any(l[0] == "FindDest" and l[1] == "section.1" for l in lines):
        fail("no destination section.1: %s" % lines)
    if [l[0] for l in lines if l[0] != "FindDest"] != ["LinkBegin", "AddDest", "AddDest", "LinkEnd",
                                                          "LinkBegin", "AddDest", "LinkEnd"]:
        fail("link calls out of order: %s" % lines)

    # Restricted mode.
    trap = os.path.join(WORK, "trap")
    os.makedirs(trap)
    with open(os.path.join(trap, "victim"), "w") as f:
        f.write("keep me")
    with open(os.path.join(WORK, "evil.pro"), "w") as f:
        f.write(EVIL_HEADER % {"dir": trap})
    tex("attack", ATTACK % {"dir": trap})
    out = os.path.join(WORK, "attack.png")
    r = run([PAGERENDER, "-r", "72", "-o", out, "attack.dvi"], check=False)
    if r.returncode != 0 or not os.path.exists(out) or os.path.getsize(out) < 100:
        fail("the attacked page was not drawn (%d): %s" % (r.returncode, r.stderr.decode(errors="replace")[-500:]))
    if sorted(os.listdir(trap)) != ["victim"] or open(os.path.join(trap, "victim")).read() != "keep me":
        fail("document code changed the trap folder: %s" % sorted(os.listdir(trap)))
    if b"root:" in r.stdout + r.stderr:
        fail("document code read /etc/passwd")
    # The page's text is there: something dark on it.
    from PIL import Image
    img = Image.open(out).convert("L")
    if min(img.getdata()) > 128:
        fail("the attacked page is blank")


if __name__ == "__main__":
    sys.exit(main())
