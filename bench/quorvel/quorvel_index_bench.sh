#!/bin/bash
# The entry list's index rebuild (Update_Index) over the 13 .bib files of TeX Live's beebe folder,
# without and with a search text, and the type-ahead scan, against bibtex reading the same files
# with a style that only reads them.  Target: the rebuild with a search text at most 1.0 times
# bibtex.  Usage: bench/quorvel/quorvel_index_bench.sh [BUILD_DIR] [RUNS] [SEARCH]
# (default build-rel, 5 runs, "Knuth"; medians).
set -euo pipefail
build=${1:-build-rel}
runs=${2:-5}
search=${3:-Knuth}
bench=$build/bench/quorvel_index_bench
quorvel=$build/inst/bin/quorvel
[ -x "$bench" ] && [ -x "$quorvel" ] || { echo "build quorvel and quorvel_index_bench in $build first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
beebe=/usr/share/texlive/texmf-dist/bibtex/bib/beebe
files=()
for f in "$beebe"/*.bib; do cp "$f" "$work/"; files+=("$(basename "$f" .bib)"); done
printf 'ENTRY { } {} {}\nREAD\n' > "$work/readonly.bst"
{ printf '\\citation{*}\n\\bibstyle{readonly}\n\\bibdata{'; (IFS=,; echo -n "${files[*]}"); printf '}\n'; } > "$work/all.aux"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
b=()
for ((i = 0; i < runs; i++)); do
  s=$(date +%s.%N); (cd "$work" && bibtex -terse all > /dev/null 2>&1 || true); e=$(date +%s.%N)
  b+=("$(echo "($e - $s) * 1000" | bc)")
done
bm=$(printf '%s\n' "${b[@]}" | median)
out=$(cd "$work" && ASAN_OPTIONS=detect_leaks=0 "$OLDPWD/$bench" "$OLDPWD/$quorvel" "$runs" "$search" "${files[@]/%/.bib}")
echo "input: ${#files[@]} files of $beebe, $runs runs, medians; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$out"
echo "bibtex (READ) $bm ms"
rs=$(echo "$out" | awk '/^rebuild-search/ {print $2}')
echo "ratio rebuild-search / bibtex $(echo "scale=4; $rs / $bm" | bc)"
