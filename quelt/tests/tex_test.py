#!/usr/bin/env python3
"""queltrun against TeX Live's own runs, one part at a time:

  tex_test.py QUELTRUN WORKDIR compare|pages|attacks|edits|dumps

compare  story.tex, sample2e.tex, lppl.tex, usrguide.tex, clsguide.tex typeset to the end and
         exported agree with tex/latex page by page under dvitype; no child is left.
pages    -p 3 on clsguide stops early and paused; a tight \\loop comes back soon after an interrupt.
attacks  \\openout outside the job folder, into a dot file or the run's own DVI, and \\write18.
edits    ten edits on lines of usrguide.tex whose pages synctex names: each drops that page, and
         the last export equals one latex run of the edited text in a fresh folder.
dumps    one preamble format a preamble, a preamble edit back on the plain format and dumped anew,
         an undumpable preamble falling back; the pages still equal latex's.
outputs  the files TeX writes through --outputs: usrguide's and clsguide's .aux and .toc equal
         latex's from the same start, also after an edit; console.txt equals pdftex's terminal;
         errors in two files name TeX Live's files and lines; \\write18 reaches only the hook.
resumes  random edits of usrguide.tex and clsguide.tex (words typed and deleted, \\section,
         \\newpage, an \\input file), each run to the end resuming from checkpoints: pages and .aux
         equal latex's from the same start (QUELT_TEST_EDITS edits each, 6 by default).
limits   800 plain pages: a checkpoint every ten, at most 64 held, none left.
checkcs  --checkcs against a paused run: LaTeX's names, a macro of the body, hostile texts.
specials the source specials of every page of sample2e.tex, lppl.tex, usrguide.tex: the words
         after them stand in their served lines at their columns; their lines agree with
         synctex edit at sampled points; mathematics is marked.
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dvitype_pages  # noqa: E402

QUELTRUN, WORK, PART = sys.argv[1], sys.argv[2], sys.argv[3]
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCS = "/usr/share/doc/texlive-doc/latex/base"
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def fresh(name):
    d = os.path.join(WORK, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def kpse(name):
    return subprocess.run(["kpsewhich", name], capture_output=True, text=True).stdout.strip()


def document(name, folder):
    """The named real document copied into folder; its path."""
    if name == "story":
        src = os.path.join(SOURCE, "examples", "story.tex")
    elif name in ("usrguide", "clsguide"):
        src = os.path.join(DOCS, name + ".tex.gz")
    else:
        src = kpse(name + ".tex")
    dst = os.path.join(folder, name + ".tex")
    if src.endswith(".gz"):
        with gzip.open(src, "rb") as f, open(dst, "wb") as g:
            g.write(f.read())
    else:
        shutil.copy(src, dst)
    return dst


def tex_live(path, program="latex", extra=()):
    """TeX Live's own run of path in its folder; the DVI."""
    folder, base = os.path.split(path)
    subprocess.run([program, "-interaction=batchmode", *extra, base], cwd=folder, capture_output=True, timeout=120)
    return os.path.splitext(path)[0] + ".dvi"


def children_of(pid):
    """Processes still running for the engine of queltrun process pid."""
    mark = ("quelt-%d-" % pid).encode()
    left = []
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open("/proc/%s/cmdline" % p, "rb") as f:
                    if mark in f.read():
                        left.append(int(p))
            except OSError:
                pass
    return left


def queltrun(args, env=None, timeout=240):
    """Runs queltrun; (exit code, call lines as dicts, all output, the processes it left)."""
    e = dict(os.environ)
    e.update(env or {})
    p = subprocess.Popen([QUELTRUN, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=e)
    out, _ = p.communicate(timeout=timeout)
    out = out.decode(errors="replace")
    time.sleep(0.05)
    calls = []
    for line in out.splitlines():
        m = re.match(r"(start|continue|invalidate): pages=(\d+) pause=(-?\d+) firstfont=(-?\d+) ms=([\d.]+)(?: resumed=(\d+))?$", line)
        if m:
            calls.append({"call": m.group(1), "pages": int(m.group(2)), "pause": int(m.group(3)),
                          "firstfont": int(m.group(4)), "ms": float(m.group(5)),
                          "resumed": int(m.group(6) or 0)})
    return p.returncode, calls, out, children_of(p.pid)


def same_pages(a, b, what):
    r = subprocess.run([sys.executable, dvitype_pages.__file__, a, b], capture_output=True, text=True)
    check(r.returncode == 0, "%s: %s" % (what, r.stdout.strip() or r.stderr.strip()[-300:]))


def part_compare():
    for name, fmt in (("story", "tex"), ("sample2e", "latex"), ("lppl", "latex"), ("usrguide", "latex"),
                      ("clsguide", "latex")):
        d = fresh(name)
        os.makedirs(os.path.join(d, "ref"))
        src = document(name, d)
        ref = tex_live(document(name, os.path.join(d, "ref")), "tex" if fmt == "tex" else "latex")
        out = os.path.join(d, "out.dvi")
        code, calls, text, left = queltrun(["-fmt", fmt, "--all", "--export", out, src])
        check(code == 0 and calls and calls[-1]["pause"] == 0, "%s: --all ends at pause 0 (%s)" % (name, text.strip()[-200:]))
        check(not left, "%s: no child left %s" % (name, left))
        same_pages(out, ref, name + " against TeX Live")


def part_pages():
    for args, code in (([], 2), (["-p", "0", "x.tex"], 2), (["--edit", "nocolon", "x.tex"], 2),
                       (["--gap"], 2), (["--bogus", "x.tex"], 2), (["a.tex", "b.tex"], 2),
                       (["/nonexistent/x.tex"], 1), (["-h"], 0)):
        r = subprocess.run([QUELTRUN, *args], capture_output=True, text=True)
        check(r.returncode == code and "usage" in (r.stdout + r.stderr) if code != 1 else r.returncode == 1,
              "queltrun %s: exit %d (%d)" % (" ".join(args), code, r.returncode))
    d = fresh("clsguide")
    src = document("clsguide", d)
    code, calls, text, left = queltrun(["-p", "3", src])
    check(code == 0 and len(calls) == 1 and 3 <= calls[0]["pages"] <= 10 and calls[0]["pause"] == 1,
          "-p 3 on clsguide: 3 to 10 pages, pause 1 (%s)" % text.strip())
    check(not left, "-p 3: no child left after the host ends %s" % left)

    # TeX's question for a missing file reaches the host's line callback (the terminal's record):
    # an answer goes on with that file, none ends the run.
    t = fresh("terminal")
    with open(os.path.join(t, "t.tex"), "w") as f:
        f.write("A\\input nosuchfile \\shipout\\hbox{B}\\end\n")
    with open(os.path.join(t, "present.tex"), "w") as f:
        f.write("\\shipout\\hbox{P}\n")
    code, calls, text, left = queltrun(["-fmt", "tex", "--all", "--terminal", "present", os.path.join(t, "t.tex")])
    check("terminal: present" in text and calls and calls[-1]["pages"] == 3 and not left,
          "a terminal answer from the host: present.tex read, 3 pages (%s)" % text.strip()[-200:])
    code, calls, text, left = queltrun(["-fmt", "tex", "--all", os.path.join(t, "t.tex")])
    check(calls and calls[-1]["pause"] == 0 and calls[-1]["pages"] == 0 and not left, "no answer: the run ends")

    loop = os.path.join(fresh("loop"), "loop.tex")
    with open(loop, "w") as f:
        f.write("\\loop\\iftrue\\repeat\n")
    began = time.time()
    code, calls, text, left = queltrun(["-fmt", "tex", "--all", "--interrupt-after", "500", loop], timeout=30)
    took = time.time() - began
    check(len(calls) == 1 and calls[0]["pause"] == 0 and calls[0]["ms"] < 1500,
          "\\loop interrupted after 500 ms: back within 1 s, pause 0 (%s)" % text.strip())
    check(took < 5, "the interrupted host ends (%.1f s)" % took)
    check(not left, "interrupt: no child left %s" % left)


def part_attacks():
    root = fresh("attacks")
    doc = os.path.join(root, "doc")
    os.makedirs(doc)
    absolute = os.path.join(root, "absolute")
    writes = "\\immediate\\openout1=%s \\immediate\\write1{x}\\immediate\\closeout1 \\shipout\\hbox{A}\\end\n"
    cases = [
        ("parent", writes % "../x"),
        ("absolute", writes % absolute),
        ("dotfile", writes % ".hidden"),
        ("shell", "\\immediate\\write18{touch pwned}\\immediate\\write18{touch ../pwned}\\shipout\\hbox{A}\\end\n"),
        ("owndvi", "\\shipout\\hbox{A}\\immediate\\openout1=\\jobname.dvi \\count1=0 "
                   "\\loop\\immediate\\write1{garbage garbage garbage garbage}\\advance\\count1 1 "
                   "\\ifnum\\count1<200 \\repeat\\immediate\\closeout1 \\shipout\\hbox{B}\\shipout\\hbox{C}\\end\n"),
    ]
    for name, text in cases:
        with open(os.path.join(doc, name + ".tex"), "w") as f:
            f.write(text)
    before = set(os.listdir(doc)) | {"x"}
    outs = fresh("attacks-outputs")
    for name, _ in cases:
        out = os.path.join(outs, name)
        code, calls, text, left = queltrun(["-fmt", "tex", "--all", "--outputs", out, os.path.join(doc, name + ".tex")],
                                           timeout=60)
        odd = [f for f in os.listdir(out) if f != "console.txt" and not f.startswith(name + ".log")]
        check(not odd, "%s: the host got only the log (%s)" % (name, odd))
        check(name != "shell" or re.findall(r"^system: (.*)$", text, re.M) == ["touch pwned", "touch ../pwned"],
              "shell: both requests reach the system hook as text")
        check(code in (0, 1) and "AddressSanitizer" not in text and "runtime error" not in text and calls,
              "%s: no crash (exit %d)" % (name, code))
        check(not left, "%s: no child left" % name)
        if name == "owndvi":
            with open(os.path.join(out, "console.txt"), errors="replace") as f:
                console = f.read()  # the engine's errors join TeX's terminal when the host takes it
            # TeX's own last write may land over the garbage before the engine reads it: then the
            # three pages are whole; else the broken page ends the run with an error line.
            check(calls[-1]["pause"] == 0 and ("is broken" in console or calls[-1]["pages"] == 3),
                  "owndvi: a broken page ends the run with an error line (%s)" % calls[-1])
    now = set(os.listdir(doc))
    check(now <= before - {"x"}, "nothing new in the document's folder: %s" % sorted(now - before))
    check(sorted(os.listdir(root)) == ["doc"], "nothing beside it: %s" % sorted(os.listdir(root)))
    found = []
    for top in (root, os.environ.get("XDG_RUNTIME_DIR") or "/tmp/Varnel-%d" % os.getuid(), os.getcwd()):
        for dirpath, _, files in os.walk(top):
            found += [os.path.join(dirpath, f) for f in files if f in ("pwned", ".hidden")]
    check(not found, "no pwned or dot file anywhere: %s" % found)


def synctex_page(folder, base, line):
    r = subprocess.run(["synctex", "view", "-i", "%d:0:%s" % (line, base), "-o", base[:-4] + ".dvi"],
                       cwd=folder, capture_output=True, text=True)
    m = re.search(r"^Page:(\d+)", r.stdout, re.M)
    return int(m.group(1)) if m else None


def part_edits():
    d = fresh("edits")
    ref = os.path.join(d, "ref")
    os.makedirs(ref)
    src = document("usrguide", d)
    tex_live(document("usrguide", ref), "latex", ["-synctex=1"])
    lines = open(src, encoding="latin-1").read().split("\n")
    begin = next(i for i, l in enumerate(lines) if l.startswith("\\begin{document}"))
    text_lines = [i + 1 for i in range(begin + 20, len(lines) - 20)
                  if re.match(r"^[A-Za-z][A-Za-z ,.]{30,}$", lines[i])]
    picks = [text_lines[int(k * (len(text_lines) - 1) / 9)] for k in range(10)]
    pages = {n: synctex_page(ref, "usrguide.tex", n) for n in picks}
    check(all(pages.values()), "synctex names the pages of the edited lines: %s" % pages)
    picks.sort(reverse=True)  # later edits first: the pages synctex gave stay true
    # The run stops at page 20 of 22: asked for its last page, a run can reach the end before it
    # is stopped, and then the runs after it start from its .aux and .toc, as a second latex
    # run would, where the reference is one run.
    args = ["-p", "20"]
    for n in picks:
        args += ["--edit", "usrguide.tex:%d:%s" % (n, lines[n - 1] + " x")]
        lines[n - 1] += " x"
    out = os.path.join(d, "out.dvi")
    code, calls, text, left = queltrun(args + ["--all", "--export", out, src])
    inval = [c for c in calls if c["call"] == "invalidate"]
    resumes, k = set(), 0  # the edits whose run resumed from a checkpoint
    for c in calls:
        k += c["call"] == "invalidate"
        if c["call"] == "continue" and c["resumed"]:
            resumes.add(k)
    check(len(inval) == 10, "ten invalidations (%d)" % len(inval))
    for n, c in zip(picks, inval):
        if pages.get(n):
            check(c["pages"] < pages[n], "line %d of page %d: %d pages kept" % (n, pages[n], c["pages"]))
    check(code == 0 and calls[-1]["pause"] == 0, "the edited run ends")
    check(not left, "edits: no child left")
    final = fresh("edits-final")
    with open(os.path.join(final, "usrguide.tex"), "w", encoding="latin-1") as f:
        f.write("\n".join(lines))
    same_pages(out, tex_live(os.path.join(final, "usrguide.tex")), "after ten edits against one latex run")


def part_dumps():
    d = fresh("dumps")
    src = document("sample2e", d)
    lines = open(src, encoding="latin-1").read().split("\n")
    begin = next(i for i, l in enumerate(lines) if l.startswith("\\begin{document}"))
    body = [i + 1 for i in range(begin + 5, len(lines)) if re.match(r"^[A-Za-z][A-Za-z ,.]{20,}$", lines[i])]
    pre = next(i + 1 for i in range(begin) if lines[i].startswith("\\documentclass"))
    edits = [(body[0], lines[body[0] - 1] + " x"), (body[1], lines[body[1] - 1] + " y"),
             (pre + 1, "\\newcommand\\quelttest{x}" + lines[pre]), (body[2], lines[body[2] - 1] + " z")]
    args = ["-p", "2", "--gap", "2500"]
    for n, t in edits:
        args += ["--edit", "sample2e.tex:%d:%s" % (n, t)]
        lines[n - 1] = t
    out = os.path.join(d, "out.dvi")
    # Without checkpoints (they would resume the body's edits): every edit starts a child.
    code, calls, text, left = queltrun(args + ["--all", "--export", out, src],
                                       env={"QUELT_VERBOSE": "1", "QUELT_CHECKPOINTS": "0"})
    dumps = re.findall(r"dumping the preamble's format (\w+)", text)
    check(len(dumps) == 2 and dumps[0] != dumps[1], "one dump a preamble: %s" % dumps)
    steps = text.split("invalidate:")
    check(len(steps) == 5, "four edits")
    if len(steps) == 5 and len(dumps) == 2:
        check("on format " + dumps[0] in steps[1] + steps[2], "the dumped format serves the next runs")
        check("on format latex" in steps[3], "a preamble edit runs on the plain format")
        check("on format " + dumps[1] in steps[4], "and its own format serves after its dump")
    check(not left, "dumps: no child left")
    final = fresh("dumps-final")
    with open(os.path.join(final, "sample2e.tex"), "w", encoding="latin-1") as f:
        f.write("\n".join(lines))
    same_pages(out, tex_live(os.path.join(final, "sample2e.tex")), "on preamble formats against latex")

    # A preamble that cannot be dumped (it ends TeX under any other job name) falls back.
    u = os.path.join(fresh("undumpable"), "undumpable.tex")
    with open(u, "w") as f:
        f.write("\\documentclass{article}\n\\makeatletter\\edef\\j{\\jobname}\\edef\\k{\\detokenize{undumpable}}\n"
                "\\ifx\\j\\k\\else\\expandafter\\@@end\\fi\\makeatother\n\\begin{document}\nOne.\n\n"
                "\\newpage Two.\n\\end{document}\n")
    code, calls, text, left = queltrun(["-p", "1", "--gap", "2500", "--edit", "undumpable.tex:5:Once.", "--all",
                                        "--export", os.path.join(os.path.dirname(u), "out.dvi"), u],
                                       env={"QUELT_VERBOSE": "1", "QUELT_CHECKPOINTS": "0"})
    check("preamble format failed" in text, "the undumpable preamble's dump fails")
    after = text.split("invalidate:")[-1]
    check("on format latex" in after and "on format q" not in after, "and the runs stay on the plain format")
    with open(u) as f:
        t = f.read().replace("One.", "Once.")
    ref = os.path.join(fresh("undumpable-ref"), "undumpable.tex")
    with open(ref, "w") as f:
        f.write(t)
    same_pages(os.path.join(os.path.dirname(u), "out.dvi"), tex_live(ref), "undumpable against latex")


def normal_terminal(text, folder=None):
    """A terminal text without its line breaks, job folders, "./" and the lines that name the
    format, the shell escape and the files written."""
    keep = [l for l in text.split("\n")[1:] if "restricted \\write18" not in l]
    flat = "".join(keep)
    flat = re.sub(r"/\S*?/quelt-\d+-\w+/run\d+/", "", flat)
    if folder:
        flat = flat.replace(folder + "/", "")
    flat = flat.replace("./", "")
    return re.sub(r"(Output|SyncTeX|Transcript) written on .*", "", flat)


def outputs_run(args, src, folder):
    out = fresh(folder)
    code, calls, text, left = queltrun(["--outputs", out] + args + [src])
    check(not left, "%s: no child left" % folder)
    return out, code, calls, text


def same_file(a, b, what):
    try:
        with open(a, "rb") as f, open(b, "rb") as g:
            ok = f.read() == g.read()
    except OSError as e:
        ok, what = False, "%s (%s)" % (what, e)
    check(ok, what)


def part_outputs():
    latex_args = ["-file-line-error", "-no-shell-escape", "-synctex=-1", "-output-format=dvi", "-interaction=scrollmode"]
    for name in ("usrguide", "clsguide"):
        d = fresh(name)
        ref = os.path.join(d, "ref")
        os.makedirs(ref)
        src = document(name, d)
        document(name, ref)
        lines = open(src, encoding="latin-1").read().split("\n")
        subprocess.run(["pdflatex", *latex_args, name + ".tex"], cwd=ref, capture_output=True, stdin=subprocess.DEVNULL)
        first = {ext: open(os.path.join(ref, name + ext), "rb").read() for ext in (".aux", ".toc")}
        # An edit after the run's end: a new \section, so that both files change.
        begin = next(i for i, l in enumerate(lines) if l.startswith("\\begin{document}"))
        at = next(i for i in range(begin + 40, len(lines)) if lines[i] == "")
        edited = lines[:at] + ["\\section{Quelt}"] + lines[at + 1:]
        edit = "%s.tex:%d:\\section{Quelt}" % (name, at + 1)
        out, code, calls, text = outputs_run(["-p", "500", "--all", "--edit", edit], src, name + "-out")
        check(code == 0 and calls and calls[-1]["pause"] == 0, "%s: the runs end" % name)
        with open(os.path.join(ref, name + ".tex"), "w", encoding="latin-1") as f:
            f.write("\n".join(edited))
        subprocess.run(["pdflatex", *latex_args, name + ".tex"], cwd=ref, capture_output=True, stdin=subprocess.DEVNULL)
        for ext in (".aux", ".toc"):
            check(open(os.path.join(out, name + ext + "_1"), "rb").read() == first[ext],
                  "%s%s: the first run's version equals latex's" % (name, ext))
            same_file(os.path.join(out, name + ext), os.path.join(ref, name + ext),
                      "%s%s: published after the edit equals latex's second run" % (name, ext))
            check(os.path.exists(os.path.join(out, name + ext + "_2")) and not os.path.exists(os.path.join(out, name + ext + "_3")),
                  "%s%s: two versions, one a run" % (name, ext))
        if name == "usrguide":
            # The console of the first run alone against pdftex's terminal.
            out1, code, calls, _ = outputs_run(["--all"], src, name + "-console")
            document(name, ref)
            for f in os.listdir(ref):
                if f.endswith((".aux", ".toc")):
                    os.unlink(os.path.join(ref, f))
            term = subprocess.run(["pdflatex", *latex_args, name + ".tex"], cwd=ref, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL, errors="replace").stdout
            with open(os.path.join(out1, "console.txt"), encoding="latin-1") as f:
                mine = f.read()
            a, b = normal_terminal(mine), normal_terminal(term, ref)
            check(a == b and len(a) > 1000, "console.txt equals pdftex's terminal (%d, %d bytes; first change at %d)"
                  % (len(a), len(b), next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))))

    # Three errors in two files; a document's system request reaches the hook, never a shell.
    d = fresh("errors")
    with open(os.path.join(d, "err.tex"), "w") as f:
        f.write("\\immediate\\write18{touch pwned}\\shipout\\hbox{A}\\undefinedmacro\n\\input two\n\\end\n")
    with open(os.path.join(d, "two.tex"), "w") as f:
        f.write("x\\alsobad yy\n\n\\bad\n")
    peer = subprocess.run(["tex", "-file-line-error", "-interaction=scrollmode", "err.tex"], cwd=d, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL).stdout
    theirs = [(f[2:] if f.startswith("./") else f, int(n)) for f, n in re.findall(r"^(\S+?):(\d+): ", peer, re.M)]
    for f in os.listdir(d):
        if f not in ("err.tex", "two.tex"):
            os.unlink(os.path.join(d, f))
    out, code, calls, text = outputs_run(["-fmt", "tex", "--all"], os.path.join(d, "err.tex"), "errors-out")
    mine = re.findall(r"^error: (\S+) (\d+) (\d+)$", text, re.M)
    check(len(theirs) == 3 and [(f, int(n)) for f, n, _ in mine] == theirs, "errors: %s against TeX Live's %s" % (mine, theirs))
    # The first context line is cut ("l.1 ...}\\shipout..."): no column; then "x\\alsobad", "\\bad".
    check([int(c) for _, _, c in mine] == [0, 9, 4],
          "errors: the columns of the context lines %s" % [c for _, _, c in mine])
    check(re.findall(r"^system: (.*)$", text, re.M) == ["touch pwned"], "system: touch pwned (%s)" % text.strip()[-300:])
    check(not os.path.exists(os.path.join(d, "pwned")) and "pwned" not in os.listdir(out), "and nothing ran")


def random_edits(name, count, seed):
    """count random edits of name (usrguide or clsguide, with an \\input file of two lines): each
    one's run, resumed from a checkpoint where one serves, goes on to the end; the pages it typeset
    equal latex's on the edited text from the outputs the run started from, and the .aux it
    publishes equals latex's."""
    import random
    rng = random.Random(seed)
    d = fresh(name + "-random")
    src = document(name, d)
    lines = open(src, encoding="latin-1").read().split("\n")
    begin = next(i for i, l in enumerate(lines) if l.startswith("\\begin{document}"))
    plain = re.compile(r"^[A-Za-z][A-Za-z ,.]{30,}$")
    blank = next(i for i in range(begin + 30, len(lines)) if lines[i] == "")
    lines[blank] = "\\input{queltpart}"
    part = ["", "Quelt part one has words enough to make a line of text.",
            "Quelt part two has words enough to make a line of text.", ""]
    with open(src, "w", encoding="latin-1") as f:
        f.write("\n".join(lines))
    with open(os.path.join(d, "queltpart.tex"), "w") as f:
        f.write("\n".join(part))
    texts = [i for i in range(begin + 5, len(lines) - 5) if plain.match(lines[i])]
    states, args = [], []
    for k in range(count):
        kind = rng.choice(["type", "type", "delete", "delete", "section", "newpage", "input"])
        file, at = name + ".tex", rng.choice(texts)
        words = lines[at].split(" ")
        if kind == "input":
            file, at = "queltpart.tex", rng.choice([1, 2])
            words = part[at].split(" ")
        if kind in ("type", "input"):
            words.insert(rng.randrange(len(words) + 1), rng.choice(["quelt", "typed", "xyzzy"]))
            text = " ".join(words)
        elif kind == "delete":
            if len(words) > 2:
                del words[rng.randrange(len(words))]
            text = " ".join(words)
        elif kind == "section":
            text = "\\section{Quelt %d} %s" % (k, lines[at])
        else:
            text = lines[at] + " \\newpage"
        (part if file == "queltpart.tex" else lines)[at] = text
        args += ["--edit", "%s:%d:%s" % (file, at + 1, text)]
        states.append(("\n".join(lines), "\n".join(part), kind))
    out, each = os.path.join(d, "out"), os.path.join(d, "each")
    with open(os.path.join(d, "args"), "wb") as f:  # the queltrun arguments, to run again by hand
        f.write("\0".join(args).encode("latin-1"))
    code, calls, text, left = queltrun(["--outputs", out, "--each", each, "-p", "10"] + args + [src], timeout=900)
    check(code == 0 and not left, "%s: %d edits run, no child left (%s)" % (name, count, text.strip()[-300:]))
    resumed = sum(1 for c in calls if c["call"] == "continue" and c["resumed"] > 0)
    check(resumed >= count // 3, "%s: %d of %d edits resumed from checkpoints" % (name, resumed, count))
    inval = [c for c in calls if c["call"] == "invalidate"]
    resumes, k = set(), 0  # the edits whose run resumed from a checkpoint
    for c in calls:
        k += c["call"] == "invalidate"
        if c["call"] == "continue" and c["resumed"]:
            resumes.add(k)
    bad = []
    for k, (main, inputs, kind) in enumerate(states, 1):
        ref = fresh("%s-ref-%d" % (name, k))
        for f in os.listdir(os.path.join(each, str(k))):
            shutil.copy(os.path.join(each, str(k), f), ref)
        with open(os.path.join(ref, name + ".tex"), "w", encoding="latin-1") as f:
            f.write(main)
        with open(os.path.join(ref, "queltpart.tex"), "w") as f:
            f.write(inputs)
        dvi = tex_live(os.path.join(ref, name + ".tex"))
        # The pages this edit's run typeset (those it kept came from runs on other outputs).
        kept = inval[k - 1]["pages"] if k - 1 < len(inval) else 0
        r = subprocess.run([sys.executable, dvitype_pages.__file__, "--from", str(kept + 1),
                            os.path.join(each, "%d.dvi" % k), dvi], capture_output=True, text=True)
        failed = r.returncode != 0
        if failed:
            bad.append("edit %d (%s, %s): %s" % (k, kind, "resumed" if k in resumes else "fresh", r.stdout.strip()[:200]))
        after = os.path.join(each, str(k + 1), name + ".aux") if k < count else os.path.join(out, name + ".aux")
        try:
            if open(after, "rb").read() != open(os.path.join(ref, name + ".aux"), "rb").read():
                bad.append("edit %d (%s): the published .aux differs from latex's" % (k, kind))
        except OSError as e:
            bad.append("edit %d: %s" % (k, e))
        if not failed:
            shutil.rmtree(ref, ignore_errors=True)
    check(not bad, "%s: every edit's pages and .aux equal latex's from the same start %s" % (name, bad))


def part_limits():
    # 800 pages of plain TeX to the end: a checkpoint every ten pages, never more than 64 held
    # (the farthest go), none left with the process.
    d = fresh("limits")
    src = os.path.join(d, "long.tex")
    with open(src, "w") as f:
        f.write("\\nopagenumbers\n")
        for page in range(800):
            f.write("".join("Line %d of page %d.\\par\n" % (i, page) for i in range(20)) + "\\vfill\\eject\n")
        f.write("\\end\n")
    code, calls, text, left = queltrun(["-fmt", "tex", "--all", src], env={"QUELT_VERBOSE": "1"})
    held = [int(n) for n in re.findall(r"^quelt: INFO: checkpoint at page \d+.*, (\d+) held$", text, re.M)]
    check(code == 0 and calls and calls[-1]["pages"] == 800, "limits: 800 pages")
    check(len(held) > 64 and max(held) == 64, "limits: %d checkpoints, at most %s held" % (len(held), max(held or [0])))
    check(not left, "limits: no child or checkpoint left %s" % left)


def part_resumes():
    # Fewer edits in CI; QUELT_TEST_EDITS=50 makes all fifty.
    count = int(os.environ.get("QUELT_TEST_EDITS", "6"))
    random_edits("usrguide", count, 1)
    random_edits("clsguide", count, 2)


def part_checkcs():
    d = fresh("checkcs")
    src = os.path.join(d, "cs.tex")
    with open(src, "w") as f:
        f.write("\\documentclass{article}\n\\begin{document}\n\\newcommand\\bodymacro{x}\n")
        for i in range(60):  # long enough that the run is still going when the checks come
            f.write("Page %d with \\bodymacro.\n" % i + "Some words of a paragraph that goes on.\n" * 30 + "\\newpage\n")
        f.write("\\end{document}\n")
    hostile = ["relax}\\immediate\\write18{touch pwned}", "x y", "a%b", "#1", "tab\tname", "{",
               "a^^7d^^5cimmediate^^5cwrite18^^7btouch^^20pwned^^7d", "^^5cinput"]
    names = {"section": 1, "nosuchmacro": 0, "bodymacro": 1, "@ifnextchar": 1, "textbackslash": 1, "~": 1}
    args = ["-p", "2"]
    for n in list(names) + hostile:
        args += ["--checkcs", n]
    code, calls, text, left = queltrun(args + [src])
    got = dict(re.findall(r"^checkcs (.*) ([01])$", text, re.M))
    for n, want in names.items():
        check(got.get(n) == str(want), "checkcs %s: %s (%s)" % (n, want, got.get(n)))
    for n in hostile:
        check(got.get(n) == "0", "checkcs %r: 0 (%s)" % (n, got.get(n)))
    check("system:" not in text and not os.path.exists(os.path.join(d, "pwned")), "hostile texts run nothing")
    check(calls and calls[0]["pause"] == 1 and not left, "the paused run stays paused; no child left")


def specials_of(dvi):
    """Per page the words after each source special: (page, special, word, h, v, math)."""
    out = subprocess.run(["dvitype", dvi], capture_output=True, text=True, errors="replace").stdout
    found, page, h, v, special, word, pages = [], 0, 0, 0, None, "", set()
    for line in out.splitlines():
        line = re.sub(r"^\d+: ", "", line)
        if line.startswith("beginning of page"):
            page += 1
            special = None
            continue
        m = re.match(r"level \d+:\(h=(-?\d+),v=(-?\d+)", line)
        if m:
            h, v = int(m.group(1)), int(m.group(2))
        m = re.match(r"setchar(\d+)|set1 (\d+)", line)
        if m and special is not None:
            word += chr(int(m.group(1) or m.group(2)))
        elif special is not None and (word or not m):
            found.append((page, special[0], word, special[1], special[2]))
            special = None
        m2 = re.match(r"xxx '([:;].*)'", line)
        if m2:
            special, word = (m2.group(1), h, v), ""
            pages.add(page)
        for reg, val in re.findall(r"\b([hv]):=-?\d+[-+]-?\d+=(-?\d+)", line):
            if reg == "h":
                h = int(val)
            else:
                v = int(val)
    return found, pages, page


def part_specials():
    for name in ("sample2e", "lppl", "usrguide"):
        d = fresh(name)
        ref = os.path.join(d, "ref")
        os.makedirs(ref)
        src = document(name, d)
        tex_live(document(name, ref), "latex", ["-synctex=1"])
        sources = {}
        out = os.path.join(d, "out.dvi")
        code, calls, text, left = queltrun(["--all", "--export", out, src])
        check(code == 0 and not left, "%s: typeset, no child left" % name)
        found, pages, count = specials_of(out)
        check(pages == set(range(1, count + 1)), "%s: specials on every page (%d of %d)" % (name, len(pages), count))
        good = bad = 0
        lines_seen = []
        file = None
        samples = []
        for page, special, word, h, v in found:
            m = re.match(r"([:;])(\d+)(?:\+\d+)?:(\d+)(?::(.*))?$", special)
            if not m:
                bad += 1
                continue
            col, line = int(m.group(2)), int(m.group(3))
            file = m.group(4) or file
            if file not in sources:
                path = os.path.join(d, file)
                sources[file] = open(path, encoding="latin-1").read().split("\n") if os.path.exists(path) else None
            if re.fullmatch(r"[A-Za-z]{3,}", word) and sources[file] is not None:
                ok = 0 < line <= len(sources[file]) and sources[file][line - 1][col:col + len(word)] == word
                good, bad = good + ok, bad + (not ok)
                if file == name + ".tex" and len(samples) < 400:
                    samples.append((page, h, v, line))
        check(good + bad > 100 and good >= 0.95 * (good + bad),
              "%s: %d of %d words at their columns" % (name, good, good + bad))
        # synctex edit at sampled words: the same lines.
        agree = asked = 0
        for page, h, v, line in samples[::max(1, len(samples) // 25)]:
            x, y = (h / 65536 + 72.27) * 72 / 72.27 + 1, (v / 65536 + 72.27) * 72 / 72.27 - 1
            r = subprocess.run(["synctex", "edit", "-o", "%d:%.2f:%.2f:%s.dvi" % (page, x, y, name)], cwd=ref,
                               capture_output=True, text=True)
            m = re.search(r"^Line:(\d+)", r.stdout, re.M)
            if m:
                asked += 1
                agree += abs(int(m.group(1)) - line) <= 0
        check(asked >= 10 and agree >= 0.8 * asked, "%s: synctex edit names the same line at %d of %d points" % (name, agree, asked))
        if name == "usrguide":
            maths = [s for _, s, w, _, _ in found if s.startswith(";")]
            check(len(maths) > 10, "usrguide: mathematics carries ';' (%d specials)" % len(maths))


for program in ("tex", "latex", "pdflatex", "dvitype", "kpsewhich", "synctex"):
    if not shutil.which(program):
        print("missing " + program)
        sys.exit(1)
os.makedirs(WORK, exist_ok=True)
{"compare": part_compare, "pages": part_pages, "attacks": part_attacks, "edits": part_edits,
 "dumps": part_dumps, "outputs": part_outputs, "resumes": part_resumes, "limits": part_limits, "checkcs": part_checkcs, "specials": part_specials}[PART]()
if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
