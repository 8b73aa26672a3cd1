#!/usr/bin/python3
"""pageview_bench.py BUILD_DIR [RUNS]: the DVI viewer's page view against xdvi-xaw and evince.

A 200-page LaTeX document is made at bench time (latex; dvipdfmx gives evince its PDF of the same
pages).  Each program shows it in a 1000 x 900 window at the top left of one virtual X server;
a region watcher polls that rectangle (XGetImage on one open connection, libX11 via ctypes: a
few milliseconds a picture) and takes the last moment it differed from the picture before,
taken before the start or the key, and stayed the same (1 s after a start, 0.6 s after a key):
the moment the final picture is shown.  Keys go through the XTEST extension (libXtst via ctypes).
Each program's window is looked up (xwininfo) after its first page, its place printed once.
evince takes no window size: its first page is shown in its own window (smaller), then its window
is moved to the watched rectangle for the turns.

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

REGION = (0, 0, 1000, 900)


class XImage(ctypes.Structure):
    # The head of Xlib's XImage, up to the fields read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int)]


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
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                       ctypes.c_ulong, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x11.XMoveResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                               ctypes.c_uint]
        self.d = self.x11.XOpenDisplay(display.encode())
        if not self.d:
            raise SystemExit("cannot open display " + display)
        self.root = self.x11.XDefaultRootWindow(self.d)

    def grab(self):
        """The watched region's pixels.  (A grab through PIL opens a connection and takes the whole
        screen each time, some 70 ms: a fast return was over before its first picture.)"""
        x, y, right, bottom = REGION
        image = self.x11.XGetImage(self.d, self.root, x, y, right - x, bottom - y, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise SystemExit("XGetImage failed")
        data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * image.contents.height)
        self.x11.XDestroyImage(image)
        return data

    def place(self, window, x, y, w, h):
        self.x11.XMoveResizeWindow(self.d, window, x, y, w, h)
        self.x11.XFlush(self.d)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.d, -1, x, y, 0)
        self.x11.XFlush(self.d)

    def key(self, keysym):
        code = self.x11.XKeysymToKeycode(self.d, keysym)
        self.xtst.XTestFakeKeyEvent(self.d, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.d, code, 0, 0)
        self.x11.XFlush(self.d)


PAGE_DOWN, PAGE_UP = 0xFF56, 0xFF55
# The programs whose window is moved to the watched rectangle after their first page.
RESIZED = ("evince",)


def settle(xt, start, quiet, before, limit=15.0):
    """Milliseconds from start to the region's last change from the picture before (taken before
    start) after which it stayed the same for quiet s; limit s when it never changed."""
    last, changed = before, None
    while time.monotonic() - start < limit:
        t = time.monotonic()  # the server takes the picture when the request reaches it
        now = xt.grab()
        if now != last:
            last, changed = now, t
        elif changed is not None and t - changed > quiet:
            break
        time.sleep(0.002)
    return ((changed or start + limit) - start) * 1000.0


def top_window(display, name):
    """The largest top-level window of the program whose class or instance is name (any case):
    (window id, "WxH+X+Y") as xwininfo gives them, or (0, "?")."""
    tree = subprocess.run(["xwininfo", "-root", "-tree", "-display", display], stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True).stdout
    best, area = (0, "?"), 0
    for line in tree.splitlines():
        if not line.startswith("     0x") or ("\"%s\"" % name) not in line.lower():
            continue
        for word in line.split():
            size = word.split("+")[0].split("x")
            if "+" in word and len(size) == 2 and size[0].isdigit() and size[1].isdigit():
                if int(size[0]) * int(size[1]) > area:
                    best, area = (int(line.split()[0], 16), word), int(size[0]) * int(size[1])
                break
    return best


def measure(display, xt, argv, env, cwd, name, report=False):
    """first, turn, return in ms for one start of argv (the program called name); with report,
    its window's place printed.  A program that takes no window size from its command line
    (evince) shows its first page in a window of its own size and is then given the watched
    rectangle."""
    before = xt.grab()
    start = time.monotonic()
    child = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        first = settle(xt, start, 1.0, before)
        window, place = top_window(display, name)
        if name in RESIZED and window:
            x, y, right, bottom = REGION
            xt.place(window, x, y, right - x, bottom - y)
            settle(xt, time.monotonic(), 0.6, xt.grab())
            moved = top_window(display, name)[1]
            place = "%s at the start, then %s" % (place, moved)
        if report:
            print("%s window: %s" % (name, place))
        xt.move(500, 450)  # the focus follows the pointer without a window manager
        settle(xt, time.monotonic(), 0.6, xt.grab())
        before = xt.grab()
        t = time.monotonic()
        xt.key(PAGE_DOWN)
        turn = settle(xt, t, 0.6, before)
        before = xt.grab()
        t = time.monotonic()
        xt.key(PAGE_UP)
        back = settle(xt, t, 0.6, before)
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
    for tool in ("latex", "dvipdfmx", "xdvi-xaw", "evince", "Xvfb", "xwininfo"):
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
        measure(display, xt, programs(1)["vistrel"], env, docs, "vistrel")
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
                # Untimed: the caches.  The windows' places once.
                measure(display, xt, programs(start_page)[name], env, docs, name, start_page == 1)
            for _ in range(runs):
                for name, argv in programs(start_page).items():
                    first, turn, back = measure(display, xt, argv, env, docs, name)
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
