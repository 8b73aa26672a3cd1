#!/usr/bin/env bash
# mkwordfile.sh LANG OUTDIR: a spelling dictionary for the source editor from the system's
# hunspell dictionary /usr/share/hunspell/LANG.dic and .aff (used as data only).
#
# The words are expanded from their affix rules with unmunch (Debian hunspell-tools), converted
# from the .aff file's SET encoding to UTF-8, and written to OUTDIR/LANG.words: for each length in
# bytes, ascending, the words of that length sorted bytewise, each followed by a line feed.
# OUTDIR/LANG.ps, run, pushes a spelling dictionary over that file: DictFile, FileIndex (offset
# where each length begins and ends), WordGap 1, WordIndex (the sample caches), LookupWord (the
# word-file lookup) and CharSet (the set of the characters that occur in the list).
set -euo pipefail

usage() {
  echo "usage: mkwordfile.sh LANG OUTDIR   (for example: mkwordfile.sh en_US build/inst/texmf/spell)"
}
if [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  usage
  exit 0
fi
if [ $# -ne 2 ]; then
  usage >&2
  exit 2
fi
lang=$1
out=$2
dic=/usr/share/hunspell/$lang.dic
aff=/usr/share/hunspell/$lang.aff
for f in "$dic" "$aff"; do
  if [ ! -r "$f" ]; then
    echo "mkwordfile.sh: cannot read $f" >&2
    exit 1
  fi
done
command -v unmunch >/dev/null || { echo "mkwordfile.sh: unmunch (hunspell-tools) is missing" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
encoding=$(sed -n 's/^SET[[:space:]]\+\([^[:space:]]\+\).*/\1/p' "$aff" | head -n 1)
encoding=${encoding:-ISO8859-1}
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
unmunch "$dic" "$aff" 2>/dev/null | iconv -f "$encoding" -t UTF-8 > "$tmp"

python3 - "$tmp" "$out" "$lang" <<'PY'
import sys

src, out, lang = sys.argv[1:4]
words = set()
for raw in open(src, 'rb').read().split(b'\n'):
    w = raw.strip(b'\r').split(b'/')[0].strip()
    if w and len(w) <= 127 and b' ' not in w and b'\t' not in w:
        words.add(w)
by_length = {}
for w in words:
    by_length.setdefault(len(w), []).append(w)
longest = max(by_length) if by_length else 0
index = [0]
chars = set()
with open('%s/%s.words' % (out, lang), 'wb') as f:
    pos = 0
    for n in range(1, longest + 1):
        for w in sorted(by_length.get(n, [])):
            f.write(w + b'\n')
            pos += n + 1
            chars.update(w.decode('utf-8', 'replace'))
        index.append(pos)
bits = bytearray(8192)
for c in chars:
    o = ord(c)
    if o < 65536:
        bits[o >> 3] |= 1 << (o & 7)
# Sample caches: enough slots that the records left after the cached steps fit in 256 bytes.
caches = []
for n in range(0, longest + 1):
    count = (index[n] - index[n - 1]) // (n + 1) if n > 0 else 0
    slots = 1
    while n > 0 and (count // (slots + 1) + 1) * (n + 1) > 256 and (slots * 2 + 1) * n <= 65535:
        slots = slots * 2 + 1
    caches.append(slots * n if n > 0 else 0)
path = '%s/%s.words' % (out, lang)
ps = []
ps.append('%% A spelling dictionary over %s.words, made by mkwordfile.sh from the system\'s %s' % (lang, lang))
ps.append('% hunspell dictionary.  Run, it leaves the dictionary on the operand stack.')
ps.append('10 dict begin')
ps.append('/DictFile (%s) (r) file def' % path.replace('\\', '\\\\').replace('(', '\\(').replace(')', '\\)'))
ps.append('/WordGap 1 def')
ps.append('/FileIndex [ %s ] def' % ' '.join(str(i) for i in index))
ps.append('/WordIndex [ %s ] { string } forall %d array astore def' % (' '.join(str(c) for c in caches), len(caches)))
ps.append('/LookupWord { ZurEziDIC.LookupWord } bind def')
ps.append('/CharSetBits <%s> def' % bits.hex())
ps.append('/CharSet { CharSetBits } bind def')
ps.append('currentdict end')
open('%s/%s.ps' % (out, lang), 'w').write('\n'.join(ps) + '\n')
print('mkwordfile.sh: %d words of %s in %s/%s.words' % (len(words), lang, out, lang))
PY
