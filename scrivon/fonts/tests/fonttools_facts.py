#!/usr/bin/python3
"""Prints what fontTools reads from each font named on the command line, in the form the reader
tests print their own answers, so that the two texts can be compared line by line:

  font PATH
  numGlyphs N / unitsPerEm U / box XMIN YMIN XMAX YMAX / macStyle M
  glyph NAME INDEX WIDTH   sorted; fontTools' "#n" suffixes of repeated names dropped
  nocmap               when the subtable the reader chooses is missing or not format 4; else
  WeightClass W
  name ID HEX          the first Windows (platform 3) record of name IDs 0 to 7, raw bytes
  cmap CODE GLYPH      that subtable, glyph 0 left out"""
import re
import sys

from fontTools.ttLib import TTFont

OLDER = {"nonmarkingreturn": "CR", "Delta": "increment", "nonbreakingspace": "nbspace", "apple": "applelogo",
         "Idotaccent": "Idot", "dcroat": "dmacron"}

for path in sys.argv[1:]:
    font = TTFont(path, lazy=True)
    head, maxp = font["head"], font["maxp"]
    out = ["font " + path]
    out.append("numGlyphs %d" % maxp.numGlyphs)
    out.append("unitsPerEm %d" % head.unitsPerEm)
    out.append("box %d %d %d %d" % (head.xMin, head.yMin, head.xMax, head.yMax))
    out.append("macStyle %d" % head.macStyle)
    order = font.getGlyphOrder()
    hmtx = font["hmtx"]
    post = font["post"]
    # Six standard Macintosh names keep their older spelling here.
    custom = set(getattr(post, "extraNames", []))
    def spelled(n):
        base = re.sub(r"#\d+$", "", n)
        if post.formatType in (1.0, 2.0) and base in OLDER and base not in custom:
            return OLDER[base]
        return base
    glyphs = sorted((spelled(n), i, hmtx[n][0]) for i, n in enumerate(order))
    out += ["glyph %s %d %d" % g for g in glyphs]
    chosen = None
    for t in font["cmap"].tables:
        if (t.platformID, t.platEncID) == (3, 1):
            chosen = t
            break
        if (t.platformID, t.platEncID) == (3, 0) or (t.platformID == 0 and chosen is None):
            chosen = t
    if chosen is None or chosen.format != 4:
        out.append("nocmap")
    else:
        # What the information dictionary holds, which only a font with this subtable has.
        weight = font["OS/2"].usWeightClass if "OS/2" in font else 0
        if weight < 100:
            weight = 700 if head.macStyle & 1 else 400
        out.append("WeightClass %d" % weight)
        seen = set()
        for rec in font["name"].names if "name" in font else []:
            if rec.platformID == 3 and rec.nameID <= 7 and rec.nameID not in seen:
                seen.add(rec.nameID)
                out.append("name %d %s" % (rec.nameID, rec.toBytes().hex()))
        ids = font.getReverseGlyphMap()
        for code, name in sorted(chosen.cmap.items()):
            if ids[name] != 0 and code != 0xFFFF:
                out.append("cmap %d %d" % (code, ids[name]))
    print("\n".join(out))
