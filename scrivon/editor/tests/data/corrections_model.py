#!/usr/bin/env python3
"""A model of correctionforall over a word file: the five generators (insertions, transpositions,
deletions, substitutions, splits) over the case forms of each word, the candidates that the list
holds, each once.  Writes a PostScript program that prints correctionforall's candidates, one a
line, a line "--" after each word's, and the model's candidates in the same form.

usage: corrections_model.py WORDS DICTIONARY.ps PROGRAM EXPECTED WORD...
"""
import sys


def lower(c):
    o = ord(c)
    if 65 <= o <= 90 or (192 <= o <= 222 and o != 215):
        return chr(o + 32)
    return c


def upper(c):
    o = ord(c)
    if 97 <= o <= 122 or (224 <= o <= 254 and o != 247):
        return chr(o - 32)
    if o == 255:
        return '\u0178'
    return c


def main():
    words_path, dictionary, program, expected = sys.argv[1:5]
    words = set(open(words_path, 'rb').read().decode('utf-8').split('\n'))
    words.discard('')
    alphabet = sorted({c for w in words for c in w if ord(c) < 65536})[:512]
    ps = ['(%s) run setspelldict' % dictionary]
    out = []
    for word in sys.argv[5:]:
        found = set()

        def look(w):
            return w in words

        def report(c, mode):
            if mode == 1:
                c = upper(c[0]) + c[1:]
            elif mode == 2:
                c = ''.join(upper(x) for x in c)
            found.add(c)

        def generate(w, mode):
            n = len(w)
            for i in range(n + 1):
                for a in alphabet:
                    c = w[:i] + a + w[i:]
                    if look(c):
                        report(c, mode)
            for i in range(n - 1):
                c = w[:i] + w[i + 1] + w[i] + w[i + 2:]
                if look(c):
                    report(c, mode)
            if n >= 2:
                for i in range(n):
                    c = w[:i] + w[i + 1:]
                    if look(c):
                        report(c, mode)
            for i in range(n):
                for a in alphabet:
                    if a != w[i]:
                        c = w[:i] + a + w[i + 1:]
                        if look(c):
                            report(c, mode)
            if 3 <= n <= 94:
                for i in range(1, n):
                    if look(w[:i]) and look(w[i:]):
                        report(w[:i] + ' ' + w[i:], mode)

        def form(f, mode, looked):
            if looked and look(f):
                report(f, mode)
            generate(f, mode)

        U = sum(1 for c in word if lower(c) != c)
        C = sum(1 for c in word if lower(c) != upper(c))
        lo = ''.join(lower(c) for c in word)
        up = ''.join(upper(c) for c in word)
        form(word, 0, False)
        if U == 0:
            form(upper(word[0]) + word[1:], 0, True)
            form(up, 0, True)
        elif U == 1 and lower(word[0]) != word[0]:
            form(lo, 1, False)
            form(up, 0, True)
        elif U >= 2 and U >= C:
            form(lo, 2, False)
            form(word[0] + lo[1:], 2, False)
        else:
            form(up, 0, True)
            own = upper(word[0]) == word[0]
            form(lo, 1 if own else 0, True)
            if own:
                form(word[0] + lo[1:], 0, True)
        ps.append('[ (%s) () { } correctionforall ] { print (\\n) print } forall (--\\n) print' % word)
        out += sorted(found) + ['--']
    open(program, 'w').write('\n'.join(ps) + '\n')
    open(expected, 'wb').write(('\n'.join(out) + '\n').encode('latin-1', 'replace'))


main()
