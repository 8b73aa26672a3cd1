#!/usr/bin/python3
"""squeeze on the EPS files of Debian's TeX Live trees, on dvips output of documents typeset
here and on groff, enscript and a2ps output made here, judged by Ghostscript: each file is either
refused (status 1 with a message) or squeezed to a program that draws the same pixels as the
original (EPS files wrapped so that showpage draws once, on a page of their bounding box; the
others page by page, and these must be squeezed).  At least three quarters must be squeezed, and
no output line but one inside a single long literal or token (or filter data copied as it
stands) may pass 72 bytes.

usage: eps_oracle.py SQUEEZE [--all] [--sample N] [--jobs N]
"""
import argparse
import bisect
import concurrent.futures
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOTS = ["/usr/share/texlive", "/usr/share/texmf", "/usr/share/doc"]

DOCUMENTS = {
    "article.tex": r"""\documentclass{article}
\usepackage{amsmath}
\begin{document}
\section{Squeezed}
Text in Computer Modern, \textit{italic}, \textbf{bold} and \texttt{typewriter}:
$\int_0^1 x^2\,dx = \frac13$, $\sum_{k=1}^n k = \binom{n+1}{2}$.
\begin{align} e^{i\pi} + 1 &= 0 \\ \sqrt[3]{27} &= 3 \end{align}
\newpage Second page with a rule \rule{3cm}{2pt}.
\end{document}
""",
    "pictures.tex": r"""\documentclass{article}
\usepackage{pstricks,pst-plot}
\usepackage{tikz}
\usepackage{xcolor}
\begin{document}
\begin{pspicture}(0,0)(4,3)
\psframe[fillstyle=solid,fillcolor=yellow](0,0)(2,1)
\pscircle[linecolor=red,linewidth=2pt](3,2){0.8}
\psplot[linecolor=blue]{0}{4}{x 2 div dup mul}
\rput(2,2.5){\Large pstricks}
\end{pspicture}

\begin{tikzpicture}
\shade[left color=red,right color=blue] (0,0) rectangle (3,1);
\draw[thick,->] (0,0) .. controls (1,2) .. (3,0);
\node at (1.5,-0.5) {\color{green!50!black} tikz};
\end{tikzpicture}
\end{document}
""",
}


def eps_files():
    found = set()
    for root in ROOTS:
        for d, _, names in os.walk(root):
            for n in names:
                low = n.lower()
                if low.endswith(".eps") or low.endswith(".eps.gz"):
                    found.add(os.path.realpath(os.path.join(d, n)))
    return sorted(found)


def typeset(tmp):
    """dvips output of the documents above (names of the .ps files)."""
    out = []
    for name, text in DOCUMENTS.items():
        d = os.path.join(tmp, "doc-" + name[:-4])
        os.makedirs(d)
        with open(os.path.join(d, name), "w") as f:
            f.write(text)
        r = subprocess.run(["latex", "-interaction=nonstopmode", "-halt-on-error", name], cwd=d,
                           capture_output=True)
        if r.returncode != 0:
            raise SystemExit("latex failed on %s: %s" % (name, r.stdout[-800:]))
        ps = name[:-4] + ".ps"
        r = subprocess.run(["dvips", "-q", "-o", ps, name[:-4] + ".dvi"], cwd=d, capture_output=True)
        if r.returncode != 0:
            raise SystemExit("dvips failed on %s: %s" % (name, r.stderr))
        out.append(os.path.join(d, ps))
    # PostScript of other real producers: a groff manual page, enscript and a2ps listings.
    d = os.path.join(tmp, "doc-listings")
    os.makedirs(d)
    page = subprocess.run("zcat /usr/share/man/man7/groff.7.gz | groff -man -Tps", shell=True,
                          capture_output=True)
    if page.returncode != 0 or not page.stdout:
        raise SystemExit("groff failed: %s" % page.stderr[-400:])
    with open(os.path.join(d, "groff.ps"), "wb") as f:
        f.write(page.stdout)
    out.append(os.path.join(d, "groff.ps"))
    for name, cmd in (("enscript.ps", ["enscript", "-q", "-G", "-Epython", "-p"]),
                      ("a2ps.ps", ["a2ps", "-q", "-o"])):
        target = os.path.join(d, name)
        r = subprocess.run(cmd + [target, os.path.abspath(__file__)], capture_output=True)
        if r.returncode != 0:
            raise SystemExit("%s failed: %s" % (cmd[0], r.stderr[-400:]))
        out.append(target)
    return out


def bounding_box(data):
    m = re.search(rb"%%BoundingBox:\s*(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)\s+(-?[\d.]+)", data)
    if not m:
        return None
    llx, lly, urx, ury = (float(x) for x in m.groups())
    if urx <= llx or ury <= lly:
        return None
    return llx, lly, urx, ury


def render(path, bbox, tmp, tag):
    """Hashes of the pages Ghostscript draws, and its exit status."""
    outdir = os.path.join(tmp, tag)
    os.makedirs(outdir)
    args = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r40",
            "--permit-file-read=%s/" % os.path.dirname(path),
            "-sOutputFile=%s/p%%03d.ppm" % outdir]
    if bbox:
        llx, lly, urx, ury = bbox
        wrapper = os.path.join(outdir, "wrap.ps")
        with open(wrapper, "w") as f:
            f.write("<< /PageSize [%g %g] >> setpagedevice %g %g translate\n"
                    "userdict /showpage {} put\n(%s) run\nsystemdict /showpage get exec\n"
                    % (urx - llx, ury - lly, -llx, -lly, path))
        args += ["--permit-file-read=%s/" % outdir, wrapper]
    else:
        args += [path]
    try:
        r = subprocess.run(args, capture_output=True, timeout=120)
        status = r.returncode
    except subprocess.TimeoutExpired:
        status = "timeout"
    pages = [hashlib.md5(open(os.path.join(outdir, p), "rb").read()).hexdigest()
             for p in sorted(os.listdir(outdir)) if p.endswith(".ppm")]
    shutil.rmtree(outdir)
    return status, pages


def token_spans(text, with_data=False):
    """(start, end) of every token of squeezed output, PostScript's way (and of the filter data
    copied as it stands, with_data)."""
    spans = []
    data = []
    i, n = 0, len(text)
    delims = b"()<>[]{}/%"
    data_end = None  # filter data, copied as it stands from the filter on to its end marker
    while i < n:
        c = text[i]
        if data_end:
            e = text.find(data_end, i)
            e = n if e < 0 else e + len(data_end)
            spans.append((i, e))
            data.append((i, e))
            i, data_end = e, None
            continue
        if c <= 32:
            i += 1
            continue
        s = i
        if c == ord("%"):
            while i < n and text[i] not in b"\r\n":
                i += 1
            continue
        if c == ord("("):
            depth = 0
            while i < n:
                if text[i] == ord("\\"):
                    i += 2
                    continue
                if text[i] == ord("("):
                    depth += 1
                elif text[i] == ord(")"):
                    depth -= 1
                    if depth == 0:
                        i += 1
                        break
                i += 1
        elif text.startswith(b"<<", i) or text.startswith(b">>", i):
            i += 2
        elif text.startswith(b"<~", i):
            e = text.find(b"~>", i + 2)
            i = n if e < 0 else e + 2
        elif c == ord("<"):
            e = text.find(b">", i)
            i = n if e < 0 else e + 1
        elif c in b"[]{}":
            i += 1
        else:
            i += 1
            if c == ord("/") and i < n and text[i] == ord("/"):
                i += 1
            while i < n and text[i] > 32 and text[i] not in delims:
                i += 1
        spans.append((s, i))
        if len(spans) >= 3 and text[s:i] == b"filter" and text[spans[-3][0]:spans[-3][1]] == b"currentfile":
            data_end = {b"/ASCII85Decode": b"~>", b"/ASCIIHexDecode": b">"}.get(text[spans[-2][0]:spans[-2][1]])
    return (spans, data) if with_data else spans


def long_lines(text):
    """Lines over 72 bytes that are neither inside one token nor the start of filter data (the
    rest of a filter's line, copied with its data as they stand)."""
    spans, data = token_spans(text, True)
    starts = [s for s, _ in spans]
    bad = []
    pos = 0
    for line in text.split(b"\n"):
        end = pos + len(line)
        if len(line) > 72:
            k = bisect.bisect_right(starts, pos) - 1
            inside = k >= 0 and spans[k][1] >= end
            copied = any(s < end and e >= end for s, e in data)
            if not (inside or copied):
                bad.append(line[:80])
        pos = end + 1
    return bad


def check(squeeze, path, tmp, k):
    work = os.path.join(tmp, "f%d" % k)
    os.makedirs(work)
    data = open(path, "rb").read()
    if path.endswith(".gz"):
        data = gzip.decompress(data)
    original = os.path.join(work, "original.ps")
    with open(original, "wb") as f:
        f.write(data)
    squeezed = os.path.join(work, "squeezed.ps")
    r = subprocess.run([squeeze, original, squeezed], capture_output=True)
    err = r.stderr.decode("latin-1")
    result = {"path": path, "status": r.returncode, "error": err.strip(), "problems": []}
    if r.returncode != 0:
        if r.returncode != 1 or not err:
            result["problems"].append("status %d, message %r" % (r.returncode, err))
    else:
        out = open(squeezed, "rb").read()
        result["sizes"] = (len(data), len(out))
        for line in long_lines(out):
            result["problems"].append("long line %r" % line)
        bbox = bounding_box(data) if not path.endswith("/doc.ps") else None
        if "/doc-" in path:
            bbox = None
        a = render(original, bbox, work, "a")
        b = render(squeezed, bbox, work, "b")
        if a != b:
            result["problems"].append("drawn differently: original %s, squeezed %s" % (a, b))
        result["pages"] = len(a[1])
    shutil.rmtree(work)
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("squeeze")
    ap.add_argument("--all", action="store_true")
    ap.add_argument("--sample", type=int, default=10)
    ap.add_argument("--jobs", type=int, default=3)
    opt = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="eps-oracle-")
    try:
        files = eps_files()
        if not opt.all:
            files = files[::opt.sample]
        files += typeset(tmp)
        with concurrent.futures.ThreadPoolExecutor(opt.jobs) as pool:
            results = list(pool.map(lambda kf: check(opt.squeeze, kf[1], tmp, kf[0]), enumerate(files)))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    squeezed = [r for r in results if r["status"] == 0]
    refused = [r for r in results if r["status"] != 0]
    reasons = {}
    for r in refused:
        key = re.sub(r"line \d+", "line N", r["error"])
        reasons[key] = reasons.get(key, 0) + 1
    before = sum(r["sizes"][0] for r in squeezed)
    after = sum(r["sizes"][1] for r in squeezed)
    print("%d files: %d squeezed and drawn alike (%d bytes to %d), %d refused" %
          (len(results), len(squeezed), before, after, len(refused)))
    for reason, count in sorted(reasons.items(), key=lambda x: -x[1]):
        print("  refused %d: %s" % (count, reason))
    failures = 0
    for r in results:
        for p in r["problems"][:3]:
            print("FAIL %s: %s" % (r["path"], p))
            failures += 1
    for r in results:
        if "/doc-" in r["path"] and r["status"] != 0:
            print("FAIL output made here refused: %s: %s" % (r["path"], r["error"]))
            failures += 1
    if len(squeezed) * 4 < len(results) * 3:
        print("FAIL fewer than three quarters squeezed")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
