#!/bin/bash
# Spelling and search of the source editor (through edithost) against hunspell:
#  - 100,000 words, a sample of the expanded en_US word list with one in five misspelled, through
#    checkword on the installation's en_US word file, and through `hunspell -d en_US -l`;
#  - searchtext and buffersearch for a pattern that is not there over a 5 MB buffer of TeX Live's
#    LaTeX sources (the whole buffer read), forward and backward.
# Usage: bench/editor/spell_bench.sh [BUILD_DIR] [RUNS]   (default build-rel, 3 runs; medians)
set -euo pipefail
build=${1:-build-rel}
runs=${2:-3}
edithost=$build/inst/bin/edithost
dict=$build/inst/texmf/spell/en_US.ps
[ -x "$edithost" ] || { echo "no $edithost: build edithost and editor_spell in $build first" >&2; exit 2; }
[ -r "$dict" ] || { echo "no $dict: build editor_spell in $build first" >&2; exit 2; }
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
python3 - "$work" "$build/inst/texmf/spell/en_US.words" <<'PY'
import random, sys
work, words = sys.argv[1], sys.argv[2]
r = random.Random(7)
ws = [w for w in open(words, 'rb').read().split(b'\n') if w and all(65 <= c <= 90 or 97 <= c <= 122 for c in w)]
sample = [r.choice(ws) for _ in range(100000)]
for i in range(0, len(sample), 5):
    w = bytearray(sample[i])
    w[r.randrange(len(w))] = r.randrange(97, 123)
    sample[i] = bytes(w)
open(work + '/words.txt', 'wb').write(b'\n'.join(sample) + b'\n')
ps = ['(DICT) run setspelldict', '/W { checkword not { /n n 1 add def } if } bind def /n 0 def usertime']
ps += ['(%s) W' % w.decode() for w in sample]
ps.append('usertime exch sub (checkword ms: ) print == (\\n) print (misspelled: ) print n == (\\n) print')
open(work + '/check.ps', 'w').write('\n'.join(ps) + '\n')
PY
sed -i "s|(DICT)|($dict)|" "$work/check.ps"
find /usr/share/texlive/texmf-dist/tex/latex -name '*.sty' 2>/dev/null | sort | while read -r f; do cat "$f"; done |
  head -c 5000000 > "$work/big.tex" || true
cat > "$work/search.ps" <<PS
mark 64 72 32 16 setbufferdefaults ($work/big.tex) loadbuffer pop
/I 256 string def 0 1 255 { I exch dup put } for
/last bufferlength 1 sub def
usertime 0 0 last last linelength (zq\\\\xw) 0 I searchtext pop pop pop usertime exch sub (searchtext forward ms: ) print == (\\n) print
usertime last last linelength 0 0 (zq\\\\xw) 0 I searchtext pop pop pop usertime exch sub (searchtext backward ms: ) print == (\\n) print
usertime 0 0 (zq\\\\xw) false I buffersearch pop pop pop usertime exch sub (buffersearch forward ms: ) print == (\\n) print
usertime last last linelength (zq\\\\xw) true I buffersearch pop pop pop usertime exch sub (buffersearch backward ms: ) print == (\\n) print
PS
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
secs() { local s e; s=$(date +%s.%N); "$@" > "$work/out" 2>&1; e=$(date +%s.%N); echo "$e - $s" | bc; }
c=(); h=(); inner=()
for i in $(seq "$runs"); do
  c+=("$(secs "$edithost" -q "$work/check.ps")")
  inner+=("$(sed -n 's/^checkword ms: //p' "$work/out")")
  misspelled=$(sed -n 's/^misspelled: //p' "$work/out")
  h+=("$(secs sh -c "hunspell -d en_US -l < '$work/words.txt'")")
done
hl=$(hunspell -d en_US -l < "$work/words.txt" | wc -l)
mc=$(printf '%s\n' "${c[@]}" | median); mh=$(printf '%s\n' "${h[@]}" | median); mi=$(printf '%s\n' "${inner[@]}" | median)
echo "100,000 words: edithost checkword ${mc}s (lookups alone ${mi} ms), hunspell -l ${mh}s;" \
  "ratio edithost/hunspell $(echo "scale=2; $mc / $mh" | bc); misspelled: checkword $misspelled, hunspell $hl"
echo "search over $(wc -c < "$work/big.tex") bytes (medians of $runs):"
for i in $(seq "$runs"); do "$edithost" -q "$work/search.ps"; done > "$work/search.out"
for k in "searchtext forward" "searchtext backward" "buffersearch forward" "buffersearch backward"; do
  echo "  $k: $(sed -n "s/^$k ms: //p" "$work/search.out" | median) ms"
done
