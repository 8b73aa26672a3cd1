#!/bin/bash
# quorvel's loading against bibtex's reading of the same .bib files: `quorvel --dump` of
# tugboat.bib, typeset.bib, font.bib and texbook3.bib into /dev/null, against bibtex with a style
# that only reads them (READ, nothing written); and `quorvel --save` of copies of them.
# Usage: bench/quorvel/quorvel_bench.sh [BUILD_DIR] [RUNS]   (default build-rel, 3 runs; medians)
set -euo pipefail
build=${1:-build-rel}
runs=${2:-3}
quorvel=$build/inst/bin/quorvel
[ -x "$quorvel" ] || { echo "no $quorvel: build quorvel in $build first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
beebe=/usr/share/texlive/texmf-dist/bibtex/bib/beebe
files=(tugboat typeset font texbook3)
for f in "${files[@]}"; do cp "$beebe/$f.bib" "$work/"; done
printf 'ENTRY { } {} {}\nREAD\n' > "$work/readonly.bst"
{ printf '\\citation{*}\n\\bibstyle{readonly}\n\\bibdata{'; (IFS=,; echo -n "${files[*]}"); printf '}\n'; } > "$work/all.aux"
bytes=$(cat "$work"/*.bib | wc -c)

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timeit() { local s e; s=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; e=$(date +%s.%N); echo "$e - $s" | bc; }

q=(); b=(); s=()
for ((i = 0; i < runs; i++)); do
  q+=("$(cd "$work" && timeit "$OLDPWD/$quorvel" --dump "${files[@]/%/.bib}")")
  b+=("$(cd "$work" && timeit bibtex -terse all)")
  mkdir -p "$work/save$i"; for f in "${files[@]}"; do cp "$beebe/$f.bib" "$work/save$i/"; done
  s+=("$(cd "$work/save$i" && timeit "$OLDPWD/$quorvel" --save "${files[@]/%/.bib}")")
done
qm=$(printf '%s\n' "${q[@]}" | median); bm=$(printf '%s\n' "${b[@]}" | median); sm=$(printf '%s\n' "${s[@]}" | median)
echo "input: ${files[*]} ($bytes bytes), $runs runs, medians; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "quorvel --dump  $qm s"
echo "bibtex (READ)   $bm s"
echo "ratio           $(echo "scale=2; $qm / $bm" | bc)"
echo "quorvel --save  $sm s"
