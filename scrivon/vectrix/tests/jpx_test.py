#!/usr/bin/env python3
"""vectrix's JPEG 2000 images: lossless images made with opj_compress (gray, RGB, sYCC, 12 and 16
bits, chroma subsampled, CMYK, with alpha, a raw .j2k codestream) in PDFs made here and by img2pdf.
The EPS's samples must equal the encoded ones (within 1 level where scaled or converted), its
dictionary must describe them, and Ghostscript must draw the EPS (with the /PDF ProcSet) as it
draws the PDF; truncated, oversized and non-JPEG 2000 data give the red square, bit-flipped data
the square or samples, never a crash.

usage: jpx_test.py VECTRIX PROCSET WORKDIR"""
import os, re, subprocess, sys

import numpy

VECTRIX, PROCSET, WORK = sys.argv[1:4]
os.makedirs(WORK, exist_ok=True)
ENV = dict(os.environ, ASAN_OPTIONS="detect_leaks=0:abort_on_error=0", UBSAN_OPTIONS="halt_on_error=1")
ENV.pop("PSLevel", None)
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def make_pdf(path, objects):
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for n in sorted(objects):
        offsets[n] = len(out)
        body = objects[n]
        if isinstance(body, tuple):
            d, data = body
            body = d.rstrip()[:-2] + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    size = max(objects) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += b"%010d 00000 n \n" % offsets[n]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, xref)
    with open(path, "wb") as f:
        f.write(out)
    return path


def image_pdf(name, data, width, height, extra=b""):
    """A 200 x 150 page showing the JPEG 2000 data as image /Im1 over most of it."""
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
            2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Resources << /XObject << /Im1 5 0 R >> >> "
               b"/Contents 4 0 R >>",
            4: (b"<< >>", b"q 180 0 0 130 10 10 cm /Im1 Do Q"),
            5: (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /Filter /JPXDecode %s >>" % (width, height, extra), data)}
    return make_pdf(os.path.join(WORK, name + ".pdf"), objs)


def vectrix(pdf):
    eps = pdf + ".eps"
    p = subprocess.run([VECTRIX, pdf, eps], capture_output=True, env=ENV, timeout=300)
    check(b"runtime error" not in p.stderr and b"AddressSanitizer" not in p.stderr,
          f"{pdf}: sanitizer report {p.stderr[-2000:]!r}")
    check(p.returncode == 0, f"{pdf}: exit {p.returncode} {p.stderr[-300:]!r}")
    return open(eps, "rb").read() if os.path.exists(eps) else b""


def samples_of(eps):
    """The first JPX image of the EPS: its dictionary entries and its samples, or None for the square."""
    i = eps.find(b"% JPXDecode object removed ...\n")
    if i < 0:
        return None
    rest = eps[i:]
    if rest.split(b"\n")[1].startswith(b"% Unknown XObject"):
        return "square"
    m = re.search(rb"dict begin\n(.*?)currentdict end\nDo\*\n(.*?)\nEI\n", rest, re.S)
    d = dict(re.findall(rb"/(\w+) (.*?) def\n", m.group(1)))
    return d, bytes.fromhex(re.sub(rb"\s", b"", m.group(2)).decode())


def opj(src, dst, *options):
    p = subprocess.run(["opj_compress", "-i", src, "-o", dst] + list(options), capture_output=True, timeout=120)
    check(p.returncode == 0, f"opj_compress {src} {options}: {p.stderr[-300:]!r}")
    return open(dst, "rb").read()


def write_pnm(path, a, maxval=255):
    h, w = a.shape[:2]
    kind = b"P5" if a.ndim == 2 else b"P6"
    data = a.astype(">u2" if maxval > 255 else numpy.uint8).tobytes()
    with open(path, "wb") as f:
        f.write(b"%s\n%d %d\n%d\n" % (kind, w, h, maxval) + data)
    return path


def write_png_rgba(path, a):
    import zlib, struct
    h, w = a.shape[:2]
    raw = b"".join(b"\0" + a[y].astype(numpy.uint8).tobytes() for y in range(h))
    def chunk(t, body):
        return struct.pack(">I", len(body)) + t + body + struct.pack(">I", zlib.crc32(t + body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)
    return path


def set_enumcs(jp2, value):
    """The JP2 file with its colr box's enumerated colour space replaced."""
    i = jp2.find(b"colr")
    check(i > 0 and jp2[i + 4] == 1, "a colr box with an enumerated space")
    return jp2[:i + 7] + value.to_bytes(4, "big") + jp2[i + 11:]


W, H = 64, 48
y, x = numpy.mgrid[0:H, 0:W]
gray = ((x * 4 + y * 2) % 256).astype(numpy.int64)
rgb = numpy.stack([(x * 4) % 256, (y * 5) % 256, ((x + y) * 3) % 256], axis=2).astype(numpy.int64)


def full_sycc(ycc):
    Y, cb, cr = ycc[..., 0].astype(float), ycc[..., 1] - 128.0, ycc[..., 2] - 128.0
    out = numpy.stack([Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb], axis=2)
    return numpy.clip(numpy.rint(out), 0, 255).astype(numpy.int64)


cases = []
cases.append(("gray8", opj(write_pnm(os.path.join(WORK, "g.pgm"), gray), os.path.join(WORK, "g.jp2")), gray, b"DeviceGray", 0))
cases.append(("rgb8", opj(write_pnm(os.path.join(WORK, "c.ppm"), rgb), os.path.join(WORK, "c.jp2")), rgb, b"DeviceRGB", 0))
g12 = (gray * 16 + x % 16).astype(numpy.int64)
cases.append(("gray12", opj(write_pnm(os.path.join(WORK, "g12.pgm"), g12, 4095), os.path.join(WORK, "g12.jp2")),
              numpy.rint(g12 * 255 / 4095), b"DeviceGray", 1))
c16 = numpy.minimum(rgb * 257 + (x % 7)[..., None], 65535).astype(numpy.int64)
cases.append(("rgb16", opj(write_pnm(os.path.join(WORK, "c16.ppm"), c16, 65535), os.path.join(WORK, "c16.jp2")),
              numpy.rint(c16 * 255 / 65535), b"DeviceRGB", 1))
# sYCC: the colr box of an RGB image says sYCC; its samples are then Y, Cb, Cr.
ycc = numpy.stack([gray, (x * 3 + 40) % 256, (y * 4 + 60) % 256], axis=2).astype(numpy.int64)
sycc_jp2 = set_enumcs(opj(write_pnm(os.path.join(WORK, "ycc.ppm"), ycc), os.path.join(WORK, "ycc.jp2")), 18)
cases.append(("sycc", sycc_jp2, full_sycc(ycc), b"DeviceRGB", 1))
flat = numpy.full((H, W, 3), 128, numpy.int64)
cases.append(("sycc-128", set_enumcs(opj(write_pnm(os.path.join(WORK, "f.ppm"), flat), os.path.join(WORK, "f.jp2")), 18),
              flat, b"DeviceRGB", 0))
# Chroma subsampled 4:2:0 (opj_compress marks it sYCC): the chroma upsampled, then converted.
cb, cr = ((x[::2, ::2] * 2 + 50) % 256), ((y[::2, ::2] * 3 + 70) % 256)
raw = gray.astype(numpy.uint8).tobytes() + cb.astype(numpy.uint8).tobytes() + cr.astype(numpy.uint8).tobytes()
open(os.path.join(WORK, "s.raw"), "wb").write(raw)
sub = opj(os.path.join(WORK, "s.raw"), os.path.join(WORK, "s.jp2"), "-F", "%d,%d,3,8,u@1x1:2x2:2x2" % (W, H))
up = numpy.stack([gray, numpy.repeat(numpy.repeat(cb, 2, 0), 2, 1), numpy.repeat(numpy.repeat(cr, 2, 0), 2, 1)], axis=2)
cases.append(("subsampled", sub, full_sycc(up), b"DeviceRGB", 1))
# CMYK: four components whose colr box says CMYK.
cmyk = numpy.concatenate([rgb, gray[..., None]], axis=2)
open(os.path.join(WORK, "k.raw"), "wb").write(b"".join(cmyk[..., i].astype(numpy.uint8).tobytes() for i in range(4)))
k = opj(os.path.join(WORK, "k.raw"), os.path.join(WORK, "k.j2k"), "-F", "%d,%d,4,8,u" % (W, H))
cases.append(("cmyk-j2k", k, cmyk, b"DeviceCMYK", 0))
kjp2 = set_enumcs(opj(os.path.join(WORK, "k.raw"), os.path.join(WORK, "k.jp2"), "-F", "%d,%d,4,8,u" % (W, H)), 12)
cases.append(("cmyk", kjp2, cmyk, b"DeviceCMYK", 0))
# With alpha: RGBA from a PNG; the alpha channel is dropped.
rgba = numpy.concatenate([rgb, (x * 4 % 256)[..., None]], axis=2)
alpha = opj(write_png_rgba(os.path.join(WORK, "a.png"), rgba), os.path.join(WORK, "a.jp2"))
cases.append(("alpha", alpha, rgb, b"DeviceRGB", 0))
# A raw codestream.
cases.append(("raw-j2k", opj(os.path.join(WORK, "c.ppm"), os.path.join(WORK, "c.j2k")), rgb, b"DeviceRGB", 0))

for name, data, want, space, tolerance in cases:
    extra = b"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode [0 1 0 1 0 1] /SMaskInData 1" if name == "rgb8" else b""
    pdf = image_pdf("jpx-" + name, data, W, H, extra)
    eps = vectrix(pdf)
    got = samples_of(eps)
    check(isinstance(got, tuple), f"{name}: samples written ({got!r:.40})")
    if not isinstance(got, tuple):
        continue
    d, samples = got
    comps = 1 if want.ndim == 2 else want.shape[2]
    check(d.get(b"Width") == b"%d" % W and d.get(b"Height") == b"%d" % H and d.get(b"BitsPerComponent") == b"8" and
          d.get(b"ColorSpace") == b"/" + space and b"Decode" not in d and b"SMaskInData" not in d and
          d.get(b"Filter") == b"/ASCIIHexDecode", f"{name}: dictionary {d}")
    check(len(samples) == W * H * comps, f"{name}: {len(samples)} sample bytes")
    if len(samples) == W * H * comps:
        a = numpy.frombuffer(samples, numpy.uint8).astype(numpy.int64).reshape(want.shape)
        diff = int(numpy.abs(a - want).max())
        check(diff <= tolerance, f"{name}: samples differ by up to {diff}")

# The subsampled image against openjpeg's own decoder (its sYCC conversion).
p = subprocess.run(["opj_decompress", "-i", os.path.join(WORK, "s.jp2"), "-o", os.path.join(WORK, "s-ref.ppm")],
                   capture_output=True, timeout=120)
if p.returncode == 0:
    ref = open(os.path.join(WORK, "s-ref.ppm"), "rb").read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", ref)
    got = samples_of(open(os.path.join(WORK, "jpx-subsampled.pdf.eps"), "rb").read())
    if m and isinstance(got, tuple):
        r = numpy.frombuffer(ref[m.end():], numpy.uint8).astype(numpy.int64)
        a = numpy.frombuffer(got[1], numpy.uint8).astype(numpy.int64)
        check(r.size == a.size and numpy.abs(r - a).max() <= 2, f"subsampled against opj_decompress: {numpy.abs(r - a).max() if r.size == a.size else r.size}")

# img2pdf's PDFs of the same images.
for name in ["g.jp2", "c.jp2", "c16.jp2", "a.jp2"]:
    pdf = os.path.join(WORK, "img2pdf-" + name + ".pdf")
    p = subprocess.run(["img2pdf", os.path.join(WORK, name), "-o", pdf], capture_output=True, timeout=120)
    if p.returncode != 0:
        check(name == "a.jp2", f"img2pdf {name}: {p.stderr[-200:]!r}")
        continue
    got = samples_of(vectrix(pdf))
    check(isinstance(got, tuple), f"img2pdf {name}: samples written")

# ---- Pixels --------------------------------------------------------------------------------------

GS = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r100", "-dTextAlphaBits=4",
      "-dGraphicsAlphaBits=4"]


def read_pgm(path):
    data = open(path, "rb").read()
    m = re.match(rb"P5\s+(?:#[^\n]*\n\s*)?(\d+)\s+(\d+)\s+255\s", data)
    w, h = int(m.group(1)), int(m.group(2))
    return numpy.frombuffer(data[m.end():m.end() + w * h], numpy.uint8).reshape(h, w).astype(numpy.int32)


def differing(a, b, block=8):
    h, w = min(a.shape[0], b.shape[0]) // block * block, min(a.shape[1], b.shape[1]) // block * block
    a, b = a[a.shape[0] - h:, :w], b[b.shape[0] - h:, :w]
    ma = a.reshape(h // block, block, w // block, block).mean(axis=(1, 3))
    mb = b.reshape(h // block, block, w // block, block).mean(axis=(1, 3))
    return 100.0 * numpy.count_nonzero(numpy.abs(ma - mb) > 32) / max(ma.size, 1)


# Ghostscript draws no raw codestream in a PDF: those pages are compared with the JP2 file's.
for name, reference in [("gray8", "gray8"), ("rgb8", "rgb8"), ("rgb16", "rgb16"), ("subsampled", "subsampled"),
                        ("alpha", "alpha"), ("cmyk", "cmyk"), ("raw-j2k", "rgb8"), ("cmyk-j2k", "cmyk")]:
    pdf = os.path.join(WORK, "jpx-%s.pdf" % name)
    a, b = pdf + ".ref.pgm", pdf + ".eps.pgm"
    subprocess.run(GS + ["-sOutputFile=" + a, os.path.join(WORK, "jpx-%s.pdf" % reference)], check=True,
                   capture_output=True, timeout=300)
    p = subprocess.run(GS + ["-dEPSCrop", "-sOutputFile=" + b, PROCSET, pdf + ".eps"], capture_output=True, timeout=300)
    check(p.returncode == 0 and b"Error" not in p.stdout + p.stderr, f"{name}: gs on the EPS {(p.stdout + p.stderr)[-300:]!r}")
    if os.path.exists(b):
        got = read_pgm(b)
        d = differing(got, read_pgm(a))
        check(d <= 0.5, f"{name}: {d:.2f} % of 8x8 blocks differ from the PDF")
        # Within the bounds: nothing drawn outside the image's place on the page.
        check(got[:8, :].min() > 200 and got[-8:, :].min() > 200, f"{name}: drawn within the bounds")

# ---- Bad data ------------------------------------------------------------------------------------

good = open(os.path.join(WORK, "c.jp2"), "rb").read()
j2k = open(os.path.join(WORK, "c.j2k"), "rb").read()
siz = j2k.find(b"\xff\x51")
huge = bytearray(j2k)
huge[siz + 6:siz + 14] = (60000).to_bytes(4, "big") + (60000).to_bytes(4, "big")
for name, data in [("truncated", good[:len(good) // 2]), ("truncated-j2k", j2k[:len(j2k) * 2 // 3]),
                   ("header-only", good[:60]), ("oversized", bytes(huge)), ("not-jpx", b"\xff\xd8\xff\xe0" + bytes(300)),
                   ("empty", b""), ("text", b"this is no image at all" * 20)]:
    eps = vectrix(image_pdf("bad-" + name, data, W, H))
    check(samples_of(eps) == "square" and b"q 1 0 0 rg 0 0 m 0 1 l 1 1 l 1 0 l f Q" in eps, f"{name}: the red square")
rng = numpy.random.default_rng(83)
for i in range(12):
    data = bytearray(good if i % 2 else j2k)
    for at in rng.integers(len(data) // 4, len(data), 1 + i):
        data[at] ^= 1 << int(rng.integers(0, 8))
    eps = vectrix(image_pdf("flip-%d" % i, bytes(data), W, H))
    got = samples_of(eps)
    check(got == "square" or isinstance(got, tuple), f"bit flips {i}: square or samples")
# The dictionary without Width: the square.
eps = vectrix(make_pdf(os.path.join(WORK, "nowidth.pdf"), {
    1: b"<< /Type /Catalog /Pages 2 0 R >>", 2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    3: b"<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im1 5 0 R >> >> /Contents 4 0 R >>",
    4: (b"<< >>", b"/Im1 Do"), 5: (b"<< /Subtype /Image /Height 4 /Filter /JPXDecode >>", good)}))
check(samples_of(eps) == "square", "no Width: the square")

print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
