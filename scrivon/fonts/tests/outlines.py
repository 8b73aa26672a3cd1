"""Glyph outlines of Type 1 and CFF font programs through fontTools, for comparing a written font
with its source: every glyph drawn into a recording pen with composites (seac) decomposed.
"""
import io
import struct

from fontTools import cffLib
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.t1Lib import T1Font

TOLERANCE = 2


class _Glyphs:
    """A glyph set over a CFF CharStrings index, as DecomposingRecordingPen wants it."""

    def __init__(self, charstrings):
        self.charstrings = charstrings

    def __getitem__(self, name):
        return self.charstrings[name]

    def __contains__(self, name):
        return name in self.charstrings

    def keys(self):
        return self.charstrings.keys()


def _record(glyphset, name):
    pen = DecomposingRecordingPen(glyphset)
    glyphset[name].draw(pen)
    return pen.value


def type1(path, names=None):
    """{name: (width, outline)} of a Type 1 font program (PFA or PFB): every glyph, or those named."""
    font = T1Font(path)
    glyphs = font.getGlyphSet()
    result = {}
    for name in names if names is not None else glyphs.keys():
        outline = _record(glyphs, name)
        result[name] = (glyphs[name].width, outline)
    return result


def type1_seac_parts(path):
    """{name: (base, accent)} of the seac glyphs of a Type 1 font program."""
    font = T1Font(path)
    font.parse()
    parts = {}
    for name, cs in font["CharStrings"].items():
        cs.decompile()
        program = cs.program
        for i, token in enumerate(program):
            if token == "seac" and i >= 5:
                bchar, achar = program[i - 2], program[i - 1]
                parts[name] = (StandardEncoding[int(bchar)], StandardEncoding[int(achar)])
    return parts


def cff(path):
    """(font name, {name: (width, outline)}, glyph order) of a bare CFF font program."""
    data = open(path, "rb").read()
    fontset = cffLib.CFFFontSet()
    fontset.decompile(io.BytesIO(data), None)
    name = fontset.fontNames[0]
    top = fontset[name]
    charstrings = top.CharStrings
    glyphs = _Glyphs(charstrings)
    result = {}
    for g in charstrings.keys():
        outline = _record(glyphs, g)
        result[g] = (charstrings[g].width, outline)
    return name, result, top.charset


def _points(outline):
    for op, args in outline:
        for p in args:
            yield op, p


def difference(expected, got):
    """None when two (width, outline) records agree (widths equal, the same segments, points
    within TOLERANCE units); else a text saying where they part."""
    ew, eo = expected
    gw, go = got
    if round(ew) != round(gw):
        return "width %s, expected %s" % (gw, ew)
    eo = [s for s in eo if s[0] != "endPath"]
    go = [s for s in go if s[0] != "endPath"]
    if len(eo) != len(go):
        return "%d segments, expected %d" % (len(go), len(eo))
    for i, (a, b) in enumerate(zip(eo, go)):
        if a[0] != b[0] or len(a[1]) != len(b[1]):
            return "segment %d is %s, expected %s" % (i, b[0], a[0])
        for p, q in zip(a[1], b[1]):
            if abs(p[0] - q[0]) > TOLERANCE or abs(p[1] - q[1]) > TOLERANCE:
                return "segment %d %s at %s, expected %s" % (i, a[0], q, p)
    return None


def as_pfb(path, length1):
    """The eexec form as a PDF reader takes it: Length1 bytes of clear text, the rest binary
    (no trailer of zeros), packed as a PFB."""
    data = open(path, "rb").read()

    def segment(kind, body):
        return b"\x80" + bytes([kind]) + struct.pack("<I", len(body)) + body

    pfb = path + ".pfb"
    with open(pfb, "wb") as f:
        f.write(segment(1, data[:length1]) + segment(2, data[length1:]))
        f.write(segment(1, b"0" * 512 + b"\ncleartomark\n") + b"\x80\x03")
    return pfb
