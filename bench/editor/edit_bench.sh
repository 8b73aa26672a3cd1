#!/bin/bash
# The source editor against GNU ed on the same work: load a TeX source of about 132,000 lines
# (TeX Live's LaTeX sources joined), 10,000 line inserts and deletes at scattered lines, save.
# Usage: bench/editor/edit_bench.sh [BUILD_DIR] [RUNS]   (default build-rel, 3 runs; medians)
set -euo pipefail
build=${1:-build-rel}
runs=${2:-3}
edithost=$build/inst/bin/edithost
[ -x "$edithost" ] || { echo "no $edithost: build edithost in $build first" >&2; exit 2; }
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT; echo "work: $work" >&2
src=/usr/share/texlive/texmf-dist/tex/latex
# The source: LaTeX's own sources joined until 132,000 lines.
find "$src" -name '*.sty' -o -name '*.cls' -o -name '*.ltx' 2>/dev/null | sort |
  while read -r f; do cat "$f"; done 2>/dev/null | head -n 132000 > "$work/source.tex" || true
lines=$(wc -l < "$work/source.tex")
# The edits: 5,000 line inserts and 5,000 line deletes at lines from a fixed sequence.
python3 - "$work" "$lines" <<'PY'
import sys
work, lines = sys.argv[1], int(sys.argv[2])
x = 12345
# Buffer lines are file lines only without the soft wrap.
ps = ["/BackupCopies -1 setoptparam mark 32832 72 32 16 setbufferdefaults (%s/ps.tex) loadbuffer pop" % work]
ed = []
n = lines
for i in range(10000):
    x = (x * 1103515245 + 12345) % 2147483648
    at = x % n
    if i % 2 == 0:
        ps.append("%d 0 (inserted line %d\\n) insert pop pop" % (at, i))
        ed.append("%da\ninserted line %d\n." % (at, i))   # ed: after line at (1-based) = before 0-based at
        n += 1
    else:
        ps.append("%d 0 %d 0 delete" % (at, at + 1))
        ed.append("%dd" % (at + 1))
        n -= 1
ps.append("savebuffer")
ed.append("w\nq")
open(work + "/edits.ps", "w").write("\n".join(ps) + "\n")
open(work + "/edits.ed", "w").write("\n".join(ed) + "\n")
PY
run() {  # prints the seconds of one run
  local start end
  start=$(date +%s.%N); "$@" > /dev/null 2>&1; end=$(date +%s.%N)
  echo "$end - $start" | bc
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
e=(); g=()
for i in $(seq "$runs"); do
  cp "$work/source.tex" "$work/ps.tex"; cp "$work/source.tex" "$work/ed.tex"
  e+=("$(run "$edithost" -q -c "/BackupCopies -1 setoptparam" "$work/edits.ps")")
  g+=("$(run sh -c "ed -s '$work/ed.tex' < '$work/edits.ed'")")
done
cmp -s "$work/ps.tex" "$work/ed.tex" && same=yes || same=NO
me=$(printf '%s\n' "${e[@]}" | median); mg=$(printf '%s\n' "${g[@]}" | median)
echo "source: $lines lines, $(wc -c < "$work/source.tex") bytes; results equal: $same"
echo "edithost: ${me}s  ed -s: ${mg}s  ratio edithost/ed: $(echo "scale=2; $me / $mg" | bc)"
