#!/bin/bash
# SaveAll after one commit in each of tugboat.bib, typeset.bib, font.bib and texbook3.bib (copies),
# against bibtex reading the four files with a style that only reads them.  Target: at most 1.0
# times bibtex.  Usage: bench/quorvel/quorvel_commit_bench.sh [BUILD_DIR] [RUNS]
# (default build-rel, 5 runs; medians).
set -euo pipefail
build=${1:-build-rel}
runs=${2:-5}
bench=$build/bench/quorvel_commit_bench
quorvel=$build/inst/bin/quorvel
[ -x "$bench" ] && [ -x "$quorvel" ] || { echo "build quorvel and quorvel_commit_bench in $build first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
beebe=/usr/share/texlive/texmf-dist/bibtex/bib/beebe
files=(tugboat typeset font texbook3)
for f in "${files[@]}"; do cp "$beebe/$f.bib" "$work/"; done
printf 'ENTRY { } {} {}\nREAD\n' > "$work/readonly.bst"
{ printf '\\citation{*}\n\\bibstyle{readonly}\n\\bibdata{'; (IFS=,; echo -n "${files[*]}"); printf '}\n'; } > "$work/all.aux"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
b=()
for ((i = 0; i < runs; i++)); do
  s=$(date +%s.%N); (cd "$work" && bibtex -terse all > /dev/null 2>&1 || true); e=$(date +%s.%N)
  b+=("$(echo "($e - $s) * 1000" | bc)")
done
bm=$(printf '%s\n' "${b[@]}" | median)
out=$(cd "$work" && ASAN_OPTIONS=detect_leaks=0 "$OLDPWD/$bench" "$OLDPWD/$quorvel" "$runs" "${files[@]/%/.bib}")
echo "input: ${files[*]}, $runs runs, medians; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$out"
echo "bibtex (READ) $bm ms"
sm=$(echo "$out" | awk '/^saveall/ {print $2}')
echo "ratio saveall / bibtex $(echo "scale=3; $sm / $bm" | bc)"
