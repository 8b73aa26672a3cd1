"""DVI documents as TeX users make them, typeset here and drawn by pagerender, against the peers.

    documents_test.py PAGERENDER WORKDIR [colour|pictures|links|landscape|search|bitmaps|native]

colour     \\pagecolor and xcolor boxes against dvipng (PNG), the page colour painted once and
           before the marks in PDF, SVG and PostScript output; a plain TeX background special
           that holds for the pages after it.
pictures   TikZ (dvips driver, text after each picture), circuitikz pages and PSTricks against
           dvips and Ghostscript; every font of the circuit pages embedded and subset in the PDF as
           dvipdfmx embeds them; literal code that leaves the stacks unbalanced spoils neither
           its page nor the next; boxes turned, mirrored and scaled by graphicx's dvipdfmx driver
           and its JPEG and PNG pictures, on the screen and in PDF against dvipdfmx's PDF.
links      amsldoc with hyperref's default (dvips) driver: the PDF's links, their rectangles and
           targets and its outline against Ghostscript's PDF of dvips' PostScript; a document
           with hyperref's dvipdfmx driver (pdf: specials) against dvipdfmx's PDF.
landscape  the landscape special and a papersize wider than tall against dvipdfmx drawn by
           pdftoppm (page sizes and pixels), in PNG, PDF and SVG.
search     the ligature words of sample2e.tex and small2e.tex as often as pdftotext finds them in
           dvipdfmx's PDF, by both searches; accented letters TeX makes from two characters by
           the Unicode search.
bitmaps    a [T1]{fontenc} document in a copy of the installation whose Type 1 search leaves
           cm-super out: its fonts come from PK files that the installation's generator
           (mktexpk) makes in the user's run into the user's tree, a font at twice and half its
           size from bitmaps of twice and half the resolution, drawn against dvipng; in the
           installation as it is, from cm-super; in PDF, Type 3 fonts of the bitmaps with their
           text, drawn as the PDF of cm-super's fonts.  A restricted run makes no bitmap.
native     an XDV file made by xelatex -no-pdf with DejaVu (TrueType) and Latin Modern (OpenType
           CFF) fonts against xdvipdfmx's PDF drawn by pdftoppm; our PDF of it with every font
           embedded and subset, drawn by pdftoppm and Ghostscript like the peer's, the same text.
"""
import os
import re
import shutil
import subprocess
import sys
import unicodedata

PAGERENDER, WORK = sys.argv[1], sys.argv[2]
PART = sys.argv[3] if len(sys.argv) > 3 else "all"
HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "..", "..", "testsupport")
sys.path.insert(0, SUPPORT)
import pagecompare  # noqa: E402

FAILURES = []


def fail(text):
    FAILURES.append(text)
    print("FAIL:", text)


def run(cmd, cwd=None, check=True, timeout=300):
    r = subprocess.run(cmd, cwd=cwd or WORK, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    if check and r.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (cmd, r.returncode, r.stderr.decode(errors="replace")[-2000:]))
    return r


def tex(name, text, engine="latex", runs=1):
    with open(os.path.join(WORK, name + ".tex"), "w") as f:
        f.write(text)
    for _ in range(runs):
        run([engine, "-interaction=nonstopmode", "-halt-on-error", name + ".tex"])
    return name + ".dvi"


def compare(dvi, page, *extra):
    r = run(["/usr/bin/python3", os.path.join(SUPPORT, "dvicompare.py"), "--pagerender", PAGERENDER,
             "-p", str(page), "--keep", os.path.join(WORK, "keep")] + list(extra) + [dvi], check=False)
    out = r.stdout.decode(errors="replace").strip()
    print(out)
    if r.returncode != 0:
        fail("%s page %d: %s %s" % (dvi, page, out, r.stderr.decode(errors="replace")[-800:]))


def pixel(png, x, y):
    """The colour at (x, y), on white where the image is transparent."""
    from PIL import Image
    img = Image.open(png).convert("RGBA")
    page = Image.new("RGBA", img.size, (255, 255, 255, 255))
    return Image.alpha_composite(page, img).convert("RGB").getpixel((x, y))


def near(a, b, d=3):
    return all(abs(p - q) <= d for p, q in zip(a, b))


# ---- Page colour ---------------------------------------------------------------------------------

PAGECOLOR = r"""
\documentclass{article}
\usepackage{xcolor}
\begin{document}
Some text before the page colour is set.
\pagecolor{yellow!30}
Then \colorbox{blue!20}{a box}, \fcolorbox{red}{green!10}{a framed box},
\textcolor{red!70!black}{mixed red} and {\color[cmyk]{0,1,0,0.2} cmyk text}.
\newpage
\pagecolor{cyan!20}
\colorbox[gray]{0.8}{Second page} in another colour.
\newpage
\nopagecolor
The third page is white again.
\end{document}
"""

PLAIN_BACKGROUND = r"""
Page one\special{background rgb 1 0.9 0.9}\vfill\eject
Page two keeps it.\vfill\eject
\bye
"""


def colour():
    dvi = tex("pagecolor", PAGECOLOR)
    for page in (1, 2):
        compare(dvi, page, "-r", "100")
    # \nopagecolor's background is literal code, which Debian's dvipng cannot draw.
    compare(dvi, 3, "-r", "100", "--peer", "dvips", "--block", "8")
    plain = tex("background", PLAIN_BACKGROUND, "tex")
    for page in (1, 2):
        compare(plain, page, "-r", "50")
    # The vector outputs: the page filled with its colour, once, before the text; the colour as
    # the peers' PDF (dvipdfmx, pdftoppm) and PostScript (dvips, Ghostscript) show it, the SVG's as
    # the page image's.
    expect = {1: (255, 255, 178), 2: (204, 255, 255), 3: (255, 255, 255)}
    run(["dvipdfmx", "-q", "-o", "peer.pdf", dvi])
    run(["dvips", "-q", "-o", "peer.ps", dvi])
    run([PAGERENDER, "-o", "pc.pdf", dvi])
    run([PAGERENDER, "-o", "pc.svg", dvi])
    run([PAGERENDER, "-o", "pc.ps", dvi])
    text = run(["pdftotext", "pc.pdf", "-"]).stdout.decode()
    if text.count("Some text before") != 1:
        fail("the first page's text is written %d times" % text.count("Some text before"))
    for page, colour_ in expect.items():
        run(["pdftoppm", "-r", "20", "-f", str(page), "-l", str(page), "-png", "-singlefile", "pc.pdf", "pdf%d" % page])
        run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r20", "-dFirstPage=%d" % page,
             "-dLastPage=%d" % page, "-sOutputFile=ps%d.png" % page, "pc.ps"])
        run(["pdftoppm", "-r", "20", "-f", str(page), "-l", str(page), "-png", "-singlefile", "peer.pdf",
             "peerpdf%d" % page])
        run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r20", "-dFirstPage=%d" % page,
             "-dLastPage=%d" % page, "-sOutputFile=peerps%d.png" % page, "peer.ps"])
        svg = "pc.svg" if page == 1 else "pc_p%d.svg" % (page - 1)
        run(["rsvg-convert", "-z", "0.3", "-o", "svg%d.png" % page, svg])
        for kind in ("pdf", "ps", "svg"):
            got = pixel(os.path.join(WORK, "%s%d.png" % (kind, page)), 5, 5)
            # dvipdfmx keeps the colour before \nopagecolor's literal background: there dvips is the peer.
            peer = "ps" if page == 3 else kind
            want = colour_ if kind == "svg" else pixel(os.path.join(WORK, "peer%s%d.png" % (peer, page)), 5, 5)
            if not near(got, want, 6):
                fail("%s page %d: the page colour is %s, the peer's %s" % (kind, page, got, want))


# ---- Pictures ------------------------------------------------------------------------------------

TIKZ = r"""
\documentclass{article}
\usepackage{tikz}
\begin{document}
Text before the picture.
\begin{tikzpicture}
\draw[thick,red] (0,0) -- (2,1) circle (0.5);
\fill[blue!30] (3,0) rectangle (4,1);
\node[draw,rotate=20] at (1,-1) {A node};
\end{tikzpicture}
Text after the first picture.
\begin{tikzpicture}
\draw[->,green!50!black] (0,0) .. controls (1,1) .. (2,0);
\shade[left color=red,right color=blue] (3,0) rectangle (5,1);
\end{tikzpicture}
And still more text after it, in \textcolor{blue}{colour} too.
\end{document}
"""

PSTRICKS = r"""
\documentclass{article}
\usepackage{pstricks}
\begin{document}
Before.
\begin{pspicture}(0,0)(4,3)
\psframe[linecolor=red,fillstyle=solid,fillcolor=yellow](0,0)(2,1)
\pscircle[linewidth=2pt,linecolor=blue](3,2){0.8}
\psline{->}(0,3)(4,0)
\rput(2,2){Label}
\end{pspicture}
After.
\end{document}
"""

# Literal code that leaves its stacks as no picture would, and code that fails half-way: the page
# and the next still draw.
UNBALANCED = r"""
\special{ps:: end end end}Text one.\special{ps:: 1 1 1000 {} for}
\special{ps:: userdict begin 5 dict begin save}\special{color push rgb 1 0 0}Red.\special{color pop}
\special{ps: SDict begin nosuchname end}\special{ps: SDict begin nosuchname end}\special{ps:: 5 dict begin (x) cvn}
\vrule width 1in height 4pt\vfill\eject
Page two is whole.\vrule width 1in height 4pt
\bye
"""


# Pages of circuits: text, maths and labels inside pictures whose code saves and restores around
# them; every font of the document is embedded and subset in the PDF.
CIRCUITS = r"""
\documentclass{article}
\usepackage{circuitikz}
\begin{document}
\newcount\n \n=0
\loop
\section{Circuit \the\n}
Text in \textbf{bold}, \textit{italic} and $x^2 + \sum_i y_i$ before the circuit.
\begin{circuitikz}
\draw (0,0) to[R=$R_\the\n$] (2,0) to[C=$C_1$, *-*] (4,0) to[L, l=\textsf{L}] (4,2) -- (0,2)
  to[battery1, l=\texttt{V}] (0,0);
\end{circuitikz}
And \emph{text after the circuit}.
\newpage
\advance\n by 1
\ifnum\n<12 \repeat
\end{document}
"""


def pdf_fonts(pdf):
    """(name without its subset tag, embedded, subset) of every font pdffonts lists."""
    out = []
    for line in run(["pdffonts", pdf]).stdout.decode().splitlines()[2:]:
        words = line.split()
        name = words[0]
        out.append((name.split("+", 1)[-1], words[-5] == "yes", words[-4] == "yes"))
    return sorted(set(out))


def pdf_fonts_typed(pdf):
    """(name without its subset tag, type, embedded, subset) of every font pdffonts lists."""
    out = []
    for line in run(["pdffonts", pdf]).stdout.decode().splitlines()[2:]:
        words = line.split()
        # name, type (one to three words), encoding, emb, sub, uni, object, generation
        out.append((words[0].split("+", 1)[-1], " ".join(words[1:-6]), words[-5] == "yes", words[-4] == "yes"))
    return sorted(set(out))


TRANSFORMS = r"""
\documentclass{article}
\usepackage[dvipdfmx]{graphicx}
\pagestyle{empty}
\begin{document}
\Huge
A \rotatebox{90}{Turned} B \rotatebox{-30}{Tilted} C \reflectbox{Mirror}

\scalebox{3}{Big} \scalebox{1}[3]{Tall} \resizebox{5cm}{1cm}{Sized}

\rotatebox[origin=c]{180}{\scalebox{2}{Both}} \fbox{\rotatebox{45}{\rule{2cm}{1cm}}}
\end{document}
"""

PICTURES_DVIPDFMX = r"""
\documentclass{article}
\usepackage[dvipdfmx]{graphicx}
\pagestyle{empty}
\begin{document}
\Huge A \includegraphics[width=4cm]{pic.jpg} B \includegraphics[height=1cm,angle=30]{pic.jpg}

C \includegraphics[viewport=50 30 120 80,clip,width=5cm]{pic.jpg} D \includegraphics[width=3cm]{grey.jpg}

E \includegraphics[width=3cm]{half.png} F \includegraphics[width=3cm,angle=20]{palette.png}
G \includegraphics[width=3cm]{deep.png} H \includegraphics[width=3cm]{mono.png}
\end{document}
"""

PICTURE = b"""<< /PageSize [120 80] >> setpagedevice
1 0 0 setrgbcolor 0 0 60 80 rectfill 0 0 1 setrgbcolor 60 0 60 40 rectfill 0 1 0 setrgbcolor 60 40 60 40 rectfill
0 setgray 10 10 moveto 100 60 lineto 8 setlinewidth stroke showpage
"""


def against_dvipdfmx(name, dvi, screen_bound):
    """The page on the screen and in PDF against dvipdfmx's PDF drawn by pdftoppm."""
    run(["dvipdfmx", "-q", "-o", name + ".peer.pdf", dvi])
    run(["pdftoppm", "-r", "72", "-png", "-singlefile", name + ".peer.pdf", name + ".peer"])
    r = run([PAGERENDER, "-r", "72", "-o", name + ".png", dvi])
    if b"Unknown special" in r.stderr or b"ERROR" in r.stderr:
        fail("%s: %s" % (name, r.stderr.decode(errors="replace")[-400:]))
    run([PAGERENDER, "-o", name + ".pdf", dvi])
    run(["pdftoppm", "-r", "72", "-png", "-singlefile", name + ".pdf", name + ".ours"])
    for png, block, bound in ((name + ".png", "8", screen_bound), (name + ".ours.png", "4", "0.5")):
        r = run(["/usr/bin/python3", os.path.join(SUPPORT, "pagecompare.py"), "--compare", png,
                 name + ".peer.png", "--block", block, "--bound", bound], check=False)
        print(png, r.stdout.decode().strip())
        if r.returncode != 0:
            fail("%s: %s" % (png, r.stdout.decode().strip()))


def pictures():
    dvi = tex("circuits", CIRCUITS)
    run([PAGERENDER, "-o", "circuits.pdf", dvi])
    run(["dvipdfmx", "-q", "-o", "circuits.peer.pdf", dvi])
    ours, peer = pdf_fonts("circuits.pdf"), pdf_fonts("circuits.peer.pdf")
    print("circuits: fonts", ours)
    if [f[0] for f in ours] != [f[0] for f in peer] or not all(f[1] and f[2] for f in ours):
        fail("circuits: fonts %s, the peer's %s" % (ours, peer))
    compare(dvi, 3, "-r", "100", "--peer", "dvips", "--block", "8")

    for name, text in (("tikz", TIKZ), ("pst", PSTRICKS)):
        dvi = tex(name, text)
        compare(dvi, 1, "-r", "100", "--peer", "dvips", "--block", "8")
    # graphicx's dvipdfmx driver turns and scales boxes by pdf:btrans ... etrans and x:scale:
    # the screen and the PDF against dvipdfmx's PDF drawn by pdftoppm.
    against_dvipdfmx("transforms", tex("transforms", TRANSFORMS), "0.5")
    # Its pictures (pdf:image): JPEG whole, turned, a part of one clipped, grey at 36 pixels an inch;
    # PNG with transparency, a palette, 16 bits and 1 bit;
    # the screen draws enlarged pixels' edges a pixel off pdftoppm's.
    with open(os.path.join(WORK, "pic.ps"), "wb") as f:
        f.write(PICTURE)
    with open(os.path.join(WORK, "half.ps"), "wb") as f:
        f.write(PICTURE.replace(b"0 0 1 setrgbcolor 60 0 60 40 rectfill 0 1 0 setrgbcolor 60 40 60 40 rectfill", b""))
    for device, res, out, ps in (("jpeg", "72", "pic.jpg", "pic.ps"), ("jpeggray", "36", "grey.jpg", "pic.ps"),
                                 ("pngalpha", "72", "half.png", "half.ps"), ("png16", "72", "palette.png", "pic.ps"),
                                 ("png48", "72", "deep.png", "pic.ps"), ("pngmono", "36", "mono.png", "pic.ps")):
        run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=" + device, "-r" + res, "-sOutputFile=" + out,
             ps])
    against_dvipdfmx("dvipdfmx_pictures", tex("dvipdfmx_pictures", PICTURES_DVIPDFMX), "1.5")
    dvi = tex("unbalanced", UNBALANCED, "tex")
    for page in (1, 2):
        compare(dvi, page, "-r", "50")


# ---- Links ---------------------------------------------------------------------------------------

def pdf_links(pdf):
    """The link annotations (page, rectangle, target page or URI) and the outline's titles."""
    import json
    j = json.loads(run(["qpdf", "--json=1", "--json-key=pages", "--json-key=objects", "--json-key=outlines",
                        pdf]).stdout)
    objs = j["objects"]

    def get(v):
        return objs.get(v, v) if isinstance(v, str) and v.endswith(" R") else v

    pageobj = {p["object"]: i for i, p in enumerate(j["pages"])}
    root = get(get(objs["trailer"])["/Root"])
    dests = {}
    for k, v in (get(root.get("/Dests")) or {}).items():
        v = get(v)
        v = get(v.get("/D")) if isinstance(v, dict) else v
        dests[k[1:]] = pageobj.get(v[0], -1)
    stack = [get(get(root.get("/Names") or {}).get("/Dests"))]
    while stack and stack[-1] is not None:
        node = stack.pop()
        stack += [get(k) for k in get(node.get("/Kids", []))]
        names = get(node.get("/Names", []))
        for i in range(0, len(names), 2):
            v = get(names[i + 1])
            v = get(v.get("/D")) if isinstance(v, dict) else v
            dests[re.sub(r"^u:", "", names[i])] = pageobj.get(get(v)[0], -1)
    links = []
    for i, p in enumerate(j["pages"]):
        for a in get(get(p["object"]).get("/Annots", [])) or []:
            a = get(a)
            if a.get("/Subtype") != "/Link":
                continue
            r = [float(x) for x in get(a["/Rect"])]
            d = get(a.get("/Dest"))
            action = get(a.get("/A")) or {}
            if d is None:
                d = get(action.get("/D"))
            if isinstance(d, list):
                target = pageobj.get(d[0], -1)
            elif isinstance(d, str):
                target = dests.get(re.sub(r"^(/|u:)", "", d), "unknown " + d)
            else:
                target = action.get("/URI")
            links.append((i, min(r[0], r[2]), min(r[1], r[3]), max(r[0], r[2]), max(r[1], r[3]), target))
    titles = []

    def walk(items):
        for it in items:
            titles.append(it.get("title"))
            walk(it.get("kids", []))
    walk(j.get("outlines", []))
    return sorted(links), titles


HYPERREF_DVIPDFMX = r"""
\documentclass{article}
\usepackage[dvipdfmx,pdftitle={Links by pdf specials},pdfauthor={The Varnel tests}]{hyperref}
\begin{document}
\tableofcontents
\section{First}\label{first}
See section~\ref{second} on page~\pageref{second}, the site \url{https://www.example.org/a_b}
and \href{https://ctan.org/pkg/hyperref}{a link that breaks across a line of text because it is
long enough to go on to the next line of the paragraph}.
\subsection{Inner}\label{inner}
Back to \ref{first} and \ref{inner}.
\newpage
\section{Second}\label{second}
Forward again: \ref{first}. \href{javascript:alert(1)}{Not a link}.
\end{document}
"""


def links():
    with open(os.path.join(WORK, "amsldoc.tex"), "wb") as f:
        f.write(run(["zcat", "/usr/share/doc/texlive-doc/latex/amsmath/amsldoc.tex.gz"]).stdout)
    for _ in range(3):
        run(["latex", "-interaction=batchmode", "amsldoc.tex"], check=False)
    r = run([PAGERENDER, "-o", "ours.pdf", "amsldoc.dvi"])
    undefined = r.stderr.decode(errors="replace").count("undefined")
    if undefined:
        fail("amsldoc: %d undefined names in its specials" % undefined)
    run(["dvips", "-q", "-o", "amsldoc.ps", "amsldoc.dvi"])
    run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite", "-sOutputFile=peer.pdf", "amsldoc.ps"])
    run(["qpdf", "--check", "ours.pdf"])
    ours, ours_titles = pdf_links(os.path.join(WORK, "ours.pdf"))
    peer, peer_titles = pdf_links(os.path.join(WORK, "peer.pdf"))
    print("amsldoc: %d links (peer %d), %d outline entries (peer %d)" % (len(ours), len(peer), len(ours_titles),
                                                                         len(peer_titles)))
    if len(ours) != len(peer) or not peer:
        fail("amsldoc: %d links, the peer has %d" % (len(ours), len(peer)))
    # Each of ours has a peer link on its page to the same target with its corners within 2 points.
    unmatched = [a for a in ours if not any(a[0] == b[0] and a[5] == b[5] and
                                            max(abs(p - q) for p, q in zip(a[1:5], b[1:5])) <= 2 for b in peer)]
    if unmatched:
        fail("amsldoc: %d links without a peer, first %s" % (len(unmatched), unmatched[:3]))
    if ours_titles != peer_titles or not peer_titles:
        fail("amsldoc outline: %s against %s" % (ours_titles[:5], peer_titles[:5]))
    # hyperref's dvipdfmx driver: its pdf: specials give the links, the outline and the document
    # information and the page mode dvipdfmx gives the same DVI file; a link that would run a script
    # is left out.
    dvi = tex("hxdvipdfmx", HYPERREF_DVIPDFMX, runs=3)
    r = run([PAGERENDER, "-o", "hx.pdf", dvi])
    if b"Unknown special" in r.stderr:
        fail("hyperref's pdf: specials: %s" % r.stderr.decode(errors="replace")[-400:])
    run(["dvipdfmx", "-q", "-o", "hx.peer.pdf", dvi])
    run(["qpdf", "--check", "hx.pdf"])
    ours, ours_titles = pdf_links(os.path.join(WORK, "hx.pdf"))
    peer, peer_titles = pdf_links(os.path.join(WORK, "hx.peer.pdf"))
    scripts = [b for b in peer if str(b[5]).startswith("javascript:")]
    peer = [b for b in peer if b not in scripts]
    print("hyperref (dvipdfmx): %d links (peer %d), outline %s" % (len(ours), len(peer), ours_titles))
    # The peer's boxes are the TeX boxes, ours the lines' font sizes: within 3 points.
    unmatched = [a for a in ours if not any(a[0] == b[0] and a[5] == b[5] and
                                            max(abs(p - q) for p, q in zip(a[1:5], b[1:5])) <= 3 for b in peer)]
    if len(ours) != len(peer) or unmatched or not scripts:
        fail("hyperref (dvipdfmx): links %s, the peer's %s" % (unmatched[:3] or ours[:3], peer[:3]))
    if ours_titles != peer_titles or not peer_titles:
        fail("hyperref (dvipdfmx) outline: %s against %s" % (ours_titles, peer_titles))
    info = run(["pdfinfo", "hx.pdf"]).stdout.decode()
    if "Links by pdf specials" not in info or "The Varnel tests" not in info:
        fail("hyperref (dvipdfmx) document information: %s" % info[:300])
    # The page mode the viewer opens with (docview), as the peer's catalog has it.
    modes = []
    for name in ("hx.pdf", "hx.peer.pdf"):
        catalog = run(["qpdf", "--show-object=trailer", "--filtered-stream-data", name], check=False).stdout
        root = re.search(rb"/Root (\d+) 0 R", catalog)
        text = run(["qpdf", "--show-object=%s" % root.group(1).decode(), name]).stdout if root else b""
        mode = re.search(rb"/PageMode\s*/(\w+)", text)
        modes.append(mode.group(1).decode() if mode else None)
    if modes[0] != modes[1] or not modes[1]:
        fail("hyperref (dvipdfmx) page mode: %s, the peer's %s" % (modes[0], modes[1]))
    # An image takes no marks and says nothing about them.
    r = run([PAGERENDER, "-r", "20", "-p", "2", "-o", "page.png", "amsldoc.dvi"])
    if b"devicemark" in r.stderr:
        fail("the PNG run complains about marks: %s" % r.stderr[-300:])


# ---- Landscape -----------------------------------------------------------------------------------

GEOMETRY = r"""
\documentclass[landscape]{article}
\usepackage[landscape]{geometry}
\begin{document}
A landscape page set by geometry. \rule{20cm}{1pt}
\end{document}
"""

SPECIAL = r"""
\special{landscape}
\hsize=9in \vsize=6.5in
\noindent A landscape page asked for by the special. \vrule width 8in height 1pt
\bye
"""


def landscape():
    for name, text, engine, peer_args in (("geometry", GEOMETRY, "latex", []),
                                          ("special", SPECIAL, "tex", ["-p", "letter"])):
        dvi = tex(name, text, engine)
        run(["dvipdfmx", "-q"] + peer_args + ["-o", name + ".peer.pdf", dvi])
        run(["pdftoppm", "-r", "72", "-png", "-singlefile", name + ".peer.pdf", name + ".peer"])
        run([PAGERENDER, "-r", "72", "-o", name + ".png", dvi])
        r = run(["/usr/bin/python3", os.path.join(SUPPORT, "pagecompare.py"), "--compare", name + ".png",
                 name + ".peer.png", "--block", "8"], check=False)
        print(name, r.stdout.decode().strip())
        if r.returncode != 0:
            fail("%s: %s" % (name, r.stdout.decode().strip()))
        run([PAGERENDER, "-o", name + ".pdf", dvi])
        size = re.search(r"Page size:\s+([\d.]+) x ([\d.]+)", run(["pdfinfo", name + ".pdf"]).stdout.decode())
        if not size or (round(float(size.group(1))), round(float(size.group(2)))) != (792, 612):
            fail("%s: the PDF page is %s" % (name, size and size.groups()))
        run([PAGERENDER, "-o", name + ".svg", dvi])
        box = re.search(r'viewBox="0 0 ([\d.]+) ([\d.]+)"', open(os.path.join(WORK, name + ".svg")).read())
        if not box or (round(float(box.group(1))), round(float(box.group(2)))) != (792, 612):
            fail("%s: the SVG page is %s" % (name, box and box.groups()))


# ---- Search --------------------------------------------------------------------------------------

ACCENTS = r"""
\documentclass{article}
\begin{document}
K\"oln and M\"unchen, caf\'e and na\"\i ve, gar\c con and fa\c cade,
\^ile and Gen\`eve, \v{C}esk\'y and \AA ngstr\"om, \'Ecole and \"Uber.
\end{document}
"""


def hits(option, word, dvi):
    out = run([PAGERENDER, option, word, dvi]).stdout.decode()
    m = re.search(r"hits: (\d+)", out)
    return int(m.group(1)) if m else -1


def search():
    for name in ("sample2e", "small2e"):
        shutil.copy("/usr/share/texlive/texmf-dist/tex/latex/base/%s.tex" % name, WORK)
        run(["latex", "-interaction=batchmode", name + ".tex"])
        run(["dvipdfmx", "-q", name + ".dvi"])
        text = run(["pdftotext", name + ".pdf", "-"]).stdout.decode()
        words = {unicodedata.normalize("NFKC", w).lower() for w in re.findall(r"\w*[\ufb00-\ufb04]\w*", text)}
        if not words:
            fail("%s: pdftotext shows no ligature words" % name)
        # The searches fold case and pass hyphens over: count as they do in the peer's text.
        flat = unicodedata.normalize("NFKC", text).lower().replace("-\n", "")
        for word in sorted(words):
            want = flat.count(word)
            for option in ("--find", "--find-unicode"):
                got = hits(option, word, name + ".dvi")
                if got != want:
                    fail("%s %s %s: %d hits, pdftotext %d" % (name, option, word, got, want))
        print("%s: %d ligature words" % (name, len(words)))
    dvi = tex("accents", ACCENTS)
    for word in ("Köln", "München", "café", "naïve", "garçon", "façade", "île", "Genève", "Český", "Ångström",
                 "École", "Über"):
        if hits("--find-unicode", word, dvi) != 1:
            fail("accents: %s not found" % word)


# ---- Bitmap fonts --------------------------------------------------------------------------------

T1 = r"""
\documentclass{article}
\usepackage[T1]{fontenc}
\begin{document}
T1 text: fine offices, ``quotes'', K\"oln, Stra\ss e, \textit{italic}, \textbf{bold} and \textsc{Small Caps}.

\font\big=ecrm1000 scaled 2000 \font\half=ecrm1000 scaled 500 {\big Twice} and {\half half the size}.
\end{document}
"""

def bitmaps():
    dvi = tex("t1", T1)
    compare(dvi, 1, "-r", "100")  # cm-super's Type 1 fonts
    inst = os.path.join(WORK, "inst")
    shutil.copytree(os.path.dirname(os.path.dirname(os.path.abspath(PAGERENDER))), inst, symlinks=True)
    ini = os.path.join(inst, "TEXMF.INI")
    text = open(ini).read()
    # cm-super lies in /usr/share/texmf: the copy's Type 1 search leaves that tree out.
    text = re.sub(r"(?m)^type1=.*$", "type1={$TEXMFVARNEL,/usr/share/texlive/texmf-dist}/fonts/type1//;"
                  "/usr/share/fonts/type1//+.pfb.pfa.t1", text)
    # The installation's own generator; bitmaps are looked for only in the user's tree, where it
    # puts them (so that none the machine made before is found).
    if not re.search(r"(?m)^pk=[^+\n]*\+\*", text):
        fail("the installation's TEXMF.INI names no generator of bitmap fonts")
        return
    text = re.sub(r"(?m)^pk=[^+\n]*", "pk=$TEXMFHOME/fonts/pk//", text)
    with open(ini, "w") as f:
        f.write(text)
    home = os.path.join(WORK, "home")
    made_in = os.path.join(home, "texmf", "fonts", "pk", "ljfour")
    # The user's pk folder is there before the run: a folder made while a search runs is not
    # searched by it.
    os.makedirs(os.path.join(home, "texmf", "fonts", "pk"))
    kept_home = os.environ.get("HOME")
    os.environ["HOME"] = home
    try:
        copy = os.path.join(inst, "bin", "pagerender")
        r = run([copy, "-r", "100", "-o", "t1.png", dvi])
        made = sorted(os.listdir(made_in)) if os.path.isdir(made_in) else []
        print("bitmaps made:", made)
        # At 100 dpi the bitmaps are of 400 dpi (four times the image's), those of the magnified
        # fonts of their own resolutions.
        for want in ("ecrm1000.400pk", "ecrm1000.800pk", "ecrm1000.200pk"):
            if want not in made:
                fail("the generator made no %s: %s %s" % (want, made, r.stderr.decode(errors="replace")[-500:]))
        r = run(["/usr/bin/python3", os.path.join(SUPPORT, "dvicompare.py"), "--pagerender", copy, "-r", "100",
                 "--keep", os.path.join(WORK, "keep"), dvi], check=False)
        print(r.stdout.decode().strip())
        if r.returncode != 0:
            fail("bitmap fonts: %s" % r.stdout.decode().strip())
        # In PDF the bitmap fonts are Type 3 fonts of their glyphs' masks: the text is there to
        # find and the page draws as the one of cm-super's Type 1 fonts.
        run([copy, "-o", "t1-bitmaps.pdf", dvi])
        run([PAGERENDER, "-o", "t1-outlines.pdf", dvi])
        types = set(f[1] for f in pdf_fonts_typed(os.path.join(WORK, "t1-bitmaps.pdf")))
        if types != {"Type 3"}:
            fail("t1-bitmaps.pdf: font types %s" % sorted(types))
        text = run(["pdftotext", "t1-bitmaps.pdf", "-"]).stdout.decode(errors="replace")
        for want in ("T1 text", "K\u00f6ln", "Twice", "half the size"):
            if want not in text:
                fail("t1-bitmaps.pdf: no %r in its text: %r" % (want, text[:200]))
        for name in ("t1-bitmaps", "t1-outlines"):
            run(["pdftoppm", "-r", "100", "-png", "-singlefile", name + ".pdf", name])
        r = run(["/usr/bin/python3", os.path.join(SUPPORT, "pagecompare.py"), "--compare", "t1-bitmaps.png",
                 "t1-outlines.png", "--block", "8"], check=False)
        print("bitmap fonts in PDF:", r.stdout.decode().strip(), os.path.getsize(os.path.join(WORK, "t1-bitmaps.pdf")),
              "bytes")
        if r.returncode != 0:
            fail("t1-bitmaps.pdf: %s" % r.stdout.decode().strip())
        # A lookup that the document's code asks for runs restricted: no bitmap is made for it.
        asks = tex("asks", r"\special{ps: /ecrm1728 findDVIfont pop}Text.\bye", "tex")
        run([copy, "-r", "50", "-o", "asks.png", asks])
        after = sorted(os.listdir(made_in)) if os.path.isdir(made_in) else []
        if any(n.startswith("ecrm1728") for n in after):
            fail("a document's lookup made bitmaps: %s" % after)
    finally:
        if kept_home is None:
            del os.environ["HOME"]
        else:
            os.environ["HOME"] = kept_home


# ---- XDV native fonts ----------------------------------------------------------------------------

NATIVE = r"""
\documentclass{article}
\usepackage{fontspec}
\setmainfont{DejaVu Serif}
\setsansfont{lmsans10-regular.otf}
\begin{document}
DejaVu Serif text with fi ligatures, \"A\"O\"U \"a\"o\"u \ss{} and \textsf{Latin Modern Sans from its
OpenType file}, {\itshape italic} and {\bfseries bold}.
\newpage
\textsf{A second page, in Latin Modern Sans only: office, affine, fjord.}
\end{document}
"""


def native():
    with open(os.path.join(WORK, "native.tex"), "w") as f:
        f.write(NATIVE)
    run(["xelatex", "-no-pdf", "-interaction=nonstopmode", "-halt-on-error", "native.tex"])
    run(["xdvipdfmx", "-q", "-p", "letter", "-o", "native.peer.pdf", "native.xdv"])
    for page in (1, 2):
        run(["pdftoppm", "-r", "100", "-f", str(page), "-l", str(page), "-png", "-singlefile", "native.peer.pdf",
             "peer%d" % page])
        run([PAGERENDER, "-r", "100", "-p", str(page), "-o", "ours%d.png" % page, "native.xdv"])
        r = run(["/usr/bin/python3", os.path.join(SUPPORT, "pagecompare.py"), "--compare", "ours%d.png" % page,
                 "peer%d.png" % page, "--block", "8"], check=False)
        print("native page %d:" % page, r.stdout.decode().strip())
        if r.returncode != 0:
            fail("native page %d: %s" % (page, r.stdout.decode().strip()))
        from PIL import Image
        ink = Image.eval(Image.open(os.path.join(WORK, "ours%d.png" % page)).convert("L"), lambda p: 255 - p).getbbox()
        if not ink:
            fail("native page %d is blank" % page)
    # The PDF: every font embedded and subset as the peer embeds it (CID TrueType for DejaVu, CID
    # CFF for Latin Modern), the pages as pdftoppm and Ghostscript draw the peer's, the same text.
    run([PAGERENDER, "-o", "native.pdf", "native.xdv"])
    run(["qpdf", "--check", "native.pdf"])
    ours, peer = pdf_fonts_typed("native.pdf"), pdf_fonts_typed("native.peer.pdf")
    print("native: fonts", ours)
    if [(f[0].lower(), f[1]) for f in ours] != [(f[0].lower(), f[1]) for f in peer] or \
            not all(f[2] and f[3] for f in ours):
        fail("native.pdf: fonts %s, the peer's %s" % (ours, peer))
    for page in (1, 2):
        run(["pdftoppm", "-r", "100", "-f", str(page), "-l", str(page), "-png", "-singlefile", "native.pdf",
             "ourspdf%d" % page])
        run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r100", "-dTextAlphaBits=4",
             "-dGraphicsAlphaBits=4", "-dFirstPage=%d" % page, "-dLastPage=%d" % page,
             "-sOutputFile=oursgs%d.png" % page, "native.pdf"])
        for ours_png in ("ourspdf%d.png" % page, "oursgs%d.png" % page):
            r = run(["/usr/bin/python3", os.path.join(SUPPORT, "pagecompare.py"), "--compare", ours_png,
                     "peer%d.png" % page, "--block", "8"], check=False)
            print("native %s:" % ours_png, r.stdout.decode().strip())
            if r.returncode != 0:
                fail("native %s: %s" % (ours_png, r.stdout.decode().strip()))
    # Ligatures come out as their letters (the peer gives U+FB00 for the ffi glyph).
    ours_text = run(["pdftotext", "native.pdf", "-"]).stdout.decode().split()
    peer_text = unicodedata.normalize("NFKC", run(["pdftotext", "native.peer.pdf", "-"]).stdout.decode()).split()
    if ours_text != peer_text:
        fail("native.pdf text: %s" % [w for w in ours_text if w not in peer_text][:6])


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    parts = {"colour": colour, "pictures": pictures, "links": links, "landscape": landscape, "search": search,
             "bitmaps": bitmaps, "native": native}
    for name, part in parts.items():
        if PART in ("all", name):
            part()
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
