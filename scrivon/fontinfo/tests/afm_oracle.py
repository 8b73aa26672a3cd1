#!/usr/bin/python3
"""kernova on Debian's AFM files, judged by Ghostscript and fontTools' afmLib.

Every file's output must run in Ghostscript (-dNODISPLAY, restricted) and leave what its mode
promises; for the files that afmLib reads, the names, box, italic flag, encoding, and each glyph's
width, box and kerning pairs (plus the ligatures of its L entries, which afmLib ignores) must be
afmLib's.  -m and -e outputs are checked on every file with --all-modes, else on every
--sample'th file.  --every N takes every N'th file only (the tests' fixed sample).

usage: afm_oracle.py KERNOVA [--all-modes] [--sample N] [--every N] [--jobs N] [--list FILE]
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

from fontTools import afmLib

AFM_ROOTS = ["/usr/share/texlive", "/usr/share/texmf", "/usr/share/fonts", "/usr/share/a2ps",
             "/usr/share/enscript", "/usr/share/groff", "/usr/share/ogonkify"]


def afm_files():
    found = set()
    for root in AFM_ROOTS:
        for d, _, names in os.walk(root):
            for n in names:
                if n.lower().endswith(".afm"):
                    found.add(os.path.realpath(os.path.join(d, n)))
    return sorted(found)


# The dump: one record a line, every name and text in hexadecimal after "=".
DUMP = r"""
/hx { (=) print { 256 add 16 4 string cvrs 1 2 getinterval print } forall } bind def
/nx { dup length string cvs hx } bind def
/sp { ( ) print } bind def
/nl { (\n) print } bind def
/num { 20 string cvs print } bind def
/box { { sp num } forall } bind def
/dumpenc { % array
  (EL ) print dup length num nl
  0 1 255 { 2 copy get dup /.notdef ne { (E ) print exch num sp nx nl } { pop pop } ifelse } for pop
} bind def
/dumpmetrics { % dict
  { exch (M ) print nx
    dup type /dicttype eq {
      dup /Width get sp num dup /BBox get box nl
      dup /Kerns known {
        /Kerns get { (K ) print exch nx sp dup type /nametype eq { (L) print nx } { num } ifelse nl } forall
      } { pop } ifelse
    } { sp num nl } ifelse
  } forall
} bind def
/dumpfull { % dict
  [ /Copyright /Family /Weight /FullName /Version /FontName ]
  { (S ) print dup nx sp 1 index exch get hx nl } forall
  (I ) print dup /isItalic get num nl
  (U ) print dup /FontUnits get num nl
  (B) print dup /FontBBox get box nl
  (F) print dup /FontMatrix get box nl
  dup /Encoding get dumpenc
  /Metrics get dumpmetrics
} bind def
/runone { % file mode
  /mode exch def /fname exch def
  mark
  { mode /full eq
    { fname run dumpfull }
    { 20 dict begin fname run
      mode /enc eq { currentdict /KernovaTest get dumpenc }
                   { (F) print FontMatrix box nl Metrics dumpmetrics } ifelse
      end } ifelse
  } stopped { (ERROR ) print $error /errorname get num nl } if
  counttomark 0 ne { (STACK ) print counttomark num nl } if
  cleartomark (END\n) print
} bind def
"""


def unhex(s):
    return bytes.fromhex(s[1:]).decode("latin-1")


def run_kernova(kernova, path, mode):
    args = [kernova] + ({"full": [], "enc": ["-eKernovaTest"], "met": ["-m"]}[mode]) + [path]
    p = subprocess.run(args, capture_output=True)
    return p.returncode, p.stdout, p.stderr.decode("latin-1")


def parse_dump(lines):
    d = {"S": {}, "E": {}, "M": {}, "K": {}, "errors": []}
    for line in lines:
        w = line.split(" ")
        t = w[0]
        if t == "S":
            d["S"][unhex(w[1])] = unhex(w[2])
        elif t == "I":
            d["I"] = w[1]
        elif t == "U":
            d["U"] = int(w[1])
        elif t == "B":
            d["B"] = tuple(int(x) for x in w[1:])
        elif t == "F":
            d["F"] = tuple(float(x) for x in w[1:])
        elif t == "EL":
            d["EL"] = int(w[1])
        elif t == "E":
            d["E"][int(w[1])] = unhex(w[2])
        elif t == "M":
            name = unhex(w[1])
            d["M"][name] = tuple(int(x) for x in w[2:])
            cur = d["K"].setdefault(name, {})
        elif t == "K":
            cur[unhex(w[1])] = ("L", unhex(w[2][1:])) if w[2].startswith("L") else int(w[2])
        elif t in ("ERROR", "STACK"):
            d["errors"].append(line)
    return d


def ligatures(path):
    """L entries of each C line, in file order (afmLib does not read them)."""
    ligs = {}
    with open(path, "rb") as f:
        for raw in f.read().decode("latin-1").splitlines():
            if not raw.startswith("C "):
                continue
            m = re.search(r";\s*N\s+([^\s;]+)", raw)
            if m:
                ligs[m.group(1)] = re.findall(r"\bL\s+([^\s;]+)\s+([^\s;]+)", raw)
    return ligs


def encoding_lines(path):
    """(code, name) of each C line with a code from 0 to 255, in file order."""
    with open(path, "rb") as f:
        for raw in f.read().decode("latin-1").splitlines():
            m = re.match(r"C\s+(-?\d+)\s*;.*?;\s*N\s+([^\s;]+)", raw)
            if m and 0 <= int(m.group(1)) <= 255:
                yield int(m.group(1)), m.group(2)


def compare(path, mode, d):
    """Differences between the dump and afmLib's reading (None when afmLib cannot read it)."""
    try:
        afm = afmLib.AFM(path)
    except Exception:
        return None
    out = []
    a = afm._attrs
    chars = afm._chars
    if mode == "full":
        for key, attr in (("FontName", "FontName"), ("FullName", "FullName"), ("Family", "FamilyName"),
                          ("Weight", "Weight"), ("Copyright", "Notice")):
            want = str(a[attr]).strip() if attr in a else "null"
            if d["S"].get(key, "").strip() != want:
                out.append("%s %r != %r" % (key, d["S"].get(key), want))
        # Version keeps one token; a later "Version" word in the same line is read as a keyword.
        words = str(a.get("Version", "")).split()
        version = words[0] if words else ""
        for i, w in enumerate(words[:-1]):
            if w == "Version":
                version = words[i + 1]
        if "Version" in a and d["S"].get("Version") != version:
            out.append("Version %r != %r" % (d["S"].get("Version"), a["Version"]))
        want_box = tuple(a.get("FontBBox", (0, 0, 0, 0)))
        if d.get("B") != want_box:
            out.append("FontBBox %r != %r" % (d.get("B"), want_box))
        italic = "true" if float(str(a.get("ItalicAngle", 0))) != 0 else "false"
        if d.get("I") != italic:
            out.append("isItalic %r != %r" % (d.get("I"), italic))
        if d.get("U") != 1000:
            out.append("FontUnits %r" % d.get("U"))
    if mode in ("full", "met") and d.get("F") != (0.001, 0, 0, 0.001, 0, 0):
        out.append("FontMatrix %r" % (d.get("F"),))
    if mode in ("full", "enc"):
        # afmLib keeps one code per name; the C lines give every code (the later line wins).
        lines = [(c, n) for c, n in encoding_lines(path) if n != ".notdef"]
        want = dict(lines)
        got = d["E"]
        if any((code, name) not in lines for name, (code, _, _) in chars.items()
               if 0 <= code <= 255 and name != ".notdef"):
            out.append("C lines and afmLib disagree")
        if d.get("EL") != 256 or got != want:
            out.append("Encoding differs: %d entries, %d wanted" % (len(got), len(want)))
    if mode in ("full", "met"):
        if set(d["M"]) != set(chars):
            out.append("Metrics names: %d != %d" % (len(d["M"]), len(chars)))
        ligs = ligatures(path)
        for name, (_, width, box) in chars.items():
            got = d["M"].get(name)
            want = (width,) + tuple(box) if mode == "full" else (width,)
            if got != want:
                out.append("Metrics %s %r != %r" % (name, got, want))
        if mode == "full":
            want_k = {n: {} for n in chars}
            for (l, r), v in afm._kerning.items():
                if l in want_k:
                    want_k[l][r] = v
            for n, pairs in ligs.items():
                if n in want_k:
                    for s, lig in pairs:
                        want_k[n].setdefault(s, ("L", lig))  # a pair before a ligature
            for n in chars:
                if d["K"].get(n, {}) != want_k[n]:
                    out.append("Kerns of %s differ" % n)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("kernova")
    ap.add_argument("--all-modes", action="store_true")
    ap.add_argument("--sample", type=int, default=6)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--every", type=int, default=1)
    ap.add_argument("--list")
    opt = ap.parse_args()
    files = open(opt.list).read().split("\n") if opt.list else afm_files()
    files = [f for f in files if f][::opt.every]
    jobs = []
    for i, f in enumerate(files):
        jobs.append((f, "full"))
        if opt.all_modes or i % opt.sample == 0:
            jobs.append((f, "enc"))
            jobs.append((f, "met"))
    failures = []
    tmp = tempfile.mkdtemp(prefix="afm-oracle-")
    with concurrent.futures.ThreadPoolExecutor(opt.jobs) as pool:
        results = list(pool.map(lambda j: run_kernova(opt.kernova, *j), jobs))
    program = [DUMP]
    for k, ((f, mode), (rc, out, err)) in enumerate(zip(jobs, results)):
        if rc != 0:
            failures.append("%s -%s: status %d %s" % (f, mode, rc, err.strip()))
        if "Invalid" in err or "Usage" in err or "Can't" in err:
            failures.append("%s: %s" % (f, err.strip()))
        name = os.path.join(tmp, "%d.ps" % k)
        with open(name, "wb") as o:
            o.write(out)
        program.append("(%s) /%s runone" % (name, mode))
    ps = os.path.join(tmp, "all.ps")
    with open(ps, "w") as o:
        o.write("\n".join(program) + "\nquit\n")
    g = subprocess.run(["gs", "-q", "-dNODISPLAY", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                        "--permit-file-read=%s/" % tmp, ps], capture_output=True)
    chunks = g.stdout.decode("latin-1").split("END\n")
    if len(chunks) < len(jobs) + 1:
        failures.append("Ghostscript stopped after %d of %d outputs: %s" %
                        (len(chunks) - 1, len(jobs), g.stderr.decode("latin-1")[-500:]))
    compared = set()
    for (f, mode), chunk in zip(jobs, chunks):
        d = parse_dump(chunk.splitlines())
        for e in d["errors"]:
            failures.append("%s -%s: Ghostscript: %s" % (f, mode, e))
        diffs = compare(f, mode, d)
        if diffs is None:
            continue
        compared.add(f)
        for x in diffs[:5]:
            failures.append("%s -%s: %s" % (f, mode, x))
    for f in os.listdir(tmp):
        os.unlink(os.path.join(tmp, f))
    os.rmdir(tmp)
    print("%d AFM files, %d outputs run by Ghostscript, %d files compared with afmLib" %
          (len(files), len(jobs), len(compared)))
    for x in failures[:60]:
        print("FAIL", x)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
