#!/usr/bin/env python3
"""The organiser's window start against texdoc, side by side.

    window_bench.py [BUILD_DIR] [RUNS] [PACKAGE]

A throw-away installation with the build's programs, the build's catalogue of Debian's
documentation tree (build `docurra_catalogue` first) and a Word Index of 20,000 TeX command names
taken from TeX Live's LaTeX sources (`docurra --make-index`).  One run is `docurra
--close-when-ready \\section` on a virtual X server of its own: the front, the window program,
the catalogue, the word list, the tree, the frame shown and the start-up command's targets
listed, until the process has ended; against `texdoc -l -M PACKAGE`.  Prints the medians of RUNS
(default 5) and the ratio; the target is at most 1.0.  BENCH_KEEP=1 keeps the installation.
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-rel")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
package = sys.argv[3] if len(sys.argv) > 3 else "amsmath"
tree = os.path.join(build, "inst")
if not os.path.exists(os.path.join(tree, "texmf/Docurra/Docurra.ini")):
    sys.exit("window_bench: no catalogue in %s (build docurra_catalogue)" % tree)

root = tempfile.mkdtemp(prefix="docurra-bench-")
try:
    os.makedirs(root + "/bin")
    for name in ("docurra", "docurra-window", "libParvex.so"):
        shutil.copy2(os.path.join(tree, "bin", name), root + "/bin/")
    ini = open(os.path.join(tree, "TEXMF.INI")).read()
    ini = ini.replace("TEXMFVARNEL=$SELFAUTOPARENT/texmf", "TEXMFVARNEL=" + tree + "/texmf")
    open(root + "/TEXMF.INI", "w").write(ini)
    for d in ("profile", "system", "run", "Update"):
        os.makedirs(root + "/" + d)
    os.chmod(root + "/run", 0o700)

    # 20,000 command names of LaTeX's sources, each on a page of one of 500 catalogued documents.
    names = set()
    for folder, _, files in os.walk("/usr/share/texlive/texmf-dist/tex/latex"):
        for f in files:
            if f.endswith((".sty", ".cls", ".def")):
                try:
                    text = open(os.path.join(folder, f), encoding="latin-1").read()
                except OSError:
                    continue
                names.update(re.findall(r"\\[A-Za-z]+", text))
    words = sorted(names)[:19999] + ["\\section"]
    catalogue = open(os.path.join(tree, "texmf/Docurra/Docurra.ini"), encoding="utf-8").read()
    section = catalogue.split("[DOC]", 1)[1].split("\n[", 1)[0]
    docs = [l.split("=", 1)[1] for l in section.splitlines() if "=" in l and l.endswith(".pdf")][:500]
    with open(root + "/words.txt", "w") as out:
        for i, w in enumerate(words):
            out.write("%s\t%s\t%d\n" % (w, docs[i % len(docs)], i % 300 + 1))

    env = dict(os.environ)
    env.update(APPDATA=root + "/profile", VARNEL_SYSCONFDIR=root + "/system", XDG_RUNTIME_DIR=root + "/run",
               HOME=root, GTK_THEME="Adwaita", GDK_BACKEND="x11", NO_AT_BRIDGE="1",
               ASAN_OPTIONS="detect_leaks=0")
    subprocess.run([root + "/bin/docurra", "--make-index", root + "/words.txt", root + "/Update/command.Index"],
                   env=env, check=True)

    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-screen", "0", "1920x1040x24"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    display = os.read(r, 64).decode().strip()
    os.close(r)
    env["DISPLAY"] = ":" + display

    def timed(argv, check_output=None):
        start = time.perf_counter()
        p = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit("window_bench: %s ended with %d" % (argv[0], p.returncode))
        if check_output and check_output not in p.stdout.decode(errors="replace"):
            sys.exit("window_bench: %s did not answer: %s" % (argv[0], p.stdout[-400:]))
        return elapsed

    organiser = [root + "/bin/docurra", "--close-when-ready", "\\section"]
    texdoc = ["texdoc", "-l", "-M", package]
    # A first run warms the file cache and shows (in its window lines) that the targets are listed.
    timed(organiser[:1] + ["--dump-windows"] + organiser[1:], 'target 0 "')
    timed(texdoc, package)
    ours, theirs = [], []
    for _ in range(runs):
        ours.append(timed(organiser))
        theirs.append(timed(texdoc, package))
    a, b = statistics.median(ours), statistics.median(theirs)
    print("docurra window start (%d words, catalogue of %s): median %.0f ms of %d" %
          (len(words), tree, a * 1000, runs))
    print("texdoc -l -M %s: median %.0f ms" % (package, b * 1000))
    print("ratio %.2f (target at most 1.0)" % (a / b))
    xvfb.terminate()
    xvfb.wait()
finally:
    if os.environ.get("BENCH_KEEP"):
        print("kept", root)
    else:
        shutil.rmtree(root, ignore_errors=True)
