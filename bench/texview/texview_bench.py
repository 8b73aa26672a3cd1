#!/usr/bin/env python3
"""The TeX run on the editor's buffers against the engine alone, on usrguide.tex
(texlive-latex-base-doc):

  texview_bench.py BUILD/inst/bin [-n EDITS] [--gap MS] [--page N] [--line L]

edithost loads usrguide.tex into a buffer, loads libquelt.so (tex.processor), typesets to page
N (15) and makes EDITS (30) one-character edits of line L (793, a text line that synctex puts on
page 15), one every MS (0: a burst) ms: each edit's time is its tex.touch (InvalidateBuffer) plus its
tex.continue to page N, measured inside edithost.  The peer: queltrun with the same edits at the
same gap, each edit's InvalidatePages plus ContinueTeX.  (edithost's gap is a busy wait on
usertime, queltrun's a sleep: compare gaps above 0 on an idle machine only.)  Prints both medians and the difference.
"""
import argparse
import gzip
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bin")
    ap.add_argument("-n", type=int, default=30)
    ap.add_argument("--gap", type=int, default=0)
    ap.add_argument("--page", type=int, default=15)
    ap.add_argument("--line", type=int, default=793)
    a = ap.parse_args()
    work = tempfile.mkdtemp(prefix="texview-bench-")
    try:
        src = os.path.join(work, "usrguide.tex")
        with gzip.open("/usr/share/doc/texlive-doc/latex/base/usrguide.tex.gz", "rb") as f, open(src, "wb") as g:
            g.write(f.read())
        lines = open(src, encoding="latin-1").read().split("\n")
        base = lines[a.line - 1]
        # The engine alone.
        args = [os.path.join(a.bin, "queltrun"), "-p", str(a.page), "--gap", str(a.gap)]
        for i in range(a.n):
            args += ["--edit", "usrguide.tex:%d:%s" % (a.line, base[:-1] + "ab"[i % 2])]
        out = subprocess.run(args + [src], capture_output=True, text=True, cwd=work).stdout
        calls = re.findall(r"^(\w+): pages=\d+ pause=\d+ firstfont=-?\d+ ms=([\d.]+)$", out, re.M)
        engine = [float(m1) + float(m2) for (c1, m1), (c2, m2) in zip(calls[1::2], calls[2::2])
                  if c1 == "invalidate" and c2 == "continue"]
        if len(engine) != a.n:
            sys.exit("queltrun reported %d edits:\n%s" % (len(engine), out))
        # Through the editor's buffers: the last character of the line's last physical line
        # alternates between a and b.
        ps = """
/pause {{ usertime add {{ dup usertime le {{ exit }} if }} loop pop }} bind def
(* Console *) loadbuffer pop ({src}) loadbuffer pop
(libquelt.so) tex.processor
({src}) () (latex) tex.start pop {page} tex.continue pop
0 1 {n} 1 sub {{
  /i exch def {gap} pause
  ({src}) loadbuffer pop {line} searchline pop exch pop 1 sub /L exch def
  /C L linelength def
  L C 1 sub L C delete L C 1 sub i 2 mod 0 eq (a) (b) ifelse insert pop pop
  usertime tex.touch {page} tex.continue pop usertime exch sub (edit ) print 20 string cvs print (\\n) print
}} for
""".format(src=src, page=a.page, n=a.n, gap=a.gap, line=a.line - 1)
        out = subprocess.run([os.path.join(a.bin, "edithost"), "-q", "-c", ps], capture_output=True, text=True,
                             cwd=work).stdout
        ours = [float(t) for t in re.findall(r"^edit (\d+)$", out, re.M)]
        if len(ours) != a.n:
            sys.exit("edithost reported %d edits:\n%s" % (len(ours), out))
        m_ours, m_engine = statistics.median(ours), statistics.median(engine)
        print("usrguide.tex, line %d on page %d, %d edits %d ms apart (load %.1f on %d cores)"
              % (a.line, a.page, a.n, a.gap, os.getloadavg()[0], os.cpu_count()))
        print("edithost (buffers, tex.touch + tex.continue): median %.1f ms (min %.1f, max %.1f)"
              % (m_ours, min(ours), max(ours)))
        print("queltrun (InvalidatePages + ContinueTeX):      median %.1f ms (min %.1f, max %.1f)"
              % (m_engine, min(engine), max(engine)))
        print("difference %.1f ms (target: at most 10)" % (m_ours - m_engine))
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
