#!/bin/bash
# docurra's command language against texdoc: `docurra --batch --dry-run P` for 20 packages of the
# catalogue, side by side with `texdoc -l -M P`; the target is at most 0.5 times texdoc.
# Usage: bench/docurra/docurra_bench.sh [BUILD_DIR] [RUNS]   (default build-rel, 3 runs; medians)
set -euo pipefail
build=${1:-build-rel}
runs=${2:-3}
docurra=$build/inst/bin/docurra
[ -x "$docurra" ] || { echo "no $docurra: build docurra_catalogue in $build first" >&2; exit 2; }
packages=(amsmath graphics hyperref geometry babel fancyhdr natbib booktabs listings xcolor
          tikz-cd siunitx caption enumitem microtype csquotes biblatex tcolorbox beamer pgf)

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timeit() { local s e; s=$(date +%s.%N); "$@" > /dev/null 2>&1 || true; e=$(date +%s.%N); echo "$e - $s" | bc; }

printf '%-12s %10s %10s %7s\n' package docurra texdoc ratio
dt=0; tt=0
for p in "${packages[@]}"; do
  d=(); t=()
  for ((i = 0; i < runs; i++)); do
    d+=("$(timeit "$docurra" --batch --dry-run "$p")")
    t+=("$(timeit texdoc -l -M "$p")")
  done
  dm=$(printf '%s\n' "${d[@]}" | median); tm=$(printf '%s\n' "${t[@]}" | median)
  printf '%-12s %9.3fs %9.3fs %7.2f\n' "$p" "$dm" "$tm" "$(echo "$dm / $tm" | bc -l)"
  dt=$(echo "$dt + $dm" | bc -l); tt=$(echo "$tt + $tm" | bc -l)
done
printf '%-12s %9.3fs %9.3fs %7.2f\n' total "$dt" "$tt" "$(echo "$dt / $tt" | bc -l)"
