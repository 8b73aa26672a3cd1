#!/usr/bin/env python3
"""Writes the package manager's files independently of its code, for the tests.

  vrpmake.py stream OUT RAWFILE            RAWFILE's bytes as an LZMA stream (python's lzma,
                                           the real size in the header)
  vrpmake.py own OUT [--pack-fonts] NAME=FILE...
                                           an own-form package; with --pack-fonts every .pfb
                                           entry's private part becomes a kind 4 segment
  vrpmake.py module OUT CASE               an installation module of one of the cases below
"""
import lzma
import os
import re
import struct
import sys
import zlib


def alone(raw):
    c = lzma.compress(raw, format=lzma.FORMAT_ALONE)
    return c[:5] + struct.pack('<Q', len(raw)) + c[13:]


def eexec_decrypt(data, r):
    out = bytearray()
    for c in data:
        out.append(c ^ (r >> 8))
        r = ((c + r) * 52845 + 22719) & 0xFFFF
    return bytes(out)


def pack_font(pfb):
    """The kind 4 form of a PFB: the binary segment decrypted, charstrings as ESC, length, plain."""
    out = bytearray()
    at = 0
    while at + 2 <= len(pfb) and pfb[at] == 0x80 and pfb[at + 1] in (1, 2):
        kind = pfb[at + 1]
        n = struct.unpack('<I', pfb[at + 2:at + 6])[0]
        body = pfb[at + 6:at + 6 + n]
        at += 6 + n
        if kind == 1:
            out += bytes([0x80, 1]) + struct.pack('<I', n) + body
            continue
        plain = eexec_decrypt(body, 55665)
        packed = bytearray()
        i = 0
        pattern = re.compile(rb' (\d+) (RD|-\|) ')
        while True:
            m = pattern.search(plain, i)
            text = plain[i:] if not m else plain[i:m.start()]
            if b'\x1b' in text:
                raise SystemExit('font holds ESC outside its charstrings')
            packed += text
            if not m:
                break
            length = int(m.group(1))
            cs = plain[m.end():m.end() + length]
            packed.append(0x1b)
            packed += bytes([length]) if length < 255 else bytes([0xff, length >> 8, length & 0xff])
            packed += eexec_decrypt(cs, 4330)
            i = m.end() + length
        out += bytes([0x80, 4]) + struct.pack('<I', len(packed)) + packed
    out += pfb[at:]
    return bytes(out)


def own(pairs, pack_fonts):
    raw = bytearray()
    for name, path in pairs:
        data = open(path, 'rb').read()
        if pack_fonts and name.lower().endswith('.pfb'):
            data = pack_font(data)
        n = name.encode()
        raw += struct.pack('>IiB', int(os.stat(path).st_mtime), len(data), len(n)) + n + data
    return alone(bytes(raw))


def header(tag, crc, size, name):
    n = name.encode()
    return tag + struct.pack('>Ii', crc & 0xFFFFFFFF, size) + bytes([len(n)]) + n


class Module:
    def __init__(self, stub=b'MZ stub bytes\n'):
        self.data = bytearray(stub + b'BLESS')
        self.crc = zlib.crc32(self.data)

    def head(self, h):
        self.data += h
        self.crc = zlib.crc32(h, self.crc)

    def stub(self, name='SETUP.INI', size=None):
        offset = len(self.data)
        self.head(header(b'STUB', self.crc, offset if size is None else size, name))
        self.crc = 0

    def member(self, tag, name, data):
        self.head(header(tag, zlib.crc32(data), len(data), name))
        self.data += data

    def fini(self):
        self.head(header(b'FINI', self.crc, len(self.data), ''))


CONTROL = b'[Info]\r\nProduct=Test\r\nVersion=1.5\r\n[Groups]\r\nMain=\r\n[Main]\r\nCore=*base.vrp\r\n'


def module(case):
    package = alone(struct.pack('>IiB', 0, 3, 5) + b'a.txt' + b'abc')
    stub = b'MZ stub ending BLES' if case == 'split' else b'MZ stub bytes\n'
    m = Module(stub)
    if case == 'split':
        m.data += b'BLESS'  # found only here, after the first BLESS the scan missed
        m.crc = zlib.crc32(m.data)
    if case != 'nostub':
        m.stub(size=1 if case == 'stubsize' else None)
    m.member(b'FILE', 'SETUP.INI', CONTROL)
    m.member(b'PACK', 'base.vrp', package)
    if case == 'many':
        for i in range(1024):
            m.member(b'FILE', 'f%d.txt' % i, b'x')
        m.member(b'FILE', 'late.ini', b'[L]\nk=v\n')
    m.fini()
    if case == 'garbage':
        m.data += b'\0'
    if case == 'negative':  # a member whose size field is below 0
        m = Module()
        m.stub()
        m.head(header(b'FILE', 0, -5, 'x'))
    if case == 'pastend':
        m = Module()
        m.stub()
        m.head(header(b'FILE', 0, 1 << 30, 'big.ini'))
        m.data += b'[x]\n'
    if case == 'badini':
        m = Module()
        m.stub()
        m.head(header(b'FILE', 1234, len(CONTROL), 'SETUP.INI'))
        m.data += CONTROL
        m.fini()
    return bytes(m.data)


def main():
    cmd, out = sys.argv[1], sys.argv[2]
    if cmd == 'stream':
        data = alone(open(sys.argv[3], 'rb').read())
    elif cmd == 'own':
        args = sys.argv[3:]
        pack_fonts = '--pack-fonts' in args
        pairs = [a.split('=', 1) for a in args if a != '--pack-fonts']
        data = own(pairs, pack_fonts)
    elif cmd == 'module':
        data = module(sys.argv[3])
    else:
        raise SystemExit(__doc__)
    open(out, 'wb').write(data)


main()
