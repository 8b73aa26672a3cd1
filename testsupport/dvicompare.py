#!/usr/bin/python3
"""DVI page comparison: one page of a DVI file drawn by pagerender and by dvipng, compared in blocks
as pagecompare.py compares (4x4 blocks, a block differs when a channel's mean differs by more than
32 of 255).

  dvicompare.py --pagerender PROG [-r DPI] [-p N] [--bound P] [--dense] [--block N]
                [--peer dvipng|dvips] [--paper W,H] [--keep DIR] FILE.dvi

N is the physical page (the first is 1), whatever the page's \count0 says: dvipng runs as
dvipng -D DPI -T 8.5in,11in -O 1in,1in -p N -l N (this dvipng reads a bare number as the physical
page and "=N" as the page whose \count0 is N), dvips as dvips -p =N -l =N, pagerender as
pagerender -r DPI -p N --paper 8.5in,11in -o OUT.png FILE.dvi.  With --dense the bound is raised
to the share by which dvips with Ghostscript already differs from dvipng on the page, plus the
bound.  With --peer dvips the page is compared with dvips and Ghostscript instead (pages whose
pictures are PostScript code: dvipng draws only some of it).  --paper gives both sides another
page size (dvips gets -T).  Prints "dvicompare: ... pass|fail"; exit 0 pass, 1 fail, 2 a program failed.
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pagecompare  # noqa: E402


def run(argv, cwd):
    r = subprocess.run(argv, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if r.returncode != 0:
        sys.stderr.write("dvicompare: %s failed (%d): %s\n" % (argv[0], r.returncode, r.stderr.decode(errors="replace")[-2000:]))
        sys.exit(2)
    return r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pagerender", required=True)
    ap.add_argument("-r", type=int, default=100)
    ap.add_argument("-p", type=int, default=1)
    ap.add_argument("--bound", type=float, default=0.5)
    ap.add_argument("--dense", action="store_true")
    ap.add_argument("--keep")
    ap.add_argument("--block", type=int, default=4)
    ap.add_argument("--peer", choices=("dvipng", "dvips"), default="dvipng")
    ap.add_argument("--paper", default="8.5in,11in")
    ap.add_argument("file")
    a = ap.parse_args()
    dvi = os.path.abspath(a.file)
    folder = os.path.dirname(dvi)
    with tempfile.TemporaryDirectory() as tmp:
        ours = os.path.join(tmp, "ours.png")
        theirs = os.path.join(tmp, "dvipng.png")
        run([a.pagerender, "-r", str(a.r), "-p", str(a.p), "--paper", a.paper, "-o", ours, dvi], folder)
        ps = os.path.join(tmp, "page.ps")
        gs = os.path.join(tmp, "gs.png")

        def dvips_page(out):
            run(["dvips", "-q", "-p", "=%d" % a.p, "-l", "=%d" % a.p, "-T", a.paper, "-o", ps, dvi], folder)
            run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r%d" % a.r,
                 "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sOutputFile=" + out, ps], folder)

        if a.peer == "dvips":
            dvips_page(theirs)
        else:
            run(["dvipng", "-q", "-D", str(a.r), "-T", a.paper, "-O", "1in,1in", "-p", str(a.p),
                 "-l", str(a.p), "-bg", "White", "-o", theirs, dvi], folder)
        bound = a.bound
        if a.dense and a.peer == "dvipng":
            dvips_page(gs)
            blocks, differ, _ = pagecompare.compare(gs, theirs, a.block, 32, False)
            bound += 100.0 * differ / blocks
        try:
            blocks, differ, mask = pagecompare.compare(ours, theirs, a.block, 32, False)
        except ValueError as e:
            print("dvicompare: %s" % e)
            return 1
        share = 100.0 * differ / blocks
        if a.keep:
            os.makedirs(a.keep, exist_ok=True)
            name = os.path.splitext(os.path.basename(dvi))[0] + ".%d" % a.p
            for src, suffix in ((ours, "ours"), (theirs, a.peer)):
                with open(src, "rb") as f, open(os.path.join(a.keep, "%s.%s.png" % (name, suffix)), "wb") as g:
                    g.write(f.read())
            pagecompare.diff_image(ours, mask, a.block, os.path.join(a.keep, name + ".diff.png"))
        ok = share <= bound
        print("dvicompare: %s page %d: %d blocks, %d differ (%.3f %%), bound %.3f %%: %s"
              % (os.path.basename(dvi), a.p, blocks, differ, share, bound, "pass" if ok else "fail"))
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
