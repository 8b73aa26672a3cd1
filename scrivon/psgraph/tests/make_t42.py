#!/usr/bin/python3
"""Writes a PostScript file that defines tiny Type 42 fonts made with fontTools and prints the
path that charpath builds of each glyph ("P name elements ..."), for the TrueType outline tests.

  make_t42.py OUT.ps
"""
import io
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent, GlyphCoordinates


def simple(points, flags, ends):
    g = Glyph()
    g.numberOfContours = len(ends)
    g.coordinates = GlyphCoordinates(points)
    g.flags = bytearray(flags)
    g.endPtsOfContours = ends
    g.program = None
    from fontTools.ttLib.tables import ttProgram
    g.program = ttProgram.Program()
    g.program.fromBytecode(b"")
    return g


def font(upem=1000, loc_format=0):
    names = [".notdef", "q2", "alt", "comp", "space", "q3"]
    fb = FontBuilder(upem, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x41: "q2", 0x42: "alt", 0x43: "comp", 0x20: "space", 0x44: "q3"})
    glyphs = {}
    pen = TTGlyphPen(None)
    pen.moveTo((0, 0))
    pen.lineTo((0, 500))
    pen.lineTo((500, 500))
    pen.closePath()
    glyphs[".notdef"] = pen.glyph()
    # One contour: on, off, off, on (two off-curve points between on-curve ones).
    glyphs["q2"] = simple([(0, 0), (100, 100), (200, 100), (300, 0)], [1, 0, 0, 1], [3])
    # on, off, on, off: the last run closes onto the first point.
    glyphs["alt"] = simple([(0, 0), (100, 200), (200, 0), (100, -200)], [1, 0, 1, 0], [3])
    # Three off-curve points in a row.
    glyphs["q3"] = simple([(0, 0), (60, 120), (180, 120), (240, 0), (300, 0)], [1, 0, 0, 0, 1], [4])
    comp = Glyph()
    comp.numberOfContours = -1
    c = GlyphComponent()
    c.glyphName = "q2"
    c.x, c.y = 100, 0
    c.flags = 0x0002 | 0x0001  # offsets given as x y, words
    c.transform = [[0.5, 0], [0, 0.5]]
    comp.components = [c]
    glyphs["comp"] = comp
    glyphs["space"] = Glyph()
    fb.setupGlyf(glyphs)
    metrics = {n: (600, 0) for n in names}
    metrics["space"] = (250, 0)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupNameTable({"familyName": "Tiny", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.font["head"].indexToLocFormat = loc_format
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()


def hexlines(data):
    h = data.hex()
    return "\n".join(h[i:i + 72] for i in range(0, len(h), 72))


def main():
    data = font()
    ps = ["% Tiny Type 42 fonts from fontTools; each glyph's path printed as P lines.",
          "/E 256 array def 0 1 255 { E exch /.notdef put } for",
          "E 65 /q2 put E 66 /alt put E 67 /comp put E 32 /space put E 68 /q3 put E 69 /nothing put",
          "/T42 << /FontType 42 /FontMatrix [1 0 0 1 0 0] /Encoding E /PaintType 0 /FontBBox [0 0 1 1]",
          "  /CharStrings << /.notdef 0 /q2 1 /alt 2 /comp 3 /space 4 /q3 5 /nothing 99 >>",
          "  /sfnts [<" + hexlines(data) + ">] >> definefont pop",
          "/P {  % string ->   (one line per path element)",
          "  /T42 findfont 1000 scalefont setfont matrix setmatrix newpath 0 0 moveto",
          "  (P ) print dup print (\\n) print false charpath",
          "  { (m) print exch ( ) print round cvi =only ( ) print round cvi =only (\\n) print }",
          "  { (l) print exch ( ) print round cvi =only ( ) print round cvi =only (\\n) print }",
          "  { (c) print 6 array astore { ( ) print round cvi =only } forall (\\n) print }",
          "  { (z\\n) print } pathforall (end\\n) print",
          "} bind def",
          "/=only { 20 string cvs print } bind def",
          "(A) P (B) P (C) P ( ) P (D) P (E) P",
          "(AA) P"]
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(ps) + "\n")


if __name__ == "__main__":
    main()
