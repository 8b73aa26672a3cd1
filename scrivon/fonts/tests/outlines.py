"""Glyph outlines of Type 1 and CFF font programs through fontTools, for comparing a written font
with its source: every glyph drawn into a recording pen with composites (seac) decomposed.
"""
import io
import math
import struct

from fontTools import cffLib
from fontTools.encodings.StandardEncoding import StandardEncoding
from fontTools.pens.basePen import BasePen
import numpy as np
from fontTools.pens.recordingPen import DecomposingRecordingPen
from fontTools.t1Lib import T1Font

TOLERANCE = 0.5  # every coordinate is rounded once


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
    if math.floor(ew + 0.5) != math.floor(gw + 0.5):
        return "width %s, expected %s" % (gw, ew)
    # Filling closes every contour: a source contour left open at endchar equals a closed one.
    eo = [s for s in eo if s[0] not in ("endPath", "closePath")]
    go = [s for s in go if s[0] not in ("endPath", "closePath")]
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
SAMPLE = 4  # every fourth point of the flattening is measured


class _Flattener(BasePen):
    """Every segment as a polyline of chords no longer than STEP (contours closed); the samples
    and chords gathered as numpy arrays."""

    def __init__(self, glyphset=None):
        super().__init__(glyphset)
        self.points = []   # arrays of sample points (k x 2) on the outline
        self.chords = []   # arrays of chords (k x 4: x0, y0, x1, y1)
        self._start = self._last = None
        self._contour = None

    def _moveTo(self, p):
        self._start = self._last = p
        self._contour = (len(self.points), len(self.chords))
        self.points.append(np.array([p], dtype=float))

    def _lineTo(self, p):
        # Lines stay lines in a conversion: one chord, sampled every 4 units.
        a = self._last
        if a is None or p == a:
            return
        self.chords.append(np.array([[a[0], a[1], p[0], p[1]]], dtype=float))
        n = max(1, int(math.hypot(p[0] - a[0], p[1] - a[1]) / 4) + 1)
        t = np.arange(1, n + 1)[:, None] / n
        self.points.append(np.asarray(a, dtype=float) + (np.asarray(p, dtype=float) - np.asarray(a, dtype=float)) * t)
        self._last = p

    def _curve(self, controls, length):
        n = max(2, int(length / STEP) + 1)
        t = np.linspace(0.0, 1.0, n + 1)[:, None]
        u = 1 - t
        c = [np.asarray(q, dtype=float) for q in controls]
        if len(c) == 4:
            pts = u ** 3 * c[0] + 3 * u * u * t * c[1] + 3 * u * t * t * c[2] + t ** 3 * c[3]
        else:
            pts = u * u * c[0] + 2 * u * t * c[1] + t * t * c[2]
        self.chords.append(np.hstack([pts[:-1], pts[1:]]))
        self.points.append(pts[1:])
        self._last = controls[-1]

    def _curveToOne(self, p1, p2, p3):
        p0 = self._last
        length = sum(math.hypot(b[0] - a[0], b[1] - a[1]) for a, b in ((p0, p1), (p1, p2), (p2, p3)))
        self._curve((p0, p1, p2, p3), length)

    def _qCurveToOne(self, p1, p2):
        p0 = self._last
        length = math.hypot(p1[0] - p0[0], p1[1] - p0[1]) + math.hypot(p2[0] - p1[0], p2[1] - p1[1])
        self._curve((p0, p1, p2), length)

    def _closePath(self):
        if self._last is not None and self._start is not None and self._last != self._start:
            self._lineTo(self._start)
        # A contour of one point draws nothing: it is left out.
        if self._contour and len(self.chords) == self._contour[1]:
            del self.points[self._contour[0]:]
        self._contour = None
        self._last = None

    _endPath = _closePath


def flatten(outline):
    """The samples (n x 2) and chords (m x 4) of a recorded outline (a RecordingPen's value)."""
    pen = _Flattener()
    for op, args in outline:
        getattr(pen, op)(*args)
    points = np.concatenate(pen.points) if pen.points else np.zeros((0, 2))
    chords = np.concatenate(pen.chords) if pen.chords else np.zeros((0, 4))
    return points, chords


def _farthest(p, c, margin=8.0):
    """The largest distance from one of the points p to the nearest of the chords c.  Points go
    in runs of neighbours, each against the chords near the run's box (all of them when none is
    nearer than margin)."""
    if not len(p):
        return 0.0
    if not len(c):
        return float("inf")
    lo, hi = np.minimum(c[:, 0:2], c[:, 2:4]), np.maximum(c[:, 0:2], c[:, 2:4])

    def nearest(q, cs):
        a, d = cs[:, 0:2], cs[:, 2:4] - cs[:, 0:2]
        dd = np.maximum((d * d).sum(axis=1), 1e-12)
        t = np.clip(((q[:, None, :] - a) * d).sum(axis=2) / dd, 0.0, 1.0)
        e = a + t[:, :, None] * d - q[:, None, :]
        return np.sqrt((e * e).sum(axis=2).min(axis=1))

    worst = 0.0
    for k in range(0, len(p), 24):
        q = p[k:k + 24]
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
