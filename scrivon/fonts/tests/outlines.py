"""Glyph outlines of Type 1 and CFF font programs through fontTools, for comparing a written font
with its source: every glyph drawn into a recording pen with composites (seac) decomposed.
"""
import io
import math
import struct

from fontTools import cffLib
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.pens.basePen import BasePen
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


# ---- How far a converted outline strays from its source ----------------------------------------

STEP = 1.0  # the flattening's longest chord, in font units
SAMPLE = 3  # every third point of the flattening is measured


class _Flattener(BasePen):
    """Every segment as a polyline of chords no longer than STEP (contours closed)."""

    def __init__(self, glyphset=None):
        super().__init__(glyphset)
        self.points = []   # sample points on the outline
        self.chords = []   # (x0, y0, x1, y1)
        self._start = self._last = None

    def _add(self, p):
        if self._last is not None and p != self._last:
            self.chords.append((self._last[0], self._last[1], p[0], p[1]))
        self.points.append(p)
        self._last = p

    def _moveTo(self, p):
        self._start = p
        self._last = None
        self._add(p)

    def _lineTo(self, p):
        # Lines stay lines in a conversion: one chord, sampled every 4 units.
        a = self._last
        if a is None or p == a:
            return
        self.chords.append((a[0], a[1], p[0], p[1]))
        self._last = None
        n = max(1, int(math.hypot(p[0] - a[0], p[1] - a[1]) / 4) + 1)
        for i in range(1, n):
            t = i / n
            self.points.append((a[0] + (p[0] - a[0]) * t, a[1] + (p[1] - a[1]) * t))
        self.points.append(p)
        self._last = p

    def _curve(self, f, length):
        n = max(2, int(length / STEP) + 1)
        for i in range(1, n + 1):
            self._add(f(i / n))

    def _curveToOne(self, p1, p2, p3):
        p0 = self._last
        length = sum(math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in ((p0, p1), (p1, p2), (p2, p3)))

        def f(t):
            u = 1 - t
            return tuple(u * u * u * p0[k] + 3 * u * u * t * p1[k] + 3 * u * t * t * p2[k] + t * t * t * p3[k]
                         for k in (0, 1))
        self._curve(f, length)

    def _qCurveToOne(self, p1, p2):
        p0 = self._last
        length = math.hypot(p1[0] - p0[0], p1[1] - p0[1]) + math.hypot(p2[0] - p1[0], p2[1] - p1[1])

        def f(t):
            u = 1 - t
            return tuple(u * u * p0[k] + 2 * u * t * p1[k] + t * t * p2[k] for k in (0, 1))
        self._curve(f, length)

    def _closePath(self):
        if self._last is not None and self._start is not None and self._last != self._start:
            self._lineTo(self._start)
        self._last = None

    _endPath = _closePath


def flatten(outline):
    """The samples and chords of a recorded outline (the value of a RecordingPen)."""
    pen = _Flattener()
    for op, args in outline:
        getattr(pen, op)(*args)
    return pen.points, pen.chords


def _farthest(points, chords, margin=8.0):
    """The largest distance from one of points to the nearest of chords.  Points go in runs of
    neighbours, each against the chords near the run's box (all of them when none is nearer
    than margin)."""
    import numpy as np
    if not points:
        return 0.0
    if not chords:
        return float("inf")
    p = np.asarray(points, dtype=float)
    c = np.asarray(chords, dtype=float)
    lo, hi = np.minimum(c[:, 0:2], c[:, 2:4]), np.maximum(c[:, 0:2], c[:, 2:4])

    def nearest(q, cs):
        a, d = cs[:, 0:2], cs[:, 2:4] - cs[:, 0:2]
        dd = np.maximum((d * d).sum(axis=1), 1e-12)
        t = np.clip(((q[:, None, :] - a) * d).sum(axis=2) / dd, 0.0, 1.0)
        e = a + t[:, :, None] * d - q[:, None, :]
        return np.sqrt((e * e).sum(axis=2).min(axis=1))

    worst = 0.0
    for k in range(0, len(p), 32):
        q = p[k:k + 32]
        box_lo, box_hi = q.min(axis=0) - margin, q.max(axis=0) + margin
        near = np.all((hi >= box_lo) & (lo <= box_hi), axis=1)
        dist = nearest(q, c[near]) if near.any() else np.full(len(q), np.inf)
        if dist.max() > margin:
            dist = nearest(q, c)
        worst = max(worst, float(dist.max()))
    return worst


def deviation(source, converted):
    """The largest distance between two outlines (recorded pen values), either way: the samples
    of each (every SAMPLE units) against the chords of the other (every STEP units)."""
    sp, sc = flatten(source)
    cp, cc = flatten(converted)
    sp, cp = sp[::SAMPLE], cp[::SAMPLE]
    return max(_farthest(sp, cc), _farthest(cp, sc))
