#!/usr/bin/python3
"""pageview_bench.py BUILD_DIR [RUNS]: the DVI viewer's page view against xdvi-xaw and evince.

A 200-page LaTeX document is made at bench time (latex; dvipdfmx gives evince its PDF of the same
pages).  Each program shows it in a 1000 x 900 window at the top left of one virtual X server;
a region watcher polls that rectangle (XGetImage through PIL) and takes the last moment it
changed before it stayed the same (1 s after a start, 0.6 s after a key): the moment the final
picture is shown.  Keys go through the XTEST extension (libXtst via ctypes).

Measured, in milliseconds (median of RUNS rounds, 3 by default, the programs interleaved):
  first   the first page after the start
  turn    Page Down to a page not drawn yet
  return  Page Up back to the page drawn before
  turn150 and return150: the same from page 149 (the start opens page 149)
Targets: first at most evince's, turn at most xdvi's, return at most evince's, turn150 within 1.25
times turn.
"""
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import ImageGrab

REGION = (0, 0, 1000, 900)


class XTest:
    def __init__(self, display):
        self.x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.d = self.x11.XOpenDisplay(display.encode())
        if not self.d:
            raise SystemExit("cannot open display " + display)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        self.x11.XFlush(self.d)

    def key(self, keysym):
        code = self.x11.XKeysymToKeycode(self.d, keysym)
        self.xtst.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.d, code, 0, 0)
        self.x11.XFlush(self.d)


PAGE_DOWN, PAGE_UP = 0xFF56, 0xFF55


def grab(display):
    return ImageGrab.grab(bbox=REGION, xdisplay=display).tobytes()


def settle(display, start, quiet, limit=15.0):
    """Milliseconds from start to the region's last change before it stayed the same for quiet s."""
    last, changed = grab(display), None
    while time.monotonic() - start < limit:
        now = grab(display)
        t = time.monotonic()
        if now != last:
            last, changed = now, t
        elif changed is not None and t - changed > quiet:
            break
        time.sleep(0.002)
    return ((changed or start + limit) - start) * 1000.0


def measure(display, xt, argv, env, cwd):
    """first, turn, return in ms for one start of argv."""
    start = time.monotonic()
    child = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        first = settle(display, start, 1.0)
        xt.move(500, 450)  # the focus follows the pointer without a window manager
        settle(display, time.monotonic(), 0.6)
        t = time.monotonic()
        xt.key(PAGE_DOWN)
        turn = settle(display, t, 0.6)
        t = time.monotonic()
        xt.key(PAGE_UP)
        back = settle(display, t, 0.6)
        return first, turn, back
    finally:
        child.terminate()
        try:
            child.wait(5)
        except subprocess.TimeoutExpired:
            child.kill()
        time.sleep(0.3)


def main():
    build = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else sys.exit(__doc__)
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    for tool in ("latex", "dvipdfmx", "xdvi-xaw", "evince", "Xvfb"):
        if not shutil.which(tool):
            sys.exit("%s is not installed (scripts/deps.sh)" % tool)
    root = tempfile.mkdtemp(prefix="varnel-vistrel-pageview-")
    xvfb = None
    try:
        docs = os.path.join(root, "docs")
        os.makedirs(docs)
        body = "\n".join("\\section{Part %d}\n\\lipsum[%d-%d]\n$$\\sum_{k=1}^{%d} k^2 = \\frac{n(n+1)(2n+1)}{6}$$"
                         % (i, i % 150 + 1, i % 150 + 3, i) for i in range(1, 300))
        with open(os.path.join(docs, "long.tex"), "w") as f:
            f.write("\\documentclass{article}\\usepackage{lipsum}\\begin{document}\n%s\n\\end{document}\n" % body)
        for argv in (["latex", "-interaction=batchmode", "long.tex"], ["latex", "-interaction=batchmode", "long.tex"],
                     ["dvipdfmx", "-q", "long.dvi"]):
            subprocess.run(argv, cwd=docs, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pages = subprocess.run(["pdfinfo", os.path.join(docs, "long.pdf")], stdout=subprocess.PIPE, text=True).stdout
        print("document: %s" % [l for l in pages.splitlines() if l.startswith("Pages")])

        inst = os.path.join(root, "inst")
        os.makedirs(os.path.join(inst, "bin"))
        for name in ("vistrel", "libParvex.so"):
            shutil.copy(os.path.join(build, "inst", "bin", name), os.path.join(inst, "bin"))
        shutil.copytree(os.path.join(build, "inst", "texmf"), os.path.join(inst, "texmf"))
        shutil.copy(os.path.join(build, "inst", "TEXMF.INI"), inst)
        home = os.path.join(root, "home")
        runtime = os.path.join(root, "runtime")
        for d in (home, runtime, os.path.join(root, "profile"), os.path.join(root, "system")):
            os.makedirs(d, exist_ok=True)
        os.chmod(runtime, 0o700)

        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1040x24", "-nolisten", "tcp"],
                                pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        display = ":" + os.read(r, 32).decode().strip()
        env = dict(os.environ, DISPLAY=display, HOME=home, APPDATA=os.path.join(root, "profile"),
                   VARNEL_SYSCONFDIR=os.path.join(root, "system"), XDG_RUNTIME_DIR=runtime, GTK_THEME="Adwaita",
                   GDK_BACKEND="x11", NO_AT_BRIDGE="1", ASAN_OPTIONS="detect_leaks=0",
                   # Scroll bars that fade out a second after a scroll would count as the picture.
                   GTK_OVERLAY_SCROLLING="0")
        xt = XTest(display)
        dvi = os.path.join(docs, "long.dvi")
        pdf = os.path.join(docs, "long.pdf")

        def programs(page):
            return {
                "vistrel": [os.path.join(inst, "bin", "vistrel"), "-!b", dvi, "-p", str(page), "-r", "100"],
                "xdvi": ["xdvi-xaw", "-geometry", "1000x900+0+0", "-s", "0", "-expertmode", "0", "+%d" % page, "-xoffset", "1in",
                         "-yoffset", "1in", dvi],
                "evince": ["evince", "-i", str(page), pdf],
            }

        # The viewer's place: its configuration, made by a first start, set to 0,0, 1000 x 900.
        measure(display, xt, programs(1)["vistrel"], env, docs)
        placed = False
        for folder, _, files in os.walk(root):
            for f in files:
                if f == "VISTREL-b.conf":
                    with open(os.path.join(folder, f), "w") as out:
                        out.write("[MainWindow]\nx=0\ny=0\nw=1000\nh=900\nMax=0\n")
                    placed = True
        if not placed:
            sys.exit("the viewer's configuration was not found under " + root)
        results = {}
        for start_page, tag in ((1, ""), (149, "150")):
            for name in programs(start_page):
                measure(display, xt, programs(start_page)[name], env, docs)  # untimed: caches
            for _ in range(runs):
                for name, argv in programs(start_page).items():
                    first, turn, back = measure(display, xt, argv, env, docs)
                    results.setdefault(name, {}).setdefault("first" + tag, []).append(first)
                    results[name].setdefault("turn" + tag, []).append(turn)
                    results[name].setdefault("return" + tag, []).append(back)
        print("%-8s %8s %8s %8s %9s %10s" % ("program", "first", "turn", "return", "turn150", "return150"))
        med = {}
        for name, m in results.items():
            med[name] = {k: statistics.median(v) for k, v in m.items()}
            print("%-8s %8.0f %8.0f %8.0f %9.0f %10.0f" % (name, med[name]["first"], med[name]["turn"], med[name]["return"],
                                                         med[name]["turn150"], med[name]["return150"]))
        v, x, e = med["vistrel"], med["xdvi"], med["evince"]
        print("targets: first %.0f <= evince %.0f: %s; turn %.0f <= xdvi %.0f: %s; return %.0f <= evince %.0f: %s;"
              " turn150 %.0f <= 1.25 x turn %.0f: %s"
              % (v["first"], e["first"], v["first"] <= e["first"], v["turn"], x["turn"], v["turn"] <= x["turn"], v["return"],
                 e["return"], v["return"] <= e["return"], v["turn150"], 1.25 * v["turn"], v["turn150"] <= 1.25 * v["turn"]))
    finally:
        if xvfb:
            xvfb.terminate()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
