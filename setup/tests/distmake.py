#!/usr/bin/env python3
"""Writes package indexes, packages and distribution folders for deplora's tests, independently
of the package manager's code (python's lzma, zlib and hashlib).

  distmake.py LAYOUT.json

LAYOUT: {"indexes": [paths of the index copies to write],
       "bases": [the %base lines in file order: the last is the current one],
       "dist": folder to make a distribution of (autorun.inf, update/ls-R.net, auto/setupall.ini),
       "server": folder served over http (packages at FOLDER/NAME.vrp),
       "packages": [{"name", "folder", "rev", "requires", "sha": true, "size": megabytes,
                     "entries": [[name, text, claimed length or null, a file to take the bytes from], ...],
                     "ini": text (an INI package instead of entries),
                     "in": ["dist", "server", "auto"] where the file lies,
                     "index": false (no index line),
                     "crc": "bad" (a wrong CRC in the index), "shaIndex": "bad",
                     "serve": "truncate" | "garbage" (what the server holds instead)}]}
"""
import hashlib
import json
import lzma
import os
import struct
import sys
import zlib


def alone(raw):
    c = lzma.compress(raw, format=lzma.FORMAT_ALONE)
    return c[:5] + struct.pack('<Q', len(raw)) + c[13:]


def package_bytes(p):
    if 'ini' in p:
        return p['ini'].encode()
    raw = bytearray()
    for entry in p['entries']:
        name, text, claimed = entry[:3]
        data = open(entry[3], 'rb').read() if len(entry) > 3 else text.encode()
        n = name.encode()
        length = len(data) if claimed is None else claimed
        raw += struct.pack('>IiB', 1700000000, length, len(n)) + n + data
    return alone(bytes(raw))


def put(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def main():
    layout = json.load(open(sys.argv[1]))
    lines = []
    for b in layout.get('bases', []):
        lines.append('%%base=%s\n' % b)
    for p in layout['packages']:
        data = package_bytes(p)
        ext = '.ini' if 'ini' in p else '.vrp'
        file_name = p['name'] + ext
        folder = p.get('folder', '')
        rel = os.path.join(folder, file_name) if folder else file_name
        crc = zlib.crc32(data)
        if p.get('crc') == 'bad':
            crc ^= 0x10001
        sha = hashlib.sha256(data).hexdigest() if p.get('sha') else ''
        if p.get('shaIndex') == 'bad':
            sha = hashlib.sha256(b'other').hexdigest()
        if p.get('index', True) and ext == '.vrp':
            lines.append(':%s:%s:%s:%d:%d:%x-%x:%s:%s\n' % (p['name'], folder, p.get('size', 0.01), p.get('rev', 1),
                                                           len(data), crc >> 16, crc & 0xFFFF, p.get('requires', ''),
                                                           sha))
            # The listing of its texmf part, as ls-R portions.
            listing = {}
            for entry in p.get('entries', []):
                name = entry[0].replace('\\', '/')
                if name.lower().startswith('texmf/'):
                    folder_part, _, file_part = name[6:].rpartition('/')
                    listing.setdefault(folder_part, []).append(file_part)
            for folder_part, names in listing.items():
                lines.append('\n./%s:\n' % folder_part + ''.join(n + '\n' for n in names))
        where = p.get('in', ['dist'])
        if 'dist' in where and layout.get('dist'):
            put(os.path.join(layout['dist'], rel), data)
        if 'auto' in where and layout.get('dist'):
            put(os.path.join(layout['dist'], 'Auto', file_name), data)
        if 'server' in where and layout.get('server'):
            served = data
            if p.get('serve') == 'truncate':
                served = data[:len(data) // 2]
            elif p.get('serve') == 'garbage':
                served = bytes(len(data))
            put(os.path.join(layout['server'], rel), served)
    text = ''.join(lines).encode()
    for path in layout.get('indexes', []):
        put(path, text)
    if layout.get('dist'):
        put(os.path.join(layout['dist'], 'autorun.inf'), b'[autorun]\n')
        put(os.path.join(layout['dist'], 'update', 'ls-R.net'), text)
        put(os.path.join(layout['dist'], 'auto', 'setupall.ini'), b'[Info]\nProduct=Test\n')


main()
