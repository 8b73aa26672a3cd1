#!/usr/bin/python3
"""Page comparison: one page of a PostScript file drawn by pagerender and by Ghostscript, or two
PNG images, compared in blocks.

  pagecompare.py --pagerender PROG [options] FILE.ps
  pagecompare.py --compare A.png B.png [--block N] [--bound P]

Both images are cut into N x N blocks (N = --block, 4 by default); a block differs when the mean
of one of its colour channels (or of its gray levels with --gray) differs by more than --level
(32) of 255 between the two.  The result line

  pagecompare: 1234 blocks, 5 differ (0.405 %), bound 0.5 %: pass

is printed on standard output; the exit status is 0 for pass, 1 for fail (the share is above the
bound, or the images differ in size), 2 when a program failed or the usage is wrong.

Options of the PostScript mode:
  -r DPI            resolution of both (default 72)
  -g WxH            page size in points, forced on both (default 612x792); use sizes that are
                    whole pixels at DPI
  -p N              page N (default 1)
  --no-aa           pagerender draws without antialiasing (Ghostscript keeps its own)
  --gs PROG         Ghostscript (default gs)
  --gs-arg ARG      one more argument for Ghostscript (repeatable), e.g. -dGridFitTT=0
  --keep DIR        keep both images there (NAME.ours.png, NAME.gs.png, NAME.diff.png: the
                    differing blocks in red)
Ghostscript runs as: gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -rDPI -dTextAlphaBits=4
-dGraphicsAlphaBits=4 -dUseFastColor -dDEVICEWIDTHPOINTS=W -dDEVICEHEIGHTPOINTS=H -dFIXEDMEDIA
-dFirstPage=N -dLastPage=N.
"""
import argparse
import os
import subprocess
import sys
import tempfile

import numpy
from PIL import Image


def load(path, gray):
    img = Image.open(path)
    img = img.convert("L" if gray else "RGB")
    a = numpy.asarray(img, dtype=numpy.float64)
    if a.ndim == 2:
        a = a[:, :, None]
    return a


def block_means(a, n):
    h, w, c = a.shape
    bh, bw = (h + n - 1) // n, (w + n - 1) // n
    # Pad with edge pixels to whole blocks, then average each block per channel.
    padded = numpy.pad(a, ((0, bh * n - h), (0, bw * n - w), (0, 0)), mode="edge")
    return padded.reshape(bh, n, bw, n, c).mean(axis=(1, 3))


def compare(a_path, b_path, block, level, gray):
    """(blocks, differing, mask) or raises ValueError for images of different sizes."""
    a, b = load(a_path, gray), load(b_path, gray)
    if a.shape != b.shape:
        raise ValueError("sizes differ: %dx%d and %dx%d" % (a.shape[1], a.shape[0], b.shape[1], b.shape[0]))
    diff = numpy.abs(block_means(a, block) - block_means(b, block)).max(axis=2)
    mask = diff > level
    return mask.size, int(mask.sum()), mask


def diff_image(ours, mask, block, path):
    img = Image.open(ours).convert("RGB")
    px = numpy.array(img)
    for by, bx in zip(*numpy.nonzero(mask)):
        px[by * block:(by + 1) * block, bx * block:(bx + 1) * block] = (255, 0, 0)
    Image.fromarray(px).save(path)


def run(argv, what):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if r.returncode != 0:
        sys.stderr.write("pagecompare: %s failed (%d): %s\n%s" % (what, r.returncode, " ".join(argv),
                                                              r.stderr.decode(errors="replace")))
        sys.exit(2)


def main():
    p = argparse.ArgumentParser(description="Compare a page of pagerender with Ghostscript, or two PNG images.")
    p.add_argument("--compare", nargs=2, metavar=("A.png", "B.png"))
    p.add_argument("--pagerender")
    p.add_argument("--gs", default="gs")
    p.add_argument("--gs-arg", action="append", default=[])
    p.add_argument("-r", type=float, default=72)
    p.add_argument("-g", default="612x792")
    p.add_argument("-p", type=int, default=1)
    p.add_argument("--no-aa", action="store_true")
    p.add_argument("--block", type=int, default=4)
    p.add_argument("--bound", type=float, default=0.5, help="percent of blocks that may differ")
    p.add_argument("--level", type=float, default=32)
    p.add_argument("--gray", action="store_true")
    p.add_argument("--keep")
    p.add_argument("file", nargs="?")
    o = p.parse_args()
    if o.block < 1:
        p.error("--block must be at least 1")

    tmp = tempfile.TemporaryDirectory(prefix="pagecompare-")
    if o.compare:
        ours, theirs = o.compare
    else:
        if not o.pagerender or not o.file:
            p.error("give --pagerender PROG and FILE.ps, or --compare A.png B.png")
        try:
            w, h = (float(v) for v in o.g.lower().split("x"))
        except ValueError:
            p.error("-g needs WIDTHxHEIGHT")
        base = os.path.splitext(os.path.basename(o.file))[0]
        folder = o.keep or tmp.name
        os.makedirs(folder, exist_ok=True)
        ours = os.path.join(folder, base + ".ours.png")
        theirs = os.path.join(folder, base + ".gs.png")
        args = [o.pagerender, "-r", "%g" % o.r, "-g", o.g, "-p", str(o.p), "-o", ours]
        if o.no_aa:
            args.append("--no-aa")
        run(args + [o.file], "pagerender")
        run([o.gs, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r%g" % o.r, "-dTextAlphaBits=4",
             "-dGraphicsAlphaBits=4", "-dUseFastColor", "-dDEVICEWIDTHPOINTS=%g" % w,
             "-dDEVICEHEIGHTPOINTS=%g" % h, "-dFIXEDMEDIA", "-dFirstPage=%d" % o.p, "-dLastPage=%d" % o.p]
            + o.gs_arg + ["-sOutputFile=" + theirs, o.file], "Ghostscript")
    try:
        blocks, differ, mask = compare(ours, theirs, o.block, o.level, o.gray)
    except ValueError as e:
        print("pagecompare: %s: fail" % e)
        return 1
    except OSError as e:
        sys.stderr.write("pagecompare: %s\n" % e)
        return 2
    share = 100.0 * differ / blocks
    ok = share <= o.bound
    print("pagecompare: %d blocks, %d differ (%.3f %%), bound %g %%: %s" % (blocks, differ, share, o.bound,
                                                                           "pass" if ok else "fail"))
    if o.keep and not o.compare:
        diff_image(ours, mask, o.block, os.path.join(o.keep, base + ".diff.png"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
