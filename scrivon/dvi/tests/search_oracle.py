"""The searches of pagerender (--find, --find-unicode, --label, --targets, --srcinfo) against
dvitype on documents TeX makes here.

    search_oracle.py PAGERENDER WORKDIR

Text: every hit of a set of words equals what the matcher finds over dvitype's character codes
(case folded, hyphens passed over, no retry after a mismatch; the text font's ligatures as their
letters), through the file and through the engine stand-in.  Labels and targets: every anchor on
the page where dvitype shows it.  Source: each line named by a "src:" special of tex and latex
-src-specials gives the first page that holds it.
"""
import os
import re
import shutil
import subprocess
import sys

PAGERENDER, WORK = sys.argv[1], sys.argv[2]
FAILURES = []


def fail(text):
    FAILURES.append(text)
    print("FAIL:", text)


def run(cmd, cwd=None):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if r.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (cmd, r.returncode, r.stderr.decode(errors="replace")[-2000:]))
    return r.stdout.decode("latin-1")


PLAIN = r"""
\hsize=2.2in \parindent=0pt \tolerance=10000
\hyphenation{ex-am-ple of-fice}
The first office offers a difficult find: an efficient example of
fluffy waffles, official affairs and the final offer.\par
\hyphenpenalty=-10000 \exhyphenpenalty=-10000
Example examples exemplify office offices.\par
\vfill\eject
Second page: efficient shuffling, another example and an Office.
The fine fish find their fjord; a baffling affix.\par
\vfill\eject
Third: Examples with an office, the offer, and Find the end.
\bye
"""

WORDS = ["office", "example", "EXAMPLE", "xyz", "e"]
UNICODE_WORDS = ["office", "efficient", "waffles", "baffling", "example", "xyz"]
ENGINE_WORDS = ["example", "office"]  # through the engine stand-in too
LIGATURES = {11: "ff", 12: "fi", 13: "fl", 14: "ffi", 15: "ffl"}


def dvitype_pages(dvi, cwd):
    """Per page: the character codes in DVI order, and the anchors and specials."""
    pages = []
    for line in run(["dvitype", "-output-level=4", dvi], cwd=cwd).splitlines():
        if re.match(r"\d+: beginning of page", line):
            pages.append({"codes": [], "xxx": []})
            continue
        m = re.match(r"\d+: (?:setchar(\d+)|(?:set|put)1 (\d+))\b", line)
        if m and pages:
            pages[-1]["codes"].append(int(m.group(1) or m.group(2)))
            continue
        m = re.match(r"(\d+): xxx '(.*)'", line)
        if m and pages:
            pages[-1]["xxx"].append((int(m.group(1)), m.group(2)))
    return pages


def fold(c):
    if 97 <= c <= 122:
        return c - 32
    if 192 <= c <= 223:
        return c + 32
    return 184 if c == 168 else c


def letters_of(codes):
    """The 8-bit matcher's bytes: the ligatures of the text font's TFM as their letters."""
    out = []
    for i, c in enumerate(codes):
        out += [(ord(ch), i) for ch in LIGATURES[c]] if c in LIGATURES else [(c, i)]
    return out


def search8(pages, pattern, start, skip):
    """One search from (start page, skip): (page, first, last) or None."""
    matched, first = 0, 0
    order = list(range(start, len(pages))) + list(range(0, start))
    for n, p in enumerate(order):
        for c, i in letters_of(pages[p]):
            if n == 0 and i < skip:
                continue
            if c == 45:
                continue
            if fold(c) == fold(pattern[matched]):
                if matched == 0:
                    first = i
                matched += 1
                if matched == len(pattern):
                    return p, first, i + 1
            else:
                matched = 0
    return None


def units_of(codes):
    out = []
    for i, c in enumerate(codes):
        if c in LIGATURES:
            out += [(ord(ch), i) for ch in LIGATURES[c]]
        elif 33 <= c <= 126:
            out.append((c, i))
        else:
            out.append((0xFFFD, i))
    return out


def search16(pages, pattern, start, skip):
    """The Unicode matcher: exact units, hyphens passed over, a mismatch falls back to the longest
    shorter match that ends with the unit."""
    pat = [ord(ch) for ch in pattern]
    held = []  # character index of each matched unit
    order = list(range(start, len(pages))) + list(range(0, start))
    for n, p in enumerate(order):
        for u, at in units_of(pages[p]):
            if n == 0 and at < skip or u == 45:
                continue
            if u == pat[len(held)]:
                held.append(at)
            else:
                m = len(held)
                for k in range(m - 1, -1, -1):
                    if pat[k] == u and pat[:k] == pat[m - k:m]:
                        held = held[m - k:] + [at]
                        break
                else:
                    held = []
            if held and len(held) == len(pat):
                return p, held[0], at + 1
    return None


def all_hits(pages, word, search):
    hits, page, skip, prev = [], 0, 0, None
    while True:
        hit = search(pages, [ord(c) for c in word] if search is search8 else word, page, skip)
        if not hit or (prev and (hit[0], hit[1]) <= prev):
            break
        hits.append("find page=%d first=%d last=%d" % (hit[0] + 1, hit[1], hit[2]))
        prev = (hit[0], hit[1])
        page, skip = hit[0], hit[2]
    return hits


def ours(args):
    lines = run([PAGERENDER] + args, cwd=WORK).splitlines()
    return [re.sub(r" top=-?\d+$", "", l) for l in lines if l.startswith("find ")], lines[-1] if lines else ""


def text_search():
    with open(os.path.join(WORK, "words.tex"), "w") as f:
        f.write(PLAIN)
    run(["tex", "-interaction=batchmode", "words.tex"], cwd=WORK)
    pages = [p["codes"] for p in dvitype_pages("words.dvi", WORK)]
    if len(pages) != 3:
        fail("words.dvi has %d pages" % len(pages))
    if not any(45 in p for p in pages):
        fail("no hyphenated word in words.dvi")
    total = 0
    for engine in ([], ["--engine", "100", "--engine-steps", "1"]):
        for word in WORDS if not engine else ENGINE_WORDS:
            want = all_hits(pages, word, search8)
            got, last = ours(engine + ["--find", word, "words.dvi"])
            total += len(want)
            if got != want or last != "hits: %d" % len(want):
                fail("--find %s %s: %s, dvitype %s" % (word, engine, got, want))
        for word in UNICODE_WORDS if not engine else ENGINE_WORDS:
            want = all_hits(pages, word, search16)
            got, last = ours(engine + ["--find-unicode", word, "words.dvi"])
            total += len(want)
            if got != want or last != "hits: %d" % len(want):
                fail("--find-unicode %s %s: %s, dvitype %s" % (word, engine, got, want))
    # The ligature words, a word broken by a hyphen and the wrap-around are among them.
    for word in ["office", "efficient", "waffles", "baffling"]:
        if not all_hits(pages, word, search16):
            fail("no ligature hit of %s" % word)
    broken = [h for h in all_hits(pages, "example", search8)]
    if len(broken) < 4:
        fail("too few hits of example: %s" % broken)
    print("text: %d hits compared" % total)


LATEX = r"""\documentclass{article}
\usepackage[hypertex]{hyperref}
\begin{document}
\section{Intro}\label{sec:intro}
See \ref{sec:other} and \pageref{sec:deep}.
\newpage
\section{Other}\label{sec:other}
Text.\footnote{A note.}
\newpage
\subsection{Deep}\label{sec:deep}
\begin{equation}a=b\label{eq:one}\end{equation}
\end{document}
"""


def anchors(pages):
    out = []
    for n, p in enumerate(pages):
        for _, text in p["xxx"]:
            m = re.match(r'html:<a name="([^"]*)">', text)
            if m:
                out.append((m.group(1), n + 1))
    return out


def labels_and_targets():
    with open(os.path.join(WORK, "links.tex"), "w") as f:
        f.write(LATEX)
    for _ in range(2):
        run(["latex", "-interaction=batchmode", "links.tex"], cwd=WORK)
    names = anchors(dvitype_pages("links.dvi", WORK))
    if len(names) < 8:
        fail("too few anchors: %s" % names)
    firsts = {}
    for name, page in names:
        firsts.setdefault(name, page)
    items = list(firsts.items())
    for name, page in items[:3] + items[-2:]:
        got = run([PAGERENDER, "--label", name, "links.dvi"], cwd=WORK).strip()
        if not got.startswith("label page=%d " % page):
            fail("--label %s: %s, dvitype page %d" % (name, got, page))
    got = run([PAGERENDER, "--label", "no-such-anchor", "links.dvi"], cwd=WORK).strip()
    if got != "label: not found":
        fail("--label no-such-anchor: " + got)
    got = [re.sub(r" y=\S+$", "", l) for l in run([PAGERENDER, "--targets", "links.dvi"], cwd=WORK).splitlines()]
    want = ["dest %s page=%d" % n for n in names]
    if got != want:
        fail("--targets: %s, dvitype %s" % (got, want))
    print("labels: %d anchors" % len(names))


def sources():
    count = 0
    for engine, name, text in (("tex", "plainsrc", PLAIN), ("latex", "latexsrc", LATEX)):
        with open(os.path.join(WORK, name + ".tex"), "w") as f:
            f.write(text)
        for _ in range(2 if engine == "latex" else 1):
            run([engine, "-src-specials", "-interaction=batchmode", name + ".tex"], cwd=WORK)
        first = {}
        for n, p in enumerate(dvitype_pages(name + ".dvi", WORK)):
            for _, special in p["xxx"]:
                m = re.match(r"src:(\d+) ?(.*)$", special)
                if m:
                    first.setdefault((m.group(2), int(m.group(1))), n + 1)
        if len(first) < 3:
            fail("%s: too few source specials: %s" % (name, first))
        lines = sorted(first.items())
        for n, ((file, line), page) in enumerate(lines):
            engine_too = n == len(lines) - 1
            for extra in [[]] + ([["--engine", "64", "--engine-steps", "1", "--continue", "2"]] if engine_too else []):
                got = run([PAGERENDER, "--srcinfo", "%s:%d" % (file, line)] + extra + [name + ".dvi"], cwd=WORK).strip()
                if not got.startswith("srcinfo page=%d before=0 after=0 " % page):
                    fail("--srcinfo %s:%d %s: %s, dvitype page %d" % (file, line, extra, got, page))
                count += 1
    print("sources: %d lookups" % count)


def main():
    for tool in ("tex", "latex", "dvitype"):
        if not shutil.which(tool):
            print("SKIP: no", tool)
            return 0
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    text_search()
    labels_and_targets()
    sources()
    if FAILURES:
        print("%d failures" % len(FAILURES))
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
