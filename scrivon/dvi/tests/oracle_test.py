"""DVI pages through pagerender's trace, compared with dvitype on files TeX makes here.

    oracle_test.py PAGERENDER WORKDIR

Every character and rule: v exactly (rules at one DVI unit per device unit), h within the drift
that widths of 2^-16 of the design size allow; specials at their positions with their texts.  The
engine stand-in (chunks of 1, 7 and 512 bytes, pages released one or two at a time, the next
one cut short) gives the file's trace.  --stats counts what the trace shows.
"""
import os
import re
import shutil
import subprocess
import sys

PAGERENDER, WORK = sys.argv[1], sys.argv[2]
FAILURES = []
ORIGIN = 4736287  # one inch at mag 1000


def fail(text):
    FAILURES.append(text)
    print("FAIL:", text)


def run(cmd, cwd=None, check=True):
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if check and r.returncode != 0:
        raise SystemExit("%s failed (%d): %s" % (cmd, r.returncode, r.stderr.decode(errors="replace")[-2000:]))
    return r.stdout.decode("latin-1")


PLAIN_MATHS = r"""
\hsize=4in \parindent=1em
Maths: $a^2+b^2=c^2$, $\sum_{i=1}^n x_i^{2}$ and
$$\int_0^\infty e^{-x^2}\,dx={\sqrt\pi\over2},\qquad \left(\matrix{a&b\cr c&d\cr}\right)$$
\hrule height 2pt depth 1pt
\vskip 4pt
\noindent\vrule width 3pt height 10pt depth 2pt\kern 1.5pt\vrule width 0.2pt height 5pt
\special{color push rgb 1 0 0}Red\special{color pop} text{\bf bold}\kern-3pt{\it italic\/}.
\par\penalty-10000
Second page\special{ps: 1 0 0 setrgbcolor}. {\tenrm\char'20 \char'177}
\bye
"""

LATEX_TIMES = r"""
\documentclass{article}
\usepackage{times}
\pagestyle{empty}
\begin{document}
Hello World, a simple text in Times Roman; fine flowers.  \textbf{Bold words} and
\textit{italic words}, numbers 0123456789.  \rule{1cm}{2pt} The end.
\end{document}
"""


def make(name, text, engine):
    path = os.path.join(WORK, name + ".tex")
    with open(path, "w") as f:
        f.write(text)
    run([engine, "-interaction=batchmode", "-halt-on-error", name + ".tex"], cwd=WORK)
    return os.path.join(WORK, name + ".dvi")


# ---- dvitype's account: every character, rule and special with h and v ----


def dvitype(dvi):
    """Events with h and v, and for each the drift our h may have: each character's width, taken
    to 2^-16 of the design size and truncated, may be off by its font's size / 2^16 + 1 units;
    push saves the bound with h and pop restores it."""
    out = run(["dvitype", "-output-level=4", dvi])
    sizes = [int(m) for m in re.findall(r"loaded at size (\d+) DVI units", out)]
    step = (max(sizes) if sizes else 655360) / 65536.0 + 2
    events, h, v, drift, stack = [], 0, 0, 0.0, []
    for line in out.splitlines():
        m = re.match(r"^(\d+): (.*)$", line)
        if not m:
            hm = re.search(r"h:=(-?\d+)[-+]\d+=(-?\d+)", line)
            if hm:
                h = int(hm.group(2))
            lev = re.match(r"^level \d+:\(h=(-?\d+),v=(-?\d+),", line)
            if lev:
                h, v = int(lev.group(1)), int(lev.group(2))
            continue
        pos, rest = int(m.group(1)), m.group(2)
        if rest.startswith("beginning of page"):
            h = v = 0
            drift, stack = 0.0, []
            events.append(("page",))
            continue
        if rest.startswith("push"):
            stack.append(drift)
        elif rest.startswith("pop") and stack:
            drift = stack.pop()
        cm = re.match(r"^(setchar|set1 |put1 )(\d+)", rest)
        if cm:
            events.append(("char", h, v, int(cm.group(2)), drift))
            if not rest.startswith("put"):
                drift += step
        rm = re.match(r"^(setrule|putrule) height (-?\d+), width (-?\d+)", rest)
        if rm:
            events.append(("rule", h, v, int(rm.group(2)), int(rm.group(3)), drift))
        sm = re.match(r"^xxx '(.*)'\s*$", rest)
        if sm:
            events.append(("special", pos, sm.group(1)))
        hm = re.search(r"h:=(-?\d+)[-+]\d+=(-?\d+)", rest)
        if hm:
            h = int(hm.group(2))
        vm = re.search(r"v:=(-?\d+)[-+]\d+=(-?\d+)", rest)
        if vm:
            v = int(vm.group(2))
    return events


TRACES = {}


def trace(dvi, *options):
    # Each trace is made once: the program runs under the sanitizers in CI.
    key = (dvi,) + options
    if key not in TRACES:
        TRACES[key] = run([PAGERENDER, "--trace", "--all"] + list(options) + [dvi]).splitlines()
    return TRACES[key]


def ours(lines):
    events = []
    for line in lines:
        f = line.split(" ")
        if f[0] == "page":
            events.append(("page",))
        elif f[0] == "show":
            events.append(("char", float(f[1]), float(f[2]), [int(c) for c in f[5:]], f[4]))
        elif f[0] == "rule":
            events.append(("rule", int(f[1]), int(f[2]), int(f[3]), int(f[4])))
        elif f[0] == "special":
            events.append(("special", int(f[1]), line.split(" ", 2)[2] if len(f) > 2 else ""))
    return events


def compare(name, dvi, virtual=False):
    want = dvitype(dvi)
    # Characters and specials at 1000 dpi; rules at one DVI unit per device unit.
    got = ours(trace(dvi))
    exact = [e for e in ours(trace(dvi, "-r", "4736286.72")) if e[0] == "rule"]
    rules = [e for e in want if e[0] == "rule"]
    conv = 4736
    wi = [e for e in want if e[0] != "rule"]
    gi = [e for e in got if e[0] != "rule"]
    if len(wi) != len(gi):
        fail("%s: dvitype has %d characters, specials and pages, the trace %d" % (name, len(wi), len(gi)))
    for n, (w, g) in enumerate(zip(wi, gi)):
        if w[0] != g[0]:
            fail("%s: event %d is %s in dvitype, %s in the trace" % (name, n, w[0], g[0]))
            break
        if w[0] == "char":
            _, h, v, code, since = w
            if not virtual and g[3] != [code]:
                fail("%s: character %d is %d, the trace shows %s" % (name, n, code, g[3]))
            if abs(g[2] - (v + ORIGIN) / conv) > 0.0015:
                fail("%s: character %d at v %d, the trace y %.3f" % (name, n, v, g[2]))
            if abs(g[1] * conv - (h + ORIGIN)) > 3 + since:
                fail("%s: character %d at h %d, the trace x %.3f (%.0f units off)" % (name, n, h, g[1], g[1] * conv - h - ORIGIN))
        elif w[0] == "special":
            if (w[1], w[2]) != (g[1], g[2]):
                fail("%s: special %s, the trace %s" % (name, w[1:], g[1:]))
    if len(rules) != len(exact):
        fail("%s: dvitype has %d rules, the trace %d" % (name, len(rules), len(exact)))
    for w, g in zip(rules, exact):
        _, h, v, a, b, since = w
        want_w = b if b > 1 else 0
        want_h = a if a > 1 else 0
        if g[2] != v + ORIGIN or g[3] != want_w or g[4] != want_h:
            fail("%s: rule %s, the trace %s" % (name, w, g))
        if abs(g[1] - (h + ORIGIN)) > 1 + since:
            fail("%s: rule at h %d, the trace x %d" % (name, h, g[1]))
    print("%s: %d characters, %d rules, %d specials compared" % (
        name, sum(e[0] == "char" for e in want), len(rules), sum(e[0] == "special" for e in want)))


def engine_runs(name, dvi):
    plain = trace(dvi)
    strip = lambda lines: [re.sub(r"^special \d+ ", "special ", l) for l in lines]
    for chunk, steps in ((1, 1), (7, 2), (512, 1)):
        got = trace(dvi, "--engine", str(chunk), "--engine-steps", str(steps))
        if strip(got) != strip(plain):
            fail("%s: the engine with %d-byte chunks, %d pages a step, differs from the file" % (name, chunk, steps))
    print("%s: the engine stand-in gives the file's trace" % name)


def stats(name, dvi):
    lines = trace(dvi)
    want = "pages %d shows %d rules %d specials %d" % (
        sum(l.startswith("page ") for l in lines), sum(l.startswith("show ") for l in lines),
        sum(l.startswith("rule ") for l in lines), sum(l.startswith("special ") for l in lines))
    got = run([PAGERENDER, "--stats", "--all", dvi]).strip()
    if got != want:
        fail("%s: --stats says %r, the trace %r" % (name, got, want))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    story = make("knuthstory", r"\input story \bye", "tex")
    maths = make("maths", PLAIN_MATHS, "tex")
    times = make("times", LATEX_TIMES, "latex")
    compare("story", story)
    compare("maths", maths)
    compare("times", times, virtual=True)
    engine_runs("maths", maths)
    stats("maths", maths)
    # maxchars 128 hands whole words over at once, in the same places.
    words = [l for l in trace(maths, "--maxchars", "128") if l.startswith("show ")]
    single = [l for l in trace(maths) if l.startswith("show ")]
    if not words or len(words) >= len(single):
        fail("maths: --maxchars 128 gives %d shows, one character a show %d" % (len(words), len(single)))
    if FAILURES:
        print("%d failures" % len(FAILURES))
        sys.exit(1)
    print("all passed")


main()
