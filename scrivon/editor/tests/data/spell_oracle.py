#!/usr/bin/env python3
"""Every alphabetic word of some TeX documents through hunspell -d LANG -l: writes a PostScript
program that prints each word with checkword's answer, and the answers hunspell gives.

usage: spell_oracle.py DICTIONARY.ps PROGRAM EXPECTED DOCUMENT...
"""
import gzip
import re
import subprocess
import sys


def main():
    dictionary, program, expected = sys.argv[1:4]
    words = []
    seen = set()
    for doc in sys.argv[4:]:
        data = gzip.open(doc).read() if doc.endswith('.gz') else open(doc, 'rb').read()
        # Control words are TeX's, not English: the letters after a backslash are left out.
        text = re.sub(rb'\\[A-Za-z]+', b' ', data)
        for w in re.findall(rb'[A-Za-z]+', text):
            if w not in seen:
                seen.add(w)
                words.append(w)
    run = subprocess.run(['hunspell', '-d', 'en_US', '-l'], input=b'\n'.join(words) + b'\n',
                         stdout=subprocess.PIPE, check=True)
    wrong = set(run.stdout.split())
    ps = ['(%s) run setspelldict' % dictionary,
          '/W { dup print ( ) print checkword { (ok) } { (wrong) } ifelse print (\\n) print } def']
    ps += ['(%s) W' % w.decode() for w in words]
    open(program, 'w').write('\n'.join(ps) + '\n')
    open(expected, 'w').write(''.join('%s %s\n' % (w.decode(), 'wrong' if w in wrong else 'ok') for w in words))


main()
