#!/usr/bin/python3
"""The visible part of one page of the viewer's page view against dvipng's page.

  viewcompare.py VIEW.png LEFT TOP RIGHT BOTTOM FILE.dvi PAGE DPI [--bound P]

VIEW.png is the page view's client area; LEFT TOP RIGHT BOTTOM the page's rectangle in it (the
page view's dump); PAGE the physical page from 1.  dvipng draws the page at DPI on letter paper
with the page origin one inch right and down (dvipng -D DPI -T 8.5in,11in -O 1in,1in); the part of
its page that the view shows is compared in 4x4 blocks as pagecompare.py compares.  Prints
"viewcompare: ... pass|fail"; exit 0 pass, 1 fail, 2 a program failed.
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "testsupport"))
import pagecompare  # noqa: E402
from PIL import Image  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("view")
    ap.add_argument("left", type=int)
    ap.add_argument("top", type=int)
    ap.add_argument("right", type=int)
    ap.add_argument("bottom", type=int)
    ap.add_argument("dvi")
    ap.add_argument("page", type=int)
    ap.add_argument("dpi", type=int)
    ap.add_argument("--bound", type=float, default=0.5)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        ref = os.path.join(tmp, "dvipng.png")
        r = subprocess.run(["dvipng", "-q", "-D", str(a.dpi), "-T", "8.5in,11in", "-O", "1in,1in", "-p", str(a.page),
                            "-l", str(a.page), "-o", ref, os.path.abspath(a.dvi)],
                           cwd=os.path.dirname(os.path.abspath(a.dvi)), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if r.returncode != 0 or not os.path.exists(ref):
            print("viewcompare: dvipng failed: %s" % r.stderr.decode(errors="replace")[-500:])
            return 2
        view = Image.open(a.view).convert("RGB")
        theirs = Image.open(ref).convert("RGB")
        # The page's part inside the client area, the same part of dvipng's page.
        x0, y0 = max(a.left, 0), max(a.top, 0)
        x1, y1 = min(a.right, view.size[0]), min(a.bottom, view.size[1])
        w = min(x1 - x0, theirs.size[0] - (x0 - a.left))
        h = min(y1 - y0, theirs.size[1] - (y0 - a.top))
        if w < 16 or h < 16:
            print("viewcompare: the page is not shown (%dx%d visible)" % (w, h))
            return 1
        w, h = w - w % 4, h - h % 4
        ours = os.path.join(tmp, "ours.png")
        peer = os.path.join(tmp, "peer.png")
        view.crop((x0, y0, x0 + w, y0 + h)).save(ours)
        theirs.crop((x0 - a.left, y0 - a.top, x0 - a.left + w, y0 - a.top + h)).save(peer)
        blocks, differ, _ = pagecompare.compare(ours, peer, 4, 32, False)
        share = 100.0 * differ / blocks
        ok = share <= a.bound
        print("viewcompare: %dx%d at %d,%d of page %d: %d of %d blocks differ (%.3f %%), bound %g %%: %s"
              % (w, h, x0 - a.left, y0 - a.top, a.page, differ, blocks, share, a.bound, "pass" if ok else "fail"))
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
