#!/usr/bin/python3
"""outlira's kerning pairs against the GPOS pair positioning fontTools reads.

  gpos_oracle.py OUTLIRA [--all] [FONT...]

For each font, every glyph's /Kerns entries in outlira's text, in the order written, must be the
kern-table pairs (format 0, table order) followed by the GPOS pairs: the pair-adjustment lookups
(type 2, also inside Extension lookups) in LookupList order; format 1 gives a node per pair set
with every pair, format 2 a node per coverage glyph (its class, 0 included, from ClassDef1) with
every glyph of the font whose ClassDef2 class has a non-zero XAdvance, in glyph order, at most
class 2 count pairs a node; the nodes are written from the one made last to the first.  Glyphs
are matched by index (the k-th /Metrics entry is glyph k).  Without --all: DejaVuSans-Bold (format
2), LiberationMono-Bold (format 1) and one Latin Modern font (Extension lookups, CFF outlines).
"""
import glob
import os
import re
import subprocess
import sys

from fontTools.ttLib import TTFont

FONTS = sorted(glob.glob("/usr/share/fonts/truetype/dejavu/*.ttf") +
               glob.glob("/usr/share/fonts/truetype/liberation*/*.ttf") +
               glob.glob("/usr/share/texmf/fonts/opentype/public/lm/*.otf") +
               glob.glob("/usr/share/texlive/texmf-dist/fonts/opentype/public/lm/*.otf"))
SAMPLE = ["DejaVuSans-Bold.ttf", "LiberationMono-Bold.ttf", "lmroman10-regular.otf"]
NAME = r"(/[^\s/<>\[\]()]+|\((?:\\.|[^\\)])*\) cvn)"
PAIR = re.compile(NAME + r" (-?\d+) ")


def gpos_nodes(tt):
    """The nodes (first glyph, [(second glyph, value)]) in the order they are made."""
    ids = {n: i for i, n in enumerate(tt.getGlyphOrder())}
    count = len(ids)
    nodes = []
    if "GPOS" not in tt or not tt["GPOS"].table.LookupList:
        return nodes
    for lookup in tt["GPOS"].table.LookupList.Lookup:
        subtables = []
        for st in lookup.SubTable:
            if lookup.LookupType == 9:
                if st.ExtensionLookupType != 2:
                    continue
                st = st.ExtSubTable
            elif lookup.LookupType != 2:
                continue
            subtables.append(st)
        for st in subtables:
            if st.Format == 1:
                for first, pset in zip(st.Coverage.glyphs, st.PairSet):
                    pairs = [(ids[r.SecondGlyph], getattr(r.Value1, "XAdvance", 0) or 0 if r.Value1 else 0)
                             for r in pset.PairValueRecord]
                    nodes.append((ids[first], pairs))
            elif st.Format == 2:
                c1 = st.ClassDef1.classDefs if st.ClassDef1 else {}
                c2 = st.ClassDef2.classDefs if st.ClassDef2 else {}
                second = [c2.get(n, 0) for n in tt.getGlyphOrder()]
                rows = {}
                for first in sorted(set(st.Coverage.glyphs), key=ids.get):
                    k = c1.get(first, 0)
                    if k >= st.Class1Count:
                        continue
                    if k not in rows:
                        values = [getattr(r.Value1, "XAdvance", 0) or 0 if r.Value1 else 0
                                  for r in st.Class1Record[k].Class2Record]
                        rows[k] = [(g, values[second[g]]) for g in range(count)
                                   if second[g] < st.Class2Count and values[second[g]] != 0]
                    row = rows[k]
                    for at in range(0, len(row), st.Class2Count):
                        nodes.append((ids[first], row[at:at + st.Class2Count]))
    return nodes


def expected(tt):
    ids = {n: i for i, n in enumerate(tt.getGlyphOrder())}
    want = {}
    if "kern" in tt:
        for sub in tt["kern"].kernTables:
            if sub.format == 0:
                for (left, right), value in sub.kernTable.items():
                    want.setdefault(ids[left], []).append((ids[right], value))
    for first, pairs in reversed(gpos_nodes(tt)):
        if pairs:
            want.setdefault(first, []).extend(pairs)
    return want


def written(text):
    """Per glyph index, the (second name, value) pairs outlira wrote, and the glyph names."""
    metrics = text[text.index("/Metrics "):]
    names, got = [], {}
    for line in metrics.split("\n"):
        m = re.match(r"dup " + NAME + r" <<$", line)
        if m:
            names.append(m.group(1))
        elif line.startswith("   /Kerns <<"):
            got[len(names) - 1] = [(n, int(v)) for n, v in PAIR.findall(line[len("   /Kerns <<"):-2])]
    return names, got


def check_font(outlira, path):
    tt = TTFont(path)
    r = subprocess.run([outlira, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    if r.returncode != 0:
        return ["status %d: %s" % (r.returncode, r.stderr[-300:])], 0
    names, got = written(r.stdout.decode("latin-1"))
    want = {g: [(names[s], v) for s, v in pairs] for g, pairs in expected(tt).items()}
    bad = sorted(g for g in set(got) | set(want) if got.get(g) != want.get(g))
    pairs = sum(len(p) for p in want.values())
    if not bad:
        return [], pairs
    g = bad[0]
    return ["%d glyphs differ, e.g. glyph %d: %r against %r" % (len(bad), g, got.get(g, [])[:6], want.get(g, [])[:6])], pairs


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    outlira = args.pop(0)
    fonts = [a for a in args if not a.startswith("--")]
    if not fonts:
        fonts = FONTS if "--all" in args else [f for f in FONTS if os.path.basename(f) in SAMPLE]
    if not fonts:
        print("no fonts of the system to compare with")
        return 0
    failed = 0
    for path in fonts:
        problems, pairs = check_font(outlira, path)
        print("%s: %d pairs %s" % (os.path.basename(path), pairs, "ok" if not problems else "; ".join(problems)))
        failed += bool(problems)
    print("%d fonts, %d differ" % (len(fonts), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
