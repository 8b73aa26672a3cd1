#!/usr/bin/env python3
"""Makes a PostScript program that runs searchtext over a real file, and the answers python3's
str.find and str.rfind give for the same patterns over the file's logical text.

usage: search_oracle.py FILE PROGRAM EXPECTED COUNT SEED
"""
import random
import sys


def ps_string(b):
    out = []
    for c in b:
        if 48 <= c <= 57 or 65 <= c <= 90 or 97 <= c <= 122:
            out.append(chr(c))
        else:
            out.append('\\%03o' % c)
    return '(' + ''.join(out) + ')'


def main():
    path, program, expected, count, seed = sys.argv[1:6]
    rnd = random.Random(int(seed))
    data = open(path, 'rb').read().replace(b'\r\n', b'\n')
    lines = data.split(b'\n')
    if lines and lines[-1] == b'':
        lines.pop()
    text = b'\n'.join(lines)
    starts = []
    pos = 0
    for ln in lines:
        starts.append(pos)
        pos += len(ln) + 1

    def where(off):
        lo, hi = 0, len(starts)
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if starts[mid] <= off:
                lo = mid
            else:
                hi = mid
        return lo, off - starts[lo]

    last = len(lines) - 1
    end = (last, len(lines[last]))
    ps = ['mark 64 72 32 16 setbufferdefaults', '(%s) loadbuffer pop' % path,
          '/I 256 string def 0 1 255 { I exch dup put } for',
          '/R { 3 array astore { 20 string cvs print ( ) print } forall (\\n) print } def']
    answers = []
    for i in range(int(count)):
        at = rnd.randrange(len(text))
        n = rnd.randint(1, 24)
        pat = text[at:at + n]
        if rnd.random() < 0.2:  # one that is rarely there
            pat = pat[:-1] + b'\x7f' if len(pat) > 1 else b'\x7f'
        if i % 2 == 0:
            s = rnd.randrange(len(text))
            sl, sc = where(s)
            k = text.find(pat, s)
            ps.append('%d %d %d %d %s 0 I searchtext R' % (sl, sc, end[0], end[1], ps_string(pat)))
            if k < 0:
                answers.append('%d %d 0' % (sl, sc))
            else:
                el, ec = where(k + len(pat)) if k + len(pat) < len(text) else end
                answers.append('%d %d %d' % (el, ec, -len(pat)))
        else:
            e = rnd.randrange(1, len(text) + 1)
            el, ec = where(e) if e < len(text) else end
            k = text.rfind(pat, 0, e)
            ps.append('%d %d 0 0 %s 0 I searchtext R' % (el, ec, ps_string(pat)))
            if k < 0:
                answers.append('%d %d 0' % (el, ec))
            else:
                kl, kc = where(k)
                answers.append('%d %d %d' % (kl, kc, len(pat)))
    open(program, 'w').write('\n'.join(ps) + '\n')
    open(expected, 'w').write('\n'.join(answers) + '\n')


main()
